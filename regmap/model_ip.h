#pragma once

#include <QObject>
#include <QString>

// How a register row reads the 32-bit word at its offset. The numbers are
// fixed: the block tables and ModelIP::type use them.
enum RegisterType {
    REG_FLOAT = 0,  // word, shown as the supply writes it
    REG_UINT32 = 1, // word
    REG_INT32 = 2,  // word
    REG_BOOL = 3,   // field: bit `index`
    REG_UINT8 = 4,  // field: 8 bits from bit 8 * `index`
    REG_UINT16 = 5, // field: 16 bits from bit 8 * `index`
    REG_UINT24 = 6, // field: 24 bits from bit 8 * `index`
    REG_DATE = 7,   // word: seconds since 1970
    REG_CHAR = 8    // word: four characters, most significant byte first
};

// One row of the register browser: a whole 32-bit word, or one bit or byte
// field of the word at the same offset. Several rows may share an offset;
// every reply for that word is stored in all of them.
class ModelIP : public QObject
{
    Q_OBJECT

public:
    // Field rows are stored behind this prefix (three blanks, a bar, five
    // underscores) unless their block says otherwise.
    static const QString FieldPrefix;

    ModelIP(const QString &name, const QString &offset, int type, int index, bool editable);
    ~ModelIP() override;

    QString name;
    QString offset;   // "0x" and hexadecimal digits, as the block table spells it
    int type;         // a RegisterType
    QString value;    // last known text of the word; "0" until the first reply
    int index;        // bit number (bool) or byte position (uint8/16/24); fields only
    bool editable;

    // A hexadecimal word as the supply's texts carry it ("0x" or "0X" in
    // front or not); false when the text is none or does not fit 32 bits.
    static bool readWord(const QString &text, quint32 &word);
    // The same, 0 when the text does not read.
    static quint32 wordOf(const QString &text);

    bool isField() const;
    // "FLOAT", "INT" or "UINT": what goes to the supply with every read and
    // write of this row.
    QString typeWord() const;
    // The Name column: bool rows add "_bit" and the bit number.
    QString shownName() const;
    // The Value column.
    QString shownValue() const;
    // What an edit of this row sends for the typed text: the text itself for
    // word rows; for field rows the word as last read with the field
    // replaced, in lower-case hexadecimal without prefix.
    QString valueToSend(const QString &typed) const;

private:
    int fieldShift() const;
    quint32 fieldMask() const;
};
