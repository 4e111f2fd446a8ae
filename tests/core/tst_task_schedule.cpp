// What the worker's schedule runs next, exchange by exchange.

#include "device/ps_data.h"
#include "device/task_schedule.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

// Tasks by short names, so that a row reads like the wire; a name may carry
// a tag after a dot ("READ.1") to tell two tasks of the same kind apart.
const QMap<QString, int> &ids()
{
    static const QMap<QString, int> map = {
        {"ON", TASK_MODULE_ON},          {"OFF", TASK_MODULE_OFF},
        {"SET", TASK_SET_CURRENT},       {"SAVE", TASK_SAVE_MEMORY},
        {"READ", TASK_READ_MEMORY_CELL}, {"SYNC", TASK_SYNC},
        {"STATUS", TASK_READ_STATUS},    {"WRITE", TASK_WRITE_MEMORY_CELL},
        {"VER", TASK_READ_VERSION_MODEL_CAPABILITIES}, {"ID", TASK_READ_ID},
        {"FAULTS", TASK_READ_FAULTS},    {"UPMODE", TASK_SET_UPMODE_ANALOG},
    };
    return map;
}

// Exchanges per task where there are several, as the task table has them.
int exchangeCount(int id)
{
    switch (id) {
    case TASK_READ_VERSION_MODEL_CAPABILITIES:
    case TASK_SET_UPMODE_ANALOG:
        return 2;
    case TASK_READ_FAULTS:
        return 5;
    default:
        return 1;
    }
}

QList<ps_task> tasks(const QStringList &names)
{
    QList<ps_task> list;
    for (const QString &name : names)
        list.append(ps_task{ids().value(name.section(QLatin1Char('.'), 0, 0)), {name}});
    return list;
}

QStringList names(const QList<ps_task> &list)
{
    QStringList out;
    for (const ps_task &t : list)
        out << t.params.value(0);
    return out;
}

// A schedule whose exchanges write their names into `ran`: a task's name,
// or for a task of several exchanges its name and the exchange's number
// ("FAULTS/2").
struct Recorder
{
    QStringList ran;
    TaskSchedule schedule{[this](const ps_task &task) {
        QList<TaskSchedule::Exchange> exchanges;
        const int count = exchangeCount(task.id);
        const QString name = task.params.value(0);
        for (int n = 1; n <= count; ++n) {
            const QString shown = count == 1 ? name : QStringLiteral("%1/%2").arg(name).arg(n);
            exchanges.append([this, shown] { ran << shown; });
        }
        return exchanges;
    }};

    // Runs `count` exchanges, or to the end of the tick (-1); false when a
    // step is not marked as its task's first or last as it should be.
    bool run(int count = -1)
    {
        TaskSchedule::Step step;
        for (int i = 0; count < 0 || i < count; ++i) {
            if (!schedule.next(step))
                return count < 0;
            step.exchange();
            const QString shown = ran.last();
            const int slash = shown.indexOf(QLatin1Char('/'));
            const int n = slash < 0 ? 1 : shown.mid(slash + 1).toInt();
            if (step.first != (n == 1) || step.last != (n == exchangeCount(step.task.id)))
                return false;
        }
        return true;
    }
};

} // namespace

class TestTaskSchedule : public QObject
{
    Q_OBJECT

private slots:
    void admit_data();
    void admit();
    void seededQueues();
};

// A tick has begun with the poll or a window's tasks `tick` (queued before
// it began) and run `ran` exchanges; then `queued` come in ("+n" in it: n
// more exchanges run before the tasks after it come in).
void TestTaskSchedule::admit_data()
{
    QTest::addColumn<bool>("poll");        // `tick` is the tick's poll
    QTest::addColumn<QStringList>("tick");
    QTest::addColumn<int>("ran");
    QTest::addColumn<QStringList>("queued");
    QTest::addColumn<QStringList>("order"); // the exchanges the rest of the tick runs
    QTest::addColumn<QStringList>("left");  // what stays queued

    using L = QStringList;
    QTest::newRow("OFF overtakes reads and their sync")
        << false << L{"READ.1", "READ.2", "READ.3", "SYNC.a"} << 1 << L{"OFF"}
        << L{"OFF", "READ.2", "READ.3", "SYNC.a"} << L{};
    QTest::newRow("OFF overtakes writes")
        << false << L{"WRITE.1", "WRITE.2", "SAVE"} << 1 << L{"OFF"} << L{"OFF", "WRITE.2", "SAVE"}
        << L{};
    QTest::newRow("OFF never overtakes an ON queued before it")
        << false << L{"ON", "READ.1"} << 0 << L{"OFF"} << L{"ON", "OFF", "READ.1"} << L{};
    QTest::newRow("other commands wait for the next tick, ON does not")
        << false << L{"READ.1", "READ.2", "SYNC.a"} << 1 << L{"SET", "STATUS", "ON"}
        << L{"ON", "READ.2", "SYNC.a"} << L{"SET", "STATUS"};
    QTest::newRow("commands wait while a window's writes are left, switches in their order do not")
        << false << L{"WRITE.1", "SAVE", "READ.1"} << 1 << L{"SET", "OFF", "ON"}
        << L{"OFF", "ON", "SAVE", "READ.1"} << L{"SET"};
    QTest::newRow("ON then OFF overtake a window's writes")
        << false << L{"WRITE.1", "SAVE"} << 1 << L{"ON", "OFF"} << L{"ON", "OFF", "SAVE"} << L{};
    // The configuration window's reads go unanswered, a wait each: ON goes
    // after the read in flight, and OFF pressed while MON is on the wire
    // right after it.
    QTest::newRow("ON during a window's reads, OFF while MON is out")
        << false << L{"READ.1", "READ.2", "READ.3", "READ.4", "SYNC.a"} << 1
        << L{"ON", "+1", "OFF"} << L{"ON", "OFF", "READ.2", "READ.3", "READ.4", "SYNC.a"} << L{};
    QTest::newRow("a later sync stays behind the reads before it")
        << false << L{"READ.1", "READ.2"} << 1 << L{"OFF", "SYNC.b", "READ.3"} << L{"OFF", "READ.2"}
        << L{"SYNC.b", "READ.3"};

    // Queued between two ticks: the tick begins with it.
    QTest::newRow("OFF queued between ticks behind a window's batch")
        << false << L{"READ.1", "READ.2", "READ.3", "SYNC.a", "OFF"} << 0 << L{}
        << L{"OFF", "READ.1", "READ.2", "READ.3", "SYNC.a"} << L{};
    QTest::newRow("ON and OFF queued between ticks lead it in their order")
        << false << L{"READ.1", "ON", "READ.2", "OFF", "READ.3"} << 0 << L{}
        << L{"ON", "OFF", "READ.1", "READ.2", "READ.3"} << L{};

    // Between two exchanges of one task.
    QTest::newRow("OFF between the two exchanges of an update mode")
        << false << L{"UPMODE", "SAVE", "STATUS"} << 1 << L{"OFF"}
        << L{"OFF", "UPMODE/2", "SAVE", "STATUS"} << L{};
    QTest::newRow("a window's task waits for the rest of the task in flight and its tick")
        << false << L{"FAULTS"} << 2 << L{"SET", "OFF"}
        << L{"OFF", "FAULTS/3", "FAULTS/4", "FAULTS/5"} << L{"SET"};
    QTest::newRow("OFF between two fault reads of the poll, ahead of a read queued before it")
        << true << L{"ID", "FAULTS", "STATUS"} << 3 << L{"READ.1", "OFF"}
        << L{"OFF", "READ.1", "FAULTS/3", "FAULTS/4", "FAULTS/5", "STATUS"} << L{};
    QTest::newRow("a task let into the poll runs whole before the next let in, OFF goes between")
        << true << L{"VER", "ID"} << 1 << L{"UPMODE", "+1", "READ.1", "OFF"}
        << L{"UPMODE/1", "OFF", "UPMODE/2", "READ.1", "VER/2", "ID"} << L{};
}

void TestTaskSchedule::admit()
{
    QFETCH(bool, poll);
    QFETCH(QStringList, tick);
    QFETCH(int, ran);
    QFETCH(QStringList, queued);
    QFETCH(QStringList, order);
    QFETCH(QStringList, left);

    Recorder r;
    QList<ps_task> start = tasks(tick);
    if (poll) {
        r.schedule.startPoll(start);
        QCOMPARE(r.schedule.phase(), TaskSchedule::Phase::Poll);
    } else {
        r.schedule.startQueued(start);
        QVERIFY(start.isEmpty());
        QCOMPARE(r.schedule.phase(), TaskSchedule::Phase::Window);
    }
    QVERIFY(r.run(ran));
    r.ran.clear();
    QList<ps_task> queue;
    // admits() tells beforehand whether admit() takes anything.
    const auto admit = [&] {
        const bool takes = r.schedule.admits(queue);
        const int before = queue.size();
        r.schedule.admit(queue);
        return takes == (queue.size() != before);
    };
    for (const QString &name : queued) {
        if (name.startsWith(QLatin1Char('+'))) {
            QVERIFY(admit());
            QVERIFY(r.run(name.mid(1).toInt()));
        } else {
            queue << tasks({name});
        }
    }
    QVERIFY(admit());
    QVERIFY(r.run());
    QCOMPARE(r.ran, order);
    QCOMPARE(names(queue), left);
    QCOMPARE(r.schedule.phase(), TaskSchedule::Phase::Idle);
}

namespace {

// A task of a seeded run, and where each of its exchanges went.
struct Traced
{
    int id = 0;
    bool poll = false;  // one of its tick's poll tasks
    int queuedAt = -1;  // exchanges run (in the whole run) when it was queued
    int tick = -1;      // the tick under way or about to begin when it was queued
    TaskSchedule::Phase phase = TaskSchedule::Phase::Idle; // of that tick
    QList<int> ran;     // run-wide index of each of its exchanges, in order
};

struct Ran
{
    int task = 0; // index into the run's tasks
    int exchange = 0; // 1-based
    int tick = 0;
};

// One seeded run of ticks: polls and windows' batches, with tasks (switches
// among them) queued between ticks and between any two exchanges, then
// ticks without new work until everything queued has run.
struct SeededRun
{
    explicit SeededRun(quint32 seed) : rng(seed) {}

    QRandomGenerator rng;
    QList<Traced> tasks;
    QList<Ran> ran;
    QList<ps_task> queue;
    int tick = -1;
    QString fault; // the first thing the schedule did wrong

    TaskSchedule schedule{[this](const ps_task &task) {
        const int index = task.params.value(0).toInt();
        QList<TaskSchedule::Exchange> exchanges;
        for (int n = 1; n <= exchangeCount(task.id); ++n) {
            exchanges.append([this, index, n] {
                tasks[index].ran.append(ran.size());
                ran.append(Ran{index, n, tick});
            });
        }
        return exchanges;
    }};

    ps_task make(int id, bool poll)
    {
        Traced t;
        t.id = id;
        t.poll = poll;
        t.queuedAt = ran.size();
        t.tick = tick;
        t.phase = schedule.phase();
        tasks.append(t);
        return ps_task{id, {QString::number(tasks.size() - 1)}};
    }
    int randomId(bool switches)
    {
        static const int ids[] = {TASK_MODULE_ON, TASK_MODULE_OFF, TASK_READ_MEMORY_CELL,
                                  TASK_SET_UPMODE_ANALOG, TASK_READ_FAULTS};
        return ids[switches ? rng.bounded(5) : 2 + rng.bounded(3)];
    }
    void queueSome()
    {
        for (int n = 1 + rng.bounded(3); n > 0; --n)
            queue.append(make(randomId(true), false));
    }

    void run(int ticks)
    {
        for (int t = 0; t < ticks || !queue.isEmpty(); ++t) {
            if (t >= ticks + 1000) {
                fault = QStringLiteral("the queue never drains");
                return;
            }
            const bool busy = t < ticks;
            tick = t;
            if (busy && rng.bounded(2) == 0)
                queueSome();
            if (queue.isEmpty()) {
                QList<ps_task> poll;
                for (int n = 1 + rng.bounded(6); n > 0; --n)
                    poll.append(make(randomId(false), true));
                schedule.startPoll(poll);
            } else {
                schedule.startQueued(queue);
            }
            TaskSchedule::Step step;
            // A few arrivals a tick, so that a poll that lets everything in
            // still ends.
            int arrivals = busy ? rng.bounded(5) : 0;
            for (;;) {
                if (arrivals > 0 && rng.bounded(3) == 0) {
                    --arrivals;
                    queueSome();
                }
                const bool takes = schedule.admits(queue);
                const int before = queue.size();
                schedule.admit(queue);
                if (takes != (queue.size() != before))
                    fault = QStringLiteral("admits() and admit() disagree in tick %1").arg(t);
                if (!schedule.next(step))
                    break;
                step.exchange();
                const Ran &last = ran.last();
                if (step.first != (last.exchange == 1)
                    || step.last != (last.exchange == exchangeCount(step.task.id)))
                    fault = QStringLiteral("exchange %1 marked wrongly").arg(ran.size() - 1);
            }
        }
    }
};

} // namespace

// The rule of the schedule over random queues, against what each task may
// expect:
// - every task runs once, all its exchanges in order;
// - a switch (ON, OFF) goes right after the exchange in flight when it was
//   queued, behind only the switches queued before it and not yet sent;
// - the windows' other tasks run in queue order, whole (only a switch goes
//   between two exchanges of theirs); queued during a window's tasks they
//   wait for a later tick, during a poll they go ahead of the poll left;
// - a poll's tasks run whole and in order within their tick.
void TestTaskSchedule::seededQueues()
{
    for (quint32 seed = 1; seed <= 1000; ++seed) {
        SeededRun r(seed);
        r.run(4 + int(seed % 8));
        const QString at = QStringLiteral("seed %1: ").arg(seed);
        QVERIFY2(r.fault.isEmpty(), qPrintable(at + r.fault));
        QVERIFY2(r.schedule.phase() == TaskSchedule::Phase::Idle, qPrintable(at));

        int lastWindowTask = -1;
        int lastPollTask = -1;
        for (int i = 0; i < r.tasks.size(); ++i) {
            const Traced &t = r.tasks.at(i);
            const QString task = at + QStringLiteral("task %1 (id %2)").arg(i).arg(t.id);
            QVERIFY2(t.ran.size() == exchangeCount(t.id), qPrintable(task + " ran partly"));
            for (int n = 0; n < t.ran.size(); ++n)
                QVERIFY2(r.ran.at(t.ran.at(n)).exchange == n + 1, qPrintable(task));
            const int first = t.ran.first();
            if (TaskSchedule::isSwitch(t.id)) {
                int ahead = 0;
                for (int j = 0; j < i; ++j) {
                    const Traced &earlier = r.tasks.at(j);
                    if (TaskSchedule::isSwitch(earlier.id) && earlier.ran.first() >= t.queuedAt)
                        ++ahead;
                }
                QVERIFY2(first == t.queuedAt + ahead,
                         qPrintable(task + QStringLiteral(" queued at %1 ran at %2, %3 switch(es) ahead")
                                               .arg(t.queuedAt).arg(first).arg(ahead)));
                continue;
            }
            // Only switches go between the exchanges of a window's task,
            // only a window's tasks and switches between those of a poll's.
            for (int x = first; x <= t.ran.last(); ++x) {
                if (r.ran.at(x).task == i)
                    continue;
                const Traced &between = r.tasks.at(r.ran.at(x).task);
                QVERIFY2(TaskSchedule::isSwitch(between.id) || (t.poll && !between.poll),
                         qPrintable(task + QStringLiteral(": exchange %1 went inside it").arg(x)));
            }
            const int ranTick = r.ran.at(first).tick;
            if (t.poll) {
                QVERIFY2(r.ran.at(t.ran.last()).tick == t.tick, qPrintable(task + " left its tick"));
                QVERIFY2(first > lastPollTask, qPrintable(task + " overtook the poll before it"));
                lastPollTask = first;
                continue;
            }
            QVERIFY2(first > lastWindowTask, qPrintable(task + " overtook a task queued before it"));
            lastWindowTask = first;
            if (t.phase == TaskSchedule::Phase::Window)
                QVERIFY2(ranTick > t.tick, qPrintable(task + " joined a window's tick"));
            if (t.phase == TaskSchedule::Phase::Poll) {
                QVERIFY2(ranTick == t.tick, qPrintable(task + " waited for the poll"));
                for (int x = t.queuedAt; x < first; ++x)
                    QVERIFY2(!r.tasks.at(r.ran.at(x).task).poll,
                             qPrintable(task + QStringLiteral(": poll exchange %1 ahead").arg(x)));
            }
            if (t.phase == TaskSchedule::Phase::Idle)
                QVERIFY2(ranTick == t.tick, qPrintable(task + " missed the tick it was queued for"));
        }
    }
}

QTEST_APPLESS_MAIN(TestTaskSchedule)
#include "tst_task_schedule.moc"
