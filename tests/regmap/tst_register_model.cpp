// The register rows and the table model on their own: the 23 block tables,
// how values show and what an edit sends, and the model's answers to bad
// input. No supply here: answers reach the model as the worker hands them
// over; the loopback tests drive the model through a running worker.

#include "device/ps_thread.h"
#include "regmap/modeltableip.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

#include <memory>

// Qt Test runs each private slot as a test, and each slot ending in _data fills the table that the
// slot of the same name then runs once per row.
class TestRegisterModel : public QObject
{
    Q_OBJECT

private slots:
    void blocks_data();
    void blocks();
    void noBlock_data();
    void noBlock();
    void spellingsStay_data();
    void spellingsStay();
    void shownValue_data();
    void shownValue();
    void sentValue_data();
    void sentValue();
    void columnsAndFlags();
    void replyUpdatesEveryRowOfTheWord();
    void blockChosenWhileAReplyIsStored();
    void badReplies_data();
    void badReplies();
    void badEdits_data();
    void badEdits();
    void fieldEditWaitsForTheRebuiltBlocksReply();
    void viewFollowsBlockChanges();
};

namespace {

// Returns the display text of one cell. Column 0 is the name, 1 the value, 2 the type, 3 the
// offset and 4 the editability, as columnsAndFlags checks against the headers.
QString shown(const ModelTableIP &m, int row, int column)
{
    return m.data(m.index(row, column)).toString();
}

// Scans the Name column for an exact match, and the first match wins. It returns -1 when no row
// has the name, so model.index(-1, c) gives an invalid index and the lookup fails in whatever
// check follows.
int rowNamed(const ModelTableIP &m, const QString &name)
{
    for (int r = 0; r < m.rowCount(); ++r) {
        if (shown(m, r, 0) == name)
            return r;
    }
    return -1;
}

// This prefix is shown before the name of a field row, one that covers bits of a word another row
// holds whole. rowNamed can only find such rows with the prefix put in front.
const QString P = QStringLiteral("   |_____");

// The model on a worker that does not run: the test hands it answers the
// way the worker does at the end of a tick.
struct Fed
{
    // The worker is never started. Each check follows its emit directly, so an answer must reach
    // the model before the emit returns.
    ps_thread worker{50};
    // The model is declared after the worker, so it is built after it and destroyed before it.
    ModelTableIP m{nullptr, &worker};

    // One read answered: the address the read asked for, the supply's reply.
    void reply(const QString &asked, const QString &reply)
    {
        // A batch of one answer with code 0, which means the reply text is to be parsed.
        // badReplies shows that nonzero codes are refusals or missing replies.
        emit worker.reg_read_batch({reg_answer{asked, reply, 0}});
    }
};

} // namespace

// Has one row per block index from 0 to 22: base address, row count, distinct offsets (one per
// word), editable rows, and the first and last names. More rows than offsets means several rows
// share a word; PS_Outputs, for example, has 22 rows over 4 words.
void TestRegisterModel::blocks_data()
{
    QTest::addColumn<int>("block");
    QTest::addColumn<QString>("base");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("offsets");
    QTest::addColumn<int>("editable");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");

    // The tag of each row is the block's name.
    auto row = [](int b, const char *name, const char *base, int rows, int offsets, int editable,
                  const QString &first, const QString &last) {
        QTest::newRow(name) << b << base << rows << offsets << editable << first << last;
    };
    row(0, "PID", "0x40100000", 55, 45, 33, "SETPT_I", "ID");
    row(1, "ADC_IV", "0x40320000", 17, 10, 8, "I_HEX_READ", "SYNC_OUT_FR");
    row(2, "AIN", "0x40250000", 16, 15, 7, "ain_adc_offset", P + "disableOutputs_bit0");
    row(3, "setpoint", "0x40110000", 43, 27, 24, "current_sp", "ID");
    row(4, "calibration", "0x40070000", 56, 53, 29, "ctrl", "ID");
    row(5, "ADC_DCLink", "0x40300000", 16, 13, 0, "CH1_HEX_READ", P + "PARALLEL_CONFIG_bit8");
    row(6, "ADC_EarthLeak", "0x40310000", 16, 13, 0, "CH1_HEX_READ", P + "PARALLEL_CONFIG_bit8");
    row(7, "ADC_PC_AIN", "0x40330000", 16, 13, 0, "CH1_HEX_READ", P + "PARALLEL_CONFIG_bit8");
    row(8, "PS_Outputs", "0x40800000", 22, 4, 20, "VERSION", P + "tftDisableController_bit4");
    row(9, "waveDMA", "0x40700000", 15, 11, 7, "ctrl", "UNIQUE_ID");
    row(10, "fanControl", "0x40220000", 5, 5, 2, "VERSION", "CLOCK_FREQ");
    row(11, "mean", "0x40170000", 8, 8, 0, "MEAN_CURRENT", "UNIQUE_ID");
    row(12, "oscilloscopeDMA", "0x43c10000", 22, 16, 16, "start_addr_buf1", "ir_flag");
    row(13, "monitorMux", "0x40020000", 6, 6, 4, "VERSION", "MUX_CONFIG3");
    row(14, "parallel", "0x41030000", 69, 53, 13, "slave_tx_DYN_ADDRESS", "SLAVE_2_WORD_1");
    row(15, "SFPGeneric", "0x41060000", 4, 3, 2, "VERSION", P + "sfpLogicReset_bit0");
    row(16, "SFP1", "0x41070000", 53, 4, 20, "VERSION", P + "BASEX_PAUSE1_bit15");
    row(17, "SFP2", "0x41080000", 53, 4, 20, "VERSION", P + "BASEX_PAUSE1_bit15");
    row(18, "tms320_SPI", "0x40000000", 8, 6, 5, "duty_cycle", "UNIQUE_ID");
    row(19, "ADC_Sync", "0x40030000", 13, 9, 9, "UNIQUE_ID", "DUTY_DELAY");
    row(20, "HWinfo", "0x40010000", 7, 7, 0, "VERSION", "MACHINE_NAME");
    row(21, "SFPEthernet", "0x410A0000", 9, 9, 7, "sfp1_mac_address_lsb", "UNIQUE_ID");
    row(22, "SFPUdp", "0x41090000", 8, 8, 0, "VERSION", "NONCE_MSB");
}

void TestRegisterModel::blocks()
{
    QFETCH(int, block);
    QFETCH(QString, base);
    QFETCH(int, rows);
    QFETCH(int, offsets);
    QFETCH(int, editable);
    QFETCH(QString, first);
    QFETCH(QString, last);

    // A model with no worker is enough here, because the structure of a block comes from setDriver
    // alone.
    ModelTableIP m(nullptr, nullptr);
    m.setDriver(block);
    QCOMPARE(m.baseAddress(), base);
    QCOMPARE(m.rowCount(), rows);
    QSet<quint32> distinct;
    int rw = 0;
    for (int r = 0; r < rows; ++r) {
        // wordOf turns the offset text into a number, so the set counts each word once however
        // many field rows it has.
        distinct.insert(ModelIP::wordOf(shown(m, r, 3)));
        // The editability column must read exactly "R/W" or "R", and the edit flag of the Value
        // cell must agree with it.
        const bool isEditable = shown(m, r, 4) == QLatin1String("R/W");
        QVERIFY(isEditable || shown(m, r, 4) == QLatin1String("R"));
        QCOMPARE(bool(m.flags(m.index(r, 1)) & Qt::ItemIsEditable), isEditable);
        rw += isEditable;
        // No row shows a value before the supply gave one.
        QVERIFY2(shown(m, r, 1).isEmpty(), qPrintable(shown(m, r, 0)));
    }
    // Checks the number of words.
    QCOMPARE(distinct.size(), offsets);
    // Checks the number of writable rows.
    QCOMPARE(rw, editable);
    // The first and last names pin down the row order; a last name with the prefix P means the
    // block ends in a field row.
    QCOMPARE(shown(m, 0, 0), first);
    QCOMPARE(shown(m, rows - 1, 0), last);
}

void TestRegisterModel::noBlock_data()
{
    QTest::addColumn<int>("index");
    // Uses indices outside 0..22: one below, one just past the last block, and one far past it.
    QTest::newRow("-1") << -1;
    QTest::newRow("23") << 23;
    QTest::newRow("large") << 1000;
}

void TestRegisterModel::noBlock()
{
    QFETCH(int, index);
    ModelTableIP m(nullptr, nullptr);
    QCOMPARE(m.rowCount(), 0);
    QVERIFY(m.baseAddress().isEmpty());
    // Block 0 is loaded first, so the test proves that an out-of-range index empties a filled
    // model rather than just leaving an empty one empty.
    m.setDriver(0);
    m.setDriver(index);
    QCOMPARE(m.rowCount(), 0);
    QVERIFY(m.baseAddress().isEmpty());
    // The five columns stay even with no block.
    QCOMPARE(m.columnCount(), 5);
}

// Names and offset texts the supply's map spells so; they stay as written.
void TestRegisterModel::spellingsStay_data()
{
    // Offsets show an upper-case 0X with upper-case hex digits and no padding, as 0X100 in the
    // parallel block shows. Types include the widths uint8, uint16 and uint24 and the kinds date
    // and char.
    QTest::addColumn<int>("block");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("offset");
    QTest::addColumn<QString>("type");

    QTest::newRow("MEAN_VOTLAGE") << 11 << "MEAN_VOTLAGE" << "0X24" << "float";
    QTest::newRow("lower-case offset") << 11 << "MEAN_VOLTAGE_1ST_FILTER" << "0X2C" << "float";
    QTest::newRow("duty_coutner") << 10 << "duty_coutner" << "0X0C" << "uint32";
    QTest::newRow("ENCONDIG") << 16 << P + "SGMII_REMOTE_FAULT_ENCONDIG0_bit8" << "0X28" << "bool";
    QTest::newRow("BASEX ENCONDIG") << 17 << P + "BASEX_REMOTE_FAULT_ENCONDIG1_bit9" << "0X28" << "bool";
    QTest::newRow("an_an_restart") << 16 << P + "an_an_restart_bit10" << "0X10" << "bool";
    QTest::newRow("bare conf_vector") << 16 << "conf_vector" << "0X10" << "uint8";
    QTest::newRow("bare conf") << 17 << "conf" << "0X10" << "uint8";
    QTest::newRow("bare an_conf_vector") << 16 << "an_conf_vector" << "0X10" << "uint16";
    QTest::newRow("TEMP_1") << 14 << "SLAVE_1_TEMP_1" << "0XB8" << "float";
    QTest::newRow("TEMP2") << 14 << "SLAVE_1_TEMP2" << "0XBC" << "float";
    QTest::newRow("blank before the bit") << 14 << P + "m2s_cmd_ON _bit10" << "0X50" << "bool";
    QTest::newRow("M2S_CMD") << 14 << P + "M2S_CMD" << "0X80" << "uint24";
    QTest::newRow("loop offset") << 14 << "SLAVE_0_RX_I_GOLDEN" << "0X7C" << "float";
    QTest::newRow("last loop offset") << 14 << "SLAVE_2_VOLTAGE" << "0X100" << "float";
    QTest::newRow("uint8 field") << 0 << P + "SupplyType" << "0X204" << "uint8";
    QTest::newRow("date") << 20 << "REG_TIMESTAMP" << "0X08" << "date";
    QTest::newRow("char") << 20 << "VIVADO_VER" << "0X10" << "char";
}

void TestRegisterModel::spellingsStay()
{
    QFETCH(int, block);
    QFETCH(QString, name);
    QFETCH(QString, offset);
    QFETCH(QString, type);

    ModelTableIP m(nullptr, nullptr);
    m.setDriver(block);
    // An exact-name lookup, so a respelled name fails here and prints the name.
    const int r = rowNamed(m, name);
    QVERIFY2(r >= 0, qPrintable(name));
    QCOMPARE(shown(m, r, 3), offset);
    QCOMPARE(shown(m, r, 2), type);
}

void TestRegisterModel::shownValue_data()
{
    // Gives the display text for one type, index and stored value. For field types the index
    // counts bytes from the low end: uint16 at 2 of 8000ABCD takes bits 16..31 and shows 0X8000,
    // and uint24 at 1 of 12345678 takes bytes 1..3 and shows 0X123456. A bool index is a bit
    // number, and 80000000 has only bit 31 set. A value that is not hex of at most 32 bits shows
    // as a lower-case nan for field types, while float and uint32 show the stored text as it is. A
    // char value gives four bytes, high byte first, with NUL characters kept.
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");

    QTest::newRow("float as replied") << int(REG_FLOAT) << 0 << "NAN" << "NAN";
    QTest::newRow("uint32 as replied") << int(REG_UINT32) << 0 << "8000ABCD" << "8000ABCD";
    QTest::newRow("uint16 byte 2") << int(REG_UINT16) << 2 << "8000ABCD" << "0X8000";
    QTest::newRow("uint8 byte 0") << int(REG_UINT8) << 0 << "8000ABCD" << "0Xcd";
    QTest::newRow("uint8 byte 3") << int(REG_UINT8) << 3 << "AB000000" << "0Xab";
    QTest::newRow("uint24 byte 1") << int(REG_UINT24) << 1 << "12345678" << "0X123456";
    QTest::newRow("uint8 new row") << int(REG_UINT8) << 0 << "0" << "0X0";
    QTest::newRow("bool 31 set") << int(REG_BOOL) << 31 << "80000000" << "1";
    QTest::newRow("bool 30 clear") << int(REG_BOOL) << 30 << "80000000" << "0";
    QTest::newRow("bool unreadable") << int(REG_BOOL) << 0 << "NAN" << "nan";
    QTest::newRow("uint16 unreadable") << int(REG_UINT16) << 0 << "1.5" << "nan";
    QTest::newRow("bool over 32 bits") << int(REG_BOOL) << 0 << "100000000" << "nan";
    // A 0X prefix on the stored value is accepted, so byte 1 of 0X1234 is 0X12.
    QTest::newRow("with 0X") << int(REG_UINT8) << 1 << "0X1234" << "0X12";
    QTest::newRow("char") << int(REG_CHAR) << 0 << "41424344" << "ABCD";
    QTest::newRow("char zero") << int(REG_CHAR) << 0 << "0" << QString(4, QChar(0));
    QTest::newRow("char inner NUL") << int(REG_CHAR) << 0 << "41004300"
                                    << QString::fromUtf8("A\0C\0", 4);
    // An unreadable date counts as 0 seconds since the epoch. Both date rows are shown in local
    // time, so the expectation is built the same way rather than typed out.
    QTest::newRow("date unreadable")
        << int(REG_DATE) << 0 << "x"
        << QDateTime::fromSecsSinceEpoch(0, Qt::UTC).toLocalTime().toString(Qt::TextDate);
    QTest::newRow("date")
        << int(REG_DATE) << 0 << "65E1C340"
        << QDateTime::fromSecsSinceEpoch(0x65E1C340, Qt::UTC).toLocalTime().toString(Qt::TextDate);
}

void TestRegisterModel::shownValue()
{
    QFETCH(int, type);
    QFETCH(int, index);
    QFETCH(QString, value);
    QFETCH(QString, shown);

    // Builds one row directly from name, offset, type and index, so the value logic is tested
    // without a table.
    ModelIP row(QStringLiteral("r"), QStringLiteral("0x0"), type, index, true);
    row.value = value;
    QCOMPARE(row.shownValue(), shown);
}

void TestRegisterModel::sentValue_data()
{
    // valueToSend merges typed text into the stored word for field types, and the result is
    // lower-case hex with no prefix. Float, int32 and char text passes through unchecked, as "-7x"
    // shows. For bool, only exactly "1" sets the bit, so "1 " clears bit 4 of FF to give ef. A
    // uint8 value is cut to its byte: 1FF becomes FF, so 1200 becomes 12ff. Text that does not
    // parse counts as 0. The word column gives typeWord: FLOAT, INT, or UINT for char and every
    // field type.
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("word");

    QTest::newRow("float unchanged") << int(REG_FLOAT) << 0 << "0" << "1.5" << "1.5" << "FLOAT";
    QTest::newRow("int32 unchecked") << int(REG_INT32) << 0 << "0" << "-7x" << "-7x" << "INT";
    QTest::newRow("char unchanged") << int(REG_CHAR) << 0 << "0" << "ABCD" << "ABCD" << "UINT";
    QTest::newRow("bool 4 set") << int(REG_BOOL) << 4 << "0" << "1" << "10" << "UINT";
    QTest::newRow("bool '1 ' clears") << int(REG_BOOL) << 4 << "FF" << "1 " << "ef" << "UINT";
    QTest::newRow("bool 'true' clears") << int(REG_BOOL) << 0 << "1" << "true" << "0" << "UINT";
    QTest::newRow("bool 31") << int(REG_BOOL) << 31 << "1" << "1" << "80000001" << "UINT";
    QTest::newRow("uint8 0x1F") << int(REG_UINT8) << 1 << "FFFF" << "0x1F" << "1fff" << "UINT";
    QTest::newRow("uint8 1FF keeps FF") << int(REG_UINT8) << 0 << "1200" << "1FF" << "12ff" << "UINT";
    QTest::newRow("uint8 unreadable is 0") << int(REG_UINT8) << 0 << "1234" << "zz" << "1200" << "UINT";
    QTest::newRow("uint16 byte 2") << int(REG_UINT16) << 2 << "0000ABCD" << "1234" << "1234abcd"
                                   << "UINT";
    // ABCDEF12 keeps only CDEF12, which lands in bytes 1..3 over the FF in byte 0.
    QTest::newRow("uint24 byte 1") << int(REG_UINT24) << 1 << "000000FF" << "ABCDEF12"
                                   << "cdef12ff" << "UINT";
}

void TestRegisterModel::sentValue()
{
    QFETCH(int, type);
    QFETCH(int, index);
    QFETCH(QString, value);
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    QFETCH(QString, word);

    ModelIP row(QStringLiteral("r"), QStringLiteral("0x0"), type, index, true);
    row.value = value;
    QCOMPARE(row.valueToSend(typed), sent);
    QCOMPARE(row.typeWord(), word);
}

void TestRegisterModel::columnsAndFlags()
{
    ModelTableIP m(nullptr, nullptr);
    // Only horizontal display headers 0..4 have text. A sixth column, the vertical header and
    // other roles give an invalid variant.
    const QStringList headers = {"Name", "Value", "Type", "Offset", "Is editable"};
    for (int c = 0; c < 5; ++c)
        QCOMPARE(m.headerData(c, Qt::Horizontal).toString(), headers.at(c));
    QVERIFY(!m.headerData(5, Qt::Horizontal).isValid());
    QVERIFY(!m.headerData(0, Qt::Vertical).isValid());
    QVERIFY(!m.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());

    m.setDriver(0);
    // Kp_i is a writable row. Row 0, SETPT_I, is read-only.
    const QModelIndex kp = m.index(rowNamed(m, "Kp_i"), 1);
    const QModelIndex setpt = m.index(0, 1);
    // The editor opens empty: the edit role has no data.
    QCOMPARE(m.data(kp).toString(), QString());
    QVERIFY(!m.data(kp, Qt::EditRole).isValid());
    // Asking for column 5 gives no data.
    QVERIFY(!m.data(m.index(0, 5)).isValid());
    // A read-only Value cell is only enabled, not even selectable, and so are the Name cell and an
    // invalid index.
    QCOMPARE(m.flags(setpt), Qt::ItemIsEnabled);
    QCOMPARE(m.flags(m.index(0, 0)), Qt::ItemIsEnabled);
    // A writable Value cell can be selected and edited, and never has children.
    QCOMPARE(m.flags(kp), Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable
                              | Qt::ItemNeverHasChildren);
    QCOMPARE(m.flags(QModelIndex()), Qt::ItemIsEnabled);
}

void TestRegisterModel::replyUpdatesEveryRowOfTheWord()
{
    Fed f;
    // In block 0, the address 0X40100200 holds ctrl and eight field rows that follow it directly.
    f.m.setDriver(0);
    QSignalSpy changed(&f.m, &QAbstractItemModel::dataChanged);
    f.reply("0X40100200", "MEM:0X40100200:8000abcd");
    // One Value cell announced per row of the word.
    QCOMPARE(changed.count(), 9);
    for (int i = 0; i < 9; ++i) {
        const auto cell = changed.at(i).at(0).value<QModelIndex>();
        QCOMPARE(cell, changed.at(i).at(1).value<QModelIndex>());
        QCOMPARE(cell, f.m.index(rowNamed(f.m, "ctrl") + i, 1));
    }
    // The lower-case reply is stored and shown in upper case.
    QCOMPARE(shown(f.m, rowNamed(f.m, "ctrl"), 1), QStringLiteral("8000ABCD"));
    // The reply 8000abcd has low nibble d = 1101, so bit 0 is 1. Bits 8..11 are b = 1011, so bit 8
    // is 1. Bits 4..7 are c = 1100, so bit 4 is 0.
    QCOMPARE(shown(f.m, rowNamed(f.m, P + "reset_bit0"), 1), QStringLiteral("1"));
    QCOMPARE(shown(f.m, rowNamed(f.m, P + "voltageLoop_bit8"), 1), QStringLiteral("1"));
    QCOMPARE(shown(f.m, rowNamed(f.m, P + "bypassLimiterLoop_bit4"), 1), QStringLiteral("0"));
    // The same word again changes no cell, so nothing needs painting.
    changed.clear();
    f.reply("0X40100200", "MEM:0X40100200:8000ABCD");
    // Differing only in case, the repeated reply matches the stored value, so no cell changes.
    QCOMPARE(changed.count(), 0);

    // Replies are matched by number: lower case, no prefix, extra fields.
    f.m.setDriver(14);
    // Block 14: the asked address is matched to the reply's address by number, without regard to
    // case or prefix, and a fourth field after the value is ignored. 0X7C fills one row and 0X2C
    // fills two, which makes three signals.
    changed.clear();
    f.reply("0X4103007c", "MEM:0x4103007C:1.5");
    f.reply("0X4103002c", "MEM:4103002c:nan:R");
    QCOMPARE(changed.count(), 3);
    QCOMPARE(shown(f.m, rowNamed(f.m, "SLAVE_0_RX_I_GOLDEN"), 1), QStringLiteral("1.5"));
    // A float word read as nan shows NAN.
    QCOMPARE(shown(f.m, rowNamed(f.m, "slave_tx_VOLTAGE"), 1), QStringLiteral("NAN"));
    QCOMPARE(shown(f.m, rowNamed(f.m, "slave_tx_word1"), 1), QStringLiteral("NAN"));

    // A word that reads 0 is a value like any other, announced once read.
    changed.clear();
    f.reply("0X41030000", "MEM:0X41030000:0");
    // Rows start empty, not at 0, so the first 0 read is a change.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(shown(f.m, rowNamed(f.m, "slave_tx_DYN_ADDRESS"), 1), QStringLiteral("0"));
}

// A receiver of dataChanged may choose another block while the reply's
// cells are still being announced: the new block's rows stay untouched.
void TestRegisterModel::blockChosenWhileAReplyIsStored()
{
    // Only the first signal switches to block 10 (fanControl, 5 rows). A count of 1 then shows
    // that the eight cells left from the old word are never announced, and no row of the new block
    // takes the stale value.
    Fed f;
    f.m.setDriver(0);
    int changes = 0;
    connect(&f.m, &QAbstractItemModel::dataChanged, &f.m, [&] {
        if (++changes == 1)
            f.m.setDriver(10);
    });
    f.reply("0X40100200", "MEM:0X40100200:8000abcd");
    QCOMPARE(changes, 1);
    QCOMPARE(f.m.rowCount(), 5);
    for (int r = 0; r < f.m.rowCount(); ++r)
        QCOMPARE(shown(f.m, r, 1), QString());
}

void TestRegisterModel::badReplies_data()
{
    // Kp_i's word is at 0X40100120. A reply is split on ':' into kind, address and value. Fewer
    // than three fields, or an address that is empty or not hex, names no register. An address in
    // another block, an offset in the block with no row, or a bare offset is named back in
    // upper-case hex. A nonzero code skips parsing: 3 is a refusal reported with its code, and -2
    // is no usable reply.
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("why");   // in the Value cell's tooltip

    const QString named = "reply to the read of the register 0X40100120 names ";
    QTest::newRow("empty") << "" << 0 << named + "no register";
    QTest::newRow("one field") << "7" << 0 << named + "no register";
    QTest::newRow("two fields") << "MEM:x" << 0 << named + "no register";
    QTest::newRow("two fields, an address") << "MEM:0X40100120" << 0 << named + "no register";
    QTest::newRow("address not hex") << "MEM:0X4010012G:1.5" << 0 << named + "no register";
    QTest::newRow("empty address") << "MEM::1.5" << 0 << named + "no register";
    QTest::newRow("another block") << "MEM:0X40110120:1.5" << 0 << named + "0X40110120";
    QTest::newRow("offset without row") << "MEM:0X4010010C:1.5" << 0 << named + "0X4010010C";
    QTest::newRow("offset alone") << "MEM:0X120:1.5" << 0 << named + "0X120";
    QTest::newRow("refused") << "" << 3 << "refused to read the register 0X40100120 (error 3)";
    QTest::newRow("no reply") << "" << -2 << "no usable reply to the read of the register 0X40100120";
}

// Kp_i's read answered with a reply that names no register, another one, or
// a refusal: no value shows, and the cell's tooltip says why.
void TestRegisterModel::badReplies()
{
    QFETCH(QString, reply);
    QFETCH(int, code);
    QFETCH(QString, why);
    Fed f;
    f.m.setDriver(0);
    const QModelIndex kp = f.m.index(rowNamed(f.m, "Kp_i"), 1);
    // Before any answer, the tooltip says the cell has not been read yet.
    QCOMPARE(f.m.data(kp, Qt::ToolTipRole).toString(), QStringLiteral("Not read yet."));
    QSignalSpy changed(&f.m, &QAbstractItemModel::dataChanged);
    emit f.worker.reg_read_batch({reg_answer{QStringLiteral("0X40100120"), reply, code}});
    // A failed read announces nothing and leaves the cell empty. The reason is only matched with
    // contains, so text around it may vary.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(f.m.data(kp).toString(), QString());
    QVERIFY2(f.m.data(kp, Qt::ToolTipRole).toString().contains(why),
             qPrintable(f.m.data(kp, Qt::ToolTipRole).toString()));
    // Once a reply brings the value, the cell shows it and needs no tooltip.
    f.reply("0X40100120", "MEM:0X40100120:0.5");
    QCOMPARE(f.m.data(kp).toString(), QStringLiteral("0.5"));
    // A good reply removes the tooltip altogether, not just its text.
    QVERIFY(!f.m.data(kp, Qt::ToolTipRole).isValid());
}

void TestRegisterModel::badEdits_data()
{
    // An empty row name stands for the index just past the last row, which gives an invalid
    // QModelIndex.
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("reply");   // stored before the edit
    QTest::addColumn<QString>("why");     // what the operator is told; empty: nothing

    const int edit = Qt::EditRole;
    // Edits no editor can make: refused without a word.
    QTest::newRow("display role") << "Kp_i" << 1 << int(Qt::DisplayRole) << "1.5" << "" << "";
    QTest::newRow("name column") << "Kp_i" << 0 << edit << "1.5" << "" << "";
    QTest::newRow("type column") << "Kp_i" << 2 << edit << "1.5" << "" << "";
    QTest::newRow("read-only row") << "SETPT_I" << 1 << edit << "1.5" << "" << "";
    QTest::newRow("no such row") << "" << 1 << edit << "1" << "" << "";
    // Edits the operator typed: refused, and told why.
    const QString lineBreak = "Kp_i not written: the value holds a line break";
    // CR, LF and NUL all get the same line-break message.
    QTest::newRow("CR") << "Kp_i" << 1 << edit << "1\rMOFF" << "" << lineBreak;
    QTest::newRow("LF") << "Kp_i" << 1 << edit << "1\nMOFF" << "" << lineBreak;
    QTest::newRow("NUL") << "Kp_i" << 1 << edit << QString::fromUtf8("1\0x", 3) << "" << lineBreak;
    // A field edit needs its whole word read first. It is refused when the word was never read,
    // when it was read as nan, or when only a different word was read: enableFeedFwd_bit8 sits in
    // 0X40100204 while only 0X40100200 was answered.
    QTest::newRow("field of an unread word")
        << P + "reset_bit0" << 1 << edit << "1" << ""
        << "reset_bit0 not written: the register 0X40100200 has not been read yet";
    QTest::newRow("field of a word read as nan")
        << P + "reset_bit0" << 1 << edit << "1" << "MEM:0X40100200:nan"
        << "reset_bit0 not written: the register 0X40100200 reads NAN";
    QTest::newRow("field, another word read")
        << P + "enableFeedFwd_bit8" << 1 << edit << "1" << "MEM:0X40100200:1"
        << "enableFeedFwd_bit8 not written: the register 0X40100204 has not been read yet";
    // A reply naming the bare offset 0X200 does not count as the word's read, so the field stays
    // unwritable, and the message gives what the reply named.
    QTest::newRow("field of a word the supply names by its offset")
        << P + "reset_bit0" << 1 << edit << "1" << "MEM:0X200:FF"
        << "reset_bit0 not written: the supply's reply to the read of the register 0X40100200 "
           "names 0X200";
}

void TestRegisterModel::badEdits()
{
    QFETCH(QString, row);
    QFETCH(int, column);
    QFETCH(int, role);
    QFETCH(QString, typed);
    QFETCH(QString, reply);
    QFETCH(QString, why);

    Fed f;
    f.m.setDriver(0);
    if (!reply.isEmpty())
        f.reply("0X40100200", reply);
    // The index one past the end reads as empty text, so the before-and-after comparison still
    // works for the invalid case.
    const int r = row.isEmpty() ? f.m.rowCount() : rowNamed(f.m, row);
    const QString before = shown(f.m, r, 1);
    QSignalSpy changed(&f.m, &QAbstractItemModel::dataChanged);
    QSignalSpy status(&f.m, &ModelTableIP::editStatusChanged);
    const QModelIndex index = row.isEmpty() ? QModelIndex() : f.m.index(r, column);
    // Every case must be refused, with no cell change and an unchanged Value text.
    QVERIFY(!f.m.setData(index, typed, role));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(shown(f.m, r, 1), before);
    if (why.isEmpty()) {
        QCOMPARE(status.count(), 0);
        return;
    }
    QCOMPARE(status.count(), 1);
    const QString told = status.at(0).at(0).toString();
    // The message only has to start with the expected text.
    QVERIFY2(told.startsWith(why), qPrintable(told));
    // The same message becomes the Value cell's tooltip.
    QCOMPARE(f.m.data(f.m.index(r, 1), Qt::ToolTipRole).toString(), told);
}

// A block built again starts with no value in any row: a reply stored
// before the rebuild is no word to merge a field into. The edit refused
// meanwhile stays refused; the one typed after the reply is written.
void TestRegisterModel::fieldEditWaitsForTheRebuiltBlocksReply()
{
    Fed f;
    f.m.setDriver(0);
    f.reply("0X40100200", "MEM:0X40100200:FF");
    // Rebuilding block 0 drops the FF stored for ctrl.
    f.m.setDriver(0);
    QSignalSpy status(&f.m, &ModelTableIP::editStatusChanged);
    const QModelIndex reset = f.m.index(rowNamed(f.m, P + "reset_bit0"), 1);
    // reset_bit0 is refused because ctrl now reads as unread.
    QVERIFY(!f.m.setData(reset, "0", Qt::EditRole));
    QCOMPARE(shown(f.m, rowNamed(f.m, "ctrl"), 1), QString());
    f.reply("0X40100200", "MEM:0X40100200:FF");
    QCOMPARE(shown(f.m, rowNamed(f.m, "ctrl"), 1), QStringLiteral("FF"));
    // After the new reply, clearing bit 0 of FF writes FE. The ctrl row shows FE at once, without
    // waiting for a new read.
    QVERIFY(f.m.setData(reset, "0", Qt::EditRole));
    QCOMPARE(shown(f.m, rowNamed(f.m, "ctrl"), 1), QStringLiteral("FE"));
    // The refusal's words go once an edit is written.
    QCOMPARE(status.count(), 2);
    QVERIFY(!status.at(0).at(0).toString().isEmpty());
    QCOMPARE(status.at(1).at(0).toString(), QString());
    QVERIFY(!f.m.data(reset, Qt::ToolTipRole).isValid());
}

// The view learns of a new block, and of no block, at once.
void TestRegisterModel::viewFollowsBlockChanges()
{
    ModelTableIP m(nullptr, nullptr);
    QTableView view;
    view.setModel(&m);
    m.setDriver(14);
    // The header count is checked right after each setDriver with no event processing, so the
    // model must tell the view about the change synchronously. 69 rows is parallel, 5 is
    // fanControl, and -1 is no block.
    QCOMPARE(view.verticalHeader()->count(), 69);
    m.setDriver(10);
    QCOMPARE(view.verticalHeader()->count(), 5);
    m.setDriver(-1);
    QCOMPARE(view.verticalHeader()->count(), 0);
}

// QTEST_MAIN supplies main(), which runs every private slot in declaration order.
QTEST_MAIN(TestRegisterModel)
#include "tst_register_model.moc"
