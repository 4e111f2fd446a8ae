// The main window's one oscilloscope: opened from the configuration window's
// Debug tab, closed with the connection, and gone with the main window while
// it streams.

#include <QPushButton>
#include <QtTest>

#include "support/app_fixture.h"
#include "waveform/oscilloscope.h"

using apptest::action;

class TestOscilloscopeWindow : public QObject
{
    Q_OBJECT

private:
    // Cleared before each test so stored connection settings do not leak between tests.
    apptest::SettingsScope m_settings;

    // Waits until the worker data holds the model the simulated supply reports, so the identity
    // read is complete before the Debug button is pressed.
    static void connect(MainWindow &window)
    {
        action(&window, "actionConnection")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(apptest::isConnected(&window), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(apptest::workerData(&window).model == "KORV-MX", 5000);
    }

    static void pressOscilloscopeButton(MainWindow &window)
    {
        auto *dialog = window.findChild<ConfigurationDialog *>();
        apptest::widget<QPushButton>(dialog, "pushButton")->click();
    }

    // The acknowledgement count of the latest oscilloscope record, or 0 when there is none.
    static int acks(const SimulatedSupply &sim)
    {
        const auto records = sim.state().osc.records;
        return records.isEmpty() ? 0 : records.last().acks;
    }

private slots:
    void initTestCase() { initAppTestResources(); }
    void init() { m_settings.clear(); }

    void debugButtonShowsTheOneOscilloscope()
    {
        SimulatedSupply sim;
        QVERIFY(sim.start());
        // With this limit at 1, the single record is expected to settle at one acknowledgement.
        sim.updateState([](SimState &s) { s.osc.knobs.blockLimit = 1; });
        apptest::useSupply(m_settings, sim);
        apptest::MessageBoxAnswers boxes;
        MainWindow window;
        QCOMPARE(window.findChildren<Oscilloscope *>().size(), 1);
        // The one instance is the window's public oscilloscope member.
        QCOMPARE(window.findChildren<Oscilloscope *>().first(), window.oscilloscope);
        connect(window);

        pressOscilloscopeButton(window);
        // The second press must not start a second stream: after 100 ms there is still one record.
        pressOscilloscopeButton(window);
        QVERIFY(window.oscilloscope->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(acks(sim), 1, 5000);
        QTest::qWait(100);
        QCOMPARE(sim.state().osc.records.size(), 1);
        QVERIFY(boxes.asked.isEmpty());
    }

    void disconnectionClosesIt()
    {
        SimulatedSupply sim;
        QVERIFY(sim.start());
        apptest::useSupply(m_settings, sim);
        apptest::MessageBoxAnswers boxes;
        MainWindow window;
        connect(window);
        pressOscilloscopeButton(window);
        // At least two acknowledgements show the stream is running before the disconnection.
        QTRY_VERIFY_WITH_TIMEOUT(acks(sim) >= 2, 5000);

        // Triggering the connection action while connected disconnects.
        action(&window, "actionConnection")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(action(&window, "actionSetIP")->isEnabled(), 5000);
        QVERIFY(!window.oscilloscope->isVisible());
        // Its data connection went with it.
        QTRY_COMPARE_WITH_TIMEOUT(sim.openConnectionCount(), 0, 5000);
    }

    void mainWindowDestroyedWhileStreaming()
    {
        SimulatedSupply sim;
        QVERIFY(sim.start());
        apptest::useSupply(m_settings, sim);
        apptest::MessageBoxAnswers boxes;
        // Allocated on the heap so it can be deleted while the stream is running.
        auto *window = new MainWindow;
        connect(*window);
        pressOscilloscopeButton(*window);
        QTRY_VERIFY_WITH_TIMEOUT(acks(sim) >= 3, 5000);

        delete window;
        // Destroying the window alone must close every connection to the supply.
        QTRY_COMPARE_WITH_TIMEOUT(sim.openConnectionCount(), 0, 5000);
    }
};

QTEST_MAIN(TestOscilloscopeWindow)
#include "tst_oscilloscope_window.moc"
