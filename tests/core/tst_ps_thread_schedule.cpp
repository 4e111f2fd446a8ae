// The worker's schedule against supplies that leave commands unanswered,
// answer late, end lines oddly or drip line feeds: every poll command is
// reached, OFF goes out right after the exchange in flight (ON after a read
// in flight), and what is reported is each command's own outcome.

#include <QtTest>

#include "support/worker_rig.h"

namespace {

ps_task task(int id, const QStringList &params = {QString()})
{
    return WorkerRig::task(id, params);
}

QStringList errorsIn(const QStringList &events)
{
    return events.filter(QStringLiteral("replyErrorSignal"));
}

} // namespace

using Knob = std::function<void(SimulatedSupply &)>;
Q_DECLARE_METATYPE(Knob)
Q_DECLARE_METATYPE(ps_task)

class TestSchedule : public QObject
{
    Q_OBJECT

private slots:
    void everyPollCommandIsReached_data();
    void everyPollCommandIsReached();
    void offGoesOutAtOnce_data();
    void offGoesOutAtOnce();
    void offNotSentWhenTheConnectionDrops_data();
    void offNotSentWhenTheConnectionDrops();
    void silentOffIsToldOnce_data();
    void silentOffIsToldOnce();
    void windowTaskLeavesTheWaitBehindAnOwedLine();
    void refusalKeepsItsCode();
    void lfCrLineEnds();
    void faultReads_data();
    void faultReads();
    void windowReadInsideThePollKeepsItsAnnouncements();
};

// A command the supply never answers, or every other reply late, never
// stops the poll: whole polls keep running, and the fault registers and the
// readings after the silent command are read and stored.
void TestSchedule::everyPollCommandIsReached_data()
{
    QTest::addColumn<Knob>("knob");
    QTest::addColumn<bool>("stored"); // the faults and the temperature are answered

    for (const char *silent : {"PMODE", "PCONNECTIONS", "MLIMITS", "MRID"}) {
        const QString pattern = QString::fromLatin1(silent);
        QTest::newRow(qPrintable(QStringLiteral("%1 never answered").arg(pattern)))
            << Knob([pattern](SimulatedSupply &sim) { sim.beSilent(pattern); }) << true;
    }
    // Half the replies miss their wait, so no poll gets all five faults.
    QTest::newRow("every other reply after the wait")
        << Knob([](SimulatedSupply &sim) { sim.delayEveryOther(QString(), 200 + 150); }) << false;
}

void TestSchedule::everyPollCommandIsReached()
{
    QFETCH(Knob, knob);
    QFETCH(bool, stored);

    WorkerRig rig;
    QVERIFY(rig.start(10, 200));
    rig.betweenTicks([&] {
        for (int n = 0; n < 5; ++n)
            rig.sim.setFault(n, QStringLiteral("1%1").arg(n));
        rig.sim.updateState([](SimState &s) { s.temperature = 42.25; });
        knob(rig.sim);
        rig.sim.clearRequests();
        rig.clearEvents();
    });
    // Three whole polls (their last command) after the knob; the clock only
    // catches a hang.
    QVERIFY(SimulatedSupply::waitUntil(
        [&] { return rig.sim.requests().count(QStringLiteral("MSRV:MAX:?")) >= 3; }, 60000));
    rig.betweenTicks([] {});
    const QStringList wire = rig.sim.requests();
    QVERIFY(rig.stop());
    QVERIFY2(wire.count(QStringLiteral("MFT:0")) >= 3, qPrintable(wire.join(' ')));
    QVERIFY2(wire.count(QStringLiteral("MPLST")) >= 3, qPrintable(wire.join(' ')));
    QVERIFY2(wire.count(QStringLiteral("MFT:4")) >= 3, qPrintable(wire.join(' ')));
    QCOMPARE(rig.worker.last_socket_error_text(), QString());
    if (!stored)
        return;
    const ps_data d = rig.snapshot();
    for (int n = 0; n < 5; ++n)
        QCOMPARE(d.fault_regs[n], quint32(0x10 + n));
    QCOMPARE(d.temperature.toDouble(), 42.25);
}

// The operator's OFF goes out right after the exchange in flight, never
// behind an owed line, a resync, a whole wait for an empty file, the rest of
// a task of several exchanges or a window's batch queued with it, and
// behind an ON pressed before it only by MON's own exchange; ON itself does
// not wait for a window's batch either. The connection stays open.
void TestSchedule::offGoesOutAtOnce_data()
{
    QTest::addColumn<Knob>("knob");
    QTest::addColumn<QList<ps_task>>("queued"); // tasks queued before OFF
    // OFF is pressed once this went out; empty: queued with the tasks,
    // between two ticks.
    QTest::addColumn<QString>("inFlight");
    QTest::addColumn<QStringList>("wire"); // from the first line of the tick on
    QTest::addColumn<int>("waitMs");
    // ON is pressed once this went out, before OFF; empty: no ON.
    QTest::addColumn<QString>("onAfter");
    // Lines the wire is compared without (the queries that prove the step).
    QTest::addColumn<QStringList>("unchecked");

    QTest::newRow("MON never answered")
        << Knob([](SimulatedSupply &sim) { sim.beSilent(QStringLiteral("MON")); })
        << QList<ps_task>{task(TASK_MODULE_ON)} << "MON" << QStringList{"MON", "MOFF"} << 1000 << QString() << QStringList();
    // An empty file is taken as soon as the status query sent behind its
    // bare line end proves that nothing else came: with a wait of a minute
    // OFF comes right after the three reads.
    QTest::newRow("three empty files")
        << Knob([](SimulatedSupply &sim) { sim.setEpicsTexts(QString(), QString(), QString()); })
        << QList<ps_task>{task(TASK_READ_EPICS_DB), task(TASK_READ_EPICS_PROTOCOLS),
                          task(TASK_READ_EPICS_STARTUP)}
        << "EPICS:STARTUP"
        << QStringList{"EPICS:DB", "MST", "EPICS:PROTOCOLS", "MST", "EPICS:STARTUP", "MST", "MOFF"} << 60000 << QString() << QStringList();
    // Line feeds alone do not restart the wait for a lost reply.
    QTest::newRow("an LF drip while a reply is lost")
        << Knob([](SimulatedSupply &sim) { sim.dripLineFeeds(QStringLiteral("MRT"), 100, 1); })
        << QList<ps_task>{task(TASK_READ_TEMPERATURE)} << "MRT" << QStringList{"MRT", "MOFF"}
        << 1000 << QString() << QStringList();
    // The update mode's memory write, and the status query that would put
    // the replies back in step before it, come after OFF.
    QTest::newRow("update mode unanswered, OFF while the mode is on the wire")
        << Knob([](SimulatedSupply &sim) {
               for (const char *silent : {"UPMODE", "MWG", "MST"})
                   sim.beSilent(QString::fromLatin1(silent));
           })
        << QList<ps_task>{task(TASK_SET_UPMODE_ANALOG), task(TASK_SAVE_MEMORY),
                          task(TASK_READ_UPDATE_MODE)}
        << "UPMODE:ANALOG" << QStringList{"UPMODE:ANALOG", "MOFF"} << 1000 << QString() << QStringList();
    QList<ps_task> registerRound;
    for (int n = 0; n < 8; ++n)
        registerRound << task(TASK_READ_REGISTER, {QStringLiteral("0x%1").arg(0x10000 + 4 * n, 0, 16),
                                                   QStringLiteral("U")});
    QTest::newRow("OFF queued with a register round never answered")
        << Knob([](SimulatedSupply &sim) { sim.beSilent(QStringLiteral("MEM")); }) << registerRound
        << "" << QStringList{"MOFF", "MEM:0x10000:R:U"} << 1000 << QString() << QStringList();
    // The configuration window's memory reads go unanswered, a wait each:
    // ON goes out after the read in flight, not after the window's batch,
    // and OFF pressed while MON waits (in vain) for its reply right after it.
    QList<ps_task> memoryReads;
    for (int cell = 0; cell < 8; ++cell)
        memoryReads << task(TASK_READ_MEMORY_CELL, {QString::number(cell)});
    QTest::newRow("ON during unanswered memory reads, OFF while MON is out")
        << Knob([](SimulatedSupply &sim) {
               sim.beSilent(QStringLiteral("MRG"));
               sim.beSilent(QStringLiteral("MON"), 1);
           })
        << memoryReads
        << "MON" << QStringList{"MRG:0", "MON", "MOFF", "MRG:1"} << 1000 << "MRG:0"
        << QStringList{"MST", "VER", "MRID"};
    // "Set Current" pressed three times, the supply answers none, then ON
    // and OFF while the first is out: MOFF right after it, the other two
    // behind MOFF, and MON, pressed before OFF, never (the next tick's poll
    // follows them).
    QTest::newRow("three set-points unanswered, then ON, then OFF")
        << Knob([](SimulatedSupply &sim) { sim.beSilent(QStringLiteral("MWI")); })
        << QList<ps_task>{task(TASK_SET_CURRENT), task(TASK_SET_CURRENT), task(TASK_SET_CURRENT)} << "MWI:"
        << QStringList{"MWI:", "MOFF", "MWI:", "MWI:", "MRG:130"} << 1000 << "MWI:"
        << QStringList{"MST", "VER", "MRID"};
}

void TestSchedule::offGoesOutAtOnce()
{
    QFETCH(Knob, knob);
    QFETCH(QList<ps_task>, queued);
    QFETCH(QString, inFlight);
    QFETCH(QStringList, wire);
    QFETCH(int, waitMs);
    QFETCH(QString, onAfter);
    QFETCH(QStringList, unchecked);

    WorkerRig rig;
    QVERIFY(rig.start(10, waitMs));
    rig.betweenTicks([&] {
        knob(rig.sim);
        rig.sim.clearRequests();
        rig.clearEvents();
        for (const ps_task &t : queued) {
            if (t.params.size() > 1)
                rig.worker.set_task(t.id, t.params.at(0), t.params.at(1));
            else
                rig.worker.set_task(t.id, t.params.at(0));
        }
        if (inFlight.isEmpty())
            rig.worker.set_task(TASK_MODULE_OFF);
    });
    if (!onAfter.isEmpty()) {
        QVERIFY(SimulatedSupply::waitUntil([&] { return rig.sim.requests().contains(onAfter); },
                                           20000));
        rig.worker.set_task(TASK_MODULE_ON);
    }
    if (!inFlight.isEmpty()) {
        QVERIFY(SimulatedSupply::waitUntil([&] { return rig.sim.requests().contains(inFlight); },
                                           20000));
        rig.worker.set_task(TASK_MODULE_OFF);
    }
    QVERIFY(SimulatedSupply::waitUntil([&] { return rig.sim.requests().contains("MOFF"); }, 20000));
    const auto checked = [&] {
        QStringList lines = rig.sim.requests();
        for (const QString &line : unchecked)
            lines.removeAll(line);
        return lines;
    };
    QVERIFY(SimulatedSupply::waitUntil([&] { return checked().size() >= wire.size(); }, 20000));
    QCOMPARE(checked().mid(0, wire.size()), wire);
    QCOMPARE(rig.sim.openConnectionCount(), 1);
    QCOMPARE(rig.worker.last_socket_error_text(), QString());
    rig.worker.requestInterruption();
    QVERIFY(rig.stop());
    if (inFlight.startsWith(QLatin1String("EPICS"))) {
        const ps_data d = rig.snapshot();
        QCOMPARE((QStringList{d.epics_db, d.epics_protocols, d.epics_startup}),
                 (QStringList{"", "", ""}));
        const QStringList events = rig.allEvents();
        QVERIFY(events.contains("EPICS_db_ready") && events.contains("EPICS_startup_ready"));
        QVERIFY(errorsIn(events).isEmpty());
    }
}

// The supply drops the connection while an exchange waits for its reply and
// an OFF pressed meanwhile waits behind it: MOFF never went out, and the
// operator is told so once. When MOFF itself is the exchange that waits, it
// went out and nothing told what became of it: it is told once, as
// unanswered.
void TestSchedule::offNotSentWhenTheConnectionDrops_data()
{
    QTest::addColumn<QString>("silent");          // never answered, dropped while out
    QTest::addColumn<QList<ps_task>>("queued");   // queued between two ticks; OFF is pressed if none
    QTest::addColumn<int>("told");                // MOFF's one report

    QTest::newRow("OFF pressed while an unanswered MON is out")
        << "MON" << QList<ps_task>{task(TASK_MODULE_ON)} << int(ps_thread::NotSent);
    QTest::newRow("OFF pressed while MRT is out")
        << "MRT" << QList<ps_task>{task(TASK_READ_TEMPERATURE)} << int(ps_thread::NotSent);
    QTest::newRow("MOFF out when the connection drops")
        << "MOFF" << QList<ps_task>{task(TASK_MODULE_OFF)} << -2;
}

void TestSchedule::offNotSentWhenTheConnectionDrops()
{
    QFETCH(QString, silent);
    QFETCH(QList<ps_task>, queued);
    QFETCH(int, told);

    WorkerRig rig;
    QVERIFY(rig.start(10, 5000));
    QSignalSpy errors(&rig.worker, &ps_thread::replyErrorSignal);
    rig.betweenTicks([&] {
        rig.sim.beSilent(silent);
        rig.sim.clearRequests();
        for (const ps_task &t : queued)
            rig.worker.set_task(t.id, t.params.at(0));
    });
    QVERIFY(SimulatedSupply::waitUntil([&] { return rig.sim.requests().contains(silent); }, 20000));
    const bool offQueued = queued.first().id == TASK_MODULE_OFF;
    if (!offQueued)
        rig.worker.set_task(TASK_MODULE_OFF);
    rig.sim.dropAllConnections();
    QVERIFY(SimulatedSupply::waitUntil([&] { return rig.worker.isFinished(); }, 20000));
    QVERIFY(rig.stop());

    QVERIFY2(rig.sim.requests().contains(QStringLiteral("MOFF")) == offQueued,
             qPrintable(rig.sim.requests().join(' ')));
    QStringList offReports;
    for (const QList<QVariant> &error : qAsConst(errors)) {
        if (error.at(0).toString().startsWith(QLatin1String("MOFF")))
            offReports << QString::number(error.at(1).toInt());
    }
    QCOMPARE(offReports, QStringList{QString::number(told)});
}

// An OFF the supply leaves unanswered is decided by the first status word
// read after it, and told once. The supply switched off without a word and
// the operator pressed ON meanwhile: the status query in front of MON read
// the output off, so MOFF is accepted, although every later status word
// shows the output on. The supply goes mute after MOFF: no status word
// comes, and MOFF is told as unanswered as soon as the first poll after its
// wait has read (in vain) its status word.
void TestSchedule::silentOffIsToldOnce_data()
{
    QTest::addColumn<bool>("mute");        // the supply answers nothing after MOFF
    QTest::addColumn<bool>("onMeanwhile"); // ON pressed while MOFF waits
    QTest::addColumn<QStringList>("told"); // MOFF's reports

    QTest::newRow("ON pressed behind a silent MOFF that switched off") << false << true << QStringList();
    QTest::newRow("the supply goes mute after MOFF") << true << false << QStringList{"-2"};
}

void TestSchedule::silentOffIsToldOnce()
{
    QFETCH(bool, mute);
    QFETCH(bool, onMeanwhile);
    QFETCH(QStringList, told);

    WorkerRig rig;
    QVERIFY(rig.start(10, 200));
    QSignalSpy errors(&rig.worker, &ps_thread::replyErrorSignal);
    const auto offReports = [&] {
        QStringList reports;
        for (const QList<QVariant> &error : qAsConst(errors)) {
            if (error.at(0).toString().startsWith(QLatin1String("MOFF")))
                reports << QString::number(error.at(1).toInt());
        }
        return reports;
    };
    // The wire as it stood when MOFF was told of, in the worker's thread.
    QMutex toldLock;
    QStringList wireWhenTold;
    connect(&rig.worker, &ps_thread::replyErrorSignal, &rig.worker,
            [&](const QString &command, int) {
                if (!command.startsWith(QLatin1String("MOFF")))
                    return;
                QMutexLocker lock(&toldLock);
                wireWhenTold = rig.sim.requests();
            },
            Qt::DirectConnection);
    rig.betweenTicks([&] {
        rig.sim.setOutputOn(true);
        rig.sim.beSilent(QStringLiteral("MOFF"), 1);
        if (mute)
            rig.sim.beSilent(QString());
        rig.sim.clearRequests();
        rig.worker.set_task(TASK_MODULE_OFF);
    });
    QVERIFY(SimulatedSupply::waitUntil([&] { return rig.sim.requests().contains("MOFF"); }, 20000));
    if (onMeanwhile)
        rig.worker.set_task(TASK_MODULE_ON);
    const auto afterOff = [&] {
        const QStringList wire = rig.sim.requests();
        return wire.mid(wire.indexOf(QStringLiteral("MOFF")));
    };
    // MOFF waits its 10 s; the clock only catches a hang.
    if (mute) {
        QVERIFY(SimulatedSupply::waitUntil([&] { return !offReports().isEmpty(); }, 60000));
        // Told while the first poll after MOFF runs, once its status query
        // went unanswered.
        // Told in the first poll after MOFF, right after its status query
        // went unanswered.
        QMutexLocker lock(&toldLock);
        const QStringList sent = wireWhenTold.mid(wireWhenTold.indexOf(QStringLiteral("MOFF")) + 1);
        QCOMPARE(sent.last(), QStringLiteral("MPLST"));
        QCOMPARE(sent.count(QStringLiteral("MRG:130")), 1);
    } else {
        // A whole poll after MON, whose status word shows the output on.
        QVERIFY(SimulatedSupply::waitUntil(
            [&] {
                const QStringList wire = afterOff();
                return wire.contains("MON") && wire.mid(wire.indexOf("MON")).contains("MSRV:MAX:?");
            },
            60000));
        QCOMPARE(afterOff().mid(0, 3), (QStringList{"MOFF", "MST", "MON"}));
        QVERIFY(rig.sim.state().outputOn);
    }
    rig.worker.requestInterruption();
    QVERIFY(rig.stop());
    QCOMPARE(offReports(), told);
}

// The supply answers in order and late: the first read of a window's tick
// misses its wait, and the second waits past its own wait for the line owed
// before its reply. A window's task queued meanwhile would not go next (it
// waits for the next tick), so it does not end that wait: the second reply
// is taken, and only the first read is reported unanswered.
void TestSchedule::windowTaskLeavesTheWaitBehindAnOwedLine()
{
    WorkerRig rig;
    QVERIFY(rig.start(10, 400));
    rig.betweenTicks([&] {
        rig.sim.delayReply(QStringLiteral("MRT"), 1000, 1);
        rig.sim.updateState([](SimState &st) { st.id = QStringLiteral("PS-00043"); });
        rig.sim.clearRequests();
        rig.clearEvents();
        rig.worker.set_task(TASK_READ_TEMPERATURE);
        rig.worker.set_task(TASK_READ_ID);
    });
    QVERIFY(SimulatedSupply::waitUntil([&] { return rig.sim.requests().contains("MRID"); }, 10000));
    rig.worker.set_task(TASK_READ_STATUS);
    QVERIFY(SimulatedSupply::waitUntil([&] { return rig.sim.requests().contains("MST"); }, 10000));
    QVERIFY(SimulatedSupply::waitUntil([&] { return rig.allEvents().contains("status_read"); }, 10000));
    QVERIFY(rig.stop());
    // The first read's wait ran out, so the second goes behind a status
    // query that proves the step.
    QCOMPARE(rig.sim.requests().mid(0, 4), (QStringList{"MRT", "MST", "MRID", "MST"}));
    QCOMPARE(errorsIn(rig.allEvents()), QStringList{"replyErrorSignal(-2)"});
    for (const WorkerEvent &e : rig.allEventRecords()) {
        if (e.text == QLatin1String("id_read")) {
            QCOMPARE(e.record.ID, QStringLiteral("PS-00043"));
            return;
        }
    }
    QFAIL("no id_read");
}

// A lost reply does not swallow the refusal of the next command: the
// refusal is reported with its own code for its own command ("#NAK:12" for
// the set current), and a non-positive code is still a refusal.
void TestSchedule::refusalKeepsItsCode()
{
    WorkerRig rig;
    QVERIFY(rig.start(10, 200));
    bool ok = false;
    const QStringList lines = rig.runTick({task(TASK_READ_TEMPERATURE), task(TASK_SET_CURRENT),
                                           task(TASK_SET_LOOP_CURRENT)},
                                          &ok, [&] {
                                              rig.sim.beSilent(QStringLiteral("MRT"), 1);
                                              rig.sim.refuse(QStringLiteral("MWI"), 12, 1);
                                              rig.sim.replaceReply(QStringLiteral("LOOP"), "#NAK:-2\r\n", 1);
                                          });
    QVERIFY(ok);
    QCOMPARE(lines.mid(0, 2), (QStringList{"MRT", "MST"}));
    QVERIFY(lines.value(2).startsWith(QLatin1String("MWI:")));
    QCOMPARE(errorsIn(rig.tickEvents()),
             (QStringList{"replyErrorSignal(-2)", "replyErrorSignal(12)", "replyErrorSignal(-1)"}));
    QVERIFY(rig.stop());
}

// Replies that end LF CR instead of CR LF give the same clean values.
void TestSchedule::lfCrLineEnds()
{
    WorkerRig rig;
    QVERIFY(rig.start(10, 300));
    bool ok = false;
    rig.runTick({task(TASK_READ_ID), task(TASK_READ_LIMITS), task(TASK_READ_FLOAT_MODE),
                 task(TASK_MODULE_ON), task(TASK_READ_VERSION_MODEL_CAPABILITIES)},
                &ok, [&] { rig.sim.endLinesLfCr(QString()); });
    QVERIFY(ok);
    QVERIFY(errorsIn(rig.tickEvents()).isEmpty());
    const ps_data d = rig.snapshot();
    const SimState s = rig.sim.state();
    QCOMPARE(d.ID, QStringLiteral("PS-00042"));
    QCOMPARE(d.fw_version, s.firmwareVersion);
    QCOMPARE(d.capabilities, s.memory.value(130));
    for (const QString &field : recordTexts(d))
        QVERIFY2(!field.contains(QLatin1Char('\n')), qPrintable(field));
    QVERIFY(rig.stop());
}

// The fault registers: all five are read whatever each gets; they are
// stored (and announced) only when all five were answered.
void TestSchedule::faultReads_data()
{
    QTest::addColumn<QString>("refused"); // fault query to refuse, if any
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("all answered") << QString() << QStringList{"1", "0", "A0", "0", "FF"};
    QTest::newRow("third refused") << "MFT:2" << QStringList{"0", "0", "0", "0", "0"};
    QTest::newRow("first refused") << "MFT:0" << QStringList{"0", "0", "0", "0", "0"};
}

void TestSchedule::faultReads()
{
    QFETCH(QString, refused);
    QFETCH(QStringList, texts);

    WorkerRig rig;
    QVERIFY(rig.start(10, 300));
    bool ok = false;
    const QStringList lines = rig.runTick({task(TASK_READ_FAULTS)}, &ok, [&] {
        const QStringList regs{"1", "0", "A0", "0", "FF"};
        for (int n = 0; n < 5; ++n)
            rig.sim.setFault(n, regs.at(n));
        if (!refused.isEmpty())
            rig.sim.refuse(refused, 5, 1);
    });
    QVERIFY(ok);
    QCOMPARE(lines, (QStringList{"MFT:0", "MFT:1", "MFT:2", "MFT:3", "MFT:4"}));
    const QStringList events = rig.tickEvents();
    QCOMPARE(errorsIn(events), refused.isEmpty() ? QStringList() : QStringList{"replyErrorSignal(5)"});
    QCOMPARE(events.filter("faults_ready").size(), refused.isEmpty() ? 1 : 0);
    const ps_data d = rig.lastRecord();
    for (int n = 0; n < 5; ++n)
        QCOMPARE(d.faults[n], refused.isEmpty() ? texts.at(n) : rig.recordBefore().faults[n]);
    QVERIFY(rig.stop());
}

// A window's read that goes out between the poll's "VER" and its memory
// read does not cost the poll its announcement of what it read.
void TestSchedule::windowReadInsideThePollKeepsItsAnnouncements()
{
    WorkerRig rig;
    HeldVersion version(rig.sim);
    QVERIFY(rig.start(10, 300));
    rig.betweenTicks([&] {
        version.arm();
        rig.sim.clearRequests();
        rig.clearEvents();
    });
    QVERIFY(rig.sim.waitForRequests(1, 5000));
    rig.worker.set_task(TASK_READ_MEMORY_CELL, QStringLiteral("20"));
    version.release();
    QVERIFY(SimulatedSupply::waitUntil([&] { return rig.sim.requests().contains("MSRV:MAX:?"); }, 20000));
    rig.betweenTicks([] {});
    QVERIFY(rig.stop());
    QCOMPARE(rig.sim.requests().mid(0, 3), (QStringList{"VER", "MRG:20", "MRG:130"}));
    const QStringList events = rig.allEvents();
    const int read = events.indexOf("memory_data_read(20)");
    QVERIFY(read >= 0);
    QVERIFY2(events.indexOf("version_model_capabilities_read", read) > read, qPrintable(events.join(' ')));
}

QTEST_GUILESS_MAIN(TestSchedule)
#include "tst_ps_thread_schedule.moc"
