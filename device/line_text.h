#pragma once

#include <QChar>

// The supply's lines as the program cuts and shows them: what ends a line,
// and how much of a line a message, a log line or a window shows, so a
// runaway reply can neither flood the log nor make painting it hold a window.
namespace line_text {

// How many characters of a command or of a line a message quotes inside its
// own text (a refused command in the status bar, a dropped reply in a
// warning).
constexpr int kQuotedLength = 80;

// How many characters of a request, a reply or a text of the supply a log
// line, a label or a box shows.
constexpr int kShownLength = 256;

// The supply ends its lines with "\r\n"; either character counts as an end.
inline bool isLineEnd(QChar c)
{
    return c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

} // namespace line_text
