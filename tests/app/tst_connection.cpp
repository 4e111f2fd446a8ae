// Connection control against the simulated supply: connect and disconnect,
// refused and dropped connections, the busy states, and refused commands.

#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

#include "device/error_codes.h"
#include "sim/silent_listener.h"
#include "support/app_fixture.h"

using apptest::action;


// One settings scope serves all test functions; each test rewrites the settings it needs before
// building a window.
class TestConnection : public QObject
{
    Q_OBJECT

private:
    apptest::SettingsScope m_settings;

    // Names come back in a fixed order, so a comparison with a list checks which panels are on and
    // nothing extra.
    static QStringList enabledPanels(MainWindow &window)
    {
        QStringList enabled;
        for (const char *panel : {"groupBox_Controls", "groupBox_Infos", "groupBox_Status",
                                  "groupBox_Output"})
            if (window.findChild<QGroupBox *>(panel)->isEnabled())
                enabled << panel;
        return enabled;
    }

    static QString statusText(MainWindow &window)
    {
        return window.statusBar()->currentMessage();
    }

    // isConnected needs the connection action checked and the address action disabled; both are
    // waited for up to 5 s.
    void connectAndWait(MainWindow &window)
    {
        action(&window, "actionConnection")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(apptest::isConnected(&window), 5000);
    }

private slots:
    // Must run before any MainWindow is built, for the images and the temporary application
    // folder.
    void initTestCase() { initAppTestResources(); }

    void connectAndDisconnect()
    {
        SimulatedSupply sim;
        QVERIFY(sim.start());
        apptest::useSupply(m_settings, sim);
        apptest::MessageBoxAnswers boxes;
        MainWindow window;
        window.show();

        const QStringList allPanels{"groupBox_Controls", "groupBox_Infos", "groupBox_Status",
                                    "groupBox_Output"};
        // Two cycles show a disconnect leaves the window able to connect again.
        for (int cycle = 0; cycle < 2; ++cycle) {
            action(&window, "actionConnection")->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(statusText(window), QString("Socket:Connected"), 5000);
            QVERIFY(action(&window, "actionConnection")->isChecked());
            QVERIFY(action(&window, "actionConfiguration")->isEnabled());
            QVERIFY(action(&window, "actionConsole")->isEnabled());
            QVERIFY(action(&window, "actionEPICS")->isEnabled());
            QVERIFY(!action(&window, "actionSetIP")->isEnabled());
            QCOMPARE(enabledPanels(window), allPanels);
            QCOMPARE(window.findChild<QLabel *>("labelIP")->text(), QString("127.0.0.1"));
            // Three requests show polling has begun, so the disconnect below stops a running
            // worker.
            QVERIFY(sim.waitForRequests(3, 5000));

            action(&window, "actionConnection")->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(statusText(window), QString("Socket:Unconnected"), 5000);
            QVERIFY(!apptest::worker(window)->isRunning());
            QVERIFY(!action(&window, "actionConnection")->isChecked());
            QVERIFY(!action(&window, "actionConfiguration")->isEnabled());
            QVERIFY(!action(&window, "actionConsole")->isEnabled());
            QVERIFY(!action(&window, "actionEPICS")->isEnabled());
            QVERIFY(action(&window, "actionSetIP")->isEnabled());
            QCOMPARE(enabledPanels(window), QStringList());
            // The supply's side must see the socket close, not only the window's state.
            QTRY_COMPARE_WITH_TIMEOUT(sim.openConnectionCount(), 0, 5000);
        }
        // Exactly one accepted connection per cycle, so no attempt was retried or duplicated.
        QCOMPARE(sim.connectionIds().size(), 2);
        QVERIFY(boxes.asked.isEmpty());
    }

    // A second Connect before the connection is up cancels the attempt, as
    // Disconnect does: nothing more starts and the window ends unconnected.
    void quickSecondConnectCancels()
    {
        SimulatedSupply sim;
        QVERIFY(sim.start());
        apptest::useSupply(m_settings, sim);
        apptest::MessageBoxAnswers boxes;
        MainWindow window;

        // Two triggers with no event processing between them, so the second arrives before any
        // connection completes.
        action(&window, "actionConnection")->trigger();
        action(&window, "actionConnection")->trigger();
        QVERIFY(!apptest::worker(window)->isRunning());
        QVERIFY(!action(&window, "actionConnection")->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(action(&window, "actionSetIP")->isEnabled(), 5000);
        // Gives any connection the first attempt started time to show before checking it stayed
        // down.
        QTest::qWait(200);
        QVERIFY(!apptest::isConnected(&window));
        // At most one: the system may have completed the first TCP connection before the cancel.
        QVERIFY(sim.connectionIds().size() <= 1);
        QVERIFY(boxes.asked.isEmpty());

        // The next Connect connects.
        connectAndWait(window);
    }

    // A supply that never completes the handshake: Connect again, or closing
    // the window, ends the attempt at once. The connect wait is set far
    // beyond the hang detector, so returning within it shows the attempt was
    // not waited out.
    void connectWhileConnectingCancels_data()
    {
        // One row cancels with the action, the other by destroying the window.
        QTest::addColumn<bool>("closeWindow");
        QTest::newRow("Connect again") << false;
        QTest::newRow("window closed") << true;
    }

    void connectWhileConnectingCancels()
    {
        QFETCH(bool, closeWindow);
        SilentListener listener;
        // Port 0 would mean the listener failed to bind.
        QVERIFY(listener.port() != 0);
        m_settings.clear();
        // Written directly, since useSupply takes a simulated supply and this is a bare listener.
        m_settings.write({{"ip_address", "127.0.0.1"},
                          {"port", QString::number(listener.port())},
                          {"data_refresh", "50"},
                          {"socket_wait", "5000"}});
        apptest::MessageBoxAnswers boxes;
        // On the heap so the "window closed" row can destroy it mid-attempt.
        auto *window = new MainWindow;
        ps_settings settings = apptest::worker(window)->settings();
        // 600000 ms is ten minutes against the 10000 ms bound below, so finishing in time shows
        // the attempt was ended, not timed out.
        settings.connect_timeout = 600000;
        apptest::worker(window)->set_settings(settings);

        action(window, "actionConnection")->trigger();
        QVERIFY(apptest::worker(window)->isRunning());
        QTest::qWait(200);
        // Still running after 200 ms: the attempt hangs on the silent peer as intended.
        QVERIFY(apptest::worker(window)->isRunning());

        // Times only the cancel, from the trigger or delete onward.
        QElapsedTimer clock;
        clock.start();
        if (closeWindow) {
            delete window;
            window = nullptr;
        } else {
            action(window, "actionConnection")->trigger();
            // The worker must be stopped when trigger() returns, with no event-loop pass.
            QVERIFY(!apptest::worker(window)->isRunning());
        }
        // The elapsed milliseconds are printed when the bound is missed.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        // Null after the "window closed" row, whose check was the destruction alone.
        if (window) {
            QTRY_VERIFY_WITH_TIMEOUT(action(window, "actionSetIP")->isEnabled(), 5000);
            QVERIFY(!action(window, "actionConnection")->isChecked());
            QVERIFY(boxes.asked.isEmpty());
            delete window;
        }
    }

    // Failures end in the unconnected state with exactly one error box, even
    // though several state changes arrive while it is open.
    void connectionErrors_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("error");
        QTest::newRow("refused") << true << "Connection refused";
        QTest::newRow("dropped by the supply") << false << "The remote host closed the connection";
    }

    void connectionErrors()
    {
        QFETCH(bool, refused);
        QFETCH(QString, error);

        SimulatedSupply sim;
        QVERIFY(sim.start());
        apptest::useSupply(m_settings, sim);
        // Each box holds the event loop for 300 ms, so socket state changes arrive while it is
        // open, as with a modal box.
        apptest::MessageBoxAnswers boxes(QMessageBox::Ok, 300);
        MainWindow window;

        if (refused) {
            // With nothing listening, the connect attempt is refused by the system.
            sim.stop(); // nothing listens on the port any more
            action(&window, "actionConnection")->trigger();
        } else {
            connectAndWait(window);
            // Waiting for polling makes the drop happen in an active session.
            QVERIFY(sim.waitForRequests(3, 5000));
            sim.dropAllConnections();
        }

        // Counted by title; exactly one despite the several state changes.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.count("Socket connection error"), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!apptest::worker(window)->isRunning(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(action(&window, "actionSetIP")->isEnabled(), 5000);
        // The box text is the socket's error string.
        QCOMPARE(boxes.asked.first().text, error);
        QCOMPARE(boxes.asked.first().icon, QMessageBox::Warning);
        QVERIFY(!action(&window, "actionConnection")->isChecked());
        QVERIFY(!action(&window, "actionConfiguration")->isEnabled());
        QCOMPARE(enabledPanels(window), QStringList());
        // Waits past one more box-open period so a late second box would be counted.
        QTest::qWait(300);
        QCOMPARE(boxes.asked.size(), 1);

        // The next connection starts clean: no stale error box.
        if (!refused) {
            // Cleared so only boxes from the new connection are counted.
            boxes.asked.clear();
            connectAndWait(window);
            QTest::qWait(200);
            QVERIFY(boxes.asked.isEmpty());
        }
    }

    // While looking up, connecting or closing, the connect action starts and
    // stops nothing.
    void busyStatesIgnoreConnect_data()
    {
        QTest::addColumn<QTcpSocket::SocketState>("state");
        QTest::newRow("host lookup") << QTcpSocket::HostLookupState;
        QTest::newRow("connecting") << QTcpSocket::ConnectingState;
        QTest::newRow("closing") << QTcpSocket::ClosingState;
    }

    void busyStatesIgnoreConnect()
    {
        QFETCH(QTcpSocket::SocketState, state);
        SimulatedSupply sim;
        QVERIFY(sim.start());
        apptest::useSupply(m_settings, sim);
        MainWindow window;

        // Invoked by name, so the slot must be known to the meta-object system; a false return
        // fails the check. It puts the window in the busy state under test.
        QVERIFY(QMetaObject::invokeMethod(&window, "slotStateChanged",
                                          Q_ARG(QTcpSocket::SocketState, state)));
        action(&window, "actionConnection")->trigger();
        QTest::qWait(200);
        // Neither a worker start nor an accepted connection followed the trigger.
        QVERIFY(!apptest::worker(window)->isRunning());
        QCOMPARE(sim.connectionIds().size(), 0);
    }

    void enablingFollowsTriggerSupport_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("capabilities");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("enabled");
        // Columns: model, capability list, expected combo index and expected enabled state after
        // enabling.
        QTest::newRow("no trigger") << "KORV-MX" << "AIN" << 0 << false;
        QTest::newRow("TRIG capability") << "KORV-MX" << "AIN,TRIG" << 2 << true;
        QTest::newRow("TELU") << "TELU" << "" << 2 << true;
        QTest::newRow("KORV-MX-3T4") << "KORV-MX-3T4" << "" << 2 << true;
        // Lower case "trig" gives the no-trigger result, so the capability match is
        // case-sensitive.
        QTest::newRow("lower-case trig") << "KORV-MX-Q" << "trig" << 0 << false;
    }

    void enablingFollowsTriggerSupport()
    {
        QFETCH(QString, model);
        QFETCH(QString, capabilities);
        QFETCH(int, index);
        QFETCH(bool, enabled);
        MainWindow window;
        // Written under the worker's lock, as a tick stores a reading.
        apptest::changeRecord(&window, [&](ps_data &d) {
            d.model = model;
            d.capabilities = capabilities;
        });
        auto *trigger = window.findChild<QComboBox *>("comboBox_TriggerMode");
        // Signals blocked so presetting the combo runs none of the window's slots.
        trigger->blockSignals(true);
        trigger->setCurrentIndex(2);
        // Preset enabled and at index 2, so a disabled combo or index 0 afterwards proves
        // enableMainWindow changed them.
        trigger->setEnabled(true);
        trigger->blockSignals(false);

        QVERIFY(QMetaObject::invokeMethod(&window, "enableMainWindow", Q_ARG(bool, true)));
        QCOMPARE(trigger->currentIndex(), index);
        // The combo sits in a group that is disabled until a reading enables it.
        QCOMPARE(trigger->isEnabledTo(trigger->parentWidget()), enabled);
    }

    void refusedCommandShown_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("shown");
        // Columns: command sent, code returned and the status message expected.
        QTest::newRow("known code") << "MWI:5.0000000000" << 11
                                    << "Command MWI:5.0000000000, Setpoint is Out of Software Limits";
        // A code with no known text leaves nothing after "Command MON, ".
        QTest::newRow("unknown code") << "MON" << 4711 << "Command MON, ";
        QTest::newRow("carriage return dropped") << "MON\r" << 21 << "Command MON, Module is On";
        QTest::newRow("no reply") << "MST" << -2 << "Command MST, no reply";
        // NotSent comes from the worker itself, not from a reply.
        QTest::newRow("not sent") << "MOFF" << ps_thread::NotSent << "Command MOFF, not sent, the connection closed";
        // Everything after "PASSWORD:" is replaced by "***", and the trailing "\r" dropped.
        QTest::newRow("password masked") << "PASSWORD:hunter2\r" << 1
                                         << "Command PASSWORD:***, Unknown Command";
        QTest::newRow("password query kept") << "PASSWORD:?" << 1
                                             << "Command PASSWORD:?, Unknown Command";
        // "WAVE:POINTS:" is 12 characters and 17 repeats of "0.5:" add 68, making exactly 80.
        const QString eighty = "WAVE:POINTS:" + QString("0.5:").repeated(17);
        // With "\r" it is 81 characters, yet shown whole: the carriage return is dropped before
        // the 80-character limit applies.
        QTest::newRow("80 characters whole") << eighty + "\r" << 30
                                             << "Command " + eighty + ", Cannot write waveform data";
        // 85 characters: the first 80 are kept and "..." marks the cut.
        QTest::newRow("longer cut at 80")
            << eighty + "1:2:3" << 30 << "Command " + eighty + "..., Cannot write waveform data";
        // 209 characters: cut to 80 and masked, so the shown text is "PASSWORD:***" plus "...".
        QTest::newRow("long password cut and masked")
            << "PASSWORD:" + QString("s").repeated(200) << 7
            << "Command PASSWORD:***..., Invalid Password";
    }

    void refusedCommandShown()
    {
        QFETCH(QString, command);
        QFETCH(int, code);
        QFETCH(QString, shown);
        MainWindow window;
        // Called directly by name, with no connection or supply involved.
        QVERIFY(QMetaObject::invokeMethod(&window, "replyError", Q_ARG(QString, command),
                                          Q_ARG(int, code)));
        QCOMPARE(window.statusBar()->currentMessage(), shown);
    }

    // The whole road: the supply refuses, the worker relays, the status bar
    // shows it, and the worker goes on polling.
    void refusalFromSupply()
    {
        SimulatedSupply sim;
        QVERIFY(sim.start());
        // The supply answers MON with code 21, whose text the window shows.
        sim.refuse("MON", 21);
        apptest::useSupply(m_settings, sim);
        MainWindow window;
        connectAndWait(window);
        // The button is enabled only once readings arrive.
        QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QPushButton *>("on_button")->isEnabled(), 5000);

        QTest::mouseClick(window.findChild<QPushButton *>("on_button"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(window.statusBar()->currentMessage(),
                                  QString("Command MON, Module is On"), 5000);
        // Five more requests after the refusal show polling continued.
        const int seen = sim.requests().size();
        QVERIFY(sim.waitForRequests(seen + 5, 5000));
        QVERIFY(apptest::isConnected(&window));
    }

    // The operator presses OFF, the supply leaves MOFF unanswered, and the
    // operator disconnects while it waits: nothing told what became of it,
    // so the window says it got no reply rather than leaving the operator
    // to take the output for off.
    void unansweredOffToldOnDisconnect()
    {
        SimulatedSupply sim;
        QVERIFY(sim.start());
        // Output on, so the off button is meaningful and enabled.
        sim.setOutputOn(true);
        sim.beSilent(QStringLiteral("MOFF"));
        apptest::useSupply(m_settings, sim);
        MainWindow window;
        connectAndWait(window);
        QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QPushButton *>("off_button")->isEnabled(), 5000);

        QTest::mouseClick(window.findChild<QPushButton *>("off_button"), Qt::LeftButton);
        // MOFF must have reached the supply before the disconnect, so it is waiting for an answer
        // rather than merely queued.
        QVERIFY(SimulatedSupply::waitUntil([&] { return sim.requests().contains(QStringLiteral("MOFF")); }, 5000));
        action(&window, "actionConnection")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!apptest::isConnected(&window), 5000);
        // The unanswered command is reported after the disconnect, not dropped silently.
        QTRY_COMPARE_WITH_TIMEOUT(statusText(window), QStringLiteral("Command MOFF, no reply"), 5000);
    }
};

QTEST_MAIN(TestConnection)
#include "tst_connection.moc"
