#include "device/secret_mask.h"

#include "device/utf8_size.h"

#include <QStringList>

#include <algorithm>

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Where the secret argument of a password word standing at `begin` of `line`
// starts: -2 when no password word stands there, -1 when the word carries no
// secret (the query, a bare word). The whole rest of the line after the word
// counts as the argument. A line that may still go on (`lineEnded` false)
// can turn a query or a bare word into a password, so its rest counts as one.
int secretAt(const QStringRef &line, int begin, bool lineEnded = true)
{
    while (begin < line.size() && isBlank(line.at(begin)))
        ++begin;
    const QStringRef rest = line.mid(begin);

    static const QString password = QStringLiteral("PASSWORD:");
    if (rest.startsWith(password, Qt::CaseInsensitive)) {
        const QStringRef argument = rest.mid(password.size());
        if (lineEnded && (argument == QLatin1String("?") || argument == QLatin1String("?\r")))
            return -1;
        return begin + password.size();
    }
    for (const QLatin1String word : {QLatin1String("SETPSW"), QLatin1String("RESETPSW")}) {
        if (!rest.startsWith(word, Qt::CaseInsensitive))
            continue;
        const QStringRef argument = rest.mid(word.size());
        if (argument.isEmpty() && !lineEnded)
            return begin + word.size();
        if (argument.isEmpty() || argument == QLatin1String("\r"))
            return -1;
        // Keep the separator the operator typed, so the masked line still
        // reads as the command it was.
        const QChar separator = argument.at(0);
        const bool kept = separator == QLatin1Char(':') || separator == QLatin1Char(' ');
        return begin + word.size() + (kept ? 1 : 0);
    }
    return -2;
}

// Where the secret of `line` starts: the password word counts wherever it
// stands in the line, in any case ("echo PassWord:x", "Command PASSWORD:x
// not found"), also right behind other text, since a reply may arrive with
// text glued in front of its word (a NUL that cut the read before it).
// Hiding too much costs nothing. -1 when the line holds no secret.
int secretStart(const QStringRef &line, bool lineEnded = true)
{
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i).toUpper();
        if (c != QLatin1Char('P') && c != QLatin1Char('S') && c != QLatin1Char('R'))
            continue;
        const int start = secretAt(line, i, lineEnded);
        if (start >= 0)
            return start;
    }
    return -1;
}

QString maskLine(const QString &line)
{
    const int start = secretStart(QStringRef(&line));
    return start < 0 ? line : line.left(start) + secret_mask::maskText();
}

using line_text::isLineEnd;

// `mask` applied to each line of `text` on its own.
QString maskEachLine(const QString &text, QString (*mask)(const QString &))
{
    if (!text.contains(QLatin1Char('\n')))
        return mask(text);
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = mask(line);
    return lines.join(QLatin1Char('\n'));
}

// Every line of `text` masked on its own: the one rule for the log, the
// status bar and the history.
QString maskForLog(const QString &text)
{
    return maskEachLine(text, maskLine);
}

} // namespace

namespace secret_mask {

const QString &maskText()
{
    static const QString mask = QStringLiteral("***");
    return mask;
}

QString maskCommand(const QString &command)
{
    return maskForLog(command);
}

QString forLog(const QString &text)
{
    if (text.size() <= kLoggedLength)
        return maskForLog(text);
    return maskForLog(text.left(kLoggedLength))
        + QStringLiteral("... (%1 bytes)").arg(Utf8Size::of(text));
}

QString forLog(const QByteArray &bytes)
{
    if (bytes.size() <= kLoggedLength)
        return maskForLog(QString::fromUtf8(bytes));
    return maskForLog(QString::fromUtf8(bytes.left(kLoggedLength)))
        + QStringLiteral("... (%1 bytes)").arg(bytes.size());
}

QString forLog(const QString &text, const Spans &secret)
{
    if (secret.isEmpty())
        return forLog(text);
    QString masked;
    masked.reserve(text.size());
    int from = 0;
    for (const Span &span : secret) {
        masked += text.midRef(from, span.begin - from);
        // A secret that only continues one masked before shows one mask.
        if (!masked.endsWith(maskText()))
            masked += maskText();
        from = span.end;
    }
    masked += text.midRef(from);
    if (masked.size() <= kLoggedLength && text.size() <= kLoggedLength)
        return maskForLog(masked);
    return maskForLog(masked.left(kLoggedLength))
        + QStringLiteral("... (%1 bytes)").arg(Utf8Size::of(text));
}

void appendShifted(Spans &spans, const Spans &more, int offset)
{
    for (const Span &span : more) {
        if (!spans.isEmpty() && spans.last().end == span.begin + offset)
            spans.last().end = span.end + offset;
        else
            spans.append({span.begin + offset, span.end + offset});
    }
}

Spans spansOf(const QString &text, const QStringList &values)
{
    Spans spans;
    for (const QString &value : values) {
        if (value.isEmpty())
            continue;
        // One pass over the text with a prefix table of the value finds
        // every occurrence, and how much of the value's head the text ends
        // with.
        QVector<int> fallback(value.size(), 0);
        for (int i = 1, k = 0; i < value.size(); ++i) {
            while (k > 0 && value.at(i) != value.at(k))
                k = fallback.at(k - 1);
            if (value.at(i) == value.at(k))
                ++k;
            fallback[i] = k;
        }
        int matched = 0;
        for (int i = 0; i < text.size(); ++i) {
            while (matched > 0 && text.at(i) != value.at(matched))
                matched = fallback.at(matched - 1);
            if (text.at(i) == value.at(matched))
                ++matched;
            if (matched == value.size()) {
                spans.append({i + 1 - matched, i + 1});
                matched = fallback.at(matched - 1);
            }
        }
        // A text cut inside a password (a console shows only the head of a
        // long reply) still hides what it holds of it.
        if (matched > 0)
            spans.append({int(text.size()) - matched, int(text.size())});
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span &a, const Span &b) { return a.begin < b.begin; });
    Spans merged;
    for (const Span &span : qAsConst(spans)) {
        if (!merged.isEmpty() && span.begin <= merged.last().end)
            merged.last().end = qMax(merged.last().end, span.end);
        else
            merged.append(span);
    }
    return merged;
}

Spans StreamMask::feed(const QString &piece)
{
    // How much of a line's end is kept to find a password word cut by the
    // end of a piece: the longest word and its separator.
    constexpr int keptTail = 16;
    Spans spans;
    int from = 0;
    while (from < piece.size()) {
        int end = from;
        while (end < piece.size() && !isLineEnd(piece.at(end)))
            ++end;
        const bool lineEnded = end < piece.size();
        if (!m_secret) {
            const QString line = m_tail + piece.mid(from, end - from);
            const int start = secretStart(QStringRef(&line), lineEnded);
            if (start >= 0) {
                m_secret = true;
                // Whatever came before this piece was judged before.
                from += qMax(0, start - m_tail.size());
            } else if (!lineEnded) {
                m_tail = line.size() > keptTail ? line.right(keptTail) : line;
            }
        }
        if (m_secret && end > from)
            spans.append({from, end});
        if (!lineEnded)
            break;
        m_secret = false;
        m_tail.clear();
        from = end + 1;
    }
    return spans;
}

void StreamMask::reset()
{
    m_secret = false;
    m_tail.clear();
}

bool holdsSecret(const QString &text)
{
    const QVector<QStringRef> lines = text.splitRef(QLatin1Char('\n'));
    for (const QStringRef &line : lines) {
        if (secretStart(line) >= 0)
            return true;
    }
    return false;
}

} // namespace secret_mask
