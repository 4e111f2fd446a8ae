// The register browser against the simulated supply over loopback, through a
// real worker: the reads of a round, replies and edits.

#include "support/register_rig.h"

#include <QScopeGuard>
#include <QTableView>
#include <QtTest>

namespace {
const QString P = QStringLiteral("   |_____");

} // namespace

class TestRegisterLoopback : public QObject
{
    Q_OBJECT

private slots:
    void roundReadsEveryRowInOrder();
    void addressTexts_data();
    void addressTexts();
    void repliesShowByType();
    void edits_data();
    void edits();
    void secondFieldEditMergesIntoTheFirst_data();
    void secondFieldEditMergesIntoTheFirst();
    void viewRepaintsOnlyForChangedValues();
};

void TestRegisterLoopback::roundReadsEveryRowInOrder()
{
    RegisterRig rig;
    QVERIFY(rig.start());
    rig.table.setDriver(0);
    QVERIFY(rig.waitForMemLines(55));
    const QStringList round = rig.memLines().mid(0, 55);
    QCOMPARE(round.first(), QStringLiteral("MEM:0X40100100:R:FLOAT"));
    QCOMPARE(round.at(9), QStringLiteral("MEM:0X4010012c:R:FLOAT"));
    QCOMPARE(round.last(), QStringLiteral("MEM:0X4010021c:R:UINT"));
    QCOMPARE(round.count(QStringLiteral("MEM:0X40100200:R:UINT")), 9);
    QCOMPARE(round.count(QStringLiteral("MEM:0X40100204:R:UINT")), 3);
    // The table's order, which ascends by offset in this block.
    quint32 previous = 0;
    for (const QString &line : round) {
        QVERIFY2(line.contains(QLatin1String(":R:")), qPrintable(line));
        const quint32 address = line.section(':', 1, 1).toUInt(nullptr, 16);
        QVERIFY(address >= previous);
        previous = address;
    }
}

void TestRegisterLoopback::addressTexts_data()
{
    QTest::addColumn<int>("block");
    QTest::addColumn<QString>("line");
    QTest::newRow("mean, offset 0x2c") << 11 << "MEM:0X4017002c:R:FLOAT";
    QTest::newRow("oscilloscopeDMA, base 0x43c1") << 12 << "MEM:0X43c10018:R:UINT";
    QTest::newRow("SFPEthernet, base 0x410A") << 21 << "MEM:0X410a0000:R:UINT";
    QTest::newRow("AIN, int32") << 2 << "MEM:0X40250020:R:INT";
    QTest::newRow("parallel, loop offset") << 14 << "MEM:0X4103007c:R:FLOAT";
    QTest::newRow("SFP2") << 17 << "MEM:0X41080028:R:UINT";
}

void TestRegisterLoopback::addressTexts()
{
    QFETCH(int, block);
    QFETCH(QString, line);
    RegisterRig rig;
    QVERIFY(rig.start());
    rig.table.setDriver(block);
    QVERIFY(rig.waitForMemLines(rig.table.rowCount()));
    QVERIFY2(rig.memLines().contains(line), qPrintable(rig.memLines().join(' ')));
}

void TestRegisterLoopback::repliesShowByType()
{
    RegisterRig rig;
    rig.sim.setRegister(QStringLiteral("0x40100200"), QStringLiteral("8000abcd"));
    rig.sim.setRegister(QStringLiteral("0x40100204"), QStringLiteral("1FF"));
    QVERIFY(rig.start());
    rig.table.setDriver(0);
    QTRY_COMPARE(rig.shown("ctrl"), QStringLiteral("8000ABCD"));
    QCOMPARE(rig.shown(P + "reset_bit0"), QStringLiteral("1"));
    QCOMPARE(rig.shown(P + "bypassLimiterLoop_bit4"), QStringLiteral("0"));
    QCOMPARE(rig.shown(P + "disableBalancing_bit15"), QStringLiteral("1"));
    QTRY_COMPARE(rig.shown(P + "SupplyType"), QStringLiteral("0Xff"));
    QCOMPARE(rig.shown(P + "enableFeedFwd_bit8"), QStringLiteral("1"));
    QTRY_COMPARE(rig.shown("Kp_v"), QStringLiteral("0.8"));

    // Identity words of the hardware block: a time stamp and four characters.
    rig.table.setDriver(20);
    QTRY_COMPARE(rig.shown("VIVADO_VER"), QStringLiteral("2019"));
    QTRY_COMPARE(rig.shown("MACHINE_NAME"), QStringLiteral("KRVX"));
    QCOMPARE(rig.shown("REG_TIMESTAMP"),
             QDateTime::fromSecsSinceEpoch(0x65E1C340, Qt::UTC).toLocalTime().toString(Qt::TextDate));
}

void TestRegisterLoopback::edits_data()
{
    QTest::addColumn<int>("block");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");

    QTest::newRow("float") << 0 << "" << "" << "Kp_i" << "1.5" << "MEM:0X40100120:W:FLOAT:1.5";
    QTest::newRow("bool 4 on 0") << 0 << "0x40100200" << "0" << P + "bypassLimiterLoop_bit4" << "1"
                                 << "MEM:0X40100200:W:UINT:10";
    QTest::newRow("parallelMode") << 14 << "0x41030050" << "00000F00" << P + "parallelMode" << "3"
                                  << "MEM:0X41030050:W:UINT:f03";
    QTest::newRow("m2s_cmd_ON") << 14 << "0x41030050" << "00000003" << P + "m2s_cmd_ON _bit10" << "1"
                                << "MEM:0X41030050:W:UINT:403";
    QTest::newRow("an_conf_vector") << 16 << "0x41070010" << "0000ABCD" << "an_conf_vector" << "1234"
                                    << "MEM:0X41070010:W:UINT:1234abcd";
    QTest::newRow("trig_edge") << 12 << "0x43c10018" << "00030201" << P + "trig_edge" << "7"
                               << "MEM:0X43c10018:W:UINT:30701";
    QTest::newRow("disableOutput keeps dcdcEnable")
        << 8 << "0x40800010" << "100" << P + "disableOutput_bit7" << "1" << "MEM:0X40800010:W:UINT:180";
    QTest::newRow("int32") << 4 << "" << "" << "offset_voltage" << "-12" << "MEM:0X40070080:W:INT:-12";
    QTest::newRow("shared offset") << 14 << "" << "" << "slave_tx_word1" << "2" << "MEM:0X4103002c:W:FLOAT:2";
}

void TestRegisterLoopback::edits()
{
    QFETCH(int, block);
    QFETCH(QString, address);
    QFETCH(QString, word);
    QFETCH(QString, row);
    QFETCH(QString, typed);
    QFETCH(QString, sent);

    RegisterRig rig;
    if (!address.isEmpty())
        rig.sim.setRegister(address, word);
    QVERIFY(rig.start());
    rig.table.setDriver(block);
    QVERIFY(rig.row(row) >= 0);
    // A field edit is taken once its word has been read.
    bool taken = false;
    for (int i = 0; i < 500 && !taken; ++i) {
        taken = rig.table.setData(rig.valueCell(row), typed, Qt::EditRole);
        if (!taken)
            QTest::qWait(10);
    }
    QVERIFY(taken);
    QTRY_VERIFY2(rig.sim.requests().contains(sent), qPrintable(rig.memLines().filter(":W:").join(' ')));
    QCOMPARE(rig.memLines().filter(QStringLiteral(":W:")).size(), 1);
}

void TestRegisterLoopback::secondFieldEditMergesIntoTheFirst_data()
{
    QTest::addColumn<bool>("readInFlight");
    QTest::newRow("between rounds") << false;
    // The round's reads of the word go out before the write and are answered
    // with the old word; storing those answers would make the second edit
    // undo the first on the supply.
    QTest::newRow("read of the word in flight") << true;
}

// Two field edits of one word before the supply answers: the second merges
// into the word the first wrote, not into the old reply or the typed text.
void TestRegisterLoopback::secondFieldEditMergesIntoTheFirst()
{
    QFETCH(bool, readInFlight);
    RegisterRig rig;
    rig.sim.setRegister(QStringLiteral("0x40100200"), QStringLiteral("100"));
    // Held at the first read of a round, ahead of the word's nine reads.
    const auto gate = ReplyGate::install(rig.sim, QStringLiteral("MEM:0X40100100:R:"));
    const auto letGo = qScopeGuard([&] { gate->go.release(); }); // also when a check fails
    QVERIFY(rig.startShowing(0, "ctrl", QStringLiteral("100")));
    if (readInFlight)
        QVERIFY(gate->holdNext());
    const int readsBefore = rig.memLines().count(QStringLiteral("MEM:0X40100200:R:UINT"));
    QVERIFY(rig.table.setData(rig.valueCell(P + "reset_bit0"), "1", Qt::EditRole));
    QCOMPARE(rig.shown(P + "reset_bit0"), QStringLiteral("1"));
    QCOMPARE(rig.shown("ctrl"), QStringLiteral("101"));
    if (readInFlight) {
        QCOMPARE(readsBefore % 9, 0); // none of this round's reads of the word sent yet
        gate->go.release();
        // The worker sends the write after the round's reads, so once it
        // reached the supply their answers are waiting for this thread.
        QTRY_VERIFY(rig.sim.requests().contains(QStringLiteral("MEM:0X40100200:W:UINT:101")));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(rig.memLines().count(QStringLiteral("MEM:0X40100200:R:UINT")), readsBefore + 9);
        QCOMPARE(rig.shown("ctrl"), QStringLiteral("101"));
    }
    QVERIFY(rig.table.setData(rig.valueCell(P + "bypassLimiterLoop_bit4"), "1", Qt::EditRole));
    QCOMPARE(rig.shown(P + "reset_bit0"), QStringLiteral("1"));
    QCOMPARE(rig.shown(P + "voltageLoop_bit8"), QStringLiteral("1"));
    QTRY_COMPARE(rig.memLines().filter(QStringLiteral(":W:")).size(), 2);
    QCOMPARE(rig.memLines().filter(QStringLiteral(":W:")),
             QStringList({"MEM:0X40100200:W:UINT:101", "MEM:0X40100200:W:UINT:111"}));
    QTRY_COMPARE(rig.sim.registerValue(QStringLiteral("0x40100200")), QStringLiteral("111"));
    // Reads queued after the writes count again.
    rig.sim.setRegister(QStringLiteral("0x40100200"), QStringLiteral("abc"));
    QTRY_COMPARE(rig.shown("ctrl"), QStringLiteral("ABC"));
}

namespace {
// Counts the paint events of a widget.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};
} // namespace

// A round that brings the values already shown repaints nothing; a changed
// value repaints the view and shows.
void TestRegisterLoopback::viewRepaintsOnlyForChangedValues()
{
    RegisterRig rig;
    QVERIFY(rig.start());
    QTableView view;
    view.resize(700, 500);
    view.setModel(&rig.table);
    PaintCounter counter;
    view.viewport()->installEventFilter(&counter);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    rig.table.setDriver(10);
    QVERIFY(rig.waitForMemLines(5));
    // The first round's values show (the block's last row reads 0).
    QTRY_COMPARE(rig.shown("CLOCK_FREQ"), QStringLiteral("0"));
    QTRY_VERIFY(counter.paints > 0);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    // Three more rounds, each answered before the poll that follows it.
    const int rounds = rig.roundStarts(QStringLiteral("MEM:0X40220000:R:UINT")).size();
    counter.paints = 0;
    QVERIFY(rig.waitForMemLines(5 * (rounds + 3)));
    const int polls = rig.sim.requests().count(QStringLiteral("MPLST"));
    QTRY_VERIFY(rig.sim.requests().count(QStringLiteral("MPLST")) > polls + 1);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 0);

    rig.sim.setRegister(QStringLiteral("0x40220004"), QStringLiteral("1234"));
    QTRY_VERIFY(counter.paints > 0);
    QCOMPARE(rig.shown("UNIQUE_ID"), QStringLiteral("1234"));
}

QTEST_MAIN(TestRegisterLoopback)
#include "tst_register_loopback.moc"
