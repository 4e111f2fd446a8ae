#include "device/line_rules.h"

#include <QStringList>
#include <QList>

namespace line_rules {

namespace {

// A register address as hexadecimal text, "0x"/"0X" in front or not.
bool registerAddress(QStringView text, quint32 &address)
{
    QStringView digits = text;
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    bool ok = false;
    address = digits.toString().toUInt(&ok, 16);
    return ok && !digits.isEmpty();
}

// Whether a MEM echo names the register that `asked` asks for. The supply
// names it as sent, in another case, without "0X", by its offset in its
// 64 KiB block, or as "0X0"; a full address of another register, or
// another offset, names another register. An address that cannot be read
// tells nothing apart.
bool namesSameRegister(QStringView body, QStringView asked)
{
    const QList<QStringView> echoed = body.split(QLatin1Char(':'));
    const QList<QStringView> wanted = asked.split(QLatin1Char(':'));
    quint32 echoedAddress = 0;
    quint32 askedAddress = 0;
    if (echoed.size() < 2 || wanted.size() < 2 || !registerAddress(echoed.at(1), echoedAddress)
        || !registerAddress(wanted.at(1), askedAddress))
        return true;
    if (echoedAddress == askedAddress)
        return true;
    return echoedAddress <= 0xFFFFu && (echoedAddress == (askedAddress & 0xFFFFu) || echoedAddress == 0);
}

bool startsWithWhole(QStringView body, QStringView what)
{
    return body == what || (body.startsWith(what) && body.size() > what.size() && body.at(what.size()) == QLatin1Char(':'));
}

} // namespace

bool isCommandName(QStringView name)
{
    static const char *const names[] = {
        "MRI", "MRV", "MRW", "MRP", "MGC", "MRT", "MWI", "MWV", "MWIR", "MWVR", "MSRI", "MSRV",
        "MST", "MRID", "PASSWORD", "LOOP", "UPMODE", "VER", "MPLST", "TRIG", "SETFLOAT", "MLIMITS",
        "POL", "PMODE", "PCONNECTIONS", "EPICS", "MRG", "MEM", "MFT", "MON", "MOFF", "MRESET",
        "MREBOOT", "MSAVE", "WAVE", "MWG", "OSC",
    };
    for (const char *known : names) {
        if (name == QLatin1String(known))
            return true;
    }
    return false;
}

QStringView nameOf(QStringView body)
{
    const qsizetype colon = body.indexOf(QLatin1Char(':'));
    return colon < 0 ? body : body.left(colon);
}

bool echoes(QStringView body, QStringView echo)
{
    const QStringView name = nameOf(body);
    if (name != nameOf(echo))
        return false;
    if (name == QLatin1String("MEM"))
        return namesSameRegister(body, echo);
    if (!startsWithWhole(body, echo))
        return false;
    // Queries whose echo begins with the whole echo of a shorter query of
    // the same name: "MSRI:?" is answered "#MSRI:<rate>", "MSRI:MAX:?"
    // "#MSRI:MAX:<rate>".
    for (const char *longer : {"MSRI:MAX", "MSRV:MAX"}) {
        const QString text = QString::fromLatin1(longer);
        if (text.size() > echo.size() && text.startsWith(echo) && startsWithWhole(body, text))
            return false;
    }
    return true;
}

std::optional<StatusWord> StatusWord::parse(QStringView hex)
{
    bool ok = false;
    const uint bits = hex.trimmed().toString().toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return StatusWord(bits);
}

std::optional<StatusWord> StatusWord::fromReply(QStringView line)
{
    if (!line.startsWith(QLatin1Char('#')))
        return std::nullopt;
    const QStringView body = line.mid(1);
    const QStringView name = nameOf(body);
    if (name == QLatin1String("MST"))
        return parse(body.mid(name.size() + 1));
    if (name == QLatin1String("MPLST")) {
        const QList<QStringView> fields = body.split(QLatin1Char(':'));
        if (fields.size() == 4)
            return parse(fields.at(3));
    }
    return std::nullopt;
}

QStringList resyncQueries()
{
    return {QStringLiteral("MST"), QStringLiteral("VER"), QStringLiteral("MRID"), QStringLiteral("PMODE"),
            QStringLiteral("PCONNECTIONS"), QStringLiteral("MRW"), QStringLiteral("MPLST")};
}

} // namespace line_rules
