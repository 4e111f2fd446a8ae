// The Save buttons of the General, Interlocks and PID tabs write every field
// as it stands, so a tab may be saved only once each of its cells has been
// read successfully on the current connection. A refused or unanswered read
// leaves the cell's earlier text in the worker's record (empty, or another
// supply's value after a reconnect); it must not count as read.

#include "support/refreshed_window.h"

#include "device/ps_task.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

using Cells = QMap<int, QString>;

class TestSaveGate : public QObject
{
    Q_OBJECT

private slots:
    void failedReadKeepsSaveOff_data();
    void failedReadKeepsSaveOff();
};

namespace {

// A supply whose every cell of the three tabs holds a value.
Cells filledCells()
{
    Cells cells;
    for (int cell : {2, 9, 30, 130, 82, 83, 84, 86, 87, 88, 92, 94, 93, 95})
        cells[cell] = QString::number(cell + 1);
    cells[90] = "3";
    cells[91] = "1";
    for (int cell = 40; cell <= 50; ++cell)
        cells[cell] = QString::number(cell) + ".5";
    for (int cell = 60; cell <= 70; ++cell)
        cells[cell] = QString::number(cell) + ".5";
    return cells;
}

QStringList writes(const SimulatedSupply &sim)
{
    return memoryRequests(sim).filter(QRegularExpression("^(MWG:|MSAVE$)"));
}

} // namespace

void TestSaveGate::failedReadKeepsSaveOff_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("cell");
    QTest::addColumn<bool>("silent");

    QTest::newRow("ID, refused") << "save_ID_button" << 30 << false;
    QTest::newRow("ID, silent") << "save_ID_button" << 30 << true;
    QTest::newRow("interlocks, refused mask") << "save_interlocks_limits_button" << 90 << false;
    QTest::newRow("interlocks, silent name") << "save_interlocks_limits_button" << 93 << true;
    QTest::newRow("PID, refused gain") << "save_PID_button" << 40 << false;
    QTest::newRow("PID, silent limit") << "save_PID_button" << 69 << true;
}

void TestSaveGate::failedReadKeepsSaveOff()
{
    QFETCH(QString, button);
    QFETCH(int, cell);
    QFETCH(bool, silent);

    RefreshedWindow w("KORV-MX", filledCells());
    const QString read = QStringLiteral("MRG:%1").arg(cell);
    auto fail = [&] {
        if (silent)
            w.live.sim->beSilent(read);
        else
            w.live.sim->refuse(read, 3);
    };
    auto save = [&] { return w.child<QPushButton>(button); };
    auto clickSendsNothing = [&] {
        w.live.sim->clearRequests();
        QTest::mouseClick(save(), Qt::LeftButton);
        QTest::qWait(300);
        return writes(*w.live.sim).isEmpty();
    };

    // First connection: the cell was never read.
    QVERIFY(w.open());
    fail();
    QVERIFY(w.refresh());
    QVERIFY(w.log.count(QStringLiteral("read_mem_field called, index = %1").arg(cell)) > 0);
    QVERIFY(!save()->isEnabled());
    QVERIFY(clickSendsNothing());

    // Once the read succeeds, Save is there.
    w.live.sim->clearKnobs();
    QVERIFY(w.refresh());
    QVERIFY(save()->isEnabled());

    // Another connection (it may reach another supply): the record still
    // holds the previous connection's value, which a failed read keeps.
    w.live.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!save()->isEnabled(), 5000);
    w.live.sim->setMemoryCell(cell, "7");
    fail();
    w.live.sim->clearRequests();
    QVERIFY(w.live.start());
    // Tasks queued before the new connection stands are dropped with it.
    QVERIFY(w.live.sim->waitForRequests(1, 5000));
    QVERIFY(w.refresh());
    QVERIFY(!save()->isEnabled());
    QVERIFY(clickSendsNothing());
    QCOMPARE(w.live.sim->memoryCell(cell), QStringLiteral("7"));
}

QTEST_MAIN(TestSaveGate)
#include "tst_save_gate.moc"
