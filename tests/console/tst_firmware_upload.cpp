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
#include "widgets/message_box.h"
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
        QVector<quint32> words(int(size / 4 + 1));
        QRandomGenerator(42).fillRange(words.data(), words.size());
        const QByteArray bytes(reinterpret_cast<const char *>(words.constData()), int(size));
        const QString path = tmp->path() + "/FIRMWARE-PS-1.6.0-STANDARD.updt";
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != size)
            qFatal("cannot write the test image");
        f.close();
        if (content)
            *content = bytes;
        dialog->findChild<QLineEdit *>("filepath_lineEdit")->setText(path);
        // The upload port knows where the image ends by its size, however
        // slowly it comes.
        up->setImageFile(path);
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
        message_box::hook() = [this](QWidget *, QMessageBox::Icon icon, const QString &title,
                                                      const QString &text, QMessageBox::StandardButtons) {
            boxes << Box{icon, title, text};
            return answer;
        };
    }

    void cleanup()
    {
        message_box::hook() = nullptr;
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
        QCOMPARE(up->bytesAfterImage(), qint64(0));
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

    // The verdict is the first "#ACK" or "#NAK" wherever it stands in its
    // line, however the reads cut the report; any other "#" is report text.
    void verdictForms_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<int>("dropAfter");
        QTest::addColumn<QString>("title");   // the one box
        QTest::addColumn<QString>("details"); // its text for a refusal
        QTest::addColumn<QString>("shown");   // report text before the verdict
        QTest::addColumn<int>("barSeen");     // a bar position on the way, 0: none

        const QString ok = "Fimrware Updated", refused = "Update Error", broken = "Socket Error";
        QTest::newRow("progress, text with a hash and #ACK in one piece")
            << QList<QByteArray>{"$:10\nwriting block #3 of 3\n#ACK\r\n"} << -1 << ok << ""
            << "writing block #3 of 3\n" << 18;
        QTest::newRow("the same in split pieces")
            << QList<QByteArray>{"$:10\n", "writing block #3", " of 3\n", "#ACK\r\n"} << -1 << ok << ""
            << "writing block #3 of 3\n" << 18;
        QTest::newRow("a progress line holding a hash")
            << QList<QByteArray>{"$:42 #\n", "#ACK\r\n"} << -1 << ok << "" << "" << 8;
        QTest::newRow("a text line beginning with a hash")
            << QList<QByteArray>{"#3 of 3 written\n#ACK\r\n"} << -1 << ok << "" << "#3 of 3 written\n" << 0;
        QTest::newRow("#NAK whose text holds #ACK")
            << QList<QByteArray>{"#NAK:expected #ACK from loader, got none\r\n"} << -1 << refused
            << "expected #ACK from loader, got none" << "" << 0;
        QTest::newRow("#ACK cut in two") << QList<QByteArray>{"#AC", "K\r\n"} << -1 << ok << "" << "" << 0;
        QTest::newRow("cut after the hash")
            << QList<QByteArray>{"$:40\n#", "ACK\r\n"} << -1 << ok << "" << "" << 48;
        QTest::newRow("refusal cut in two")
            << QList<QByteArray>{"#NAK:Bad ", "checksum\r\n"} << -1 << refused << "Bad checksum" << "" << 0;
        QTest::newRow("#ACK then close, no line end") << QList<QByteArray>{"#ACK"} << 1 << ok << "" << "" << 0;
        // A supply that never ends its verdict line must not hold the run.
        QTest::newRow("#ACK without line end, kept open")
            << QList<QByteArray>{"#ACK"} << -1 << ok << "" << "" << 0;
        QTest::newRow("refusal without line end, kept open")
            << QList<QByteArray>{"#NAK:Bad checksum"} << -1 << refused << "Bad checksum" << "" << 0;
        // No verdict line before the close: the close decides.
        QTest::newRow("cut verdict then close") << QList<QByteArray>{"#AC"} << 1 << broken << "" << "#AC" << 0;
        QTest::newRow("#ACK at the end of a line")
            << QList<QByteArray>{"$:50\n", "installation done #ACK\r\n"} << -1 << ok << ""
            << "installation done " << 58;
        // A NUL ends its message like a line end: what follows it, in the
        // same piece or a later one, is judged as usual.
        QTest::newRow("NUL before an #ACK, then a refusal")
            << QList<QByteArray>{QByteArray("abc\0#ACK\r\n", 10), "#NAK:after nul\r\n"} << 2 << ok << ""
            << "abc\n" << 0;
        QTest::newRow("NUL-ended message, then #ACK")
            << QList<QByteArray>{QByteArray("installing\0", 11), "#ACK\r\n"} << -1 << ok << "" << "installing\n"
            << 0;
        QTest::newRow("NUL-ended message, then a refusal")
            << QList<QByteArray>{QByteArray("installing\0", 11), "#NAK:bad block\r\n"} << 2 << refused
            << "bad block" << "installing\n" << 0;
        QTest::newRow("NUL-ended refusal")
            << QList<QByteArray>{QByteArray("#NAK:bad block\0", 15)} << -1 << refused << "bad block" << "" << 0;
        // The report's CR and the LF that starts "Socket closed" are one line
        // end: the report view takes a CR LF as one, whichever texts they end
        // and begin.
        QTest::newRow("CR alone before and after #ACK")
            << QList<QByteArray>{"$:10\r#ACK\r"} << 1 << ok << "" << "$:10" << 0;
    }

    void verdictForms()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(int, dropAfter);
        QFETCH(QString, title);
        QFETCH(QString, details);
        QFETCH(QString, shown);
        QFETCH(int, barSeen);

        writeImage(10);
        up->setReport(pieces, 120);
        up->setDropAfterPieces(dropAfter);
        dialog->findChild<QCheckBox *>("checkBoxReboot")->setChecked(false);
        // A verdict line without its end is complete after one quiet wait:
        // the wait is far longer than the gap between two pieces, so a busy
        // machine cannot cut a verdict short.
        FirmwareUpdateDialog::Timeouts t;
        t.reportWaitMs = 1500;
        dialog->setTimeouts(t);
        QSignalSpy spy(bar(), &QProgressBar::valueChanged);
        run();

        QVERIFY(!stuck);
        QCOMPARE(boxTitles(), QStringList{title});
        const QString installing = "(this procedure may take several minutes)\n";
        const QString text = report();
        // (A wait that runs out between two pieces adds a dot.)
        QString said = text.mid(text.indexOf(installing) + installing.size());
        said.remove('.');
        if (title == "Fimrware Updated") {
            QCOMPARE(bar()->value(), 100);
            QVERIFY2(said.startsWith(shown + "\nSocket closed\nPLEASE REBOOT MANUALLY\n"), qPrintable(text));
        } else {
            if (title == "Update Error")
                QCOMPARE(boxes[0].text, details);
            QCOMPARE(bar()->value(), 0);
            QVERIFY2(said.startsWith(shown), qPrintable(text));
            QVERIFY(!text.contains("SUCCESSFULLY"));
        }
        if (barSeen > 0) {
            QList<int> seen;
            for (const QList<QVariant> &args : spy)
                seen << args.at(0).toInt();
            QVERIFY(seen.contains(barSeen));
        }
    }

    // What the supply says while the image goes out never installs it: an
    // "#ACK" there (a loader's greeting) is report text, and only the report
    // after the image decides. The image is far larger than the network's
    // buffers, so the text comes while most of it has yet to go out.
    void textWhileTheImageGoesOut_data()
    {
        QTest::addColumn<qint64>("afterBytes");
        QTest::addColumn<QByteArray>("said");
        QTest::addColumn<QByteArray>("verdict");
        QTest::addColumn<QString>("details"); // empty: installed

        QTest::newRow("#ACK at accept, refused after the image")
            << qint64(0) << QByteArray("#ACK") << QByteArray("#NAK:real refusal\r\n") << "real refusal";
        QTest::newRow("#ACK after 50000 bytes, refused after the image")
            << qint64(50000) << QByteArray("#ACK\r\n") << QByteArray("#NAK:bad checksum\r\n") << "bad checksum";
        QTest::newRow("greeting, installed after the image")
            << qint64(0) << QByteArray("loader ready #ACK\r\n") << QByteArray("#ACK\r\n") << "";
        // Messages ended by a NUL, as C strings are, before and during the
        // image: neither hides the verdict after the image.
        QTest::newRow("NUL-ended greeting at accept, installed")
            << qint64(0) << QByteArray("READY\0", 6) << QByteArray("#ACK\r\n") << "";
        QTest::newRow("NUL-ended text during the image, installed")
            << qint64(50000) << QByteArray("rx ok\0", 6) << QByteArray("#ACK\r\n") << "";
        QTest::newRow("NUL-ended text during the image, refused")
            << qint64(50000) << QByteArray("rx ok\0", 6) << QByteArray("#NAK:bad block\r\n") << "bad block";
        // More than the run keeps of what is said during the image: what it
        // drops was still said before the image was out.
        QTest::newRow("an #ACK per block, more than is kept, refused after the image")
            << qint64(0) << QByteArray("block #ACK\r\n").repeated(20000) << QByteArray("#NAK:bad checksum\r\n")
            << "bad checksum";
    }

    void textWhileTheImageGoesOut()
    {
        QFETCH(qint64, afterBytes);
        QFETCH(QByteArray, said);
        QFETCH(QByteArray, verdict);
        QFETCH(QString, details);

        QByteArray image;
        writeImage(32 * 1024 * 1024, &image);
        up->setTextDuringImage(afterBytes, said);
        up->setReport({"$:50\n", verdict});
        run();

        QVERIFY(!stuck);
        QCOMPARE(up->lastImage().size(), image.size());
        const bool installed = details.isEmpty();
        QCOMPARE(sim->requests().contains("MREBOOT"), installed);
        QCOMPARE(bar()->value(), installed ? 100 : 0);
        if (installed) {
            QCOMPARE(boxTitles(), QStringList{"Fimrware Updated"});
        } else {
            QCOMPARE(boxTitles(), (QStringList{"Update Error", "Fimrware Updated"}));
            QCOMPARE(boxes[0].text, details);
            QVERIFY(!report().contains("SUCCESSFULLY"));
        }
    }

    // Closing the window while the answer to MREBOOT is awaited tells what is
    // known, in the report and in a box: the update succeeded, MREBOOT went
    // out, its answer did not come.
    void closingDuringTheRebootWait()
    {
        probe::LogCapture log({firmwareUpdateDialogLogger});
        writeImage(10);
        sim->beSilent("MREBOOT");
        FirmwareUpdateDialog::Timeouts t;
        t.checkReplyMs = 2000;
        t.reportWaitMs = 250;
        dialog->setTimeouts(t);
        bool closed = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (!closed && sim->requests().contains("MREBOOT")) {
                closed = true;
                dialog->close();
            }
        });
        watch.start(20);
        run();
        watch.stop();

        QVERIFY(closed);
        QVERIFY(!dialog->isRunning());
        const QString unanswered = "REBOOT SENT (MREBOOT), NO ANSWER BEFORE THE WINDOW WAS CLOSED";
        QVERIFY2(report().endsWith(SUCCESS + unanswered + "\n"), qPrintable(report()));
        QVERIFY(log.text().contains(unanswered));
        // The report went out of sight with the window: a box tells the
        // operator once the run has ended.
        QCOMPARE(boxTitles(), QStringList{"Fimrware Updated"});
        QVERIFY(boxes[0].text.contains("Firmware Successfully Updated"));
        QVERIFY(boxes[0].text.contains(unanswered));
        QCOMPARE(bar()->value(), 100);
        QVERIFY(controlsEnabled());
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

    // Firmware Update for another supply while a run checks the status: the
    // window comes forward and the run keeps the address, port and image it
    // started with, its report and its buttons. When it has ended, the window
    // holds the new target, and the next Upload goes there.
    void firmwareUpdateDuringARunTakesEffectAfterIt()
    {
        QByteArray image;
        const QString path = writeImage(3 * PIECE, &image);
        // Supply B: another loopback address, its upload port on the same
        // port number as A's.
        SimulatedSupply simB;
        if (!simB.start(0, QHostAddress("127.0.0.2")))
            QSKIP("no second loopback address here");
        FirmwareUploadServer upB;
        QVERIFY(upB.start(up->port(), QHostAddress("127.0.0.2")));
        upB.setReport({"#ACK\r\n"});
        QTemporaryDir other;
        const QString otherPath = other.filePath("FIRMWARE-PS-9.9.9-STANDARD.updt");
        QFile otherImage(otherPath);
        QVERIFY(otherImage.open(QIODevice::WriteOnly));
        otherImage.write("another image");
        otherImage.close();
        QVERIFY(upB.setImageFile(otherPath));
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
            dialog->prepare_dialog("127.0.0.2", simB.portText());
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
        QCOMPARE(upB.connectionCount(), 0);
        QVERIFY(simB.requests().isEmpty());
        // The ended run's report stays; the window now shows B's target.
        QVERIFY(report().contains("PLEASE REBOOT MANUALLY\n"));
        QCOMPARE(dialog->ipAddress(), QString("127.0.0.2"));
        QCOMPARE(dialog->ipPort(), simB.portText());
        QCOMPARE(dialog->findChild<QLineEdit *>("filepath_lineEdit")->text(), otherPath);
        QVERIFY(controlsEnabled());

        boxes.clear();
        run();
        QVERIFY(!stuck);
        QCOMPARE(boxTitles(), QStringList{"Fimrware Updated"});
        QCOMPARE(upB.connectionCount(), 1);
        QCOMPARE(upB.lastImage(), QByteArray("another image"));
        QCOMPARE(simB.requests(), QStringList{"MST"});
        QCOMPARE(up->connectionCount(), 1);
        QCOMPARE(sim->requests(), QStringList{"MST"});
        QVERIFY2(report().contains("Socket Connection to 127.0.0.2\n"), qPrintable(report()));
        QVERIFY(report().contains("Selected Firmware File: \"" + otherPath + "\"\n"));
    }

    // The supply refuses the image before or while it goes out and closes
    // the connection: the report shows its reason, never that the image was
    // uploaded.
    void refusalDuringTheUpload_data()
    {
        QTest::addColumn<qint64>("afterBytes");
        QTest::addColumn<bool>("reboot");
        QTest::newRow("before the image") << qint64(0) << false;
        // The image is far larger than the network's buffers, so most of it
        // has not gone out when the supply closes.
        QTest::newRow("after 1 MiB of 32 MiB") << qint64(1024 * 1024) << false;
        QTest::newRow("after 1 MiB of 32 MiB, reboot asked") << qint64(1024 * 1024) << true;
    }

    void refusalDuringTheUpload()
    {
        QFETCH(qint64, afterBytes);
        QFETCH(bool, reboot);
        writeImage(32 * 1024 * 1024);
        up->setRefuseDuringImage(afterBytes, "#NAK:bad image header\r\n");
        dialog->findChild<QCheckBox *>("checkBoxReboot")->setChecked(reboot);
        run();

        QVERIFY(!stuck);
        QStringList titles{"Update Error"};
        if (reboot)
            titles << "Fimrware Updated";
        const QString text = report();
        QVERIFY2(boxTitles() == titles, qPrintable(boxTitles().join(", ") + "\n" + text));
        QCOMPARE(boxes[0].text, QString("bad image header"));
        QVERIFY2(text.contains("Update Error: bad image header" + ABORTED), qPrintable(text));
        QVERIFY(!text.contains("uploaded"));
        QVERIFY(!text.contains("Socket Error"));
        QVERIFY(!text.contains("SUCCESSFULLY"));
        QCOMPARE(bar()->value(), 0);
        QVERIFY(controlsEnabled());
        QVERIFY(!sim->requests().contains("MREBOOT"));
    }

    // Closing the window during the installation wait only hides it: the
    // run goes on to the supply's verdict, which comes after the close, and
    // shows its box (success, refusal, or the connection's failure).
    void closingTheWindowDuringTheInstallation_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<int>("dropAfter"); // report pieces before the supply closes, -1: never
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("finalBar");
        QTest::newRow("title bar, #ACK later") << "close" << QList<QByteArray>{"#ACK\r\n"} << -1
                                               << "Fimrware Updated" << 100;
        QTest::newRow("Escape, #ACK later") << "escape" << QList<QByteArray>{"#ACK\r\n"} << -1
                                            << "Fimrware Updated" << 100;
        QTest::newRow("title bar, refused later")
            << "close" << QList<QByteArray>{"#NAK:bad image\r\n"} << -1 << "Update Error" << 0;
        QTest::newRow("title bar, connection closed later")
            << "close" << QList<QByteArray>{"$:10\n"} << 1 << "Socket Error" << 0;
    }

    void closingTheWindowDuringTheInstallation()
    {
        QFETCH(QString, how);
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(int, dropAfter);
        QFETCH(QString, box);
        QFETCH(int, finalBar);
        writeImage(10);
        // The verdict comes well after the first wait of the installation
        // has run out and the window was closed.
        up->setReport(pieces, 30, 1500);
        up->setDropAfterPieces(dropAfter);
        bool closedWhileRunning = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (!dialog->isVisible() || !report().contains("(this procedure may take several minutes)\n."))
                return;
            closedWhileRunning = dialog->isRunning() && boxes.isEmpty();
            if (how == "close")
                dialog->close();
            else
                QTest::keyClick(dialog.get(), Qt::Key_Escape);
        });
        watch.start(20);
        run();
        watch.stop();

        QVERIFY(closedWhileRunning);
        QVERIFY(!stuck);
        QVERIFY(!dialog->isRunning());
        QVERIFY(!dialog->isVisible());
        QVERIFY2(!report().contains(ABORTED) || box != "Fimrware Updated", qPrintable(report()));
        QVERIFY2(boxTitles().contains(box), qPrintable(boxTitles().join(", ")));
        QCOMPARE(bar()->value(), finalBar);
        QVERIFY(controlsEnabled());
        if (box == "Fimrware Updated")
            QVERIFY(sim->requests().contains("MREBOOT"));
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

        QTest::newRow("endless after #NAK:") << QByteArray("#NAK:") << QByteArray() << "xxxx";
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

    // Closing the program ends a run in the installation wait at once: the
    // report and the log say so, and both connections are dropped. Runs
    // last: the quit the run asks of the program holds for every event loop
    // started after it.
    void quittingEndsTheInstallation()
    {
        probe::LogCapture log({firmwareUpdateDialogLogger});
        writeImage(10);
        up->setSilent(true);
        bool quit = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (quit || !report().contains("(this procedure may take several minutes)\n."))
                return;
            quit = true;
            // The check connection is still open for the reboot.
            QCOMPARE(sim->openConnectionCount(), 1);
            dialog->abortForShutdown();
        });
        watch.start(20);
        run();
        watch.stop();

        QVERIFY(quit);
        QVERIFY(!stuck);
        QVERIFY(!dialog->isRunning());
        QVERIFY2(report().endsWith(ABORTED), qPrintable(report()));
        QVERIFY(boxes.isEmpty());
        QVERIFY(controlsEnabled());
        QVERIFY(log.text().contains(
            "[FirmwareUpdateDialog] [error] The program is closing during the firmware upload: UPDATE ABORTED!"));
        QVERIFY(SimulatedSupply::waitUntil([this] { return up->lastConnectionClosed(); }, 5000));
        QVERIFY(SimulatedSupply::waitUntil([this] { return sim->openConnectionCount() == 0; }, 5000));
    }
};

QTEST_MAIN(TestFirmwareUpload)
#include "tst_firmware_upload.moc"
