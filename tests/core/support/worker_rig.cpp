/*
 * Test harness that runs a ps_thread worker against a SimulatedSupply over loopback and logs every
 * signal the worker emits, with a copy of the ps_data record when the signal carries one. start
 * configures and launches the worker; runTick swaps the task list in between ticks, then waits
 * until data_ready has been seen once per task and returns the request lines the simulator
 * received in that window. Events land in two lists under one mutex: events for the whole run and
 * tickEventsList for the armed tick only. recordField and recordTexts read record fields by name,
 * and HeldVersion lets a test stall the simulator on a VER request.
 */
#include "worker_rig.h"

#include "shared/loopback_settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>

// The record's text fields, for reading them by name.
#define PS_TEXT_FIELDS(X) \
    X(status) X(current) X(voltage) X(temperature) X(dc_link) X(leakage_current) \
    X(trigger_mode) X(float_mode) X(fw_version) X(model_complete) X(model) X(model_type) \
    X(capabilities) X(ID) X(privileges) X(loop_mode) X(update_mode) X(voltage_min) \
    X(voltage_max) X(current_min) X(current_max) X(parallel_mode) X(parallel_connections) \
    X(polarity) X(epics_db) X(epics_protocols) X(epics_startup) X(max_slew_rate_I) \
    X(max_slew_rate_V) X(slew_rate_I) X(slew_rate_V)

QString recordField(const ps_data &d, const QString &name)
{
    const int open = name.indexOf(QLatin1Char('['));
    if (open > 0) {
        const QString base = name.left(open);
        const int i = name.mid(open + 1, name.size() - open - 2).toInt();
        if (base == QLatin1String("mem"))
            return d.mem_values.value(i, QStringLiteral("<none>"));
        if (base == QLatin1String("faults"))
            return d.faults[i];
        if (base == QLatin1String("fault_regs"))
            return QString::number(d.fault_regs[i]);
    }
// Expands to one name comparison per entry of PS_TEXT_FIELDS, so a field added to that list
// becomes readable here and is also listed by recordTexts.
#define PS_FIELD(f) \
    if (name == QLatin1String(#f)) \
        return d.f;
    PS_TEXT_FIELDS(PS_FIELD)
#undef PS_FIELD
    if (name == QLatin1String("status_reg"))
        return QString::number(d.status_reg);
    if (name == QLatin1String("current_avg"))
        return d.current_avg->toString(4);
    qFatal("unknown field %s", qPrintable(name));
    return QString();
}

// Produces "name=value" lines for every text field, then each fault register text, then each
// memory value, in that order; status_reg, fault_regs and current_avg are not included.
QStringList recordTexts(const ps_data &d)
{
    QStringList out;
#define PS_TEXT(f) out << QStringLiteral(#f "=") + d.f;
    PS_TEXT_FIELDS(PS_TEXT)
#undef PS_TEXT
    for (int i = 0; i < ps_data::FAULT_REGISTERS; ++i)
        out << QStringLiteral("faults[%1]=").arg(i) + d.faults[i];
    for (int i = 0; i < d.mem_values.size(); ++i)
        out << QStringLiteral("mem[%1]=").arg(i) + d.mem_values.at(i);
    return out;
}

namespace {

// Pumps this thread's event loop for up to 5 ms per pass and sleeps 1 ms, so queued signals get
// delivered while polling; returns false once more than timeoutMs have passed without done
// becoming true.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

} // namespace

WorkerRig::WorkerRig(const QString &model) : sim(model), worker(10)
{
    // Direct connections: the recorder runs in the worker thread, inside the
    // tick, so a tick's events are complete when its last data_ready is seen.
    auto rec = [this](const char *name, const ps_data &d) {
        record(QString::fromLatin1(name), &d);
    };
// Each use connects one signal that carries a ps_data and logs it under the signal's own name
// together with a copy of the record.
#define RIG_RECORD(sig) \
    QObject::connect(&worker, &ps_thread::sig, [rec](ps_data d) { rec(#sig, d); })
    RIG_RECORD(status_read);
    RIG_RECORD(current_voltage_status_read);
    RIG_RECORD(temperature_read);
    RIG_RECORD(dc_link_read);
    RIG_RECORD(leakage_current_read);
    RIG_RECORD(version_model_capabilities_read);
    RIG_RECORD(loop_mode_read);
    RIG_RECORD(update_mode_read);
    RIG_RECORD(trigger_mode_read);
    RIG_RECORD(float_mode_read);
    RIG_RECORD(id_read);
    RIG_RECORD(limits_read);
    RIG_RECORD(EPICS_protocols_ready);
    RIG_RECORD(EPICS_db_ready);
    RIG_RECORD(EPICS_startup_ready);
    RIG_RECORD(max_slew_rate_I_ready);
    RIG_RECORD(max_slew_rate_V_ready);
    RIG_RECORD(slew_rate_I_ready);
    RIG_RECORD(slew_rate_V_ready);
    RIG_RECORD(data_ready);
#undef RIG_RECORD
    // Signals without a record are logged as text alone, with their arguments folded into the
    // name, for example "memory_cell_read_result(5,0)".
    QObject::connect(&worker, &ps_thread::memory_data_read,
                     [this](int cell) { record(QStringLiteral("memory_data_read(%1)").arg(cell)); });
    QObject::connect(&worker, &ps_thread::memory_cell_read_result, [this](int cell, int code) {
        record(QStringLiteral("memory_cell_read_result(%1,%2)").arg(cell).arg(code));
    });
    QObject::connect(&worker, &ps_thread::memory_data_write,
                     [this](int cell) { record(QStringLiteral("memory_data_write(%1)").arg(cell)); });
    QObject::connect(&worker, &ps_thread::password_set,
                     [this](int code) { record(QStringLiteral("password_set(%1)").arg(code)); });
    QObject::connect(&worker, &ps_thread::privileges_read,
                     [this] { record(QStringLiteral("privileges_read")); });
    QObject::connect(&worker, &ps_thread::void_sync_signal,
                     [this] { record(QStringLiteral("void_sync_signal")); });
    QObject::connect(&worker, &ps_thread::directPolarityRead,
                     [this] { record(QStringLiteral("directPolarityRead")); });
    QObject::connect(&worker, &ps_thread::replyErrorSignal, [this](const QString &, int code) {
        record(QStringLiteral("replyErrorSignal(%1)").arg(code));
    });
    QObject::connect(&worker, &ps_thread::faults_ready, [this](const QStringList &f) {
        record(QStringLiteral("faults_ready(%1)").arg(f.join(QLatin1Char(','))));
    });
}

// The worker is stopped first, then the simulator it talks to.
WorkerRig::~WorkerRig()
{
    stop();
    sim.stop();
}

ps_task WorkerRig::task(int id, const QStringList &params)
{
    ps_task t;
    t.id = id;
    t.params = params;
    return t;
}

// Builds the request lines one poll is expected to send: sixteen fixed lines, TRIG only when
// trigger is set, three more fixed lines, then POL only when polarity is set. Both false gives 19
// lines, both true gives 21.
QStringList WorkerRig::pollLines(bool trigger, bool polarity)
{
    QStringList lines = {QStringLiteral("VER"),       QStringLiteral("MRG:130"),
                         QStringLiteral("MRID"),      QStringLiteral("MPLST"),
                         QStringLiteral("MRT"),       QStringLiteral("MGC"),
                         QStringLiteral("MLIMITS:?"), QStringLiteral("PMODE"),
                         QStringLiteral("PCONNECTIONS"), QStringLiteral("LOOP:?"),
                         QStringLiteral("UPMODE:?"),  QStringLiteral("MFT:0"),
                         QStringLiteral("MFT:1"),     QStringLiteral("MFT:2"),
                         QStringLiteral("MFT:3"),     QStringLiteral("MFT:4")};
    if (trigger)
        lines << QStringLiteral("TRIG");
    lines << QStringLiteral("SETFLOAT:?") << QStringLiteral("MSRI:MAX:?")
          << QStringLiteral("MSRV:MAX:?");
    if (polarity)
        lines << QStringLiteral("POL");
    return lines;
}

// Runs in the worker thread through the direct connections. Every event goes to events; while
// armed and not yet captured it also goes to tickEventsList, and the target-th data_ready since
// arming copies sim.requests() into tickLines and sets captured, which stops the tick list from
// growing. With three tasks, capture happens on the third data_ready.
void WorkerRig::record(const QString &text, const ps_data *rec)
{
    WorkerEvent e;
    e.text = text;
    if (rec) {
        e.hasRecord = true;
        e.record = *rec;
    }
    QMutexLocker l(&lock);
    events.append(e);
    const bool isDataReady = text == QLatin1String("data_ready");
    if (isDataReady)
        ++dataReady;
    if (armed && !captured) {
        tickEventsList.append(e);
        if (isDataReady && ++seen == target) {
            tickLines = sim.requests();
            captured = true;
        }
    }
}

// The simulator is started only if it is not already listening, so a rig can be started again on
// the same server. With settle false this returns right after worker.start without waiting for any
// data.
bool WorkerRig::start(int refreshMs, int waitMs, bool settle)
{
    if (!sim.isListening() && !sim.start())
        return false;
    ps_settings settings = loopbackSettings(worker, sim.portText(), waitMs, 2000);
    settings.task_refresh = refreshMs;
    worker.set_settings(settings);
    // Taken before worker.start, so the settle wait counts only data_ready events from this run.
    const int startCount = dataReadyCount();
    worker.start();
    if (!settle)
        return true;
    // The slew-rate tick and one poll of at least 15 tasks.
    return waitUntil([&] { return dataReadyCount() >= startCount + 2 + 15; }, 10000);
}

// Returns false if the thread is still running after timeoutMs. The final processEvents delivers
// anything already queued to the calling thread before returning.
bool WorkerRig::stop(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // A quit that comes before the event loop runs is lost, so repeat it.
    while (worker.isRunning()) {
        worker.quit();
        if (worker.wait(50))
            break;
        if (clock.elapsed() > timeoutMs)
            return false;
    }
    QCoreApplication::processEvents();
    return true;
}

// Runs fn in the thread that owns the worker's tick timer and blocks until it returns. It must be
// called from another thread, since a blocking queued call into the caller's own thread deadlocks.
void WorkerRig::betweenTicks(const std::function<void()> &fn)
{
    QMetaObject::invokeMethod(PsThreadTestAccess::tickTimer(worker), fn,
                              Qt::BlockingQueuedConnection);
}

// Inside that call, setup runs first, the simulator's request log is cleared, capture is armed for
// tasks.size() data_ready events, and under the worker's own mutex the current record is saved in
// before and the task list replaced. An empty task list sets target to 0, which ++seen never
// equals, so that call always times out.
QStringList WorkerRig::runTick(const QList<ps_task> &tasks, bool *ok,
                               const std::function<void()> &setup, int timeoutMs)
{
    betweenTicks([&] {
        if (setup)
            setup();
        sim.clearRequests();
        {
            QMutexLocker l(&lock);
            armed = true;
            captured = false;
            target = tasks.size();
            seen = 0;
            tickEventsList.clear();
            tickLines.clear();
        }
        QMutexLocker hold(&PsThreadTestAccess::mutex(worker));
        before = PsThreadTestAccess::record(worker);
        PsThreadTestAccess::tasks(worker) = tasks;
    });
    const bool done = waitUntil(
        [&] {
            QMutexLocker l(&lock);
            return captured;
        },
        timeoutMs);
    QMutexLocker l(&lock);
    // Disarmed even on timeout, so later events stay out of the tick list; a timeout returns an
    // empty list and sets *ok to false.
    armed = false;
    if (ok)
        *ok = done;
    return done ? tickLines : QStringList();
}

QStringList WorkerRig::tickEvents() const
{
    QMutexLocker l(&lock);
    QStringList out;
    for (const WorkerEvent &e : tickEventsList)
        out << e.text;
    return out;
}

QList<WorkerEvent> WorkerRig::tickEventRecords() const
{
    QMutexLocker l(&lock);
    return tickEventsList;
}

// Walks the tick events backwards and returns the newest record; a default ps_data if no tick
// event carried one.
ps_data WorkerRig::lastRecord() const
{
    QMutexLocker l(&lock);
    for (int i = tickEventsList.size() - 1; i >= 0; --i) {
        if (tickEventsList.at(i).hasRecord)
            return tickEventsList.at(i).record;
    }
    return ps_data();
}

QStringList WorkerRig::allEvents() const
{
    QMutexLocker l(&lock);
    QStringList out;
    for (const WorkerEvent &e : events)
        out << e.text;
    return out;
}

QList<WorkerEvent> WorkerRig::allEventRecords() const
{
    QMutexLocker l(&lock);
    return events;
}

int WorkerRig::dataReadyCount() const
{
    QMutexLocker l(&lock);
    return dataReady;
}

// Clears only the whole-run list; the data_ready count and the tick list are kept.
void WorkerRig::clearEvents()
{
    QMutexLocker l(&lock);
    events.clear();
}

ps_data WorkerRig::snapshot()
{
    return worker.snapshot();
}

// Adds a handler that, on the first VER seen while armed holds 1, atomically sets it to 0 and
// waits up to 10 s for goes to be released before returning. It returns false on every line. armed
// and goes are captured by value and used through ->, so the handler shares them with this object.
HeldVersion::HeldVersion(SimulatedSupply &sim)
{
    sim.addCommandHandler([armed = armed, goes = goes](SimConnection &, const QString &line) {
        if (line == QLatin1String("VER") && armed->testAndSetOrdered(1, 0))
            goes->tryAcquire(1, 10000);
        return false;
    });
}
