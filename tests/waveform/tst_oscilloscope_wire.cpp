// What the oscilloscope's controls make the worker send to the supply.

#include <QComboBox>
#include <QLineEdit>
#include <QMap>
#include <QValidator>
#include <QtTest>

#include "support/osc_rig.h"

class TestOscilloscopeWire : public QObject
{
    Q_OBJECT

private slots:
    void connectSequence_data();
    void connectSequence();
    void controls_data();
    void controls();
    void scaleEditSendsNothing();
    void windowConfirm_data();
    void windowConfirm();
    void halfTypedFieldsResetOnShow();
    void otherWindowLeavesEditUnsent();
    void triggerPositionClamped();
    void fieldsPassedThroughSendNothing_data();
    void fieldsPassedThroughSendNothing();
};

void TestOscilloscopeWire::connectSequence_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("blockDim");
    // The same 0.3 s window gives block sizes of 1875 on KORV-MX and 733 on TELU, since each model
    // reports its own rate.
    QTest::newRow("KORV-MX") << "KORV-MX" << "BLOCK_DIM:1875";
    QTest::newRow("TELU") << "TELU" << "BLOCK_DIM:733";
}

void TestOscilloscopeWire::connectSequence()
{
    QFETCH(QString, model);
    QFETCH(QString, blockDim);
    OscRig rig(model);
    QVERIFY(rig.showWithBlocks(0));
    // The first acquisition goes out before the model's rate is read; the
    // connection sets it up again with the supply's own rate.
    const QStringList expected = {
        "TRIGGER_POS:0", "PRESCALER:1",   "BLOCK_DIM:1875",
        "TRIG_EDGE:POS", "TRIG_LEVEL:0",  "STOP",          "TRIG_MODE:AUTO", "RESET_DMA",
        "START",         "TRIG_SOURCE:0", "TRIGGER_POS:0", "TRIGGER_POS:0",  "PRESCALER:1",
        blockDim,        "MUX:0:0",       "MUX:1:0",       "MUX:2:0",        "MUX:3:0",
        "N_INPUTS:4",    "START"};
    // The sequence is compared from the very first command sent, and the data connection's only
    // request is OSC:SYNC.
    QCOMPARE(rig.commandsAfter(0, expected.size()), expected);
    const int data = rig.dataConnections().first();
    QCOMPARE(rig.sim.requests(data), QStringList{"OSC:SYNC"});
}

void TestOscilloscopeWire::controls_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("field");     // line edit, or combo box name
    QTest::addColumn<QString>("input");     // typed text, or the index to choose
    QTest::addColumn<QStringList>("sent");

    // k names the model used by most rows.
    const QString k = "KORV-MX";
    // The form's 0.3 s window is in the connect sequence above; confirming the
    // value in effect sends nothing (more in windowConfirm).
    QTest::newRow("window unchanged") << k << "lineEditHorizontalWindow" << "0.3" << QStringList{};
    // On KORV-MX the block size is window × 6250 / prescaler rounded down: 10 s at prescaler 8
    // gives 62500 / 8 = 7812.5, sent as 7812, while 1 s at prescaler 1 gives 6250.
    QTest::newRow("window 10") << k << "lineEditHorizontalWindow" << "10"
                               << QStringList{"TRIGGER_POS:0", "PRESCALER:8", "BLOCK_DIM:7812"};
    // The shortest window, 0.00016 s, gives a one-sample block at prescaler 1, and unparsable text
    // produces the same acquisition.
    QTest::newRow("window 0.00016") << k << "lineEditHorizontalWindow" << "0.00016"
                                    << QStringList{"TRIGGER_POS:0", "PRESCALER:1", "BLOCK_DIM:1"};
    QTest::newRow("window abc") << k << "lineEditHorizontalWindow" << "abc"
                                << QStringList{"TRIGGER_POS:0", "PRESCALER:1", "BLOCK_DIM:1"};
    // Long windows raise the prescaler so the block stays under 8192: 43000 × 6250 / 32807 ≈
    // 8191.8, sent as 8191; at 3.4e38 the prescaler stops at the 32-bit maximum and the block is
    // sent as 8192.
    QTest::newRow("window 43000") << k << "lineEditHorizontalWindow" << "43000"
                                  << QStringList{"TRIGGER_POS:0", "PRESCALER:32807", "BLOCK_DIM:8191"};
    QTest::newRow("window 1e6") << k << "lineEditHorizontalWindow" << "1e6"
                                << QStringList{"TRIGGER_POS:0", "PRESCALER:762940", "BLOCK_DIM:8191"};
    QTest::newRow("window 3.4e38") << k << "lineEditHorizontalWindow" << "3.4e38"
                                   << QStringList{"TRIGGER_POS:0", "PRESCALER:4294967295", "BLOCK_DIM:8192"};
    // A 0.1 s position is 10001 on KORV-MX and 3907 on TELU by each model's rate; 5 s lies past
    // the 0.3 s window and is sent as 30001, the value for the window's end.
    QTest::newRow("position 0.1") << k << "lineEditTriggerPosition" << "0.1"
                                  << QStringList{"TRIGGER_POS:10001"};
    QTest::newRow("position 0.1 TELU") << "TELU" << "lineEditTriggerPosition" << "0.1"
                                       << QStringList{"TRIGGER_POS:3907"};
    QTest::newRow("position above the window") << k << "lineEditTriggerPosition" << "5"
                                               << QStringList{"TRIGGER_POS:30001"};
    // The level goes out exactly as typed, exponent notation kept.
    QTest::newRow("level as typed") << k << "lineEditTriggerLevel" << "1e-3"
                                    << QStringList{"TRIG_LEVEL:1e-3"};
    // Choosing STOP sends only STOP; NORM restarts the capture as stop, set mode, reset DMA,
    // start.
    QTest::newRow("mode STOP") << k << "comboBoxTriggerMode" << "3" << QStringList{"STOP"};
    QTest::newRow("mode NORM") << k << "comboBoxTriggerMode" << "1"
                               << QStringList{"STOP", "TRIG_MODE:NORM", "RESET_DMA", "START"};
    QTest::newRow("edge BOTH") << k << "comboBoxTriggerEdge" << "2" << QStringList{"TRIG_EDGE:BOTH"};
    QTest::newRow("source CH 3") << k << "comboBoxTriggerSource" << "2" << QStringList{"TRIG_SOURCE:2"};
    // Changing one channel's signal resends the multiplexer for all four channels, an offset edit
    // resends it with every signal still 0, and the delay sends nothing.
    QTest::newRow("CH1 signal D") << k << "comboBoxVerticalSignal1" << "2"
                                  << QStringList{"MUX:0:2", "MUX:1:0", "MUX:2:0", "MUX:3:0"};
    QTest::newRow("CH1 offset") << k << "lineEditVerticalOffset1" << "1.5"
                                << QStringList{"MUX:0:0", "MUX:1:0", "MUX:2:0", "MUX:3:0"};
    QTest::newRow("delay sends nothing") << k << "lineEditHorizontalDelay" << "0.01" << QStringList{};
}

void TestOscilloscopeWire::controls()
{
    QFETCH(QString, model);
    QFETCH(QString, field);
    QFETCH(QString, input);
    QFETCH(QStringList, sent);

    OscRig rig(model);
    QVERIFY(rig.showSettled());

    const int mark = rig.oscCommands().size();
    // field names either a combo box, which is given the index in input, or a line edit, which
    // gets the text through OscRig::enter.
    if (auto *combo = rig.scope->findChild<QComboBox *>(field)) {
        combo->setCurrentIndex(input.toInt());
    } else {
        auto *edit = rig.scope->findChild<QLineEdit *>(field);
        QVERIFY(edit);
        OscRig::enter(edit, input);
    }
    QCOMPARE(rig.commandsAfter(mark, sent.size()), sent);
}

void TestOscilloscopeWire::scaleEditSendsNothing()
{
    OscRig rig;
    QVERIFY(rig.showSettled());
    const int mark = rig.oscCommands().size();

    // The window field shows ten times the scale: scale 0.05 makes the window 0.5, and window 1
    // makes the scale 0.1.
    auto *scale = rig.scope->findChild<QLineEdit *>("lineEditHorizontalScale");
    auto *window = rig.scope->findChild<QLineEdit *>("lineEditHorizontalWindow");
    OscRig::enter(scale, "0.05");
    QCOMPARE(window->text(), QString("0.5"));
    OscRig::enter(window, "1");
    QCOMPARE(scale->text(), QString("0.1"));
    // Only the window edit reached the supply.
    QCOMPARE(rig.commandsAfter(mark, 3),
             (QStringList{"TRIGGER_POS:0", "PRESCALER:1", "BLOCK_DIM:6250"}));
}

// Confirming the window field sends the acquisition unless the supply already
// captures that window; a scale edit writes the field without sending.
void TestOscilloscopeWire::windowConfirm_data()
{
    QTest::addColumn<QStringList>("scales");   // scale edits before, in order
    QTest::addColumn<QString>("shown");        // the window field then
    QTest::addColumn<QStringList>("sent");

    // The 0.3 s window in effect sends nothing; scale 0.05 leaves 0.5 unsent, so Return sends
    // block 3125; scale 0.03 brings back 0.3, which the supply already captures.
    QTest::newRow("in effect") << QStringList{} << "0.3" << QStringList{};
    QTest::newRow("after a scale edit") << QStringList{"0.05"} << "0.5"
                                        << QStringList{"TRIGGER_POS:0", "PRESCALER:1", "BLOCK_DIM:3125"};
    QTest::newRow("scale edit undone") << QStringList{"0.05", "0.03"} << "0.3" << QStringList{};
}

void TestOscilloscopeWire::windowConfirm()
{
    QFETCH(QStringList, scales);
    QFETCH(QString, shown);
    QFETCH(QStringList, sent);

    OscRig rig;
    QVERIFY(rig.showSettled());
    auto *scale = rig.scope->findChild<QLineEdit *>("lineEditHorizontalScale");
    auto *window = rig.scope->findChild<QLineEdit *>("lineEditHorizontalWindow");
    const int mark = rig.oscCommands().size();
    for (const QString &text : scales)
        OscRig::enter(scale, text);
    QCOMPARE(window->text(), shown);
    // Return in the window field as it stands.
    window->setFocus();
    QTest::keyClick(window, Qt::Key_Return);
    QCOMPARE(rig.commandsAfter(mark, sent.size()), sent);
}

void TestOscilloscopeWire::halfTypedFieldsResetOnShow()
{
    OscRig rig;
    QVERIFY(rig.showSettled());
    Oscilloscope &scope = *rig.scope;
    auto *window = scope.findChild<QLineEdit *>("lineEditHorizontalWindow");
    auto *level = scope.findChild<QLineEdit *>("lineEditTriggerLevel");
    // Typed, never confirmed.
    for (QLineEdit *edit : {window, level}) {
        // Both fields get 0.32 over their whole text without Return, then the window closes.
        edit->selectAll();
        QTest::keyClicks(edit, "0.32");
    }
    scope.close();
    QTest::qWait(100);

    const int mark = rig.oscCommands().size();
    QVERIFY(rig.showAndConnect());
    // Reopening restores 0.3 and 0, resends the 0.3 s acquisition with block 1875 and level 0, and
    // never sends 0.32.
    QCOMPARE(window->text(), QString("0.3"));
    QCOMPARE(level->text(), QString("0"));
    const QStringList sent = rig.commandsAfter(mark, 3);
    QCOMPARE(sent.mid(0, 3), (QStringList{"TRIGGER_POS:0", "PRESCALER:1", "BLOCK_DIM:1875"}));
    QVERIFY(OscRig::waitFor([&] { return rig.oscCommands().mid(mark).contains("TRIG_LEVEL:0"); }));
    QVERIFY(!rig.oscCommands().mid(mark).contains("TRIG_LEVEL:0.32"));
}

// A value typed and not confirmed is sent only when the operator confirms
// it, not when another window takes the focus from its field.
void TestOscilloscopeWire::otherWindowLeavesEditUnsent()
{
    OscRig rig;
    QVERIFY(rig.showSettled());
    auto *level = rig.scope->findChild<QLineEdit *>("lineEditTriggerLevel");
    level->setFocus();
    level->selectAll();
    QTest::keyClicks(level, "0.5");
    // The spy starts after typing, so only the focus leaving the field can count.
    QSignalSpy finished(level, &QLineEdit::editingFinished);

    int mark = rig.oscCommands().size();
    QWidget other;
    other.show();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // The field reported its edit as the focus left it.
    QCOMPARE(finished.count(), 1);
    // The marker being the first command after mark shows that no level was queued when the focus
    // left, and the field keeps its unconfirmed text.
    rig.worker.set_task(TASK_OSC_COMMAND, QStringLiteral("N_INPUTS:4"));
    QCOMPARE(rig.commandsAfter(mark, 1), QStringList{"N_INPUTS:4"});
    QCOMPARE(level->text(), QString("0.5"));

    rig.scope->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.scope.get()));
    mark = rig.oscCommands().size();
    level->setFocus();
    // Back in the oscilloscope window, Return in the field confirms 0.5, which is then sent.
    QTest::keyClick(level, Qt::Key_Return);
    QCOMPARE(rig.commandsAfter(mark, 1), QStringList{"TRIG_LEVEL:0.5"});
}

void TestOscilloscopeWire::triggerPositionClamped()
{
    // At the largest window the position in decimated samples still exceeds
    // 32 bits. A window that shrinks below the position takes the position
    // to its end, in the field as on the wire.
    OscRig rig;
    QVERIFY(rig.showSettled());
    auto *window = rig.scope->findChild<QLineEdit *>("lineEditHorizontalWindow");
    auto *position = rig.scope->findChild<QLineEdit *>("lineEditTriggerPosition");

    int mark = rig.oscCommands().size();
    // The largest window sends an acquisition, and a position of 3.4e38 is sent as 2147483647;
    // narrowing to 1 s then moves the position to the window's end, 100000 on the wire and 1 in
    // the field.
    OscRig::enter(window, "3.4e38");
    QCOMPARE(rig.commandsAfter(mark, 3).size(), 3);
    mark = rig.oscCommands().size();
    OscRig::enter(position, "3.4e38");
    QCOMPARE(rig.commandsAfter(mark, 1), QStringList{"TRIGGER_POS:2147483647"});
    mark = rig.oscCommands().size();
    OscRig::enter(window, "1");
    QCOMPARE(rig.commandsAfter(mark, 3),
             (QStringList{"TRIGGER_POS:100000", "PRESCALER:1", "BLOCK_DIM:6250"}));
    QCOMPARE(position->text(), QString("1"));
}

// Whatever the scale and window fields were given, each field shows a text
// its own validator accepts, and passing through every field without typing
// sends nothing and changes no field.
void TestOscilloscopeWire::fieldsPassedThroughSendNothing_data()
{
    QTest::addColumn<QStringList>("edits"); // field=text, each confirmed with Return
    QTest::addColumn<QString>("scale");
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("position");

    // The scale is kept at a tenth of the window: 1e-05 is raised to give the 0.00016 minimum,
    // 1e38 is capped at a 3.40282e+38 window, a 0.2 position is pulled to a 0.1 window, and
    // position 1 is pulled to a window that keeps all seven decimals while the scale shows six
    // significant digits.
    QTest::newRow("as opened") << QStringList{} << "0.03" << "0.3" << "0";
    QTest::newRow("scale under the shortest window")
        << QStringList{"lineEditHorizontalScale=1e-05"} << "1.6e-05" << "0.00016" << "0";
    QTest::newRow("scale over the longest window")
        << QStringList{"lineEditHorizontalScale=1e38"} << "3.40282e+37" << "3.40282e+38" << "0";
    QTest::newRow("scale not yet sent")
        << QStringList{"lineEditHorizontalScale=0.05"} << "0.05" << "0.5" << "0";
    QTest::newRow("window shrinks under the trigger")
        << QStringList{"lineEditTriggerPosition=0.2", "lineEditHorizontalWindow=0.1"} << "0.01"
        << "0.1" << "0.1";
    QTest::newRow("trigger past a window of many digits")
        << QStringList{"lineEditHorizontalWindow=0.1234567", "lineEditTriggerPosition=1"}
        << "0.0123457" << "0.1234567" << "0.1234567";
}

void TestOscilloscopeWire::fieldsPassedThroughSendNothing()
{
    QFETCH(QStringList, edits);
    QFETCH(QString, scale);
    QFETCH(QString, window);
    QFETCH(QString, position);

    OscRig rig;
    QVERIFY(rig.showSettled());
    Oscilloscope &scope = *rig.scope;
    // The worker sends in the order queued: once a marker command queued
    // last has arrived, whatever was queued before it has too.
    const auto sentUpToMarker = [&](int mark) {
        rig.worker.set_task(TASK_OSC_COMMAND, QStringLiteral("N_INPUTS:4"));
        OscRig::waitFor([&] { return rig.oscCommands().mid(mark).contains("N_INPUTS:4"); });
        return rig.oscCommands().mid(mark);
    };
    for (const QString &edit : edits) {
        auto *field = scope.findChild<QLineEdit *>(edit.section('=', 0, 0));
        QVERIFY(field);
        OscRig::enter(field, edit.section('=', 1));
    }
    // Waiting for the marker makes every edit's commands arrive before the fields are read.
    sentUpToMarker(rig.oscCommands().size());
    QCOMPARE(scope.findChild<QLineEdit *>("lineEditHorizontalScale")->text(), scale);
    QCOMPARE(scope.findChild<QLineEdit *>("lineEditHorizontalWindow")->text(), window);
    QCOMPARE(scope.findChild<QLineEdit *>("lineEditTriggerPosition")->text(), position);

    QMap<QString, QString> before;
    const QList<QLineEdit *> fields = scope.findChildren<QLineEdit *>();
    // Each line edit must show text its own validator accepts; the texts are saved to compare
    // after tabbing.
    for (QLineEdit *field : fields) {
        QString text = field->text();
        int pos = 0;
        QVERIFY2(field->validator()->validate(text, pos) == QValidator::Acceptable,
                 qPrintable(field->objectName() + " shows " + text));
        before.insert(field->objectName(), text);
    }

    const int mark = rig.oscCommands().size();
    // Each enabled field takes the focus and loses it through Tab without typing; only the marker
    // may be sent and no field's text may change.
    for (QLineEdit *field : fields) {
        if (!field->isEnabled())
            continue;
        field->setFocus();
        QVERIFY(field->hasFocus());
        QTest::keyClick(field, Qt::Key_Tab);
        QVERIFY(!field->hasFocus());
    }
    QCOMPARE(sentUpToMarker(mark), QStringList{"N_INPUTS:4"});
    for (QLineEdit *field : fields)
        QCOMPARE(field->text(), before.value(field->objectName()));
}

QTEST_MAIN(TestOscilloscopeWire)
#include "tst_oscilloscope_wire.moc"
