#pragma once

#include <QString>

// The supply's password travels as the argument of "PASSWORD:". Wherever a
// command or a task parameter is logged or shown, it goes through these
// helpers so the password never appears in clear. The query "PASSWORD:?"
// carries no secret and is left as it is.
namespace secret_mask {

inline const QString &maskText()
{
    static const QString mask = QStringLiteral("***");
    return mask;
}

// "PASSWORD:abc" -> "PASSWORD:***"; anything else is returned unchanged.
// The query may still carry its terminating carriage return.
inline QString maskCommand(const QString &command)
{
    static const QString prefix = QStringLiteral("PASSWORD:");
    if (!command.startsWith(prefix) || command == QLatin1String("PASSWORD:?")
        || command == QLatin1String("PASSWORD:?\r"))
        return command;
    return prefix + maskText();
}

} // namespace secret_mask
