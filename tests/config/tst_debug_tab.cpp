// The configuration window's Debug tab at SUPERADMIN, on a live simulated
// supply: choosing register blocks, the KORV-MX refusals, clearing when the
// worker ends, and editing cells of the register table in the view.

#include "support/refreshed_window.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>

class TestDebugTab : public QObject
{
    Q_OBJECT

private slots:
    void comboListsTheBlocks();
    void chooseBlock_data();
    void chooseBlock();
    void workerEndClearsTheTab();
    void typedValueIsWritten();
    void readOnlyCellOpensNoEditor();
    void slotsLogNothing();
};

namespace {

struct DebugTab
{
    explicit DebugTab(const QString &model) : window(model, {}, 2) {}

    bool open()
    {
        if (!window.refresh())
            return false;
        combo = window.child<QComboBox>("comboBoxDriver");
        view = window.child<QTableView>("tableViewReg");
        address = window.child<QLineEdit>("lineEditStartAddress");
        auto *tabs = window.child<QTabWidget>("tabWidget");
        QWidget *debug = window.child<QWidget>("tabDebug");
        if (tabs->indexOf(debug) < 0)
            return false;
        tabs->setCurrentWidget(debug);
        return true;
    }

    // The window on screen with the "PID" block in the table.
    bool showPidBlock()
    {
        if (!open())
            return false;
        window.dialog->show();
        if (!QTest::qWaitForWindowExposed(window.dialog.get()))
            return false;
        choose(0);
        return true;
    }

    // What the operator's choice in the combo box does.
    void choose(int block)
    {
        combo->setCurrentIndex(block);
        emit combo->activated(block);
    }

    int viewRows() const { return view->verticalHeader()->count(); }

    QStringList memLines() const
    {
        return window.live.sim->requests().filter(QRegularExpression(QStringLiteral("^MEM:")));
    }

    void doubleClick(int row, int column)
    {
        const QModelIndex index = view->model()->index(row, column);
        view->scrollTo(index);
        const QPoint at = view->visualRect(index).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    }

    RefreshedWindow window;
    QComboBox *combo = nullptr;
    QTableView *view = nullptr;
    QLineEdit *address = nullptr;
};

} // namespace

void TestDebugTab::comboListsTheBlocks()
{
    DebugTab tab(QStringLiteral("KORV-MX"));
    QVERIFY(tab.open());
    const QStringList blocks = {
        "PID",        "ADC_IV",     "AIN",         "setpoint",        "calibration", "ADC_DCLink",
        "ADC_EarthLeak", "ADC_PC_AIN", "PS_Outputs", "waveDMA",        "fanControl",  "mean",
        "oscilloscopeDMA", "monitorMux", "parallel", "SFPGeneric",     "SFP1",        "SFP2",
        "tms320_SPI", "ADC_Sync",   "HWinfo",      "SFPEthernet",     "SFPUdp"};
    QCOMPARE(tab.combo->count(), blocks.size());
    for (int i = 0; i < blocks.size(); ++i)
        QCOMPARE(tab.combo->itemText(i), blocks.at(i));
    // Nothing is chosen, shown or read before the operator picks a block.
    QCOMPARE(tab.combo->currentIndex(), -1);
    QCOMPARE(tab.viewRows(), 0);
    QVERIFY(tab.address->text().isEmpty());
    QTest::qWait(400);
    QVERIFY(tab.memLines().isEmpty());
}

void TestDebugTab::chooseBlock_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("block");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("base");

    QTest::newRow("KORV-MX, ADC_EarthLeak") << "KORV-MX" << 6 << true << 55 << "0x40100000";
    QTest::newRow("KORV-MX, parallel") << "KORV-MX" << 14 << true << 55 << "0x40100000";
    QTest::newRow("KORV-MX, ADC_PC_AIN") << "KORV-MX" << 7 << false << 16 << "0x40330000";
    QTest::newRow("KORV-MX-3T4, parallel") << "KORV-MX-3T4" << 14 << false << 69 << "0x41030000";
    QTest::newRow("KORV-MX-Q, ADC_EarthLeak") << "KORV-MX-Q" << 6 << false << 16 << "0x40310000";
}

void TestDebugTab::chooseBlock()
{
    QFETCH(QString, model);
    QFETCH(int, block);
    QFETCH(bool, refused);
    QFETCH(int, rows);
    QFETCH(QString, base);

    DebugTab tab(model);
    QVERIFY(tab.open());
    tab.choose(0);
    QCOMPARE(tab.viewRows(), 55);
    tab.choose(block);
    QCOMPARE(tab.window.prompts.boxes,
             refused ? QStringList{"Debug error|KORV-MX does not support the selected IP driver"}
                     : QStringList());
    QCOMPARE(tab.viewRows(), rows);
    QCOMPARE(tab.address->text(), base);
    // The block shown is the block polled.
    tab.window.live.sim->clearRequests();
    QTRY_VERIFY(!tab.memLines().isEmpty());
    QTRY_VERIFY(tab.memLines().first().startsWith(
        QStringLiteral("MEM:0X") + QString::number(base.toUInt(nullptr, 16) >> 16, 16)));
}

void TestDebugTab::workerEndClearsTheTab()
{
    DebugTab tab(QStringLiteral("KORV-MX"));
    QVERIFY(tab.open());
    tab.choose(16);
    QTRY_VERIFY(!tab.memLines().isEmpty());

    tab.window.live.stop();
    QTRY_COMPARE(tab.combo->currentIndex(), -1);
    QVERIFY(tab.address->text().isEmpty());
    QCOMPARE(tab.viewRows(), 0);

    // Connected again, the worker reads no registers: polling ended.
    tab.window.live.sim->clearRequests();
    QVERIFY(tab.window.live.start());
    QTRY_VERIFY(tab.window.live.sim->requests().count(QStringLiteral("MPLST")) >= 3);
    QTest::qWait(400);
    QVERIFY(tab.memLines().isEmpty());
}

void TestDebugTab::typedValueIsWritten()
{
    DebugTab tab(QStringLiteral("KORV-MX"));
    QVERIFY(tab.showPidBlock());
    QTRY_COMPARE(tab.view->model()->index(6, 1).data().toString(), QStringLiteral("0.5"));
    QCOMPARE(tab.view->model()->index(6, 0).data().toString(), QStringLiteral("Kp_i"));

    tab.doubleClick(6, 1);
    auto *editor = tab.view->viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    QVERIFY(editor->text().isEmpty());
    QTest::keyClicks(editor, QStringLiteral("2.5"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(tab.window.live.sim->requests().contains(QStringLiteral("MEM:0X40100120:W:FLOAT:2.5")));
    QTRY_COMPARE(tab.view->model()->index(6, 1).data().toString(), QStringLiteral("2.5"));
}

void TestDebugTab::readOnlyCellOpensNoEditor()
{
    DebugTab tab(QStringLiteral("KORV-MX"));
    QVERIFY(tab.showPidBlock());
    QCOMPARE(tab.view->model()->index(0, 0).data().toString(), QStringLiteral("SETPT_I"));
    tab.doubleClick(0, 1);
    QTest::qWait(50);
    QVERIFY(!tab.view->viewport()->findChild<QLineEdit *>());
    QVERIFY(!tab.view->selectionModel()->isSelected(tab.view->model()->index(0, 1)));
}

// Choosing a block and pressing Oscilloscope write no log line.
void TestDebugTab::slotsLogNothing()
{
    DebugTab tab(QStringLiteral("KORV-MX"));
    QVERIFY(tab.open());
    QSignalSpy requested(tab.window.dialog.get(), &ConfigurationDialog::oscilloscopeRequested);
    tab.window.log.clear();
    tab.choose(10);
    auto *button = tab.window.child<QPushButton>("pushButton");
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(requested.count(), 1);
    QCOMPARE(tab.window.log.lines(), QStringList());
}

QTEST_MAIN(TestDebugTab)
#include "tst_debug_tab.moc"
