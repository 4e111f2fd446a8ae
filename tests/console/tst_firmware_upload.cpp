// The firmware upload run of the firmware window, against the simulated
// supply (status and reboot on its control port) and the simulated upload
// port, over loopback TCP.

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/firmwareupdatedialog.h"
#include "sim/firmware_upload_server.h"
#include "sim/simulated_supply.h"
#include "support/console_window_probe.h"
#include "logging/loggers.h"

namespace {

const QString ON_WARNING = QStringLiteral(
    "CRITICAL: module is in ON mode! PLEASE PUT IT IN OFF BEFORE TO PERFORM A FIRMWARE UPDATE\n");
const QString SUCCESS = QStringLiteral("\nFIRMWARE SUCCESSFULLY UPDATED!!!\n");
const QString CANNOT_REBOOT = QStringLiteral("CANNOT REBOOT!!! PLEASE REBOOT MANUALLY\n");
const QString ABORTED = QStringLiteral("\nUPDATE ABORTED!");
constexpr qint64 PIECE = 16384;

struct Box
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// A port on which nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

class TestFirmwareUpload : public QObject
{
    Q_OBJECT

    std::unique_ptr<SimulatedSupply> sim;
    std::unique_ptr<FirmwareUploadServer> up;
    std::unique_ptr<FirmwareUpdateDialog> dialog;
    std::unique_ptr<QTemporaryDir> tmp;
    QList<Box> boxes;
    QMessageBox::StandardButton answer = QMessageBox::Yes;

    QProgressBar *bar() const { return dialog->findChild<QProgressBar *>("progressBar"); }
    QPushButton *uploadButton() const { return dialog->findChild<QPushButton *>("update_firwmare_button"); }
    QString report() const { return dialog->findChild<QTextBrowser *>("textBrowser")->toPlainText(); }
    QStringList boxTitles() const
    {
        QStringList titles;
        for (const Box &b : boxes)
            titles << b.title;
        return titles;
    }
    bool controlsEnabled() const
    {
        return uploadButton()->isEnabled() && dialog->findChild<QToolButton *>("browse_Button")->isEnabled()
               && dialog->findChild<QDialogButtonBox *>("buttonBox")->isEnabled();
    }

    // An image of `size` bytes that differ from piece to piece.
    QString writeImage(qint64 size, QByteArray *content = nullptr)
    {
        QByteArray bytes(int(size), Qt::Uninitialized);
        QRandomGenerator gen(42);
        for (qint64 i = 0; i < size; ++i)
            bytes[int(i)] = char(gen.bounded(256));
        const QString path = tmp->path() + "/FIRMWARE-PS-1.6.0-STANDARD.updt";
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != size)
            qFatal("cannot write the test image");
        if (content)
            *content = bytes;
        dialog->findChild<QLineEdit *>("filepath_lineEdit")->setText(path);
        return path;
    }

    // Runs the upload. Should the run wait longer than `guardMs` (a verdict
    // or report that never comes), the upload port is shut so the run ends
    // and `stuck` tells the test; a test binary must never hang.
    bool stuck = false;
    void run(int guardMs = 20000)
    {
        stuck = false;
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, this, [this] {
            stuck = true;
            up->stop();
        });
        guard.start(guardMs);
        QTest::mouseClick(uploadButton(), Qt::LeftButton);
    }

private slots:
    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        sim = std::make_unique<SimulatedSupply>();
        QVERIFY(sim->start());
        up = std::make_unique<FirmwareUploadServer>();
        QVERIFY(up->start());
        up->setImageIdleMs(250);
        up->setReport({"$:10\n", "$:50\n", "$:92\n", "#ACK\r\n"}, 30);

        dialog = std::make_unique<FirmwareUpdateDialog>();
        dialog->setUploadPort(up->port());
        FirmwareUpdateDialog::Timeouts t;
        t.checkConnectMs = 1000;
        t.checkReplyMs = 300;
        t.uploadConnectMs = 1000;
        t.uploadWriteMs = 3000;
        t.reportWaitMs = 250;
        dialog->setTimeouts(t);
        dialog->prepare_dialog("127.0.0.1", sim->portText());
        dialog->show();

        boxes.clear();
        answer = QMessageBox::Yes;
        FirmwareUpdateDialog::messageBoxHook = [this](QWidget *, QMessageBox::Icon icon, const QString &title,
                                                      const QString &text, QMessageBox::StandardButtons) {
            boxes << Box{icon, title, text};
            return answer;
        };
    }

    void cleanup()
    {
        FirmwareUpdateDialog::messageBoxHook = nullptr;
        dialog.reset();
        up.reset();
        sim.reset();
        tmp.reset();
    }

    // Every way a run can end.
    void endings_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("reboot");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<int>("finalBar");
        QTest::addColumn<QString>("reportEnd");
        QTest::addColumn<int>("uploads");  // connections to the upload port
        QTest::addColumn<bool>("rebootSent");

        const int yes = QMessageBox::Yes, no = QMessageBox::No;
        QTest::newRow("output on") << "on" << true << yes << QStringList{"Module is in ON mode"} << 0
                                   << ON_WARNING << 0 << false;
        QTest::newRow("check connection fails, operator stops")
            << "checkClosed" << true << no << QStringList{"Socket timeout"} << 0 << "exit\n" << 0 << false;
        QTest::newRow("check connection fails, operator goes on")
            << "checkClosed" << true << yes << QStringList{"Socket timeout", "Fimrware Updated"} << 100
            << SUCCESS + CANNOT_REBOOT << 1 << false;
        QTest::newRow("status reply silent, operator stops")
            << "mstSilent" << true << no << QStringList{"Module status unknown"} << 0 << "exit\n" << 0 << false;
        QTest::newRow("status refused, operator goes on")
            << "mstRefused" << true << yes << QStringList{"Module status unknown", "Fimrware Updated"} << 100
            << SUCCESS << 1 << true;
        QTest::newRow("file cannot be opened") << "noFile" << true << yes << QStringList{"Error in File Opening"}
                                               << 0 << ABORTED << 0 << false;
        QTest::newRow("upload port refuses") << "uploadClosed" << true << yes << QStringList{"Socket Error"}
                                             << 0 << ABORTED << 0 << false;
        QTest::newRow("closed during installation")
            << "dropInstall" << true << yes << QStringList{"Socket Error"} << 0 << ABORTED << 1 << false;
        QTest::newRow("refused, reboot asked")
            << "wrongSize" << true << yes << QStringList{"Update Error", "Fimrware Updated"} << 0
            << ABORTED + "Unexpected Error\n" << 1 << false;
        QTest::newRow("refused, no reboot")
            << "wrongSize" << false << yes << QStringList{"Update Error"} << 0 << ABORTED << 1 << false;
        QTest::newRow("success, rebooted") << "ok" << true << yes << QStringList{"Fimrware Updated"} << 100
                                           << SUCCESS << 1 << true;
        QTest::newRow("success, reboot refused")
            << "rebootRefused" << true << yes << QStringList{"Fimrware Updated"} << 100
            << SUCCESS + CANNOT_REBOOT << 1 << true;
        QTest::newRow("success, no reboot asked")
            << "ok" << false << yes << QStringList{"Fimrware Updated"} << 100 << "PLEASE REBOOT MANUALLY\n"
            << 1 << false;
    }

    void endings()
    {
        QFETCH(QString, setup);
        QFETCH(bool, reboot);
        QFETCH(int, answer);
        QFETCH(QStringList, titles);
        QFETCH(int, finalBar);
        QFETCH(QString, reportEnd);
        QFETCH(int, uploads);
        QFETCH(bool, rebootSent);

        QByteArray image;
        writeImage(3 * PIECE + 100, &image);
        up->setExpectedSize(image.size());
        this->answer = QMessageBox::StandardButton(answer);
        dialog->findChild<QCheckBox *>("checkBoxReboot")->setChecked(reboot);

        if (setup == "on")
            sim->setOutputOn(true);
        else if (setup == "checkClosed")
            dialog->prepare_dialog("127.0.0.1", QString::number(closedPort()));
        else if (setup == "mstSilent")
            sim->beSilent("MST");
        else if (setup == "mstRefused")
            sim->refuse("MST", 1);
        else if (setup == "noFile")
            dialog->findChild<QLineEdit *>("filepath_lineEdit")->setText(tmp->path() + "/missing.updt");
        else if (setup == "uploadClosed")
            up->stop();
        else if (setup == "dropInstall")
            up->setDropAfterPieces(1);
        else if (setup == "wrongSize")
            up->setExpectedSize(image.size() + 1);
        else if (setup == "rebootRefused")
            sim->refuse("MREBOOT", 1);

        run();

        QCOMPARE(boxTitles(), titles);
        QVERIFY2(report().endsWith(reportEnd), qPrintable(report()));
        QCOMPARE(bar()->value(), finalBar);
        QVERIFY(controlsEnabled());
        QCOMPARE(up->connectionCount(), uploads);
        QCOMPARE(sim->requests().contains("MREBOOT"), rebootSent);
        if (finalBar == 100)
            QCOMPARE(up->lastImage(), image);
        const bool statusAsked = setup != "checkClosed";
        QCOMPARE(sim->requests().contains("MST"), statusAsked);
    }

    void refusalShowsTheSupplysDescription()
    {
        writeImage(1000);
        dialog->findChild<QCheckBox *>("checkBoxReboot")->setChecked(false);
        up->setReport({"#NAK:Bad checksum\r\n"});
        run();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes[0].text, QString("Bad checksum"));
        QVERIFY(report().endsWith("Update Error: Bad checksum" + ABORTED));
    }

    // Bar positions and dots while the image goes out.
    void uploadSteps_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<int>>("positions");
        QTest::addColumn<int>("dots");

        QTest::newRow("empty image") << qint64(0) << QList<int>{1, 2, 8, 100} << 0;
        QTest::newRow("one short piece") << qint64(10) << QList<int>{1, 2, 3, 8, 100} << 1;
        QTest::newRow("301 pieces") << 300 * PIECE + 1 << QList<int>{1, 2, 3, 4, 8, 100} << 2;
        QTest::newRow("1501 pieces") << 1500 * PIECE + 1 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 100} << 6;
    }

    void uploadSteps()
    {
        QFETCH(qint64, size);
        QFETCH(QList<int>, positions);
        QFETCH(int, dots);

        QByteArray image;
        writeImage(size, &image);
        up->setReport({"#ACK\r\n"});
        QSignalSpy spy(bar(), &QProgressBar::valueChanged);
        run();

        QList<int> seen;
        for (const QList<QVariant> &args : spy)
            seen << args.at(0).toInt();
        QCOMPARE(seen, positions);
        const QString text = report();
        const int from = text.indexOf("Firmware Upload\n") + QString("Firmware Upload\n").size();
        const int to = text.indexOf("\nFiwmware uploaded");
        QCOMPARE(text.mid(from, to - from), QString(dots, '.'));
        QCOMPARE(up->lastImage().size(), image.size());
        QVERIFY(up->lastImage() == image);
    }

    void reportHeaderLines()
    {
        const QString path = writeImage(10);
        run();
        QVERIFY2(report().startsWith("Checking if module is in ON mode...\n"
                                     "KORV-MX/KORV-MX-Q FIRMWARE UPDATE....\n"
                                     "Selected Firmware File: \""
                                     + path
                                     + "\"\n"
                                       "Firmware File Opening....\n"
                                       "File Opened\n"
                                       "Socket Connection to 127.0.0.1\n"
                                       "Socket Opened\n"
                                       "Firmware Upload\n"
                                       ".\nFiwmware uploaded"
                                       "\nFiwmware Installation (this procedure may take several minutes)\n"),
                 qPrintable(report()));
        QCOMPARE(sim->requests(), (QStringList{"MST", "MREBOOT"}));

        // A second run in the same showing starts a fresh report.
        boxes.clear();
        run();
        QCOMPARE(report().count("Socket Connection to 127.0.0.1\n"), 1);
        QCOMPARE(boxTitles(), QStringList{"Fimrware Updated"});
    }

    void progressLines()
    {
        writeImage(10);
        up->setReport({"$:10\n$:25\nerasing flash\n", "$:abc\n", "$:200\n", "#ACK\r\n"}, 60);
        QSignalSpy spy(bar(), &QProgressBar::valueChanged);
        run();

        QList<int> seen;
        for (const QList<QVariant> &args : spy)
            seen << args.at(0).toInt();
        // 18 and 33 for 10 and 25; a text that is no number reads as 0; 208
        // is out of range and leaves the bar alone.
        QCOMPARE(seen, (QList<int>{1, 2, 3, 8, 18, 33, 8, 100}));
        QVERIFY(report().contains("erasing flash\n"));
        QVERIFY(!report().contains("$:"));
    }

    // The verdict is judged from its "#" to its line end, however it is cut.
    void splitVerdict_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<int>("dropAfter");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("details");

        QTest::newRow("#ACK cut in two") << QList<QByteArray>{"#AC", "K\r\n"} << -1 << true << "";
        QTest::newRow("cut after the hash") << QList<QByteArray>{"$:40\n#", "ACK\r\n"} << -1 << true << "";
        QTest::newRow("#ACK then close, no line end") << QList<QByteArray>{"#ACK"} << 1 << true << "";
        QTest::newRow("refusal cut in two")
            << QList<QByteArray>{"#NAK:Bad ", "checksum\r\n"} << -1 << false << "Bad checksum";
        QTest::newRow("cut verdict then close") << QList<QByteArray>{"#AC"} << 1 << false << "#AC";
        // A supply that never ends its verdict line must not hold the run.
        QTest::newRow("#ACK without line end, kept open") << QList<QByteArray>{"#ACK"} << -1 << true << "";
        QTest::newRow("refusal without line end, kept open")
            << QList<QByteArray>{"#NAK:Bad checksum"} << -1 << false << "Bad checksum";
    }

    void splitVerdict()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(int, dropAfter);
        QFETCH(bool, success);
        QFETCH(QString, details);

        writeImage(10);
        up->setReport(pieces, 120);
        up->setDropAfterPieces(dropAfter);
        dialog->findChild<QCheckBox *>("checkBoxReboot")->setChecked(false);
        run();

        QVERIFY(!stuck);
        QCOMPARE(boxes.size(), 1);
        if (success) {
            QCOMPARE(boxes[0].title, QString("Fimrware Updated"));
            QCOMPARE(bar()->value(), 100);
        } else {
            QCOMPARE(boxes[0].title, QString("Update Error"));
            QCOMPARE(boxes[0].text, details);
            QCOMPARE(bar()->value(), 0);
        }
    }

    // An image that cannot be read must not be installed cut short.
    void readErrorAbortsTheRun()
    {
        const QString path = "/proc/self/mem"; // opens, but reading offset 0 fails
        {
            QFile probe(path);
            char c;
            if (!probe.open(QIODevice::ReadOnly) || probe.read(&c, 1) >= 0)
                QSKIP("no file here that opens but cannot be read");
        }
        dialog->findChild<QLineEdit *>("filepath_lineEdit")->setText(path);
        run();

        QCOMPARE(boxTitles(), QStringList{"Error in File Reading"});
        QVERIFY(!boxes[0].text.isEmpty());
        QVERIFY(report().endsWith(ABORTED));
        QVERIFY(!report().contains("FIRMWARE SUCCESSFULLY UPDATED"));
        QCOMPARE(bar()->value(), 0);
        QVERIFY(controlsEnabled());
        QCOMPARE(sim->state().rebootCount, 0);
    }

    // A supply that stays quiet for a while keeps the run going with a dot
    // per empty wait, while the program goes on handling events; a second
    // start meanwhile is refused.
    void silentSupplyAndSecondStart()
    {
        writeImage(10);
        up->setReport({"#ACK\r\n"}, 30, 1500);
        dialog->findChild<QCheckBox *>("checkBoxReboot")->setChecked(false);
        bool fired = false;
        QTimer::singleShot(400, this, [&] {
            fired = true;
            QVERIFY(dialog->isRunning());
            QVERIFY(!uploadButton()->isEnabled());
            dialog->prepare_dialog("127.0.0.1", sim->portText()); // leaves the buttons as they are
            QVERIFY(!uploadButton()->isEnabled());
            QTest::mouseClick(uploadButton(), Qt::LeftButton);
            // Even a start that reaches the slot is refused.
            QMetaObject::invokeMethod(dialog.get(), "on_update_firwmare_button_clicked");
        });
        run();

        QVERIFY(fired);
        QVERIFY2(report().contains(".\nSocket closed\n"), qPrintable(report()));
        QCOMPARE(up->connectionCount(), 1);
        QCOMPARE(boxTitles(), QStringList{"Fimrware Updated"});
        QVERIFY(!dialog->isRunning());
    }

    // Firmware Update again while the run checks the status: the window comes
    // forward, and the run keeps the address, port and image it started
    // with, its report and its buttons.
    void secondFirmwareUpdateKeepsTheRun()
    {
        QByteArray image;
        const QString path = writeImage(3 * PIECE, &image);
        QTemporaryDir other;
        QFile otherImage(other.filePath("FIRMWARE-PS-9.9.9-STANDARD.updt"));
        QVERIFY(otherImage.open(QIODevice::WriteOnly));
        otherImage.write("another image");
        otherImage.close();
        dialog->setFirmwarePath(other.path());
        dialog->findChild<QCheckBox *>("checkBoxReboot")->setChecked(false);
        // The status reply comes when the test sends it, after the second
        // Firmware Update.
        sim->beSilent("MST", 1);
        FirmwareUpdateDialog::Timeouts t;
        t.checkReplyMs = 10000;
        t.reportWaitMs = 250;
        dialog->setTimeouts(t);
        bool fired = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (fired || !sim->requests().contains("MST"))
                return;
            fired = true;
            QVERIFY(dialog->isRunning());
            const QString report = this->report();
            // What the main window's Firmware Update does.
            dialog->prepare_dialog("127.0.0.2", "10001");
            FirmwareVersionInfo info;
            info.isValid = true;
            info.isUpdateAvailable = true;
            info.fileName = "FIRMWARE-PS-9.9.9-STANDARD.updt";
            dialog->show_dialog(info);
            QVERIFY(dialog->isVisible());
            QCOMPARE(this->report(), report);
            QCOMPARE(dialog->findChild<QLineEdit *>("filepath_lineEdit")->text(), path);
            QCOMPARE(dialog->ipAddress(), QString("127.0.0.1"));
            sim->sendUnsolicited("#MST:0\r\n", sim->lastConnectionId());
        });
        watch.start(20);
        run();
        watch.stop();

        QVERIFY(fired);
        QVERIFY(!stuck);
        QCOMPARE(boxTitles(), QStringList{"Fimrware Updated"});
        QCOMPARE(up->connectionCount(), 1);
        QCOMPARE(up->lastImage(), image);
        QVERIFY2(report().contains("Socket Connection to 127.0.0.1\n"), qPrintable(report()));
        QVERIFY(report().contains("Selected Firmware File: \"" + path + "\"\n"));
    }

    // Closing the window during the installation wait ends the run: the
    // report and the log say so, and both connections are dropped.
    void closingTheWindowAbortsTheRun_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("title bar") << "close";
        QTest::newRow("Escape") << "escape";
    }

    void closingTheWindowAbortsTheRun()
    {
        QFETCH(QString, how);
        probe::LogCapture log({firmwareUpdateDialogLogger});
        writeImage(10);
        up->setSilent(true);
        bool closed = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (closed || !report().contains("(this procedure may take several minutes)\n."))
                return;
            closed = true;
            // The check connection is still open for the reboot.
            QCOMPARE(sim->openConnectionCount(), 1);
            if (how == "close")
                dialog->close();
            else
                QTest::keyClick(dialog.get(), Qt::Key_Escape);
        });
        watch.start(20);
        run();
        watch.stop();

        QVERIFY(closed);
        QVERIFY(!stuck);
        QVERIFY(!dialog->isRunning());
        QVERIFY(!dialog->isVisible());
        QVERIFY2(report().endsWith(ABORTED), qPrintable(report()));
        QVERIFY(boxes.isEmpty());
        QVERIFY(controlsEnabled());
        QVERIFY(log.text().contains(
            "[FirmwareUpdateDialog] [error] The firmware window was closed during the firmware upload: "
            "UPDATE ABORTED!"));
        QVERIFY(SimulatedSupply::waitUntil([this] { return up->lastConnectionClosed(); }, 5000));
        QVERIFY(SimulatedSupply::waitUntil([this] { return sim->openConnectionCount() == 0; }, 5000));
    }

    // Only a regular file of at most 256 MiB is an image: anything else is
    // refused before a byte is read, and the window is never held by it.
    void imageRefusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("details");
        QTest::newRow("pipe without a writer") << "pipe" << "Not a regular file";
        QTest::newRow("endless device") << "device" << "Not a regular file";
        QTest::newRow("folder") << "folder" << "Not a regular file";
        QTest::newRow("above 256 MiB") << "large" << "File larger than 256 MiB";
    }

    void imageRefusals()
    {
        QFETCH(QString, kind);
        QFETCH(QString, details);
        QString path;
        if (kind == "pipe") {
            path = tmp->filePath("FIRMWARE-PS-1.6.0-STANDARD.updt");
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "device") {
            path = "/dev/zero";
        } else if (kind == "folder") {
            path = tmp->path();
        } else {
            path = writeImage(0);
            QFile f(path);
            QVERIFY(f.resize(256LL * 1024 * 1024 + 1)); // sparse: takes no room
        }
        dialog->findChild<QLineEdit *>("filepath_lineEdit")->setText(path);

        // Hang detector: a run stuck in opening the pipe is freed by a writer
        // that comes and goes, so the test fails instead of hanging.
        std::atomic<bool> done{false};
        std::thread writer([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!done && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!done && kind == "pipe") {
                const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        });
        run();
        done = true;
        writer.join();

        QCOMPARE(boxTitles(), QStringList{"Error in File Opening"});
        QCOMPARE(boxes[0].text, details);
        QVERIFY(report().endsWith("Error in File Opening: " + details + ABORTED));
        QCOMPARE(up->connectionCount(), 0);
        QCOMPARE(bar()->value(), 0);
        QVERIFY(controlsEnabled());
    }

    // The verdict line is bounded: past 64 Ki characters without a line end
    // the run ends as an error while the supply is still sending, and a box
    // or the report shows at most 2000 characters of it.
    void verdictBounds_data()
    {
        QTest::addColumn<QByteArray>("floodHead"); // empty: a report of one piece
        QTest::addColumn<QByteArray>("piece");
        QTest::addColumn<QString>("detailsHead");

        QTest::newRow("endless after the hash") << QByteArray("#") << QByteArray() << "#xxxx";
        QTest::newRow("endless after #ACK") << QByteArray("#ACK") << QByteArray() << "#ACKxxxx";
        QTest::newRow("long refusal with its line end")
            << QByteArray() << "#NAK:" + QByteArray(50000, 'd') + "\r\n" << "dddd";
    }

    void verdictBounds()
    {
        QFETCH(QByteArray, floodHead);
        QFETCH(QByteArray, piece);
        QFETCH(QString, detailsHead);

        writeImage(10);
        dialog->findChild<QCheckBox *>("checkBoxReboot")->setChecked(false);
        // Far more than the verdict's bound and the network's buffers, yet
        // finite: a run without the bound ends too, and fails below.
        if (piece.isEmpty())
            up->setFlood(floodHead, "x", 16 * 1024 * 1024);
        else
            up->setReport({piece});
        run();

        QVERIFY(!stuck);
        QCOMPARE(boxTitles(), QStringList{"Update Error"});
        QCOMPARE(boxes[0].text.size(), 2000);
        QVERIFY(boxes[0].text.startsWith(detailsHead));
        // (The browser breaks the line after 2000 characters.)
        QVERIFY(report().remove('\n').endsWith("Update Error: " + boxes[0].text + "UPDATE ABORTED!"));
        QCOMPARE(bar()->value(), 0);
        QVERIFY(controlsEnabled());
        // The run dropped the flooding connection itself.
        QVERIFY(SimulatedSupply::waitUntil([this] { return up->lastConnectionClosed(); }, 5000));
    }

    // A port that floods its report with text (no verdict) is shown in
    // bounded appends and short lines, with the program's events handled
    // in between; the run goes on until the port closes.
    void floodedReport_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::newRow("one endless line") << QByteArray("erasing flash ");
        QTest::newRow("many lines") << QByteArray("erasing flash sector, please wait\n");
    }

    void floodedReport()
    {
        QFETCH(QByteArray, pattern);
        const qint64 total = 1500000;
        writeImage(10);
        up->setFlood(QByteArray(), pattern, total);

        int largestAppend = 0;
        connect(dialog.get(), &FirmwareUpdateDialog::updateText, this,
                [&](const QString &text) { largestAppend = qMax(largestAppend, text.size()); });
        // A timer on this thread closes the port once the whole flood is on
        // show: the run can only end if the program's events are handled
        // while it reads the flood. How long they wait is a figure of
        // bench_firmware_report.
        bool closedByTimer = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (closedByTimer || up->floodWritten() < total
                || report().count(QChar('g')) < total / pattern.size())
                return;
            closedByTimer = dialog->isRunning();
            up->stop();
        });
        watch.start(5);
        run();
        watch.stop();

        QVERIFY(!stuck);
        QVERIFY(closedByTimer);
        QCOMPARE(boxTitles(), QStringList{"Socket Error"});
        QVERIFY(largestAppend <= 16384);
        const QStringList lines = report().split('\n');
        int longest = 0;
        for (const QString &line : lines)
            longest = qMax(longest, line.size());
        QVERIFY2(longest <= 2000, qPrintable(QString::number(longest)));
    }
};

QTEST_MAIN(TestFirmwareUpload)
#include "tst_firmware_upload.moc"
