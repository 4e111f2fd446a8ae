// The main window's openers against the simulated supply: refusals without a
// connection, the configuration window's life with the connection, the
// firmware window, the browser pages and the update menu.

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include "app/updates.h"
#include "config/configurationdialog.h"
#include "console/firmwareupdatedialog.h"
#include "support/app_fixture.h"
#include "waveform/signalgenerator.h"
#include "widgets/open_url.h"

using apptest::action;

// A stand-in maintenance tool that counts its checks and reports a newer
// release while the file "newer" exists beside it.
struct CountingTool
{
    // The folder holds the script, its calls.txt log and the optional "newer" flag, and everything
    // goes when the object is destroyed. It is declared before path because members are
    // initialised in declaration order, and path's initialiser reads it.
    QTemporaryDir folder;
    QString path = folder.filePath("maintenancetool.exe");
    // Writes a shell script that appends its arguments as one line to calls.txt beside it, and
    // prints "<updates>" only while "newer" exists. The owner execute bit is added so the process
    // can be started. If the file cannot be opened, no tool is written and calls() stays at 0.
    CountingTool()
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/calls.txt\"\n"
                       "[ -e \"$(dirname \"$0\")/newer\" ] && echo '<updates>'\nexit 0\n");
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        }
    }
    // Counts the "--checkupdates" occurrences in the log. Each run appends its arguments once, so
    // three check runs give 3. The count is 0 when the log does not exist yet, meaning the tool
    // never ran.
    int calls() const
    {
        QFile file(folder.filePath("calls.txt"));
        return file.open(QIODevice::ReadOnly) ? QString(file.readAll()).count("--checkupdates") : 0;
    }
};

class TestOpeners : public QObject
{
    Q_OBJECT

private:
    // Cleared before each test function and data row, so stored values never carry from one case
    // into the next.
    apptest::SettingsScope m_settings;
    // URLs caught by the open_url hook, in the order they were opened; no browser is launched.
    QList<QUrl> m_opened;

    // Waits up to 5 s for the connection, then for the current display to read "0.0000". The
    // second wait makes sure a first reading has arrived before a test acts on the window.
    void connectAndRead(MainWindow &window)
    {
        action(&window, "actionConnection")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(apptest::isConnected(&window), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(window.findChild<QLabel *>("current_display_label")->text(),
                                  QString("0.0000"), 5000);
    }

    // An identity read of its own: in the poll, "MRID" always follows the
    // capability read "MRG:130".
    static bool hasQueuedIdRead(const QStringList &requests)
    {
        for (int i = 1; i < requests.size(); ++i)
            if (requests[i] == "MRID" && requests[i - 1] != "MRG:130")
                return true;
        return false;
    }

private slots:
    void initTestCase()
    {
        initAppTestResources();
        // The hook records the URL and returns true, so the window treats each open as successful.
        open_url::hook() = [this](const QUrl &url) {
            m_opened << url;
            return true;
        };
    }
    // Resets the hook so nothing calls into the lambda, which captures this, once the test object
    // is gone.
    void cleanupTestCase() { open_url::hook() = nullptr; }
    void init()
    {
        m_settings.clear();
        m_opened.clear();
    }

    // Each row names a slot called by name and the title its warning box must carry. The EPICS
    // console row also expects the "Configuration Dialog" title.
    void refusedWhileUnconnected_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("title");
        QTest::newRow("configuration") << "openConfigurationDialog" << "Configuration Dialog";
        QTest::newRow("EPICS console") << "openEPICSDialog" << "Configuration Dialog";
        QTest::newRow("waveform generator")
            << "on_pushButtonWaveformGenerator_clicked" << "Signal Generator Dialog";
    }

    // No supply is started and nothing connects, so each slot must refuse. It asks exactly one
    // OK-only warning box and leaves the configuration window hidden.
    void refusedWhileUnconnected()
    {
        QFETCH(QString, slot);
        QFETCH(QString, title);
        apptest::MessageBoxAnswers boxes;
        MainWindow window;

        // invokeMethod finds the slot by name through the meta-object and returns false if there
        // is none, which fails the row. The Latin-1 temporary lives until the end of the full
        // expression, so the pointer stays valid for the call.
        QVERIFY(QMetaObject::invokeMethod(&window, slot.toLatin1().constData()));
        QCOMPARE(boxes.asked.size(), 1);
        QCOMPARE(boxes.asked[0].icon, QMessageBox::Warning);
        QCOMPARE(boxes.asked[0].title, title);
        QCOMPARE(boxes.asked[0].text, QString("Connect to the Power Supply first"));
        QCOMPARE(boxes.asked[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // The configuration window already exists as a child of the main window before any opener
        // runs.
        QVERIFY(!window.findChild<ConfigurationDialog *>()->isVisible());
    }

    void signalGeneratorNeedsOutputOn_data()
    {
        QTest::addColumn<bool>("outputOn");
        QTest::addColumn<int>("boxesAsked");
        QTest::newRow("output off") << false << 1;
        QTest::newRow("output on") << true << 0;
    }

    // The output state is set on the supply before connecting. The window only learns it through
    // its poll, so the label is awaited before the button is invoked. With output off, one box is
    // asked and the generator stays hidden; with output on, no box is asked and it is shown. In
    // both rows the generator is non-modal.
    void signalGeneratorNeedsOutputOn()
    {
        QFETCH(bool, outputOn);
        QFETCH(int, boxesAsked);
        SimulatedSupply sim;
        QVERIFY(sim.start());
        sim.setOutputOn(outputOn);
        apptest::useSupply(m_settings, sim);
        apptest::MessageBoxAnswers boxes;
        MainWindow window;
        connectAndRead(window);
        QTRY_COMPARE_WITH_TIMEOUT(window.findChild<QLabel *>("on_off_label")->text(),
                                  QString(outputOn ? "ON" : "OFF"), 5000);

        // Looked up before the click: the generator is created with the window, not by the opener.
        auto *generator = window.findChild<SignalGenerator *>();
        QVERIFY(QMetaObject::invokeMethod(&window, "on_pushButtonWaveformGenerator_clicked"));
        QCOMPARE(boxes.asked.size(), boxesAsked);
        if (boxesAsked) {
            QCOMPARE(boxes.asked[0].title, QString("Signal Generator Dialog"));
            QCOMPARE(boxes.asked[0].text, QString("Switch ON the Power Supply first"));
        }
        QCOMPARE(generator->isVisible(), outputOn);
        QVERIFY(!generator->isModal());
    }

    // The generator and its points editor close with the connection.
    void generatorClosesWithTheConnection()
    {
        SimulatedSupply sim;
        QVERIFY(sim.start());
        sim.setOutputOn(true);
        apptest::useSupply(m_settings, sim);
        apptest::MessageBoxAnswers boxes;
        MainWindow window;
        auto *generator = window.findChild<SignalGenerator *>();
        // The generator is parented to the main window, so the window owns it.
        QCOMPARE(generator->parent(), &window);
        connectAndRead(window);
        QTRY_COMPARE_WITH_TIMEOUT(window.findChild<QLabel *>("on_off_label")->text(),
                                  QString("ON"), 5000);
        window.findChild<QPushButton *>("pushButtonWaveformGenerator")->click();
        QVERIFY(generator->isVisible());
        // Its points editor open too: it goes with the generator.
        auto *editor = generator->findChild<QDialog *>("EditPoints");
        QVERIFY(editor);
        editor->show();

        // The drop starts on the supply's side. The enabled "actionSetIP" action is then taken as
        // the sign that the window has seen the disconnection.
        sim.dropAllConnections();
        QTRY_VERIFY_WITH_TIMEOUT(action(&window, "actionSetIP")->isEnabled(), 5000);
        QVERIFY(!generator->isVisible());
        QVERIFY(!editor->isVisible());
    }

    // A refused upload of 500000 points reaches the status bar as the head
    // of the command; the window goes on handling its events while the
    // supply holds the refusal, and showing it takes only the head.
    void refusedUploadShowsItsHead()
    {
        SimulatedSupply sim;
        QVERIFY(sim.start());
        sim.setOutputOn(true);
        apptest::useSupply(m_settings, sim);
        apptest::MessageBoxAnswers boxes;
        MainWindow window;
        auto *generator = window.findChild<SignalGenerator *>();
        // Shown and exposed because activating the generator and giving keyboard focus need
        // windows that are on screen.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        connectAndRead(window);
        QTRY_COMPARE_WITH_TIMEOUT(window.findChild<QLabel *>("on_off_label")->text(),
                                  QString("ON"), 5000);
        window.findChild<QPushButton *>("pushButtonWaveformGenerator")->click();
        // The operator works in the generator: it is the active window.
        generator->activateWindow();
        // activateWindow is only a request to the window system, so the activation is awaited.
        QTRY_VERIFY_WITH_TIMEOUT(generator->isActiveWindow(), 5000);
        // The operator types the period and leaves the field.
        auto *period = generator->findChild<QLineEdit *>("lineEditConfigT");
        period->setFocus();
        // Selecting the text first makes the typed "5" replace the period rather than extend it.
        period->selectAll();
        QTest::keyClicks(period, "5");
        // Tab leaves the field, and the next comparison shows the point count then reads 500000.
        QTest::keyClick(period, Qt::Key_Tab);
        QCOMPARE(generator->findChild<QLineEdit *>("lineEditGeneratorNPoints")->text(),
                 QString("500000"));

        // The supply holds its answer until the test gives it: meanwhile the
        // worker is in its exchange.
        QAtomicInt heldOn(-1);
        // Returning true for a "WAVE:POINTS:" line takes it without any answer, so the client's
        // exchange stays waiting. Returning false leaves other commands to the supply's normal
        // handling.
        sim.addCommandHandler([&heldOn](SimConnection &connection, const QString &line) {
            if (!line.startsWith("WAVE:POINTS:"))
                return false;
            heldOn.storeRelease(connection.id());
            return true;
        });
        auto *statusBar = window.findChild<QStatusBar *>();
        // A refusal is recognised by the status bar message starting with the command's own text.
        auto refused = [&] { return statusBar->currentMessage().startsWith("Command WAVE:POINTS:"); };

        generator->findChild<QPushButton *>("pushButtonRuntimeApply")->click();
        // The click returned before the supply had the points.
        QVERIFY(!refused());
        // The long timeout covers sending a payload of over a million characters.
        QTRY_VERIFY_WITH_TIMEOUT(heldOn.loadAcquire() >= 0, 15000);
        // The window handles its events while the exchange waits.
        bool turned = false;
        // A zero-delay timer on the window fires only if the GUI thread's event loop is turning,
        // so its firing shows the window is not blocked by the held exchange.
        QTimer::singleShot(0, &window, [&turned] { turned = true; });
        QTRY_VERIFY_WITH_TIMEOUT(turned, 5000);
        QVERIFY(!refused());

        // The refusal is sent unsolicited on the same connection that holds the points command,
        // terminated by CRLF, so it answers the waiting exchange.
        sim.sendUnsolicited(sim.state().refusal(30) + "\r\n", heldOn.loadAcquire());
        QTRY_VERIFY_WITH_TIMEOUT(refused(), 5000);
        QString sent;
        // Keeps the last points command the supply received, which is the one that was refused.
        for (const QString &request : sim.requests())
            if (request.startsWith("WAVE:POINTS:"))
                sent = request;
        // The command is far longer than what the message shows, so the truncation is actually
        // exercised.
        QVERIFY(sent.size() > 1000000);
        // Only the first 80 characters of the command appear, followed by "..." and the refusal
        // text. For a command of over a million characters, the message is "Command " plus 80
        // characters plus the suffix.
        QCOMPARE(statusBar->currentMessage(),
                 "Command " + sent.left(80) + "..., Cannot write waveform data");
        // The refusal goes to the status bar only; no box is asked.
        QCOMPARE(boxes.asked.size(), 0);
        // Stopping the generator and waiting for "STOP" leaves the supply idle before the window
        // is destroyed.
        generator->findChild<QPushButton *>("pushButtonRuntimeStop")->click();
        QTRY_VERIFY_WITH_TIMEOUT(sim.state().waveCommands.endsWith("STOP"), 5000);
    }

    // The firmware window gets the stored address and always port "10001";
    // a running worker is stopped first and the window stays open.
    void firmwareWindow_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::newRow("unconnected") << false;
        QTest::newRow("connected") << true;
    }

    void firmwareWindow()
    {
        QFETCH(bool, connected);
        SimulatedSupply sim;
        QVERIFY(sim.start());
        apptest::useSupply(m_settings, sim);
        apptest::MessageBoxAnswers boxes;
        QTemporaryDir folder;
        MainWindow window;
        auto *dialog = window.findChild<FirmwareUpdateDialog *>();
        // The firmware window reads its files from the empty temporary folder.
        dialog->setFirmwarePath(folder.path());
        if (connected)
            connectAndRead(window);

        // In the connected row, the worker has already stopped when trigger() returns, as the next
        // line checks.
        action(&window, "actionActionFirmwareUpdate")->trigger();
        QVERIFY(!apptest::worker(window)->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(action(&window, "actionSetIP")->isEnabled(), 5000);
        QVERIFY(dialog->isVisible());
        // The address comes from the settings useSupply stored. The port is "10001" even though
        // the simulated supply listens elsewhere.
        QCOMPARE(dialog->ipAddress(), QString("127.0.0.1"));
        QCOMPARE(dialog->ipPort(), QString("10001"));
        QVERIFY(boxes.asked.isEmpty());
    }

    void browserPages_data()
    {
        QTest::addColumn<QString>("actionName");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("host");
        QTest::newRow("web interface") << "actionWeb_Interface" << "http" << "192.168.7.21";
        QTest::newRow("release page") << "actionWebsite_Updates" << "https"
                                      << "updates.norvato.example";
    }

    void browserPages()
    {
        QFETCH(QString, actionName);
        QFETCH(QString, scheme);
        QFETCH(QString, host);
        // The web interface row builds its URL from this stored address. The release page row
        // expects a fixed https host that does not depend on it.
        m_settings.write({{"ip_address", "192.168.7.21"}});
        MainWindow window;

        action(&window, actionName.toLatin1().constData())->trigger();
        // Exactly one URL is opened per action.
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened[0].scheme(), scheme);
        QCOMPARE(m_opened[0].host(), host);
    }

    // The automatic check starts after the window's first paint, also where
    // the platform paints the window only once, and never again.
    void automaticCheckAfterFirstPaint()
    {
        CountingTool tool;
        // The temporary QFile creates the empty "newer" flag and closes it when destroyed at the
        // end of the statement, so the tool reports a newer release.
        QFile(tool.folder.filePath("newer")).open(QIODevice::WriteOnly);
        // Boxes are answered No, so the upgrade question is declined.
        apptest::MessageBoxAnswers boxes(QMessageBox::No);
        MainWindow window;
        // The tool path is set before any paint, so the automatic check uses this script.
        window.findChild<Updates *>()->setMaintenanceTool(tool.path);

        // The window is not on screen: nothing paints it but this one event.
        QPaintEvent paint(QRect(0, 0, 10, 10));
        // A single synthesised paint event, with the window never shown, stands for a platform
        // that paints the window once.
        QCoreApplication::sendEvent(&window, &paint);
        QTRY_COMPARE_WITH_TIMEOUT(tool.calls(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.count("Updates"), 1, 5000);

        // Further paints within 300 ms must not run the tool again.
        QCoreApplication::sendEvent(&window, &paint);
        QCoreApplication::sendEvent(&window, &paint);
        QTest::qWait(300);
        QCOMPARE(tool.calls(), 1);
    }

    // When the installer's tool cannot run, the automatic check stays
    // silent and the operator's own check says so in an information box.
    void updateCheckWithoutTool_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("why");
        QTest::newRow("no tool") << false << "is not there";
        QTest::newRow("tool cannot start") << true << "cannot be started";
    }

    void updateCheckWithoutTool()
    {
        QFETCH(bool, present);
        QFETCH(QString, why);
        QTemporaryDir folder;
        // Stays empty in the "no tool" row.
        QString path;
        if (present) {
            // A file that is no program.
            path = folder.filePath("maintenancetool.exe");
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        apptest::MessageBoxAnswers boxes;
        MainWindow window;
        auto *updates = window.findChild<Updates *>();
        updates->setMaintenanceTool(path);
        // Done means no CheckUpdatesThread child is left and Updates reports itself idle.
        const auto checksDone = [&] {
            return updates->findChildren<CheckUpdatesThread *>().isEmpty() && updates->isIdle();
        };

        QPaintEvent paint(QRect(0, 0, 10, 10));
        QCoreApplication::sendEvent(&window, &paint);
        // Processes posted events so the check triggered by the paint can start before it is
        // polled for completion.
        QTest::qWait(0);
        QTRY_VERIFY_WITH_TIMEOUT(checksDone(), 5000);
        // The automatic check reports the missing or broken tool silently.
        QCOMPARE(boxes.asked.size(), 0);

        action(&window, "actionCheck_for_Updates")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.asked.size(), 1, 5000);
        QCOMPARE(boxes.asked[0].icon, QMessageBox::Information);
        QCOMPARE(boxes.asked[0].title, QString("Updates"));
        // In the "no tool" row the path is empty, so the message names the path Updates expects
        // instead.
        const QString tool = present ? path : Updates::expectedMaintenanceToolPath();
        // Only the start of the text is fixed. On a mismatch, the whole text is printed.
        QVERIFY2(boxes.asked[0].text.startsWith("Cannot check for updates: the maintenance tool "
                                                + tool + " " + why + ". Please reinstall"),
                 qPrintable(boxes.asked[0].text));
        QCOMPARE(boxes.asked[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // Waits for the manual check to finish so no thread outlives the window.
        QTRY_VERIFY_WITH_TIMEOUT(checksDone(), 5000);
    }

    // The automatic check runs once, after the window has been painted, and
    // only while ticked; the menu's own check reports "no updates" too.
    void updateMenu()
    {
        CountingTool tool;
        QFile(tool.folder.filePath("newer")).open(QIODevice::WriteOnly);
        // Reads the log afresh on each call.
        auto calls = [&] { return tool.calls(); };

        apptest::MessageBoxAnswers boxes(QMessageBox::No);
        MainWindow window;
        auto *updates = window.findChild<Updates *>();
        updates->setMaintenanceTool(tool.path);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // repaint() paints synchronously, giving the window its first paint.
        window.repaint();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.count("Updates"), 1, 5000);
        QCOMPARE(boxes.asked[0].text,
                 QString("There are updates, would you like to upgrade (the application will be "
                         "closed)?"));
        // A second paint leaves the tool run count at 1.
        window.repaint();
        QTest::qWait(200);
        QCOMPARE(calls(), 1);

        QAction *automatic = action(&window, "actionAutomatic_Updates_Enabled");
        QAction *check = action(&window, "actionCheck_for_Updates");
        // Unticking stores false and disables the manual check; ticking again stores true and
        // enables it.
        automatic->trigger();
        QCOMPARE(m_settings.read("automaticUpdatesEnabled"), QVariant(false));
        QVERIFY(!check->isEnabled());
        automatic->trigger();
        QCOMPARE(m_settings.read("automaticUpdatesEnabled"), QVariant(true));
        QVERIFY(check->isEnabled());

        // Without the flag the tool prints nothing, so the manual check must answer "No updates
        // available.".
        QFile::remove(tool.folder.filePath("newer"));
        check->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.count("Updates"), 2, 5000);
        QCOMPARE(boxes.asked.last().text, QString("No updates available."));
        // Waits for the check thread to go before the window is destroyed.
        QTRY_VERIFY_WITH_TIMEOUT(updates->findChildren<CheckUpdatesThread *>().isEmpty(), 5000);
    }
};

QTEST_MAIN(TestOpeners)
#include "tst_openers.moc"
