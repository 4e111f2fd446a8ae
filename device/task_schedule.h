#pragma once

#include <QList>

#include "device/ps_task.h"

class ps_data;

// What one tick of the worker runs, in order.
//
// A tick runs either the poll or the tasks the windows queued since the last
// tick. Tasks queued during the tick are let in between two exchanges
// (admit): a switch-off at once, ahead of everything but a switch-on queued
// before it (a window's tasks and their sync included); during the poll,
// every task, in order, ahead of the poll commands left. Everything else
// waits for the next tick, in order. No task stops the tick: an unanswered
// or refused one is followed by the next.
class TaskSchedule
{
public:
    // What the tick runs.
    enum class Phase {
        Idle,   // between ticks
        Poll,   // the poll, at pollPosition()
        Window, // the tasks windows queued
    };

    // The poll for a supply as earlier ticks read it.
    static QList<ps_task> pollFor(const ps_data &data);

    void startPoll(const QList<ps_task> &poll);
    void startWindowTasks(const QList<ps_task> &tasks);

    // Moves from `queue` the tasks that go out in this tick, each in its
    // place; the rest stays queued, in order.
    void admit(QList<ps_task> &queue);

    // The next task of the tick; false when it is over (the schedule is then
    // idle).
    bool next(ps_task &task);
    // The next task, only when it was let in during the tick and is due
    // before the rest of the tick (a task under way lets such tasks go
    // between two of its exchanges).
    bool nextAdmitted(ps_task &task);

    Phase phase() const { return current; }
    // How many poll commands of this tick have begun.
    int pollPosition() const;
    // Drops the rest of the tick.
    void clear();

private:
    // Where a step comes from.
    enum class Origin {
        Tick,     // the poll, or the tasks the tick began with
        Admitted, // queued during the tick
    };
    struct Step
    {
        ps_task task;
        Origin origin;
    };

    QList<Step> steps;
    Phase current = Phase::Idle;
    // The tick's poll, whole; what is left of it is in `steps`.
    QList<ps_task> poll;
};
