// Printing results into the console widget, beside the floor of the same
// lines inserted as plain text into a bare text edit; one keystroke in a
// console full of results, beside one in an empty console; and one huge
// result (10 MB in lines, and one paragraph without blanks): the largest gap
// in the GUI thread's event handling while it is printed, and the total time
// beside the same shown text, in the same paragraphs, put into a bare text
// edit as plain text.
// Then a command of 100 kB without a blank pasted as one line: the largest
// gap while it goes in, one keystroke, Return and Up recalling it, beside the
// same text in the same paragraphs pasted into a bare QTextEdit (the widget
// the console is) and keys typed there. And a reply of 16 MB in 10-character
// lines from the simulated supply to a command typed in the console window:
// the largest gap from Return until the reply is read, classified and
// printed, beside the same shown bytes put into a bare QTextEdit.
// Then a reply of 1 MB of "#NAK" lines handed to the console window, on an
// empty screen and after a reply of 3 MiB: the largest gap while its lines
// are classified and printed, beside a reply of as many lines of the same
// length without a refusal. And a key pressed at once after a paste of 4 MB:
// the largest gap until the paste and the key are in, beside the same paste
// without the key. Then HELP typed in the console window against a simulated
// supply that answers it with lines without end: the largest gap in the GUI
// thread over 3 s of the flood, beside a bare text edit holding as much of
// the same lines as the screen keeps dropping its oldest line (the least a
// screen of bounded size pays per line it drops); and a "#NAK:5 " reply
// followed by one line of 800,000 and of 1,500,000 characters, beside the
// same text printed as a plain result. The closing verdict is given on every
// row with a target.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_console_print [results] [rounds]

#include "bench_boxes.h"
#include "bench_median.h"
#include "bench_verdict.h"
#include "console/consoledialog.h"
#include "console/qconsole.h"
#include "device/tcp_socket_manager.h"
#include "sim/simulated_supply.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTextDocument>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Every reply arrives in an event of its own, so the screen catches up in
// between, as it does while the console is in use.
template <typename Print>
double timePrints(int results, Print print)
{
    const QString line = QString(QStringLiteral("0123456789")).repeated(10);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < results; ++i) {
        print(line);
        QApplication::processEvents();
    }
    return timer.nsecsElapsed() / 1e6;
}

// A console as its windows show it: the prompt, 800 x 500 pixels, on screen
// (with the keyboard focus, for a paste).
void showConsole(QConsole &console, bool focused = false)
{
    console.setPrompt(QStringLiteral(">"), true);
    console.resize(800, 500);
    console.show();
    if (focused)
        console.setFocus();
    QApplication::processEvents();
}

double consolePrint(int results, QConsole *&kept)
{
    auto *console = new QConsole(nullptr);
    showConsole(*console);
    const double ms = timePrints(results, [console](const QString &line) {
        console->printCommandExecutionResults(line, QConsole::Complete);
    });
    kept = console;
    return ms;
}

double bareInsert(int results)
{
    QTextEdit edit;
    edit.resize(800, 500);
    edit.show();
    QApplication::processEvents();
    return timePrints(results, [&edit](const QString &line) {
        edit.moveCursor(QTextCursor::End);
        edit.insertPlainText(QStringLiteral("\n") + line);
    });
}

// Sends one key to `widget`, as the keyboard does.
void key(QWidget *widget, Qt::Key k, const QString &text = QString(),
         Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, k, modifiers, text);
    QKeyEvent release(QEvent::KeyRelease, k, modifiers, text);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

// Mean time of one key and the repaint it asks for, in microseconds.
double keystrokeUs(QWidget *edit, int keys = 20, Qt::Key pressed = Qt::Key_A,
                   Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QString text = pressed == Qt::Key_A ? QStringLiteral("a") : QString();
    edit->setFocus();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < keys; ++i) {
        key(edit, pressed, text, modifiers);
        QApplication::processEvents();
    }
    return timer.nsecsElapsed() / 1e3 / keys;
}

struct Held {
    double totalMs = 0;
    double gapMs = 0; // longest stretch without a pass of the event loop
};

// The rounds of a measure and of its floor.
struct HeldRounds {
    std::vector<double> total, gap, floorTotal, floorGap;
    void add(const Held &figure, const Held &floor)
    {
        total.push_back(figure.totalMs);
        gap.push_back(figure.gapMs);
        floorTotal.push_back(floor.totalMs);
        floorGap.push_back(floor.gapMs);
    }
};

// A timer that fires on every pass of the event loop and notes how long the
// thread went without one: the longest such stretch, and how many passed
// 100 ms. It runs from its construction.
class GapMeter
{
public:
    GapMeter()
    {
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [this] { mark(); });
        clock.start();
        tick.start(0);
    }
    void mark()
    {
        const qint64 now = clock.nsecsElapsed();
        const double gap = (now - last) / 1e6;
        longestMs = std::max(longestMs, gap);
        over100 += gap > 100 ? 1 : 0;
        last = now;
    }
    double elapsedMs() const { return clock.nsecsElapsed() / 1e6; }

    double longestMs = 0;
    int over100 = 0;

private:
    QElapsedTimer clock;
    QTimer tick;
    qint64 last = 0;
};

// Runs `start`, then the event loop until `done`, and notes the longest
// stretch without a pass of the event loop.
template <typename Start, typename Done>
Held measureHeld(Start start, Done done)
{
    GapMeter meter;
    start();
    meter.mark();
    while (!done())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::processEvents();
    meter.mark();
    return {meter.elapsedMs(), meter.longestMs};
}

// What the console shows of `result`: its last lines, as many as the screen
// keeps.
QString shownOf(const QString &result)
{
    int from = qMax(0, result.size() - PrintQueue::KeptChars);
    if (from > 0) {
        const int lineStart = result.indexOf(QLatin1Char('\n'), from - 1) + 1;
        if (lineStart > 0 && lineStart < result.size())
            from = lineStart;
    }
    for (int lines = QStringView(result).mid(from).count(QLatin1Char('\n')); lines >= PrintQueue::KeptLines; --lines)
        from = result.indexOf(QLatin1Char('\n'), from) + 1;
    return result.mid(from);
}

// `text` in the paragraphs the console lays it out in: a line longer than
// `QConsole::LongestParagraph` is broken every that many characters.
QString inParagraphs(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / QConsole::LongestParagraph + 1);
    int column = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            column = 0;
        } else if (column == QConsole::LongestParagraph) {
            out += QLatin1Char('\n');
            column = 0;
        }
        if (c != QLatin1Char('\n'))
            ++column;
        out += c;
    }
    return out;
}

Held consoleHuge(const QString &result)
{
    QConsole console(nullptr);
    showConsole(console);
    return measureHeld([&] { console.printCommandExecutionResults(result, QConsole::Complete); },
                       [&] { return !console.isPrinting() && (console.document()->size(), true); });
}

Held bareHuge(const QString &shown)
{
    QTextEdit edit;
    edit.resize(800, 500);
    edit.show();
    QApplication::processEvents();
    const QString paragraphs = inParagraphs(shown);
    return measureHeld([&] { edit.setPlainText(paragraphs); }, [&] { return (edit.document()->size(), true); });
}

void pressCtrlV(QWidget *edit)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(edit, &press);
}

struct PasteFigures {
    double gapMs = 0;  // largest gap while the paste goes in
    double keyUs = 0;  // one letter typed after it
    double returnUs = 0;
    double upGapMs = 0; // largest gap while Up recalls it (console only)
};

// The command pasted into a console, a letter typed ten times behind it,
// then Return, and Up on the next prompt recalling it.
PasteFigures consolePaste(const QString &command)
{
    QConsole console(nullptr);
    showConsole(console, true);
    QApplication::clipboard()->setText(command);
    PasteFigures f;
    f.gapMs = measureHeld([&] { pressCtrlV(&console); }, [&] { return !console.isInserting(); }).gapMs;
    f.keyUs = keystrokeUs(&console, 10);
    f.returnUs = keystrokeUs(&console, 1, Qt::Key_Return);
    console.printCommandExecutionResults(QStringLiteral("#AK\r\n"));
    QApplication::processEvents();
    f.upGapMs = measureHeld(
                    [&] {
                        QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
                        QApplication::sendEvent(&console, &up);
                    },
                    [&] { return !console.isInserting(); })
                    .gapMs;
    return f;
}

// A letter typed right after the paste returns, while most of it has still
// to go in: the key puts in the rest first.
double consoleKeyDuringPasteUs(const QString &command)
{
    QConsole console(nullptr);
    showConsole(console, true);
    QApplication::clipboard()->setText(command);
    pressCtrlV(&console);
    return keystrokeUs(&console, 1);
}

// The floor: a bare QTextEdit (the console's own widget type) holding ">" as
// the console holds its prompt, the same command pasted in the paragraphs
// the console lays it out in, then the same keys.
PasteFigures barePaste(const QString &command)
{
    QTextEdit edit;
    edit.setAcceptRichText(false);
    edit.setPlainText(QStringLiteral(">"));
    edit.moveCursor(QTextCursor::End);
    edit.resize(800, 500);
    edit.show();
    edit.setFocus();
    QApplication::processEvents();
    QApplication::clipboard()->setText(inParagraphs(QStringLiteral(">") + command).mid(1));
    PasteFigures f;
    f.gapMs = measureHeld([&] { pressCtrlV(&edit); }, [] { return true; }).gapMs;
    f.keyUs = keystrokeUs(&edit, 10);
    f.returnUs = keystrokeUs(&edit, 1, Qt::Key_Return);
    return f;
}

// A reply as the console window meets it in use: the window connected to
// the simulated supply, "MST" typed, and `reply` the supply's answer. The
// gap is taken from Return until the console is free again. `shown` tells
// whether the reply's last line came on screen; without it the run has no
// figure.
Held consoleWindowReply(const QByteArray &reply, const QString &lastLine, bool *shown)
{
    *shown = false;
    SimulatedSupply sim;
    if (!sim.start())
        return {-1, -1};
    sim.replaceReply(QStringLiteral("MST"), reply, 1);
    ConsoleDialog dialog(nullptr);
    dialog.resize(800, 500);
    dialog.connectToServer(QStringLiteral("127.0.0.1"), sim.portText(), 20000);
    QElapsedTimer opening;
    opening.start();
    while (!dialog.isVisible() && opening.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    auto *console = dialog.findChild<QConsole *>(QStringLiteral("textEditConsole"));
    if (!dialog.isVisible() || !console)
        return {-1, -1};
    console->setFocus();
    for (const QChar c : QStringLiteral("MST"))
        key(console, Qt::Key(c.unicode()), QString(c));
    QApplication::processEvents();
    const Held held = measureHeld([&] { key(console, Qt::Key_Return); },
                                  [&] { return !console->isLocked() && !console->isPrinting(); });
    const QString text = console->toPlainText();
    *shown = text.contains(lastLine + QLatin1Char('\n'));
    return held;
}

// A reply handed to a console window that printed `before` first.
Held consoleWindowReplyAfter(const QString &before, const QString &reply)
{
    ConsoleDialog dialog(nullptr);
    dialog.resize(800, 500);
    dialog.show();
    QApplication::processEvents();
    auto *console = dialog.findChild<QConsole *>(QStringLiteral("textEditConsole"));
    const auto hand = [&](const QString &text) {
        QMetaObject::invokeMethod(&dialog, "onMessageReady", Qt::DirectConnection, Q_ARG(QString, text));
    };
    if (!before.isEmpty()) {
        hand(before);
        while (console->isPrinting())
            QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return measureHeld([&] { hand(reply); }, [&] { return !console->isPrinting(); });
}

// A paste, with a letter pressed at once behind it (`key`) or not.
Held consolePasteThenKey(const QString &command, bool key)
{
    QConsole console(nullptr);
    showConsole(console, true);
    QApplication::clipboard()->setText(command);
    return measureHeld(
        [&] {
            pressCtrlV(&console);
            if (key) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
                QApplication::sendEvent(&console, &press);
            }
        },
        [&] { return !console.isInserting(); });
}

Held bareReply(const QString &shown)
{
    QTextEdit edit;
    edit.setAcceptRichText(false);
    edit.resize(800, 500);
    edit.show();
    QApplication::processEvents();
    return measureHeld([&] { edit.setPlainText(shown); }, [&] { return (edit.document()->size(), true); });
}

// The console window against a supply that answers HELP with "a line of
// the help text" without end, as fast as the socket takes them: the largest
// gap in the GUI thread over `ms` of the flood, and how many gaps were over
// 100 ms.
struct Flood {
    double gapMs = 0;
    int over100 = 0;
    int boxes = 0;
    // Lines of the flood the console's line client read; negative when the
    // supply could not start.
    double linesRead = -1;
};

// A flood run measures something only when the flood was read: at least
// this many lines in its time.
constexpr double FloodLinesAtLeast = 1000;

bool pumpUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

Flood consoleWindowFlood(int ms)
{
    const int boxesBefore = bench::boxes().shown;
    SimulatedSupply sim;
    Flood f;
    if (!sim.start())
        return f;
    f.linesRead = 0;
    sim.floodLines(QStringLiteral("HELP"), QByteArrayLiteral("a line of the help text\r\n"));
    {
        ConsoleDialog dialog(nullptr);
        dialog.resize(800, 500);
        // What the client reads of the flood, counted in lines.
        if (auto *client = dialog.findChild<TcpSocketManager *>())
            QObject::connect(client, &TcpSocketManager::messageReady,
                             [&f](const QString &message) { f.linesRead += message.count(QLatin1Char('\n')); });
        dialog.connectToServer(QStringLiteral("127.0.0.1"), QString::number(sim.port()), 2000);
        auto *console = dialog.findChild<QConsole *>(QStringLiteral("textEditConsole"));
        pumpUntil([&] { return dialog.isVisible() && !console->isLocked(); }, 5000);
        console->setFocus();
        for (const QChar c : QStringLiteral("HELP")) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (c.unicode() - 'A'), Qt::ShiftModifier, QString(c));
            QApplication::sendEvent(console, &press);
        }
        QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(console, &ret);

        {
            GapMeter meter;
            while (meter.elapsedMs() < ms)
                QApplication::processEvents(QEventLoop::AllEvents, 5);
            meter.mark();
            f.gapMs = meter.longestMs;
            f.over100 = meter.over100;
        }
        dialog.close();
    }
    f.boxes = bench::boxes().shown - boxesBefore;
    return f;
}

// The floor: a bare text edit holding as much of the same lines as the
// console's screen keeps at most, dropping its oldest line.
double bareDropOldest()
{
    QTextEdit edit;
    edit.resize(800, 500);
    edit.show();
    edit.document()->setUndoRedoEnabled(false);
    QString lines;
    while (lines.size() < PrintQueue::MaxDocumentChars)
        lines += QStringLiteral("a line of the help text\n");
    edit.setPlainText(lines);
    edit.moveCursor(QTextCursor::End);
    QApplication::processEvents();
    return measureHeld(
               [&] {
                   QTextCursor cursor(edit.document());
                   cursor.setPosition(edit.document()->begin().next().position(), QTextCursor::KeepAnchor);
                   cursor.removeSelectedText();
               },
               [] { return true; })
        .gapMs;
}

bench::Verdict verdict;

// The longest the GUI thread may go without handling events while a huge
// result is printed.
constexpr double HugeGapMs = 100.0;

// One row of the report: `format` takes the median of `figures`, the median
// of `floors` and the median of the rounds' ratios; the row's target and
// whether it is met follow, when it has one, and the verdict is given on
// it.
// A non-empty `missing` says why the row has no figure; `check`, when
// given, checks the work the rounds did.
void ratioRow(const char *format, const std::string &what, const std::vector<double> &figures,
              const std::vector<double> &floors, double ratioLimit = bench::noLimit,
              double limit = bench::noLimit, const char *unit = "ms", const std::string &missing = "",
              const std::function<void(bench::Row &)> &check = nullptr)
{
    bench::Row r = bench::row(what, figures, floors, ratioLimit, limit, unit);
    r.require(missing.empty(), missing);
    if (check)
        check(r);
    std::printf(format, r.figure, r.floor, r.ratio);
    if (ratioLimit < bench::noLimit || limit < bench::noLimit) {
        verdict.add(r);
        std::printf("   target %s: %s", r.target().c_str(), r.mark());
        if (!r.missing.empty())
            std::printf(" (%s)", r.missing.c_str());
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    bench::answerBoxes();
    const int results = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 2000;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 5;

    std::vector<double> printMs, floorMs, fullKeyUs, emptyKeyUs;
    for (int r = 0; r < rounds; ++r) {
        QConsole *full = nullptr;
        printMs.push_back(consolePrint(results, full));
        floorMs.push_back(bareInsert(results));

        QConsole empty(nullptr);
        showConsole(empty);
        // Taken in turns, so a change in the machine's load hits both alike.
        for (int batch = 0; batch < 10; ++batch) {
            fullKeyUs.push_back(keystrokeUs(full));
            emptyKeyUs.push_back(keystrokeUs(&empty));
        }
        delete full;
    }

    std::printf("Console printing, median of %d rounds and of the rounds' ratios\n", rounds);
    ratioRow(qPrintable(QStringLiteral("  %1 complete results of 100 characters  %8.1f ms   floor (bare "
                                       "text edit) %8.1f ms   %5.2f x floor")
                            .arg(results)),
             std::to_string(results) + " results printed", printMs, floorMs, 3.0);
    ratioRow("  one keystroke after them               %8.1f us   floor (empty console)  %8.1f us"
             "   %5.2f x floor",
             "one keystroke after the results", fullKeyUs, emptyKeyUs, 2.0, bench::noLimit, "us");

    QString lines;
    while (lines.size() < 10 * 1000 * 1000)
        lines += QString(QStringLiteral("0123456789")).repeated(10) + QLatin1Char('\n');
    const QString paragraph(64 * 1024, QLatin1Char('x'));
    struct Case {
        const char *name;
        QString text;
    };
    for (const Case &c : {Case{"10 MB in 100-character lines", lines},
                          Case{"64 KiB, one paragraph without blanks", paragraph}}) {
        HeldRounds held;
        for (int r = 0; r < rounds; ++r) {
            const Held printed = consoleHuge(c.text);
            held.add(printed, bareHuge(shownOf(c.text)));
        }
        const auto &[total, gap, floorTotal, floorGap] = held;
        std::printf("  one result, %s (%s shown)\n", c.name,
                    c.text.size() > PrintQueue::KeptChars ? "its end" : "all");
        ratioRow("    largest GUI gap  %8.1f ms   floor (bare text edit, setPlainText) %8.1f ms"
                 "   %5.2f x floor",
                 std::string("one result, ") + c.name + ", largest GUI gap", gap, floorGap,
                 bench::noLimit, HugeGapMs);
        ratioRow("    total time       %8.1f ms   floor (bare text edit, setPlainText) %8.1f ms"
                 "   %5.2f x floor",
                 "", total, floorTotal);
    }

    // 100 kB of waveform points without a blank: no break opportunity at all.
    QString command = QStringLiteral("WAVE:POINTS:");
    for (int i = 0; command.size() < 100 * 1000; ++i)
        command += QString::number((i % 2000) / 1000.0, 'f', 3) + QLatin1Char(',');
    command.truncate(100 * 1000);
    {
        std::vector<double> gap, key, ret, up, during, floorGap, floorKey, floorRet;
        for (int r = 0; r < rounds; ++r) {
            const PasteFigures c = consolePaste(command);
            const PasteFigures b = barePaste(command);
            gap.push_back(c.gapMs);
            key.push_back(c.keyUs);
            ret.push_back(c.returnUs);
            up.push_back(c.upGapMs);
            during.push_back(consoleKeyDuringPasteUs(command));
            floorGap.push_back(b.gapMs);
            floorKey.push_back(b.keyUs);
            floorRet.push_back(b.returnUs);
        }
        std::printf("  a command of 100 kB without blanks pasted as one line; floors: the same text in the same\n"
                    "  paragraphs pasted into a bare QTextEdit, and the same keys typed there (target <= 2)\n");
        ratioRow("    largest GUI gap, paste      %8.1f ms   floor %8.1f ms   %5.2f x floor",
                 "100 kB command pasted, largest GUI gap", gap, floorGap, 2.0);
        ratioRow("    one keystroke after it      %8.1f us   floor %8.1f us   %5.2f x floor",
                 "one keystroke after a 100 kB command", key, floorKey, 2.0, bench::noLimit, "us");
        ratioRow("    Return                      %8.1f us   floor %8.1f us   %5.2f x floor",
                 "Return after a 100 kB command", ret, floorRet, 2.0, bench::noLimit, "us");
        ratioRow("    largest GUI gap, Up recall  %8.1f ms   floor (the paste's) %8.1f ms"
                 "   %5.2f x floor",
                 "100 kB command recalled by Up, largest GUI gap", up, floorGap, 2.0);
        ratioRow("    a keystroke while the paste still goes in (puts in the rest first; no target)\n"
                 "                                %8.1f us   floor (one after it) %8.1f us   %5.2f x floor",
                 "", during, floorKey);
    }

    QByteArray reply;
    reply.reserve(16 * 1000 * 1000);
    while (reply.size() < 16 * 1000 * 1000 - 10)
        reply += "123456789\n";
    reply += "12345678\r\n";
    {
        HeldRounds held;
        int unshown = 0;
        const QString replyText = QString::fromLatin1(reply);
        for (int r = 0; r < rounds; ++r) {
            bool shown = false;
            const Held printed = consoleWindowReply(reply, QStringLiteral("12345678"), &shown);
            if (!shown)
                ++unshown;
            held.add(printed, bareReply(shownOf(replyText)));
        }
        const auto &[total, gap, floorTotal, floorGap] = held;
        std::printf("  a reply of 16 MB in 10-character lines from the supply to a command typed in the console\n"
                    "  window (its end shown); floor: the shown bytes put into a bare QTextEdit with setPlainText\n");
        ratioRow("    largest GUI gap  %8.1f ms   floor %8.1f ms   %5.2f x floor",
                 "16 MB reply, largest GUI gap", gap, floorGap, 2.0, bench::noLimit, "ms",
                 unshown ? std::to_string(unshown) + " of the rounds never showed the reply's end" : "");
        ratioRow("    total time       %8.1f ms   floor %8.1f ms   %5.2f x floor", "", total,
                 floorTotal);
    }

    // A largest GUI gap beside its floor, within 2 x and under 100 ms.
    const auto verdictRow = [&](const char *what, const std::vector<double> &figures,
                                const std::vector<double> &floors) {
        ratioRow("    largest GUI gap  %8.1f ms   floor %8.1f ms   %5.2f x floor", what, figures,
                 floors, 2.0, 100.0);
    };

    QString refusals, plainLines, before(3 * 1024 * 1024 - 2, QLatin1Char('x'));
    before += QStringLiteral("\r\n");
    while (refusals.size() < 1000 * 1000) {
        refusals += QStringLiteral("#NAK:01\r\n");
        plainLines += QStringLiteral("#MRI:01\r\n");
    }
    for (const bool afterBig : {false, true}) {
        std::vector<double> gap, floorGap;
        for (int r = 0; r < rounds; ++r) {
            gap.push_back(consoleWindowReplyAfter(afterBig ? before : QString(), refusals).gapMs);
            floorGap.push_back(consoleWindowReplyAfter(afterBig ? before : QString(), plainLines).gapMs);
        }
        std::printf("  a reply of 1 MB of \"#NAK:01\" lines to the console window, %s; floor: as many\n"
                    "  lines of the same length without a refusal\n",
                    afterBig ? "after a reply of 3 MiB" : "on an empty screen");
        verdictRow(afterBig ? "1 MB of refusal lines after 3 MiB, largest GUI gap"
                            : "1 MB of refusal lines, largest GUI gap",
                   gap, floorGap);
    }

    QString bigPaste = QStringLiteral("WAVE:POINTS:");
    for (int i = 0; bigPaste.size() < 4 * 1000 * 1000; ++i)
        bigPaste += QString::number((i % 2000) / 1000.0, 'f', 3) + QLatin1Char(',');
    bigPaste.truncate(4 * 1000 * 1000);
    {
        std::vector<double> gap, floorGap;
        for (int r = 0; r < rounds; ++r) {
            gap.push_back(consolePasteThenKey(bigPaste, true).gapMs);
            floorGap.push_back(consolePasteThenKey(bigPaste, false).gapMs);
        }
        std::printf("  a key at once after a paste of 4 MB; floor: the same paste without the key\n");
        verdictRow("a key at once after a 4 MB paste, largest GUI gap", gap, floorGap);
    }

    {
        std::vector<double> gap, over, floorGap, linesRead;
        int boxes = 0;
        for (int r = 0; r < rounds; ++r) {
            const Flood f = consoleWindowFlood(3000);
            gap.push_back(f.gapMs);
            over.push_back(f.over100);
            linesRead.push_back(f.linesRead);
            boxes += f.boxes;
            floorGap.push_back(bareDropOldest());
        }
        std::printf("  HELP answered by lines without end, in the console window, 3 s; floor: a bare text edit\n"
                    "  holding as much of the same lines as the screen keeps dropping its oldest line\n");
        // A gap measured while no flood came says nothing of the flood.
        ratioRow("    largest GUI gap  %8.1f ms   floor %8.1f ms   %5.2f x floor",
                 "endless help lines, largest GUI gap", gap, floorGap, bench::noLimit, 100.0, "ms", "",
                 [&](bench::Row &row) { row.requireEach(linesRead, FloodLinesAtLeast, "lines read"); });
        std::sort(over.begin(), over.end());
        std::vector<double> read = linesRead;
        std::sort(read.begin(), read.end());
        std::printf("    gaps over 100 ms in 3 s: median %.0f, most %.0f; boxes shown %d; lines read: median %.0f,"
                    " least %.0f\n",
                    over[over.size() / 2], over.back(), boxes, read[read.size() / 2], read.front());
    }

    for (const int length : {800 * 1000, 1500 * 1000}) {
        const QString line(length, QLatin1Char('y'));
        std::vector<double> gap, floorGap;
        for (int r = 0; r < rounds; ++r) {
            gap.push_back(consoleWindowReplyAfter(QString(), QStringLiteral("#NAK:5 ") + line + QStringLiteral("\r\n")).gapMs);
            floorGap.push_back(consoleHuge(QStringLiteral("#NAK:5 ") + line + QStringLiteral("\r\n")).gapMs);
        }
        std::printf("  a \"#NAK:5 \" reply followed by one line of %d characters, to the console window;\n"
                    "  floor: the same text printed as a plain result\n",
                    length);
        verdictRow(length < 1000 * 1000 ? "#NAK:5 and one line of 800,000 characters, largest GUI gap"
                                        : "#NAK:5 and one line of 1,500,000 characters, largest GUI gap",
                   gap, floorGap);
    }
    verdict.print();
    return 0;
}
