// The configuration window's Debug tab at SUPERADMIN, on a live simulated
// supply: choosing register blocks (also again and again on a slow supply),
// the KORV-MX refusals, clearing when the worker ends, and editing cells of
// the register table in the view, also edits that cannot be written.

#include "support/refreshed_window.h"
#include "regmap/support/register_rig.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTableView>
#include <QToolTip>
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
    void valueArrivingWhileTypingLeavesTheText_data();
    void valueArrivingWhileTypingLeavesTheText();
    void blockChosenAgainAndAgainWhileReadsAreSlow();
    void editThatCannotBeWrittenSaysWhy_data();
    void editThatCannotBeWrittenSaysWhy();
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

    int rowNamed(const QString &name) const
    {
        for (int r = 0; r < view->model()->rowCount(); ++r) {
            if (view->model()->index(r, 0).data().toString() == name)
                return r;
        }
        return -1;
    }

    QString shown(const QString &name) const
    {
        const int r = rowNamed(name);
        return r < 0 ? QStringLiteral("<no row>") : view->model()->index(r, 1).data().toString();
    }

    // The operator types `text` into the Value cell of row `name` and
    // presses Return; the model has the text when this returns.
    bool type(const QString &name, const QString &text)
    {
        doubleClick(rowNamed(name), 1);
        auto *editor = view->viewport()->findChild<QLineEdit *>();
        if (!editor)
            return false;
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The view hands the text to the model in an event it posts; only
        // posted events run, no timer.
        QCoreApplication::sendPostedEvents();
        return true;
    }

    // The tooltip the view shows over the Value cell of row `name`.
    QString tooltip(const QString &name)
    {
        const QModelIndex index = view->model()->index(rowNamed(name), 1);
        const QPoint at = view->visualRect(index).center();
        QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }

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

void TestDebugTab::valueArrivingWhileTypingLeavesTheText_data()
{
    QTest::addColumn<bool>("firstValue");
    QTest::newRow("the row's first value") << true;
    QTest::newRow("a changed value") << false;
}

// The operator is typing into Kp_i's Value cell when a round brings the
// row's first value, or a new one: the text typed so far stays in the
// editor, and what is written is all the operator typed.
void TestDebugTab::valueArrivingWhileTypingLeavesTheText()
{
    QFETCH(bool, firstValue);

    DebugTab tab(QStringLiteral("KORV-MX"));
    SimulatedSupply &sim = *tab.window.live.sim;
    // Held at the first read of a round, so the editor is open before the
    // round's values arrive.
    const auto gate = ReplyGate::install(sim, QStringLiteral("MEM:0X40100100:R:"));
    const auto letGo = qScopeGuard([&] { gate->go.release(); });
    if (firstValue)
        gate->arm();
    QVERIFY(tab.showPidBlock());
    if (firstValue)
        QVERIFY(gate->waitHeld());
    else
        QTRY_COMPARE(tab.shown(QStringLiteral("Kp_i")), QStringLiteral("0.5"));

    tab.doubleClick(tab.rowNamed(QStringLiteral("Kp_i")), 1);
    auto *editor = tab.view->viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    QTest::keyClicks(editor, QStringLiteral("12"));
    if (firstValue) {
        gate->go.release();
        QTRY_COMPARE(tab.shown(QStringLiteral("Kp_i")), QStringLiteral("0.5"));
    } else {
        sim.setRegister(QStringLiteral("0x40100120"), QStringLiteral("0.75"));
        QTRY_COMPARE(tab.shown(QStringLiteral("Kp_i")), QStringLiteral("0.75"));
    }
    QCOMPARE(editor->text(), QStringLiteral("12"));

    QTest::keyClicks(editor, QStringLiteral("34"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(tab.shown(QStringLiteral("Kp_i")), QStringLiteral("1234"));
    QTRY_COMPARE(sim.registerValue(QStringLiteral("0x40100120")), QStringLiteral("1234"));
    QCOMPARE(tab.memLines().filter(QStringLiteral(":W:")),
             QStringList{QStringLiteral("MEM:0X40100120:W:FLOAT:1234")});
}

// The operator chooses "PID" again every 400 ms while every register reply
// is 15 ms late, so a round (55 reads) takes longer than the time between
// two choices. A choice never queues a round behind reads still waiting:
// every round is one read of every row with the status poll after it, and
// the values after the last choice come with the round under way or the
// next one. Meanwhile a row shows no value or the supply's, never a "0" of
// its own.
void TestDebugTab::blockChosenAgainAndAgainWhileReadsAreSlow()
{
    DebugTab tab(QStringLiteral("KORV-MX"));
    QVERIFY(tab.open());
    tab.window.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(tab.window.dialog.get()));
    SimulatedSupply &sim = *tab.window.live.sim;
    sim.delayReply(QStringLiteral("MEM"), 15);

    QSet<QString> kpShown;
    bool chosenLast = false;
    int sentAtFirstValues = -1;
    const auto record = [&] {
        kpShown << tab.shown(QStringLiteral("Kp_i"));
        if (chosenLast && sentAtFirstValues < 0)
            sentAtFirstValues = tab.memLines().size();
    };
    QObject::connect(tab.view->model(), &QAbstractItemModel::dataChanged, record);
    QObject::connect(tab.view->model(), &QAbstractItemModel::modelReset, record);
    for (int choice = 0; choice < 6; ++choice) {
        if (choice > 0)
            QTest::qWait(400);
        tab.choose(0);
    }
    chosenLast = true;
    const int sentAtLastChoice = tab.memLines().size();
    // A hang detector: one round is about a second.
    QTRY_VERIFY_WITH_TIMEOUT(sentAtFirstValues >= 0, 10000);
    QVERIFY2(sentAtFirstValues - sentAtLastChoice <= 55,
             qPrintable(QString::number(sentAtFirstValues - sentAtLastChoice)));
    QTRY_COMPARE(tab.shown(QStringLiteral("Kp_i")), QStringLiteral("0.5"));

    // Two more rounds, to see that what follows is one round at a time too.
    const int rounds = roundStarts(sim.requests(), QStringLiteral("MEM:0X40100100:R:FLOAT")).size();
    QVERIFY(QTest::qWaitFor([&] { return tab.memLines().size() >= 55 * (rounds + 2); }, 20000));
    QString why;
    QVERIFY2(roundsApart(sim.requests(), QStringLiteral("MEM:0X40100100:R:FLOAT"), rounds + 2, 55,
                         &why),
             qPrintable(why));
    kpShown.remove(QString());
    QCOMPARE(kpShown, QSet<QString>{QStringLiteral("0.5")});
}

void TestDebugTab::editThatCannotBeWrittenSaysWhy_data()
{
    QTest::addColumn<QString>("supply");
    QTest::addColumn<QString>("why");
    QTest::newRow("word not read yet")
        << "answers as asked"
        << "reset_bit0 not written: the register 0X40100200 has not been read yet";
    QTest::newRow("replies name the offset only")
        << "offset only"
        << "reset_bit0 not written: the supply's reply to the read of the register 0X40100200 "
           "names 0X200";
}

// A field of the "ctrl" word edited while the word's value is not known:
// the status text under the table and the cell's tooltip say why it was not
// written, and nothing is written later either.
void TestDebugTab::editThatCannotBeWrittenSaysWhy()
{
    QFETCH(QString, supply);
    QFETCH(QString, why);

    DebugTab tab(QStringLiteral("KORV-MX"));
    QVERIFY(tab.open());
    SimulatedSupply &sim = *tab.window.live.sim;
    sim.setRegister(QStringLiteral("0x40100200"), QStringLiteral("100"));
    const bool offsetOnly = supply == QLatin1String("offset only");
    if (offsetOnly)
        sim.setMemEcho(SimState::MemEcho::OffsetOnly);
    QVERIFY(tab.showPidBlock());
    auto *status = tab.window.child<QLabel>("labelRegisterStatus");
    QVERIFY(status);
    // Typed at once after the choice (no event is handled in between, so
    // no read has been queued yet), or after two rounds the supply answered
    // by offset.
    if (offsetOnly) {
        QVERIFY(QTest::qWaitFor([&] { return tab.memLines().size() >= 2 * 55; }, 10000));
        QVERIFY(tab.shown(QStringLiteral("ctrl")).isEmpty());
    }
    const QString field = QStringLiteral("   |_____reset_bit0");
    QVERIFY(tab.type(field, QStringLiteral("1")));
    QVERIFY2(status->text().startsWith(why), qPrintable(status->text()));
    QCOMPARE(tab.tooltip(field), status->text());
    QVERIFY(tab.shown(field).isEmpty());

    // Rounds go on (the word shows once the supply names it), and the edit
    // stays unwritten.
    const int sent = tab.memLines().size();
    QVERIFY(QTest::qWaitFor([&] { return tab.memLines().size() >= sent + 2 * 55; }, 10000));
    if (!offsetOnly)
        QTRY_COMPARE(tab.shown(QStringLiteral("ctrl")), QStringLiteral("100"));
    QCOMPARE(tab.memLines().filter(QStringLiteral(":W:")), QStringList());
    QCOMPARE(sim.registerValue(QStringLiteral("0x40100200")), QStringLiteral("100"));

    // A word row needs no word to merge into: Kp_i is written, and the
    // status text has nothing more to say.
    QVERIFY(tab.type(QStringLiteral("Kp_i"), QStringLiteral("2.5")));
    QCOMPARE(status->text(), QString());
    QTRY_VERIFY(tab.memLines().contains(QStringLiteral("MEM:0X40100120:W:FLOAT:2.5")));
}

QTEST_MAIN(TestDebugTab)
#include "tst_debug_tab.moc"
