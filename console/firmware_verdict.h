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

// The text of bytes read from the upload connection. A NUL cuts its line: the
// rest of that line, up to the next CR or LF, is dropped, also when it goes on
// in the next read (`cutLine` carries that over). So a NUL hides neither the
// lines after it nor a line end.
QString reportText(const QByteArray &bytes, bool &cutLine);
