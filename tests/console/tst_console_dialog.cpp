// The command console window against the simulated supply: what typed
// commands put on the wire, how replies and refusals are shown, the window's
// life with its connection, connection failures, the model's command list.

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "console/consoledialog.h"
#include "sim/silent_listener.h"
#include "sim/simulated_supply.h"
#include "support/console_window_probe.h"

using probe::kError;
using probe::kOutput;

class TestConsoleDialog : public QObject, private probe::SupplyWithBoxes
{
    Q_OBJECT

private:
    std::unique_ptr<ConsoleDialog> dialog;

    QConsole *console() { return dialog->findChild<QConsole *>("textEditConsole"); }

    // A new window connected to the simulated supply and shown.
    bool openConsole()
    {
        dialog = std::make_unique<ConsoleDialog>();
        dialog->connectToServer("127.0.0.1", sim->portText(), 2000);
        return QTest::qWaitFor([this] { return dialog->isVisible(); }, 5000);
    }

    // Types a command and waits until a result ends it.
    void enter(const QString &command)
    {
        QTest::keyClicks(console(), command);
        QTest::keyClick(console(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!console()->isLocked(), 5000);
    }

private slots:
    void init() { QVERIFY(startSupply()); }
    void cleanup()
    {
        dialog.reset();
        stopSupply();
    }

    void form();
    void commandsAndReplies_data();
    void commandsAndReplies();
    void clearStaysLocal_data();
    void clearStaysLocal();
    void reconnectClearsAndShowsAgain();
    void connectionFailures_data();
    void connectionFailures();
    void passwordGoesOutButIsNeverLogged();
    void unansweredCommandEndsWithNoReply();
    void clearDropsAHalfReply();
    void endlessReplyClosesTheConnection();
    void hugeReplyIsCutBeforeItIsRead_data();
    void hugeReplyIsCutBeforeItIsRead();
    void manyRefusalsPrintInPasses_data();
    void manyRefusalsPrintInPasses();
    void loggers();
    void commandListFollowsTheModel();
};

void TestConsoleDialog::form()
{
    ConsoleDialog window;
    QCOMPARE(window.size(), QSize(800, 500));
    QCOMPARE(window.windowTitle(), QString("Console"));
    QVERIFY(!window.isVisible());
    QConsole *c = window.findChild<QConsole *>("textEditConsole");
    QCOMPARE(c->toPlainText(), QConsole::defaultWelcomeText() + "\n>");
    auto *clear = window.findChild<QPushButton *>("pushButtonClear");
    QVERIFY(!clear->icon().isNull());
    QCOMPARE(clear->iconSize(), QSize(32, 32));
    QVERIFY(clear->text().isEmpty());
    auto *logo = window.findChild<QLabel *>("Norvato_logo");
    QVERIFY(!logo->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(logo->maximumSize(), QSize(295, 89));
}

// Typed (or answered) -> wire bytes, the printed line and its colour. Every
// row then sends an unknown command: its refusal must still be read as one,
// whatever the reply before left behind.
void TestConsoleDialog::commandsAndReplies_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("reply"); // empty: the supply's own answer
    QTest::addColumn<QList<int>>("cuts");
    QTest::addColumn<bool>("twoDigits");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("refused");

    const QList<int> whole;
    QTest::newRow("query") << "VER" << QByteArray() << whole << false
                           << "#VER:KORV-MX 20A 80V:1.5.2" << false;
    QTest::newRow("blank before clear is sent") << " clear" << QByteArray() << whole << false
                                                << "#NAK:1. Unknown Command" << true;
    QTest::newRow("clear with a word is sent") << "clear all" << QByteArray() << whole << true
                                               << "#NAK:01. Unknown Command" << true;
    QTest::newRow("#NAK:07") << "VER" << QByteArray("#NAK:07\r\n") << whole << false
                             << "#NAK:07. Invalid Password" << true;
    QTest::newRow("#NAK:7") << "VER" << QByteArray("#NAK:7\r\n") << whole << false
                            << "#NAK:7. Invalid Password" << true;
    QTest::newRow("#NAK:50 not in the table") << "VER" << QByteArray("#NAK:50\r\n") << whole
                                              << false << "#NAK:50. " << true;
    QTest::newRow("#NAK:99") << "VER" << QByteArray("#NAK:99\r\n") << whole << false
                             << "#NAK:99. Unknown Error" << true;
    QTest::newRow("#NAK:07 split before LF") << "VER" << QByteArray("#NAK:07\r\n") << QList<int>{-1}
                                             << false << "#NAK:07. Invalid Password" << true;
    QTest::newRow("bare #NAK") << "VER" << QByteArray("#NAK\r\n") << whole << false << "#NAK. "
                               << true;
    QTest::newRow("#NAK:abc") << "VER" << QByteArray("#NAK:abc\r\n") << whole << false
                              << "#NAK:abc. " << true;
    QTest::newRow("query answer") << "MRID" << QByteArray("#MRID:12\r\n") << whole << false
                                  << "#MRID:12" << false;
    QTest::newRow("two replies at once") << "MON" << QByteArray("#AK\r\n#AK\r\n") << whole << false
                                         << "#AK" << false;
    // Each line is read on its own.
    QTest::newRow("acknowledge, then a refusal") << "MON" << QByteArray("#AK\r\n#NAK:07\r\n") << whole
                                                 << false << "#NAK:07. Invalid Password" << true;
    QTest::newRow("invalid byte before a refusal") << "VER" << QByteArray("\xff#NAK:07\r\n") << whole
                                                   << false << "#NAK:07. Invalid Password" << true;
    QTest::newRow("nul before the line end") << "MST" << QByteArray("#MST:0\0junk\r\n", 14) << whole
                                             << false << "#MST:0" << false;
}

void TestConsoleDialog::commandsAndReplies()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, reply);
    QFETCH(QList<int>, cuts);
    QFETCH(bool, twoDigits);
    QFETCH(QString, shown);
    QFETCH(bool, refused);

    sim->setTwoDigitRefusalCodes(twoDigits);
    const QString pattern = typed.trimmed();
    if (!reply.isEmpty())
        sim->replaceReply(pattern, reply, 1);
    if (!cuts.isEmpty())
        sim->splitReply(pattern, cuts, 50, 1);
    QVERIFY(openConsole());

    enter(typed);
    QCOMPARE(sim->receivedBytes(sim->lastConnectionId()), (typed + "\r\n").toUtf8());
    const probe::Printed printed = probe::lastResult(*console());
    QCOMPARE(printed.text.trimmed(), shown.trimmed());
    QCOMPARE(printed.color, refused ? kError : kOutput);
    QCOMPARE(probe::lastParagraph(*console()), QString(">"));

    enter("BOGUS");
    QCOMPARE(probe::lastResult(*console()).text,
             twoDigits ? QString("#NAK:01. Unknown Command") : QString("#NAK:1. Unknown Command"));
    QCOMPARE(probe::lastResult(*console()).color, kError);
    QVERIFY(boxes->titles.isEmpty());
}

void TestConsoleDialog::clearStaysLocal_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("clear") << "clear";
    QTest::newRow("Clear") << "Clear";
    QTest::newRow("CLEAR") << "CLEAR";
}

void TestConsoleDialog::clearStaysLocal()
{
    QFETCH(QString, typed);
    QVERIFY(openConsole());
    enter("VER");
    const int before = sim->requests().size();

    enter(typed);
    QCOMPARE(console()->toPlainText(), QConsole::defaultWelcomeText() + "\n>");
    QTest::qWait(100);
    QCOMPARE(sim->requests().size(), before);
}

// A new connect always hides, clears and shows the window again; a command
// left unanswered does not keep the new console locked.
void TestConsoleDialog::reconnectClearsAndShowsAgain()
{
    QVERIFY(openConsole());
    sim->beSilent("MST");
    QTest::keyClicks(console(), "MST");
    QTest::keyClick(console(), Qt::Key_Return);
    QVERIFY(console()->isLocked());
    QVERIFY(sim->waitForRequests(1, 5000));

    dialog->connectToServer("127.0.0.1", sim->portText(), 2000);
    QVERIFY(!dialog->isVisible());
    QVERIFY(!console()->isLocked());
    QCOMPARE(console()->toPlainText(), QConsole::defaultWelcomeText() + "\n>");
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(sim->openConnectionCount(), 1, 5000);

    // The clear button unlocks as well.
    QTest::keyClicks(console(), "MST");
    QTest::keyClick(console(), Qt::Key_Return);
    QVERIFY(console()->isLocked());
    QTest::mouseClick(dialog->findChild<QPushButton *>("pushButtonClear"), Qt::LeftButton);
    QVERIFY(!console()->isLocked());
    QCOMPARE(probe::lastParagraph(*console()), QString(">"));
}

// Each failure: one red line, one "Socket error" box, the console unlocked.
void TestConsoleDialog::connectionFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("error");
    QTest::newRow("refused") << "refused" << "Connection refused";
    QTest::newRow("silent") << "silent" << "Timer timeout";
    QTest::newRow("dropped") << "dropped" << "The remote host closed the connection";
    QTest::newRow("send while down") << "down" << "Socket error, ";
}

void TestConsoleDialog::connectionFailures()
{
    QFETCH(QString, failure);
    QFETCH(QString, error);
    probe::Boxes &boxes = *this->boxes;
    dialog = std::make_unique<ConsoleDialog>();
    std::unique_ptr<SilentListener> silent;
    probe::LogCapture log({consoleLogger});

    if (failure == "refused") {
        const QString port = probe::refusedPort();
        QVERIFY(!port.isEmpty());
        dialog->connectToServer("127.0.0.1", port, 2000);
    } else if (failure == "silent") {
        silent = std::make_unique<SilentListener>();
        QVERIFY(silent->port() != 0);
        dialog->connectToServer("127.0.0.1", QString::number(silent->port()), 300);
    } else {
        QVERIFY(openConsole());
        sim->dropConnectionAfter(0);
        QTest::keyClicks(console(), "VER");
        QTest::keyClick(console(), Qt::Key_Return);
        if (failure == "down") {
            QTRY_COMPARE_WITH_TIMEOUT(boxes.titles.size(), 1, 5000);
            boxes.titles.clear();
            boxes.texts.clear();
            QTest::keyClicks(console(), "VER");
            QTest::keyClick(console(), Qt::Key_Return);
        }
    }

    QTRY_COMPARE_WITH_TIMEOUT(boxes.titles.size(), 1, 5000);
    QTest::qWait(200);
    QCOMPARE(boxes.titles, QStringList{"Socket error"});
    QVERIFY2(boxes.texts[0].startsWith(error), qPrintable(boxes.texts[0]));
    QCOMPARE(boxes.parents[0], dialog.get());
    QCOMPARE(probe::lastResult(*console()).text, boxes.texts[0]);
    QCOMPARE(probe::lastResult(*console()).color, kError);
    QVERIFY(!console()->isLocked());
    QCOMPARE(dialog->isVisible(), failure == "dropped" || failure == "down");
    QVERIFY(log.text().contains("[Console] [error] " + boxes.texts[0] + "\n"));
}

// A command the supply does not answer within the wait ends as "No reply"
// and unlocks the console; its answer coming later is never shown under the
// next command.
void TestConsoleDialog::unansweredCommandEndsWithNoReply()
{
    sim->beSilent("MRT", 1);
    dialog = std::make_unique<ConsoleDialog>();
    dialog->connectToServer("127.0.0.1", sim->portText(), 500);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), 5000);

    enter("MRT");
    QCOMPARE(probe::lastResult(*console()).text, QString("No reply"));
    QCOMPARE(probe::lastResult(*console()).color, kError);
    QCOMPARE(probe::lastParagraph(*console()), QString(">"));

    // The answer comes late, right before the next command goes out.
    sim->sendUnsolicited("#MRT:31.500000\r\n", sim->lastConnectionId());

    enter("MGC");
    QVERIFY2(probe::lastResult(*console()).text.startsWith("#MGC:"),
             qPrintable(probe::lastResult(*console()).text));
    QVERIFY(!console()->toPlainText().contains("#MRT:"));
    QVERIFY(boxes->titles.isEmpty());
}

// Clear while a reply is half in: its rest is not glued to the next reply.
void TestConsoleDialog::clearDropsAHalfReply()
{
    sim->splitReply("MST", {3}, 300, 1);
    QVERIFY(openConsole());
    QTest::keyClicks(console(), "MST");
    QTest::keyClick(console(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(sim->requests(sim->lastConnectionId()).contains("MST"), 5000);
    QTest::qWait(100);
    QTest::mouseClick(dialog->findChild<QPushButton *>("pushButtonClear"), Qt::LeftButton);
    QVERIFY(!console()->isLocked());

    enter("VER");
    QCOMPARE(probe::lastResult(*console()).text, QString("#VER:KORV-MX 20A 80V:1.5.2"));
    QVERIFY(!console()->toPlainText().contains("#MS"));
}

// A reply that never ends is cut at the line client's cap: the connection
// is closed as broken and the console unlocks.
void TestConsoleDialog::endlessReplyClosesTheConnection()
{
    sim->floodReply("VER", 1);
    QVERIFY(openConsole());
    QTest::keyClicks(console(), "VER");
    QTest::keyClick(console(), Qt::Key_Return);
    // A hang detector only.
    QTRY_COMPARE_WITH_TIMEOUT(boxes->titles.size(), 1, 30000);
    QCOMPARE(boxes->titles[0], QString("Socket error"));
    QVERIFY2(boxes->texts[0].contains("without a line end"), qPrintable(boxes->texts[0]));
    QTRY_VERIFY_WITH_TIMEOUT(!console()->isLocked(), 5000);
    QCOMPARE(probe::lastResult(*console()).color, kError);
}

// A reply of 16 MB in 10-character lines: what the console shows of it, its
// last lines, is all that is split into lines and classified. A refusal
// before them is nowhere (classifying the whole reply would show it in red);
// one among them is shown in red; a note right under the command names the
// lines left out, and the reply's last line ends the command.
void TestConsoleDialog::hugeReplyIsCutBeforeItIsRead_data()
{
    QTest::addColumn<int>("refusalFromEnd"); // lines after the refusal
    QTest::addColumn<bool>("shownInRed");
    QTest::newRow("refusal before what is shown") << PrintQueue::KeptLines + 1000 << false;
    QTest::newRow("refusal within what is shown") << 1000 << true;
}

void TestConsoleDialog::hugeReplyIsCutBeforeItIsRead()
{
    QFETCH(int, refusalFromEnd);
    QFETCH(bool, shownInRed);

    const int lines = 16 * 1000 * 1000 / 10;
    QByteArray reply;
    reply.reserve(16 * 1000 * 1000 + 10);
    for (int line = 0; line < lines - 1; ++line) {
        if (line == lines - refusalFromEnd)
            reply += "#NAK:07\n";
        reply += "123456789\n";
    }
    reply += "12345678\r\n";
    sim->replaceReply("VER", reply, 1);
    QVERIFY(openConsole());
    QTest::keyClicks(console(), "VER");
    QTest::keyClick(console(), Qt::Key_Return);
    // A hang detector only.
    QTRY_VERIFY_WITH_TIMEOUT(!console()->isLocked() && !console()->isPrinting(), 60000);

    const QString text = console()->toPlainText();
    QCOMPARE(text.contains("#NAK:07. Invalid Password"), shownInRed);
    QVERIFY(!text.contains("#NAK:07\n"));
    // The reply holds one line more than it has 10-character lines.
    const QString note = QStringLiteral("... %1 lines not shown").arg(lines + 1 - PrintQueue::KeptLines);
    QVERIFY2(text.startsWith(">VER\n" + note + "\n123456789\n123456789\n"), qPrintable(text.left(80)));
    const probe::Printed last = probe::lastResult(*console());
    QCOMPARE(last.text, QString("12345678"));
    QCOMPARE(last.color, kOutput);
    QCOMPARE(console()->document()->blockCount(), 2 + PrintQueue::KeptLines + 1);
    QCOMPARE(probe::lastParagraph(*console()), QString(">"));
}

// A reply of 1 MB of refusal lines, as the line client hands it over, on an
// empty screen or behind a reply of 3 MiB: the window returns while the
// console still prints it (its lines are classified and printed in passes of
// the event loop), every line it shows is a refusal, and the screen keeps
// within its bounds, the prompt's line kept above the newest lines.
void TestConsoleDialog::manyRefusalsPrintInPasses_data()
{
    QTest::addColumn<int>("before");
    QTest::newRow("on an empty screen") << 0;
    QTest::newRow("after a reply of 3 MiB") << 3 * 1024 * 1024;
}

void TestConsoleDialog::manyRefusalsPrintInPasses()
{
    QFETCH(int, before);

    QString refusals;
    while (refusals.size() < 1000 * 1000)
        refusals += "#NAK:01\r\n";
    QVERIFY(openConsole());
    const auto hand = [this](const QString &reply) {
        QVERIFY(QMetaObject::invokeMethod(dialog.get(), "onMessageReady", Qt::DirectConnection,
                                          Q_ARG(QString, reply)));
    };
    if (before > 0) {
        hand(QString(before - 2, 'x') + "\r\n");
        // A hang detector only.
        QTRY_VERIFY_WITH_TIMEOUT(!console()->isPrinting(), 60000);
    }

    hand(refusals);
    QVERIFY(console()->isPrinting());
    // A hang detector only.
    QTRY_VERIFY_WITH_TIMEOUT(!console()->isPrinting(), 60000);

    const QTextDocument *doc = console()->document();
    QVERIFY2(doc->characterCount() <= PrintQueue::MaxDocumentChars, qPrintable(QString::number(doc->characterCount())));
    QVERIFY2(doc->blockCount() <= PrintQueue::MaxDocumentParagraphs, qPrintable(QString::number(doc->blockCount())));
    const QStringList paragraphs = console()->toPlainText().split('\n');
    QCOMPARE(paragraphs.mid(paragraphs.size() - 2), (QStringList{"", ">"}));
    int first = paragraphs.size() - 2;
    while (first > 0 && paragraphs.at(first - 1) == "#NAK:01. Unknown Command")
        --first;
    // The newest lines the screen keeps, under a note counting the others.
    QCOMPARE(paragraphs.size() - 2 - first, PrintQueue::KeptLines);
    const QString note = QStringLiteral("... %1 lines not shown").arg(refusals.count('\n') - PrintQueue::KeptLines);
    QCOMPARE(paragraphs.mid(first - 2, 2), (QStringList{">", note}));
    QCOMPARE(probe::lastResult(*console()).color, kError);
}

// What the operator types goes out exactly; no log line carries the password.
void TestConsoleDialog::passwordGoesOutButIsNeverLogged()
{
    probe::LogCapture log({consoleLogger, consoleDialogLogger, tcpSocketManagerLogger});
    QVERIFY(openConsole());
    enter("password:s3cret");
    QCOMPARE(sim->receivedBytes(sim->lastConnectionId()), QByteArray("password:s3cret\r\n"));
    QVERIFY(log.text().contains("commandReady called"));
    QVERIFY(!log.text().contains("s3cret"));
}

// The connection's side logs on "Console", the window's own on
// "ConsoleDialog"; rebuilding the command list logs nothing of its own.
void TestConsoleDialog::loggers()
{
    auto consoleLog = std::make_unique<probe::LogCapture>(std::initializer_list<LoggerPtr>{consoleLogger});
    QVERIFY(openConsole());
    enter("VER");
    const QString connection = consoleLog->text();
    consoleLog.reset();
    QVERIFY(connection.contains("[Console] [trace] connectToServer called, ip = 127.0.0.1, port = "
                                + sim->portText() + ", timeout = 2000"));
    QVERIFY(connection.contains("[Console] [trace] onConnected called"));
    QVERIFY(connection.contains("[Console] [trace] onMessageReady called, message = #VER:"));
    QVERIFY(!connection.contains("commandReady"));

    probe::LogCapture windowLog({consoleDialogLogger});
    enter("CLEAR");
    QVERIFY(windowLog.text().contains("[ConsoleDialog] [trace] commandReady called, command = CLEAR"));
    QTest::mouseClick(dialog->findChild<QPushButton *>("pushButtonClear"), Qt::LeftButton);
    QVERIFY(windowLog.text().contains("[ConsoleDialog] [trace] on_pushButtonClear_clicked called"));
    ps_data data;
    data.model = "KORV-MX-Q";
    const QString before = windowLog.text();
    dialog->updateCommandList(data);
    QCOMPARE(windowLog.text(), before);
}

// The list of the model: common commands plus its extras, built only when the
// reported model changes. Each window keeps its own last model: a second
// window told the same model builds its own list.
void TestConsoleDialog::commandListFollowsTheModel()
{
    const QStringList common = ConsoleDialog::commandsForModel("KORV-MX");
    QCOMPARE(common.size(), 148);
    QCOMPARE(common.first(), QString("VER"));
    QCOMPARE(common.last(), QString("RESETPSW"));
    QCOMPARE(ConsoleDialog::commandsForModel("KORV-MX-Q"), common);
    QCOMPARE(ConsoleDialog::commandsForModel("UNDEFINED"), common);
    QCOMPARE(ConsoleDialog::commandsForModel("KORV-MX-3T4"),
             (common + QStringList{"MRAUX:1", "MRAUX:2"}));
    QCOMPARE(ConsoleDialog::commandsForModel("TELU").mid(148),
             (QStringList{"SETPC:0", "SETPC:1", "FF", "FF:ON", "FF:OFF", "MGPC", "MRAUX"}));

    ConsoleDialog window;
    QConsole *list = window.findChild<QConsole *>("textEditConsole");
    probe::LogCapture log({consoleLogger});
    ps_data data;
    const auto report = [&](const QString &model) {
        data.model = model;
        window.updateCommandList(data);
        return list->commandList().size();
    };
    QCOMPARE(report("KORV-MX-3T4"), 150);
    QCOMPARE(report("KORV-MX-3T4"), 150);
    QCOMPARE(log.text().count("m_commands ="), 1);
    QCOMPARE(report("TELU"), 155);
    QVERIFY(!list->commandList().contains("MRAUX:1"));
    QCOMPARE(report("KORV-MX"), 148);
    QCOMPARE(log.text().count("m_commands ="), 3);

    ConsoleDialog second;
    second.updateCommandList(data);
    QCOMPARE(second.findChild<QConsole *>("textEditConsole")->commandList(), list->commandList());
}

QTEST_MAIN(TestConsoleDialog)
#include "tst_console_dialog.moc"
