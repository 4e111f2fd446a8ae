// The register browser against a supply that refuses, stays silent, answers
// in other forms, late or slowly, over loopback through a real worker.

#include "support/register_rig.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

namespace {
const QString P = QStringLiteral("   |_____");
}

class TestRegisterFaults : public QObject
{
    Q_OBJECT

private slots:
    void fieldOfARefusedWordIsNotEdited();
    void faults_data();
    void faults();
    void lateRepliesOfTheBlockBefore();
    void slowSupplyNeverPilesUpRounds();
    void choosingABlockAgainForgetsALostRound();
};

void TestRegisterFaults::fieldOfARefusedWordIsNotEdited()
{
    RegisterRig rig;
    rig.sim.setRegister(QStringLiteral("0x40100200"), QStringLiteral("FF"));
    rig.sim.refuse(QStringLiteral("MEM:0X40100200:R"), 3);
    QVERIFY(rig.start());
    rig.table.setDriver(0);
    QVERIFY(rig.waitForMemLines(2 * 55));
    QVERIFY(!rig.table.setData(rig.valueCell(P + "reset_bit0"), "0", Qt::EditRole));
    // The word row itself writes what was typed, without merging.
    QVERIFY(rig.table.setData(rig.valueCell("ctrl"), "F0", Qt::EditRole));
    QTRY_VERIFY(rig.sim.requests().contains(QStringLiteral("MEM:0X40100200:W:UINT:F0")));
    QCOMPARE(rig.memLines().filter(QStringLiteral(":W:")).size(), 1);
}

void TestRegisterFaults::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("kp_i");   // shown for Kp_i (seeded 0.5) after rounds
    QTest::addColumn<QString>("kp_v");   // shown for Kp_v (seeded 0.8)

    QTest::newRow("refused") << "refuse" << "0" << "0.8";
    QTest::newRow("silent") << "silent" << "0" << "0.8";
    QTest::newRow("one field left") << "whole" << "0" << "0";
    QTest::newRow("address in lower case") << "lower" << "0.5" << "0.8";
    QTest::newRow("address without 0X") << "bare" << "0.5" << "0.8";
}

// Rows keep their values when their reads fail, and the rounds go on.
void TestRegisterFaults::faults()
{
    QFETCH(QString, fault);
    QFETCH(QString, kp_i);
    QFETCH(QString, kp_v);

    RegisterRig rig;
    if (fault == QLatin1String("refuse"))
        rig.sim.refuse(QStringLiteral("MEM:0X40100120"), 3);
    else if (fault == QLatin1String("silent"))
        rig.sim.beSilent(QStringLiteral("MEM:0X40100120"));
    else if (fault == QLatin1String("whole"))
        rig.sim.setMemEcho(SimState::MemEcho::WholeRequest);
    else if (fault == QLatin1String("lower"))
        rig.sim.setMemEcho(SimState::MemEcho::LowerCase);
    else
        rig.sim.setMemEcho(SimState::MemEcho::NoPrefix);
    QVERIFY(rig.start(200));
    rig.table.setDriver(0);
    QVERIFY(rig.waitForMemLines(3 * 55, 15000));
    QTRY_COMPARE(rig.shown("Kp_v"), kp_v);
    QCOMPARE(rig.shown("Kp_i"), kp_i);
    // The status poll goes on between rounds.
    const QStringList all = rig.sim.requests();
    const int firstMem = all.indexOf(QRegularExpression(QStringLiteral("^MEM:")));
    QVERIFY(all.mid(firstMem).contains(QStringLiteral("MPLST")));
}

// Replies of block 3 that arrive after block 0 is shown change nothing in
// block 0, although offsets 0x100 to 0x118 exist in both.
void TestRegisterFaults::lateRepliesOfTheBlockBefore()
{
    RegisterRig rig;
    for (int offset = 0x100; offset <= 0x118; offset += 4)
        rig.sim.setRegister(QStringLiteral("0x%1").arg(0x40110000 + offset, 0, 16),
                            QStringLiteral("BEEF"));
    rig.sim.setRegister(QStringLiteral("0x40100100"), QStringLiteral("1.25"));
    rig.sim.delayReply(QStringLiteral("MEM:0X40110100"), 150);
    QVERIFY(rig.start());

    QStringList seen;
    QObject::connect(&rig.table, &QAbstractItemModel::layoutChanged, [&] {
        if (rig.table.baseAddress() == QLatin1String("0x40100000"))
            seen << rig.shown("SETPT_I") << rig.shown("STATUS");
    });
    rig.table.setDriver(3);
    QVERIFY(rig.sim.waitForRequests(1));
    QTRY_VERIFY(rig.memLines().contains(QStringLiteral("MEM:0X40110100:R:UINT")));
    rig.table.setDriver(0);
    QVERIFY(rig.waitForMemLines(43 + 2 * 55, 15000));
    QTRY_COMPARE(rig.shown("SETPT_I"), QStringLiteral("1.25"));
    QVERIFY(!seen.isEmpty());
    QVERIFY2(!seen.contains(QStringLiteral("BEEF")), qPrintable(seen.join(' ')));
}

// With every register reply 20 ms late a round of the parallel block takes
// about 1.4 s. A new round waits for the last one, so the worker's status
// poll runs between rounds and the GUI thread never waits for the worker.
void TestRegisterFaults::slowSupplyNeverPilesUpRounds()
{
    RegisterRig rig;
    rig.sim.delayReply(QStringLiteral("MEM"), 20);
    // A read that never gets an answer does not hold up later rounds.
    rig.sim.beSilent(QStringLiteral("MEM:0X41030058"));
    QVERIFY(rig.start(200));

    QTimer gui;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longestGap = 0;
    QObject::connect(&gui, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = qMax(longestGap, now - last);
        last = now;
    });
    clock.start();
    gui.start(20);

    rig.table.setDriver(14);
    QVERIFY(rig.waitForMemLines(3 * 69, 20000));
    gui.stop();

    const QStringList all = rig.sim.requests();
    const int firstMem = all.indexOf(QRegularExpression(QStringLiteral("^MEM:")));
    const int thirdRound = all.lastIndexOf(QStringLiteral("MEM:0X41030000:R:UINT"));
    QVERIFY(thirdRound > firstMem);
    // Rounds queued every 300 ms regardless would keep the worker's queue
    // full, and the poll would never run.
    QVERIFY(all.mid(firstMem, thirdRound - firstMem).count(QStringLiteral("MPLST")) >= 2);
    // Only the rows' reads: no round was queued twice.
    QCOMPARE(rig.memLines().mid(0, 3 * 69).count(QStringLiteral("MEM:0X41030000:R:UINT")), 3);
    // A blocked GUI thread would miss its timer for a whole worker tick
    // (about 1.4 s); the bound leaves room for a loaded machine.
    QVERIFY2(longestGap < 500, qPrintable(QString::number(longestGap)));
}

// A round whose reads the worker never sent (it drops what was queued before
// it connected, as after a reconnect) has no answers to wait for: choosing a
// block starts afresh, or polling would stay stopped for good.
void TestRegisterFaults::choosingABlockAgainForgetsALostRound()
{
    RegisterRig rig;
    rig.table.setDriver(10);
    rig.table.update();
    QVERIFY(rig.start());
    rig.table.setDriver(10);
    QVERIFY(rig.waitForMemLines(5));
    QCOMPARE(rig.memLines().first(), QStringLiteral("MEM:0X40220000:R:UINT"));
}

QTEST_MAIN(TestRegisterFaults)
#include "tst_register_faults.moc"
