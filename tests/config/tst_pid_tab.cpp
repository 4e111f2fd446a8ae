// The PID tab of the configuration window: filled from the supply's memory,
// saved back cell by cell, default limits, the guard on Save, and the loop
// diagram window it opens.

#include "config/configurationdialog.h"
#include "config/piddialog.h"
#include "device/ps_task.h"
#include "device/ps_thread.h"
#include "shared/ps_thread_access.h"
#include "sim/simulated_supply.h"
#include "support/refreshed_window.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

namespace {

// The tab's fields with their memory cells, in cell order.
const QList<QPair<int, QString>> &fields()
{
    static const QList<QPair<int, QString>> list = {
        {40, "lineEdit_PIDI_Kp_v"}, {41, "lineEdit_PIDI_Ki_v"}, {42, "lineEdit_PIDI_Kd_v"},
        {43, "lineEdit_PIDI_Kp_i"}, {44, "lineEdit_PIDI_Ki_i"}, {45, "lineEdit_PIDI_Kd_i"},
        {46, "lineEdit_PIDI_V_max"}, {47, "lineEdit_PIDI_V_min"}, {48, "lineEdit_PIDI_I_max"},
        {49, "lineEdit_PIDI_I_min"}, {60, "lineEdit_PIDV_Kp_i"}, {61, "lineEdit_PIDV_Ki_i"},
        {62, "lineEdit_PIDV_Kd_i"}, {63, "lineEdit_PIDV_Kp_v"}, {64, "lineEdit_PIDV_Ki_v"},
        {65, "lineEdit_PIDV_Kd_v"}, {66, "lineEdit_PIDV_I_max"}, {67, "lineEdit_PIDV_I_min"},
        {68, "lineEdit_PIDV_V_max"}, {69, "lineEdit_PIDV_V_min"}};
    return list;
}

QLineEdit *edit(ConfigurationDialog &dialog, const QString &name)
{
    return dialog.findChild<QLineEdit *>(name);
}

QPushButton *saveButton(ConfigurationDialog &dialog)
{
    return dialog.findChild<QPushButton *>("save_PID_button");
}

// A window on a live supply whose cells hold "c<cell>", at the admin level.
RefreshedWindow pidTabWindow(int localBits = 0)
{
    QMap<int, QString> cells;
    for (int cell = 0; cell < 130; ++cell)
        cells.insert(cell, QString("c%1").arg(cell));
    return RefreshedWindow("KORV-MX", cells, 1, localBits);
}

} // namespace

class TestPidTab : public QObject
{
    Q_OBJECT

private slots:
    void fillFromSupply_data();
    void fillFromSupply();
    void saveToSupply_data();
    void saveToSupply();
    void saveNeedsRefresh_data();
    void saveNeedsRefresh();
    void defaultLimits_data();
    void defaultLimits();
    void diagramWindow();
    void diagramClosedWithWindow();
};

void TestPidTab::fillFromSupply_data()
{
    QTest::addColumn<QString>("ccMode");
    QTest::addColumn<QString>("cvMode");
    QTest::addColumn<bool>("ccTicked");
    QTest::addColumn<bool>("cvTicked");
    QTest::newRow("both double") << "2" << "1" << true << true;
    QTest::newRow("both single") << "0" << "0" << false << false;
    QTest::newRow("modes swapped") << "1" << "2" << false << false;
    QTest::newRow("leading zero, minus one") << "02" << "-1" << false << false;
    QTest::newRow("empty") << "" << "" << false << false;
}

// Every field shows its cell's text unchanged; the loop-mode boxes follow
// their own rule (cell 50 "2", cell 70 "1").
void TestPidTab::fillFromSupply()
{
    QFETCH(QString, ccMode);
    QFETCH(QString, cvMode);
    QFETCH(bool, ccTicked);
    QFETCH(bool, cvTicked);

    RefreshedWindow t = pidTabWindow();
    t.live.sim->setMemoryCell(50, ccMode);
    t.live.sim->setMemoryCell(70, cvMode);
    t.live.sim->setMemoryCell(44, "not a number");
    QVERIFY(t.open());
    QVERIFY(t.refresh());

    for (const auto &field : fields()) {
        const QString expected = field.first == 44 ? QString("not a number") : QString("c%1").arg(field.first);
        QCOMPARE(edit(*t.dialog, field.second)->text(), expected);
    }
    QCOMPARE(t.dialog->findChild<QCheckBox *>("checkBoxFastCCLoop")->isChecked(), ccTicked);
    QCOMPARE(t.dialog->findChild<QCheckBox *>("checkBoxFastCVLoop")->isChecked(), cvTicked);
}

void TestPidTab::saveToSupply_data()
{
    QTest::addColumn<QString>("pattern"); // %1 = cell; empty = every field cleared
    QTest::newRow("typed values") << "v%1";
    QTest::newRow("all empty") << "";
}

// Save writes the 20 fields exactly as typed in cell order, then one save,
// then reads the 20 cells and the two loop-mode cells back.
void TestPidTab::saveToSupply()
{
    QFETCH(QString, pattern);

    RefreshedWindow t = pidTabWindow();
    QVERIFY(t.open());
    QVERIFY(t.refresh());

    QStringList expected;
    QStringList reads;
    for (const auto &field : fields()) {
        const QString value = pattern.isEmpty() ? QString() : pattern.arg(field.first);
        QLineEdit *line = edit(*t.dialog, field.second);
        line->clear();
        QTest::keyClicks(line, value);
        expected << QString("MWG:%1:%2").arg(field.first).arg(value);
        reads << QString("MRG:%1").arg(field.first);
    }
    // A text the supply would refuse still goes out unchanged.
    if (!pattern.isEmpty()) {
        edit(*t.dialog, "lineEdit_PIDI_Ki_v")->setText("1,5 abc");
        expected[1] = "MWG:41:1,5 abc";
    }
    expected << "MSAVE" << reads << "MRG:50" << "MRG:70";

    t.live.sim->clearRequests();
    QVERIFY(saveButton(*t.dialog)->isEnabled());
    QTest::mouseClick(saveButton(*t.dialog), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(memoryRequests(*t.live.sim), expected, 5000);

    const SimState state = t.live.sim->state();
    QCOMPARE(state.saveCount, 1);
    for (int i = 0; i < fields().size(); ++i) {
        const int cell = fields().at(i).first;
        const QString written = expected.at(i).section(':', 2);
        QCOMPARE(state.savedMemory.at(cell), written);
        // The read-back lands in the worker's record, which the next
        // refresh shows.
        QTRY_COMPARE_WITH_TIMEOUT(t.live.data().mem_values.value(cell), written, 5000);
    }
}

void TestPidTab::saveNeedsRefresh_data()
{
    QTest::addColumn<int>("localBits");
    QTest::newRow("remote") << 0;
    QTest::newRow("local") << 1;
}

// Until a refresh of the current connection has filled the fields, Save
// would write empty fields or those of another supply: it stays off, also
// when a status read alone (which enables the other save buttons by
// local/remote state) arrives, and again once the connection ends.
void TestPidTab::saveNeedsRefresh()
{
    QFETCH(int, localBits);

    RefreshedWindow t = pidTabWindow(localBits);
    QVERIFY(t.open());
    QVERIFY(!saveButton(*t.dialog)->isEnabled());

    const int before = t.log.count("write_access called");
    t.live.thread->set_task(TASK_READ_STATUS);
    QTRY_VERIFY_WITH_TIMEOUT(t.log.count("write_access called") > before, 5000);
    QVERIFY(!saveButton(*t.dialog)->isEnabled());

    // Filling the tab without its cells read on this connection (a sync on
    // its own) shows empty fields, which must not be writable.
    const int filled = t.log.count("update_pid_tab called");
    t.live.thread->set_task(TASK_SYNC);
    QTRY_VERIFY_WITH_TIMEOUT(t.log.count("update_pid_tab called") > filled, 5000);
    QVERIFY(!saveButton(*t.dialog)->isEnabled());

    QVERIFY(t.refresh());
    QCOMPARE(saveButton(*t.dialog)->isEnabled(), localBits == 0);

    // A status read after the refresh leaves the local/remote rule in charge.
    t.live.thread->set_task(TASK_READ_STATUS);
    const int again = t.log.count("write_access called");
    QTRY_VERIFY_WITH_TIMEOUT(t.log.count("write_access called") > again, 5000);
    QCOMPARE(saveButton(*t.dialog)->isEnabled(), localBits == 0);

    t.live.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!saveButton(*t.dialog)->isEnabled(), 5000);

    // Reconnected: off again until the next refresh.
    t.live.sim->clearRequests();
    QVERIFY(t.live.start());
    // Tasks queued before the new connection is open are dropped with it.
    QVERIFY(t.live.sim->waitForRequests(1, 5000));
    t.live.thread->set_task(TASK_READ_STATUS);
    const int reconnected = t.log.count("write_access called");
    QTRY_VERIFY_WITH_TIMEOUT(t.log.count("write_access called") > reconnected, 5000);
    QVERIFY(!saveButton(*t.dialog)->isEnabled());
}

void TestPidTab::defaultLimits_data()
{
    QTest::addColumn<QString>("connections");
    QTest::addColumn<QString>("modelType");
    QTest::addColumn<QStringList>("rated"); // V min, V max, I min, I max
    QTest::addColumn<QStringList>("shown"); // V min, V max, I min, I max; empty = unchanged
    QTest::addColumn<QString>("box");

    const QStringList rated = {"-10", "10", "-50", "50"};
    QTest::newRow("bipolar, two units") << "2" << "Bipolar" << rated
                                        << QStringList{"-10.1", "10.1", "-25.05", "25.05"} << "";
    QTest::newRow("monopolar, two units") << "2" << "Monopolar" << rated
                                          << QStringList{"-1.1", "10.1", "-0.55", "25.05"} << "";
    QTest::newRow("monopolar, three units") << "3" << "Monopolar" << rated
                                            << QStringList{"-1.1", "10.1", "-0.366667", "16.7"} << "";
    QTest::newRow("unknown type counts as bipolar") << "1" << "UNDEFINED" << rated
                                                    << QStringList{"-10.1", "10.1", "-50.1", "50.1"} << "";
    QTest::newRow("limits not read") << "1" << "Bipolar" << QStringList{"", "", "", "x"}
                                     << QStringList{"-0.1", "0.1", "-0.1", "0.1"} << "";
    QTest::newRow("large limits, six digits") << "1" << "Bipolar" << QStringList{"-1000000", "2e7", "0", "0"}
                                              << QStringList{"-1e+06", "2e+07", "-0.1", "0.1"} << "";
    QTest::newRow("no units") << "0" << "Bipolar" << rated << QStringList() << "";
    QTest::newRow("count not a number") << "two" << "Bipolar" << rated << QStringList()
                                        << "Error default PID's limits|Cannot set limits because PCONNECTIONS is invalid two";
}

// Both loops get the same four limits; gains stay as they are.
void TestPidTab::defaultLimits()
{
    QFETCH(QString, connections);
    QFETCH(QString, modelType);
    QFETCH(QStringList, rated);
    QFETCH(QStringList, shown);
    QFETCH(QString, box);

    TempAppFolder folder;
    PromptCapture prompts;
    ps_thread worker(50);
    PsThreadTestAccess::record(worker).parallel_connections = connections;
    PsThreadTestAccess::record(worker).model_type = modelType;
    PsThreadTestAccess::record(worker).voltage_min = rated.at(0);
    PsThreadTestAccess::record(worker).voltage_max = rated.at(1);
    PsThreadTestAccess::record(worker).current_min = rated.at(2);
    PsThreadTestAccess::record(worker).current_max = rated.at(3);
    ConfigurationDialog dialog(&worker, nullptr);
    for (const auto &field : fields())
        edit(dialog, field.second)->setText("old");

    QTest::mouseClick(dialog.findChild<QPushButton *>("pushButtonDefaultPIDLimits"), Qt::LeftButton);

    QCOMPARE(prompts.boxes, box.isEmpty() ? QStringList() : QStringList{box});
    const QStringList limitNames = {"V_min", "V_max", "I_min", "I_max"};
    for (const auto &field : fields()) {
        QString expected = "old";
        for (int i = 0; i < limitNames.size(); ++i) {
            if (!shown.isEmpty() && field.second.endsWith(limitNames.at(i)))
                expected = shown.at(i);
        }
        QCOMPARE(edit(dialog, field.second)->text(), expected);
    }
}

// One diagram window at a time, beside the configuration window; the loop
// buttons and the loop-mode boxes switch what it shows. Closing it releases
// it after its own finished() has returned, and the next press opens a new
// one.
void TestPidTab::diagramWindow()
{
    TempAppFolder folder;
    PromptCapture prompts;
    ConfigurationDialog dialog(nullptr, nullptr);
    dialog.move(100, 50);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    dialog.findChild<QCheckBox *>("checkBoxFastCCLoop")->setChecked(true);
    QTest::mouseClick(dialog.findChild<QPushButton *>("pushButtonPIDCC"), Qt::LeftButton);
    QList<PIDdialog *> windows = dialog.findChildren<PIDdialog *>();
    QCOMPARE(windows.size(), 1);
    QPointer<PIDdialog> diagram = windows.first();
    QVERIFY(diagram->isVisible());
    QCOMPARE(diagram->windowTitle(), QString("PID controller CC fast"));
    // Beside the window as far as the screen allows: this screen is narrower
    // than the diagram, which then starts at its left edge, and too low
    // below the window's top for it, which then ends at its bottom.
    const QRect area = diagram->screen()->availableGeometry();
    QVERIFY(diagram->frameGeometry().width() > area.width());
    QCOMPARE(diagram->frameGeometry().topLeft(),
             QPoint(area.left(), area.bottom() + 1 - diagram->frameGeometry().height()));

    QTest::mouseClick(dialog.findChild<QPushButton *>("pushButtonPIDCV"), Qt::LeftButton);
    QCOMPARE(dialog.findChildren<PIDdialog *>().size(), 1);
    QCOMPARE(diagram->windowTitle(), QString("PID controller CV "));

    // The loop-mode boxes only change the loop that is shown.
    QVERIFY(QMetaObject::invokeMethod(&dialog, "on_checkBoxFastCCLoop_clicked", Q_ARG(bool, true)));
    QCOMPARE(diagram->windowTitle(), QString("PID controller CV "));
    QVERIFY(QMetaObject::invokeMethod(&dialog, "on_checkBoxFastCVLoop_clicked", Q_ARG(bool, true)));
    QCOMPARE(diagram->windowTitle(), QString("PID controller CV fast"));

    diagram->close();
    QVERIFY(!diagram.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(diagram.isNull(), 5000);

    // With no window open the boxes do nothing.
    QVERIFY(QMetaObject::invokeMethod(&dialog, "on_checkBoxFastCVLoop_clicked", Q_ARG(bool, false)));
    QVERIFY(dialog.findChildren<PIDdialog *>().isEmpty());

    QTest::mouseClick(dialog.findChild<QPushButton *>("pushButtonPIDCV"), Qt::LeftButton);
    windows = dialog.findChildren<PIDdialog *>();
    QCOMPARE(windows.size(), 1);
    QCOMPARE(windows.first()->windowTitle(), QString("PID controller CV "));
    QVERIFY(windows.first()->isVisible());
}

void TestPidTab::diagramClosedWithWindow()
{
    TempAppFolder folder;
    PromptCapture prompts;
    ConfigurationDialog dialog(nullptr, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(dialog.findChild<QPushButton *>("pushButtonPIDCC"), Qt::LeftButton);
    QPointer<PIDdialog> diagram = dialog.findChild<PIDdialog *>();
    QVERIFY(diagram);

    QTest::mouseClick(dialog.findChild<QPushButton *>("close_button"), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QVERIFY(diagram.isNull() || !diagram->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(diagram.isNull(), 5000);

    // Shown again, the next press opens a fresh window.
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton *>("pushButtonPIDCC"), Qt::LeftButton);
    QCOMPARE(dialog.findChildren<PIDdialog *>().size(), 1);
}

QTEST_MAIN(TestPidTab)
#include "tst_pid_tab.moc"
