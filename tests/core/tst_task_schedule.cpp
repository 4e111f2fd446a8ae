// What the worker's schedule runs next, exchange by exchange.

#include "device/ps_data.h"
#include "device/task_schedule.h"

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
    QTest::newRow("other commands wait for the next tick")
        << false << L{"READ.1", "READ.2", "SYNC.a"} << 1 << L{"SET", "STATUS", "ON"}
        << L{"READ.2", "SYNC.a"} << L{"SET", "STATUS", "ON"};
    QTest::newRow("commands wait while a window's writes are left")
        << false << L{"WRITE.1", "SAVE", "READ.1"} << 1 << L{"SET", "OFF", "ON"}
        << L{"OFF", "SAVE", "READ.1"} << L{"SET", "ON"};
    QTest::newRow("OFF stays behind an ON left queued")
        << false << L{"WRITE.1", "SAVE"} << 1 << L{"ON", "OFF"} << L{"SAVE"} << L{"ON", "OFF"};
    QTest::newRow("a later sync stays behind the reads before it")
        << false << L{"READ.1", "READ.2"} << 1 << L{"OFF", "SYNC.b", "READ.3"} << L{"OFF", "READ.2"}
        << L{"SYNC.b", "READ.3"};

    // Queued between two ticks: the tick begins with it.
    QTest::newRow("OFF queued between ticks behind a window's batch")
        << false << L{"READ.1", "READ.2", "READ.3", "SYNC.a", "OFF"} << 0 << L{}
        << L{"OFF", "READ.1", "READ.2", "READ.3", "SYNC.a"} << L{};
    QTest::newRow("OFF queued between ticks stays behind an ON before it")
        << false << L{"READ.1", "ON", "READ.2", "OFF", "READ.3"} << 0 << L{}
        << L{"READ.1", "ON", "OFF", "READ.2", "READ.3"} << L{};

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

QTEST_APPLESS_MAIN(TestTaskSchedule)
#include "tst_task_schedule.moc"
