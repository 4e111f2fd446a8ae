// The generator window against the simulated supply over loopback: what
// Apply and Stop put on the wire, and how the window follows the supply's
// unit, trigger state and sample rate.

#include <QCheckBox>
#include <QElapsedTimer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <algorithm>
#include <qcustomplot.h>

#include "device/ps_thread.h"
#include "support/generator_fixture.h"
#include "waveform/signal_descriptor.h"
#include "waveform/signalgenerator.h"

namespace {

// The WAVE commands with the points replaced by their count, so that a
// mismatch prints readably.
QStringList shortened(const QStringList &commands)
{
    // Each colon in a POINTS command comes before one value, so the colon count is the point
    // count: "POINTS:1:-1:1" becomes "POINTS(3)", and every other command passes through
    // unchanged.
    QStringList out;
    for (const QString &c : commands)
        out << (c.startsWith("POINTS:") ? "POINTS(" + QString::number(c.count(':')) + ")" : c);
    return out;
}

} // namespace

// Drives a SignalGenerator window attached to a WorkerParent's simulated supply, and checks both
// the WAVE commands the simulator records and the state it parses from them.
class TestGeneratorUpload : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init before every test function, so no test starts with user points left over
    // from an earlier one.
    void init() { resetUserPoints(); }

    // Each row gives the supply model, its capability list, its trigger mode, the trigger-type
    // combo index and the loop and period settings, along with the five commands one Apply must
    // send.
    void apply_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("capabilities");
        QTest::addColumn<QString>("triggerMode");
        QTest::addColumn<int>("triggerType");
        QTest::addColumn<bool>("loop");
        QTest::addColumn<QString>("periods");
        QTest::addColumn<QStringList>("wire");

        // Every row sets 10 Hz. The other tests expect 0.05 s to give 5000 points, 2 Hz 50000 and
        // 1 Hz 100000, so at the same rate 10 Hz gives 10000.
        const QString points = "POINTS(10000)";
        QTest::newRow("no trigger") << "KORV-MX" << "AIN" << "POS" << 0 << true << ""
                                    << QStringList({"STOP", "N_PERIODS:0", points,
                                                    "TRIGGER:START", "START"});
        QTest::newRow("no trigger, points") << "KORV-MX" << "AIN" << "POS" << 1 << true << ""
                                            << QStringList({"STOP", "N_PERIODS:0", points,
                                                            "TRIGGER:POINT", "START"});
        // START becomes KEEP_START only with trigger type 0, on a supply that has triggering and a
        // mode other than OFF. With AIN alone, type 1 or mode OFF, the command stays plain START.
        QTest::newRow("TRIG, POS, start") << "KORV-MX" << "AIN,TRIG" << "POS" << 0 << true << ""
                                          << QStringList({"STOP", "N_PERIODS:0", points,
                                                          "TRIGGER:START", "KEEP_START"});
        QTest::newRow("TRIG, POS, points") << "KORV-MX" << "TRIG" << "POS" << 1 << true << ""
                                           << QStringList({"STOP", "N_PERIODS:0", points,
                                                           "TRIGGER:POINT", "START"});
        QTest::newRow("TRIG, OFF") << "KORV-MX" << "TRIG" << "OFF" << 0 << true << ""
                                   << QStringList({"STOP", "N_PERIODS:0", points,
                                                   "TRIGGER:START", "START"});
        // This row has an empty capability list and still gets KEEP_START, because the 3T4 model
        // name alone counts as triggering.
        QTest::newRow("3T4 by model") << "KORV-MX-3T4" << "" << "BOTH" << 0 << true << ""
                                      << QStringList({"STOP", "N_PERIODS:0", points,
                                                      "TRIGGER:START", "KEEP_START"});
        // With the box left unticked, the typed count goes out as it was typed.
        QTest::newRow("five periods") << "KORV-MX" << "AIN" << "OFF" << 0 << false << "5"
                                      << QStringList({"STOP", "N_PERIODS:5", points,
                                                      "TRIGGER:START", "START"});
        // Unticking the box leaves the "0" shown while it was ticked; 0
        // would play without end.
        QTest::newRow("unticked, count never typed")
            << "KORV-MX" << "AIN" << "OFF" << 0 << false << ""
            << QStringList({"STOP", "N_PERIODS:1", points, "TRIGGER:START", "START"});
        QTest::newRow("ticked, count typed") << "KORV-MX" << "AIN" << "OFF" << 0 << true << "5"
                                             << QStringList({"STOP", "N_PERIODS:0", points,
                                                             "TRIGGER:START", "START"});
    }

    void apply()
    {
        QFETCH(QString, model);
        QFETCH(QString, capabilities);
        QFETCH(QString, triggerMode);
        QFETCH(int, triggerType);
        QFETCH(bool, loop);
        QFETCH(QString, periods);
        QFETCH(QStringList, wire);

        // Capabilities and trigger mode are given to the simulator before the window is built and
        // before the connection.
        WorkerParent parent(model);
        parent.sim.setCapabilities(capabilities);
        parent.sim.updateState([&](SimState &s) { s.triggerMode = triggerMode; });
        SignalGenerator generator(&parent.window);
        QVERIFY(parent.connect());
        generator.show();
        QVERIFY(QTest::qWaitForWindowActive(&generator));

        enterText(child<QLineEdit>(&generator, "lineEditConfigF"), "10");
        child<QComboBox>(&generator, "comboBoxWaveformTriggerType")->setCurrentIndex(triggerType);
        auto *box = child<QCheckBox>(&generator, "checkBoxRuntimeLoop");
        // The click assumes the box starts ticked. For a typed count it is unticked first, so the
        // repeat field takes the text.
        if (!periods.isEmpty()) {
            // The count can be typed only while the box is not ticked.
            QTest::mouseClick(box, Qt::LeftButton);
            enterText(child<QLineEdit>(&generator, "lineEditRuntimeRepeat"), periods);
        }
        // Next the box is brought to the row's state. In "ticked, count typed" this ticks it
        // again, and the expected N_PERIODS:0 shows the typed 5 is then ignored.
        if (box->isChecked() != loop)
            QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(box->isChecked(), loop);

        // Commands the simulator recorded before Apply are skipped, so only this upload's five are
        // compared.
        const int before = parent.sim.state().waveCommands.size();
        QTest::mouseClick(child<QPushButton>(&generator, "pushButtonRuntimeApply"),
                          Qt::LeftButton);
        const QStringList sent = parent.waveCommands(before + 5).mid(before);
        QCOMPARE(shortened(sent), wire);
        // The wire text is not enough on its own: the simulator's parsed period count and trigger
        // name must match the same commands, and it must hold all 10000 points.
        QCOMPARE("N_PERIODS:" + parent.sim.state().waveNPeriods, wire[1]);
        QCOMPARE("TRIGGER:" + parent.sim.state().waveTrigger, wire[3]);
        QCOMPARE(parent.sim.state().wavePoints.size(), 10000);
    }

    // Every shape and every interpolation uploads what the plot shows, each
    // value with six significant digits.
    void uploadFollowsThePlot_data()
    {
        // The shapes are combo indexes 0 to 3: sine, square, triangular and custom. The
        // interpolation index is exercised only for custom, so the three plain shapes leave it at
        // 0.
        QTest::addColumn<int>("shape");
        QTest::addColumn<int>("interpolation");
        QTest::newRow("sine") << 0 << 0;
        QTest::newRow("square") << 1 << 0;
        QTest::newRow("triangular") << 2 << 0;
        const char *methods[] = {"Linear", "Cubic", "Akima", "Bessel", "Pchip", "Quintic"};
        for (int m = 0; m < 6; ++m)
            QTest::newRow(qPrintable(QString("custom, ") + methods[m])) << 3 << m;
    }

    void uploadFollowsThePlot()
    {
        QFETCH(int, shape);
        QFETCH(int, interpolation);
        WorkerParent parent;
        SignalGenerator generator(&parent.window);
        QVERIFY(parent.connect());
        generator.show();
        QVERIFY(QTest::qWaitForWindowActive(&generator));
        // A 0.05 s period gives the 5000 points expected below. The nine-digit gain makes rounding
        // to six significant digits show up in the uploaded text.
        enterText(child<QLineEdit>(&generator, "lineEditConfigT"), "0.05");
        enterText(child<QLineEdit>(&generator, "lineEditConfigGain"), "1.23456789");
        enterText(child<QLineEdit>(&generator, "lineEditGeneratorOffsetX"), "30");
        child<QComboBox>(&generator, "comboBoxGeneratorSignal")->setCurrentIndex(shape);
        child<QComboBox>(&generator, "comboBoxGeneratorInterpolation")->setCurrentIndex(interpolation);

        const int before = parent.sim.state().waveCommands.size();
        QTest::mouseClick(child<QPushButton>(&generator, "pushButtonRuntimeApply"),
                          Qt::LeftButton);
        const QStringList sent = parent.waveCommands(before + 5).mid(before);
        QCOMPARE(shortened(sent), QStringList({"STOP", "N_PERIODS:0", "POINTS(5000)",
                                               "TRIGGER:START", "START"}));
        // The expected upload is built from the plot's first graph, each value printed with 'g'
        // and six digits, in the graph's key order.
        const auto plotted = child<QCustomPlot>(&generator, "widgetPlot")->graph(0)->data();
        QStringList expected;
        for (auto it = plotted->constBegin(); it != plotted->constEnd(); ++it)
            expected << QString::number(it->value, 'g', 6);
        QCOMPARE(expected.size(), 5000);
        QVERIFY(sent[2] == "POINTS:" + expected.join(':'));
    }

    // Square at 1 Hz, half duty, amplitude 2, offset -1: the first half of
    // the period at 1, the second at -1.
    void squareUpload()
    {
        WorkerParent parent;
        SignalGenerator generator(&parent.window);
        QVERIFY(parent.connect());
        generator.show();
        QVERIFY(QTest::qWaitForWindowActive(&generator));
        child<QComboBox>(&generator, "comboBoxGeneratorSignal")->setCurrentIndex(1);
        enterText(child<QLineEdit>(&generator, "lineEditConfigGain"), "2");
        enterText(child<QLineEdit>(&generator, "lineEditConfigOffsetY"), "-1");
        const int before = parent.sim.state().waveCommands.size();
        // No Apply is clicked here. Finishing the duty-cycle field with typeInto is what starts
        // this upload, so the command count is taken before typing.
        typeInto(child<QLineEdit>(&generator, "lineEditGeneratorDutyCycle"), "50");
        QStringList sent = parent.waveCommands(before + 5).mid(before);
        QCOMPARE(sent.size(), 5);

        QStringList expected;
        // At 1 Hz there are 100000 points, and a 50% duty cycle puts exactly the first 50000 at
        // the high level.
        for (int i = 0; i < 100000; ++i)
            expected << (i < 50000 ? "1" : "-1");
        QCOMPARE(sent[2], "POINTS:" + expected.join(':'));
        const QVector<double> values = parent.sim.state().wavePoints;
        QCOMPARE(values.size(), 100000);
        QCOMPARE(values.first(), 1.0);
        QCOMPARE(values.last(), -1.0);
        // Beyond the text, every parsed value must be exactly 1 or -1, so no sample at an edge
        // falls between the two levels.
        QVERIFY(std::all_of(values.cbegin(), values.cend(), [](double v) { return v == 1 || v == -1; }));
    }

    // The generator built before the connection takes the supply's rate at
    // its next show.
    void teluRate()
    {
        // The TELU supply runs at a rate other than the default. The window is built before
        // connect() and has to pick up that rate when it is shown.
        WorkerParent parent("TELU");
        SignalGenerator generator(&parent.window);
        QVERIFY(parent.connect());
        generator.show();
        QVERIFY(QTest::qWaitForWindowActive(&generator));
        // At 1 Hz, 39062 points and 0.999987 s fit a rate of 39062.5 per second: 39062 / 39062.5
        // rounds to 0.999987 at six digits.
        QCOMPARE(child<QLineEdit>(&generator, "lineEditGeneratorNPoints")->text(),
                 QString("39062"));
        QCOMPARE(child<QLineEdit>(&generator, "lineEditConfigT")->text(), QString("0.999987"));

        // The limits followed the rate: 0.078125 .. 390.625 Hz.
        auto *f = child<QLineEdit>(&generator, "lineEditConfigF");
        // 1000 Hz is above the upper limit, so the field is clamped to 390.625. Then 1 is entered
        // again before the tabbing check.
        enterText(f, "1000");
        QCOMPARE(f->text(), QString("390.625"));
        enterText(f, "1");

        // Tabbing through the period field keeps the period: its six digits
        // (0.999987) are not read back as a period one sample shorter. The
        // frequency field then shows the fitted frequency.
        auto *period = child<QLineEdit>(&generator, "lineEditConfigT");
        f->setFocus();
        QTest::keyClick(f, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), period);
        QTest::keyClick(period, Qt::Key_Tab);
        QVERIFY(!period->hasFocus());
        // 1.00001 is 1 / 0.999987 rounded to six digits, the frequency that a whole period of
        // 39062 points gives.
        QCOMPARE(f->text(), QString("1.00001"));
        QCOMPARE(period->text(), QString("0.999987"));
        QCOMPARE(child<QLineEdit>(&generator, "lineEditGeneratorNPoints")->text(),
                 QString("39062"));

        const int before = parent.sim.state().waveCommands.size();
        QTest::mouseClick(child<QPushButton>(&generator, "pushButtonRuntimeApply"),
                          Qt::LeftButton);
        parent.waveCommands(before + 5);
        // The upload must carry the 39062 points the field still shows after the tabbing.
        QCOMPARE(parent.sim.state().wavePoints.size(), 39062);
    }

    // One Return in a field finishes the edit and presses Apply: one upload.
    void returnUploadsOnce()
    {
        WorkerParent parent;
        SignalGenerator generator(&parent.window);
        QVERIFY(parent.connect());
        generator.show();
        QVERIFY(QTest::qWaitForWindowActive(&generator));
        const int before = parent.sim.state().waveCommands.size();
        typeInto(child<QLineEdit>(&generator, "lineEditConfigF"), "2");
        // The first five commands must arrive before the pause below. At 2 Hz they include 50000
        // points.
        QCOMPARE(parent.waveCommands(before + 5).size(), before + 5);
        // Give a second upload time to show up.
        QTest::qWait(500);
        // The state is read straight after the pause, so any second upload would show up as
        // commands beyond these five.
        const QStringList sent = parent.sim.state().waveCommands.mid(before);
        QCOMPARE(shortened(sent), QStringList({"STOP", "N_PERIODS:0", "POINTS(50000)",
                                               "TRIGGER:START", "START"}));
    }

    void stopSendsOnlyStop()
    {
        // The window is never shown here. Clicking Stop alone must still reach the supply.
        WorkerParent parent;
        SignalGenerator generator(&parent.window);
        QVERIFY(parent.connect());
        // Raw requests are counted apart from parsed WAVE commands. On the wire each one carries
        // the WAVE: prefix, as the check for WAVE:STOP shows.
        const int before = parent.sim.requests().size();
        QTest::mouseClick(child<QPushButton>(&generator, "pushButtonRuntimeStop"), Qt::LeftButton);
        QCOMPARE(parent.waveCommands(1), QStringList({"STOP"}));
        // The pause gives any command sent after STOP time to be recorded, and the list must still
        // hold STOP alone.
        QTest::qWait(300);
        QCOMPARE(parent.sim.state().waveCommands, QStringList({"STOP"}));
        QVERIFY(parent.sim.requests().mid(before).contains("WAVE:STOP"));
    }

    // A supply that leaves the upload unanswered never holds up the window:
    // Apply, Stop and a redraw return while the worker is still in its
    // exchange over the first command of the upload.
    void silentSupplyNeverHoldsTheWindow()
    {
        WorkerParent parent;
        // Far longer than the test: the worker stays in that one exchange
        // until the test ends (stopping it ends the wait).
        parent.replyWaitMs = 600000;
        SignalGenerator generator(&parent.window);
        generator.show();
        QVERIFY(QTest::qWaitForWindowActive(&generator));
        // Unlike the other tests, the window is shown before connecting. Only WAVE requests go
        // unanswered, so the connection itself still completes.
        QVERIFY(parent.connect());
        parent.sim.beSilent("WAVE");
        auto *apply = child<QPushButton>(&generator, "pushButtonRuntimeApply");
        QTest::mouseClick(apply, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(parent.sim.requests().contains("WAVE:STOP"), 5000);
        const QStringList before = parent.sim.requests();
        // The first Apply's STOP is the request the worker now waits on. Because it is last,
        // nothing else from that upload was sent after it.
        QCOMPARE(before.last(), QString("WAVE:STOP"));

        QElapsedTimer clock;
        clock.start();
        // A second Apply, a Stop, an edit of the upper y limit and an activation event all run
        // while that exchange is still open.
        QTest::mouseClick(apply, Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(&generator, "pushButtonRuntimeStop"), Qt::LeftButton);
        enterText(child<QLineEdit>(&generator, "lineEditConfigMaxY"), "7");
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&generator, &activate);
        // Only a hang detector: the calls take well under a second.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));

        // They returned, and the redraw was done, while the worker still
        // waited for the first reply: nothing further reached the supply.
        QCOMPARE(child<QCustomPlot>(&generator, "widgetPlot")->yAxis->range().upper, 7.0);
        // The request list is unchanged, so the second Apply and the Stop sent nothing to the
        // supply while the worker was blocked.
        QCOMPARE(parent.sim.requests(), before);
    }

    void unitFollowsLoopMode()
    {
        WorkerParent parent;
        SignalGenerator generator(&parent.window);
        QVERIFY(parent.connect());
        auto *table = generator.findChild<QTableWidget *>("tableWidget");
        auto *plot = child<QCustomPlot>(&generator, "widgetPlot");
        QEvent activate(QEvent::WindowActivate);

        // An activation event is what refreshes the units. With the simulator's default loop mode
        // they read amperes.
        QCoreApplication::sendEvent(&generator, &activate);
        QCOMPARE(child<QLabel>(&generator, "labelAmplitudeUnit")->text(), QString("[A]"));

        parent.sim.updateState([](SimState &s) { s.loopMode = "V"; });
        // The event is sent again only once the worker's data reports loop mode V, so the refresh
        // sees the new mode.
        QVERIFY(parent.waitFor([](const ps_data &d) { return d.loop_mode == "V"; }));
        QCoreApplication::sendEvent(&generator, &activate);
        for (const char *name : {"labelOffsetUnit", "labelAmplitudeUnit", "labelMinThresholdUnit",
                                 "labelMaxThreasholdUnit"})
            QCOMPARE(child<QLabel>(&generator, name)->text(), QString("[V]"));
        // The plot's y-axis label and the table's amplitude column header follow the same unit as
        // the four labels.
        QCOMPARE(plot->yAxis->label(), QString("Amplitude [V]"));
        QCOMPARE(table->horizontalHeaderItem(1)->text(), QString("amplitude [V]"));
    }

    void triggerFollowsTheSupply_data()
    {
        QTest::addColumn<QString>("capabilities");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("enabled");
        // Without TRIG in the capabilities, the label reads OFF and the combo is disabled even
        // though the mode is POS.
        QTest::newRow("TRIG, POS") << "TRIG" << "POS" << "POS" << true;
        QTest::newRow("TRIG, OFF") << "TRIG" << "OFF" << "OFF" << false;
        QTest::newRow("no TRIG") << "AIN" << "POS" << "OFF" << false;
    }

    void triggerFollowsTheSupply()
    {
        QFETCH(QString, capabilities);
        QFETCH(QString, mode);
        QFETCH(QString, label);
        QFETCH(bool, enabled);
        WorkerParent parent;
        parent.sim.setCapabilities(capabilities);
        parent.sim.updateState([&](SimState &s) { s.triggerMode = mode; });
        SignalGenerator generator(&parent.window);
        QVERIFY(parent.connect());
        QEvent activate(QEvent::WindowActivate);
        // Here the labels are checked after an activation event alone, without the window ever
        // being shown.
        QCoreApplication::sendEvent(&generator, &activate);
        QCOMPARE(child<QLabel>(&generator, "labelTrigger")->text(), label);
        QCOMPARE(child<QComboBox>(&generator, "comboBoxWaveformTriggerType")->isEnabled(),
                 enabled);
    }
};

// QTEST_MAIN supplies main(). It creates the application object the widgets need and runs every
// private slot in turn.
QTEST_MAIN(TestGeneratorUpload)
#include "tst_generator_upload.moc"
