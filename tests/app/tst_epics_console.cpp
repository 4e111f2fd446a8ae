// The EPICS window's IOC console against the simulated supply: commands go
// out wrapped, an acknowledgement brings the log, refusals show in red, and
// failures of its connection leave it usable.

#include <QPushButton>
#include <QtTest>

#include "console/epicsdialog.h"
#include "console/support/console_window_probe.h"
#include "sim/silent_listener.h"
#include "support/app_fixture.h"

using probe::kError;
using probe::kOutput;

class TestEpicsConsole : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SimulatedSupply> sim;
    std::unique_ptr<apptest::MessageBoxAnswers> boxes;
    // The window's parent; its control connection stays closed here.
    std::unique_ptr<MainWindow> window;
    EPICSDialog *epics = nullptr;

    QConsole *console() { return apptest::widget<QConsole>(epics, "textEditConsole"); }
    QByteArray wire() const { return sim->receivedBytes(sim->lastConnectionId()); }
    int logRequests() const { return sim->requests(sim->lastConnectionId()).count("EPICS:LOG"); }

    // Connected, shown, and the first log on screen.
    bool connectConsole()
    {
        epics->connectToServer("127.0.0.1", sim->portText(), 2000);
        return QTest::qWaitFor([this] { return epics->isVisible(); }, 5000)
               && QTest::qWaitFor(
                   [this] { return console()->toPlainText().contains("IOC running"); }, 5000);
    }

    void type(const QString &command)
    {
        QTest::keyClicks(console(), command);
        QTest::keyClick(console(), Qt::Key_Return);
    }

private slots:
    void initTestCase() { initAppTestResources(); }
    void init()
    {
        boxes = std::make_unique<apptest::MessageBoxAnswers>();
        sim = std::make_unique<SimulatedSupply>();
        QVERIFY(sim->start());
        window = std::make_unique<MainWindow>();
        epics = window->findChild<EPICSDialog *>();
    }
    void cleanup()
    {
        window.reset();
        sim.reset();
        boxes.reset();
    }

    // "dbl" goes out wrapped, its "#AK" brings the log, and the log replaces
    // the screen: welcome text, an empty line, the log, the prompt.
    void commandBringsTheLog()
    {
        QVERIFY(connectConsole());
        QCOMPARE(wire(), QByteArray("EPICS:LOG\r\n"));
        QCOMPARE(console()->commandList().size(), 130);

        type("dbl");
        QTRY_VERIFY_WITH_TIMEOUT(!console()->isLocked(), 5000);
        QCOMPARE(wire(), QByteArray("EPICS:LOG\r\nEPICS:CONSOLE:dbl\r\nEPICS:LOG\r\n"));
        const QString text = console()->toPlainText();
        QVERIFY2(text.startsWith(QConsole::defaultWelcomeText() + "\n\nIOC running\nepics> dbl\n"
                                                                   "PS:CURRENT"),
                 qPrintable(text));
        QCOMPARE(probe::lastParagraph(*console()), QString("epics>"));
        QCOMPARE(probe::lastResult(*console()).color, kOutput);

        // The IOC console has no local command; Refresh only asks for the log.
        type("clear");
        QTRY_VERIFY_WITH_TIMEOUT(console()->toPlainText().contains("epics> clear"), 5000);
        const int before = wire().size();
        apptest::widget<QPushButton>(epics, "pushButtonConsoleRefresh")->click();
        QTRY_COMPARE_WITH_TIMEOUT(wire().mid(before), QByteArray("EPICS:LOG\r\n"), 5000);
        QVERIFY(boxes->asked.isEmpty());
    }

    // Replies to a command -> what the console shows, and whether the log is
    // asked for. Each row then runs another command to show that the reply
    // before left nothing behind.
    void replies_data()
    {
        QTest::addColumn<QString>("knob");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("logAsked");

        QTest::newRow("refused, two digits")
            << "refuse" << QByteArray() << "#NAK:05. Privilege Level Requirement not met" << false;
        QTest::newRow("bare #NAK") << "replace" << QByteArray("#NAK\r\n") << "#NAK. " << false;
        QTest::newRow("#NAK:abc") << "replace" << QByteArray("#NAK:abc\r\n") << "#NAK:abc. "
                                  << false;
        QTest::newRow("refusal split before LF")
            << "split" << QByteArray("#NAK:07\r\n") << "#NAK:07. Invalid Password" << false;
        QTest::newRow("two acknowledgements at once")
            << "replace" << QByteArray("#AK\r\n#AK\r\n") << "PS:CURRENT" << true;
        QTest::newRow("log split before LF") << "split log" << QByteArray() << "PS:CURRENT" << true;
    }

    void replies()
    {
        QFETCH(QString, knob);
        QFETCH(QByteArray, reply);
        QFETCH(QString, shown);
        QFETCH(bool, logAsked);

        sim->setTwoDigitRefusalCodes(true);
        if (knob == "split log")
            sim->splitReply("EPICS:LOG", {-1}, 50);
        QVERIFY(connectConsole());
        if (knob == "refuse") {
            sim->refuse("EPICS:CONSOLE", 5, 1);
        } else if (knob == "replace") {
            sim->replaceReply("EPICS:CONSOLE", reply, 1);
        } else if (knob == "split") {
            sim->replaceReply("EPICS:CONSOLE", reply, 1);
            sim->splitReply("EPICS:CONSOLE", {-1}, 50, 1);
        }

        type("dbl");
        QTRY_VERIFY_WITH_TIMEOUT(!console()->isLocked(), 5000);
        QTest::qWait(150);
        QCOMPARE(logRequests(), logAsked ? 2 : 1);
        QVERIFY2(probe::lastResult(*console()).text.startsWith(shown),
                 qPrintable(probe::lastResult(*console()).text));
        QCOMPARE(probe::lastResult(*console()).color, logAsked ? kOutput : kError);
        QCOMPARE(probe::lastParagraph(*console()), QString("epics>"));

        type("pwd");
        QTRY_VERIFY_WITH_TIMEOUT(console()->toPlainText().contains("pwd: done"), 5000);
        QVERIFY(!console()->isLocked());
        QVERIFY(boxes->asked.isEmpty());
    }

    // A supply that answers the log request with "#AK" is not asked again and
    // again; the console is usable afterwards.
    void logAnsweredWithAckIsNotAskedAgain()
    {
        QVERIFY(connectConsole());
        probe::LogCapture log({epicsDialogLogger});
        sim->replaceReply("EPICS:LOG", "#AK\r\n");
        type("dbl");
        QTRY_VERIFY_WITH_TIMEOUT(!console()->isLocked(), 5000);
        QTest::qWait(1000);
        QCOMPARE(logRequests(), 2);
        QVERIFY(log.text().contains(
            "[EPICSDialog] [warning] The log request was answered with #AK, no log shown"));
    }

    // An empty line in answer to a command ends it: the console takes keys
    // again and no log is asked for.
    void emptyReplyUnlocks()
    {
        QVERIFY(connectConsole());
        sim->replaceReply("EPICS:CONSOLE", "\r\n", 1);
        type("dbl");
        QTRY_VERIFY_WITH_TIMEOUT(!console()->isLocked(), 5000);
        QCOMPARE(logRequests(), 1);
        QCOMPARE(probe::lastParagraph(*console()), QString("epics>"));

        type("pwd");
        QTRY_VERIFY_WITH_TIMEOUT(console()->toPlainText().contains("pwd: done"), 5000);
        QVERIFY(boxes->asked.isEmpty());
    }

    // Connecting logs on "Console", the rest of the IOC console on
    // "EPICSDialog"; the show and the log request log nothing of their own.
    void loggers()
    {
        probe::LogCapture console({consoleLogger});
        probe::LogCapture window({epicsDialogLogger});
        QVERIFY(connectConsole());
        apptest::widget<QPushButton>(epics, "pushButtonConsoleRefresh")->click();
        QTRY_COMPARE_WITH_TIMEOUT(logRequests(), 2, 5000);

        const QString connecting = "connectToServer called, ip = 127.0.0.1, port = "
                                   + sim->portText() + ", timeout = 2000";
        QVERIFY(console.text().contains("[Console] [trace] " + connecting));
        QVERIFY(!window.text().contains("connectToServer"));
        QVERIFY(window.text().contains("[EPICSDialog] [trace] onConnected called"));
        QVERIFY(window.text().contains("[EPICSDialog] [trace] on_pushButtonConsoleRefresh_clicked called"));
        QVERIFY(!window.text().contains("showEvent"));
        QVERIFY(!window.text().contains("updateLog"));
    }

    // A 1 MiB log is shown and the prompt comes back once it is on screen.
    void largeLog()
    {
        QVERIFY(connectConsole());
        sim->setEpicsLogSize(1024 * 1024);
        type("dbl");
        QTRY_VERIFY_WITH_TIMEOUT(console()->document()->characterCount() > 1024 * 1024, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!console()->isLocked() && !console()->isPrinting(), 10000);
        QCOMPARE(probe::lastParagraph(*console()), QString("epics>"));
    }

    // A line the supply does not answer within the wait ends as "No reply"
    // and unlocks the console; its late "#AK" neither asks for a log nor
    // passes for the next command's.
    void unansweredCommandEndsWithNoReply()
    {
        epics->connectToServer("127.0.0.1", sim->portText(), 500);
        QTRY_VERIFY_WITH_TIMEOUT(console()->toPlainText().contains("IOC running"), 5000);
        sim->beSilent("EPICS:CONSOLE", 1);
        type("dbl");
        QTRY_VERIFY_WITH_TIMEOUT(!console()->isLocked(), 5000);
        QCOMPARE(probe::lastResult(*console()).text, QString("No reply"));
        QCOMPARE(probe::lastResult(*console()).color, kError);
        QVERIFY(boxes->asked.isEmpty());

        sim->sendUnsolicited("#AK\r\n", sim->lastConnectionId());
        type("dbl");
        QTRY_VERIFY_WITH_TIMEOUT(!console()->isLocked() && console()->toPlainText().contains("epics> dbl\nPS:CURRENT"),
                                 5000);
        // Unless the late "#AK" came before the next command, a query goes
        // first whose answer puts the replies back in step.
        const QByteArray sent = wire();
        QVERIFY2(sent == "EPICS:LOG\r\nEPICS:CONSOLE:dbl\r\nEPICS:CONSOLE:dbl\r\nEPICS:LOG\r\n"
                     || sent == "EPICS:LOG\r\nEPICS:CONSOLE:dbl\r\nMST\r\nEPICS:CONSOLE:dbl\r\nEPICS:LOG\r\n",
                 sent.constData());
    }

    // The password goes out as typed but no log line shows it, neither the
    // request nor the IOC log that echoes it.
    void passwordNeverLogged()
    {
        probe::LogCapture log({epicsDialogLogger, tcpSocketManagerLogger, consoleLogger});
        QVERIFY(connectConsole());
        type("PASSWORD:s3cret");
        QTRY_VERIFY_WITH_TIMEOUT(!console()->isLocked(), 5000);
        QVERIFY(wire().contains("EPICS:CONSOLE:PASSWORD:s3cret\r\n"));
        QVERIFY(log.text().contains("send called, send = EPICS:CONSOLE:PASSWORD:***"));
        QVERIFY(!log.text().contains("s3cret"));
    }

    // A command the supply never answers does not keep the console locked
    // through a new connection.
    void reconnectUnlocks()
    {
        QVERIFY(connectConsole());
        sim->beSilent("EPICS:CONSOLE");
        type("dbl");
        QVERIFY(sim->waitForRequests(2, 5000));
        QVERIFY(console()->isLocked());
        QVERIFY(connectConsole());
        QVERIFY(!console()->isLocked());
        QCOMPARE(probe::lastParagraph(*console()), QString("epics>"));
    }

    // Each failure: one red line, one "Socket error" box, the console
    // unlocked.
    void connectionFailures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("error");
        QTest::newRow("refused") << "refused" << "Connection refused";
        QTest::newRow("silent") << "silent" << "Timer timeout";
        QTest::newRow("dropped") << "dropped" << "The remote host closed the connection";
        QTest::newRow("refresh while down") << "down" << "Socket error, ";
    }

    void connectionFailures()
    {
        QFETCH(QString, failure);
        QFETCH(QString, error);
        std::unique_ptr<SilentListener> silent;
        probe::LogCapture log({epicsDialogLogger});

        if (failure == "refused") {
            const QString port = probe::refusedPort();
            QVERIFY(!port.isEmpty());
            epics->connectToServer("127.0.0.1", port, 2000);
        } else if (failure == "silent") {
            silent = std::make_unique<SilentListener>();
            QVERIFY(silent->port() != 0);
            epics->connectToServer("127.0.0.1", QString::number(silent->port()), 300);
        } else if (failure == "dropped") {
            QVERIFY(connectConsole());
            sim->dropConnectionAfter(0);
            type("dbl");
        } else {
            apptest::widget<QPushButton>(epics, "pushButtonConsoleRefresh")->click();
        }

        QTRY_COMPARE_WITH_TIMEOUT(boxes->asked.size(), 1, 5000);
        QTest::qWait(200);
        QCOMPARE(boxes->asked.size(), 1);
        QCOMPARE(boxes->asked[0].title, QString("Socket error"));
        QVERIFY2(boxes->asked[0].text.startsWith(error), qPrintable(boxes->asked[0].text));
        QCOMPARE(probe::lastResult(*console()).text, boxes->asked[0].text);
        QCOMPARE(probe::lastResult(*console()).color, kError);
        QVERIFY(!console()->isLocked());
        QVERIFY(log.text().contains("[EPICSDialog] [error] " + boxes->asked[0].text + "\n"));
    }
};

QTEST_MAIN(TestEpicsConsole)
#include "tst_epics_console.moc"
