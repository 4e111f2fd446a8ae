/*
 * Holds one row of the register browser and turns the last replied word text into the Name and
 * Value columns, and a typed edit into the word written back. Field rows cut their bits from the
 * shared word with a shift and a mask. Writing merges the new field into the stored word, so
 * valueToSend depends on value holding the word as last read.
 */
#include "regmap/model_ip.h"

#include <QByteArray>
#include <QDateTime>

const QString ModelIP::FieldPrefix = QStringLiteral("   |_____");

ModelIP::ModelIP(const QString &name, const QString &offset, int type, int index, bool editable)
    : name(name), offset(offset), type(type), value(QStringLiteral("0")), index(index),
      editable(editable)
{
}

ModelIP::~ModelIP() = default;

bool ModelIP::readWord(const QString &text, quint32 &word)
{
    bool ok = false;
    word = text.toUInt(&ok, 16);
    if (!ok)
        word = 0;
    return ok;
}

quint32 ModelIP::wordOf(const QString &text)
{
    quint32 word = 0;
    readWord(text, word);
    return word;
}

bool ModelIP::isField() const
{
    return type == REG_BOOL || type == REG_UINT8 || type == REG_UINT16 || type == REG_UINT24;
}

QString ModelIP::typeWord() const
{
    switch (type) {
    case REG_FLOAT:
        return QStringLiteral("FLOAT");
    case REG_INT32:
        return QStringLiteral("INT");
    default:
        return QStringLiteral("UINT");
    }
}

int ModelIP::fieldShift() const
{
    // Bool rows count bits and wider fields count bytes. Index 2 shifts a bool by 2 but a uint16
    // by 16.
    return type == REG_BOOL ? index : 8 * index;
}

quint32 ModelIP::fieldMask() const
{
    switch (type) {
    case REG_BOOL:
        return 0x1;
    case REG_UINT8:
        return 0xFF;
    case REG_UINT16:
        return 0xFFFF;
    case REG_UINT24:
        return 0xFFFFFF;
    default:
        return 0xFFFFFFFF;
    }
}

QString ModelIP::shownName() const
{
    if (type == REG_BOOL)
        return name + QStringLiteral("_bit") + QString::number(index);
    return name;
}

QString ModelIP::shownValue() const
{
    quint32 word = 0;
    const bool readable = readWord(value, word);
    switch (type) {
    case REG_BOOL:
    case REG_UINT8:
    case REG_UINT16:
    case REG_UINT24: {
        if (!readable)
            return QStringLiteral("nan");
        // Example: value "0x08000010" gives 1 for bit 27 and "0X800" for a uint16 at index 2.
        const quint32 field = (word >> fieldShift()) & fieldMask();
        if (type == REG_BOOL)
            return field ? QStringLiteral("1") : QStringLiteral("0");
        return QStringLiteral("0X") + QString::number(field, 16);
    }
    case REG_DATE:
        // A word that does not read was set to 0, so it shows as 0 seconds since 1970.
        return QDateTime::fromSecsSinceEpoch(word, Qt::UTC).toLocalTime().toString(Qt::TextDate);
    case REG_CHAR: {
        const char bytes[4] = {char(word >> 24), char(word >> 16), char(word >> 8), char(word)};
        // Exactly four bytes: zero bytes stay in the text as NUL characters.
        return QString::fromUtf8(bytes, 4);
    }
    default:
        return value;
    }
}

QString ModelIP::valueToSend(const QString &typed) const
{
    if (!isField())
        return typed;
    // Only the exact text "1" sets a bool; any other text, "true" included, clears the bit.
    const quint32 field = type == REG_BOOL ? (typed == QLatin1String("1") ? 1u : 0u)
                                           : wordOf(typed) & fieldMask();
    const quint32 mask = fieldMask() << fieldShift();
    // Example: stored "1F", uint8 at index 1, typed "AB". The mask is 0xFF00, and (0x1F & ~0xFF00)
    // | 0xAB00 gives "ab1f". Typed text that does not read counts as 0.
    const quint32 merged = (wordOf(value) & ~mask) | (field << fieldShift());
    return QString::number(merged, 16);
}
