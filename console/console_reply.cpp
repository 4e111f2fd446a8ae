/*
 * Reads the raw text the supply sends to a console. It drops line ends left over from the previous
 * reply and cuts the first line of a message, keeping how many characters that line takes. A line
 * is flagged as a refusal when it starts with "#NAK" once any stray bytes in front are skipped.
 * Callers walk a message by taking one line at an offset and moving on by its length.
 */
#include "console/console_reply.h"

#include "device/error_codes.h"
#include "device/line_text.h"
#include "device/secret_mask.h"

namespace console_reply {

namespace {

using line_text::isLineEnd;

bool isRefusal(const QString &message)
{
    // Only the prefix is checked, so "#NAK" without a colon counts too; refusalLine then finds
    // code 0.
    return message.startsWith(QLatin1String("#NAK"));
}

} // namespace

QString withoutLeadingLineEnds(const QString &message)
{
    int start = 0;
    while (start < message.size() && isLineEnd(message.at(start)))
        ++start;
    return message.mid(start);
}

QString refusalLine(const QString &message, const ErrorCodes &errorCodes)
{
    static const QString prefix = QStringLiteral("#NAK:");
    int code = 0;
    if (message.startsWith(prefix)) {
        int end = prefix.size();
        // The code is read from the first line only.
        while (end < message.size() && !isLineEnd(message.at(end)))
            ++end;
        bool ok = false;
        // For "#NAK:07\r\n", end stops at 7 and "07" reads as 7; text that is not a number gives
        // 0.
        code = message.mid(prefix.size(), end - prefix.size()).trimmed().toInt(&ok, 10);
        if (!ok)
            code = 0;
    }

    // The line end, whether CR LF or LF CR.
    QString shown = message;
    // Only trailing line ends are removed; line ends inside the message stay.
    while (!shown.isEmpty() && isLineEnd(shown.at(shown.size() - 1)))
        shown.chop(1);
    return shown + QStringLiteral(". ") + errorCodes.codes.value(code);
}

QString withoutStrayBytes(const QString &line)
{
    int start = 0;
    while (start < line.size()) {
        const ushort c = line.at(start).unicode();
        if (c >= 0x20 && c != 0x7F && c != QChar::ReplacementCharacter)
            break;
        // CR and LF are below 0x20 but stop the skip, so an empty line keeps its line end.
        if (c == '\r' || c == '\n')
            break;
        ++start;
    }
    return line.mid(start);
}

namespace {

Line lineAt(const QString &message, int start)
{
    int end = start;
    while (end < message.size() && !isLineEnd(message.at(end)))
        ++end;
    // CR LF is one line end. After LF CR, the CR begins the next line, which then has a length of
    // 1.
    if (end < message.size() && message.at(end) == QLatin1Char('\r'))
        ++end;
    if (end < message.size() && message.at(end) == QLatin1Char('\n'))
        ++end;
    Line line;
    // The length counts the stray bytes too, so the caller moves past them even when the text
    // starts at "#NAK".
    line.length = end - start;
    line.text = message.mid(start, line.length);
    const QString bare = withoutStrayBytes(line.text);
    if (isRefusal(bare)) {
        line.text = bare;
        line.refusal = true;
    }
    return line;
}

} // namespace

Line firstLine(const QString &message)
{
    return lineAt(message, 0);
}

QString shownCommand(const QString &command)
{
    constexpr int shown = line_text::kQuotedLength;
    // A longer command is cut first and then masked, with "..." appended.
    if (command.size() <= shown)
        return secret_mask::maskCommand(command);
    return secret_mask::maskCommand(command.left(shown)) + QStringLiteral("...");
}

} // namespace console_reply
