// The Interlocks and Limits tab: rows and pages per model, the masks both
// ways, bad cell texts, exactly what a save sends, and when saving is
// allowed at all, against a simulated supply.

#include "support/refreshed_window.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolBox>
#include <QtTest>

using Cells = QMap<int, QString>;

namespace {

const Cells supplyCells{
    {93, "Door"},  {95, "Water flow"}, {97, "Vacuum"},  {99, "Key switch"}, {92, "100"},
    {94, "2500"},  {96, "30"},         {98, "10000"},   {90, "5"},          {91, "A"},
    {82, "65.5"},  {83, "40"},         {84, "0.05"},    {86, "1.5"},        {87, "2"},
    {88, "0.5"},   {100, "2.5"},       {101, "0.1"},    {102, "3"},         {103, "0.02"}};

// "1010": interlock 1 ticked, 2 cleared, 3 ticked, 4 cleared.
QString ticks(RefreshedWindow &w, const char *prefix, int count)
{
    QString shown;
    for (int n = 1; n <= count; ++n)
        shown += w.child<QCheckBox>(QString("%1%2").arg(prefix).arg(n))->isChecked() ? '1' : '0';
    return shown;
}

void setTicks(RefreshedWindow &w, const char *prefix, const QString &pattern)
{
    for (int n = 1; n <= pattern.size(); ++n)
        w.child<QCheckBox>(QString("%1%2").arg(prefix).arg(n))->setChecked(pattern.at(n - 1) == '1');
}

QString cellWrite(const QStringList &requests, int cell)
{
    const QString prefix = QString("MWG:%1:").arg(cell);
    for (const QString &line : requests) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return QStringLiteral("<not written>");
}

} // namespace

class TestInterlocksTab : public QObject
{
    Q_OBJECT

private slots:
    void perModel_data();
    void perModel();
    void masksWritten_data();
    void masksWritten();
    void badCells_data();
    void badCells();
    void saveOnlyAfterRefresh();
};

void TestInterlocksTab::perModel_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("expected");

    const QStringList names2{"MWG:93:Door", "MWG:95:Water flow"};
    const QStringList names4 = names2 + QStringList{"MWG:97:Vacuum", "MWG:99:Key switch"};
    const QStringList limits{"MWG:82:65.5", "MWG:83:40", "MWG:84:0.05",
                             "MWG:86:1.5",  "MWG:87:2",  "MWG:88:0.5"};
    const QStringList quench{"MWG:100:2.5", "MWG:101:0.1", "MWG:102:3", "MWG:103:0.02"};
    const QStringList reads2{"MRG:93", "MRG:95", "MRG:92", "MRG:94"};
    const QStringList reads4 = reads2 + QStringList{"MRG:97", "MRG:99", "MRG:96", "MRG:98"};
    const QStringList readsRest{"MRG:90", "MRG:91", "MRG:82", "MRG:83",
                                "MRG:84", "MRG:86", "MRG:87", "MRG:88"};
    const QStringList readsQuench{"MRG:100", "MRG:101", "MRG:102", "MRG:103"};

    // Cell 90 holds 5 and cell 91 holds A: two-interlock models see only
    // bits 0 and 1 and write them back alone.
    QTest::newRow("KORV-MX") << "KORV-MX"
                             << names2 + QStringList{"MWG:90:1", "MWG:91:2", "MWG:92:100", "MWG:94:2500"}
                                    + limits + QStringList{"MSAVE"} + reads2 + readsRest;
    QTest::newRow("TELU") << "TELU"
                          << names4
                                 + QStringList{"MWG:90:5", "MWG:91:a", "MWG:92:100", "MWG:94:2500",
                                               "MWG:96:30", "MWG:98:10000"}
                                 + limits + QStringList{"MSAVE"} + reads4 + readsRest;
    QTest::newRow("KORV-MX-3T4") << "KORV-MX-3T4"
                                 << names4
                                        + QStringList{"MWG:90:5", "MWG:91:a", "MWG:92:100", "MWG:94:2500",
                                                      "MWG:96:30", "MWG:98:10000"}
                                        + limits + quench + QStringList{"MSAVE"} + reads4 + readsRest
                                        + readsQuench;
}

// A refresh shows the rows and the quench page the model has and fills them
// from the cells; an unchanged save writes every applicable cell back in
// order, keeps the memory and reads the same cells back.
void TestInterlocksTab::perModel()
{
    QFETCH(QString, model);
    QFETCH(QStringList, expected);

    const bool four = model != "KORV-MX";
    const bool quench = model == "KORV-MX-3T4";
    RefreshedWindow w(model, supplyCells);
    QVERIFY(w.refresh());

    for (const char *name : {"label_Int3", "lineEdit_Name_Int3", "spinBox_Delay_Int3", "checkBox_Enable_Int3",
                             "checkBox_Active_Level_Int3", "label_Int4", "lineEdit_Name_Int4",
                             "spinBox_Delay_Int4", "checkBox_Enable_Int4", "checkBox_Active_Level_Int4"})
        QVERIFY2(w.child<QWidget>(name)->isHidden() == !four, name);
    auto *pages = w.child<QToolBox>("toolBox_Limits");
    QCOMPARE(pages->widget(3)->objectName(), QString("Quench_Fault"));
    QCOMPARE(pages->isItemEnabled(3), quench);

    QCOMPARE(w.child<QLineEdit>("lineEdit_Name_Int2")->text(), QString("Water flow"));
    QCOMPARE(w.child<QSpinBox>("spinBox_Delay_Int2")->value(), 2500);
    QCOMPARE(w.child<QLineEdit>("lineEdit_max_earth_current")->text(), QString("0.05"));
    QCOMPARE(w.child<QLineEdit>("lineEdit_regulation_int_time")->text(), QString("0.5"));
    QCOMPARE(ticks(w, "checkBox_Enable_Int", four ? 4 : 2), QString(four ? "1010" : "10"));
    QCOMPARE(ticks(w, "checkBox_Active_Level_Int", four ? 4 : 2), QString(four ? "0101" : "01"));
    if (four)
        QCOMPARE(w.child<QSpinBox>("spinBox_Delay_Int4")->value(), 10000);
    QCOMPARE(w.child<QLineEdit>("lineEdit_quench_current_thr")->text(), QString(quench ? "3" : ""));

    w.live.sim->clearRequests();
    const int savesBefore = w.live.sim->state().saveCount;
    QTest::mouseClick(w.child<QPushButton>("save_interlocks_limits_button"), Qt::LeftButton);
    QVERIFY(w.waitForMemoryRequests(expected.size()));
    QTest::qWait(150); // nothing more may follow
    QCOMPARE(memoryRequests(*w.live.sim), expected);
    QCOMPARE(w.live.sim->state().saveCount, savesBefore + 1);
}

void TestInterlocksTab::masksWritten_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("enable");
    QTest::addColumn<QString>("active");
    QTest::addColumn<QString>("cell90");
    QTest::addColumn<QString>("cell91");
    QTest::newRow("two: first only, second only") << "KORV-MX" << "10" << "01" << "1" << "2";
    QTest::newRow("two: both, none") << "KORV-MX-Q" << "11" << "00" << "3" << "0";
    QTest::newRow("four: 2 and 3, 1 and 4") << "TELU" << "0110" << "1001" << "6" << "9";
    QTest::newRow("four: all, none") << "KORV-MX-3T4" << "1111" << "0000" << "f" << "0";
}

// The ticked boxes are written as a lower-case hexadecimal mask, interlock 1
// in bit 0, and the supply ends up holding it.
void TestInterlocksTab::masksWritten()
{
    QFETCH(QString, model);
    QFETCH(QString, enable);
    QFETCH(QString, active);
    QFETCH(QString, cell90);
    QFETCH(QString, cell91);

    RefreshedWindow w(model, supplyCells);
    QVERIFY(w.refresh());
    setTicks(w, "checkBox_Enable_Int", enable);
    setTicks(w, "checkBox_Active_Level_Int", active);

    w.live.sim->clearRequests();
    QTest::mouseClick(w.child<QPushButton>("save_interlocks_limits_button"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(memoryRequests(*w.live.sim).contains("MRG:88"), 5000);
    const QStringList sent = memoryRequests(*w.live.sim);
    QCOMPARE(cellWrite(sent, 90), cell90);
    QCOMPARE(cellWrite(sent, 91), cell91);
    QCOMPARE(w.live.sim->memoryCell(90), cell90);
    QCOMPARE(w.live.sim->memoryCell(91), cell91);
}

void TestInterlocksTab::badCells_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("delayText");
    QTest::addColumn<int>("delayShown");
    QTest::addColumn<QString>("maskText");
    QTest::addColumn<QString>("ticksShown");
    QTest::addColumn<QString>("maskWritten");
    QTest::newRow("empty") << "KORV-MX" << "" << 1 << "" << "00" << "0";
    QTest::newRow("not numbers") << "KORV-MX" << "abc" << 1 << "xyz" << "00" << "0";
    QTest::newRow("negative") << "TELU" << "-20" << 1 << "-1" << "0000" << "0";
    QTest::newRow("above the maximum") << "TELU" << "12000" << 10000 << "7" << "1110" << "7";
    QTest::newRow("higher bits ignored") << "KORV-MX" << "10000" << 10000 << "1F" << "11" << "3";
    QTest::newRow("decimal delay") << "KORV-MX-3T4" << "2.5" << 1 << "g" << "0000" << "0";
}

// Cells that do not hold what the tab expects show as the spin box's bound or
// as cleared boxes, and the next save writes what is shown.
void TestInterlocksTab::badCells()
{
    QFETCH(QString, model);
    QFETCH(QString, delayText);
    QFETCH(int, delayShown);
    QFETCH(QString, maskText);
    QFETCH(QString, ticksShown);
    QFETCH(QString, maskWritten);

    Cells cells = supplyCells;
    cells[92] = delayText;
    cells[90] = maskText;
    RefreshedWindow w(model, cells);
    QVERIFY(w.refresh());
    QCOMPARE(w.child<QSpinBox>("spinBox_Delay_Int1")->value(), delayShown);
    QCOMPARE(ticks(w, "checkBox_Enable_Int", ticksShown.size()), ticksShown);

    w.live.sim->clearRequests();
    QTest::mouseClick(w.child<QPushButton>("save_interlocks_limits_button"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(memoryRequests(*w.live.sim).contains("MRG:88"), 5000);
    const QStringList sent = memoryRequests(*w.live.sim);
    QCOMPARE(cellWrite(sent, 92), QString::number(delayShown));
    QCOMPARE(cellWrite(sent, 90), maskWritten);
}

// Before a refresh of the current connection has filled the tabs, their
// controls hold form defaults (or an earlier supply's values), so neither
// Save button may be used: not before the first refresh, not after a
// reconnect, and not when the tabs are refilled without reading the cells.
void TestInterlocksTab::saveOnlyAfterRefresh()
{
    RefreshedWindow w("TELU", supplyCells);
    QVERIFY(w.live.start());
    w.dialog.reset(new ConfigurationDialog(w.live.thread.get(), nullptr));
    auto *saveId = w.child<QPushButton>("save_ID_button");
    auto *saveInterlocks = w.child<QPushButton>("save_interlocks_limits_button");
    auto bothDisabled = [&] { return !saveId->isEnabled() && !saveInterlocks->isEnabled(); };
    QVERIFY(bothDisabled());

    // Clicks on the disabled buttons send nothing.
    w.live.sim->clearRequests();
    QTest::mouseClick(saveId, Qt::LeftButton);
    QTest::mouseClick(saveInterlocks, Qt::LeftButton);
    QTest::qWait(200);
    QCOMPARE(memoryRequests(*w.live.sim), QStringList());

    QVERIFY(w.refresh());
    QVERIFY(saveId->isEnabled());
    QVERIFY(saveInterlocks->isEnabled());

    // Reconnect: disabled again, also once the status has been read and the
    // tabs refilled from what the worker still holds.
    w.live.stop();
    QTRY_VERIFY_WITH_TIMEOUT(bothDisabled(), 5000);
    QVERIFY(w.live.start());
    QVERIFY(w.live.sim->waitForConnections(2));
    QTest::qWait(200);
    w.live.thread->set_task(TASK_READ_STATUS);
    w.live.thread->set_task(TASK_SYNC);
    const int fills = w.log.count("update_interlocks_limits_tab called");
    QTRY_VERIFY_WITH_TIMEOUT(w.log.count("update_interlocks_limits_tab called") > fills, 5000);
    QVERIFY(bothDisabled());

    QVERIFY(w.refresh());
    QVERIFY(saveId->isEnabled());
    QVERIFY(saveInterlocks->isEnabled());
}

QTEST_MAIN(TestInterlocksTab)
#include "tst_interlocks_tab.moc"
