// The firmware check of the main window against the simulated supply: the
// upgrade offer, the compatibility question, and when the check runs again;
// and the firmware upload when the main window is closed under it.

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "console/firmwareupdatedialog.h"
#include "sim/firmware_upload_server.h"
#include "support/app_fixture.h"

using apptest::action;

namespace {

const QString kOffer = QStringLiteral("Firmware updates");
const QString kMismatch = QStringLiteral("Error firmware release");

QMessageBox::StandardButton button(const QString &answer)
{
    return answer == "Yes" ? QMessageBox::Yes : QMessageBox::No;
}

} // namespace

class TestFirmwareCheck : public QObject
{
    Q_OBJECT

private:
    apptest::SettingsScope m_settings;

    // One image per case, so the folder's listing order never matters.
    static void putImage(const QTemporaryDir &folder, const QString &version)
    {
        QFile file(folder.filePath("FIRMWARE-PS-" + version + "-STANDARD.updt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("image");
    }

    static FirmwareUpdateDialog *firmwareWindow(MainWindow &window, const QTemporaryDir &folder)
    {
        auto *dialog = window.findChild<FirmwareUpdateDialog *>();
        dialog->setFirmwarePath(folder.path());
        return dialog;
    }

    // Waits for the first reading to be handled: the check runs first and
    // either asks, or lets the reading reach the display. Then a while
    // longer, so that a second check would show.
    static void waitForReadings(MainWindow &window, const apptest::MessageBoxAnswers &boxes)
    {
        QTRY_VERIFY_WITH_TIMEOUT(
            !boxes.asked.isEmpty()
                || window.findChild<QLabel *>("current_display_label")->text() == "0.0000",
            5000);
        QTest::qWait(300);
    }

private slots:
    void initTestCase() { initAppTestResources(); }
    void init() { m_settings.clear(); }

    void checkFlow_data()
    {
        QTest::addColumn<QString>("supply");
        QTest::addColumn<QString>("image"); // empty: no image in the folder
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("dialogShown");
        QTest::addColumn<int>("connections");

        QTest::newRow("patch ignored, older image")
            << "1.5.99" << "1.5.3" << QStringList() << QStringList() << true << false << 1;
        QTest::newRow("offer, Yes") << "1.5.2" << "1.5.9" << QStringList{"Yes"}
                                    << QStringList{kOffer} << false << true << 1;
        QTest::newRow("offer Yes skips the comparison")
            << "1.4.0" << "1.5.0" << QStringList{"Yes"} << QStringList{kOffer} << false << true
            << 1;
        QTest::newRow("offer No, compatible") << "1.5.2" << "1.6.0" << QStringList{"No"}
                                              << QStringList{kOffer} << true << false << 1;
        QTest::newRow("offer No, mismatch Yes")
            << "1.6.0" << "1.7.0" << QStringList{"No", "Yes"} << QStringList{kOffer, kMismatch}
            << true << false << 2;
        QTest::newRow("offer No, mismatch No")
            << "2.5.0" << "2.6.0" << QStringList{"No", "No"} << QStringList{kOffer, kMismatch}
            << false << false << 1;
        QTest::newRow("minor differs, Yes") << "1.6.0" << "" << QStringList{"Yes"}
                                            << QStringList{kMismatch} << true << false << 2;
        QTest::newRow("major differs, No") << "2.5.0" << "" << QStringList{"No"}
                                           << QStringList{kMismatch} << false << false << 1;
        QTest::newRow("non-numeric minor") << "1.x.2" << "" << QStringList{"No"}
                                           << QStringList{kMismatch} << false << false << 1;
        QTest::newRow("two-part version asks nothing")
            << "1.5" << "9.9.9" << QStringList() << QStringList() << true << false << 1;
    }

    void checkFlow()
    {
        QFETCH(QString, supply);
        QFETCH(QString, image);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, titles);
        QFETCH(bool, running);
        QFETCH(bool, dialogShown);
        QFETCH(int, connections);

        SimulatedSupply sim;
        QVERIFY(sim.start());
        sim.setFirmwareVersion(supply);
        apptest::useSupply(m_settings, sim);
        QTemporaryDir folder;
        if (!image.isEmpty())
            putImage(folder, image);

        // Boxes stay "open" for a moment, as modal ones would, so the state
        // changes that stopping the worker causes are handled behind them.
        apptest::MessageBoxAnswers boxes(QMessageBox::No, 100);
        for (const QString &answer : answers)
            boxes.queued << button(answer);

        MainWindow window;
        FirmwareUpdateDialog *dialog = firmwareWindow(window, folder);
        action(&window, "actionConnection")->trigger();
        waitForReadings(window, boxes);

        QStringList asked;
        for (const apptest::AskedBox &box : boxes.asked) {
            asked << box.title;
            QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
            if (box.title == kMismatch)
                QCOMPARE(box.text, "This release of Pelmora is not compatible with remote "
                                   "firmware version " + supply
                                       + ". Would you like to continue anyway?");
            else
                QCOMPARE(box.text,
                         QString("There are firmware updates. Would you like to upgrade?"));
        }
        QCOMPARE(asked, titles);

        if (running) {
            QTRY_VERIFY_WITH_TIMEOUT(apptest::isConnected(&window), 5000);
        } else {
            // The unconnected state has been shown; the firmware window is
            // not among the windows it closes.
            QTRY_VERIFY_WITH_TIMEOUT(action(&window, "actionSetIP")->isEnabled(), 5000);
            QVERIFY(!apptest::worker(window)->isRunning());
            // The reading that ran the check does not enable the panels of
            // the connection it just ended.
            QVERIFY(!window.findChild<QGroupBox *>("groupBox_Controls")->isEnabled());
        }
        QVERIFY(apptest::acceptedConnectionId(sim, connections) > 0);
        QCOMPARE(sim.connectionIds().size(), connections);

        QCOMPARE(dialog->isVisible(), dialogShown);
        if (dialogShown) {
            QCOMPARE(dialog->ipAddress(), QString("127.0.0.1"));
            QCOMPARE(dialog->ipPort(), QString("10001"));
            QCOMPARE(dialog->suggestedFile(), "FIRMWARE-PS-" + image + "-STANDARD.updt");
        }
    }

    // The check runs once per connection, a restart by the check included;
    // the operator's No to the offer holds for the rest of the run, and a
    // new connection is checked anew.
    void oncePerConnection()
    {
        SimulatedSupply sim;
        QVERIFY(sim.start());
        sim.setFirmwareVersion("1.6.0");
        apptest::useSupply(m_settings, sim);
        QTemporaryDir folder;
        putImage(folder, "1.7.0");
        apptest::MessageBoxAnswers boxes(QMessageBox::No, 100);
        boxes.queued << QMessageBox::No << QMessageBox::Yes;

        MainWindow window;
        firmwareWindow(window, folder);
        action(&window, "actionConnection")->trigger();
        waitForReadings(window, boxes);
        QTRY_VERIFY_WITH_TIMEOUT(apptest::isConnected(&window), 5000);
        QVERIFY(apptest::acceptedConnectionId(sim, 2) > 0);
        QCOMPARE(sim.connectionIds().size(), 2);
        QTest::qWait(300);
        QCOMPARE(boxes.asked.size(), 2);

        action(&window, "actionConnection")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(action(&window, "actionSetIP")->isEnabled(), 5000);
        action(&window, "actionConnection")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.asked.size(), 3, 5000);
        QCOMPARE(boxes.asked.last().title, kMismatch);
        QTRY_VERIFY_WITH_TIMEOUT(action(&window, "actionSetIP")->isEnabled(), 5000);
        QVERIFY(!apptest::worker(window)->isRunning());
        QTest::qWait(200);
        QCOMPARE(boxes.asked.size(), 3);
    }

    // Closing the main window while an upload run waits for the supply ends
    // the run at once and the program's event loop returns, as main's does.
    void closingTheWindowEndsTheUpload_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("quitDropped");
        QTest::newRow("waiting for the installation report") << "report" << false;
        QTest::newRow("waiting for the status reply") << "status" << false;
        // An event loop that starts after the close drops the quit it posted.
        QTest::newRow("the posted quit dropped") << "report" << true;
    }

    void closingTheWindowEndsTheUpload()
    {
        QFETCH(QString, phase);
        QFETCH(bool, quitDropped);
        SimulatedSupply sim;
        QVERIFY(sim.start());
        FirmwareUploadServer up;
        QVERIFY(up.start());
        up.setSilent(true);
        if (phase == "status")
            sim.beSilent("MST");
        apptest::useSupply(m_settings, sim);
        QTemporaryDir folder;
        putImage(folder, "1.7.0");
        QVERIFY(up.setImageFile(folder.filePath("FIRMWARE-PS-1.7.0-STANDARD.updt")));
        apptest::MessageBoxAnswers boxes(QMessageBox::Yes);

        MainWindow window;
        FirmwareUpdateDialog *dialog = firmwareWindow(window, folder);
        dialog->setUploadPort(up.port());
        FirmwareUpdateDialog::Timeouts t;
        t.reportWaitMs = 200;
        dialog->setTimeouts(t);
        window.show();
        action(&window, "actionActionFirmwareUpdate")->trigger();
        QVERIFY(dialog->isVisible());
        // The simulated supply's own port in place of the fixed "10001".
        dialog->prepare_dialog("127.0.0.1", sim.portText());
        dialog->findChild<QLineEdit *>("filepath_lineEdit")
            ->setText(folder.filePath("FIRMWARE-PS-1.7.0-STANDARD.updt"));

        auto waiting = [&] {
            if (phase == "status")
                return sim.requests().contains("MST");
            return up.lastConnectionClosed() == false && up.lastImage() == "image"
                   && dialog->findChild<QTextBrowser *>("textBrowser")
                          ->toPlainText()
                          .contains("(this procedure may take several minutes)\n.");
        };
        // The window is closed once the run waits where it should; should the
        // run have ended before, it is closed all the same and the test
        // fails below with the report.
        std::atomic<bool> closed{false};
        bool reached = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &window, [&] {
            if (closed)
                return;
            reached = waiting();
            if (reached || !dialog->isRunning()) {
                closed = true;
                window.close();
                if (quitDropped) {
                    QEventLoop nested;
                    QTimer::singleShot(0, &nested, &QEventLoop::quit);
                    nested.exec();
                }
            }
        });
        QTimer::singleShot(0, dialog, [&] {
            watch.start(20);
            dialog->findChild<QPushButton *>("update_firwmare_button")->click();
        });

        // Hang detector: a loop that spins holds this thread, so it is
        // watched from another one.
        std::atomic<bool> returned{false};
        std::thread watchdog([&returned, &closed] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!returned && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!returned)
                qFatal(closed ? "the event loop did not return after the main window was closed"
                              : "the run neither reached its wait nor ended");
        });
        QApplication::exec();
        returned = true;
        watchdog.join();
        watch.stop();

        const QString report = dialog->findChild<QTextBrowser *>("textBrowser")->toPlainText();
        QVERIFY2(reached, qPrintable(report));
        QVERIFY(!dialog->isRunning());
        QVERIFY2(report.endsWith("\nUPDATE ABORTED!"), qPrintable(report));
        QVERIFY(boxes.asked.isEmpty());
        if (phase == "report")
            QVERIFY(SimulatedSupply::waitUntil([&] { return up.lastConnectionClosed(); }, 5000));
        else
            QCOMPARE(up.connectionCount(), 0);
    }
};

QTEST_MAIN(TestFirmwareCheck)
#include "tst_firmware_check.moc"
