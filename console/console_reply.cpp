#include "console/console_reply.h"

#include "device/error_codes.h"

namespace console_reply {

namespace {

bool isLineEnd(QChar c)
{
    return c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

} // namespace

QString withoutLeadingLineEnds(const QString &message)
{
    int start = 0;
    while (start < message.size() && isLineEnd(message.at(start)))
        ++start;
    return message.mid(start);
}

bool isRefusal(const QString &message)
{
    return message.startsWith(QLatin1String("#NAK"));
}

QString refusalLine(const QString &message, const ErrorCodes &errorCodes)
{
    static const QString prefix = QStringLiteral("#NAK:");
    int code = 0;
    if (message.startsWith(prefix)) {
        int end = prefix.size();
        while (end < message.size() && !isLineEnd(message.at(end)))
            ++end;
        bool ok = false;
        code = message.mid(prefix.size(), end - prefix.size()).trimmed().toInt(&ok, 10);
        if (!ok)
            code = 0;
    }

    QString shown = message;
    if (shown.endsWith(QLatin1Char('\n')))
        shown.chop(1);
    if (shown.endsWith(QLatin1Char('\r')))
        shown.chop(1);
    return shown + QStringLiteral(". ") + errorCodes.codes.value(code);
}

} // namespace console_reply
