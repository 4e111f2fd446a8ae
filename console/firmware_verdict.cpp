/*
 * Reads the supply's verdict out of report text. scanForVerdict walks each "#" from `from` and
 * takes the first "#NAK", or an "#ACK" at or past `ackFrom`, finding its line end through
 * lineEndIn. A "#" too near the end to tell is returned as holdAt, so the caller can keep that
 * tail for the next read. reportText makes the text from raw bytes beforehand, and refusalReason
 * cuts the reason from a refusal line afterward.
 */
#include "console/firmware_verdict.h"

namespace {

const QString ACK = QStringLiteral("#ACK");
const QString NAK = QStringLiteral("#NAK");
const QString REFUSAL_HEAD = QStringLiteral("#NAK:");

} // namespace

int lineEndIn(const QString &text, int from)
{
    for (int i = qMax(from, 0); i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            return i;
    }
    return -1;
}

VerdictScan scanForVerdict(const QString &text, int from, int ackFrom)
{
    VerdictScan scan;
    for (int i = text.indexOf(QLatin1Char('#'), qMax(from, 0)); i >= 0;
         i = text.indexOf(QLatin1Char('#'), i + 1)) {
        // Both tokens are four characters, so one length serves for both; near the end the head is
        // shorter, e.g. "ab#NA" at 2 gives "#NA".
        const QStringRef head = text.midRef(i, NAK.size());
        const bool ackCounts = i >= ackFrom;
        if (head == NAK || (ackCounts && head == ACK)) {
            scan.kind = head == NAK ? VerdictKind::Refused : VerdictKind::Installed;
            scan.at = i;
            // -1 here means the verdict line has not ended yet.
            scan.lineEnd = lineEndIn(text, i + head.size());
            return scan;
        }
        // A head shorter than a token reaches the end of the text.
        if (head.size() < NAK.size() && (NAK.startsWith(head) || (ackCounts && ACK.startsWith(head)))) {
            // E.g. "x#NA" holds from 1; a "#" that can start no token is skipped and the scan goes
            // on.
            scan.holdAt = i;
            return scan;
        }
    }
    return scan;
}

QString refusalReason(const QString &verdictLine)
{
    return verdictLine.startsWith(REFUSAL_HEAD) ? verdictLine.mid(REFUSAL_HEAD.size()) : verdictLine;
}

QString reportText(const QByteArray &bytes)
{
    // Without a NUL each byte maps to one Latin-1 character.
    if (!bytes.contains('\0'))
        return QString::fromLatin1(bytes);
    QString text;
    text.reserve(bytes.size());
    for (int i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c != '\0') {
            text += QLatin1Char(c);
            continue;
        }
        // A NUL at the start of a read counts as ending text, e.g. "ok\0\0" gives "ok\n".
        const char before = i > 0 ? bytes.at(i - 1) : 'x';
        if (before != '\0' && before != '\r' && before != '\n')
            text += QLatin1Char('\n');
    }
    return text;
}
