// Set-points and operating modes: what each control sends to the simulated
// supply, the forced-off question, the controls that must send nothing, and
// the slew-rate spin boxes.

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QPushButton>
#include <QtTest>

#include "support/app_fixture.h"

using apptest::action;

// Each test that talks to a supply builds its own SimulatedSupply and MainWindow and connects
// through the "actionConnection" action. It then takes the size of the supply's request log as a
// mark, so that apptest::requestsSince judges only what the action under test sent. m_settings is
// shared by every test and is pointed at each new supply through apptest::useSupply.
class TestControls : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object. startSupply and the other setups pass it to
    // apptest::useSupply before a MainWindow is built, so the window about to be created connects
    // to that test's simulated supply.
    apptest::SettingsScope m_settings;

    // A supply with its output on (the set-point panel is usable then) that
    // can trigger; the window connected to it, past its first readings.
    void connectTo(SimulatedSupply &sim, MainWindow &window, double slewRate = 1.0)
    {
        // The waits run in this order: connected, then the worker's capabilities equal to what the
        // simulator holds at memory entry 130, then the current slew-rate spin box showing
        // slewRate. A QTRY failure returns only from this helper, so callers must check
        // QTest::currentTestFailed afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(apptest::isConnected(&window), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(apptest::workerData(&window).capabilities
                                     == sim.state().memory.value(130),
                                 5000);
        // slewRate defaults to 1.0. A supply that reports another rate needs that rate passed
        // here, or the wait runs out after 5000 ms, as slewRateAboveDefaultIsSentBack shows with
        // 150.0.
        QTRY_COMPARE_WITH_TIMEOUT(
            window.findChild<QDoubleSpinBox *>("doubleSpinBoxSlewRateCurrent")->value(), slewRate,
            5000);
        // Past the first full poll: the set-point ranges follow the limits
        // read there.
        QVERIFY(waitForPolls(sim, 2));
    }

    // Starts the simulator, gives it both the AIN and TRIG capabilities, turns its output on and
    // hands it to the settings. Tests that need another starting state call sim.updateState after
    // this and before they build the MainWindow.
    void startSupply(SimulatedSupply &sim)
    {
        QVERIFY(sim.start());
        sim.setCapabilities("AIN,TRIG");
        sim.setOutputOn(true);
        apptest::useSupply(m_settings, sim);
    }

    // Waits until the supply has been polled `ticks` more times.
    static bool waitForPolls(const SimulatedSupply &sim, int ticks)
    {
        // Each poll sends one "MPLST", so the count of that line serves as a poll counter. With
        // seen = 7 and ticks = 2 the loop waits for a ninth one, checking every 20 ms for up to
        // 5000 ms. The return value is false when the time runs out first.
        const int seen = sim.requests().count("MPLST");
        QElapsedTimer clock;
        clock.start();
        while (sim.requests().count("MPLST") < seen + ticks && clock.elapsed() < 5000)
            QTest::qWait(20);
        return sim.requests().count("MPLST") >= seen + ticks;
    }

    // Returns nullptr when no child has that name and type; callers use the result without
    // checking it.
    template <typename T>
    static T *widget(MainWindow &window, const char *name)
    {
        return window.findChild<T *>(name);
    }

private slots:
    void initTestCase() { initAppTestResources(); }

    // Each row names the object to use, an optional value, and the lines that must arrive in
    // order. Set and ramp rows end with the slew-rate line. Mode combos send the new mode, then
    // MSAVE, then a read-back query. The update-mode rows also write the chosen index after
    // "MWG:113:".
    void wireLines_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("on") << "on_button" << QVariant() << QStringList{"MON"};
        QTest::newRow("off") << "off_button" << QVariant() << QStringList{"MOFF"};
        QTest::newRow("reset") << "reset_button" << QVariant() << QStringList{"MRESET"};
        // The spin box is left alone, so Set sends its zero value. The slew rate of 1 is the value
        // that connectTo waits for by default.
        QTest::newRow("set current untouched")
            << "set_current_button" << QVariant() << QStringList{"MWI:0.0000000000", "MSRI:1"};
        QTest::newRow("set current") << "set_current_button" << QVariant(2.5)
                                     << QStringList{"MWI:2.5000000000", "MSRI:1"};
        QTest::newRow("ramp current") << "ramp_current_button" << QVariant(-1.25)
                                      << QStringList{"MWIR:-1.2500000000", "MSRI:1"};
        QTest::newRow("set voltage") << "set_voltage_button" << QVariant(3.25)
                                     << QStringList{"MWV:3.2500000000", "MSRV:1"};
        QTest::newRow("ramp voltage") << "ramp_voltage_button" << QVariant(4.5)
                                      << QStringList{"MWVR:4.5000000000", "MSRV:1"};
        // The slew-rate spin box has no send line of its own. wireLines clicks Set current after
        // changing it, so the new rate goes out after a zero current.
        QTest::newRow("slew rate") << "doubleSpinBoxSlewRateCurrent" << QVariant(2.75)
                                   << QStringList{"MWI:0.0000000000", "MSRI:2.75"};
        QTest::newRow("loop voltage") << "comboBox_Loop" << QVariant(1)
                                      << QStringList{"LOOP:V", "MSAVE", "LOOP:?"};
        QTest::newRow("update analog")
            << "comboBox_Upmode" << QVariant(1)
            << QStringList{"UPMODE:ANALOG", "MWG:113:1", "MSAVE", "UPMODE:?"};
        QTest::newRow("update waveform")
            << "comboBox_Upmode" << QVariant(2)
            << QStringList{"UPMODE:WAVEFORM", "MWG:113:2", "MSAVE", "UPMODE:?"};
        QTest::newRow("update SFP") << "comboBox_Upmode" << QVariant(3)
                                    << QStringList{"UPMODE:SFP", "MWG:113:3", "MSAVE", "UPMODE:?"};
        // The read-back here is a bare "TRIG" with no ":?".
        QTest::newRow("trigger positive") << "comboBox_TriggerMode" << QVariant(1)
                                          << QStringList{"TRIG:POS", "MSAVE", "TRIG"};
        QTest::newRow("trigger both") << "comboBox_TriggerMode" << QVariant(3)
                                      << QStringList{"TRIG:BOTH", "MSAVE", "TRIG"};
        QTest::newRow("floating") << "comboBoxFloatMode" << QVariant(1)
                                  << QStringList{"SETFLOAT:F", "MSAVE", "SETFLOAT:?"};
        // Index 0 of each combo: the supply starts in another mode, so the
        // combo shows that one and choosing item 0 is a change.
        QTest::newRow("loop current") << "comboBox_Loop" << QVariant(0)
                                      << QStringList{"LOOP:I", "MSAVE", "LOOP:?"};
        QTest::newRow("update normal")
            << "comboBox_Upmode" << QVariant(0)
            << QStringList{"UPMODE:NORMAL", "MWG:113:0", "MSAVE", "UPMODE:?"};
        QTest::newRow("trigger off") << "comboBox_TriggerMode" << QVariant(0)
                                     << QStringList{"TRIG:OFF", "MSAVE", "TRIG"};
        QTest::newRow("trigger negative") << "comboBox_TriggerMode" << QVariant(2)
                                          << QStringList{"TRIG:NEG", "MSAVE", "TRIG"};
        QTest::newRow("grounded") << "comboBoxFloatMode" << QVariant(0)
                                  << QStringList{"SETFLOAT:N", "MSAVE", "SETFLOAT:?"};
    }

    void wireLines()
    {
        QFETCH(QString, control);
        QFETCH(QVariant, value);
        QFETCH(QStringList, lines);

        SimulatedSupply sim;
        startSupply(sim);
        // A combo row that chooses index 0. The supply is then started in V, ANALOG, POS and F, so
        // every first item differs from what the supply runs. Rows with other indices keep the
        // supply's defaults, which modesWhileDisconnected shows to be I, NORMAL, OFF and N.
        const bool firstItem = control.startsWith("comboBox") && value.toInt() == 0;
        if (firstItem) {
            sim.updateState([](SimState &s) {
                s.loopMode = "V";
                s.updateMode = "ANALOG";
                s.triggerMode = "POS";
                s.floatMode = "F";
            });
        }
        MainWindow window;
        action(&window, "actionConnection")->trigger();
        connectTo(sim, window);
        // connectTo can only return from itself when a wait fails, so the test stops here.
        if (QTest::currentTestFailed())
            return;

        QObject *target = window.findChild<QObject *>(control);
        QVERIFY(target);
        auto *combo = qobject_cast<QComboBox *>(target);
        if (combo && firstItem)
            QTRY_VERIFY_WITH_TIMEOUT(combo->currentIndex() > 0, 5000);
        // Requests logged up to this point are not considered.
        const int mark = sim.requests().size();
        if (combo) {
            combo->setCurrentIndex(value.toInt());
        } else if (auto *button = qobject_cast<QPushButton *>(target)) {
            if (value.isValid()) {
                // Ramp must send the spin box's value even when its change
                // never reached the worker; Set sends the last change.
                const bool ramp = control.startsWith("ramp");
                auto *spin = widget<QDoubleSpinBox>(
                    window, control.contains("current") ? "current_spin" : "voltage_spin");
                // In ramp rows the spin box's valueChanged signal is blocked, so the value can
                // reach the supply only if the button reads the spin box itself. In set rows the
                // signal gets through.
                spin->blockSignals(ramp);
                spin->setValue(value.toDouble());
                spin->blockSignals(false);
            }
            // The button is usable only because startSupply turned the output on.
            QVERIFY(button->isEnabled());
            QTest::mouseClick(button, Qt::LeftButton);
        } else if (auto *spin = qobject_cast<QDoubleSpinBox *>(target)) {
            // This branch is reached only by the slew-rate spin box. Clicking Set current is what
            // sends the rate.
            spin->setValue(value.toDouble());
            QTest::mouseClick(widget<QPushButton>(window, "set_current_button"), Qt::LeftButton);
        }

        // The poll sends some of the same read-backs, so look for the whole
        // group in order. The control queues its lines as separate tasks, and
        // a poll read may go between two of them; a setting may not.
        auto sentAsGroup = [&] {
            // Each expected line is looked for after the one before it. Any line in between must
            // be a query, meaning it has no ':' or ends with ":?". For example, "LOOP:V", "MPLST",
            // "MSAVE", "LOOP:?" passes, but a "MWI:1" between "LOOP:V" and "MSAVE" fails. Only the
            // first occurrence of the first expected line is used.
            const QStringList sent = apptest::requestsSince(sim, mark);
            int at = sent.indexOf(lines.first());
            if (at < 0)
                return false;
            for (int i = 1; i < lines.size(); ++i) {
                const int next = sent.indexOf(lines.at(i), at + 1);
                if (next < 0)
                    return false;
                for (int j = at + 1; j < next; ++j) {
                    const QString &between = sent.at(j);
                    if (between.contains(QLatin1Char(':')) && !between.endsWith(QLatin1String(":?")))
                        return false;
                }
                at = next;
            }
            return true;
        };
        // QTRY keeps evaluating the lambda until it returns true or 5000 ms pass, so lines still
        // queued when the click returns can arrive in the meantime.
        QTRY_VERIFY_WITH_TIMEOUT(sentAsGroup(), 5000);
    }

    // waitingForOff sets the simulator's wait-for-off state, and answer is the button the scripted
    // message box returns. asked says whether the warning must appear, and sent says whether
    // "MOFF" must reach the supply. Escape is neither Yes nor No, and it must not send either.
    void forcedOff_data()
    {
        QTest::addColumn<bool>("waitingForOff");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("sent");
        QTest::newRow("normal off") << false << int(QMessageBox::No) << false << true;
        QTest::newRow("forced, yes") << true << int(QMessageBox::Yes) << true << true;
        QTest::newRow("forced, no") << true << int(QMessageBox::No) << true << false;
        QTest::newRow("forced, escape") << true << int(QMessageBox::Escape) << true << false;
    }

    void forcedOff()
    {
        QFETCH(bool, waitingForOff);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, sent);

        SimulatedSupply sim;
        startSupply(sim);
        // Set before the window exists, so the first reading already carries the state.
        sim.updateState([&](SimState &s) { s.waitForOff = waitingForOff; });
        // Each message box the window opens is answered with this button, and the box is recorded
        // in boxes.asked for the checks below.
        apptest::MessageBoxAnswers boxes{QMessageBox::StandardButton(answer)};
        MainWindow window;
        action(&window, "actionConnection")->trigger();
        connectTo(sim, window);
        if (QTest::currentTestFailed())
            return;
        // Bit 0x2000 of the status word is the one tst_display shows being displayed as "WAIT FOR
        // OFF". Waiting for the worker to match it makes sure the window knows the state before
        // Off is clicked.
        QTRY_COMPARE_WITH_TIMEOUT(bool(apptest::workerData(&window).status_reg & 0x2000),
                                  waitingForOff, 5000);
        const int mark = sim.requests().size();

        QTest::mouseClick(widget<QPushButton>(window, "off_button"), Qt::LeftButton);
        // The warning must appear exactly once when asked, and never on a plain off.
        QCOMPARE(boxes.count("DANGER, FORCED OFF"), asked ? 1 : 0);
        if (asked) {
            QCOMPARE(boxes.asked.first().text,
                     QString("Are you sure to force OFF? The power supply is regulating output to "
                             "put module in OFF, this can DAMAGE the unit."));
            QCOMPARE(boxes.asked.first().buttons, QMessageBox::Yes | QMessageBox::No);
        }
        if (sent)
            QTRY_VERIFY_WITH_TIMEOUT(apptest::requestsSince(sim, mark).contains("MOFF"), 5000);
        else {
            // Two further polls pass with no "MOFF" among them. That is the evidence that a
            // refused or escaped warning queued nothing.
            QVERIFY(waitForPolls(sim, 2));
            QVERIFY(!apptest::requestsSince(sim, mark).contains("MOFF"));
        }
    }

    // Choices that must not reach the supply: the loop it already runs, and
    // a trigger mode on a supply that cannot trigger.
    void sendsNothing_data()
    {
        // The capabilities are always "AIN", so the supply cannot trigger. loop is the mode the
        // supply starts in. The slot is called by name with index.
        QTest::addColumn<QString>("capabilities");
        QTest::addColumn<QString>("loop");
        QTest::addColumn<QString>("slot");
        QTest::addColumn<int>("index");
        // Index 0 is the current loop, and the supply already runs "I".
        QTest::newRow("current loop again") << "AIN" << "I" << "on_comboBox_Loop_currentIndexChanged" << 0;
        QTest::newRow("voltage loop again") << "AIN" << "V" << "on_comboBox_Loop_currentIndexChanged" << 1;
        QTest::newRow("trigger unsupported")
            << "AIN" << "I" << "on_comboBox_TriggerMode_currentIndexChanged" << 2;
    }

    void sendsNothing()
    {
        QFETCH(QString, capabilities);
        QFETCH(QString, loop);
        QFETCH(QString, slot);
        QFETCH(int, index);

        SimulatedSupply sim;
        QVERIFY(sim.start());
        sim.setCapabilities(capabilities);
        // Changed before the window is built, so the first read-back already reports this loop.
        sim.updateState([&](SimState &s) { s.loopMode = loop; });
        apptest::useSupply(m_settings, sim);
        MainWindow window;
        action(&window, "actionConnection")->trigger();
        connectTo(sim, window);
        if (QTest::currentTestFailed())
            return;
        // The worker's record must hold the loop before the slot runs, because the slot compares
        // against it.
        QTRY_COMPARE_WITH_TIMEOUT(apptest::workerData(&window).loop_mode, loop, 5000);
        const int mark = sim.requests().size();

        // The slot is invoked directly rather than by changing the combo, so a disabled combo or
        // an index equal to the current one cannot hide whether the slot itself sends anything.
        // invokeMethod returns false if no slot has that name.
        QVERIFY(QMetaObject::invokeMethod(&window, slot.toLatin1().constData(), Q_ARG(int, index)));
        QVERIFY(waitForPolls(sim, 2));
        const QStringList sent = apptest::requestsSince(sim, mark);
        for (const QString &line : sent)
            QVERIFY2(!line.startsWith("LOOP:") || line == "LOOP:?", qPrintable(line));
        QVERIFY(!sent.contains("MSAVE"));
        QVERIFY(sent.filter("TRIG:").isEmpty());
    }

    // Without a supply the mode combos are off with the other panels, and a
    // mode changed then is sent neither then nor at the next connect.
    void modesWhileDisconnected()
    {
        SimulatedSupply sim;
        QVERIFY(sim.start());
        sim.setCapabilities("AIN,TRIG");
        apptest::useSupply(m_settings, sim);
        MainWindow window;
        // Looked up before connecting, so the same group box is checked in both states.
        auto *regulation = widget<QGroupBox>(window, "groupBox_RegulationMode");
        action(&window, "actionConnection")->trigger();
        connectTo(sim, window);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(regulation->isEnabled());

        // Triggering the same action a second time disconnects. The test waits until "actionSetIP"
        // is enabled again before checking that the group is off.
        action(&window, "actionConnection")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(action(&window, "actionSetIP")->isEnabled(), 5000);
        QVERIFY(!regulation->isEnabled());

        const int mark = sim.requests().size();
        for (const char *name : {"comboBox_Loop", "comboBox_Upmode", "comboBox_TriggerMode",
                                 "comboBoxFloatMode"}) {
            auto *combo = widget<QComboBox>(window, name);
            // Every combo is moved to another index: from 1 to 2, and from any other index to 1.
            // This guarantees a change whatever the combo showed.
            combo->setCurrentIndex(combo->currentIndex() == 1 ? 2 : 1);
        }
        // The worker thread is stopped, so nothing could carry the changes to the supply at this
        // point.
        QVERIFY(!window.findChild<ps_thread *>()->isRunning());

        action(&window, "actionConnection")->trigger();
        connectTo(sim, window);
        if (QTest::currentTestFailed())
            return;
        // After reconnecting, only read-back queries may touch the modes, and the supply's state
        // must still be the defaults with no MSAVE counted.
        const QStringList sent = apptest::requestsSince(sim, mark);
        for (const QString &line : sent) {
            const bool modeChange = line.startsWith("LOOP:") || line.startsWith("UPMODE:")
                                    || line.startsWith("TRIG:") || line.startsWith("SETFLOAT:")
                                    || line == "MSAVE";
            QVERIFY2(!modeChange || line.endsWith(":?"), qPrintable(line));
        }
        const SimState state = sim.state();
        QCOMPARE(state.loopMode, QString("I"));
        QCOMPARE(state.updateMode, QString("NORMAL"));
        QCOMPARE(state.triggerMode, QString("OFF"));
        QCOMPARE(state.floatMode, QString("N"));
        QCOMPARE(state.saveCount, 0);
    }

    // The slew-rate spin boxes start from the supply's rate and end bounded by
    // its maximum, whichever arrives first, and never show a rate clamped by
    // their own default maximum.
    void slewRates_data()
    {
        QTest::addColumn<QString>("spin");
        // A row applies its arrivals in this order. value and maximum are what the spin box must
        // show afterwards. 99.99 is the maximum the spin box keeps when no usable maximum has
        // arrived, as the "abc" row shows.
        QTest::addColumn<QStringList>("arrivals"); // "rate:x" or "max:x", in order
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("maximum");

        for (const char *spin : {"doubleSpinBoxSlewRateCurrent", "doubleSpinBoxSlewRateVoltage"}) {
            // The prefix keeps the row names unique across the two spin boxes.
            const QByteArray p = QByteArray(spin).contains("Current") ? "I: " : "V: ";
            QTest::newRow(p + "rate above default, then max")
                << spin << QStringList{"rate:150", "max:200"} << 150.0 << 200.0;
            QTest::newRow(p + "max, then rate") << spin << QStringList{"max:200", "rate:150"} << 150.0
                                                << 200.0;
            // A maximum below the rate already shown pulls the value down to it: 150 becomes 120.
            QTest::newRow(p + "smaller max lowers the rate")
                << spin << QStringList{"rate:150", "max:120"} << 120.0 << 120.0;
            QTest::newRow(p + "equal max changes nothing")
                << spin << QStringList{"rate:50", "max:99.99"} << 50.0 << 99.99;
            QTest::newRow(p + "max that is no number ignored")
                << spin << QStringList{"rate:50", "max:abc"} << 50.0 << 99.99;
        }
    }

    void slewRates()
    {
        QFETCH(QString, spin);
        QFETCH(QStringList, arrivals);
        QFETCH(double, value);
        QFETCH(double, maximum);

        MainWindow window;
        const bool current = spin.contains("Current");
        for (const QString &arrival : arrivals) {
            const QString kind = arrival.section(':', 0, 0);
            // section(':', 1) keeps everything after the first colon. For example "max:99.99"
            // gives kind "max" and number "99.99", so the slot called is "updateMaxSlewRateI" or
            // "updateMaxSlewRateV".
            const QString number = arrival.section(':', 1);
            ps_data data;
            if (kind == "rate")
                (current ? data.slew_rate_I : data.slew_rate_V) = number;
            else
                (current ? data.max_slew_rate_I : data.max_slew_rate_V) = number;
            const QString slot = (kind == "rate" ? "updateInitialSlewRate" : "updateMaxSlewRate")
                                 + QString(current ? "I" : "V");
            QVERIFY(QMetaObject::invokeMethod(&window, slot.toLatin1().constData(),
                                              Q_ARG(ps_data, data)));
        }
        auto *box = widget<QDoubleSpinBox>(window, spin.toLatin1().constData());
        QCOMPARE(box->value(), value);
        QCOMPARE(box->maximum(), maximum);
    }

    // The whole road: a supply whose rate is above the spin box's default
    // maximum gets its own rate back from Set, not a clamped one.
    void slewRateAboveDefaultIsSentBack()
    {
        SimulatedSupply sim;
        startSupply(sim);
        sim.updateState([](SimState &s) {
            // A rate of 150 is above the spin box's 99.99 default maximum. A value clamped by that
            // default would be sent back as 99.99.
            s.slewRateI = 150.0;
            s.maxSlewRateI = 200.0;
        });
        MainWindow window;
        action(&window, "actionConnection")->trigger();
        // Passing 150.0 makes connectTo wait until the spin box shows the supply's rate rather
        // than the default 1.0.
        connectTo(sim, window, 150.0);
        if (QTest::currentTestFailed())
            return;
        auto *rate = widget<QDoubleSpinBox>(window, "doubleSpinBoxSlewRateCurrent");
        // The maximum of 200 can arrive after the rate. Waiting for it means the value is checked
        // after both updates have landed.
        QTRY_COMPARE_WITH_TIMEOUT(rate->maximum(), 200.0, 5000);
        QCOMPARE(rate->value(), 150.0);

        const int mark = sim.requests().size();
        QTest::mouseClick(widget<QPushButton>(window, "set_current_button"), Qt::LeftButton);
        // Set current must send the supply's own rate, unchanged.
        QTRY_VERIFY_WITH_TIMEOUT(apptest::requestsSince(sim, mark).contains("MSRI:150"), 5000);
    }
};

QTEST_MAIN(TestControls)
#include "tst_controls.moc"
