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
        {"LOOPV", TASK_SET_LOOP_VOLTAGE},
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
    void isRead_data();
    void isRead();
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
    // The operator's last word is OFF: an ON not yet sent never goes out.
    QTest::newRow("OFF drops an ON queued before it and not yet sent")
        << false << L{"ON", "READ.1"} << 0 << L{"OFF"} << L{"OFF", "READ.1"} << L{};
    QTest::newRow("a command before ON goes with it, a read waits for the next tick")
        << false << L{"READ.1", "READ.2", "SYNC.a"} << 1 << L{"SET", "STATUS", "ON"}
        << L{"SET", "ON", "READ.2", "SYNC.a"} << L{"STATUS"};
    QTest::newRow("OFF overtakes a window's writes, ON follows them and the command before it")
        << false << L{"WRITE.1", "SAVE", "READ.1"} << 1 << L{"SET", "OFF", "ON"}
        << L{"OFF", "SAVE", "SET", "ON", "READ.1"} << L{};
    QTest::newRow("OFF overtakes a window's writes and drops the ON behind them")
        << false << L{"WRITE.1", "SAVE"} << 1 << L{"ON", "OFF"} << L{"OFF", "SAVE"} << L{};
    // Three set-points the supply leaves unanswered, then ON, then OFF:
    // MOFF goes right after the set-point in flight, the others keep their
    // order behind it, and MON never goes out.
    QTest::newRow("set-points then ON then OFF")
        << false << L{"SET.1", "SET.2", "SET.3"} << 1 << L{"ON", "OFF"} << L{"OFF", "SET.2", "SET.3"} << L{};
    QTest::newRow("set-points and ON pressed during a window's reads, then OFF")
        << false << L{"READ.1", "READ.2"} << 1 << L{"SET.1", "SET.2", "ON", "OFF"}
        << L{"OFF", "SET.1", "SET.2", "READ.2"} << L{};
    QTest::newRow("Set then ON during a window's batch, OFF while MON is out")
        << false << L{"READ.1", "READ.2", "READ.3", "SYNC.a"} << 1 << L{"SET", "ON", "+2", "OFF"}
        << L{"SET", "ON", "OFF", "READ.2", "READ.3", "SYNC.a"} << L{};
    QTest::newRow("a command after ON waits for the next tick")
        << false << L{"READ.1", "READ.2"} << 1 << L{"ON", "LOOPV"} << L{"ON", "READ.2"}
        << L{"LOOPV"};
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
    QTest::newRow("ON then OFF queued between ticks: OFF leads it alone")
        << false << L{"READ.1", "ON", "READ.2", "OFF", "READ.3"} << 0 << L{}
        << L{"OFF", "READ.1", "READ.2", "READ.3"} << L{};
    QTest::newRow("OFF then ON queued between ticks lead it in their order")
        << false << L{"READ.1", "OFF", "READ.2", "ON", "READ.3"} << 0 << L{}
        << L{"OFF", "ON", "READ.1", "READ.2", "READ.3"} << L{};
    QTest::newRow("LOOP:V then ON then OFF: the loop keeps its place behind OFF")
        << false << L{"READ.1", "LOOPV", "READ.2", "ON", "OFF"} << 0 << L{}
        << L{"OFF", "LOOPV", "READ.1", "READ.2"} << L{};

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
    QTest::newRow("ON waits for the rest of an update mode under way")
        << false << L{"UPMODE", "READ.1"} << 1 << L{"ON"} << L{"UPMODE/2", "ON", "READ.1"} << L{};
    QTest::newRow("ON goes between two fault reads behind the command before it")
        << false << L{"FAULTS", "READ.1"} << 2 << L{"SET", "ON"}
        << L{"SET", "ON", "FAULTS/3", "FAULTS/4", "FAULTS/5", "READ.1"} << L{};
    QTest::newRow("memory writes and their save then ON during the poll")
        << true << L{"ID", "FAULTS", "STATUS"} << 3 << L{"READ.1", "WRITE.1", "SAVE", "ON"}
        << L{"WRITE.1", "SAVE", "ON", "READ.1", "FAULTS/3", "FAULTS/4", "FAULTS/5", "STATUS"}
        << L{};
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

// ON passes only what cannot change the supply.
void TestTaskSchedule::isRead_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("read");

    const struct
    {
        const char *name;
        int id;
        bool read;
    } rows[] = {
        {"memory read", TASK_READ_MEMORY_CELL, true},
        {"identity read", TASK_READ_VERSION_MODEL_CAPABILITIES, true},
        {"current, voltage and status", TASK_READ_CURRENT_VOLTAGE_STATUS, true},
        {"limits read", TASK_READ_LIMITS, true},
        {"status read", TASK_READ_STATUS, true},
        {"register read", TASK_READ_REGISTER, true},
        {"fault read", TASK_READ_FAULTS, true},
        {"sync", TASK_SYNC, true},
        {"ON", TASK_MODULE_ON, false},
        {"OFF", TASK_MODULE_OFF, false},
        {"memory write", TASK_WRITE_MEMORY_CELL, false},
        {"memory save", TASK_SAVE_MEMORY, false},
        {"set current", TASK_SET_CURRENT, false},
        {"ramp voltage", TASK_RAMP_VOLTAGE, false},
        {"loop V", TASK_SET_LOOP_VOLTAGE, false},
        {"update mode", TASK_SET_UPMODE_ANALOG, false},
        {"password", TASK_SET_PASSWORD, false},
        {"reset", TASK_MODULE_RESET, false},
        {"register write", TASK_WRITE_REGISTER, false},
        {"oscilloscope command", TASK_OSC_COMMAND, false},
        {"unknown id", 1000, false},
    };
    for (const auto &row : rows)
        QTest::newRow(row.name) << row.id << row.read;
}

void TestTaskSchedule::isRead()
{
    QFETCH(int, id);
    QFETCH(bool, read);
    QCOMPARE(TaskSchedule::isRead(id), read);
}

namespace {

// The tasks of the seeded runs that only read.
bool reads(int id)
{
    return id == TASK_READ_MEMORY_CELL || id == TASK_READ_FAULTS
        || id == TASK_READ_VERSION_MODEL_CAPABILITIES;
}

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
    // A window's task; a poll reads only.
    int windowId()
    {
        static const int ids[] = {TASK_MODULE_ON,        TASK_MODULE_OFF,
                                  TASK_READ_MEMORY_CELL, TASK_SET_UPMODE_ANALOG,
                                  TASK_READ_FAULTS,      TASK_SET_CURRENT};
        return ids[rng.bounded(6)];
    }
    int pollId()
    {
        static const int ids[] = {TASK_READ_MEMORY_CELL, TASK_READ_FAULTS,
                                  TASK_READ_VERSION_MODEL_CAPABILITIES};
        return ids[rng.bounded(3)];
    }
    void queueSome()
    {
        for (int n = 1 + rng.bounded(3); n > 0; --n)
            queue.append(make(windowId(), false));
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
                    poll.append(make(pollId(), true));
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
// - every task runs once, all its exchanges in order, but an ON that an OFF
//   queued after it finds not yet sent, which never runs (the operator's
//   last word is OFF), and no ON runs after an OFF queued after it;
// - the windows' tasks keep the order they were queued in, except that OFF
//   passes everything and a task that changes the supply (ON among them)
//   passes reads;
// - OFF goes right after the exchange in flight when it was queued, behind
//   only the OFFs queued before it and not yet sent;
// - ON goes right after the exchange in flight when it was queued, behind
//   only the tasks queued before it that change the supply;
// - only OFF goes between the exchanges of a task that changes the supply;
//   between those of a window's read also the tasks that change it, and
//   between those of a poll's any window's task;
// - the windows' other tasks queued during a window's tasks wait for a
//   later tick unless they change the supply and an ON queued after them in
//   that tick takes them along; during a poll they go ahead of the poll
//   left; between two ticks in the tick that begins;
// - a poll's tasks run in order within their tick.
void TestTaskSchedule::seededQueues()
{
    for (quint32 seed = 1; seed <= 1000; ++seed) {
        SeededRun r(seed);
        r.run(4 + int(seed % 8));
        const QString at = QStringLiteral("seed %1: ").arg(seed);
        QVERIFY2(r.fault.isEmpty(), qPrintable(at + r.fault));
        QVERIFY2(r.schedule.phase() == TaskSchedule::Phase::Idle, qPrintable(at));

        int lastPollTask = -1;
        for (int i = 0; i < r.tasks.size(); ++i) {
            const Traced &t = r.tasks.at(i);
            const QString task = at + QStringLiteral("task %1 (id %2)").arg(i).arg(t.id);
            if (t.id == TASK_MODULE_ON) {
                // Not yet sent when a later OFF came: dropped, else it went
                // before that OFF was pressed.
                bool offLater = false;
                for (int o = i + 1; o < r.tasks.size(); ++o) {
                    const Traced &later = r.tasks.at(o);
                    if (later.id != TASK_MODULE_OFF)
                        continue;
                    offLater = true;
                    QVERIFY2(t.ran.isEmpty() || t.ran.first() < later.queuedAt,
                             qPrintable(task + QStringLiteral(" went out after OFF %1").arg(o)));
                    break;
                }
                if (t.ran.isEmpty()) {
                    QVERIFY2(offLater, qPrintable(task + " dropped without an OFF"));
                    continue;
                }
            }
            QVERIFY2(t.ran.size() == exchangeCount(t.id), qPrintable(task + " ran partly"));
            for (int n = 0; n < t.ran.size(); ++n)
                QVERIFY2(r.ran.at(t.ran.at(n)).exchange == n + 1, qPrintable(task));
            const int first = t.ran.first();
            const int ranTick = r.ran.at(first).tick;
            const bool off = t.id == TASK_MODULE_OFF;
            const bool on = t.id == TASK_MODULE_ON;
            const bool read = reads(t.id);
            if (t.poll) {
                QVERIFY2(r.ran.at(t.ran.last()).tick == t.tick, qPrintable(task + " left its tick"));
                QVERIFY2(first > lastPollTask, qPrintable(task + " overtook the poll before it"));
                lastPollTask = first;
            }

            // Who goes between its exchanges.
            for (int x = first; x <= t.ran.last(); ++x) {
                const int k = r.ran.at(x).task;
                if (k == i)
                    continue;
                const Traced &between = r.tasks.at(k);
                QVERIFY2(between.id == TASK_MODULE_OFF || (read && !reads(between.id))
                             || (t.poll && !between.poll),
                         qPrintable(task + QStringLiteral(": exchange %1 went inside it").arg(x)));
            }
            if (t.poll)
                continue;

            // The order of the windows' tasks.
            for (int j = 0; j < i; ++j) {
                const Traced &earlier = r.tasks.at(j);
                if (earlier.poll || earlier.ran.isEmpty())
                    continue;
                if (off && !TaskSchedule::isSwitch(earlier.id))
                    continue;
                if (!read && reads(earlier.id))
                    continue;
                QVERIFY2(earlier.ran.last() < first,
                         qPrintable(task + QStringLiteral(" overtook task %1").arg(j)));
            }

            // How soon it goes.
            for (int x = t.queuedAt; x < first; ++x) {
                const int k = r.ran.at(x).task;
                const Traced &ahead = r.tasks.at(k);
                bool allowed = true;
                if (on) {
                    allowed = k < i && !reads(ahead.id);
                } else if (off) {
                    allowed = k < i && ahead.id == TASK_MODULE_OFF;
                } else if (t.phase == TaskSchedule::Phase::Poll) {
                    allowed = !ahead.poll;
                }
                QVERIFY2(allowed, qPrintable(task + QStringLiteral(": queued at %1, ran at %2, "
                                                                   "exchange %3 went ahead")
                                                       .arg(t.queuedAt).arg(first).arg(x)));
            }
            if (on || off)
                continue;
            bool takenAlong = false;
            for (int o = i + 1; o < r.tasks.size() && !read; ++o) {
                const Traced &later = r.tasks.at(o);
                takenAlong = takenAlong
                    || (later.id == TASK_MODULE_ON && later.tick == t.tick
                        && later.phase == TaskSchedule::Phase::Window);
            }
            if (t.phase == TaskSchedule::Phase::Window && !takenAlong)
                QVERIFY2(ranTick > t.tick, qPrintable(task + " joined a window's tick"));
            else
                QVERIFY2(ranTick == t.tick, qPrintable(task + " missed the tick it was queued in"));
        }
    }
}

QTEST_APPLESS_MAIN(TestTaskSchedule)
#include "tst_task_schedule.moc"
