// Where the worker's schedule puts the tasks queued during a tick.

#include "device/ps_data.h"
#include "device/task_schedule.h"

#include <QtTest>

namespace {

// Tasks by short names, so that a row reads like the wire.
const QMap<QString, int> &ids()
{
    static const QMap<QString, int> map = {
        {"ON", TASK_MODULE_ON},          {"OFF", TASK_MODULE_OFF},
        {"SET", TASK_SET_CURRENT},       {"SAVE", TASK_SAVE_MEMORY},
        {"READ", TASK_READ_MEMORY_CELL}, {"SYNC", TASK_SYNC},
        {"STATUS", TASK_READ_STATUS},    {"WRITE", TASK_WRITE_MEMORY_CELL},
    };
    return map;
}

QList<ps_task> tasks(const QStringList &names)
{
    QList<ps_task> list;
    for (const QString &name : names) {
        const QString base = name.section(QLatin1Char('.'), 0, 0);
        list.append(ps_task{ids().value(base), {name}});
    }
    return list;
}

QStringList names(const QList<ps_task> &list)
{
    QStringList out;
    for (const ps_task &t : list)
        out << t.params.value(0);
    return out;
}

} // namespace

class TestTaskSchedule : public QObject
{
    Q_OBJECT

private slots:
    void admit_data();
    void admit();
    void pollRunsWholeWithTasksBetween();
};

// A window's tick has begun with `tick` and run `ran` of them; then `queued`
// come in.
void TestTaskSchedule::admit_data()
{
    QTest::addColumn<QStringList>("tick");
    QTest::addColumn<int>("ran");
    QTest::addColumn<QStringList>("queued");
    QTest::addColumn<QStringList>("order");  // what the rest of the tick runs
    QTest::addColumn<QStringList>("left");   // what stays queued

    using L = QStringList;
    QTest::newRow("OFF overtakes reads and their sync")
        << L{"READ.1", "READ.2", "READ.3", "SYNC.a"} << 1 << L{"OFF"}
        << L{"OFF", "READ.2", "READ.3", "SYNC.a"} << L{};
    QTest::newRow("OFF overtakes writes")
        << L{"WRITE.1", "WRITE.2", "SAVE"} << 1 << L{"OFF"} << L{"OFF", "WRITE.2", "SAVE"} << L{};
    QTest::newRow("OFF never overtakes an ON queued before it")
        << L{"ON", "READ.1"} << 0 << L{"OFF"} << L{"ON", "OFF", "READ.1"} << L{};
    QTest::newRow("other commands wait for the next tick")
        << L{"READ.1", "READ.2", "SYNC.a"} << 1 << L{"SET", "STATUS", "ON"} << L{"READ.2", "SYNC.a"}
        << L{"SET", "STATUS", "ON"};
    QTest::newRow("commands wait while a window's writes are left")
        << L{"WRITE.1", "SAVE", "READ.1"} << 1 << L{"SET", "OFF", "ON"}
        << L{"OFF", "SAVE", "READ.1"} << L{"SET", "ON"};
    QTest::newRow("OFF stays behind an ON left queued")
        << L{"WRITE.1", "SAVE"} << 1 << L{"ON", "OFF"} << L{"SAVE"} << L{"ON", "OFF"};
    QTest::newRow("a later sync stays behind the reads before it")
        << L{"READ.1", "READ.2"} << 1 << L{"OFF", "SYNC.b", "READ.3"} << L{"OFF", "READ.2"}
        << L{"SYNC.b", "READ.3"};
}

void TestTaskSchedule::admit()
{
    QFETCH(QStringList, tick);
    QFETCH(int, ran);
    QFETCH(QStringList, queued);
    QFETCH(QStringList, order);
    QFETCH(QStringList, left);

    TaskSchedule schedule;
    schedule.startWindowTasks(tasks(tick));
    ps_task task;
    for (int i = 0; i < ran; ++i)
        QVERIFY(schedule.next(task));
    QList<ps_task> queue = tasks(queued);
    schedule.admit(queue);
    QList<ps_task> rest;
    while (schedule.next(task))
        rest << task;
    QCOMPARE(names(rest), order);
    QCOMPARE(names(queue), left);
    QCOMPARE(schedule.phase(), TaskSchedule::Phase::Idle);
}

// Nothing stops the poll; tasks queued during it go out before the rest of
// it, and a task under way runs them between two of its exchanges.
void TestTaskSchedule::pollRunsWholeWithTasksBetween()
{
    TaskSchedule schedule;
    const QList<ps_task> poll = TaskSchedule::pollFor(ps_data());
    schedule.startPoll(poll);
    ps_task task;
    QVERIFY(schedule.next(task));
    QCOMPARE(task.id, TASK_READ_VERSION_MODEL_CAPABILITIES);
    QCOMPARE(schedule.pollPosition(), 1);

    QList<ps_task> queue = tasks({"READ.1", "SYNC.a", "OFF"});
    schedule.admit(queue);
    QVERIFY(queue.isEmpty());
    QStringList between;
    while (schedule.nextAdmitted(task))
        between << task.params.value(0);
    QCOMPARE(between, (QStringList{"OFF", "READ.1", "SYNC.a"}));

    int rest = 0;
    while (schedule.next(task))
        ++rest;
    QCOMPARE(rest, poll.size() - 1);
}

QTEST_APPLESS_MAIN(TestTaskSchedule)
#include "tst_task_schedule.moc"
