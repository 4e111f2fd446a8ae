// Both console windows against a supply whose replies misbehave, over their
// line client: a password cut from its word never reaches any log, a reply
// that never ends gives "No reply" and a usable console, and a reply that
// comes late is never shown under another command.

#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextBlock>
#include <QThread>
#include <QtTest>

#include "console/consoledialog.h"
#include "console/epicsdialog.h"
#include "device/tcp_socket_manager.h"
#include "shared/secret_leak.h"
#include "sim/simulated_supply.h"
#include "support/console_window_probe.h"

using probe::kError;

using SupplyKnob = std::function<void(SimulatedSupply &)>;
Q_DECLARE_METATYPE(SupplyKnob)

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

    // What the console shows under each command entered: the command, then
    // the lines printed up to the next prompt. The prompt waiting for the
    // next command is the last entry, with an empty command.
    struct Entry
    {
        QString command;
        QStringList printed;
    };
    static QList<Entry> transcript(const QConsole &console)
    {
        QList<Entry> all;
        for (QTextBlock b = console.document()->begin(); b.isValid(); b = b.next()) {
            const QString text = b.text();
            if (text.startsWith(QLatin1Char('>')))
                all.append({text.mid(1), {}});
            else if (!all.isEmpty() && !text.trimmed().isEmpty())
                all.last().printed << text;
        }
        return all;
    }
    static QString transcriptText(const QList<Entry> &entries)
    {
        QString text;
        for (const Entry &e : entries)
            text += QLatin1Char('>') + e.command + QLatin1String(" | ") + e.printed.join(QLatin1String(" | "))
                    + QLatin1Char('\n');
        return text;
    }

    // A command console connected to the supply, with `waitMs` as its
    // reply wait.
    QConsole *openConsole(std::unique_ptr<ConsoleDialog> &dialog, int waitMs)
    {
        dialog = std::make_unique<ConsoleDialog>();
        dialog->connectToServer("127.0.0.1", sim->portText(), waitMs);
        if (!QTest::qWaitFor([&] { return dialog->isVisible(); }, 5000))
            return nullptr;
        return dialog->findChild<QConsole *>("textEditConsole");
    }

    // Enters `command` and waits until its outcome is printed.
    static bool enterAndWait(QConsole *console, const QString &command, int waitMs)
    {
        enter(console, command);
        // A hang detector only.
        return QTest::qWaitFor([&] { return !console->isLocked() && !console->isPrinting(); },
                               std::max(5000, 10 * 3 * waitMs));
    }

    // The supply answers each "MRI" with how many it was asked so far
    // ("#MRI:3.0000" to the third), `delayMs` after it was asked and behind
    // every earlier reply.
    void numberMriAnswers(int delayMs)
    {
        auto count = std::make_shared<int>(0);
        sim->addCommandHandler([count, delayMs](SimConnection &connection, const QString &line) {
            if (line != QLatin1String("MRI"))
                return false;
            connection.write(QStringLiteral("#MRI:%1.0000\r\n").arg(++*count).toUtf8(), delayMs);
            return true;
        });
    }

    // The IOC console connected, its first log on screen.
    static bool connectEpics(EPICSDialog &epics, const SimulatedSupply &supply, int timeoutMs)
    {
        epics.connectToServer("127.0.0.1", supply.portText(), timeoutMs);
        QConsole *console = epics.findChild<QConsole *>("textEditConsole");
        return QTest::qWaitFor([&] { return epics.isVisible() && console->toPlainText().contains("IOC running"); },
                               5000);
    }

    // The supply answers HELP with `pieces` pieces of `lines` lines each,
    // `gapMs` apart: a burst that goes on arriving after its first lines are
    // on screen.
    void helpBurst(int pieces, int lines, int gapMs)
    {
        sim->addCommandHandler([=](SimConnection &connection, const QString &line) {
            if (line != QLatin1String("HELP"))
                return false;
            for (int p = 0; p < pieces; ++p) {
                QByteArray piece;
                for (int l = 0; l < lines; ++l)
                    piece += QStringLiteral("#HELP:line %1\r\n").arg(p * lines + l).toUtf8();
                connection.write(piece, p * gapMs);
            }
            return true;
        });
    }

    // Types `text` key by key, as an operator does, with a pause of up to
    // `pauseMs` after each key in which the window runs (and prints).
    static void typeSlowly(QConsole *console, const QString &text, QRandomGenerator &random, int pauseMs)
    {
        for (const QChar c : text) {
            QTest::keyClick(console, c.toLatin1());
            QTest::qWait(int(random.bounded(pauseMs + 1)));
        }
    }

    // The lines that went out on the console's connection that the operator
    // typed: the client's own proof queries ("MST") left out.
    QStringList typedOnTheWire() const
    {
        QStringList typed = sim->requests(sim->lastConnectionId());
        typed.removeAll(QStringLiteral("MST"));
        return typed;
    }

    // The commands the screen shows at their prompts, in order.
    static QStringList promptedCommands(const QConsole &console)
    {
        QStringList commands;
        for (const Entry &e : transcript(console)) {
            if (!e.command.isEmpty())
                commands << e.command;
        }
        return commands;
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
        // The console shows the end of a line too long to show whole: what it
        // leaves out ends inside the password. The line's last paragraph:
        const int lastFold = (PrintQueue::KeptChars - 2) % folds::LongestParagraph;
        const QByteArray rest = QByteArray(PrintQueue::KeptChars - 7, 'b') + "end";
        QTest::newRow("a NUL before the word, the line too long to show")
            << (QByteArray("\0PASSWORD:ZQXJ", 14) + rest + "\r\n") << 10
            << QString(lastFold - 3, 'b') + "end";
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

    // Every answer comes half a wait after its wait ran out, and the
    // operator sends the same query again whenever the console unlocks:
    // each command shows its own answer or "No reply", never an answer to
    // another, and nothing is printed under no command.
    void lateAnswersStayWithTheirCommands()
    {
        const int waitMs = 400;
        probe::LogCapture log({tcpSocketManagerLogger});
        numberMriAnswers(waitMs * 3 / 2);
        std::unique_ptr<ConsoleDialog> dialog;
        QConsole *console = openConsole(dialog, waitMs);
        QVERIFY(console);

        const int commands = 5;
        for (int i = 0; i < commands; ++i)
            QVERIFY(enterAndWait(console, "MRI", waitMs));
        // The last answer has come and was handled.
        QTRY_VERIFY_WITH_TIMEOUT(log.text().contains("#MRI:5.0000"), 10 * waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!console->isPrinting(), 5000);

        const QList<Entry> entries = transcript(*console);
        QCOMPARE(entries.size(), commands + 1);
        for (int i = 0; i < commands; ++i) {
            QVERIFY2(entries[i].command == "MRI" && entries[i].printed.size() == 1, qPrintable(transcriptText(entries)));
            const QString own = QStringLiteral("#MRI:%1.0000").arg(i + 1);
            QVERIFY2(entries[i].printed[0] == "No reply" || entries[i].printed[0] == own,
                     qPrintable(transcriptText(entries)));
        }
        QVERIFY2(entries.last().command.isEmpty() && entries.last().printed.isEmpty(), qPrintable(transcriptText(entries)));
        QVERIFY(!console->isLocked());
        QVERIFY(boxes->titles.isEmpty());
    }

    // A first command goes without its answer within the wait ("No
    // reply"); its answer comes late, or never. The next command shows its
    // own answer, whole, and the first command's answer is shown nowhere.
    void theNextCommandShowsItsOwnAnswer_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<bool>("neverAnswered"); // else answered 1.5 waits late
        QTest::addColumn<QString>("second");
        QTest::addColumn<QStringList>("printed"); // under the second
        QTest::addColumn<QString>("nowhere");     // of the first's answer

        const QString startup = QStringLiteral("#!../../bin/linux-arm/pelmoraIOC\n< envPaths\niocInit()\n");
        const QStringList startupLines{"#!../../bin/linux-arm/pelmoraIOC", "< envPaths", "iocInit()"};
        const QStringList ver{"#VER:KORV-MX 20A 80V:1.5.2"};
        QTest::newRow("late refusal, then a query")
            << "PASSWORD:wrong" << false << "VER" << ver << "#NAK";
        QTest::newRow("late file text, then a query")
            << "EPICS:STARTUP" << false << "VER" << ver << "pelmoraIOC";
        QTest::newRow("no reply, then a file text")
            << "MRT" << true << "EPICS:STARTUP" << startupLines << "#MRT";
        QTest::newRow("no reply, then an acknowledgement")
            << "MRT" << true << "MON" << QStringList{"#AK"} << "#MRT";
        QTest::newRow("late acknowledgement, then a refusal")
            << "MON" << false << "PASSWORD:wrong" << QStringList{"#NAK:07. Invalid Password"} << "#AK";
    }

    void theNextCommandShowsItsOwnAnswer()
    {
        QFETCH(QString, first);
        QFETCH(bool, neverAnswered);
        QFETCH(QString, second);
        QFETCH(QStringList, printed);
        QFETCH(QString, nowhere);

        const int waitMs = 1000;
        probe::LogCapture log({tcpSocketManagerLogger});
        sim->setTwoDigitRefusalCodes(true);
        sim->setEpicsTexts(QString(), QString(), QStringLiteral("#!../../bin/linux-arm/pelmoraIOC\n< envPaths\niocInit()\n"));
        const QString pattern = first.section(':', 0, 0);
        if (neverAnswered)
            sim->beSilent(pattern, 1);
        else
            sim->delayReply(pattern, waitMs * 3 / 2, 1);
        std::unique_ptr<ConsoleDialog> dialog;
        QConsole *console = openConsole(dialog, waitMs);
        QVERIFY(console);

        QVERIFY(enterAndWait(console, first, waitMs));
        QCOMPARE(probe::lastResult(*console).text, QString("No reply"));
        // The first command's late answer comes while the second waits (or
        // before it goes out).
        QVERIFY(enterAndWait(console, second, waitMs));

        const QList<Entry> entries = transcript(*console);
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[0].command, first);
        QCOMPARE(entries[0].printed, QStringList{"No reply"});
        QCOMPARE(entries[1].command, second);
        QCOMPARE(entries[1].printed, printed);
        QVERIFY2(entries[2].printed.isEmpty(), qPrintable(transcriptText(entries)));
        QVERIFY2(!console->toPlainText().contains(nowhere) || printed.join("").contains(nowhere),
                 qPrintable(transcriptText(entries)));
        QVERIFY(boxes->titles.isEmpty());
        // Every line on the wire went out once, in the order entered.
        const QStringList wire = sim->requests(sim->lastConnectionId());
        QCOMPARE(wire.count(first), 1);
        QCOMPARE(wire.count(second), 1);
        QVERIFY(wire.indexOf(first) < wire.indexOf(second));
    }

    // The operator types each command as soon as the console takes keys
    // again, while the supply sends lines that answer nothing sent or
    // answers late: every command shows its own answer (or "No reply"),
    // and a line that answers nothing is shown nowhere.
    void eachCommandShowsItsOwnAnswer_data()
    {
        using Knob = SupplyKnob;
        QTest::addColumn<Knob>("knob");
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<QStringList>("commands");
        // How each command's printed lines start, "|" between lines; "" for none.
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("nowhere"); // texts not on screen
        // Lines shown on their own, under a prompt of no command, in order.
        QTest::addColumn<QStringList>("onTheirOwn");

        // A line that names nothing sent is shown on its own, above the
        // command that waits, and costs that command none of its answer.
        QTest::newRow("an answer sent twice")
            << Knob([](SimulatedSupply &sim) { sim.repeatReply("MRI", 900, 1); }) << 5000
            << QStringList{"MRI", "MRV", "MRT"} << QStringList{"#MRI:", "#MRV:", "#MRT:"} << QStringList{}
            << QStringList{"#MRI:0.000000"};
        QTest::newRow("a notice before an answer")
            << Knob([](SimulatedSupply &sim) { sim.strayBeforeReply("MRI", "#STATUS:ALARM\r\n", 1200, 1); }) << 5000
            << QStringList{"MRI", "MRV"} << QStringList{"#MRI:", "#MRV:"} << QStringList{"No reply"}
            << QStringList{"#STATUS:ALARM"};
        QTest::newRow("a notice before an acknowledgement")
            << Knob([](SimulatedSupply &sim) { sim.strayBeforeReply("MWI", "#STATUS:ALARM\r\n", 100, 1); }) << 5000
            << QStringList{"MWI:15", "MRT"} << QStringList{"#AK", "#MRT:"} << QStringList{"No reply"}
            << QStringList{"#STATUS:ALARM"};
        QTest::newRow("a reading of no query sent before a refusal")
            << Knob([](SimulatedSupply &sim) {
                   sim.setTwoDigitRefusalCodes(true);
                   sim.refuse("MWV", 5, 1);
                   sim.strayBeforeReply("MWV", "#MGC:0.5\r\n", 100, 1);
               })
            << 5000 << QStringList{"MWV:90", "MRT"}
            << QStringList{"#NAK:05. Privilege Level Requirement not met", "#MRT:"} << QStringList{"No reply"}
            << QStringList{"#MGC:0.5"};
        QTest::newRow("repeated help lines before an acknowledgement")
            << Knob([](SimulatedSupply &sim) {
                   sim.strayBeforeReply("MWI", "#HELP:VER MRI\r\n#HELP:VER MRI\r\n", 100, 1);
               })
            << 5000 << QStringList{"MWI:15"} << QStringList{"#AK"} << QStringList{"No reply"}
            << QStringList{"#HELP:VER MRI", "#HELP:VER MRI"};
        // One name rule: the query that goes in front of the retry is never
        // the command typed, whatever its case, so the first answer of that
        // name is the retry's.
        QTest::newRow("a lower-case query unanswered, then typed again")
            << Knob([](SimulatedSupply &sim) {
                   auto asked = std::make_shared<int>(0);
                   sim.addCommandHandler([asked](SimConnection &connection, const QString &line) {
                       if (line != QLatin1String("mst"))
                           return false;
                       if (++*asked > 1)
                           connection.write(QByteArray("#MST:2\r\n"), 0);
                       return true;
                   });
               })
            << 1000 << QStringList{"mst", "mst"} << QStringList{"No reply", "#MST:2"} << QStringList{}
            << QStringList{};
        // HELP's two lines come after its wait, while MRI waits behind the
        // query that puts the lines back in step.
        QTest::newRow("a late answer of two lines")
            << Knob([](SimulatedSupply &sim) {
                   sim.replaceReply("HELP", "#HELP:VER MRI\r\nMRT MGC\r\n", 1);
                   sim.delayReply("HELP", 1500, 1);
               })
            << 1000 << QStringList{"HELP", "MRI"} << QStringList{"No reply", "#MRI:"}
            << QStringList{"#MST", "#HELP", "MRT MGC"} << QStringList{};
        // An empty line is the whole answer once the query behind it comes
        // back with nothing before it: not "No reply" after the wait.
        QTest::newRow("an empty answer")
            << Knob([](SimulatedSupply &sim) { sim.replaceReply("MRI", "\r\n", 1); }) << 5000
            << QStringList{"MRI", "MRV"} << QStringList{"", "#MRV:"} << QStringList{"No reply", "#MST"}
            << QStringList{};
        // A bare line end just before the answer is a stray one: each command
        // still shows its own answer, whole.
        QTest::newRow("a bare line end before a reply of several lines")
            << Knob([](SimulatedSupply &sim) {
                   sim.replaceReply("HELP", "help line 1\r\nhelp line 2\r\n", 1);
                   sim.strayBeforeReply("HELP", "\r\n", 100, 1);
               })
            << 5000 << QStringList{"HELP", "MRV"} << QStringList{"help line 1|help line 2", "#MRV:"}
            << QStringList{"#MST"} << QStringList{};
        QTest::newRow("a bare line end before a query's answer")
            << Knob([](SimulatedSupply &sim) { sim.strayBeforeReply("MRI", "\r\n", 100, 1); }) << 5000
            << QStringList{"MRI", "MRV"} << QStringList{"#MRI:", "#MRV:"} << QStringList{"#MST"}
            << QStringList{};
        // Lines that come while no command waits stand on their own, never
        // as part of the reply before them.
        QTest::newRow("an answer repeated after the reply")
            << Knob([](SimulatedSupply &sim) { sim.appendAfterReplyIn("MRV", "#MRI:1.5\r\n", 100, 1); }) << 5000
            << QStringList{"MRV", "MRT"} << QStringList{"#MRV:", "#MRT:"} << QStringList{}
            << QStringList{"#MRI:1.5"};
        QTest::newRow("a notice after the reply")
            << Knob([](SimulatedSupply &sim) { sim.appendAfterReplyIn("MRV", "#STATUS:ALARM\r\n", 100, 1); })
            << 5000 << QStringList{"MRV", "MRT"} << QStringList{"#MRV:", "#MRT:"} << QStringList{}
            << QStringList{"#STATUS:ALARM"};
        QTest::newRow("a refusal after an acknowledgement")
            << Knob([](SimulatedSupply &sim) { sim.appendAfterReplyIn("MWI", "#NAK:05\r\n", 100, 1); }) << 5000
            << QStringList{"MWI:1", "MRT"} << QStringList{"#AK", "#MRT:"} << QStringList{}
            << QStringList{"#NAK:05. Privilege Level Requirement not met"};
    }

    void eachCommandShowsItsOwnAnswer()
    {
        QFETCH(SupplyKnob, knob);
        QFETCH(int, waitMs);
        QFETCH(QStringList, commands);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, nowhere);
        QFETCH(QStringList, onTheirOwn);

        knob(*sim);
        std::unique_ptr<ConsoleDialog> dialog;
        QConsole *console = openConsole(dialog, waitMs);
        QVERIFY(console);
        for (const QString &command : commands) {
            // The operator types once what came on its own is on screen.
            QVERIFY(QTest::qWaitFor([&] { return !console->isPrinting(); }, 5000));
            QTest::qWait(onTheirOwn.isEmpty() ? 0 : 300);
            QVERIFY(enterAndWait(console, command, waitMs));
        }
        // Whatever was still to come has come.
        QTest::qWait(1500);

        QList<Entry> entries = transcript(*console);
        // Lines under a prompt of no command (the last one waits for the
        // next command).
        QStringList own;
        for (int i = 0; i + 1 < entries.size(); ++i) {
            if (entries[i].command.isEmpty()) {
                own << entries[i].printed;
                entries.removeAt(i--);
            }
        }
        QVERIFY2(own == onTheirOwn, qPrintable(transcriptText(transcript(*console))));
        QCOMPARE(entries.size(), commands.size() + 1);
        for (int i = 0; i < commands.size(); ++i) {
            QCOMPARE(entries[i].command, commands[i]);
            const QStringList lines = shown[i].isEmpty() ? QStringList() : shown[i].split('|');
            bool same = entries[i].printed.size() == lines.size();
            for (int l = 0; same && l < lines.size(); ++l)
                same = entries[i].printed[l].startsWith(lines[l]);
            QVERIFY2(same, qPrintable(transcriptText(entries)));
        }
        QVERIFY2(entries.last().printed.isEmpty(), qPrintable(transcriptText(entries)));
        for (const QString &text : nowhere)
            QVERIFY2(!console->toPlainText().contains(text), qPrintable(transcriptText(entries)));
        QVERIFY(!console->isLocked());
        QVERIFY(boxes->titles.isEmpty());
    }

    // A command typed into the IOC console before its first log has come:
    // the log keeps all its lines, and the command's refusal stands under
    // it, ending the command.
    void iocLogBeforeACommandsAnswer()
    {
        const QByteArray log("#EPICS:LOG:IOC start\r\nIOC running\r\nepics>dbl\r\n");
        sim->replaceReply("EPICS:LOG", log, 1);
        sim->delayReply("EPICS:LOG", 2000, 1);
        sim->refuse("EPICS:CONSOLE", 5, 1);
        EPICSDialog epics(nullptr);
        epics.connectToServer("127.0.0.1", sim->portText(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(epics.isVisible(), 5000);
        QConsole *console = epics.findChild<QConsole *>("textEditConsole");
        enter(console, "dbl");
        QTRY_VERIFY_WITH_TIMEOUT(!console->isLocked() && !console->isPrinting(), 5000);
        QTest::qWait(200);

        QStringList blocks;
        for (QTextBlock b = console->document()->begin(); b.isValid(); b = b.next()) {
            if (!b.text().trimmed().isEmpty())
                blocks << b.text();
        }
        const int refusal = blocks.indexOf("#NAK:5. Privilege Level Requirement not met");
        QVERIFY2(refusal > 2, qPrintable(blocks.join(" | ")));
        QCOMPARE(blocks.mid(refusal - 3, 3), (QStringList{"IOC start", "IOC running", "epics>dbl"}));
        QCOMPARE(blocks.mid(refusal + 1), QStringList{"epics>"});
        QCOMPARE(probe::lastResult(*console).color, kError);
        QCOMPARE(sim->requests(sim->lastConnectionId()), (QStringList{"EPICS:LOG", "EPICS:CONSOLE:dbl"}));
        QVERIFY(boxes->titles.isEmpty());
    }

    // A notice comes while a command typed into the IOC console waits: it
    // is shown without wiping the screen, and the command's refusal behind
    // it still ends the command.
    void iocNoticeBeforeACommandsAnswer()
    {
        EPICSDialog epics(nullptr);
        QVERIFY(connectEpics(epics, *sim, 5000));
        QConsole *console = epics.findChild<QConsole *>("textEditConsole");
        sim->refuse("EPICS:CONSOLE", 5, 1);
        sim->strayBeforeReply("EPICS:CONSOLE", "#STATUS:ALARM\r\n", 100, 1);
        enter(console, "dbl");
        QTRY_VERIFY_WITH_TIMEOUT(!console->isLocked() && !console->isPrinting(), 5000);

        QStringList blocks;
        for (QTextBlock b = console->document()->begin(); b.isValid(); b = b.next()) {
            if (!b.text().trimmed().isEmpty())
                blocks << b.text();
        }
        const int notice = blocks.indexOf("#STATUS:ALARM");
        QVERIFY2(notice > 0 && blocks.contains("IOC running"), qPrintable(blocks.join(" | ")));
        QCOMPARE(blocks.mid(notice + 1), (QStringList{"#NAK:5. Privilege Level Requirement not met", "epics>"}));
        QCOMPARE(probe::lastResult(*console).color, kError);
        QVERIFY(boxes->titles.isEmpty());
    }

    // The log asked for on connect is refused, or answered with an empty
    // line, while a command typed before it waits. The refusal is the log
    // request's, and the command's own answer ends the command. The empty
    // line answers the log request only once proven: the query behind it
    // comes back, but the command's "#AK" came first, and whether it or the
    // empty line was the log request's answer nobody can tell; so the
    // command ends as "No reply" and nothing is shown as an answer it may
    // not be.
    void iocLogRefusedWhileACommandWaits_data()
    {
        QTest::addColumn<bool>("refused"); // else an empty line
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QString>("shown");

        QTest::newRow("refused") << true << QStringList{"EPICS:LOG", "EPICS:CONSOLE:dbl", "EPICS:LOG"}
                                 << "IOC running";
        QTest::newRow("empty line") << false << QStringList{"EPICS:LOG", "EPICS:CONSOLE:dbl", "MST"}
                                    << "No reply";
    }

    void iocLogRefusedWhileACommandWaits()
    {
        QFETCH(bool, refused);
        QFETCH(QStringList, requests);
        QFETCH(QString, shown);
        if (refused)
            sim->refuse("EPICS:LOG", 5, 1);
        else
            sim->replaceReply("EPICS:LOG", "\r\n", 1);
        sim->delayReply("EPICS:LOG", 1000, 1);
        sim->delayReply("EPICS:CONSOLE", 1500, 1);
        EPICSDialog epics(nullptr);
        epics.connectToServer("127.0.0.1", sim->portText(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(epics.isVisible(), 5000);
        QConsole *console = epics.findChild<QConsole *>("textEditConsole");
        enter(console, "dbl");
        // The log request's answer comes first, the command's "#AK" later;
        // until the command ends the console stays locked (hang detector
        // only: the answers come within 2 s).
        QElapsedTimer hang;
        hang.start();
        bool unlocked = false;
        while (sim->requests(sim->lastConnectionId()).size() < 3 && hang.elapsed() < 10000) {
            unlocked = unlocked || !console->isLocked();
            QTest::qWait(5);
        }
        QVERIFY(!unlocked);
        QTRY_VERIFY_WITH_TIMEOUT(!console->isLocked() && !console->isPrinting(), 5000);
        QVERIFY2(console->toPlainText().contains(shown), qPrintable(console->toPlainText()));
        QCOMPARE(sim->requests(sim->lastConnectionId()), requests);
        QVERIFY(boxes->titles.isEmpty());
    }

    // The supply stalls: nine commands end as "No reply", a tenth waits,
    // then all ten are answered in order. The tenth shows its own answer.
    void answersAfterAStall()
    {
        // Long enough for the test to release the replies while the tenth
        // command still waits.
        const int waitMs = 800;
        numberMriAnswers(0);
        std::unique_ptr<ConsoleDialog> dialog;
        QConsole *console = openConsole(dialog, waitMs);
        QVERIFY(console);

        sim->holdReplies();
        for (int i = 0; i < 9; ++i) {
            QVERIFY(enterAndWait(console, "MRI", waitMs));
            QCOMPARE(probe::lastResult(*console).text, QString("No reply"));
        }
        enter(console, "MRI");
        QTRY_COMPARE_WITH_TIMEOUT(sim->requests(sim->lastConnectionId()).count("MRI"), 10, 5000);
        QVERIFY(console->isLocked());
        sim->releaseReplies();
        QTRY_VERIFY_WITH_TIMEOUT(!console->isLocked() && !console->isPrinting(), 10 * waitMs);

        const QList<Entry> entries = transcript(*console);
        QCOMPARE(entries.size(), 11);
        for (int i = 0; i < 9; ++i)
            QCOMPARE(entries[i].printed, QStringList{"No reply"});
        QCOMPARE(entries[9].printed, QStringList{"#MRI:10.0000"});
        QTest::qWait(100);
        QVERIFY2(transcript(*console).last().printed.isEmpty(), qPrintable(transcriptText(transcript(*console))));
    }

    // A reply of many lines that comes in several reads, or after a pause,
    // stands under its command, and the command ends once: no prompt in
    // between, no line dropped as late or printed under no command. Of a
    // reply longer than the screen keeps, the newest lines stay, right
    // under the command a note counts the others, and no line goes from the
    // middle. Every line shows once, in order, with no empty line that the
    // reply does not hold.
    // Each reply's last line differs from the lines before it, so seeing it
    // on screen means the whole reply was read (the client reads in slices).
    void longReplyStandsUnderItsCommand_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QList<int>>("cuts");
        QTest::addColumn<int>("gapMs");

        QByteArray numbered;
        for (int i = 1; i <= 300; ++i)
            numbered += QStringLiteral("line %1\r\n").arg(i).toUtf8();
        QTest::newRow("numbered lines, cut between lines")
            << numbered << QList<int>{numbered.indexOf("line 100"), numbered.indexOf("line 200")} << 50;
        QTest::newRow("numbered lines, cut inside lines")
            << numbered << QList<int>{numbered.indexOf("line 100") + 3, numbered.indexOf("line 200") + 6} << 50;
        QTest::newRow("plain and refusal lines")
            << QByteArray("line a\r\n#NAK:01\r\nline b\r\nline c\r\n#NAK:01\r\n#NAK:01\r\nend\r\n") << QList<int>{}
            << 0;
        QByteArray twoParts;
        for (int i = 0; i < 110000; ++i)
            twoParts += QStringLiteral("line %1\r\n").arg(i).toUtf8();
        QTest::newRow("30000 lines, a pause, then 80000 more")
            << twoParts << QList<int>{twoParts.indexOf("line 30000\r")} << 300;
        QByteArray mixed;
        for (int i = 0; i < 116508; ++i)
            mixed += i % 3 ? QStringLiteral("text %1\r\n").arg(i).toUtf8() : QByteArray("#NAK:01\r\n");
        QTest::newRow("116508 refusal and text lines") << mixed << QList<int>{} << 0;
        const QByteArray naks = QByteArray("#NAK:01\r\n").repeated(1024 * 1024 / 9) + "#NAK:02\r\n";
        QTest::newRow("1 MB of refusal lines") << naks << QList<int>{} << 0;
        const QByteArray many = QByteArray("a short line\r\n").repeated(16 * 1024 * 1024 / 14) + "the last line\r\n";
        QTest::newRow("16 MB of short lines") << many << QList<int>{} << 0;
    }

    void longReplyStandsUnderItsCommand()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QList<int>, cuts);
        QFETCH(int, gapMs);

        // The reply's lines as the console shows them.
        QStringList expected = QString::fromUtf8(reply).split(QStringLiteral("\r\n"));
        expected.removeLast();
        for (QString &line : expected) {
            if (line == QLatin1String("#NAK:01"))
                line = QStringLiteral("#NAK:01. Unknown Command");
            else if (line == QLatin1String("#NAK:02"))
                line = QStringLiteral("#NAK:02. Unknown Parameter");
        }

        const int waitMs = 1000;
        probe::LogCapture log({tcpSocketManagerLogger});
        sim->replaceReply("MST", reply, 1);
        if (!cuts.isEmpty())
            sim->splitReply("MST", cuts, gapMs, 1);
        std::unique_ptr<ConsoleDialog> dialog;
        QConsole *console = openConsole(dialog, waitMs);
        QVERIFY(console);

        enter(console, "MST");
        // The whole reply is on screen; a hang detector only.
        QTRY_VERIFY_WITH_TIMEOUT(!console->isLocked() && !console->isPrinting()
                                     && probe::lastResult(*console).text == expected.last(),
                                 60000);
        QTest::qWait(200); // nothing more comes
        QVERIFY(!console->isLocked() && !console->isPrinting());

        // The command (its earlier text may have gone), the note when lines
        // were left out, the newest lines, the prompt.
        QStringList paragraphs;
        for (QTextBlock b = console->document()->begin(); b.isValid(); b = b.next())
            paragraphs << b.text();
        const int command = paragraphs.indexOf(">MST");
        QVERIFY(command >= 0);
        QCOMPARE(paragraphs.last(), QString(">"));
        QStringList shown = paragraphs.mid(command + 1, paragraphs.size() - command - 2);
        // A refusal shows without its line end, so an empty line parts it
        // from the prompt, as after any result without one.
        if (expected.last().startsWith(QLatin1String("#NAK")) && shown.value(shown.size() - 1).isEmpty())
            shown.removeLast();
        const QRegularExpression noteText(QStringLiteral("^\\.\\.\\. (\\d+) lines not shown$"));
        const QRegularExpressionMatch note = noteText.match(shown.value(0));
        const int left = note.hasMatch() ? note.captured(1).toInt() : 0;
        if (note.hasMatch())
            shown.removeFirst();
        QCOMPARE(left + shown.size(), expected.size());
        for (int i = 0; i < shown.size(); ++i)
            QVERIFY2(shown.at(i) == expected.at(left + i),
                     qPrintable(QStringLiteral("line %1 shows \"%2\" instead of \"%3\"")
                                    .arg(left + i)
                                    .arg(shown.at(i), expected.at(left + i))));
        // What is left out is no more than the screen's bound calls for.
        if (left > 0)
            QVERIFY2(shown.size() >= PrintQueue::KeptLines / 2 || shown.join('\n').size() >= PrintQueue::KeptChars / 2,
                     qPrintable(QString::number(shown.size())));

        QVERIFY(console->document()->characterCount() <= PrintQueue::MaxDocumentChars + 64 * 1024);
        QVERIFY(console->document()->blockCount() <= PrintQueue::MaxDocumentParagraphs + 512);
        const QString text = log.text();
        QVERIFY(!text.contains("dropped"));
        QVERIFY(!text.contains("No reply"));
        QVERIFY(boxes->titles.isEmpty());
    }

    // The IOC log in lines of its own that come in several reads: the
    // console shows the whole log once, not only its last piece.
    void longIocLogShownWhole()
    {
        EPICSDialog epics(nullptr);
        QVERIFY(connectEpics(epics, *sim, 1000));
        QConsole *console = epics.findChild<QConsole *>("textEditConsole");
        QByteArray log("#EPICS:LOG:");
        for (int i = 1; i <= 200; ++i)
            log += QStringLiteral("ioc %1\r\n").arg(i).toUtf8();
        sim->replaceReply("EPICS:LOG", log, 1);
        sim->splitReply("EPICS:LOG", {log.indexOf("ioc 50"), log.indexOf("ioc 150") + 2}, 50, 1);

        enter(console, "dbl");
        QTRY_VERIFY_WITH_TIMEOUT(!console->isLocked() && !console->isPrinting()
                                     && probe::lastResult(*console).text.trimmed() == "ioc 200",
                                 10000);
        QTest::qWait(200);
        const QString shownText = console->toPlainText();
        QVERIFY(shownText.startsWith(QConsole::defaultWelcomeText().left(18)));
        for (int i = 1; i <= 200; ++i)
            QVERIFY2(shownText.contains(QStringLiteral("ioc %1\n").arg(i)), qPrintable(QString::number(i)));
        QCOMPARE(shownText.count("epics>"), 1);
        QVERIFY(!console->isLocked());
        QVERIFY(boxes->titles.isEmpty());
    }

    // The operator's IOC command is never answered, and Refresh asks for the
    // log meanwhile: the log's answer proves the command unanswered, so the
    // console ends it and unlocks, the log on screen.
    void iocCommandLostBehindRefresh()
    {
        sim->beSilent("EPICS:CONSOLE", 1);
        EPICSDialog epics(nullptr);
        QVERIFY(connectEpics(epics, *sim, 1000));
        QConsole *console = epics.findChild<QConsole *>("textEditConsole");
        sim->replaceReply("EPICS:LOG", "#EPICS:LOG:IOC running again\r\n", 1);
        enter(console, "dbl");
        QTest::qWait(200);
        QVERIFY(console->isLocked());
        epics.findChild<QPushButton *>("pushButtonConsoleRefresh")->click();
        // A hang detector only: the log comes at once.
        QTRY_VERIFY_WITH_TIMEOUT(!console->isLocked() && !console->isPrinting(), 5000);
        QVERIFY(console->toPlainText().contains("IOC running again"));
        QCOMPARE(sim->requests(sim->lastConnectionId()),
                 (QStringList{"EPICS:LOG", "EPICS:CONSOLE:dbl", "EPICS:LOG"}));
        QVERIFY(boxes->titles.isEmpty());
    }

    // The last line of a reply is on the connection, not read yet, when the
    // operator enters the next command: it is read first and stands with
    // its own reply, above the new command, which shows its own answer.
    void restOfAReplyReadBeforeTheNextCommand()
    {
        sim->addCommandHandler([](SimConnection &connection, const QString &line) {
            if (line != QLatin1String("HELP"))
                return false;
            connection.write("#HELP:VER MRI\r\nhelp line 2\r\n");
            connection.write("help line 3\r\n", 300);
            return true;
        });
        std::unique_ptr<ConsoleDialog> dialog;
        QConsole *console = openConsole(dialog, 5000);
        QVERIFY(console);
        QVERIFY(enterAndWait(console, "HELP", 5000));
        QTRY_VERIFY_WITH_TIMEOUT(console->toPlainText().contains("help line 2"), 5000);
        QTest::keyClicks(console, "MRI");
        // The GUI thread is busy while the last line comes in.
        QThread::msleep(600);
        QTest::keyClick(console, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!console->isLocked() && !console->isPrinting(), 5000);

        const QList<Entry> entries = transcript(*console);
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[0].command, QString("HELP"));
        QCOMPARE(entries[0].printed, (QStringList{"#HELP:VER MRI", "help line 2", "help line 3"}));
        QCOMPARE(entries[1].command, QString("MRI"));
        QCOMPARE(entries[1].printed.size(), 1);
        QVERIFY2(entries[1].printed[0].startsWith("#MRI:"), qPrintable(transcriptText(entries)));
        QVERIFY(boxes->titles.isEmpty());
    }

    // A reply that drips without ever ending gives "No reply" after its
    // bound, while the bytes still come, and unlocks the console.
    // Seeded: the operator types queries, settings and refused settings,
    // and before each answer the supply sends lines of no command (unknown
    // names, readings of commands not sent, earlier answers repeated in
    // either case). Every command shows its own answer under it, every line
    // of no command is shown on its own, in order, and nothing else goes to
    // the supply. Fixed seeds; PELMORA_PROPERTY_RUNS asks for more.
    void unaskedLinesCostNoAnswer_data()
    {
        QTest::addColumn<quint32>("seed");
        for (const quint32 seed : {1u, 2u, 3u})
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
        const int extra = qEnvironmentVariableIntValue("PELMORA_PROPERTY_RUNS");
        for (int i = 0; i < extra; ++i) {
            const quint32 seed = QRandomGenerator::global()->generate();
            QTest::newRow(qPrintable(QStringLiteral("random seed %1").arg(seed))) << seed;
        }
    }

    void unaskedLinesCostNoAnswer()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        const int waitMs = 2000;
        sim->setTwoDigitRefusalCodes(true);
        std::unique_ptr<ConsoleDialog> dialog;
        QConsole *console = openConsole(dialog, waitMs);
        QVERIFY(console);

        static const char *const queries[] = {"MRI", "MRV", "MRT"};
        static const char *const unasked[] = {"#STATUS:ALARM", "#MGC:0.5", "#HELP:VER MRI", "#MRI:9.5", "#mrv:9.5",
                                              "#mrt:1.5"};
        QStringList commands;
        QStringList shown; // how each command's one printed line starts
        QStringList own;   // the lines of no command, in order
        for (int k = 0; k < 12; ++k) {
            QString command;
            QString pattern;
            switch (random.bounded(3)) {
            case 0:
                pattern = QString::fromLatin1(queries[random.bounded(3)]);
                command = pattern;
                shown << "#" + pattern + ":";
                break;
            case 1:
                pattern = QStringLiteral("MWI");
                command = QStringLiteral("MWI:%1").arg(k);
                shown << "#AK";
                break;
            default:
                pattern = QStringLiteral("MWV");
                command = QStringLiteral("MWV:%1").arg(k);
                sim->refuse(pattern, 5, 1);
                shown << "#NAK:05. Privilege Level Requirement not met";
            }
            QByteArray lines;
            for (int n = random.bounded(3); n > 0; --n) {
                const QString line = QString::fromLatin1(unasked[random.bounded(6)]);
                // A line named like the command is its answer, whatever its
                // case.
                if (line.mid(1).section(':', 0, 0).compare(pattern, Qt::CaseInsensitive) == 0)
                    continue;
                lines += line.toUtf8() + "\r\n";
                own << line;
            }
            if (!lines.isEmpty()) {
                // The supply's pattern is its command as it reads it.
                sim->strayBeforeReply(command.section(':', 0, 0), lines, 20 + int(random.bounded(80)), 1);
            }
            commands << command;
            QVERIFY(enterAndWait(console, command, waitMs));
        }

        QList<Entry> entries = transcript(*console);
        QStringList shownOwn;
        for (int i = 0; i + 1 < entries.size(); ++i) {
            if (entries[i].command.isEmpty()) {
                shownOwn << entries[i].printed;
                entries.removeAt(i--);
            }
        }
        QVERIFY2(shownOwn == own, qPrintable(transcriptText(transcript(*console))));
        QCOMPARE(entries.size(), commands.size() + 1);
        for (int i = 0; i < commands.size(); ++i) {
            QVERIFY2(entries[i].command == commands[i] && entries[i].printed.size() == 1
                         && entries[i].printed[0].startsWith(shown[i]),
                     qPrintable(transcriptText(entries)));
        }
        QCOMPARE(sim->requests(sim->lastConnectionId()), commands);
        QVERIFY(!console->isLocked());
        QVERIFY(boxes->titles.isEmpty());
    }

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
        QTRY_VERIFY_WITH_TIMEOUT(!console->isLocked(), 10 * line_protocol::kConsoleReplyWaits * waitMs);
        QCOMPARE(probe::lastResult(*console).text, QString("No reply"));
        QCOMPARE(probe::lastResult(*console).color, kError);
        QVERIFY(boxes->titles.isEmpty());
    }

    // The operator types a command while lines still come and print: every
    // key lands in the edit zone (or waits for the prompt the output took
    // back), and Return sends what was typed, never an empty line.
    void typingWhileOutputPrints_data()
    {
        QTest::addColumn<SupplyKnob>("knob");
        QTest::addColumn<QString>("first"); // entered before, "" for none
        QTest::addColumn<int>("pauseMs");   // longest pause after a key

        QTest::newRow("a burst after HELP")
            << SupplyKnob([this](SimulatedSupply &) { helpBurst(30, 40, 50); }) << "HELP" << 40;
        QTest::newRow("a burst after HELP, keys at once")
            << SupplyKnob([this](SimulatedSupply &) { helpBurst(30, 40, 50); }) << "HELP" << 0;
        QTest::newRow("notices every 15 ms")
            << SupplyKnob([](SimulatedSupply &sim) { sim.repeatNotice("#STATUS:ALARM\r\n", 15); }) << "" << 40;
    }

    void typingWhileOutputPrints()
    {
        QFETCH(SupplyKnob, knob);
        QFETCH(QString, first);
        QFETCH(int, pauseMs);

        knob(*sim);
        const int waitMs = 1000;
        std::unique_ptr<ConsoleDialog> dialog;
        QConsole *console = openConsole(dialog, waitMs);
        QVERIFY(console);
        if (!first.isEmpty()) {
            enter(console, first);
            // The first lines are on screen and more are coming.
            QVERIFY(QTest::qWaitFor([&] { return console->toPlainText().contains("#HELP:line 40"); }, 5000));
        } else {
            QVERIFY(QTest::qWaitFor([&] { return console->toPlainText().contains("#STATUS:ALARM"); }, 5000));
        }
        QRandomGenerator random(57);
        typeSlowly(console, "MWI:15", random, pauseMs);
        QTest::keyClick(console, Qt::Key_Return);
        // A hang detector only.
        QVERIFY(QTest::qWaitFor([&] { return typedOnTheWire().contains("MWI:15"); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return !console->isLocked(); }, 10 * waitMs));
        sim->repeatNotice(QByteArray(), 0);

        QStringList expected{"MWI:15"};
        if (!first.isEmpty())
            expected.prepend(first);
        QCOMPARE(typedOnTheWire(), expected);
        QCOMPARE(promptedCommands(*console), expected);
        QVERIFY(boxes->titles.isEmpty());
    }

    // Keys typed while output keeps printing, as a property: against a
    // supply that sends notices at random and answers HELP with a long
    // burst, an operator types commands key by key with random pauses,
    // each once the one before has ended. Nothing typed is lost and nothing
    // goes out in place of it: the wire carries exactly the commands typed
    // (the client's own proof queries aside), and each stands at its prompt.
    // PELMORA_CONSOLE_KEYS_SEEDS runs that many random seeds instead of the
    // fixed ones.
    void keysTypedWhileOutputPrints_data()
    {
        QTest::addColumn<quint32>("seed");
        const int randomSeeds = qEnvironmentVariableIntValue("PELMORA_CONSOLE_KEYS_SEEDS");
        if (randomSeeds > 0) {
            for (int i = 0; i < randomSeeds; ++i) {
                const quint32 seed = QRandomGenerator::global()->generate();
                QTest::newRow(qPrintable(QString::number(seed))) << seed;
            }
            return;
        }
        for (const quint32 seed : {11u, 2024u, 70001u})
            QTest::newRow(qPrintable(QString::number(seed))) << seed;
    }

    void keysTypedWhileOutputPrints()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        helpBurst(int(random.bounded(10, 40)), int(random.bounded(5, 60)), int(random.bounded(10, 60)));
        sim->repeatNotice("#STATUS:ALARM\r\n", int(random.bounded(10, 80)));
        const int waitMs = 1000;
        std::unique_ptr<ConsoleDialog> dialog;
        QConsole *console = openConsole(dialog, waitMs);
        QVERIFY(console);

        const QStringList forms{"HELP", "MRI", "MRV", "MRT", "MWI:%1", "MWV:%1", "MGC"};
        QStringList typed;
        for (int i = 0; i < 6; ++i) {
            const QString command = forms.at(int(random.bounded(forms.size()))).arg(random.bounded(1, 40));
            typeSlowly(console, command, random, int(random.bounded(0, 30)));
            QTest::keyClick(console, Qt::Key_Return);
            typed << command;
            // The command is out, and has ended, before the next is typed:
            // keys typed while the operator's own command runs are dropped.
            // A hang detector only.
            QVERIFY2(QTest::qWaitFor([&] { return typedOnTheWire().size() >= typed.size(); }, 10000),
                     qPrintable(typedOnTheWire().join(" | ")));
            QVERIFY(QTest::qWaitFor([&] { return !console->isLocked(); }, 20 * waitMs));
        }
        sim->repeatNotice(QByteArray(), 0);
        QCOMPARE(typedOnTheWire(), typed);
        QCOMPARE(promptedCommands(*console), typed);
        QVERIFY(boxes->titles.isEmpty());
    }
};

QTEST_MAIN(TestConsoleReplies)
#include "tst_console_replies.moc"
