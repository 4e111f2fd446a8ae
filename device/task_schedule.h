#pragma once

#include <QList>

#include <functional>

#include "device/ps_task.h"

class ps_data;

// What one tick of the worker runs, one exchange with the supply at a time.
//
// A task is the list of its exchanges (most have one; the identity read has
// two, the fault read five); the schedule hands out one exchange at a time
// and decides after each what goes next. A task's own exchanges keep their
// order.
//
// A tick runs either the poll (reads only) or the tasks the windows queued
// since the last tick, in queue order. Whether they were queued between two
// ticks or during one, and whatever the tick runs:
// - OFF goes right after the exchange in flight, even inside a task of
//   several exchanges, ahead of everything queued before it but an earlier
//   OFF: the output is switched off as soon as the wire allows. An ON
//   pressed before it and not yet sent is dropped, since the operator's
//   last word is OFF: it never goes out after MOFF. The tasks queued before
//   that ON keep their order behind MOFF.
// - ON goes right after the exchange in flight too, passing the reads, but
//   never a task queued before it that changes the supply: the settings the
//   operator chose before pressing ON (a loop mode, limits and their save, a
//   set-point) go first, in their order, right after the exchange in flight
//   and ahead of the reads, so that the output comes live with them.
// Other tasks queued during a poll go out, in order, right after the
// exchange in flight and the switches, ahead of the poll exchanges left (a
// task of theirs runs whole before the next); during a window's tasks they
// wait for the next tick, in order, unless an ON queued after them takes
// them along. No task stops the tick: an unanswered or refused exchange is
// followed by the next.
class TaskSchedule
{
public:
    using Exchange = std::function<void()>;
    // The exchanges of a task, in order; at least one (a task that sends
    // nothing has one that does its work).
    using Planner = std::function<QList<Exchange>(const ps_task &)>;

    // What the tick runs.
    enum class Phase {
        Idle,   // between ticks
        Poll,   // the poll
        Window, // the tasks windows queued
    };

    // One exchange as the tick runs it.
    struct Step
    {
        ps_task task;      // the task it belongs to
        Exchange exchange;
        bool first = false; // the task's first exchange: the task begins
        bool last = false;  // its last: the task is done
    };

    explicit TaskSchedule(Planner planner);

    // The poll for a supply as earlier ticks read it.
    static QList<ps_task> pollFor(const ps_data &data);

    void startPoll(const QList<ps_task> &poll);
    // The tick runs every task of `queue` (which it empties), the switches
    // and what ON keeps ahead of it first.
    void startQueued(QList<ps_task> &queue);

    // ON and OFF: they never wait for the tick's reads.
    static bool isSwitch(int id);
    // A task none of whose exchanges changes the supply (a query, the
    // sync): ON passes it.
    static bool isRead(int id);

    // Moves from `queue` the tasks that go out in this tick, each in its
    // place; the rest stays queued, in order.
    void admit(QList<ps_task> &queue);
    // Whether admit() would let in any task of `queue` now.
    bool admits(const QList<ps_task> &queue) const;
    // Whether a task `id` is in this tick and nothing of it went out yet.
    bool holdsUnsent(int id) const;

    // The next exchange of the tick; false when it is over (the schedule is
    // then idle).
    bool next(Step &step);

    Phase phase() const { return current; }
    // How many poll tasks of this tick have begun.
    int pollPosition() const;
    // Drops the rest of the tick; true when a task had begun and not ended.
    bool clear();

private:
    // Where a task comes from.
    enum class Origin {
        Tick,     // the poll, or the tasks the tick began with
        Admitted, // queued during the tick
    };
    struct Entry
    {
        ps_task task;
        QList<Exchange> exchanges;
        int done = 0; // exchanges handed out
        Origin origin = Origin::Tick;
    };

    Entry plan(const ps_task &task, Origin origin) const;
    // Where an OFF goes: behind an OFF not yet sent, else right after the
    // exchange in flight; an ON not yet sent is dropped.
    int offPlace();
    // Where an ON goes: moves the tasks that are not reads ahead of the
    // reads (each kind keeps its order) and returns the place behind them.
    int onPlace();
    // Where a task let into the poll goes: behind those let in before.
    int admittedEnd() const;

    Planner planner;
    QList<Entry> entries; // tasks with exchanges left, in the order they go
    Phase current = Phase::Idle;
    int pollTasks = 0; // in this tick's poll
};
