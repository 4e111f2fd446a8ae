#pragma once

#include <QByteArray>
#include <QString>

#include <climits>

// The supply's verdict on a firmware image, read from what it says on the
// upload connection: the first "#ACK" (installed) or "#NAK" (refused, its
// reason after "#NAK:") wherever it stands in its line. The verdict line runs
// from there to the next line end, a CR or an LF.

enum class VerdictKind { None, Installed, Refused };

struct VerdictScan
{
    VerdictKind kind = VerdictKind::None;
    int at = -1;      // where "#ACK" or "#NAK" starts
    int lineEnd = -1; // the CR or LF that ends the verdict line; -1 while it has not come
    int holdAt = -1;  // no verdict: where a tail starts that the next text may still make one
};

// An "#ACK" that starts before this index is text: what the supply says while
// the image is still going out can refuse it, never install it.
constexpr int ACK_NEVER = INT_MAX;

// Looks for the verdict in `text` from `from` on. An "#ACK" counts only from
// `ackFrom` on, a "#NAK" anywhere. Without a verdict, a tail of `text` that
// could still become one ("#", "#A", "#NA"...) is reported as `holdAt`.
VerdictScan scanForVerdict(const QString &text, int from = 0, int ackFrom = 0);

// The first CR or LF in `text` from `from` on, -1 for none.
int lineEndIn(const QString &text, int from = 0);

// What a refusal line gives as its reason: the text after "#NAK:", or the
// whole line when it has no such head.
QString refusalReason(const QString &verdictLine);

// The text of bytes read from the upload connection. A NUL ends the text in
// front of it as a line end would (a supply may end each message as a C
// string does): it becomes a line feed, unless it stands right after another
// line end or NUL of the same read. Each read is judged by itself, so a NUL
// never hides what follows it, in the same read or a later one.
QString reportText(const QByteArray &bytes);
