#include "device/task_schedule.h"

#include <algorithm>

#include "device/ps_data.h"
#include "device/task_table.h"
#include "logging/loggers.h"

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

bool TaskSchedule::isRead(int id)
{
    return !TaskTable::changesSupply(id);
}

int TaskSchedule::offPlace()
{
    // The operator's last word is OFF: an ON pressed before it and not yet
    // sent never goes out (a switch has one exchange, so one not yet sent
    // has not begun either). What was queued before that ON stays where it
    // is, behind the OFF.
    const auto unsentOn = [](const Entry &entry) { return entry.task.id == TASK_MODULE_ON && entry.done == 0; };
    const int ons = int(std::count_if(entries.cbegin(), entries.cend(), unsentOn));
    if (ons > 0) {
        entries.erase(std::remove_if(entries.begin(), entries.end(), unsentOn), entries.end());
        psThreadLogger->info("OFF pressed: {} ON pressed before it and not yet sent dropped", ons);
    }
    // Behind an OFF not yet sent, else right after the exchange in flight.
    int place = 0;
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).task.id == TASK_MODULE_OFF)
            place = i + 1;
    }
    return place;
}

int TaskSchedule::onPlace()
{
    // Every task in the tick was queued before the ON. A task under way
    // that changes the supply stays first; one that only reads lets the
    // others go right after its exchange in flight. The poll holds reads
    // only, so the tasks let into it stay ahead of it.
    const auto reads = std::stable_partition(entries.begin(), entries.end(), [](const Entry &entry) {
        return !isRead(entry.task.id);
    });
    return int(reads - entries.begin());
}

int TaskSchedule::admittedEnd() const
{
    int at = 0;
    while (at < entries.size() && entries.at(at).origin == Origin::Admitted)
        ++at;
    return at;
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
        if (task.id == TASK_MODULE_OFF)
            entries.insert(offPlace(), plan(task, Origin::Tick));
        else if (task.id == TASK_MODULE_ON)
            entries.insert(onPlace(), plan(task, Origin::Tick));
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
    // The switches are always let in, so the ONs left are those behind the
    // task looked at.
    int onsBehind = 0;
    for (const ps_task &task : qAsConst(queue))
        onsBehind += task.id == TASK_MODULE_ON ? 1 : 0;
    for (int i = 0; i < queue.size();) {
        const ps_task task = queue.at(i);
        if (task.id == TASK_MODULE_OFF) {
            entries.insert(offPlace(), plan(task, Origin::Admitted));
        } else if (task.id == TASK_MODULE_ON) {
            entries.insert(onPlace(), plan(task, Origin::Admitted));
            --onsBehind;
        } else if (current == Phase::Poll) {
            // Behind those let in before (a task of theirs under way
            // included), ahead of the poll exchanges left.
            entries.insert(admittedEnd(), plan(task, Origin::Admitted));
        } else if (onsBehind > 0 && !isRead(task.id)) {
            // A window's tick: goes with the ON behind it, which moves it
            // ahead of the reads.
            entries.append(plan(task, Origin::Admitted));
        } else {
            // Waits for the next tick; the rest keeps its order behind it.
            ++i;
            continue;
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
