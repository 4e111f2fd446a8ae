// History on Up and Down, completion on Tab with its popup, and passwords
// kept out of the log and the history.

#include <QListWidget>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <functional>

#include "console/popupcompleter.h"
#include "console/ioc_shell_commands.h"
#include "support/console_rig.h"
#include "support/console_window_probe.h"

namespace {

// The IOC shell command names, as the EPICS console hands them over.
const QStringList &iocNames = iocShellCommandNames();
// Runs `inspect` on the completion popup while it is open: Tab waits in the
// popup's own event loop meanwhile. `inspect` must close the popup. The watch
// ends with its scope, so a Tab that opened no popup leaves nothing behind.
class PopupWatch
{
public:
    using Inspect = std::function<void(PopupCompleter *, PopupListWidget *)>;

    explicit PopupWatch(const Inspect &inspect)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [inspect] {
            auto *popup = qobject_cast<PopupCompleter *>(QApplication::activePopupWidget());
            if (!popup)
                return;
            inspect(popup, popup->findChild<PopupListWidget *>());
            // A check that failed inside `inspect` left before closing it.
            if (popup->isVisible())
                popup->reject();
        });
        m_timer.start(0);
    }

private:
    QTimer m_timer;
};

QStringList rows(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

// Runs commands as the operator would: typed, Return, then a result.
void execute(ConsoleRig &rig, const QStringList &commands)
{
    for (const QString &command : commands) {
        rig.type(command);
        rig.key(Qt::Key_Return);
        rig.console.printCommandExecutionResults(QStringLiteral("ok\n"));
    }
}

} // namespace

class TestConsoleHistory : public QObject
{
    Q_OBJECT

private slots:
    void history_data();
    void history();
    void historyStoresLineFeedsEscaped();
    void commandList_data();
    void commandList();
    void completion_data();
    void completion();
    void popupSize();
    void popupPlacement_data();
    void popupPlacement();
    void popupStaysOnTheScreen_data();
    void popupStaysOnTheScreen();
    void popupWithoutCurrentRow();
    void logTexts();
    void passwords_data();
    void passwords();
};

void TestConsoleHistory::history_data()
{
    QTest::addColumn<QStringList>("executed");
    QTest::addColumn<QString>("line");          // typed before the keys
    QTest::addColumn<QString>("keys");          // U for Up, D for Down
    QTest::addColumn<QStringList>("shown");     // the command line after each key

    QTest::newRow("repeated entries are skipped")
        << QStringList{"VER", "MST", "MST"} << "" << "UUUDD"
        << QStringList{"MST", "VER", "VER", "MST", "MST"};
    QTest::newRow("down right after running") << QStringList{"VER"} << "" << "D" << QStringList{"VER"};
    QTest::newRow("an empty entry clears the line")
        << QStringList{"VER", ""} << "X" << "U" << QStringList{""};
    QTest::newRow("empty history") << QStringList{} << "X" << "UD" << QStringList{"X", "X"};
    QTest::newRow("down stops at the newest")
        << QStringList{"A", "B", "C"} << "" << "UUUDDD" << QStringList{"C", "B", "A", "B", "C", "C"};
}

void TestConsoleHistory::history()
{
    QFETCH(QStringList, executed);
    QFETCH(QString, line);
    QFETCH(QString, keys);
    QFETCH(QStringList, shown);

    ConsoleRig rig;
    QSignalSpy added(&rig.console, &QConsole::commandAddedToHistory);
    execute(rig, executed);
    QCOMPARE(added.count(), executed.size());
    rig.type(line);

    QStringList seen;
    for (const QChar key : keys) {
        rig.key(key == 'U' ? Qt::Key_Up : Qt::Key_Down);
        seen.append(rig.lastParagraph().mid(1));
    }
    QCOMPARE(seen, shown);
    QCOMPARE(rig.column(), rig.lastParagraph().size());
}

void TestConsoleHistory::historyStoresLineFeedsEscaped()
{
    ConsoleRig rig;
    QSignalSpy added(&rig.console, &QConsole::commandAddedToHistory);
    rig.console.addCommandToHistory(QStringLiteral("A\nB"));
    QCOMPARE(added.count(), 1);
    QCOMPARE(added.at(0).at(0).toString(), QStringLiteral("A\\nB"));
    rig.key(Qt::Key_Up);
    QCOMPARE(rig.lastParagraph(), QStringLiteral(">A\\nB"));
}

// Sorted case-sensitively and kept as the owner spelled them.
void TestConsoleHistory::commandList_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("kept");

    QTest::newRow("upper case first") << QStringList{"b", "A", "a"} << QStringList{"A", "a", "b"};
    QTest::newRow("case-sensitive order") << QStringList{"Zeta", "alpha"} << QStringList{"Zeta", "alpha"};
    QTest::newRow("duplicates stay") << QStringList{"VER", "MST", "VER"} << QStringList{"MST", "VER", "VER"};
}

void TestConsoleHistory::commandList()
{
    QFETCH(QStringList, given);
    QFETCH(QStringList, kept);
    QConsole console(nullptr);
    console.setCommandList(given);
    QCOMPARE(console.commandList(), kept);
}

void TestConsoleHistory::completion_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("offered");   // the popup's rows; empty: no popup
    QTest::addColumn<QString>("popupKeys");     // D Down, T Tab, R Return, E Escape
    QTest::addColumn<QString>("line");          // the command line afterwards

    const QStringList ver{"VER", "VERSION"};
    QTest::newRow("several: first row at once")
        << ver << "v" << ver << "R" << "VER";
    QTest::newRow("several: down and tab") << ver << "v" << ver << "DT" << "VERSION";
    QTest::newRow("several: escape") << ver << "ve" << ver << "E" << "ve";
    QTest::newRow("one match") << ver << "vers" << QStringList{} << "" << "VERSION";
    QTest::newRow("no match") << ver << "mst" << QStringList{} << "" << "mst";
    QTest::newRow("empty line lists all")
        << QStringList{"VER", "MST"} << "" << QStringList{"MST", "VER"} << "T" << "MST";
    QTest::newRow("empty line, list of one") << QStringList{"VER"} << "" << QStringList{} << "" << "VER";
    QTest::newRow("empty line, no list") << QStringList{} << "" << QStringList{} << "" << "\t";
    QTest::newRow("names keep their case") << iocNames << "IOCIN" << QStringList{} << "" << "iocInit";
}

void TestConsoleHistory::completion()
{
    QFETCH(QStringList, commands);
    QFETCH(QString, typed);
    QFETCH(QStringList, offered);
    QFETCH(QString, popupKeys);
    QFETCH(QString, line);

    ConsoleRig rig;
    rig.console.setCommandList(commands);
    rig.type(typed);

    QStringList seen;
    const PopupWatch watch([&](PopupCompleter *, PopupListWidget *list) {
        seen = rows(list);
        for (const QChar key : popupKeys) {
            const Qt::Key k = key == 'D' ? Qt::Key_Down
                              : key == 'T' ? Qt::Key_Tab
                              : key == 'R' ? Qt::Key_Return
                                           : Qt::Key_Escape;
            QTest::keyClick(list, k);
        }
    });
    rig.key(Qt::Key_Tab);

    QCOMPARE(seen, offered);
    QVERIFY(!QApplication::activePopupWidget());
    QCOMPARE(rig.lastParagraph(), ">" + line);
    QCOMPARE(rig.column(), rig.lastParagraph().size());
}

// As tall as its rows below 200 pixels, as wide as the widest name and seven
// spaces plus 300; the first row current but not selected, the list focused.
void TestConsoleHistory::popupSize()
{
    for (const QStringList &names : {QStringList{"VER", "VERSION"}, iocNames}) {
        ConsoleRig rig;
        rig.console.setCommandList(names);
        bool checked = false;
        const PopupWatch watch([&](PopupCompleter *popup, PopupListWidget *list) {
            const QFontMetrics metrics(list->item(0)->font());
            int widest = 0;
            for (const QString &name : names)
                widest = qMax(widest, metrics.horizontalAdvance(name + "       "));
            QCOMPARE(list->width(), widest + 300);
            QCOMPARE(popup->size(), list->size());

            const int row = list->sizeHintForRow(0);
            const int frame = list->contentsMargins().top() + list->contentsMargins().bottom();
            const int fitting = qMin(names.size(), (200 - frame - 1) / row);
            QCOMPARE(list->height(), frame + fitting * row);
            QVERIFY(list->height() <= 200);
            QCOMPARE(list->verticalScrollBar()->isVisible(), names.size() > fitting);
            QCOMPARE(list->verticalScrollBar()->isVisible(), names.size() > 2);

            QCOMPARE(QApplication::focusWidget(), list);
            QCOMPARE(list->currentRow(), 0);
            QVERIFY(list->selectedItems().isEmpty());
            checked = true;
            QTest::keyClick(list, Qt::Key_Escape);
        });
        rig.key(Qt::Key_Tab);
        QVERIFY(checked);
        QCOMPARE(rig.lastParagraph(), QStringLiteral(">"));
    }
}

// Below the cursor's rectangle, or above it when it would pass the screen's height.
void TestConsoleHistory::popupPlacement_data()
{
    QTest::addColumn<bool>("nearBottom");
    QTest::newRow("below the cursor") << false;
    QTest::newRow("above the cursor near the bottom") << true;
}

void TestConsoleHistory::popupPlacement()
{
    QFETCH(bool, nearBottom);

    ConsoleRig rig;
    rig.console.setCommandList({"VER", "VERSION"});
    const int screenHeight = rig.console.screen()->geometry().height();
    rig.console.move(0, nearBottom ? screenHeight - 80 : 0);
    QTRY_COMPARE(rig.console.pos().y(), nearBottom ? screenHeight - 80 : 0);

    const QRect r = rig.console.cursorRect();
    QPoint placed;
    int height = 0;
    const PopupWatch watch([&](PopupCompleter *popup, PopupListWidget *) {
        // Where its frame starts, also where the platform draws one round a popup.
        const QMargins frame = popup->windowHandle()->frameMargins();
        placed = popup->geometry().topLeft() - QPoint(frame.left(), frame.top());
        height = popup->sizeHint().height();
    });
    rig.key(Qt::Key_Tab);

    QVERIFY(height > 0);
    if (nearBottom)
        QCOMPARE(placed, rig.console.mapToGlobal(r.topRight()) - QPoint(0, height));
    else
        QCOMPARE(placed, rig.console.mapToGlobal(r.bottomRight()));
}

// A console at the screen's right edge (or in its corner): the popup opens
// inside the screen's available area, as every window does.
void TestConsoleHistory::popupStaysOnTheScreen_data()
{
    QTest::addColumn<bool>("bottom");
    QTest::newRow("at the right edge") << false;
    QTest::newRow("in the bottom right corner") << true;
}

void TestConsoleHistory::popupStaysOnTheScreen()
{
    QFETCH(bool, bottom);

    ConsoleRig rig;
    rig.console.setCommandList({"VER", "VERSION"});
    const QRect screen = rig.console.screen()->availableGeometry();
    const QPoint at(screen.right() - 100, bottom ? screen.bottom() - 80 : screen.top());
    rig.console.move(at);
    QTRY_COMPARE(rig.console.pos(), at);

    QRect placed;
    const PopupWatch watch([&](PopupCompleter *popup, PopupListWidget *) { placed = popup->frameGeometry(); });
    rig.key(Qt::Key_Tab);

    QVERIFY(placed.isValid());
    QVERIFY2(screen.contains(placed), qPrintable(QString("popup %1,%2 %3x%4 on a screen of %5x%6")
                                                      .arg(placed.x())
                                                      .arg(placed.y())
                                                      .arg(placed.width())
                                                      .arg(placed.height())
                                                      .arg(screen.width())
                                                      .arg(screen.height())));
}

// Tab or Return with no current row chooses nothing and keeps the popup open.
void TestConsoleHistory::popupWithoutCurrentRow()
{
    PopupCompleter popup({"VER", "VERSION"});
    auto *list = popup.findChild<PopupListWidget *>();
    QSignalSpy finished(&popup, &QDialog::finished);
    popup.show();
    list->setCurrentItem(nullptr);
    QTest::keyClick(list, Qt::Key_Tab);
    QTest::keyClick(list, Qt::Key_Return);
    QVERIFY(finished.isEmpty());
    QVERIFY(popup.selected().isEmpty());
    popup.hide();
}

void TestConsoleHistory::logTexts()
{
    probe::LogCapture log({consoleLogger});
    {
        ConsoleRig rig;
        rig.console.setCommandList({"VER", "VERSION"});
        rig.type("v");
        const PopupWatch watch([](PopupCompleter *, PopupListWidget *list) { QTest::keyClick(list, Qt::Key_Return); });
        rig.key(Qt::Key_Tab);
    }
    const QString text = log.text();
    for (const char *line :
         {"[info] QConsole initialized", "[trace] QConsole setPrompt called, newPrompts = >, display = true",
          "[trace] QConsole handleTabKeyPress\n", "[trace] selected called",
          "[trace] PopupCompleter onItemActivated called, event = VER", "[trace] PopupCompleter destroyed",
          "[trace] PopupListWidget destroyed", "[debug] QConsole m_commands = VER, VERSION"}) {
        QVERIFY2(text.contains(QLatin1String(line)), line);
    }
    QVERIFY(!text.contains("QConsole destroyed"));
}

// A password typed, completed, recalled or executed never shows in the log,
// and Up never brings it back.
void TestConsoleHistory::passwords_data()
{
    QTest::addColumn<QString>("typed");         // Tab after it
    QTest::addColumn<QString>("inPopup");       // typed into the popup, if one opens, then Return
    QTest::addColumn<QString>("argument");      // typed after the Tab
    QTest::addColumn<QString>("sent");

    QTest::newRow("typed in lower case") << "password:s3cret" << "" << "" << "password:s3cret";
    QTest::newRow("completed") << "passw" << "" << "s3cret" << "PASSWORD:s3cret";
    // The popup took the keys meant for the command line.
    QTest::newRow("typed into the popup") << "password:" << "s3cret" << "s3cret" << "PASSWORD:s3cret";
    QTest::newRow("set, after blanks") << "  setpsw " << "" << "s3cret" << "  setpsw s3cret";
    // The word counts wherever it stands in the line, in any case.
    QTest::newRow("reset behind another command") << "MRI RESETPSW:" << "" << "s3cret" << "MRI RESETPSW:s3cret";
    QTest::newRow("mixed case behind a word") << "echo PAsSwOrd:" << "" << "s3cret" << "echo PAsSwOrd:s3cret";
}

void TestConsoleHistory::passwords()
{
    QFETCH(QString, typed);
    QFETCH(QString, inPopup);
    QFETCH(QString, argument);
    QFETCH(QString, sent);

    probe::LogCapture log({consoleLogger});
    ConsoleRig rig;
    rig.console.setCommandList({"VER", "PASSWORD:", "PASSWORD:?"});
    execute(rig, {"VER"});
    QSignalSpy exec(&rig.console, &QConsole::execCommand);
    QSignalSpy added(&rig.console, &QConsole::commandAddedToHistory);

    rig.type(typed);
    {
        const PopupWatch watch([&](PopupCompleter *, PopupListWidget *list) {
            QTest::keyClicks(list, inPopup);
            QTest::keyClick(list, Qt::Key_Return);
        });
        rig.key(Qt::Key_Tab);
    }
    rig.type(argument);
    rig.key(Qt::Key_Return);
    QCOMPARE(exec.count(), 1);
    QCOMPARE(exec.at(0).at(0).toString(), sent);
    QVERIFY(added.isEmpty());

    rig.console.printCommandExecutionResults(QStringLiteral("#AK\n"));
    rig.key(Qt::Key_Up);
    QCOMPARE(rig.lastParagraph(), QStringLiteral(">VER"));
    rig.key(Qt::Key_Down);
    QCOMPARE(rig.lastParagraph(), QStringLiteral(">VER"));

    QVERIFY(!log.text().contains("s3cret"));
    // Keys that type text are logged as a star, so no part of it leaks.
    QVERIFY(!log.text().contains(QRegularExpression("keyPressEvent called, e = [^*\\s]")));
    QVERIFY(log.text().contains("keyPressEvent called, e = *"));
    QVERIFY(log.text().contains("pExecCommand called, command = "));
}

QTEST_MAIN(TestConsoleHistory)
#include "tst_console_history.moc"
