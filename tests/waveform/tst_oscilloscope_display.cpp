// The oscilloscope's form, how blocks become traces on the division grid, and
// the export of selected traces.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

#include <qcustomplot.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "widgets/message_box.h"
#include "widgets/prompts.h"
#include "support/layout_check.h"
#include "support/osc_rig.h"

class TestOscilloscopeDisplay : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formInitialState_data();
    void formInitialState();

    void layoutAtSizes();

    void nothingDrawnBeforeConnection();
    void timeBase_data();
    void timeBase();
    void channelMapping_data();
    void channelMapping();
    void graphNamesAndMarkers();
    void halfTypedScaleLeavesTraces();

    void exportRefusals_data();
    void exportRefusals();
    void exportWritesSignalUnits();
    void exportTriggerLevelAlone();
    void exportFailureKeepsOldFile();
    void exportWhileBlocksArrive();

private:
    // Each message box the hook intercepts, in the order they were raised; the tests read icon,
    // title and text instead of showing a modal dialog.
    struct Box
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
    };
    QList<Box> boxes;
    // The save dialog's caption, folder and filter, appended in that order for every dialog
    // requested. An empty list proves no dialog was opened.
    QStringList suggested;
    // Decides what the save dialog returns; tests replace it to pick a path or to act while the
    // dialog is open.
    std::function<QString()> answerFile;
};

namespace {

// The plot is found by object name, so a renamed plot makes this null and every helper built on it
// dereference null.
QCustomPlot *plotOf(Oscilloscope &scope)
{
    return scope.findChild<QCustomPlot *>("plotMain");
}

QStringList graphNames(Oscilloscope &scope)
{
    QStringList names;
    QCustomPlot *plot = plotOf(scope);
    for (int i = 0; i < plot->graphCount(); ++i)
        names << plot->graph(i)->name();
    return names;
}

// Returns the first graph with that name, or nullptr if none is shown.
QCPGraph *graphNamed(Oscilloscope &scope, const QString &name)
{
    QCustomPlot *plot = plotOf(scope);
    for (int i = 0; i < plot->graphCount(); ++i) {
        if (plot->graph(i)->name() == name)
            return plot->graph(i);
    }
    return nullptr;
}

// Selects the graph's whole data range, as dragging across the trace would.
void select(QCPGraph *graph)
{
    graph->setSelection(QCPDataSelection(graph->data()->dataRange()));
}

// Opens the plot's context menu and picks an entry, as the operator would.
bool chooseFromMenu(Oscilloscope &scope, const QString &entry)
{
    emit plotOf(scope)->customContextMenuRequested(QPoint(20, 20));
    // The newest child menu is taken to be the one just opened by the request above.
    const QList<QMenu *> menus = scope.findChildren<QMenu *>();
    if (menus.isEmpty())
        return false;
    QMenu *menu = menus.last();
    for (QAction *action : menu->actions()) {
        if (action->text() == entry) {
            // The menu is closed before the action runs, so the action's own dialogs and boxes do
            // not open over a live popup.
            menu->close();
            action->trigger();
            return true;
        }
    }
    menu->close();
    return false;
}

void enableChannel(Oscilloscope &scope, int channel)
{
    // Space is pressed on the group box instead of calling setChecked, so the toggle goes through
    // keyboard handling as an operator's would. An already checked channel is left alone, so
    // calling this twice does not switch it off.
    auto *group = scope.findChild<QGroupBox *>(QStringLiteral("groupBoxCH%1").arg(channel));
    if (!group->isChecked()) {
        QTest::keyPress(group, Qt::Key_Space);
        QTest::keyRelease(group, Qt::Key_Space);
    }
}

QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // A file that cannot be opened yields an empty list. Empty lines, including the one after a
    // final newline, are not counted.
    return QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

void TestOscilloscopeDisplay::init()
{
    boxes.clear();
    suggested.clear();
    // By default the save dialog answers with an empty string.
    answerFile = [] { return QString(); };
    // Every box is recorded and answered with Ok at once, so no test blocks on a modal dialog.
    message_box::hook() = [this](QWidget *, QMessageBox::Icon icon, const QString &title,
                                 const QString &text, QMessageBox::StandardButtons) {
        boxes.append({icon, title, text});
        return QMessageBox::Ok;
    };
    prompts::saveFileHook() = [this](QWidget *, const QString &caption, const QString &dir,
                                            const QString &filter) {
        suggested << caption << dir << filter;
        return answerFile();
    };
}

void TestOscilloscopeDisplay::cleanup()
{
    // Both hooks capture this, so they are cleared before the next test object could see them.
    message_box::hook() = nullptr;
    prompts::saveFileHook() = nullptr;
}

// ---- form -------------------------------------------------------------------

void TestOscilloscopeDisplay::formInitialState_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("property");   // "items": the combo's texts joined by "|"
    QTest::addColumn<QString>("expected");

    const QString signalItems = "V|I|D|SETPOINT I|SETPOINT V|SETPOINT D|DC_LINK_DC|DC_LINK_AC|I_PARALLEL";
    QTest::newRow("title") << "Oscilloscope" << "windowTitle" << "Oscilloscope";
    QTest::newRow("source items") << "comboBoxTriggerSource" << "items" << "CH 1|CH 2|CH 3|CH 4";
    QTest::newRow("edge items") << "comboBoxTriggerEdge" << "items" << "POS|NEG|BOTH";
    QTest::newRow("mode items") << "comboBoxTriggerMode" << "items" << "AUTO|NORM|SINGLE|STOP";
    QTest::newRow("source caption") << "label_3" << "text" << "source ";
    QTest::newRow("position caption") << "label_15" << "text" << "position [s]  ";
    QTest::newRow("level") << "lineEditTriggerLevel" << "text" << "0";
    QTest::newRow("position") << "lineEditTriggerPosition" << "text" << "0";
    QTest::newRow("hide") << "checkBoxTriggerHide" << "checked" << "true";
    QTest::newRow("legend") << "checkBoxInfoLegend" << "checked" << "true";
    QTest::newRow("legend text") << "checkBoxInfoLegend" << "text" << "enabled";
    QTest::newRow("trigger indicator off") << "checkBoxInfoTrigger" << "enabled" << "false";
    QTest::newRow("trigger indicator text") << "checkBoxInfoTrigger" << "text" << "";
    QTest::newRow("refresh") << "label_17" << "text" << "0.0001";
    QTest::newRow("progress") << "progressBarInfoAcquisition" << "value" << "0";
    for (int n = 1; n <= 4; ++n) {
        const QString ch = QString::number(n);
        const auto row = [&](const QString &what) -> QTestData & { return QTest::newRow(qPrintable("CH" + ch + what)); };
        // Only CH1 starts switched on.
        row(" enabled") << "groupBoxCH" + ch << "checked" << (n == 1 ? "true" : "false");
        row(" signals") << "comboBoxVerticalSignal" + ch << "items" << signalItems;
        row(" fill") << "checkBoxVerticalColorFill" + ch << "checked" << "false";
        row(" offset") << "lineEditVerticalOffset" + ch << "text" << "0";
        row(" scale") << "lineEditVerticalScale" + ch << "text" << "1";
        row(" offset caption") << "labelVericalOffset" + ch << "text" << "offset [V]";
        row(" scale caption") << "labelVerticalScale" + ch << "text" << "[V/div]";
    }
    QTest::newRow("delay") << "lineEditHorizontalDelay" << "text" << "0";
    QTest::newRow("scale") << "lineEditHorizontalScale" << "text" << "0.03";
    QTest::newRow("window") << "lineEditHorizontalWindow" << "text" << "0.3";
}

void TestOscilloscopeDisplay::formInitialState()
{
    QFETCH(QString, object);
    QFETCH(QString, property);
    QFETCH(QString, expected);

    // A scope built without OscRig is never connected, so this checks the form as it starts.
    ps_thread worker(50);
    Oscilloscope scope(&worker);
    // The window itself is matched by its object name; every other object is looked up among its
    // children.
    QObject *target = object == scope.objectName() ? &scope : scope.findChild<QObject *>(object);
    QVERIFY2(target, qPrintable(object));
    if (property == "items") {
        auto *combo = qobject_cast<QComboBox *>(target);
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        QCOMPARE(items.join('|'), expected);
        // Besides its items, every combo box starts on its first entry.
        QCOMPARE(combo->currentIndex(), 0);
    } else {
        QCOMPARE(target->property(property.toLatin1()).toString(), expected);
    }
}

// Each caption stands on its control's row, and the plot takes all the width
// the control panel does not need, at the form's size and enlarged.
void TestOscilloscopeDisplay::layoutAtSizes()
{
    OscRig rig;
    QVERIFY(rig.showWithBlocks(0));
    Oscilloscope &scope = *rig.scope;
    auto *frame = scope.findChild<QFrame *>("frame");
    auto *hide = scope.findChild<QWidget *>("checkBoxTriggerHide");
    auto *position = scope.findChild<QLineEdit *>("lineEditTriggerPosition");
    LayoutCheck check;
    check.window = &scope;
    check.plot = plotOf(scope);
    // Two sizes are checked: the form's own and an enlarged one.
    check.sizes = {QSize(1024, 706), QSize(1600, 900)};
    // Number fields are as wide as a number.
    check.maxFieldWidth = 150;
    check.extra = [&](const QString &at) {
        QStringList faults;
        // "hide" has no caption: it stands below the position's row.
        const int rowEnd = position->mapTo(&scope, QPoint(0, position->height())).y();
        if (hide->mapTo(&scope, QPoint()).y() < rowEnd)
            faults << "hide above the position's row" + at;
        // The control panel may not grow past its size hint; the extra width belongs to the plot.
        if (frame->width() > frame->sizeHint().width())
            faults << QString("panel %1 px wide, needs %2").arg(frame->width()).arg(frame->sizeHint().width()) + at;
        if (plotOf(scope)->width() <= frame->width())
            faults << QString("plot %1 px, panel %2 px").arg(plotOf(scope)->width()).arg(frame->width()) + at;
        return faults;
    };
    const QStringList faults = layoutFaults(check);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
}

// ---- display ------------------------------------------------------------------

void TestOscilloscopeDisplay::nothingDrawnBeforeConnection()
{
    ps_thread worker(50);
    Oscilloscope scope(&worker);
    // An unconnected scope has created no graphs at all.
    QCOMPARE(plotOf(scope)->graphCount(), 0);

    OscRig rig;
    QVERIFY(rig.showWithBlocks(0));
    // Once connected CH1 (on in the form) shows, still without data.
    QTRY_COMPARE(graphNames(*rig.scope), QStringList{"CH1 V"});
    QCOMPARE(graphNamed(*rig.scope, "CH1 V")->data()->size(), 0);
}

void TestOscilloscopeDisplay::timeBase_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("points");
    QTest::addColumn<double>("spacing");
    QTest::addColumn<double>("last");

    // 0.3 s at 100000 samples per second gives 30000 points, the last at 29999 × 1e-5 s.
    QTest::newRow("100 kS/s") << "KORV-MX" << "0.3" << 30000 << 1e-5 << 0.29999;
    // 11728 points is more than the 11718.75 that 0.3 s at 39062.5 samples per second would give.
    // It equals 733 blocks of 16 samples, the block count expected for this window.
    QTest::newRow("TELU") << "TELU" << "0.3" << 11728 << 25.6e-6 << 11727 * 25.6e-6;
    // 32807 x 131055 does not fit in 32 bits.
    QTest::newRow("prescaler 32807") << "KORV-MX" << "43000" << 131056 << 0.32807 << 42995.21385;
}

void TestOscilloscopeDisplay::timeBase()
{
    QFETCH(QString, model);
    QFETCH(QString, window);
    QFETCH(int, points);
    QFETCH(double, spacing);
    QFETCH(double, last);

    OscRig rig(model);
    QVERIFY(rig.showSettled());
    auto *windowField = rig.scope->findChild<QLineEdit *>("lineEditHorizontalWindow");
    if (windowField->text() != window) {
        // The window is re-entered only when it differs; the scope's new block size shows up as a
        // BLOCK_DIM command to the device.
        OscRig::enter(windowField, window);
        QVERIFY(OscRig::waitFor([&] { return rig.oscCommands().last().startsWith("BLOCK_DIM"); }));
    }
    QTest::qWait(50);
    // A fresh block is needed so the time values come from a capture under the new window.
    QVERIFY(rig.moreBlocks(1));

    const QVector<double> t = OscilloscopeTestAccess::timeValues(*rig.scope);
    QCOMPARE(t.size(), points);
    QCOMPARE(t[0], 0.0);
    QCOMPARE(t[1], spacing);
    QCOMPARE(t.last(), last);
}

void TestOscilloscopeDisplay::channelMapping_data()
{
    QTest::addColumn<QString>("offset");
    QTest::addColumn<QString>("scale");
    QTest::addColumn<double>("first");      // value 0 at sample 0
    QTest::addColumn<double>("sample");     // sample 65536, value 0.5

    // The expected values fit (value + offset) ÷ scale. Sample 0 gives (0 + 1) / 0.5 = 2, and
    // sample 65536 gives (0.5 + 1) / 0.5 = 3. The negative scale gives 0.5 / -0.25 = -2.
    QTest::newRow("offset 1, scale 0.5") << "1" << "0.5" << 2.0 << 3.0;
    QTest::newRow("negative scale") << "0" << "-0.25" << 0.0 << -2.0;
    QTest::newRow("scale 0 leaves gaps") << "1" << "0" << qQNaN() << qQNaN();
}

void TestOscilloscopeDisplay::channelMapping()
{
    QFETCH(QString, offset);
    QFETCH(QString, scale);
    QFETCH(double, first);
    QFETCH(double, sample);

    OscRig rig;
    QVERIFY(rig.ready);
    rig.knobs([](SimOscKnobs &k) {
        k.blockLimit = 1;
        k.overrideCount = true;
        // A 2097152-byte block split over four channels of 4-byte samples gives 2097152 / 16 =
        // 131072 samples per channel, the size checked below.
        k.count = 2097152;
        k.payloadBytes = 2097152;
    });
    QVERIFY(rig.showAndConnect());
    // The offset and scale are entered only after the block has arrived, so the mapping applies to
    // data already received.
    QVERIFY(rig.waitForBlocks(1));
    OscRig::enter(rig.scope->findChild<QLineEdit *>("lineEditVerticalOffset1"), offset);
    OscRig::enter(rig.scope->findChild<QLineEdit *>("lineEditVerticalScale1"), scale);

    const QVector<double> y = OscilloscopeTestAccess::yValues(*rig.scope).value(0);
    QCOMPARE(y.size(), 131072);
    if (std::isnan(first)) {
        QVERIFY(std::isnan(y[0]) && std::isnan(y[65536]));
        // Nothing infinite reaches the plot.
        for (auto it = graphNamed(*rig.scope, "CH1 V")->data()->constBegin();
             it != graphNamed(*rig.scope, "CH1 V")->data()->constEnd(); ++it)
            QVERIFY(!std::isinf(it->value));
        // Nor through the trigger level drawn on that channel's scale.
        rig.scope->findChild<QCheckBox *>("checkBoxTriggerHide")->setChecked(false);
        QCPGraph *level = graphNamed(*rig.scope, "TRIG LEVEL");
        QVERIFY(level);
        for (auto it = level->data()->constBegin(); it != level->data()->constEnd(); ++it)
            QVERIFY(std::isfinite(it->key) && std::isfinite(it->value));
        return;
    }
    QCOMPARE(y[0], first);
    QCOMPARE(y[65536], sample);
}

void TestOscilloscopeDisplay::graphNamesAndMarkers()
{
    OscRig rig;
    QVERIFY(rig.showWithBlocks(1));
    Oscilloscope &scope = *rig.scope;

    // Index 7 is DC_LINK_AC in the combo, but the graph is named with a space in place of the last
    // underscore, as the expected names show.
    scope.findChild<QComboBox *>("comboBoxVerticalSignal1")->setCurrentIndex(7);
    enableChannel(scope, 3);
    scope.findChild<QComboBox *>("comboBoxVerticalSignal3")->setCurrentIndex(8);
    enableChannel(scope, 4);
    scope.findChild<QComboBox *>("comboBoxVerticalSignal4")->setCurrentIndex(2);
    QCOMPARE(graphNames(scope), (QStringList{"CH1 DC_LINK AC", "CH3 I PARALLEL", "CH4 D"}));
    // CH4's signal D gets the unit u, and CH3's I_PARALLEL gets A.
    QCOMPARE(scope.findChild<QLabel *>("labelVericalOffset4")->text(), QString("offset [u]"));
    QCOMPARE(scope.findChild<QLabel *>("labelVerticalScale3")->text(), QString("[A/div]"));

    // The trigger level follows its source channel's offset and scale.
    OscRig::enter(scope.findChild<QLineEdit *>("lineEditTriggerLevel"), "3");
    OscRig::enter(scope.findChild<QLineEdit *>("lineEditVerticalScale1"), "2");
    scope.findChild<QCheckBox *>("checkBoxTriggerHide")->setChecked(false);
    QCOMPARE(graphNames(scope),
             (QStringList{"CH1 DC_LINK AC", "CH3 I PARALLEL", "CH4 D", "TRIG LEVEL", "TRIG POS"}));
    QCPGraph *level = graphNamed(scope, "TRIG LEVEL");
    QCOMPARE(level->data()->size(), 2);
    // With CH1 as trigger source, offset 0 and scale 2, a level of 3 is drawn at 3 / 2 = 1.5
    // divisions.
    QCOMPARE(level->data()->at(0)->value, 1.5);

    // The x labels are the grid's divisions in seconds; the delay shifts the
    // traces, not the labels.
    OscRig::enter(scope.findChild<QLineEdit *>("lineEditHorizontalDelay"), "0.03");
    auto ticker = plotOf(scope)->xAxis->ticker().dynamicCast<QCPAxisTickerText>();
    QVERIFY(ticker);
    // A 0.3 s window at 0.03 s per division spans 10 divisions, so there are 11 labels from 0.000
    // to 0.300.
    QCOMPARE(ticker->ticks().size(), 11);
    QCOMPARE(ticker->ticks().value(0), QString("0.000"));
    QCOMPARE(ticker->ticks().value(10), QString("0.300"));
    // A delay of 0.03 s is one division, so both the first sample and the trigger position move
    // from key 0 to key 1.
    QCOMPARE(graphNamed(scope, "CH1 DC_LINK AC")->data()->at(0)->key, 1.0);
    QCOMPARE(graphNamed(scope, "TRIG POS")->data()->at(0)->key, 1.0);
}

void TestOscilloscopeDisplay::halfTypedScaleLeavesTraces()
{
    OscRig rig;
    QVERIFY(rig.showWithBlocks(1));
    const QVector<double> before = OscilloscopeTestAccess::xValues(*rig.scope);

    auto *scale = rig.scope->findChild<QLineEdit *>("lineEditHorizontalScale");
    scale->setFocus();
    scale->selectAll();
    // The field is left holding "0.", not yet a usable scale, while three more blocks arrive.
    QTest::keyClicks(scale, "0.");
    QVERIFY(rig.moreBlocks(3));
    QTest::qWait(50);
    QCOMPARE(OscilloscopeTestAccess::xValues(*rig.scope), before);
    // The kept spacing is one sample period in divisions at the form's scale: 1e-5 / 0.03.
    QCOMPARE(before.value(1), 1e-5 / 0.03);
}

// ---- export -----------------------------------------------------------------------

void TestOscilloscopeDisplay::exportRefusals_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing selected") << QStringList{}
                                      << "Data must be fixed, plese put oscilloscope in stop mode";
    // CH1 carries its block's samples, while the trigger level graph has only two points.
    QTest::newRow("lengths differ") << QStringList{"CH1 V", "TRIG LEVEL"}
                                    << "Graphs must be of the same length";
}

void TestOscilloscopeDisplay::exportRefusals()
{
    QFETCH(QStringList, selected);
    QFETCH(QString, text);

    OscRig rig;
    QVERIFY(rig.showWithBlocks(1));
    Oscilloscope &scope = *rig.scope;
    scope.findChild<QCheckBox *>("checkBoxTriggerHide")->setChecked(false);

    if (selected.isEmpty()) {
        // The menu offers no export then; a block that arrived after the menu
        // opened leaves the entry pointing at nothing.
        select(graphNamed(scope, "CH1 V"));
        emit plotOf(scope)->customContextMenuRequested(QPoint(20, 20));
        // The newest menu, opened just above.
        QMenu *menu = scope.findChildren<QMenu *>().last();
        plotOf(scope)->deselectAll();
        // The first entry is triggered after the selection was cleared, which the scope has to
        // refuse with a box.
        menu->actions().first()->trigger();
        menu->close();
    } else {
        for (const QString &name : selected)
            select(graphNamed(scope, name));
        QVERIFY(chooseFromMenu(scope, "Save to file"));
    }
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().icon, QMessageBox::Critical);
    QCOMPARE(boxes.first().title, QString("Error"));
    QCOMPARE(boxes.first().text, text);
    // No save dialog was requested for either refusal.
    QVERIFY(suggested.isEmpty());
}

void TestOscilloscopeDisplay::exportWritesSignalUnits()
{
    OscRig rig;
    QVERIFY(rig.showWithBlocks(1));
    Oscilloscope &scope = *rig.scope;
    // MUX commands already sent, counted so that only those caused by the changes below are waited
    // for.
    const int routes = rig.oscCommands().filter("MUX:").size();
    enableChannel(scope, 2);
    scope.findChild<QComboBox *>("comboBoxVerticalSignal2")->setCurrentIndex(3);
    OscRig::enter(scope.findChild<QLineEdit *>("lineEditVerticalOffset1"), "1");
    OscRig::enter(scope.findChild<QLineEdit *>("lineEditVerticalScale1"), "0.5");
    // Each of the four changes routed all channels again.
    QVERIFY(OscRig::waitFor([&] { return rig.oscCommands().filter("MUX:").size() >= routes + 16; }));
    // The block was captured before the MUX change; a new one shows it.
    QVERIFY(rig.moreBlocks(2));
    QTest::qWait(50);

    QTemporaryDir dir;
    const QString path = dir.filePath("traces.txt");
    answerFile = [&] { return path; };
    // Chosen CH2 first: the file still lists CH1 first.
    select(graphNamed(scope, "CH2 SETPOINT I"));
    select(graphNamed(scope, "CH1 V"));
    QVERIFY(chooseFromMenu(scope, "Save to file"));

    // The suggested name joins the selected graph names with dots in channel order, not in the
    // order they were selected.
    QCOMPARE(suggested, (QStringList{"Save Graph", "CH1 V.CH2 SETPOINT I.txt",
                                     "Text File (*.txt);; All (*.*)"}));
    QVERIFY(boxes.isEmpty());
    const QStringList lines = fileLines(path);
    // One header line plus one line per sample.
    QCOMPARE(lines.size(), 30001);
    // The header names the signals without their channel prefix.
    QCOMPARE(lines[0], QString("t\tV\tSETPOINT I"));
    // Times are in seconds and values are the simulator's samples. CH1's offset 1 and scale 0.5 do
    // not appear, so the file holds signal units, not divisions. The arguments match CH1's signal
    // index 0 and CH2's index 3 chosen above.
    auto row = [](int i) {
        return QString::number(i * 1e-5, 'f', 6) + '\t'
               + QString::number(SimOsc::sampleValue(0, 0, i), 'f', 6) + '\t'
               + QString::number(SimOsc::sampleValue(1, 3, i), 'f', 6);
    };
    QCOMPARE(lines[1], row(0));
    QCOMPARE(lines[12346], row(12345));
    QCOMPARE(lines[30000], row(29999));
}

void TestOscilloscopeDisplay::exportTriggerLevelAlone()
{
    OscRig rig;
    QVERIFY(rig.showWithBlocks(1));
    Oscilloscope &scope = *rig.scope;
    OscRig::enter(scope.findChild<QLineEdit *>("lineEditTriggerLevel"), "2");
    OscRig::enter(scope.findChild<QLineEdit *>("lineEditHorizontalDelay"), "0.01");
    scope.findChild<QCheckBox *>("checkBoxTriggerHide")->setChecked(false);

    QTemporaryDir dir;
    const QString path = dir.filePath("level.txt");
    answerFile = [&] { return path; };
    select(graphNamed(scope, "TRIG LEVEL"));
    QVERIFY(chooseFromMenu(scope, "Save to file"));
    // Written in divisions: no channel prefix, no unit conversion.
    QCOMPARE(fileLines(path), (QStringList{"t\tTRIG LEVEL", "-0.310000\t2.000000",
                                           "0.290000\t2.000000"}));
}

// A write that fails keeps the former file: a name whose file written beside
// it cannot be moved over it, a full disk, a pipe under the chosen name (never
// replaced, never waited on), a missing folder.
void TestOscilloscopeDisplay::exportFailureKeepsOldFile()
{
    OscRig rig;
    QVERIFY(rig.showWithBlocks(1));
    Oscilloscope &scope = *rig.scope;

    QTemporaryDir dir;
    const QString longName = dir.filePath(QString(250, 'x'));
    const QString full = dir.filePath("full.txt");
    for (const QString &path : {longName, full}) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old content\n");
    }
    const QString pipe = dir.filePath("pipe.txt");
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString missing = dir.filePath("missing/traces.txt");

    struct Case
    {
        QString path;
        QString box;
        bool diskFull;
    };
    // The long name and the full disk fail while writing; the pipe and the missing folder fail
    // already when opening.
    const QList<Case> cases = {{longName, "Couldn't write " + longName + ".", false},
                               {full, "Couldn't write " + full + ".", true},
                               {pipe, "Couldn't open " + pipe + ".", false},
                               {missing, "Couldn't open " + missing + ".", false}};
    for (const Case &c : cases) {
        boxes.clear();
        // c is captured by reference and stays valid through the whole iteration in which the hook
        // runs.
        answerFile = [&] { return c.path; };
        select(graphNamed(scope, "CH1 V"));
        // A file size limit makes the write fail part way, as a full disk would.
        struct rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // With SIGXFSZ ignored, going past the file size limit makes the write return an error
        // instead of ending the test process.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // The limit is 16 bytes, well below even the header line.
        small.rlim_cur = 16;
        if (c.diskFull)
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool chosen = chooseFromMenu(scope, "Save to file");
        // The limit and handler are restored before any check can return early, so a failed case
        // cannot leave them in force for later tests.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
        QVERIFY(chosen);
        QVERIFY2(boxes.size() == 1, qPrintable(c.box));
        QCOMPARE(boxes.first().title, QString("Error"));
        QCOMPARE(boxes.first().text, c.box);
    }
    QCOMPARE(fileLines(longName), QStringList{"old content"});
    QCOMPARE(fileLines(full), QStringList{"old content"});
    // No partly written file is left beside full.txt.
    QCOMPARE(QDir(dir.path()).entryList({"full.txt*"}, QDir::Files), QStringList{"full.txt"});
    struct stat st;
    // lstat checks the name itself: it is still the same FIFO, neither replaced nor followed.
    QVERIFY(::lstat(QFile::encodeName(pipe).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
}

void TestOscilloscopeDisplay::exportWhileBlocksArrive()
{
    OscRig rig;
    QVERIFY(rig.showWithBlocks(1));
    Oscilloscope &scope = *rig.scope;

    QTemporaryDir dir;
    const QString path = dir.filePath("during.txt");
    // While the dialog is open the next block replaces every graph.
    answerFile = [&] {
        // Two blocks arrive while the save dialog is open, replacing the graphs that were
        // selected.
        rig.moreBlocks(2);
        QTest::qWait(50);
        return path;
    };
    select(graphNamed(scope, "CH1 V"));
    QVERIFY(chooseFromMenu(scope, "Save to file"));
    QCOMPARE(rig.lastRecord().acks, 2);
    // The new graphs come without the selection.
    QVERIFY(plotOf(scope)->selectedGraphs().isEmpty());
    const QStringList lines = fileLines(path);
    // The file is still complete, with a header and 30000 sample lines.
    QCOMPARE(lines.size(), 30001);
    QCOMPARE(lines[0], QString("t\tV"));
}

QTEST_MAIN(TestOscilloscopeDisplay)
#include "tst_oscilloscope_display.moc"
