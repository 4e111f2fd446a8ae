#pragma once

#include <QtGlobal>

#include <limits>

// The bounds both line connections to the supply keep (the control
// connection's command layer and the console windows' line client), so that
// a reply that never ends, one that outgrows every file the supply sends, or
// an answer that comes long after its wait is handled the same on both.
namespace line_protocol {

// One reply line, its line end included, is never larger than this (far
// above the largest file the supply sends). A line that passes it closes the
// connection: nothing tells where the next reply would start.
constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;

// How long a request whose wait ran out stays owed, in its own waits: its
// late line, when it comes by then, is dropped as late. The command layer
// drops everything that comes between its requests anyway, so a short hold
// is enough there; a console prints what comes while nothing waits, so it
// holds a line for as long as an operator may look at its "No reply".
constexpr int kControlOwedHoldWaits = 2;
constexpr int kConsoleOwedHoldWaits = 60;

// How long a reply that has started may take to reach its line end, in
// reply waits: the command layer's exchange ends after this many waits
// however the supply drips, a console line after its own, longer bound.
constexpr int kControlReplyWaits = 4;
constexpr int kConsoleReplyWaits = 12;

// `waits` reply waits of `waitMs` each, in ms, held within an int.
inline int waitsMs(int waits, int waitMs)
{
    return int(qMin<qint64>(std::numeric_limits<int>::max(), qint64(waits) * waitMs));
}

} // namespace line_protocol
