// Both console windows against a supply whose replies misbehave, over their
// line client: a password cut from its word never reaches any log, and a
// reply that never ends gives "No reply" and a usable console.

#include <QtTest>

#include "console/consoledialog.h"
#include "console/epicsdialog.h"
#include "device/tcp_socket_manager.h"
#include "shared/secret_leak.h"
#include "sim/simulated_supply.h"
#include "support/console_window_probe.h"

using probe::kError;

namespace {

// The letters of the password "ZQXJ"; nothing else the supply or the
// program writes here holds them.
const QString kSecretLetters = QStringLiteral("ZQXJ");

QString leakIn(const QString &text) { return secretLeak(text, kSecretLetters); }

} // namespace

class TestConsoleReplies : public QObject, private probe::SupplyWithBoxes
{
    Q_OBJECT

private:
    static void enter(QConsole *console, const QString &command)
    {
        QTest::keyClicks(console, command);
        QTest::keyClick(console, Qt::Key_Return);
    }

    // The IOC console connected, its first log on screen.
    static bool connectEpics(EPICSDialog &epics, const SimulatedSupply &supply, int timeoutMs)
    {
        epics.connectToServer("127.0.0.1", supply.portText(), timeoutMs);
        QConsole *console = epics.findChild<QConsole *>("textEditConsole");
        return QTest::qWaitFor([&] { return epics.isVisible() && console->toPlainText().contains("IOC running"); },
                               5000);
    }

private slots:
    void init() { QVERIFY(startSupply()); }
    void cleanup() { stopSupply(); }

    // The supply echoes the password typed in the command console, cut in
    // two reads; the console shows what came, no log line holds it.
    void consolePasswordNeverLogged_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("cut");
        QTest::addColumn<QString>("shown"); // the last result on screen

        QTest::newRow("a NUL before the word") << QByteArray("\0PASSWORD:ZQXJ\r\n", 16) << 10 << "ZQXJ";
        QTest::newRow("text and a NUL before the word")
            << QByteArray("ab\0cPASSWORD:ZQXJ\r\n", 19) << 4 << "abPASSWORD:ZQXJ";
        QTest::newRow("an earlier reply before the word")
            << QByteArray("#AK\r\nPASSWORD:ZQXJ\r\n") << 14 << "PASSWORD:ZQXJ";
        QTest::newRow("the prompt form")
            << QByteArray("#AK\r\nepics> PASSWORD:ZQXJ\r\n") << 21 << "epics> PASSWORD:ZQXJ";
        QTest::newRow("cut inside the word") << QByteArray("PASSWORD:ZQXJ\r\n") << 5 << "PASSWORD:ZQXJ";
        QTest::newRow("cut inside the password") << QByteArray("PASSWORD:ZQXJ\r\n") << 11 << "PASSWORD:ZQXJ";
        // The console shows the head of a reply too long to show whole: it
        // ends inside the password.
        const QByteArray rest(QConsole::MaxShownBytes, 'b');
        QTest::newRow("a NUL before the word, the line too long to show")
            << (QByteArray("\0PASSWORD:ZQXJ", 14) + rest + "\r\n") << 10
            << QConsole::omittedNote(4 + rest.size() + 2 - QConsole::MaxShownBytes);
    }

    void consolePasswordNeverLogged()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, cut);
        QFETCH(QString, shown);

        probe::LogCapture log({consoleLogger, consoleDialogLogger, tcpSocketManagerLogger});
        sim->replaceReply("password", reply, 1);
        sim->splitReply("password", {cut}, 50, 1);
        ConsoleDialog dialog;
        dialog.connectToServer("127.0.0.1", sim->portText(), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isVisible(), 5000);
        QConsole *console = dialog.findChild<QConsole *>("textEditConsole");

        enter(console, "password:ZQXJ");
        QTRY_COMPARE_WITH_TIMEOUT(probe::lastResult(*console).text, shown, 5000);
        QCOMPARE(sim->receivedBytes(sim->lastConnectionId()), QByteArray("password:ZQXJ\r\n"));
        QVERIFY(!console->isLocked());
        const QString text = log.text();
        QVERIFY(text.contains("onMessageReady called"));
        QVERIFY(text.contains("printCommandExecutionResults called"));
        QVERIFY2(leakIn(text).isEmpty(), qPrintable(leakIn(text)));
    }

    // The IOC log shows a password whose word a NUL cut off: the console
    // shows the log, no log line holds the password.
    void iocLogPasswordNeverLogged()
    {
        probe::LogCapture log({consoleLogger, epicsDialogLogger, tcpSocketManagerLogger});
        EPICSDialog epics(nullptr);
        QVERIFY(connectEpics(epics, *sim, 2000));
        QConsole *console = epics.findChild<QConsole *>("textEditConsole");
        const QByteArray reply("#EPICS:LOG:up\nok\0PASSWORD:ZQXJ\nepics> dbl\r\n", 44);
        sim->replaceReply("EPICS:LOG", reply, 1);
        sim->splitReply("EPICS:LOG", {26}, 50, 1);

        enter(console, "PASSWORD:ZQXJ");
        QTRY_VERIFY_WITH_TIMEOUT(console->toPlainText().contains("okZQXJ\nepics> dbl"), 5000);
        QVERIFY(!console->isLocked());
        const QString text = log.text();
        QVERIFY(text.contains("onMessageReady called"));
        QVERIFY2(leakIn(text).isEmpty(), qPrintable(leakIn(text)));
    }

    // A reply that drips without ever ending gives "No reply" after its
    // bound, while the bytes still come, and unlocks the console.
    void drippingReplyUnlocksTheConsole_data()
    {
        QTest::addColumn<QString>("window");
        QTest::newRow("command console") << "console";
        QTest::newRow("IOC console") << "epics";
    }

    void drippingReplyUnlocksTheConsole()
    {
        QFETCH(QString, window);
        const int waitMs = 150;
        std::unique_ptr<ConsoleDialog> dialog;
        std::unique_ptr<EPICSDialog> epics;
        QConsole *console = nullptr;
        if (window == "console") {
            sim->dripReply("VER", 20, 1);
            dialog = std::make_unique<ConsoleDialog>();
            dialog->connectToServer("127.0.0.1", sim->portText(), waitMs);
            QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), 5000);
            console = dialog->findChild<QConsole *>("textEditConsole");
            enter(console, "VER");
        } else {
            epics = std::make_unique<EPICSDialog>(nullptr);
            QVERIFY(connectEpics(*epics, *sim, waitMs));
            console = epics->findChild<QConsole *>("textEditConsole");
            sim->dripReply("EPICS:CONSOLE", 20, 1);
            enter(console, "dbl");
        }
        QVERIFY(console->isLocked());
        // A hang detector only: the bound is 12 waits.
        QTRY_VERIFY_WITH_TIMEOUT(!console->isLocked(), 10 * TcpSocketManager::MaxReplyWaits * waitMs);
        QCOMPARE(probe::lastResult(*console).text, QString("No reply"));
        QCOMPARE(probe::lastResult(*console).color, kError);
        QVERIFY(boxes->titles.isEmpty());
    }
};

QTEST_MAIN(TestConsoleReplies)
#include "tst_console_replies.moc"
