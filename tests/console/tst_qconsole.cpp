// The console widget: the edit zone, commands handed to the owner, printed
// results and the lock between them.

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QtTest>

#include "support/console_rig.h"

Q_DECLARE_METATYPE(QConsole::ResultType)

class TestQConsole : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void returnHandsOverTheCommand();
    void keys_data();
    void keys();
    void commandExtraction_data();
    void commandExtraction();
    void results_data();
    void results();
    void contextMenu();
    void longResult_data();
    void longResult();
    void clearDuringALongPrint();
    void drop_data();
    void drop();
    void longPasteGoesInOverPasses();
    void editingAFoldedLine_data();
    void editingAFoldedLine();
    void screenKeepsTheNewest_data();
    void screenKeepsTheNewest();
    void longOutputLosesItsOldestLines();
    void replyInPiecesLosesOnlyItsStart();
    void printQueueKeepsTheNewest_data();
    void printQueueKeepsTheNewest();
    void resultsAtOnceKeepTheQueueBound();
    void emptiedFoldKeepsTheLineBreak_data();
    void emptiedFoldKeepsTheLineBreak();
    void breakingCharactersStayInTheCommand_data();
    void breakingCharactersStayInTheCommand();
    void inputWaitsForAPaste_data();
    void inputWaitsForAPaste();
    void copyWithASelectionCopiesOnce_data();
    void copyWithASelectionCopiesOnce();
    void typingWhileOutputPrints_data();
    void typingWhileOutputPrints();
};

// The welcome text and an empty paragraph, then the prompt on the last one.
void TestQConsole::construction()
{
    QConsole bare(nullptr, QStringLiteral("W"));
    QCOMPARE(bare.toPlainText(), QStringLiteral("W\n"));
    QVERIFY(!bare.isLocked());

    ConsoleRig rig;
    QCOMPARE(rig.paragraphs(), (QStringList{"W", ">"}));
    rig.type("VER");
    QCOMPARE(rig.lastParagraph(), QStringLiteral(">VER"));

    // A welcome text that looks like markup shows as it is.
    QConsole tagged(nullptr, QStringLiteral("<b>W</b>\nx"));
    QCOMPARE(tagged.toPlainText(), QStringLiteral("<b>W</b>\nx\n"));

    // What a form builds: the consoles' shared welcome text.
    QConsole fromForm(nullptr);
    QCOMPARE(QConsole::defaultWelcomeText().size(), 148);
    QCOMPARE(fromForm.toPlainText(), QConsole::defaultWelcomeText() + "\n");
}

void TestQConsole::returnHandsOverTheCommand()
{
    ConsoleRig rig;
    QSignalSpy exec(&rig.console, &QConsole::execCommand);
    rig.type("VER");
    rig.key(Qt::Key_Return);
    QCOMPARE(exec.count(), 1);
    QCOMPARE(exec.at(0).at(0).toString(), QStringLiteral("VER"));
    QVERIFY(rig.console.isLocked());
    QCOMPARE(rig.lastParagraph(), QStringLiteral(">VER"));

    // Locked: keys are dropped until a result ends the command.
    rig.type("X");
    rig.key(Qt::Key_Return);
    QCOMPARE(rig.lastParagraph(), QStringLiteral(">VER"));
    QCOMPARE(exec.count(), 1);

    rig.console.printCommandExecutionResults("1.0");
    QVERIFY(!rig.console.isLocked());
    rig.type("MST");
    rig.key(Qt::Key_Enter);
    QCOMPARE(exec.count(), 2);
    QCOMPARE(exec.at(1).at(0).toString(), QStringLiteral("MST"));
}

// Rows of steps from a console showing "W" and the prompt ">" to the whole
// text, the cursor's column in its paragraph and what the clipboard holds.
void TestQConsole::keys_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("clipboard");     // null: not looked at

    const QString none;
    QTest::newRow("typing") << QStringList{"type:VER"} << "W\n>VER" << 4 << none;
    QTest::newRow("backspace in the zone")
        << QStringList{"type:VER", "key:Backspace"} << "W\n>VE" << 3 << none;
    QTest::newRow("backspace at the zone start")
        << QStringList{"key:Backspace", "key:Backspace"} << "W\n>" << 1 << none;
    QTest::newRow("left into the prompt, then a letter")
        << QStringList{"type:VER", "key:Home", "key:Left", "type:X"} << "W\n>VERX" << 5 << none;
    QTest::newRow("backspace from inside the prompt")
        << QStringList{"type:VER", "key:Home", "key:Left", "key:Backspace"} << "W\n>VER" << 0 << none;
    QTest::newRow("home") << QStringList{"type:VER", "key:Home"} << "W\n>VER" << 1 << none;
    QTest::newRow("home, then typing")
        << QStringList{"type:VER", "key:Home", "type:X"} << "W\n>XVER" << 2 << none;
    QTest::newRow("shift+home selects, a letter replaces")
        << QStringList{"type:VER", "key:Shift+Home", "type:X"} << "W\n>X" << 2 << none;
    QTest::newRow("shift+home selects, backspace deletes the selection")
        << QStringList{"type:VER", "key:Shift+Home", "key:Backspace"} << "W\n>" << 1 << none;
    QTest::newRow("selection inside the command, backspace")
        << QStringList{"type:VERX", "key:Left", "key:Shift+Left", "key:Backspace"} << "W\n>VEX" << 3
        << none;
    QTest::newRow("cut in the zone")
        << QStringList{"type:VER", "key:Shift+Home", "key:Ctrl+X"} << "W\n>" << 1 << "VER";
    QTest::newRow("selection from the welcome text: backspace")
        << QStringList{"type:VER", "select:all", "key:Backspace"} << "W\n>VER" << 4 << none;
    QTest::newRow("selection from the welcome text: a letter")
        << QStringList{"type:VER", "select:all", "type:X"} << "W\n>VERX" << 5 << none;
    QTest::newRow("selection from the welcome text: ctrl+x only copies")
        << QStringList{"type:VER", "select:all", "key:Ctrl+X"} << "W\n>VER" << 4 << "W\n>VER";
    QTest::newRow("selection from the welcome text: menu cut only copies")
        << QStringList{"type:VER", "select:all", "cut"} << "W\n>VER" << 4 << "W\n>VER";
    QTest::newRow("selection from the welcome text: menu delete")
        << QStringList{"type:VER", "select:all", "del"} << "W\n>VER" << 4 << none;
    QTest::newRow("selection from the welcome text: ctrl+backspace")
        << QStringList{"type:VER", "select:all", "key:Ctrl+Backspace"} << "W\n>VER" << 4 << none;
    QTest::newRow("selection from the welcome text: ctrl+delete")
        << QStringList{"type:VER", "select:all", "key:Ctrl+Del"} << "W\n>VER" << 4 << none;
    QTest::newRow("selection in the zone: ctrl+backspace")
        << QStringList{"type:VER", "key:Shift+Home", "key:Ctrl+Backspace"} << "W\n>" << 1 << none;
    QTest::newRow("menu delete in the zone")
        << QStringList{"type:VER", "key:Home", "del"} << "W\n>ER" << 1 << none;
    QTest::newRow("menu delete at the zone end")
        << QStringList{"type:VER", "del"} << "W\n>VER" << 4 << none;
    QTest::newRow("any key while locked")
        << QStringList{"type:VER", "key:Return", "type:X", "key:Backspace", "key:Home", "key:Tab",
                       "key:Up", "key:Ctrl+V", "key:Return"}
        << "W\n>VER" << 4 << none;
    QTest::newRow("input method text while locked")
        << QStringList{"type:VER", "key:Return", "ime:X"} << "W\n>VER" << 4 << none;
    QTest::newRow("input method text outside the zone lands at the end")
        << QStringList{"type:VER", "click:welcome", "ime:X"} << "W\n>VERX" << 5 << none;
    QTest::newRow("paste while locked")
        << QStringList{"type:VER", "key:Return", "paste:X"} << "W\n>VER" << 4 << none;
    QTest::newRow("middle click outside the zone copies only")
        << QStringList{"type:VER", "key:Shift+Home", "middle:welcome"} << "W\n>VER" << 0 << "VER";
    QTest::newRow("undo reaches back to the prompt only")
        << QStringList{"type:VER", "key:Ctrl+Z", "key:Ctrl+Z"} << "W\n>" << 1 << none;
    QTest::newRow("undo after a result changes nothing")
        << QStringList{"type:VER", "key:Return", "result:1.0\n", "key:Ctrl+Z"} << "W\n>VER\n1.0\n>" << 1
        << none;
    QTest::newRow("ctrl+backspace deletes a word")
        << QStringList{"type:MWI 5", "key:Ctrl+Backspace"} << "W\n>MWI " << 5 << none;
    QTest::newRow("ctrl+backspace stops at the prompt")
        << QStringList{"type: ", "key:Ctrl+Backspace", "key:Ctrl+Backspace"} << "W\n>" << 1 << none;
    QTest::newRow("rich paste goes in as plain text")
        << QStringList{"paste:<b>MON</b>"} << "W\n><b>MON</b>" << 11 << none;
}

void TestQConsole::keys()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, text);
    QFETCH(int, column);
    QFETCH(QString, clipboard);

    QApplication::clipboard()->clear();
    ConsoleRig rig;
    rig.run(steps);
    QCOMPARE(rig.console.toPlainText(), text);
    QCOMPARE(rig.column(), column);
    if (!clipboard.isNull())
        QCOMPARE(QApplication::clipboard()->text(), clipboard);
}

// Whatever the operator did before Return, exactly the typed command goes
// out. "LONG" commands wrap over several screen lines at the width given.
void TestQConsole::commandExtraction_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("command");

    const QString longCommand = "MWI:" + QString("1234567890").repeated(8);
    const QString other = "MWV:" + QString("0987654321").repeated(8);

    QTest::newRow("plain") << 600 << QStringList{"type:VER", "key:Return"} << "VER";
    QTest::newRow("return in the middle")
        << 600 << QStringList{"type:VER", "key:Left", "key:Left", "key:Return"} << "VER";
    QTest::newRow("empty line") << 600 << QStringList{"key:Return"} << "";
    QTest::newRow("wrapped") << 200 << QStringList{"type:" + longCommand, "key:Return"} << longCommand;
    QTest::newRow("wrapped, home then typing")
        << 200 << QStringList{"type:" + longCommand, "key:Home", "type:X", "key:Return"}
        << "X" + longCommand;
    // Ones only, so the result does not depend on where the line breaks.
    const QString ones = QString("1").repeated(90);
    QTest::newRow("wrapped, backspace at a screen line start")
        << 200 << QStringList{"type:" + ones, "line:1", "key:Backspace", "key:Return"} << ones.left(ones.size() - 1);
    QTest::newRow("wrapped, up over a wrapped line")
        << 200
        << QStringList{"type:" + longCommand, "key:Return", "result:ok", "type:" + other, "key:Up",
                       "key:Return"}
        << longCommand;
    QTest::newRow("wrapped, tab on a wrapped line")
        << 200 << QStringList{"list:" + longCommand, "type:" + longCommand.left(70), "key:Tab", "key:Return"}
        << longCommand;
    QTest::newRow("multi-line paste") << 600 << QStringList{"paste:VER\nMON", "key:Return"} << "MON";
    QTest::newRow("prompt after a click while locked")
        << 600 << QStringList{"type:VER", "key:Return", "click:welcome", "result:1.0", "type:MON", "key:Return"}
        << "MON";
}

void TestQConsole::commandExtraction()
{
    QFETCH(int, width);
    QFETCH(QStringList, steps);
    QFETCH(QString, command);

    ConsoleRig rig(QStringLiteral("W"), width);
    QSignalSpy exec(&rig.console, &QConsole::execCommand);
    const int returns = steps.filter(QRegularExpression("^key:(Return|Enter)$")).size();
    rig.run(steps.mid(0, steps.size() - 1));
    if (width < 600)
        QVERIFY(rig.lastParagraphWraps());
    rig.run(steps.mid(steps.size() - 1));
    QCOMPARE(exec.count(), returns);
    QCOMPARE(exec.last().at(0).toString(), command);
    // Nothing landed in the text before the first prompt, not even a later prompt.
    QCOMPARE(rig.paragraphs().first(), QStringLiteral("W"));
    QVERIFY(!rig.console.textCursor().hasSelection());
    QCOMPARE(rig.column(), rig.console.textCursor().block().length() - 1);
}

void TestQConsole::results_data()
{
    QTest::addColumn<QString>("result");
    QTest::addColumn<QConsole::ResultType>("type");
    QTest::addColumn<QStringList>("tail");      // the last paragraphs after ">VER"
    QTest::addColumn<QColor>("color");          // of the result's first character
    QTest::addColumn<bool>("locked");

    const QColor green(0, 128, 0);
    QTest::newRow("complete") << "1.0" << QConsole::Complete << QStringList{"1.0", "", ">"} << green
                              << false;
    QTest::newRow("complete with its line feed")
        << "1.0\n" << QConsole::Complete << QStringList{"1.0", ">"} << green << false;
    QTest::newRow("error") << "Socket error" << QConsole::Error
                           << QStringList{"Socket error", "", ">"} << QColor(255, 0, 0) << false;
    QTest::newRow("partial") << "part" << QConsole::Partial << QStringList{"part"} << green << true;
    QTest::newRow("tags shown as they came")
        << "<b>x</b>\ny" << QConsole::Complete << QStringList{"<b>x</b>", "y", "", ">"} << green
        << false;
}

void TestQConsole::results()
{
    QFETCH(QString, result);
    QFETCH(QConsole::ResultType, type);
    QFETCH(QStringList, tail);
    QFETCH(QColor, color);
    QFETCH(bool, locked);

    ConsoleRig rig;
    rig.type("VER");
    rig.key(Qt::Key_Return);
    rig.console.printCommandExecutionResults(result, type);

    const QStringList all = rig.paragraphs();
    QCOMPARE(all.mid(all.indexOf(">VER") + 1), tail);
    QCOMPARE(rig.console.isLocked(), locked);

    const QTextBlock first = rig.console.document()->findBlockByNumber(all.indexOf(">VER") + 1);
    QTextCursor at(first);
    at.movePosition(QTextCursor::Right);
    QCOMPARE(at.charFormat().foreground().color(), color);
    QCOMPARE(first.text(), tail.first());
}

// A huge result shows its last part, what the screen keeps, under a note
// right below the command that names what was left out at its start, and
// goes onto the screen over several passes of the event loop: the call
// returns with the result still being printed, keys are dropped meanwhile,
// and what is printed after it comes after it.
void TestQConsole::longResult_data()
{
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QStringList>("shown"); // the paragraphs from under the note up to the prompt
    QTest::addColumn<bool>("asReply");      // read line by line, as a command console's reply

    // A long line shows in paragraphs of `LongestParagraph` characters, then
    // an empty line parts it from the prompt.
    const auto folded = [](const QString &line) {
        QStringList paragraphs;
        for (int at = 0; at < line.size(); at += QConsole::LongestParagraph)
            paragraphs << line.mid(at, QConsole::LongestParagraph);
        return paragraphs << QString();
    };
    const int kept = PrintQueue::KeptChars;
    const QString x(3 * 1024 * 1024, QLatin1Char('x'));
    QTest::newRow("3 MiB without a line end")
        << x << QStringLiteral("... the first %1 bytes of the line below not shown").arg(x.size() - kept)
        << folded(x.right(kept)) << false;
    QTest::newRow("3 MiB without a line end, as a reply")
        << x << QStringLiteral("... the first %1 bytes of the line below not shown").arg(x.size() - kept)
        << folded(x.right(kept)) << true;
    const QString e(kept + 1000, QChar(0xE9));
    QTest::newRow("two bytes a character")
        << e << QStringLiteral("... the first 2000 bytes of the line below not shown") << folded(e.right(kept))
        << false;
    QString lines;
    QStringList keptLines;
    for (int i = 0; i < PrintQueue::KeptLines + 10; ++i) {
        lines += QStringLiteral("%1\n").arg(i);
        if (i >= 10)
            keptLines << QString::number(i);
    }
    QTest::newRow("more lines than kept") << lines << QStringLiteral("... 10 lines not shown") << keptLines
                                          << false;
}

void TestQConsole::longResult()
{
    QFETCH(QString, result);
    QFETCH(QString, note);
    QFETCH(QStringList, shown);
    QFETCH(bool, asReply);

    ConsoleRig rig;
    rig.type("VER");
    rig.key(Qt::Key_Return);
    // Each insertion is a slice at most, with the breaks of its folds: however
    // long a line, no pass waits on more.
    int largestInsertion = 0;
    connect(rig.console.document(), &QTextDocument::contentsChange, this,
            [&](int, int, int added) { largestInsertion = std::max(largestInsertion, added); });
    if (asReply) {
        const PrintQueue::LineClassifier read = [](const QString &reply, int from) {
            const int end = reply.indexOf('\n', from);
            const int length = (end < 0 ? reply.size() : end + 1) - from;
            return PrintQueue::Line{reply.mid(from, length), false, length};
        };
        rig.console.printReply(result, read, QConsole::Complete);
    } else {
        rig.console.printCommandExecutionResults(result, QConsole::Complete);
    }
    rig.console.printCommandExecutionResults("END", QConsole::Complete);
    QVERIFY(rig.console.isPrinting());
    QVERIFY(rig.console.isLocked());
    QVERIFY(rig.lastParagraph() != ">");
    rig.type("Z");

    // A hang detector only.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.console.isPrinting(), 60000);
    QVERIFY(!rig.console.isLocked());

    // The command, the note, the kept part, then the prompt and what came
    // after.
    const QStringList all = rig.paragraphs();
    QCOMPARE(all.mid(0, 2), (QStringList{">VER", note}));
    const int prompt = all.indexOf(">", 2);
    QCOMPARE(all.mid(prompt), (QStringList{">", "END", "", ">"}));
    QCOMPARE(all.mid(2, prompt - 2), shown);
    QVERIFY2(largestInsertion <= PrintQueue::SliceChars + PrintQueue::SliceChars / QConsole::LongestParagraph + 2,
             qPrintable(QString::number(largestInsertion)));
}

// Clear drops what is not on screen yet and ends the command it belonged to.
void TestQConsole::clearDuringALongPrint()
{
    ConsoleRig rig;
    rig.type("VER");
    rig.key(Qt::Key_Return);
    rig.console.printCommandExecutionResults(QString(PrintQueue::KeptChars, 'x'), QConsole::Complete);
    QVERIFY(rig.console.isPrinting());
    rig.console.clear();
    rig.console.displayPrompt();
    QVERIFY(!rig.console.isPrinting());
    QVERIFY(!rig.console.isLocked());
    QTest::qWait(50);
    QCOMPARE(rig.paragraphs(), (QStringList{"W", ">"}));
}

// The menu offers the seven edit actions, and does not open while locked.
void TestQConsole::contextMenu()
{
    ConsoleRig rig;
    QStringList seen;
    const auto openMenu = [&] {
        seen.clear();
        QTimer::singleShot(0, [&] {
            if (QWidget *popup = QApplication::activePopupWidget()) {
                for (QAction *action : popup->actions()) {
                    if (!action->isSeparator())
                        seen.append(action->text() + " " + action->shortcut().toString());
                }
                popup->close();
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), rig.console.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(rig.console.viewport(), &event);
        QTest::qWait(1);   // lets the timer run when no menu opened
    };

    openMenu();
    QCOMPARE(seen, (QStringList{"Undo Ctrl+Z", "Redo Ctrl+Y", "Cut Ctrl+X", "Copy Ctrl+Ins",
                                "Paste Ctrl+V", "Delete Del", "Select All Ctrl+A"}));

    rig.run({"type:VER", "key:Return"});
    openMenu();
    QVERIFY(seen.isEmpty());
    QVERIFY(!QApplication::activePopupWidget());
}

// A drop lands in the zone only; the press position it falls back on is
// always a place of the document, also before any press or after a clear.
void TestQConsole::drop_data()
{
    QTest::addColumn<bool>("shrink");
    QTest::newRow("before any press") << false;
    QTest::newRow("after a clear") << true;
}

void TestQConsole::drop()
{
    QFETCH(bool, shrink);

    ConsoleRig rig;
    if (shrink) {
        rig.run({"type:" + QString("x").repeated(300), "click:welcome"});
        rig.console.clear();
        rig.console.displayPrompt();
    }
    // The text cursor outside the zone, as after a click on the welcome text.
    rig.console.setTextCursor(QTextCursor(rig.console.document()));

    QStringList warnings;
    static QStringList *sink = nullptr;
    sink = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        sink->append(text);
    });

    QMimeData data;
    data.setText(QStringLiteral("MON"));
    const QPoint inZone = rig.console.cursorRect(QTextCursor(rig.console.document()->lastBlock())).center()
                          + QPoint(20, 0);
    // The application hands moves and drops to the widget that took the enter.
    QDragEnterEvent enter(inZone, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rig.console.viewport(), &enter);
    QDragMoveEvent move(inZone, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rig.console.viewport(), &move);
    const bool moveAccepted = move.isAccepted();
    const QPoint onWelcome = rig.console.cursorRect(QTextCursor(rig.console.document())).center();
    QDragMoveEvent refused(onWelcome, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rig.console.viewport(), &refused);
    QDropEvent drop(inZone, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rig.console.viewport(), &drop);

    qInstallMessageHandler(previous);
    QVERIFY(moveAccepted);
    QVERIFY(!refused.isAccepted());
    QCOMPARE(warnings, QStringList());
    QCOMPARE(rig.paragraphs().first(), QStringLiteral("W"));
    QCOMPARE(rig.lastParagraph(), QStringLiteral(">MON"));
}

namespace {

// 100 kB of waveform points without a blank: nowhere a line may break.
QString pointList()
{
    QString command = QStringLiteral("WAVE:POINTS:");
    for (int i = 0; command.size() < 100 * 1000; ++i)
        command += QString::number((i % 2000) / 1000.0, 'f', 3) + QLatin1Char(',');
    command.truncate(100 * 1000);
    return command;
}

} // namespace

// A command of 100 kB pasted as one line: the paste returns with only part
// of it in and the rest follows in later passes of the event loop; it is laid
// out in short paragraphs; a key or Return right after the paste acts on the
// whole of it, and exactly the pasted text goes out. Up recalls it the same
// way, and one undo takes the whole paste away.
void TestQConsole::longPasteGoesInOverPasses()
{
    const QString command = pointList();
    ConsoleRig rig;
    QSignalSpy exec(&rig.console, &QConsole::execCommand);

    rig.run({"paste:" + command});
    QVERIFY(rig.console.isInserting());
    QVERIFY(rig.console.toPlainText().size() < command.size());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.console.isInserting(), 10000);
    QVERIFY(rig.longestZoneParagraph() <= QConsole::LongestParagraph);
    QCOMPARE(rig.paragraphs().first(), QStringLiteral("W"));
    rig.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(rig.lastParagraph(), QStringLiteral(">"));

    // Return right after the paste waits for the paste, then sends all of it.
    rig.run({"paste:" + command, "key:Return"});
    QVERIFY(rig.console.isInserting());
    QCOMPARE(exec.count(), 0);
    // A hang detector only.
    QTRY_COMPARE_WITH_TIMEOUT(exec.count(), 1, 10000);
    QCOMPARE(exec.last().at(0).toString(), command);
    rig.console.printCommandExecutionResults(QStringLiteral("#AK"));

    // A letter typed while the recalled command still goes in lands at its end.
    rig.key(Qt::Key_Up);
    QVERIFY(rig.console.isInserting());
    rig.run({"type:9", "key:Return"});
    QTRY_COMPARE_WITH_TIMEOUT(exec.count(), 2, 10000);
    QCOMPARE(exec.last().at(0).toString(), command + "9");
    QVERIFY(rig.longestZoneParagraph() <= QConsole::LongestParagraph + 1);
    QCOMPARE(rig.paragraphs().first(), QStringLiteral("W"));
    rig.console.printCommandExecutionResults(QStringLiteral("#AK"));

    // So does a letter an input method commits (a dead key, a composed
    // character).
    rig.key(Qt::Key_Up);
    QVERIFY(rig.console.isInserting());
    rig.run({"ime:8", "key:Return"});
    QTRY_COMPARE_WITH_TIMEOUT(exec.count(), 3, 10000);
    QCOMPARE(exec.last().at(0).toString(), command + "98");
}

// Edits on a pasted line of 3000 characters, which the console folds into
// paragraphs of 1023 (behind the prompt), 1024 and 953 characters: each key
// acts on the characters of the command as if the line were one paragraph,
// a copy carries the line without breaks, and Return sends the edited line.
void TestQConsole::editingAFoldedLine_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("clipboard"); // null: not looked at

    QString c;
    for (int i = 0; i < 3000; ++i)
        c += QChar('0' + i % 10);
    const QString none;
    const auto without = [&](int at) { return c.left(at) + c.mid(at + 1); };
    const auto with = [&](int at, const QString &x) { return c.left(at) + x + c.mid(at); };

    QTest::newRow("as pasted") << QStringList{} << c << none;
    QTest::newRow("backspace after a fold")
        << QStringList{"para:1", "key:Backspace"} << without(1022) << none;
    QTest::newRow("delete before a fold") << QStringList{"paraend:0", "key:Delete"} << without(1023) << none;
    QTest::newRow("menu delete before a fold") << QStringList{"paraend:0", "del"} << without(1023) << none;
    QTest::newRow("left over a fold") << QStringList{"para:1", "key:Left", "type:X"} << with(1022, "X") << none;
    QTest::newRow("right over a fold") << QStringList{"paraend:0", "key:Right", "type:X"} << with(1024, "X")
                                       << none;
    QTest::newRow("shift+left over a fold selects one character")
        << QStringList{"para:1", "key:Shift+Left", "type:X"} << c.left(1022) + "X" + c.mid(1023) << none;
    QTest::newRow("home from a later paragraph") << QStringList{"para:2", "key:Home", "type:X"} << "X" + c
                                                 << none;
    QTest::newRow("ctrl+backspace after a fold")
        << QStringList{"para:1", "key:Ctrl+Backspace"} << c.mid(1023) << none;
    QTest::newRow("shift+home and copy")
        << QStringList{"key:Shift+Home", "key:Ctrl+C", "key:End"} << c << c;
    QTest::newRow("a pasted line feed ends the line there")
        << QStringList{"para:1", "paste:A\nB"} << "B" + c.mid(1023) << none;
    QTest::newRow("typing makes a paragraph long: folded anew")
        << QStringList{"type:" + QString("5").repeated(1100)} << c + QString("5").repeated(1100) << none;
}

void TestQConsole::editingAFoldedLine()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, command);
    QFETCH(QString, clipboard);

    QString c;
    for (int i = 0; i < 3000; ++i)
        c += QChar('0' + i % 10);
    ConsoleRig rig;
    QSignalSpy exec(&rig.console, &QConsole::execCommand);
    rig.run({"paste:" + c});
    QTRY_VERIFY_WITH_TIMEOUT(!rig.console.isInserting(), 10000);
    QCOMPARE(rig.promptBlock(1).text().size(), QConsole::LongestParagraph);
    QApplication::clipboard()->clear();

    rig.run(steps);
    if (!clipboard.isNull())
        QCOMPARE(QApplication::clipboard()->text(), clipboard);
    QVERIFY(rig.longestZoneParagraph() <= 2 * QConsole::LongestParagraph);
    rig.key(Qt::Key_Return);
    QCOMPARE(exec.count(), 1);
    QCOMPARE(exec.last().at(0).toString(), command);
    QCOMPARE(rig.paragraphs().first(), QStringLiteral("W"));
}

// The screen keeps the newest results, as a terminal's scrollback does: past
// its bound in characters or in paragraphs the oldest paragraphs go; the
// newest result, the prompt and the command on it stay.
void TestQConsole::screenKeepsTheNewest_data()
{
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("results");
    const QString line = QString("0123456789").repeated(10) + "\n";
    QTest::newRow("characters") << line.repeated(1000) << 30;
    QTest::newRow("paragraphs") << QString("x\n").repeated(4000) << 40;
}

void TestQConsole::screenKeepsTheNewest()
{
    QFETCH(QString, result);
    QFETCH(int, results);

    ConsoleRig rig;
    QSignalSpy exec(&rig.console, &QConsole::execCommand);
    for (int i = 0; i < results; ++i) {
        rig.run({"type:VER" + QString::number(i), "key:Return"});
        rig.console.printCommandExecutionResults(result + "END" + QString::number(i));
        // A hang detector only.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.console.isPrinting(), 10000);
    }
    const QTextDocument *doc = rig.console.document();
    QVERIFY2(doc->characterCount() <= PrintQueue::MaxDocumentChars + result.size(),
             qPrintable(QString::number(doc->characterCount())));
    QVERIFY2(doc->blockCount() <= PrintQueue::MaxDocumentParagraphs + result.count('\n') + 10,
             qPrintable(QString::number(doc->blockCount())));
    QVERIFY(rig.paragraphs().first() != QStringLiteral("W"));
    QVERIFY(!rig.paragraphs().contains(">VER0"));
    const QStringList tail = rig.paragraphs().mid(rig.paragraphs().size() - 3);
    QCOMPARE(tail, (QStringList{"END" + QString::number(results - 1), "", ">"}));

    rig.run({"type:MON", "key:Return"});
    QCOMPARE(exec.last().at(0).toString(), QStringLiteral("MON"));
}

// One command's output in parts, each on screen before the next comes: past
// the screen's bound the earlier commands go first, then the oldest lines of
// the output, counted in the note right under the command; the newest stay,
// in order, none missing.
void TestQConsole::longOutputLosesItsOldestLines()
{
    ConsoleRig rig;
    rig.run({"type:VER", "key:Return"});
    // Each removal costs the text edit a layout of all behind it, however
    // little goes: a trim takes the screen down to what it keeps in one
    // change, the note under the command counting it in the same change.
    QTextDocument *doc = rig.console.document();
    QStringList trims;
    int paragraphs = doc->blockCount();
    connect(doc, &QTextDocument::contentsChange, this, [&] {
        const int before = std::exchange(paragraphs, doc->blockCount());
        if (paragraphs >= before)
            return;
        const QString note = doc->findBlockByNumber(1).text();
        if (doc->characterCount() > PrintQueue::KeptChars + 100 || doc->blockCount() > PrintQueue::KeptLines + 1
            || !QRegularExpression("^\\.\\.\\. \\d+ lines not shown$").match(note).hasMatch()
            || (!trims.isEmpty() && trims.last() == note))
            trims << QStringLiteral("left %1 characters, %2 paragraphs, under \"%3\"")
                         .arg(doc->characterCount())
                         .arg(doc->blockCount())
                         .arg(note);
        else
            trims << note;
    });
    const int parts = 4;
    const int perPart = 30000;
    for (int p = 0; p < parts; ++p) {
        QStringList lines;
        for (int i = 0; i < perPart; ++i)
            lines << QString::number(p * perPart + i);
        rig.console.printCommandExecutionResults(lines.join('\n'), p + 1 < parts ? QConsole::Partial
                                                                                 : QConsole::Complete);
        // A hang detector only.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.console.isPrinting(), 60000);
    }

    const QStringList all = rig.paragraphs();
    QCOMPARE(all.first(), QString(">VER"));
    const QRegularExpressionMatch note = QRegularExpression("^\\.\\.\\. (\\d+) lines not shown$").match(all.at(1));
    QVERIFY2(note.hasMatch(), qPrintable(all.at(1)));
    const int left = note.captured(1).toInt();
    QVERIFY(left > 0);
    QCOMPARE(all.mid(all.size() - 2), (QStringList{"", ">"}));
    const QStringList shown = all.mid(2, all.size() - 4);
    QCOMPARE(left + shown.size(), parts * perPart);
    for (int i = 0; i < shown.size(); ++i)
        QVERIFY2(shown.at(i) == QString::number(left + i), qPrintable(shown.at(i)));
    QVERIFY(rig.console.document()->blockCount() <= PrintQueue::MaxDocumentParagraphs);
    QVERIFY(!trims.isEmpty());
    for (const QString &trim : trims)
        QVERIFY2(trim.startsWith("... "), qPrintable(trim));
}

// A reply handed over in many pieces at once, each going on with the one
// before, some read line by line and some printed as they are (as the
// command console hands over pieces with and without a refusal): far more
// than the screen keeps and than may wait to be printed. What goes is its
// start, counted in the note under the command; the rest shows in order.
void TestQConsole::replyInPiecesLosesOnlyItsStart()
{
    ConsoleRig rig;
    rig.run({"type:VER", "key:Return"});
    const PrintQueue::LineClassifier read = [](const QString &reply, int from) {
        const int end = reply.indexOf('\n', from);
        const int length = (end < 0 ? reply.size() : end + 1) - from;
        return PrintQueue::Line{reply.mid(from, length), false, length};
    };
    const int pieces = 30;
    const int perPiece = 20000;
    for (int p = 0; p < pieces; ++p) {
        QString piece;
        for (int i = 0; i < perPiece; ++i)
            piece += QString::number(p * perPiece + i) + '\n';
        if (p > 0)
            rig.console.continueLastResult();
        if (p % 2)
            rig.console.printReply(piece, read, QConsole::Complete);
        else
            rig.console.printCommandExecutionResults(piece, QConsole::Complete);
    }
    // A hang detector only.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.console.isPrinting(), 60000);
    QVERIFY(!rig.console.isLocked());

    const QStringList all = rig.paragraphs();
    QCOMPARE(all.first(), QString(">VER"));
    const QRegularExpressionMatch note = QRegularExpression("^\\.\\.\\. (\\d+) lines not shown$").match(all.at(1));
    QVERIFY2(note.hasMatch(), qPrintable(all.at(1)));
    const int left = note.captured(1).toInt();
    QCOMPARE(all.last(), QString(">"));
    const QStringList shown = all.mid(2, all.size() - 3);
    QCOMPARE(left + shown.size(), pieces * perPiece);
    for (int i = 0; i < shown.size(); ++i)
        QVERIFY2(shown.at(i) == QString::number(left + i), qPrintable(shown.at(i)));
}

// Results that come faster than the screen takes them, behind a long one:
// past the queue's bound in results or in characters, the oldest not yet
// printed give way to one note counting them; the newest are printed, and
// the lock and the prompt end as they would have.
void TestQConsole::printQueueKeepsTheNewest_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("size");
    QTest::addColumn<QConsole::ResultType>("type");
    QTest::addColumn<int>("dropped");
    // The queue holds the result on screen, the note, the newest results
    // and "END".
    QTest::newRow("many small parts") << PrintQueue::MaxQueuedResults + 5 << 4 << QConsole::Partial << 8;
    QTest::newRow("many small results") << PrintQueue::MaxQueuedResults + 5 << 4 << QConsole::Complete << 8;
    // Behind what the screen keeps of the long one, room for two of them.
    QTest::newRow("four of 200000 characters") << 4 << 200000 << QConsole::Partial << 2;
}

void TestQConsole::printQueueKeepsTheNewest()
{
    QFETCH(int, count);
    QFETCH(int, size);
    QFETCH(QConsole::ResultType, type);
    QFETCH(int, dropped);

    ConsoleRig rig;
    rig.run({"type:VER", "key:Return"});
    const int longSize = 3 * 1024 * 1024;
    rig.console.printCommandExecutionResults(QString(longSize, 'x'), QConsole::Partial);
    QVERIFY(rig.console.isPrinting());
    for (int i = 0; i < count; ++i)
        rig.console.printCommandExecutionResults(QString::number(i).rightJustified(size, 'r'), type);
    rig.console.printCommandExecutionResults(QStringLiteral("END"));
    // A hang detector only.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.console.isPrinting(), 60000);
    QVERIFY(!rig.console.isLocked());

    const QStringList all = rig.paragraphs();
    const QString note = dropped == 1 ? QStringLiteral("... 1 result not shown")
                                      : QStringLiteral("... %1 results not shown").arg(dropped);
    const int at = all.indexOf(note);
    QVERIFY2(at > 0, qPrintable(all.filter(QRegularExpression("^\\.\\.\\. ")).join('|')));
    // The long one shows its end, under the note of its start left out.
    QCOMPARE(all.mid(0, 2), (QStringList{">VER", QStringLiteral("... the first %1 bytes of the line below not shown")
                                                      .arg(longSize - PrintQueue::KeptChars)}));
    QCOMPARE(all.at(at - 1), QString(all.at(at - 1).size(), 'x'));
    // After the note, the newest results, each as a result of its kind.
    QStringList expected;
    if (type == QConsole::Complete)
        expected << "" << ">";
    for (int i = dropped; i < count; ++i) {
        expected << QString::number(i).rightJustified(size, 'r');
        if (type == QConsole::Complete)
            expected << "" << ">";
    }
    expected << "END" << "" << ">";
    // A long line shows in paragraphs of `LongestParagraph`.
    QStringList shown;
    for (const QString &p : all.mid(at + 1)) {
        if (!shown.isEmpty() && shown.last().size() % QConsole::LongestParagraph == 0 && p.startsWith('r'))
            shown.last() += p;
        else
            shown << p;
    }
    QCOMPARE(shown, expected);
}

// A fold paragraph emptied by the operator: Delete or Backspace beside it
// removes the fold, never the real line break behind or before it, so the
// next line is not pulled into the command. `pasted` goes in, paragraph
// `emptied` after the prompt's loses its text, then the steps run and
// Return sends the cursor's line.
void TestQConsole::emptiedFoldKeepsTheLineBreak_data()
{
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<int>("emptied");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("otherLine");

    QString a;
    for (int i = 0; i < 3000; ++i)
        a += QChar('0' + i % 10);
    // ">" + 1023, 1024, 953 characters, then the line "B".
    QTest::newRow("delete before an emptied last fold")
        << a + "\nB" << 2 << QStringList{"key:Left", "key:End", "key:Delete"} << a.left(2047) << "B";
    // "B", then 1024, 1024, 952 characters: the first paragraph of the
    // second line emptied, Backspace at the start of the next.
    QTest::newRow("backspace after an emptied line start")
        << "B\n" + a << 1 << QStringList{"para:2", "key:Backspace"} << a.mid(1024) << ">B";
}

void TestQConsole::emptiedFoldKeepsTheLineBreak()
{
    QFETCH(QString, pasted);
    QFETCH(int, emptied);
    QFETCH(QStringList, steps);
    QFETCH(QString, command);
    QFETCH(QString, otherLine);

    ConsoleRig rig;
    QSignalSpy exec(&rig.console, &QConsole::execCommand);
    rig.run({"paste:" + pasted});
    QTRY_VERIFY_WITH_TIMEOUT(!rig.console.isInserting(), 10000);
    QTextCursor cursor(rig.promptBlock(emptied));
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    rig.console.setTextCursor(cursor);
    rig.key(Qt::Key_Delete);
    QVERIFY(rig.promptBlock(emptied).text().isEmpty());

    rig.run(steps);
    rig.key(Qt::Key_Return);
    QCOMPARE(exec.count(), 1);
    QCOMPARE(exec.last().at(0).toString(), command);
    QVERIFY(rig.paragraphs().contains(otherLine));
}

// Qt takes U+FDD0 and U+FDD1 as paragraph breaks wherever they are put in:
// pasted, committed by an input method, cut and pasted again or recalled,
// they stay in the command that goes out.
void TestQConsole::breakingCharactersStayInTheCommand_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("command");

    const QString fdd0 = QString("a") + QChar(0xFDD0) + "b";
    const QString fdd1 = QString("a") + QChar(0xFDD1) + "b";
    QTest::newRow("pasted U+FDD0") << QStringList{"paste:" + fdd0} << fdd0;
    QTest::newRow("pasted U+FDD1") << QStringList{"paste:" + fdd1} << fdd1;
    QTest::newRow("committed by an input method") << QStringList{"ime:" + fdd0} << fdd0;
    QTest::newRow("cut and pasted twice")
        << QStringList{"paste:" + fdd0, "key:Shift+Home", "key:Ctrl+X", "key:Ctrl+V", "key:Ctrl+V"} << fdd0 + fdd0;
}

void TestQConsole::breakingCharactersStayInTheCommand()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, command);

    ConsoleRig rig;
    QSignalSpy exec(&rig.console, &QConsole::execCommand);
    rig.run(steps);
    rig.key(Qt::Key_Return);
    QCOMPARE(exec.count(), 1);
    QCOMPARE(exec.last().at(0).toString(), command);

    rig.console.printCommandExecutionResults(QStringLiteral("#AK"));
    rig.run({"key:Up", "key:Return"});
    QCOMPARE(exec.count(), 2);
    QCOMPARE(exec.last().at(0).toString(), command);
}

// A key, a click or Up while a long paste still goes in: the call returns
// with the paste still going in, and the input acts once all of it is in.
void TestQConsole::inputWaitsForAPaste_data()
{
    QTest::addColumn<QStringList>("steps"); // "click": a left click at (5, 5)
    QTest::addColumn<QString>("command");   // null: nothing is sent
    const QString paste = pointList().repeated(2);
    QTest::newRow("a letter, then Return") << QStringList{"type:Z", "key:Return"} << paste + "Z";
    QTest::newRow("Up, then Return") << QStringList{"key:Up", "key:Return"} << "VER";
    QTest::newRow("a click") << QStringList{"click"} << QString();
}

void TestQConsole::inputWaitsForAPaste()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, command);

    ConsoleRig rig;
    QSignalSpy exec(&rig.console, &QConsole::execCommand);
    rig.run({"type:VER", "key:Return", "result:#AK"});
    exec.clear();

    const QString paste = pointList().repeated(2);
    rig.run({"paste:" + paste});
    const QPoint at(5, 5);
    if (steps == QStringList{"click"})
        QTest::mouseClick(rig.console.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    else
        rig.run(steps);
    QVERIFY(rig.console.isInserting());
    QVERIFY(exec.isEmpty());
    // A hang detector only.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.console.isInserting(), 20000);
    QApplication::processEvents();
    if (command.isNull()) {
        // The click put the cursor where it points once the paste is in.
        QVERIFY(exec.isEmpty());
        QCOMPARE(rig.console.textCursor().position(), rig.console.cursorForPosition(at).position());
        QVERIFY(rig.console.toPlainText().remove(QLatin1Char('\n')).endsWith(paste));
    } else {
        QCOMPARE(exec.count(), 1);
        QCOMPARE(exec.last().at(0).toString(), command);
    }
}

// Ctrl+C or Ctrl+Insert with a selection copies it once and moves nothing.
void TestQConsole::copyWithASelectionCopiesOnce_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("inZone");
    QTest::newRow("Ctrl+C in the zone") << "Ctrl+C" << true;
    QTest::newRow("Ctrl+Ins in the zone") << "Ctrl+Ins" << true;
    QTest::newRow("Ctrl+C from the welcome text") << "Ctrl+C" << false;
    QTest::newRow("Ctrl+Ins from the welcome text") << "Ctrl+Ins" << false;
}

void TestQConsole::copyWithASelectionCopiesOnce()
{
    QFETCH(QString, key);
    QFETCH(bool, inZone);

    ConsoleRig rig;
    rig.run({"type:VERSION", inZone ? "key:Shift+Home" : "select:all"});
    const QTextCursor before = rig.console.textCursor();
    QSignalSpy changed(QApplication::clipboard(), &QClipboard::dataChanged);
    rig.run({"key:" + key});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(QApplication::clipboard()->text(), before.selectedText().replace(QChar::ParagraphSeparator, '\n'));
    QCOMPARE(rig.console.textCursor().position(), before.position());
    QCOMPARE(rig.console.textCursor().anchor(), before.anchor());
}

// Many results handed over at once, within one pass of the event loop: the
// console prints until the pass has used its time and queues the rest, so
// the queue's bound holds here too: the oldest not yet printed give way to
// one note, and the newest follow it in order.
void TestQConsole::resultsAtOnceKeepTheQueueBound()
{
    ConsoleRig rig;
    rig.run({"type:VER", "key:Return"});
    const int count = 3 * PrintQueue::MaxQueuedResults;
    for (int i = 0; i < count; ++i)
        rig.console.printCommandExecutionResults(QString::number(i), QConsole::Partial);
    rig.console.printCommandExecutionResults(QStringLiteral("END"));
    QVERIFY(rig.console.isPrinting());
    // A hang detector only.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.console.isPrinting(), 60000);
    QVERIFY(!rig.console.isLocked());

    const QStringList all = rig.paragraphs();
    const QStringList printed = all.mid(all.indexOf(">VER") + 1);
    const QRegularExpression noteText("^\\.\\.\\. (\\d+) results not shown$");
    int note = -1;
    for (int i = 0; i < printed.size() && note < 0; ++i)
        note = noteText.match(printed.at(i)).hasMatch() ? i : -1;
    QVERIFY(note > 0);
    const int dropped = noteText.match(printed.at(note)).captured(1).toInt();
    QStringList expected;
    for (int i = 0; i < note; ++i)
        expected << QString::number(i);
    expected << printed.at(note);
    for (int i = note + dropped; i < count; ++i)
        expected << QString::number(i);
    expected << "END" << "" << ">";
    QCOMPARE(printed, expected);
}

// Output printed while no command of the operator's runs never takes what is
// typed: a command typed at the prompt moves to the next prompt, the cursor
// where it stood; keys typed while output is still going onto the screen,
// or while a reply goes on under the prompt it took back, wait for the
// prompt and land there. Steps besides the rig's: "long" prints a result
// that takes several passes, "continue" lets the next result go on with
// the last one, "settle" waits until all is on screen.
void TestQConsole::typingWhileOutputPrints_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("tail"); // the last paragraphs
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("sent"); // what Return handed over; null: nothing

    QTest::newRow("typed before a line nobody asked for")
        << QStringList{"type:MW", "result:#STATUS:ALARM"} << QStringList{">", "#STATUS:ALARM", "", ">MW"} << 3
        << QString();
    QTest::newRow("the cursor inside the typed command")
        << QStringList{"type:MWI", "key:Left", "key:Left", "result:#STATUS:ALARM"}
        << QStringList{"#STATUS:ALARM", "", ">MWI"} << 2 << QString();
    QTest::newRow("typed while a long result prints")
        << QStringList{"type:M", "long", "type:WI", "settle", "type::1"} << QStringList{"END", "", ">MWI:1"} << 6
        << QString();
    QTest::newRow("typed while the reply goes on under its prompt")
        << QStringList{"type:VER", "key:Return", "result:1.0", "continue", "type:X", "result:2.0", "settle"}
        << QStringList{">VER", "1.0", "2.0", "", ">X"} << 2 << "VER";
    QTest::newRow("Return while a long result prints")
        << QStringList{"type:MRI", "long", "key:Return", "settle"} << QStringList{"END", "", ">MRI"} << 4 << "MRI";
}

void TestQConsole::typingWhileOutputPrints()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, tail);
    QFETCH(int, column);
    QFETCH(QString, sent);

    ConsoleRig rig;
    QSignalSpy exec(&rig.console, &QConsole::execCommand);
    QString lines;
    while (lines.size() < PrintQueue::KeptChars / 2)
        lines += QStringLiteral("a line of output\n");
    for (const QString &step : steps) {
        if (step == "long") {
            rig.console.printCommandExecutionResults(lines + "END", QConsole::Complete);
            QVERIFY(rig.console.isPrinting());
        } else if (step == "continue") {
            rig.console.continueLastResult();
            QVERIFY(rig.console.isLocked());
        } else if (step == "settle") {
            // A hang detector only.
            QVERIFY(QTest::qWaitFor([&] { return !rig.console.isPrinting(); }, 60000));
            QApplication::processEvents();
        } else {
            rig.run({step});
        }
    }
    const QStringList all = rig.paragraphs();
    QCOMPARE(all.mid(all.size() - tail.size()), tail);
    QCOMPARE(rig.column(), column);
    // What was typed last went nowhere else.
    const QString typed = tail.last().mid(1);
    QCOMPARE(rig.console.toPlainText().count(typed), 1);
    QCOMPARE(exec.isEmpty() ? QString() : exec.last().at(0).toString(), sent);
    QCOMPARE(rig.console.isLocked(), !sent.isNull() && sent == typed);
}

QTEST_MAIN(TestQConsole)
#include "tst_qconsole.moc"
