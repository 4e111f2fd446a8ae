// The worker's life: connecting, the first tick and the poll per model,
// queued tasks replacing the poll, stop and restart, the recorded socket
// error, and connections that fail or break.

#include <QtTest>

#include "logging/loggers.h"
#include "sim/silent_listener.h"
#include "support/worker_rig.h"

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <QSemaphore>

namespace {

// Swaps the worker's logger for one that keeps its lines in memory. Only
// while no worker thread runs.
class CapturedLog
{
public:
    CapturedLog() : sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)), saved(psThreadLogger)
    {
        auto logger = std::make_shared<spdlog::logger>("PsThread", sink);
        logger->set_pattern("%l %v");
        logger->set_level(spdlog::level::trace);
        psThreadLogger = logger;
    }
    ~CapturedLog() { psThreadLogger = saved; }

    QStringList lines() const
    {
        QStringList out;
        for (const std::string &l : sink->last_formatted())
            out << QString::fromStdString(l).trimmed();
        return out;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
    LoggerPtr saved;
};

// Holds the worker thread at one of its log lines until the test lets it go
// (bounded), so that a step of the GUI thread lands at that very point of the
// run. Only while no worker thread runs when it is installed or removed.
class HoldAtLogLine
{
public:
    explicit HoldAtLogLine(const QString &line)
        : sink(std::make_shared<Sink>(line.toStdString())), saved(psThreadLogger)
    {
        auto logger = std::make_shared<spdlog::logger>("PsThread", sink);
        logger->set_level(spdlog::level::trace);
        psThreadLogger = logger;
    }
    ~HoldAtLogLine() { psThreadLogger = saved; }

    // Waits (bounded) until the worker is held there.
    bool waitReached() { return sink->reached.tryAcquire(1, 5000); }
    void release() { sink->gate.release(); }

private:
    // Without a lock of its own: the held thread sits inside it while the
    // other thread goes on logging.
    struct Sink : spdlog::sinks::base_sink<spdlog::details::null_mutex>
    {
        explicit Sink(std::string line) : line(std::move(line)) {}
        void sink_it_(const spdlog::details::log_msg &msg) override
        {
            if (std::string(msg.payload.data(), msg.payload.size()) != line)
                return;
            reached.release();
            gate.tryAcquire(1, 5000);
        }
        void flush_() override {}

        const std::string line;
        QSemaphore gate;
        QSemaphore reached;
    };

    std::shared_ptr<Sink> sink;
    LoggerPtr saved;
};

// The socket states the worker relays, recorded as it emits them (in the
// worker thread), under a lock.
class StateLog
{
public:
    explicit StateLog(ps_thread &worker)
        : connection(QObject::connect(&worker, &ps_thread::signalStateChanged,
                                      [this](QAbstractSocket::SocketState s) {
                                          QMutexLocker l(&lock);
                                          states << s;
                                      }))
    {
    }
    ~StateLog() { QObject::disconnect(connection); }

    QList<QAbstractSocket::SocketState> all() const
    {
        QMutexLocker l(&lock);
        return states;
    }
    QAbstractSocket::SocketState last() const
    {
        QMutexLocker l(&lock);
        return states.isEmpty() ? QAbstractSocket::UnconnectedState : states.last();
    }
    bool isEmpty() const { return all().isEmpty(); }

private:
    mutable QMutex lock;
    QList<QAbstractSocket::SocketState> states;
    QMetaObject::Connection connection;
};

} // namespace

class TestPsThread : public QObject
{
    Q_OBJECT

private slots:
    void pollSequence_data();
    void pollSequence();
    void taskQueuedDuringAPollGoesNext();
    void setTaskQueuesInOrder();
    void taskQueuedOnConnectedStateRuns();
    void passwordMaskedInTrace();
    void stopAndRestart();
    void silentSupplyKeepsConnection();
    void stopDuringSilentPoll();
    void failedConnection_data();
    void failedConnection();
    void connectionDroppedMidTick();
    void handshakeNeverCompletes_data();
    void handshakeNeverCompletes();
    void longParametersCutInTrace();
};

void TestPsThread::pollSequence_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("capabilities");
    QTest::addColumn<bool>("trigger");
    QTest::addColumn<bool>("polarity");

    QTest::newRow("KORV-MX plain") << "KORV-MX" << "AIN" << false << false;
    QTest::newRow("KORV-MX with TRIG") << "KORV-MX" << "AIN,TRIG" << true << false;
    QTest::newRow("KORV-MX-Q with inverter") << "KORV-MX-Q" << "AIN,POLARITY_INVERTER" << false << true;
    QTest::newRow("KORV-MX-3T4 by model") << "KORV-MX-3T4" << "" << true << false;
    QTest::newRow("TELU by model") << "TELU" << "" << true << false;
    QTest::newRow("trigger word is case-sensitive") << "KORV-MX" << "trig" << false << false;
    QTest::newRow("both") << "KORV-MX-Q" << "TRIG POLARITY_INVERTER" << true << true;
}

void TestPsThread::pollSequence()
{
    QFETCH(QString, model);
    QFETCH(QString, capabilities);
    QFETCH(bool, trigger);
    QFETCH(bool, polarity);

    WorkerRig rig(model);
    rig.sim.setCapabilities(capabilities);
    QVERIFY(rig.start(10, 300, false));

    // First tick: the two slew-rate reads queued at connect. Second: the poll
    // on a fresh record (no trigger or polarity yet). Third: the poll with
    // what the second one learnt.
    QStringList expected{"MSRI:?", "MSRV:?"};
    expected << WorkerRig::pollLines(false, false) << WorkerRig::pollLines(trigger, polarity);
    QVERIFY(rig.sim.waitForRequests(expected.size(), 5000));
    QCOMPARE(rig.sim.requests().mid(0, expected.size()), expected);
    QVERIFY(rig.stop());

    const QStringList events = rig.allEvents();
    QCOMPARE(events.mid(0, 4),
             (QStringList{"slew_rate_I_ready", "data_ready", "slew_rate_V_ready", "data_ready"}));
    QCOMPARE(rig.snapshot().model, model);
}

// A task queued while a poll runs goes out right after the exchange in
// flight (here the poll's first, answered late), and the poll goes on after
// it; the next tick is a whole poll.
void TestPsThread::taskQueuedDuringAPollGoesNext()
{
    WorkerRig rig;
    rig.worker.set_current(2.5);
    QVERIFY(rig.start(10, 3000));

    // Late enough that the task is surely queued while it waits.
    rig.betweenTicks([&] {
        rig.sim.clearRequests();
        rig.sim.delayReply(QStringLiteral("VER"), 1000, 1);
    });
    QVERIFY(rig.sim.waitForRequests(1, 5000));
    QCOMPARE(rig.sim.requests().value(0), QStringLiteral("VER"));
    rig.worker.set_task(TASK_SET_CURRENT);

    const QStringList poll = WorkerRig::pollLines(false, false);
    QVERIFY(rig.sim.waitForRequests(1 + 2 * poll.size(), 5000));
    const QStringList lines = rig.sim.requests();
    QStringList expected = poll;
    expected.insert(1, QStringLiteral("MWI:2.5000000000"));
    QCOMPARE(lines.mid(0, expected.size()), expected);
    QCOMPARE(lines.mid(expected.size(), poll.size()), poll);
}

void TestPsThread::setTaskQueuesInOrder()
{
    ps_thread worker(50);
    worker.set_task(TASK_READ_STATUS);
    worker.set_task(TASK_READ_MEMORY_CELL, QStringLiteral("7"));
    worker.set_task(TASK_WRITE_MEMORY_CELL, QStringLiteral("4"), QStringLiteral("x"));
    worker.set_task(TASK_WRITE_REGISTER, QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"));
    worker.set_task(99);

    const QList<ps_task> tasks = PsThreadTestAccess::tasks(worker);
    QCOMPARE(tasks.size(), 5);
    const QList<QStringList> params{{""}, {"7"}, {"4", "x"}, {"a", "b", "c"}, {""}};
    const QList<int> ids{5, 9, 10, 62, 99};
    for (int i = 0; i < tasks.size(); ++i) {
        QCOMPARE(tasks.at(i).id, ids.at(i));
        QCOMPARE(tasks.at(i).params, params.at(i));
    }
}

// The socket announces the connection while the worker still sets it up: a
// window that queues a task as soon as it hears of it (the EPICS window's
// file reads) must not lose the task when the first tick is prepared.
void TestPsThread::taskQueuedOnConnectedStateRuns()
{
    HoldAtLogLine hold(QStringLiteral("Event loop started"));
    WorkerRig rig;
    connect(&rig.worker, &ps_thread::signalStateChanged, &rig.worker,
            [&](QAbstractSocket::SocketState s) {
                if (s != QAbstractSocket::ConnectedState)
                    return;
                // The window's task lands while the worker is at its last
                // step before the first tick.
                QVERIFY(hold.waitReached());
                rig.worker.set_task(TASK_MODULE_ON);
                hold.release();
            });
    QVERIFY(rig.start(10, 300, false));

    QVERIFY(rig.sim.waitForRequests(3, 5000));
    QCOMPARE(rig.sim.requests().mid(0, 3), (QStringList{"MON", "MSRI:?", "MSRV:?"}));
    QVERIFY(rig.stop());
}

void TestPsThread::passwordMaskedInTrace()
{
    CapturedLog log;
    {
        WorkerRig rig;
        rig.worker.set_task(TASK_SET_PASSWORD, QStringLiteral("topsecret"));
        QVERIFY(rig.start(10, 300));
        bool ok = false;
        rig.runTick({WorkerRig::task(TASK_SET_PASSWORD, {QStringLiteral("topsecret")})}, &ok);
        QVERIFY(ok);
        QVERIFY(rig.stop());
    }
    const QStringList lines = log.lines();
    QVERIFY(lines.contains(QStringLiteral("trace set_task called, id command = 12, param1 = ***")));
    QVERIFY(lines.contains(
        QStringLiteral("trace execute_task called, command id = 12, command params = ***")));
    for (const QString &l : lines)
        QVERIFY2(!l.contains(QLatin1String("topsecret")), qPrintable(l));
}

void TestPsThread::stopAndRestart()
{
    WorkerRig rig;
    QSignalSpy finished(&rig.worker, &QThread::finished);
    StateLog states(rig.worker);
    QVERIFY(rig.start(10, 300));
    QCOMPARE(rig.worker.last_socket_error(), QAbstractSocket::UnknownSocketError);

    // The supply goes away: the error is recorded for the main window and
    // stays readable after the run.
    connect(&rig.worker, &ps_thread::signalStateChanged, &rig.worker,
            [&](QAbstractSocket::SocketState s) {
                if (s == QAbstractSocket::UnconnectedState)
                    rig.worker.quit();
            });
    rig.sim.dropAllConnections();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    QVERIFY(rig.stop());
    QCOMPARE(rig.worker.last_socket_error(), QAbstractSocket::RemoteHostClosedError);
    QVERIFY(!rig.worker.last_socket_error_text().isEmpty());
    // The record keeps what it knew (failed reads into a field keep it too).
    QCOMPARE(rig.snapshot().ID, QStringLiteral("PS-00042"));

    // Tasks queued while stopped are dropped; the new run starts clean.
    rig.worker.set_task(TASK_MODULE_ON);
    rig.sim.clearRequests();
    const int firstConnection = rig.sim.lastConnectionId();
    QVERIFY(rig.start(10, 300));
    QVERIFY(rig.sim.lastConnectionId() != firstConnection);
    QCOMPARE(rig.worker.last_socket_error(), QAbstractSocket::UnknownSocketError);
    QVERIFY(rig.worker.last_socket_error_text().isEmpty());
    const QStringList lines = rig.sim.requests();
    QCOMPARE(lines.mid(0, 3), (QStringList{"MSRI:?", "MSRV:?", "VER"}));
    QVERIFY(!lines.contains(QStringLiteral("MON")));
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty()
                                 && states.last() == QAbstractSocket::ConnectedState,
                             5000);

    QVERIFY(rig.stop());
    QCOMPARE(finished.count(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.openConnectionCount(), 0, 5000);
}

void TestPsThread::silentSupplyKeepsConnection()
{
    WorkerRig rig;
    QVERIFY(rig.start(10, 200));
    bool ok = false;
    const QStringList lines =
        rig.runTick({WorkerRig::task(TASK_READ_TEMPERATURE), WorkerRig::task(TASK_READ_ID),
                     WorkerRig::task(TASK_SET_LOOP_CURRENT)},
                    &ok, [&] { rig.sim.beSilent(QString(), 4); });
    QVERIFY(ok);
    // Each unanswered exchange is given up on its own; the connection stays.
    // A line without an echo could be an owed read's: a query without
    // effect goes in front of each request to tell them apart, another one
    // while the first is owed too.
    QCOMPARE(lines, (QStringList{"MRT", "MST", "MRID", "VER", "LOOP:I"}));
    QCOMPARE(rig.tickEvents(),
             (QStringList{"replyErrorSignal(-2)", "temperature_read", "data_ready",
                          "replyErrorSignal(-2)", "id_read", "data_ready",
                          "replyErrorSignal(-1)", "data_ready"}));
    rig.runTick({WorkerRig::task(TASK_READ_ID)}, &ok);
    QVERIFY(ok);
    QCOMPARE(rig.tickEvents(), (QStringList{"id_read", "data_ready"}));
    QCOMPARE(rig.worker.last_socket_error(), QAbstractSocket::UnknownSocketError);
    QCOMPARE(rig.sim.openConnectionCount(), 1);
}

// Stopping while a silent supply holds up a poll gives up the rest of the
// tick instead of waiting out every exchange of it.
void TestPsThread::stopDuringSilentPoll()
{
    WorkerRig rig;
    QVERIFY(rig.start(10, 300));
    int before = 0;
    rig.betweenTicks([&] {
        rig.sim.beSilent(QString());
        before = rig.sim.requests().size();
    });
    QVERIFY(rig.sim.waitForRequests(before + 1, 5000));
    rig.worker.requestInterruption();
    QVERIFY(rig.stop(5000));
    // The poll's first task (two exchanges) may finish; nothing after it is
    // sent, where the whole poll would be about twenty exchanges.
    QVERIFY2(rig.sim.requests().size() <= before + 2,
             qPrintable(rig.sim.requests().mid(before).join(' ')));
}

void TestPsThread::failedConnection_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");   // "sim" = the simulator's port
    QTest::addColumn<QString>("logged");

    QTest::newRow("host name") << "localhost" << "sim" << "error The host localhost is invalid";
    QTest::newRow("empty address") << "" << "sim" << "error The host  is invalid";
    QTest::newRow("port not a number") << "127.0.0.1" << "abc"
                                       << "debug ip_address = 127.0.0.1, ip_port = abc";
    QTest::newRow("nothing listening") << "127.0.0.1" << "closed"
                                       << "info Socket timeout is set to 2000, waiting connection";
}

void TestPsThread::failedConnection()
{
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, logged);

    CapturedLog log;
    WorkerRig rig;
    QVERIFY(rig.sim.start());
    QSignalSpy finished(&rig.worker, &QThread::finished);
    QSignalSpy replies(&rig.worker, &ps_thread::data_ready);
    ps_settings settings = rig.worker.settings();
    settings.ip_address = address;
    if (port == QLatin1String("sim")) {
        settings.ip_port = rig.sim.portText();
    } else if (port == QLatin1String("closed")) {
        SimulatedSupply gone;
        QVERIFY(gone.start());
        settings.ip_port = gone.portText();
        gone.stop();
    } else {
        settings.ip_port = port;
    }
    settings.wait_time = 200;
    settings.connect_timeout = 2000;
    rig.worker.set_settings(settings);
    rig.worker.start();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    QVERIFY(rig.stop());
    QCOMPARE(rig.sim.connectionIds().size(), 0);
    QCOMPARE(replies.count(), 0);
    QVERIFY(rig.worker.last_socket_error() != QAbstractSocket::UnknownSocketError);
    QVERIFY(!rig.worker.last_socket_error_text().isEmpty());

    const QStringList lines = log.lines();
    QVERIFY2(lines.contains(logged), qPrintable(lines.join('\n')));
    QVERIFY(lines.contains(QStringLiteral("warning Socket timeout")));
    QVERIFY(!lines.contains(QStringLiteral("info Timer started")));
}

void TestPsThread::connectionDroppedMidTick()
{
    WorkerRig rig;
    QSignalSpy finished(&rig.worker, &QThread::finished);
    StateLog states(rig.worker);
    connect(&rig.worker, &ps_thread::signalStateChanged, &rig.worker,
            [&](QAbstractSocket::SocketState s) {
                if (s == QAbstractSocket::UnconnectedState)
                    rig.worker.quit();
            });
    QVERIFY(rig.start(10, 300));
    rig.betweenTicks([&] { rig.sim.dropConnectionAfter(4); });   // in the middle of the next poll
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    QVERIFY(rig.stop());
    QCOMPARE(rig.worker.last_socket_error(), QAbstractSocket::RemoteHostClosedError);
    QCOMPARE(states.last(), QAbstractSocket::UnconnectedState);
    // The rest of that tick failed at once instead of waiting for replies.
    QVERIFY(rig.allEvents().contains(QStringLiteral("replyErrorSignal(-2)")));
}

// A listener whose backlog is full never completes the handshake. A short
// connect wait ends as a time-out; a stop ends the attempt at once: the
// connect wait is set far beyond the bound below, so the thread ending
// within it shows the wait was not sat out.
void TestPsThread::handshakeNeverCompletes_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("connect wait runs out") << false;
    QTest::newRow("stopped while connecting") << true;
}

void TestPsThread::handshakeNeverCompletes()
{
    QFETCH(bool, stop);
    SilentListener listener;
    QVERIFY(listener.port() != 0);
    WorkerRig rig;
    QSignalSpy finished(&rig.worker, &QThread::finished);
    QMutex lock;
    QList<int> states;
    connect(&rig.worker, &ps_thread::signalStateChanged, [&](QAbstractSocket::SocketState s) {
        QMutexLocker l(&lock);
        states << int(s);
    });
    ps_settings settings = rig.worker.settings();
    settings.ip_address = QStringLiteral("127.0.0.1");
    settings.ip_port = QString::number(listener.port());
    settings.wait_time = 200;
    settings.connect_timeout = stop ? 600000 : 300;
    rig.worker.set_settings(settings);
    rig.worker.start();

    if (stop) {
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QMutexLocker l(&lock);
                return states.contains(QAbstractSocket::ConnectingState);
            }(),
            5000);
        QVERIFY(rig.worker.isRunning());
        rig.worker.requestInterruption();
        rig.worker.quit();
        QVERIFY(rig.worker.wait(10000));
        QCOMPARE(rig.worker.last_socket_error(), QAbstractSocket::UnknownSocketError);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QCOMPARE(rig.worker.last_socket_error(), QAbstractSocket::SocketTimeoutError);
        QVERIFY(!rig.worker.last_socket_error_text().isEmpty());
    }
    QMutexLocker l(&lock);
    QCOMPARE(states.last(), int(QAbstractSocket::UnconnectedState));
}

// A waveform of 500000 points is queued and sent whole; the trace lines show
// its head and its size, never the whole text.
void TestPsThread::longParametersCutInTrace()
{
    QString points;
    for (int i = 0; i < 500000; ++i)
        points += QStringLiteral("0.123456:");
    points.chop(1);
    CapturedLog log;
    {
        WorkerRig rig;
        QVERIFY(rig.start(10, 3000));
        rig.worker.set_task(TASK_WAVE_POINTS, points);
        QTRY_VERIFY_WITH_TIMEOUT(rig.sim.requests().filter("WAVE:POINTS:").size() == 1, 10000);
        QCOMPARE(rig.sim.requests().filter("WAVE:POINTS:").first().size(), 12 + points.size());
        QVERIFY(rig.stop());
    }
    const QString size = QStringLiteral("... (%1 bytes)").arg(points.toUtf8().size());
    int cut = 0;
    for (const QString &line : log.lines()) {
        QVERIFY2(line.size() < 1024, qPrintable(line.left(200)));
        if (line.endsWith(size))
            ++cut;
    }
    QCOMPARE(cut, 2); // set_task and execute_task
}

QTEST_GUILESS_MAIN(TestPsThread)
#include "tst_ps_thread.moc"
