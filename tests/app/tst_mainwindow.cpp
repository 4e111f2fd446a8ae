// The main window as built: its state before any connection, the connection
// settings it takes from the dialog, and shutting down while connected.

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

#include "app/setipdialog.h"
#include "support/app_fixture.h"

using apptest::action;

// Each case builds a real MainWindow against a SimulatedSupply on the loopback address and checks
// it through object names and the apptest helpers.
class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // It is cleared in init() before every case, so stored values such as the port or the update
    // flag never carry over from one case to the next.
    apptest::SettingsScope m_settings;

    // Runs the settings dialog from its action and closes it with `button`
    // after typing `port` into the port field.
    void runSetIpDialog(MainWindow &window, const QString &port, QDialogButtonBox::StandardButton button)
    {
        bool handled = false;
        // The single-shot is queued before the trigger so that it fires inside the modal dialog's
        // own event loop. If the dialog were not modal, trigger would return first and handled
        // would stay false.
        QTimer::singleShot(0, [&] {
            auto *dialog = window.findChild<SetIpDialog *>();
            if (!dialog || !dialog->isVisible())
                return;
            auto *edit = dialog->findChild<QLineEdit *>("ip_port_lineEdit");
            edit->clear();
            QTest::keyClicks(edit, port);
            dialog->findChild<QDialogButtonBox *>("buttonBox")->button(button)->click();
            handled = true;
        });
        action(&window, "actionSetIP")->trigger();
        QVERIFY(handled);
    }

    void connectAndWait(MainWindow &window)
    {
        // The same checkable action both connects and disconnects, so this helper and
        // disconnectAndWait differ only in what they wait for.
        action(&window, "actionConnection")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(apptest::isConnected(&window), 5000);
    }

    void disconnectAndWait(MainWindow &window)
    {
        action(&window, "actionConnection")->trigger();
        // The worker thread stops before the window shows its unconnected state, so the two
        // conditions are polled in that order.
        QTRY_VERIFY_WITH_TIMEOUT(!apptest::worker(window)->isRunning(), 5000);
        // The unconnected state, not only the action's own toggle.
        QTRY_VERIFY_WITH_TIMEOUT(action(&window, "actionSetIP")->isEnabled(), 5000);
        QVERIFY(!action(&window, "actionConnection")->isChecked());
    }

private slots:
    void initTestCase() { initAppTestResources(); }
    void init() { m_settings.clear(); }

    void initialState()
    {
        SimulatedSupply sim;
        QVERIFY(sim.start());
        apptest::useSupply(m_settings, sim);

        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(window.windowTitle(), QString("Pelmora v.1.5.8-ORLA"));
        QCOMPARE(window.size(), QSize(660, 720));

        QVERIFY(!action(&window, "actionConfiguration")->isEnabled());
        QVERIFY(!action(&window, "actionConsole")->isEnabled());
        QVERIFY(!action(&window, "actionEPICS")->isEnabled());
        QVERIFY(action(&window, "actionSetIP")->isEnabled());
        QAction *connection = action(&window, "actionConnection");
        QVERIFY(connection->isEnabled());
        QVERIFY(connection->isCheckable());
        QVERIFY(!connection->isChecked());
        const QIcon icon = connection->icon();
        // The off and on pixmaps must both exist and differ, so the checked state of the action is
        // visible on the toolbar.
        QVERIFY(!icon.pixmap(32, QIcon::Normal, QIcon::Off).isNull());
        QVERIFY(icon.pixmap(32, QIcon::Normal, QIcon::Off).toImage()
                != icon.pixmap(32, QIcon::Normal, QIcon::On).toImage());

        for (const char *panel : {"groupBox_Controls", "groupBox_Infos", "groupBox_Status",
                                  "groupBox_Output", "groupBox_RegulationMode"})
            QVERIFY2(!window.findChild<QGroupBox *>(panel)->isEnabled(), panel);
        auto *setPanel = window.findChild<QStackedWidget *>("stackedWidget_Set");
        QVERIFY(!setPanel->isEnabled());
        QCOMPARE(setPanel->currentIndex(), 0);
        QVERIFY(window.findChild<QLabel *>("labelPolairytInverter")->isHidden());
        QVERIFY(window.findChild<QLabel *>("buttonPolarityInverter")->isHidden());
        QVERIFY(!window.findChild<QPushButton *>("pushButtonWaveformGenerator")->icon().isNull());

        QStringList tools;
        // Separators are recorded as "|", so the comparison also checks where the groups split.
        for (QAction *a : window.findChild<QToolBar *>("mainToolBar")->actions())
            tools << (a->isSeparator() ? QString("|") : a->objectName());
        QCOMPARE(tools, (QStringList{"actionSetIP", "|", "actionConnection", "actionWeb_Interface",
                                     "actionConfiguration", "actionConsole", "actionEPICS",
                                     "actionActionFirmwareUpdate"}));
        QStringList menu;
        for (QAction *a : window.findChild<QMenu *>("menuPelmora")->actions())
            menu << (a->isSeparator() ? QString("|") : a->objectName());
        QCOMPARE(menu, (QStringList{"actionCheck_for_Updates", "actionWebsite_Updates",
                                    "actionAutomatic_Updates_Enabled", "|", "actionChangelog", "|",
                                    "actionAbout"}));

        // Nothing talks to the supply until the operator connects.
        QTest::qWait(300);
        // After a 300 ms wait, no worker runs and the supply has seen no connection.
        QVERIFY(!apptest::worker(window)->isRunning());
        QCOMPARE(sim.connectionIds().size(), 0);
    }

    void automaticUpdatesFromSettings_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("ticked");
        // With nothing stored the box is ticked, and the text "false" must read as unticked, the
        // same as a stored boolean false.
        QTest::newRow("not stored") << QVariant() << true;
        QTest::newRow("stored false") << QVariant(false) << false;
        QTest::newRow("stored true") << QVariant(true) << true;
        QTest::newRow("stored as text false") << QVariant("false") << false;
    }

    void automaticUpdatesFromSettings()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, ticked);
        if (stored.isValid())
            m_settings.write({{"automaticUpdatesEnabled", stored}});
        MainWindow window;
        QCOMPARE(action(&window, "actionAutomatic_Updates_Enabled")->isChecked(), ticked);
    }

    // Cancel keeps the window's values; OK takes what the dialog then holds
    // (including the text typed before the Cancel), for the next connection.
    void settingsDialogCancelAndAccept()
    {
        SimulatedSupply first;
        SimulatedSupply second;
        QVERIFY(first.start());
        QVERIFY(second.start());
        apptest::useSupply(m_settings, first);

        MainWindow window;
        // The second supply's port is typed, but Cancel discards it, so the first connection still
        // goes to the first supply.
        runSetIpDialog(window, second.portText(), QDialogButtonBox::Cancel);
        connectAndWait(window);
        const ps_settings settings = apptest::worker(window)->settings();
        QCOMPARE(settings.ip_address, QString("127.0.0.1"));
        QCOMPARE(settings.ip_port, first.portText());
        // The refresh and wait values are the ones the worker holds when no setting has changed
        // them.
        QCOMPARE(settings.task_refresh, 50);
        QCOMPARE(settings.wait_time, 5000);
        QCOMPARE(window.findChild<QLabel *>("labelIP")->text(), QString("127.0.0.1"));
        QVERIFY(apptest::acceptedConnectionId(first, 1) > 0);
        QCOMPARE(first.connectionIds().size(), 1);
        disconnectAndWait(window);

        runSetIpDialog(window, second.portText(), QDialogButtonBox::Ok);
        connectAndWait(window);
        QCOMPARE(apptest::worker(window)->settings().ip_port, second.portText());
        QVERIFY(apptest::acceptedConnectionId(second, 1) > 0);
        QCOMPARE(second.connectionIds().size(), 1);
        // The first supply still counts one connection, so the reconnect went only to the port
        // accepted with OK.
        QCOMPARE(first.connectionIds().size(), 1);
        // Neither OK nor Cancel stores anything.
        QCOMPARE(m_settings.read("port").toString(), first.portText());
        disconnectAndWait(window);
    }

    // Closing the window while connected ends the worker before any of the
    // windows it feeds is deleted.
    void closingWhileConnectedStopsWorkerFirst()
    {
        SimulatedSupply sim;
        QVERIFY(sim.start());
        apptest::useSupply(m_settings, sim);

        QStringList order;
        QMutex orderMutex;
        auto note = [&](const QString &what) {
            QMutexLocker lock(&orderMutex);
            order << what;
        };

        // The window is created on the heap with WA_DeleteOnClose, so close() deletes it and the
        // order of teardown can be observed.
        auto *window = new MainWindow;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        connectAndWait(*window);
        // Waiting for five requests ensures the worker is actively polling when the window closes.
        QVERIFY(sim.waitForRequests(5, 5000));
        // A direct connection records the note in the worker thread as it finishes, before any
        // queued deletion can run; the mutex guards the list against that second thread.
        connect(apptest::worker(window), &QThread::finished, apptest::worker(window),
                [&] { note("worker finished"); }, Qt::DirectConnection);
        connect(window->findChild<SetIpDialog *>(), &QObject::destroyed,
                [&] { note("settings dialog deleted"); });
        connect(apptest::worker(window), &QObject::destroyed, [&] { note("worker deleted"); });

        QVERIFY(window->close());
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, 5000);
        QCOMPARE(order.first(), QString("worker finished"));
        // Every socket to the supply is closed once teardown completes.
        QTRY_COMPARE_WITH_TIMEOUT(sim.openConnectionCount(), 0, 5000);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
