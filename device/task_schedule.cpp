#include "device/task_schedule.h"

#include "device/ps_data.h"

QList<ps_task> TaskSchedule::pollFor(const ps_data &data)
{
    static const int head[] = {
        TASK_READ_VERSION_MODEL_CAPABILITIES, TASK_READ_ID, TASK_READ_CURRENT_VOLTAGE_STATUS,
        TASK_READ_TEMPERATURE, TASK_READ_LEAKAGE_CURRENT, TASK_READ_LIMITS, TASK_READ_PARALLEL_MODE,
        TASK_READ_PARALLEL_CONNECTIONS, TASK_READ_LOOP_MODE, TASK_READ_UPDATE_MODE, TASK_READ_FAULTS};
    const QStringList none{QString()};
    QList<ps_task> poll;
    for (int id : head)
        poll.append(ps_task{id, none});
    // Decided on what earlier ticks read; the identity task of this very
    // tick only affects the next one.
    if (supportsTrigger(data))
        poll.append(ps_task{TASK_READ_TRIGGER, none});
    poll.append(ps_task{TASK_READ_FLOAT_MODE, none});
    poll.append(ps_task{TASK_READ_MAX_SLEW_RATE_I, none});
    poll.append(ps_task{TASK_READ_MAX_SLEW_RATE_V, none});
    if (data.capabilities.contains(QLatin1String("POLARITY_INVERTER")))
        poll.append(ps_task{TASK_READ_POLARITY, none});
    return poll;
}

void TaskSchedule::startPoll(const QList<ps_task> &tasks)
{
    steps.clear();
    for (const ps_task &task : tasks)
        steps.append({task, Origin::Tick});
    poll = tasks;
    current = Phase::Poll;
}

int TaskSchedule::pollPosition() const
{
    if (current != Phase::Poll)
        return 0;
    int left = 0;
    for (const Step &step : steps)
        left += step.origin == Origin::Tick ? 1 : 0;
    return poll.size() - left;
}

void TaskSchedule::startWindowTasks(const QList<ps_task> &tasks)
{
    steps.clear();
    for (const ps_task &task : tasks)
        steps.append({task, Origin::Tick});
    current = Phase::Window;
    poll.clear();
}

void TaskSchedule::admit(QList<ps_task> &queue)
{
    if (current == Phase::Idle || queue.isEmpty())
        return;
    // Where the next task let in goes: ahead of the poll commands left; -1
    // when it waits for the next tick (a window's tasks keep their order).
    int at = -1;
    if (current == Phase::Poll) {
        at = 0;
        while (at < steps.size() && steps.at(at).origin == Origin::Admitted)
            ++at;
    }
    // A switch-on left queued holds every switch-off queued after it.
    bool switchOnLeft = false;
    for (int i = 0; i < queue.size();) {
        const ps_task task = queue.at(i);
        if (task.id == TASK_MODULE_OFF && !switchOnLeft) {
            // Ahead of everything, but never of a switch-on queued before it.
            int off = 0;
            for (int j = 0; j < steps.size(); ++j) {
                if (steps.at(j).task.id == TASK_MODULE_ON)
                    off = j + 1;
            }
            steps.insert(off, {task, Origin::Admitted});
            if (at >= off)
                ++at;
            queue.removeAt(i);
            continue;
        }
        if (at < 0 || task.id == TASK_MODULE_OFF) {
            // The rest keeps its order behind this one.
            switchOnLeft = switchOnLeft || task.id == TASK_MODULE_ON;
            ++i;
            continue;
        }
        steps.insert(at++, {task, Origin::Admitted});
        queue.removeAt(i);
    }
}

bool TaskSchedule::next(ps_task &task)
{
    if (steps.isEmpty()) {
        current = Phase::Idle;
        return false;
    }
    task = steps.takeFirst().task;
    return true;
}

bool TaskSchedule::nextAdmitted(ps_task &task)
{
    if (steps.isEmpty() || steps.first().origin != Origin::Admitted)
        return false;
    task = steps.takeFirst().task;
    return true;
}

void TaskSchedule::clear()
{
    steps.clear();
    current = Phase::Idle;
    poll.clear();
}
