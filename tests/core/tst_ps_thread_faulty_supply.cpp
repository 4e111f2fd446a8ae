// The worker against supplies that answer late, drip, flood or stay silent:
// a window never waits for an exchange, no reply is filed under another
// command, a reply that never ends closes the connection, and stopping gives
// up the exchange that is waiting.

#include <QtTest>

#include "support/worker_rig.h"

namespace {

using TaskList = QList<ps_task>;

ps_task task(int id, const QStringList &params = {QString()})
{
    return WorkerRig::task(id, params);
}

// The poll of a supply without trigger or polarity inverter.
TaskList pollTasks()
{
    TaskList tasks;
    for (int id : {TASK_READ_VERSION_MODEL_CAPABILITIES, TASK_READ_ID,
                   TASK_READ_CURRENT_VOLTAGE_STATUS, TASK_READ_TEMPERATURE,
                   TASK_READ_LEAKAGE_CURRENT, TASK_READ_LIMITS, TASK_READ_PARALLEL_MODE,
                   TASK_READ_PARALLEL_CONNECTIONS, TASK_READ_LOOP_MODE, TASK_READ_UPDATE_MODE,
                   TASK_READ_FAULTS, TASK_READ_FLOAT_MODE, TASK_READ_MAX_SLEW_RATE_I,
                   TASK_READ_MAX_SLEW_RATE_V})
        tasks << task(id);
    return tasks;
}

QStringList errorsIn(const QStringList &events)
{
    return events.filter(QStringLiteral("replyErrorSignal"));
}

} // namespace

Q_DECLARE_METATYPE(TaskList)

// How the supply misbehaves during the tick under test.
using Knob = std::function<void(SimulatedSupply &)>;
Q_DECLARE_METATYPE(Knob)

class TestFaultySupply : public QObject
{
    Q_OBJECT

private slots:
    void lateReplyNeverShiftsTheRecord_data();
    void lateReplyNeverShiftsTheRecord();
    void endlessReplyClosesTheConnection_data();
    void endlessReplyClosesTheConnection();
    void windowNeverWaitsForAnExchange();
    void stopGivesUpTheWaitingExchange_data();
    void stopGivesUpTheWaitingExchange();
    void supplyClosesMidPoll();
    void pollsStayInStep_data();
    void pollsStayInStep();
    void fileReadNeverTakesAnotherText_data();
    void fileReadNeverTakesAnotherText();
    void stopEndsABurst_data();
    void stopEndsABurst();
    void offGoesRightAfterTheExchangeInFlight_data();
    void offGoesRightAfterTheExchangeInFlight();
    void offOvertakesAWindowsReads_data();
    void offOvertakesAWindowsReads();
};

// With the reply wait at 200 ms one reply comes 300 ms late, and the supply
// holds the replies behind it. Every record the worker publishes during and
// after that holds each command's own reply (the late one is dropped, so its
// field keeps what it had).
void TestFaultySupply::lateReplyNeverShiftsTheRecord_data()
{
    QTest::addColumn<Knob>("knob");
    QTest::addColumn<TaskList>("firstTick");
    QTest::addColumn<TaskList>("secondTick");
    QTest::addColumn<bool>("cellsWritten"); // memory cell 20 written with 7, 20 and 21 read
    QTest::addColumn<QStringList>("errors");

    const auto late = [](const QString &pattern) {
        return Knob([pattern](SimulatedSupply &sim) { sim.delayReply(pattern, 300, 1); });
    };
    const TaskList writeAndReadBack{task(TASK_WRITE_MEMORY_CELL, {"20", "7"}),
                                    task(TASK_READ_MEMORY_CELL, {"20"}),
                                    task(TASK_READ_MEMORY_CELL, {"21"})};
    QTest::newRow("late query in a poll")
        << late("MRT") << pollTasks() << TaskList() << false << QStringList{"replyErrorSignal(-2)"};
    // The write is acknowledged in time: reported as done.
    QTest::newRow("late query before a memory write")
        << late("MRT") << (TaskList{task(TASK_READ_TEMPERATURE)} << writeAndReadBack) << TaskList()
        << true << QStringList{"replyErrorSignal(-2)"};
    // The acknowledge itself comes after the wait: the write is reported
    // unanswered, and its read-backs get the cells, not "AK".
    QTest::newRow("late acknowledge of a memory write")
        << late("MWG") << writeAndReadBack << TaskList() << true
        << QStringList{"replyErrorSignal(-1)"};
    QTest::newRow("late reply at the end of a tick")
        << late("MRID") << TaskList{task(TASK_READ_ID)}
        << TaskList{task(TASK_READ_LOOP_MODE), task(TASK_READ_LIMITS)} << false
        << QStringList{"replyErrorSignal(-2)"};
    // Lines that answer nothing of the exchange they arrive in.
    QTest::newRow("blank line 20 ms after the id")
        << Knob([](SimulatedSupply &sim) { sim.appendAfterReplyIn("MRID", "\r\n", 20, 1); })
        << pollTasks() << TaskList() << false << QStringList();
    QTest::newRow("second acknowledge of a memory write")
        << Knob([](SimulatedSupply &sim) { sim.appendAfterReplyIn("MWG", "#AK\r\n", 5, 1); })
        << writeAndReadBack << pollTasks() << true << QStringList();
    QTest::newRow("late reply in pieces more than a wait apart")
        << Knob([](SimulatedSupply &sim) {
               sim.delayReply("MRT", 300, 1);
               sim.splitReply("MRT", {5}, 650, 1);
           })
        << pollTasks() << TaskList() << false << QStringList{"replyErrorSignal(-2)"};
}

void TestFaultySupply::lateReplyNeverShiftsTheRecord()
{
    QFETCH(Knob, knob);
    QFETCH(TaskList, firstTick);
    QFETCH(TaskList, secondTick);
    QFETCH(bool, cellsWritten);
    QFETCH(QStringList, errors);

    WorkerRig rig;
    QVERIFY(rig.start(10, 200));
    // After a whole poll of static readings the record is what every later
    // record must show.
    QStringList expected = recordTexts(rig.snapshot());
    if (cellsWritten) {
        expected.replace(expected.indexOf("mem[20]="), "mem[20]=7");
        expected.replace(expected.indexOf("mem[21]="), "mem[21]=" + rig.sim.memoryCell(21));
    }

    bool ok = false;
    rig.runTick(firstTick, &ok, [&] { knob(rig.sim); });
    QVERIFY(ok);
    QList<WorkerEvent> events = rig.tickEventRecords();
    QStringList texts = rig.tickEvents();
    if (!secondTick.isEmpty()) {
        rig.runTick(secondTick, &ok);
        QVERIFY(ok);
        events << rig.tickEventRecords();
        texts << rig.tickEvents();
    }
    QCOMPARE(errorsIn(texts), errors);

    // Every record published on the way may only lag behind (cells not yet
    // written or read), never hold another command's reply.
    for (const WorkerEvent &e : qAsConst(events)) {
        if (!e.hasRecord)
            continue;
        for (const QString &field : recordTexts(e.record))
            QVERIFY2(expected.contains(field) || field == "mem[20]=" || field == "mem[21]=",
                     qPrintable(e.text + ": " + field));
    }
    QCOMPARE(recordTexts(rig.snapshot()), expected);
    QCOMPARE(rig.sim.openConnectionCount(), 1);
}

// A reply that drips in without end, or floods without a CR, ends within a
// few waits as no reply; the connection is closed (the main window then
// stops the worker, as for any lost connection) and nothing else breaks.
void TestFaultySupply::endlessReplyClosesTheConnection_data()
{
    QTest::addColumn<bool>("flood");
    QTest::newRow("drip") << false;
    QTest::newRow("flood") << true;
}

void TestFaultySupply::endlessReplyClosesTheConnection()
{
    QFETCH(bool, flood);

    WorkerRig rig;
    QSignalSpy finished(&rig.worker, &QThread::finished);
    connect(&rig.worker, &ps_thread::signalStateChanged, &rig.worker,
            [&](QAbstractSocket::SocketState s) {
                if (s == QAbstractSocket::UnconnectedState)
                    rig.worker.quit();
            });
    // A wait that leaves room for a stall of the simulator's thread, which
    // would look like an unanswered reply.
    QVERIFY(rig.start(10, 500));
    const QString id = rig.snapshot().ID;

    rig.betweenTicks([&] {
        if (flood)
            rig.sim.floodReply(QStringLiteral("MRID"), 1);
        else
            rig.sim.dripReply(QStringLiteral("MRID"), 20, 1);
        rig.sim.clearRequests();
        rig.worker.set_task(TASK_READ_ID);
        rig.worker.set_task(TASK_READ_LOOP_MODE);
    });
    // The deadline is a few waits; the margin is for a loaded machine.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 8000);
    QVERIFY(rig.stop());
    QCOMPARE(rig.sim.requests(), QStringList{"MRID"});
    QCOMPARE(rig.snapshot().ID, id);
    const QStringList events = rig.allEvents();
    QVERIFY(events.contains("replyErrorSignal(-2)"));
    QVERIFY(events.contains("loop_mode_read"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.openConnectionCount(), 0, 5000);
    // The main window shows the reason with the unconnected state.
    QCOMPARE(rig.worker.last_socket_error_text(),
             QString("The supply's replies are out of step; the connection was closed."));
}

// While the worker sits in an exchange with a silent supply, queuing a task,
// storing a set-point and copying the record all return: the exchange is
// still waiting when they are done, so none of them waited for it.
void TestFaultySupply::windowNeverWaitsForAnExchange()
{
    WorkerRig rig;
    QVERIFY(rig.start(10, 5000));
    rig.betweenTicks([&] {
        rig.sim.beSilent(QStringLiteral("MON"), 1);
        rig.sim.clearRequests();
        rig.worker.set_task(TASK_MODULE_ON);
    });
    QVERIFY(rig.sim.waitForRequests(1, 5000));
    const int announced = rig.dataReadyCount();

    rig.worker.set_task(TASK_READ_ID);
    rig.worker.set_current(1.5);
    const ps_data copy = rig.snapshot();
    QVERIFY(PsThreadTestAccess::mutex(rig.worker).tryLock());
    PsThreadTestAccess::mutex(rig.worker).unlock();

    QCOMPARE(rig.dataReadyCount(), announced);
    QCOMPARE(rig.sim.requests(), QStringList{"MON"});
    QCOMPARE(copy.ID, QStringLiteral("PS-00042"));
    rig.worker.requestInterruption();
    QVERIFY(rig.stop());
}

// Stopping interrupts the exchange that waits, not only the tasks after it:
// a 10000 ms command, the fault reads and a poll never hold a disconnect. A
// stop is no failure: nothing is reported for the exchange it cut, for the
// rest of its task or for a command queued behind it, and nothing more is
// sent; only a switch-off that went out is told, as unanswered, so that the
// operator never takes the output for off.
void TestFaultySupply::stopGivesUpTheWaitingExchange_data()
{
    QTest::addColumn<int>("taskId");       // -1: the poll
    QTest::addColumn<QString>("silent");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<QStringList>("wire");
    QTest::addColumn<QStringList>("told"); // what is reported

    // The operator disconnects while MOFF waits: it went out and nothing
    // told what became of it, so it is told once as unanswered.
    QTest::newRow("switch off, 10000 ms") << int(TASK_MODULE_OFF) << "MOFF" << 200
                                          << QStringList{"MOFF"} << QStringList{"replyErrorSignal(-2)"};
    QTest::newRow("fault reads") << int(TASK_READ_FAULTS) << "MFT:2" << 3000
                                 << QStringList{"MFT:0", "MFT:1", "MFT:2"} << QStringList();
    const QStringList poll = WorkerRig::pollLines(false, false);
    QTest::newRow("poll, a command queued meanwhile")
        << -1 << "UPMODE" << 3000 << QStringList(poll.mid(0, poll.indexOf("UPMODE:?") + 1)) << QStringList();
}

void TestFaultySupply::stopGivesUpTheWaitingExchange()
{
    QFETCH(int, taskId);
    QFETCH(QString, silent);
    QFETCH(int, waitMs);
    QFETCH(QStringList, wire);
    QFETCH(QStringList, told);

    WorkerRig rig;
    QVERIFY(rig.start(10, waitMs));
    rig.betweenTicks([&] {
        rig.sim.beSilent(silent);
        rig.sim.clearRequests();
        rig.clearEvents();
        if (taskId >= 0)
            rig.worker.set_task(taskId);
    });
    QVERIFY(rig.sim.waitForRequests(wire.size(), 5000));
    // The operator switches the output on while the exchange waits.
    rig.worker.set_task(TASK_MODULE_ON);

    rig.worker.requestInterruption();
    rig.worker.quit();
    // Waiting out the exchange would take 10 s or more; the bound leaves a
    // wide margin over the slice in which a wait notices the stop.
    QVERIFY(rig.worker.wait(5000));
    QCOMPARE(rig.sim.requests(), wire);
    const QStringList events = rig.allEvents();
    QVERIFY2(errorsIn(events) == told, qPrintable(events.join(' ')));
    QVERIFY2(!events.join(' ').contains("faults_ready"), qPrintable(events.join(' ')));
}

// The supply closes the connection at the first command of a poll. The run
// ends by itself, nothing more is written, and the state change is emitted
// before the one error of the command it made fail: both travel in the same
// queue to the window, so the window sees them in that order.
void TestFaultySupply::supplyClosesMidPoll()
{
    WorkerRig rig;
    QSignalSpy finished(&rig.worker, &QThread::finished);
    QMutex lock;
    QStringList order;
    connect(&rig.worker, &ps_thread::signalStateChanged, [&](QAbstractSocket::SocketState s) {
        QMutexLocker l(&lock);
        order << QStringLiteral("state(%1)").arg(int(s));
    });
    connect(&rig.worker, &ps_thread::replyErrorSignal, [&](const QString &, int error) {
        QMutexLocker l(&lock);
        order << QStringLiteral("error(%1)").arg(error);
    });
    QVERIFY(rig.start(10, 300));
    const int connection = rig.sim.lastConnectionId();
    rig.betweenTicks([&] {
        {
            QMutexLocker l(&lock);
            order.clear();
        }
        rig.sim.clearRequests();
        rig.sim.dropConnectionAfter(0);
    });

    // Nobody quits the worker here: the lost connection ends the run.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(rig.sim.requests(connection), QStringList{"VER"});
    QMutexLocker l(&lock);
    QVERIFY2(order.filter("error").size() == 1, qPrintable(order.join(' ')));
    QCOMPARE(order.last(), QStringLiteral("error(-2)"));
    QVERIFY2(order.indexOf(QStringLiteral("state(0)")) >= 0, qPrintable(order.join(' ')));
    QCOMPARE(rig.worker.last_socket_error(), QAbstractSocket::RemoteHostClosedError);
}

// The supply misbehaves while the worker polls back to back: one LF more
// after each line end, the echo of another fault register before the real
// reply, a memory cell or a fault register answered (or refused) after its
// wait, a blank line in front of a file text. Every record the worker
// publishes over the following whole polls holds each command's own reply or
// the value from before, never another command's.
void TestFaultySupply::pollsStayInStep_data()
{
    QTest::addColumn<Knob>("knob");
    QTest::addColumn<TaskList>("queued");       // a window's tasks, queued with the knob
    QTest::addColumn<QStringList>("changed");   // fields that take a new value
    QTest::addColumn<int>("unanswered");        // reply errors -2

    QTest::newRow("one LF more after each line end")
        << Knob([](SimulatedSupply &sim) { sim.appendAfterReplyIn(QString(), "\n", 5); })
        << TaskList{task(TASK_SAVE_MEMORY), task(TASK_READ_MEMORY_CELL, {"30"})}
        << QStringList{"mem[30]=cell-30"} << 0;
    QTest::newRow("another fault register's echo first")
        << Knob([](SimulatedSupply &sim) {
               sim.setFault(0, QStringLiteral("4"));
               sim.precedeReply(QStringLiteral("MFT:0"), "#MFT:1:0\r\n");
           })
        << TaskList() << QStringList{"faults[0]=4"} << 0;
    QTest::newRow("a memory cell answered late")
        << Knob([](SimulatedSupply &sim) { sim.delayReply(QStringLiteral("MRG:29"), 900, 1); })
        << TaskList{task(TASK_READ_MEMORY_CELL, {"29"}), task(TASK_READ_MEMORY_CELL, {"30"}),
                    task(TASK_READ_MEMORY_CELL, {"31"})}
        << QStringList{"mem[30]=cell-30", "mem[31]=cell-31"} << 1;
    QTest::newRow("a fault register answered late in a poll")
        << Knob([](SimulatedSupply &sim) {
               sim.setFault(1, QStringLiteral("2"));
               sim.delayReply(QStringLiteral("MFT:1"), 600, 1);
           })
        << TaskList() << QStringList{"faults[1]=2"} << 1;
    // Refused after its wait: the refusal comes while the next poll's "VER"
    // waits for its reply, and is the fault read's, not the version's.
    QTest::newRow("a fault register refused late in a poll")
        << Knob([](SimulatedSupply &sim) {
               sim.refuse(QStringLiteral("MFT:1"), 5, 1);
               sim.delayReply(QStringLiteral("MFT:1"), 600, 1);
           })
        << TaskList() << QStringList() << 1;
}

void TestFaultySupply::pollsStayInStep()
{
    QFETCH(Knob, knob);
    QFETCH(TaskList, queued);
    QFETCH(QStringList, changed);
    QFETCH(int, unanswered);

    WorkerRig rig;
    for (int cell = 29; cell <= 31; ++cell)
        rig.sim.setMemoryCell(cell, QStringLiteral("cell-%1").arg(cell));
    QVERIFY(rig.start(10, 400));
    const QStringList before = recordTexts(rig.snapshot());
    QStringList after = before;
    for (const QString &field : changed) {
        const QString prefix = field.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
        for (QString &entry : after) {
            if (entry.startsWith(prefix))
                entry = field;
        }
    }

    rig.betweenTicks([&] {
        knob(rig.sim);
        rig.sim.clearRequests();
        rig.clearEvents();
        for (const ps_task &t : queued)
            rig.worker.set_task(t.id, t.params.value(0));
    });
    // Three whole polls after the window's tick, back to back.
    QVERIFY(SimulatedSupply::waitUntil(
        [&] { return rig.sim.requests().count(QStringLiteral("MSRV:MAX:?")) >= 3; }, 20000));
    rig.betweenTicks([] {});

    const QList<WorkerEvent> events = rig.allEventRecords();
    QStringList texts;
    for (const WorkerEvent &e : events) {
        texts << e.text;
        if (!e.hasRecord)
            continue;
        for (const QString &field : recordTexts(e.record))
            QVERIFY2(before.contains(field) || after.contains(field), qPrintable(e.text + ": " + field));
    }
    QCOMPARE(recordTexts(rig.snapshot()), after);
    QCOMPARE(errorsIn(texts).count(), unanswered);
    QCOMPARE(errorsIn(texts).count("replyErrorSignal(-2)"), unanswered);
    QCOMPARE(rig.sim.openConnectionCount(), 1);
}

// The file reads carry no echo. A database read answered after its wait, or
// a file read due while an unanswered read's line is still owed, is preceded
// by one status query that settles whatever came before it: no file text is
// stored under another file, and the connection stays open.
void TestFaultySupply::fileReadNeverTakesAnotherText_data()
{
    QTest::addColumn<Knob>("knob");
    QTest::addColumn<TaskList>("queued");
    QTest::addColumn<QStringList>("wire");
    QTest::addColumn<QStringList>("stored"); // db, protocols, startup

    QTest::newRow("database late, then protocols and startup")
        << Knob([](SimulatedSupply &sim) { sim.delayReply(QStringLiteral("EPICS:DB"), 450, 1); })
        << TaskList{task(TASK_READ_EPICS_DB), task(TASK_READ_EPICS_PROTOCOLS),
                    task(TASK_READ_EPICS_STARTUP)}
        << QStringList{"EPICS:DB", "MST", "EPICS:PROTOCOLS", "EPICS:STARTUP"}
        << QStringList{"", "the protocols", "the startup"};
    QTest::newRow("owed line never comes")
        << Knob([](SimulatedSupply &sim) { sim.beSilent(QStringLiteral("MRT"), 1); })
        << TaskList{task(TASK_READ_TEMPERATURE), task(TASK_READ_EPICS_PROTOCOLS)}
        << QStringList{"MRT", "MST", "EPICS:PROTOCOLS"} << QStringList{"", "the protocols", ""};
}

void TestFaultySupply::fileReadNeverTakesAnotherText()
{
    QFETCH(Knob, knob);
    QFETCH(TaskList, queued);
    QFETCH(QStringList, wire);
    QFETCH(QStringList, stored);

    WorkerRig rig;
    rig.sim.setEpicsTexts(QStringLiteral("the database"), QStringLiteral("the protocols"),
                          QStringLiteral("the startup"));
    QVERIFY(rig.start(10, 200));
    rig.betweenTicks([&] {
        knob(rig.sim);
        rig.sim.clearRequests();
        rig.clearEvents();
        for (const ps_task &t : queued)
            rig.worker.set_task(t.id);
    });
    QVERIFY(rig.sim.waitForRequests(wire.size() + 1, 10000));
    rig.betweenTicks([] {});
    QVERIFY(rig.stop());
    QCOMPARE(QStringList(rig.sim.requests().mid(0, wire.size())), wire);
    const ps_data d = rig.snapshot();
    QCOMPARE((QStringList{d.epics_db, d.epics_protocols, d.epics_startup}), stored);
    QCOMPARE(errorsIn(rig.allEvents()), QStringList{"replyErrorSignal(-2)"});
    QCOMPARE(rig.worker.last_socket_error_text(), QString());
}

// A burst of lines that answer nothing keeps coming while the worker waits
// for a reply; a stop ends the worker while the burst is still arriving (it
// never ends), long before the exchange's own bound of four 5 s waits. The
// stop reports nothing.
void TestFaultySupply::stopEndsABurst_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("blank lines") << QByteArray("\r\n");
    QTest::newRow("#AK") << QByteArray("#AK\r\n");
}

void TestFaultySupply::stopEndsABurst()
{
    QFETCH(QByteArray, line);

    WorkerRig rig;
    QVERIFY(rig.start(10, 5000));
    rig.betweenTicks([&] {
        rig.sim.floodLines(QStringLiteral("MRID"), line);
        rig.sim.clearRequests();
        rig.clearEvents();
    });
    QVERIFY(rig.sim.waitForRequests(3, 5000));
    QCOMPARE(rig.sim.requests().value(2), QStringLiteral("MRID"));
    // The disconnect comes while the worker reads the burst.
    QTest::qWait(300);
    QCOMPARE(rig.sim.openConnectionCount(), 1);

    rig.worker.requestInterruption();
    rig.worker.quit();
    QVERIFY(rig.worker.wait(5000));
    QCOMPARE(rig.sim.requests().size(), 3);
    QVERIFY(errorsIn(rig.allEvents()).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.openConnectionCount(), 0, 5000);
}

// The supply stops answering a poll command. The operator's OFF goes out
// right after the exchange in flight: after the unanswered read, before the
// rest of that poll (behind a status query that tells whether the OFF's
// reply came), which then goes on; or, pressed while a later poll
// waits again for the same command (past its own wait an owed line could
// hold the reply), right after that command's own wait.
void TestFaultySupply::offGoesRightAfterTheExchangeInFlight_data()
{
    QTest::addColumn<QString>("silent");
    QTest::addColumn<bool>("inOwedWait"); // else pressed while the read is in flight
    QTest::addColumn<QStringList>("wire");

    QTest::newRow("after an unanswered read")
        << "MRID" << false << QStringList{"VER", "MRG:130", "MRID", "MOFF", "MST", "MPLST"};
    QTest::newRow("while the same command waits again")
        << "VER" << true << QStringList{"VER", "MOFF"};
}

void TestFaultySupply::offGoesRightAfterTheExchangeInFlight()
{
    QFETCH(QString, silent);
    QFETCH(bool, inOwedWait);
    QFETCH(QStringList, wire);

    WorkerRig rig;
    QVERIFY(rig.start(10, 3000));
    rig.betweenTicks([&] {
        rig.sim.beSilent(silent);
        rig.sim.clearRequests();
        rig.clearEvents();
    });
    int offset = 0;
    if (inOwedWait) {
        // The read is reported unanswered; the rest of the poll goes on and
        // the next poll sends the same read again, waiting for it.
        QVERIFY(SimulatedSupply::waitUntil([&] { return rig.sim.requests().count(silent) == 2; },
                                           20000));
        offset = rig.sim.requests().lastIndexOf(silent);
    } else {
        QVERIFY(rig.sim.waitForRequests(wire.indexOf(silent) + 1, 20000));
    }
    rig.worker.set_task(TASK_MODULE_OFF);

    QVERIFY(rig.sim.waitForRequests(offset + wire.size(), 20000));
    QCOMPARE(QStringList(rig.sim.requests().mid(offset, wire.size())), wire);
    // Only the silent reads report no reply; OFF is acknowledged.
    const QStringList errors = errorsIn(rig.allEvents());
    QCOMPARE(errors.size(), inOwedWait ? 2 : 1);
    QCOMPARE(errors.count("replyErrorSignal(-2)"), errors.size());
    rig.worker.requestInterruption();
    QVERIFY(rig.stop());
}

// The supply stops answering a window's memory reads. The operator's OFF,
// pressed while the second read waits, goes out right after that read, ahead
// of the reads left (they only ask, so asking them later changes nothing);
// every read still goes out once, in its order, and is reported. A sync
// queued with OFF keeps its place behind the reads queued before it, so a
// window that waits for it still finds its reads done.
void TestFaultySupply::offOvertakesAWindowsReads_data()
{
    QTest::addColumn<bool>("inPoll");     // the reads are queued while a poll runs
    QTest::addColumn<bool>("withSync");   // a sync and one more read follow OFF

    QTest::newRow("a window's reads") << false << false;
    QTest::newRow("a sync stays behind the reads queued before it") << false << true;
    QTest::newRow("a window's reads run during a poll") << true << false;
}

void TestFaultySupply::offOvertakesAWindowsReads()
{
    QFETCH(bool, inPoll);
    QFETCH(bool, withSync);

    QStringList reads;
    for (int cell = 20; cell < 28; ++cell)
        reads << QStringLiteral("MRG:%1").arg(cell);
    WorkerRig rig;
    // In a poll, the supply holds its answer to "VER" until the reads are
    // queued.
    HeldVersion version(rig.sim);
    QVERIFY(rig.start(10, 300));
    const auto queueReads = [&] {
        for (const QString &read : qAsConst(reads))
            rig.worker.set_task(TASK_READ_MEMORY_CELL, read.mid(4));
    };
    rig.betweenTicks([&] {
        for (const QString &read : qAsConst(reads))
            rig.sim.beSilent(read, 1);
        version.arm(inPoll);
        rig.sim.clearRequests();
        rig.clearEvents();
        if (!inPoll)
            queueReads();
    });
    if (inPoll) {
        QVERIFY(rig.sim.waitForRequests(1, 5000));
        queueReads();
        version.release();
    }
    QVERIFY(SimulatedSupply::waitUntil([&] { return rig.sim.requests().contains(reads.at(1)); },
                                       20000));
    rig.worker.set_task(TASK_MODULE_OFF);
    if (withSync) {
        rig.worker.set_task(TASK_SYNC);
        rig.worker.set_task(TASK_READ_MEMORY_CELL, QStringLiteral("30"));
    }

    QStringList wire = inPoll ? QStringList{QStringLiteral("VER")} : QStringList();
    // While a read is owed, a status query goes in front of the next read,
    // and right behind the switch-off, whose acknowledge it tells apart
    // (the switch-off's proves the lines in step again).
    const QString status = QStringLiteral("MST");
    wire << reads.at(0) << status << reads.at(1) << QStringLiteral("MOFF") << status << reads.at(2);
    for (int i = 3; i < reads.size(); ++i)
        wire << status << reads.at(i);
    if (withSync)
        wire << status << QStringLiteral("MRG:30");
    QVERIFY(rig.sim.waitForRequests(wire.size(), 20000));
    // The last answer to wait for: a stop while it is under way would cut it
    // short and report nothing.
    const QString last = withSync ? QStringLiteral("memory_cell_read_result(30,0)")
                                  : QStringLiteral("memory_data_read(27)");
    QVERIFY(SimulatedSupply::waitUntil([&] { return rig.allEvents().contains(last); }, 20000));
    rig.worker.requestInterruption();
    QVERIFY(rig.stop());
    QCOMPARE(QStringList(rig.sim.requests().mid(0, wire.size())), wire);

    QStringList reported = rig.allEvents().filter(QStringLiteral("memory_cell_read_result"));
    QStringList expected;
    for (int cell = 20; cell < 28; ++cell)
        expected << QStringLiteral("memory_cell_read_result(%1,-2)").arg(cell);
    if (withSync)
        expected << QStringLiteral("memory_cell_read_result(30,0)");
    QCOMPARE(reported.mid(0, expected.size()), expected);
    QCOMPARE(errorsIn(rig.allEvents()).count(), reads.size());
    if (withSync) {
        const QStringList events = rig.allEvents();
        const int sync = events.indexOf(QStringLiteral("void_sync_signal"));
        QVERIFY2(sync > events.indexOf(QStringLiteral("memory_data_read(27)")),
                 qPrintable(events.join(' ')));
    }
}

QTEST_GUILESS_MAIN(TestFaultySupply)
#include "tst_ps_thread_faulty_supply.moc"
