// Printing results into the console widget, beside the floor of the same
// lines inserted as plain text into a bare text edit; one keystroke in a
// console full of results, beside one in an empty console; and one huge
// result (10 MB in lines, and one paragraph without blanks): the largest gap
// in the GUI thread's event handling while it is printed, and the total time
// beside the same shown bytes put into a bare text edit as plain text.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_console_print [results] [rounds]

#include "console/qconsole.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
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

double consolePrint(int results, QConsole *&kept)
{
    auto *console = new QConsole(nullptr);
    console->setPrompt(QStringLiteral(">"), true);
    console->resize(800, 500);
    console->show();
    QApplication::processEvents();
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

// Mean time of one typed letter and the repaint it asks for, in microseconds.
double keystrokeUs(QConsole *console)
{
    constexpr int keys = 20;
    console->setFocus();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < keys; ++i) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(console, &press);
        QApplication::sendEvent(console, &release);
        QApplication::processEvents();
    }
    return timer.nsecsElapsed() / 1e3 / keys;
}

struct Held {
    double totalMs = 0;
    double gapMs = 0; // longest stretch without a pass of the event loop
};

// Runs `start`, then the event loop until `done`, with a 2 ms timer that
// notes how long the thread went without handling events.
template <typename Start, typename Done>
Held measureHeld(Start start, Done done)
{
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 gap = 0;
    const auto mark = [&] {
        const qint64 now = clock.nsecsElapsed();
        gap = std::max(gap, now - last);
        last = now;
    };
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, mark);
    clock.start();
    tick.start(2);
    start();
    mark();
    while (!done())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::processEvents();
    mark();
    return {clock.nsecsElapsed() / 1e6, gap / 1e6};
}

// What the console shows of `result`: its first MiB.
QString shownOf(const QString &result)
{
    return result.size() > QConsole::MaxShownBytes ? result.left(QConsole::MaxShownBytes) : result;
}

Held consoleHuge(const QString &result)
{
    QConsole console(nullptr);
    console.setPrompt(QStringLiteral(">"), true);
    console.resize(800, 500);
    console.show();
    QApplication::processEvents();
    return measureHeld([&] { console.printCommandExecutionResults(result, QConsole::Complete); },
                       [&] { return !console.isPrinting() && (console.document()->size(), true); });
}

Held bareHuge(const QString &shown)
{
    QTextEdit edit;
    edit.resize(800, 500);
    edit.show();
    QApplication::processEvents();
    return measureHeld([&] { edit.setPlainText(shown); }, [&] { return (edit.document()->size(), true); });
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int results = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 2000;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 5;

    std::vector<double> printMs, floorMs, fullKeyUs, emptyKeyUs;
    for (int r = 0; r < rounds; ++r) {
        QConsole *full = nullptr;
        printMs.push_back(consolePrint(results, full));
        floorMs.push_back(bareInsert(results));

        QConsole empty(nullptr);
        empty.setPrompt(QStringLiteral(">"), true);
        empty.resize(800, 500);
        empty.show();
        QApplication::processEvents();
        // Taken in turns, so a change in the machine's load hits both alike.
        for (int batch = 0; batch < 10; ++batch) {
            fullKeyUs.push_back(keystrokeUs(full));
            emptyKeyUs.push_back(keystrokeUs(&empty));
        }
        delete full;
    }

    const double print = median(printMs), floor = median(floorMs);
    const double fullKey = median(fullKeyUs), emptyKey = median(emptyKeyUs);
    std::printf("Console printing, median of %d rounds\n", rounds);
    std::printf("  %d complete results of 100 characters  %8.1f ms   floor (bare text edit) %8.1f ms"
                "   %5.2f x floor (target <= 3)\n",
                results, print, floor, print / floor);
    std::printf("  one keystroke after them               %8.1f us   floor (empty console)  %8.1f us"
                "   %5.2f x floor (target <= 2)\n",
                fullKey, emptyKey, fullKey / emptyKey);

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
        std::vector<double> total, gap, floorTotal, floorGap;
        for (int r = 0; r < rounds; ++r) {
            const Held printed = consoleHuge(c.text);
            const Held bare = bareHuge(shownOf(c.text));
            total.push_back(printed.totalMs);
            gap.push_back(printed.gapMs);
            floorTotal.push_back(bare.totalMs);
            floorGap.push_back(bare.gapMs);
        }
        std::printf("  one result, %s (%s shown)\n", c.name,
                    c.text.size() > QConsole::MaxShownBytes ? "1 MiB" : "all");
        std::printf("    largest GUI gap  %8.1f ms   floor (bare text edit, setPlainText) %8.1f ms"
                    "   %5.2f x floor (target: not much over 100 ms)\n",
                    median(gap), median(floorGap), median(gap) / median(floorGap));
        std::printf("    total time       %8.1f ms   floor (bare text edit, setPlainText) %8.1f ms"
                    "   %5.2f x floor\n",
                    median(total), median(floorTotal), median(total) / median(floorTotal));
    }
    return 0;
}
