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

TaskSchedule::TaskSchedule(Planner planner) : planner(std::move(planner)) {}

TaskSchedule::Entry TaskSchedule::plan(const ps_task &task, Origin origin) const
{
    Entry entry;
    entry.task = task;
    entry.exchanges = planner(task);
    if (entry.exchanges.isEmpty())
        entry.exchanges.append(Exchange([] {}));
    entry.origin = origin;
    return entry;
}

bool TaskSchedule::isSwitch(int id)
{
    return id == TASK_MODULE_ON || id == TASK_MODULE_OFF;
}

int TaskSchedule::switchPlace() const
{
    // A switch has one exchange, so one not yet sent has not begun either.
    int place = 0;
    while (place < entries.size() && isSwitch(entries.at(place).task.id))
        ++place;
    return place;
}

void TaskSchedule::startPoll(const QList<ps_task> &poll)
{
    entries.clear();
    for (const ps_task &task : poll)
        entries.append(plan(task, Origin::Tick));
    pollTasks = poll.size();
    current = Phase::Poll;
}

void TaskSchedule::startQueued(QList<ps_task> &queue)
{
    entries.clear();
    pollTasks = 0;
    current = Phase::Window;
    for (const ps_task &task : qAsConst(queue)) {
        if (isSwitch(task.id))
            entries.insert(switchPlace(), plan(task, Origin::Tick));
        else
            entries.append(plan(task, Origin::Tick));
    }
    queue.clear();
}

int TaskSchedule::pollPosition() const
{
    if (current != Phase::Poll)
        return 0;
    int notBegun = 0;
    for (const Entry &entry : entries)
        notBegun += (entry.origin == Origin::Tick && entry.done == 0) ? 1 : 0;
    return pollTasks - notBegun;
}

void TaskSchedule::admit(QList<ps_task> &queue)
{
    if (current == Phase::Idle || queue.isEmpty())
        return;
    // Where the next task let in goes: behind those let in before (a task
    // of theirs under way included), ahead of the poll exchanges left; -1
    // when it waits for the next tick (a window's tasks keep their order).
    int at = -1;
    if (current == Phase::Poll) {
        at = 0;
        while (at < entries.size() && entries.at(at).origin == Origin::Admitted)
            ++at;
    }
    for (int i = 0; i < queue.size();) {
        const ps_task task = queue.at(i);
        if (isSwitch(task.id)) {
            // Right after the exchange in flight, even inside its task.
            const int place = switchPlace();
            entries.insert(place, plan(task, Origin::Admitted));
            if (at >= place)
                ++at;
        } else if (at < 0) {
            // Waits for the next tick; the rest keeps its order behind it.
            ++i;
            continue;
        } else {
            entries.insert(at++, plan(task, Origin::Admitted));
        }
        queue.removeAt(i);
    }
}

bool TaskSchedule::admits(const QList<ps_task> &queue) const
{
    if (current == Phase::Poll)
        return !queue.isEmpty();
    if (current == Phase::Idle)
        return false;
    for (const ps_task &task : queue) {
        if (isSwitch(task.id))
            return true;
    }
    return false;
}

bool TaskSchedule::holdsUnsent(int id) const
{
    for (const Entry &entry : entries) {
        if (entry.task.id == id && entry.done == 0)
            return true;
    }
    return false;
}

bool TaskSchedule::next(Step &step)
{
    if (entries.isEmpty()) {
        current = Phase::Idle;
        pollTasks = 0;
        return false;
    }
    Entry &entry = entries.first();
    step.task = entry.task;
    step.exchange = entry.exchanges.at(entry.done);
    step.first = entry.done == 0;
    ++entry.done;
    step.last = entry.done == entry.exchanges.size();
    if (step.last)
        entries.removeFirst();
    return true;
}

bool TaskSchedule::clear()
{
    const bool underWay = !entries.isEmpty() && entries.first().done > 0;
    entries.clear();
    current = Phase::Idle;
    pollTasks = 0;
    return underWay;
}
