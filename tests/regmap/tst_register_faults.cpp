// The register browser against a supply that refuses, stays silent, answers
// in other forms, late or slowly, over loopback through a real worker.

#include "support/register_rig.h"

#include <QScopeGuard>
#include <QSignalSpy>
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
    void roundIsQueuedWhileTheWorkerWaits();
    void blockChosenAgainWhileItsRoundRuns();
    void choosingABlockAgainForgetsALostRound();
    void pollingGoesOnWhateverTheRepliesName_data();
    void pollingGoesOnWhateverTheRepliesName();
    void preWriteWordStaysAwayAfterAnOutOfPlaceReply();
    void preWriteWordStaysAwayWhenTheBlockIsChosenAgain_data();
    void preWriteWordStaysAwayWhenTheBlockIsChosenAgain();
    void tickHandsItsAnswersOverTogether();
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
    QTest::addColumn<QString>("kp_v");   // shown for Kp_v (seeded 0.8); "": no value

    QTest::newRow("refused") << "refuse" << "" << "0.8";
    QTest::newRow("silent") << "silent" << "" << "0.8";
    QTest::newRow("one field left") << "whole" << "" << "";
    QTest::newRow("address in lower case") << "lower" << "0.5" << "0.8";
    QTest::newRow("address without 0X") << "bare" << "0.5" << "0.8";
}

// Rows keep their values when their reads fail, and the rounds go on. The
// first read of every round is answered late, so a round takes longer than
// the 300 ms poll period: rounds queued regardless of their answers would
// pile up in the worker's queue and keep its status poll out.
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
    rig.sim.delayReply(QStringLiteral("MEM:0X40100100"), 350);
    QVERIFY(rig.start(1500));
    rig.table.setDriver(0);
    // About 6 s for the silent supply's three rounds.
    QVERIFY(rig.waitForMemLines(3 * 55, 60000));
    QTRY_COMPARE(rig.shown("Kp_v"), kp_v);
    QCOMPARE(rig.shown("Kp_i"), kp_i);
    QString why;
    QVERIFY2(rig.pollsBetweenRounds(QStringLiteral("MEM:0X40100100:R:FLOAT"), 3, 55, &why),
             qPrintable(why));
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
    QObject::connect(&rig.table, &QAbstractItemModel::dataChanged, [&] {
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
// about 1.4 s. A new round waits for the last one's answers, so the worker's
// status poll runs between rounds.
void TestRegisterFaults::slowSupplyNeverPilesUpRounds()
{
    RegisterRig rig;
    rig.sim.delayReply(QStringLiteral("MEM"), 20);
    // A read that never gets an answer does not hold up later rounds.
    rig.sim.beSilent(QStringLiteral("MEM:0X41030058"));
    QVERIFY(rig.start(200));

    rig.table.setDriver(14);
    // About 5 s.
    QVERIFY(rig.waitForMemLines(3 * 69, 60000));
    // Rounds queued every 300 ms regardless would keep the worker's queue
    // full, and the poll would never run; each round is the rows' reads
    // once: none was queued twice.
    QString why;
    QVERIFY2(rig.pollsBetweenRounds(QStringLiteral("MEM:0X41030000:R:UINT"), 3, 69, &why),
             qPrintable(why));
}

// The shown block chosen again and again while its round is still with the
// worker: the reads already queued answer the rebuilt rows, and no round is
// queued while any of them waits, so the status poll runs between every two
// rounds instead of each choice adding a round to the worker's queue.
void TestRegisterFaults::blockChosenAgainWhileItsRoundRuns()
{
    RegisterRig rig;
    rig.sim.delayReply(QStringLiteral("MEM"), 20);
    rig.sim.setRegister(QStringLiteral("0x41030000"), QStringLiteral("2A"));
    QVERIFY(rig.start(200));
    rig.table.setDriver(14);
    QVERIFY(rig.waitForMemLines(10, 20000));
    for (int choice = 0; choice < 3; ++choice) {
        rig.table.setDriver(14);
        QTest::qWait(400);
    }
    // The rows chosen last show the supply's values.
    QTRY_COMPARE_WITH_TIMEOUT(rig.shown("slave_tx_DYN_ADDRESS"), QStringLiteral("2A"), 20000);
    // Three rounds of about 1.4 s.
    QVERIFY(rig.waitForMemLines(3 * 69, 60000));
    QString why;
    QVERIFY2(rig.pollsBetweenRounds(QStringLiteral("MEM:0X41030000:R:UINT"), 3, 69, &why),
             qPrintable(why));
}

// The GUI thread queues a round while the worker is in the middle of an
// exchange: the call returns at once, and the worker sends the round after
// the tick under way, between two polls.
void TestRegisterFaults::roundIsQueuedWhileTheWorkerWaits()
{
    RegisterRig rig;
    const auto gate = ReplyGate::install(rig.sim, QStringLiteral("MPLST"));
    const auto letGo = qScopeGuard([&] { gate->go.release(); });
    QVERIFY(rig.start(5000));
    QVERIFY(gate->holdNext());
    const int held = rig.sim.requests().size() - 1;
    QCOMPARE(rig.sim.requests().at(held), QStringLiteral("MPLST"));

    rig.table.setDriver(10);
    rig.table.update();
    // Returned while the supply still holds the poll's reply: nothing has
    // been sent since.
    QCOMPARE(rig.sim.requests().size(), held + 1);
    gate->go.release();

    QVERIFY(rig.waitForMemLines(5));
    const QStringList all = rig.sim.requests();
    const int firstMem = all.indexOf(QStringLiteral("MEM:0X40220000:R:UINT"));
    QVERIFY(firstMem > held);
    QCOMPARE(all.mid(firstMem, 5).filter(QRegularExpression(QStringLiteral("^MEM:"))).size(), 5);
    QCOMPARE(all.mid(held + 1, firstMem - held - 1).filter(QRegularExpression(QStringLiteral("^MEM:"))),
             QStringList());
    QTRY_VERIFY(rig.sim.requests().mid(firstMem + 5).contains(QStringLiteral("MPLST")));
}

// The worker drops what was queued before it connected (as after a
// reconnect), so a round queued then would have no answers to wait for and
// polling would stay stopped for good: none is queued while the worker does
// not run, and choosing a block again starts afresh.
void TestRegisterFaults::choosingABlockAgainForgetsALostRound()
{
    RegisterRig rig;
    rig.table.setDriver(10);
    rig.table.update();
    QVERIFY(rig.start());
    rig.table.setDriver(10);
    // Rounds every 300 ms: the second one follows the first.
    QVERIFY(rig.waitForMemLines(2 * 5));
    QCOMPARE(rig.memLines().first(), QStringLiteral("MEM:0X40220000:R:UINT"));
}

void TestRegisterFaults::pollingGoesOnWhateverTheRepliesName_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("valuesShow");
    QTest::newRow("offset only") << "offset" << false;
    QTest::newRow("0X0") << "zero" << false;
    // The block's last read, answered with another register's address: no
    // reply to that read, and the register it names keeps its own value.
    QTest::newRow("another register") << "other" << true;
}

// Every read is settled in order, whatever form of its address the reply
// names (or with no reply, when it names another register), so the next
// round goes once the last read is settled, and the values of the other rows
// stay current.
void TestRegisterFaults::pollingGoesOnWhateverTheRepliesName()
{
    QFETCH(QString, fault);
    QFETCH(bool, valuesShow);

    RegisterRig rig;
    if (fault == QLatin1String("offset"))
        rig.sim.setMemEcho(SimState::MemEcho::OffsetOnly);
    else if (fault == QLatin1String("zero"))
        rig.sim.replaceReply(QStringLiteral("MEM"), "#MEM:0X0:7\r\n");
    else
        rig.sim.replaceReply(QStringLiteral("MEM:0X4010021c"), "#MEM:0X40100100:7\r\n");
    rig.sim.setRegister(QStringLiteral("0x40100104"), QStringLiteral("1.5"));
    rig.sim.setRegister(QStringLiteral("0x40100100"), QStringLiteral("1.25"));
    QVERIFY(rig.start());
    rig.table.setDriver(0);
    QVERIFY(rig.waitForMemLines(55));
    rig.sim.setRegister(QStringLiteral("0x40100104"), QStringLiteral("2.5"));
    // A round every 300 ms: about 1.2 s.
    QVERIFY(rig.waitForMemLines(4 * 55, 15000));
    if (valuesShow) {
        QTRY_COMPARE(rig.shown("SETPT_V"), QStringLiteral("2.5"));
        QCOMPARE(rig.shown("SETPT_I"), QStringLiteral("1.25"));
        // The read of ID was answered with another register's word, which
        // the command layer drops: ID stays unread.
        QCOMPARE(rig.shown("ID"), QString());
    } else {
        QCOMPARE(rig.shown("SETPT_V"), QString());
    }
}

// After a field edit, the answers to the reads of the word queued before the
// write hold the old word. One reply out of place (the round's first read
// answered with the block's last word) must not make them count again.
void TestRegisterFaults::preWriteWordStaysAwayAfterAnOutOfPlaceReply()
{
    RegisterRig rig;
    rig.sim.setRegister(QStringLiteral("0x40100200"), QStringLiteral("100"));
    rig.sim.replaceReply(QStringLiteral("MEM:0X40100100"), "#MEM:0X4010021C:7\r\n");
    // Held at the first read of a round, ahead of the word's nine reads.
    const auto gate = ReplyGate::install(rig.sim, QStringLiteral("MEM:0X40100100:R:"));
    const auto letGo = qScopeGuard([&] { gate->go.release(); });
    QVERIFY(rig.startShowing(0, "ctrl", QStringLiteral("100")));
    QVERIFY(gate->holdNext());

    QStringList ctrlShown;
    const auto record = [&] { ctrlShown << rig.shown("ctrl"); };
    QObject::connect(&rig.table, &QAbstractItemModel::dataChanged, record);
    QVERIFY(rig.table.setData(rig.valueCell(P + "reset_bit0"), "1", Qt::EditRole));
    QCOMPARE(rig.shown("ctrl"), QStringLiteral("101"));
    gate->go.release();
    QTRY_VERIFY(rig.sim.requests().contains(QStringLiteral("MEM:0X40100200:W:UINT:101")));
    // A value changed after the write shows in a later round.
    rig.sim.setRegister(QStringLiteral("0x40100104"), QStringLiteral("2.5"));
    QTRY_COMPARE(rig.shown("SETPT_V"), QStringLiteral("2.5"));
    QCOMPARE(rig.shown("ctrl"), QStringLiteral("101"));
    QVERIFY2(!ctrlShown.contains(QStringLiteral("100")), qPrintable(ctrlShown.join(' ')));
}

void TestRegisterFaults::preWriteWordStaysAwayWhenTheBlockIsChosenAgain_data()
{
    QTest::addColumn<QList<int>>("choices");
    QTest::newRow("same block") << QList<int>{0};
    QTest::newRow("another block and back") << QList<int>{3, 0};
    QTest::newRow("no block and back") << QList<int>{-1, 0};
}

// A field edited while a round is with the worker, then the block chosen
// again before that round is answered: the round's answer for the word
// holds it from before the write, and must neither show in the rebuilt
// rows nor be the word a further field edit merges into (that edit would
// write the first field back).
void TestRegisterFaults::preWriteWordStaysAwayWhenTheBlockIsChosenAgain()
{
    QFETCH(QList<int>, choices);

    RegisterRig rig;
    rig.sim.setRegister(QStringLiteral("0x40100200"), QStringLiteral("100"));
    // Held at the first read of a round, ahead of the word's nine reads.
    const auto gate = ReplyGate::install(rig.sim, QStringLiteral("MEM:0X40100100:R:"));
    const auto letGo = qScopeGuard([&] { gate->go.release(); });
    QVERIFY(rig.startShowing(0, "ctrl", QStringLiteral("100")));
    QVERIFY(gate->holdNext());

    QVERIFY(rig.table.setData(rig.valueCell(P + "reset_bit0"), "1", Qt::EditRole));
    for (int block : choices)
        rig.table.setDriver(block);
    QStringList ctrlShown;
    QObject::connect(&rig.table, &QAbstractItemModel::dataChanged,
                     [&] { ctrlShown << rig.shown("ctrl"); });

    // The held round is answered, the write goes, and the next round is
    // held at its first read: the rows have what the held round brought.
    gate->arm();
    gate->go.release();
    QVERIFY(gate->waitHeld());
    QVERIFY(rig.sim.requests().contains(QStringLiteral("MEM:0X40100200:W:UINT:101")));
    QVERIFY2(!ctrlShown.contains(QStringLiteral("100")), qPrintable(ctrlShown.join(' ')));
    QCOMPARE(rig.shown("ctrl"), QString());
    QVERIFY(!rig.table.setData(rig.valueCell(P + "bypassLimiterLoop_bit4"), "1", Qt::EditRole));

    gate->go.release();
    QTRY_COMPARE(rig.shown("ctrl"), QStringLiteral("101"));
    QVERIFY(rig.table.setData(rig.valueCell(P + "bypassLimiterLoop_bit4"), "1", Qt::EditRole));
    QTRY_COMPARE(rig.sim.registerValue(QStringLiteral("0x40100200")), QStringLiteral("111"));
    QCOMPARE(rig.memLines().filter(QStringLiteral(":W:")),
             (QStringList{QStringLiteral("MEM:0X40100200:W:UINT:101"),
                          QStringLiteral("MEM:0X40100200:W:UINT:111")}));
}

// The reads of one tick reach the table together when the tick ends, each
// answer in its place: a refusal where its read ran.
void TestRegisterFaults::tickHandsItsAnswersOverTogether()
{
    RegisterRig rig;
    rig.sim.setRegister(QStringLiteral("0x40220004"), QStringLiteral("ab"));
    rig.sim.refuse(QStringLiteral("MEM:0X40220008"), 3);
    const auto gate = ReplyGate::install(rig.sim, QStringLiteral("MPLST"));
    const auto letGo = qScopeGuard([&] { gate->go.release(); });
    QVERIFY(rig.start(5000));
    QSignalSpy batches(&rig.worker, &ps_thread::reg_read_batch);
    QVERIFY(gate->holdNext());
    // Queued during the poll's tick, so they run together in the next.
    const QStringList asked = {"0X40220000", "0X40220004", "0X40220008", "0X4022000c"};
    for (const QString &address : asked)
        rig.worker.set_task(TASK_READ_REGISTER, address, QStringLiteral("UINT"));
    gate->go.release();

    QTRY_COMPARE(batches.count(), 1);
    const auto answers = batches.at(0).at(0).value<QVector<reg_answer>>();
    QCOMPARE(answers.size(), 4);
    for (int i = 0; i < asked.size(); ++i)
        QCOMPARE(answers.at(i).address, asked.at(i));
    QCOMPARE(answers.at(0).error, 0);
    QCOMPARE(answers.at(0).reply, QStringLiteral("MEM:0X40220000:0"));
    QCOMPARE(answers.at(1).reply, QStringLiteral("MEM:0X40220004:ab"));
    QCOMPARE(answers.at(2).error, 3);
    QVERIFY(answers.at(2).reply.isEmpty());
    QCOMPARE(answers.at(3).error, 0);
    // Ticks without register reads hand nothing over.
    const int polls = rig.sim.requests().count(QStringLiteral("MPLST"));
    QTRY_VERIFY(rig.sim.requests().count(QStringLiteral("MPLST")) > polls + 1);
    QCOMPARE(batches.count(), 1);
}

QTEST_MAIN(TestRegisterFaults)
#include "tst_register_faults.moc"
