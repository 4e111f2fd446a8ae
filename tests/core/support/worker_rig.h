#pragma once

// A worker connected over loopback to a simulated supply, with a recorder of
// everything the worker emits. Used by the worker's tests and nowhere else.

#include "device/ps_data.h"
#include "device/ps_task.h"
#include "device/ps_thread.h"
#include "shared/ps_thread_access.h"
#include "sim/simulated_supply.h"

#include <QAtomicInt>
#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

// A field of the record by name ("ID", "mem[20]", "faults[2]", "status_reg",
// "current_avg"), as text.
QString recordField(const ps_data &d, const QString &name);
// Every text field of the record, the fault texts and the memory cells, each
// as "name=value".
QStringList recordTexts(const ps_data &d);

struct WorkerEvent
{
    QString text;       // "name" or "name(argument)"
    bool hasRecord = false;
    ps_data record;
};

class WorkerRig
{
public:
    explicit WorkerRig(const QString &model = QStringLiteral("KORV-MX"));
    ~WorkerRig();

    SimulatedSupply sim;
    ps_thread worker;

    // Points the worker at the simulator and starts it; with `settle` it
    // waits until the slew-rate tick and one poll tick have run.
    bool start(int refreshMs = 10, int waitMs = 300, bool settle = true);
    // Quits the worker's event loop and waits (bounded) for the thread.
    bool stop(int timeoutMs = 5000);

    // Runs `fn` in the worker thread between two ticks and waits for it.
    void betweenTicks(const std::function<void()> &fn);

    // Makes one tick of exactly these tasks: they are queued while the worker
    // sits between two ticks, after `setup` ran there too
    // (fault knobs set there cannot be used up by a poll). Returns the wire
    // lines of that tick, or an empty list plus ok=false on a time-out.
    // tickEvents() then holds what the tick emitted, recordBefore() the
    // worker's record as it was when the tick was queued.
    QStringList runTick(const QList<ps_task> &tasks, bool *ok,
                        const std::function<void()> &setup = {}, int timeoutMs = 5000);

    QStringList tickEvents() const;
    QList<WorkerEvent> tickEventRecords() const;
    ps_data lastRecord() const;   // record of the tick's last data_ready
    ps_data recordBefore() const { return before; }

    // Every event since start (or the last clearEvents), as text and whole.
    QStringList allEvents() const;
    QList<WorkerEvent> allEventRecords() const;
    int dataReadyCount() const;
    void clearEvents();

    // Copy of the worker's record, taken under its mutex.
    ps_data snapshot();

    static ps_task task(int id, const QStringList &params = {QString()});

    // The poll list's wire lines for a record in this state.
    static QStringList pollLines(bool trigger, bool polarity);

private:
    void record(const QString &text, const ps_data *rec = nullptr);

    mutable QMutex lock;
    QList<WorkerEvent> events;
    int dataReady = 0;
    // Tick capture: armed by runTick, done at the tick's last data_ready.
    bool armed = false;
    bool captured = false;
    int target = 0;
    int seen = 0;
    QList<WorkerEvent> tickEventsList;
    QStringList tickLines;
    ps_data before;
};

// Once armed, the supply holds its answer to the next "VER" (the poll's
// first line) until released, so that a test can place work inside a poll.
// Made before the worker starts.
class HeldVersion
{
public:
    explicit HeldVersion(SimulatedSupply &sim);
    // Whether the next "VER" is held.
    void arm(bool on = true) { armed->storeRelease(on ? 1 : 0); }
    // Answers the "VER" held.
    void release() { goes->release(); }

private:
    std::shared_ptr<QAtomicInt> armed = std::make_shared<QAtomicInt>(0);
    std::shared_ptr<QSemaphore> goes = std::make_shared<QSemaphore>();
};
