// Largest stall of the GUI thread while a window works with the worker.
//
// A 10 ms timer on the GUI thread records the largest gap between two of its
// ticks while, as a window does, a task is queued every 50 ms and the record
// is copied under the worker's lock every 20 ms; then the worker is stopped
// the way the main window disconnects. Run against a supply that answers
// every reply 300 ms late and one that accepts but never answers, beside the
// floor: the same run against a supply that answers at once. Then a supply
// that answers the poll's first command with a 3 MB burst of blank lines,
// written whole, and no reply, disconnected 300 ms after the burst went out
// (while the worker reads it or waits behind it). Last, a supply that never
// completes the handshake, closed 200 ms into the connect (the main window
// closed while connecting). Each row gives the median of the rounds' largest
// gaps and the median of their ratios to the floor's gap of the same round;
// the verdict is given on every row, its ratio and its limit in ms alike.
//
//   build/bench/bench_gui_stall [run-ms] [rounds]

#include "device/ps_thread.h"
#include "bench_median.h"
#include "bench_verdict.h"
#include "sim/silent_listener.h"
#include "sim/simulated_supply.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

enum class Supply { Prompt, Late, Silent, Burst, BlackHole };

// The burst: 3 MB of blank lines.
const QByteArray burst = QByteArray("\r\n").repeated(3 * 1024 * 1024 / 2);

struct Figures
{
    double largestGapMs = 0; // infinite or negative when the run measured nothing
    double disconnectMs = 0;
};

Figures run(Supply kind, int runMs)
{
    SimulatedSupply sim;
    if (kind == Supply::Late)
        sim.delayReply(QString(), 300);
    else if (kind == Supply::Silent)
        sim.beSilent(QString());
    if (kind == Supply::Burst) {
        sim.precedeReply(QStringLiteral("VER"), burst, 1);
        sim.beSilent(QStringLiteral("VER"), 1);
    }
    if (!sim.start()) {
        std::fprintf(stderr, "cannot start the simulated supply\n");
        return {bench::noLimit, 0}; // no figure
    }
    SilentListener blackHole;
    if (kind == Supply::BlackHole) {
        if (blackHole.port() == 0) {
            std::fprintf(stderr, "cannot set up the black-hole listener\n");
            return {bench::noLimit, 0}; // no figure
        }
        runMs = 200;
    }

    ps_thread worker(50);
    ps_settings settings = worker.settings();
    settings.ip_address = QStringLiteral("127.0.0.1");
    settings.ip_port = kind == Supply::BlackHole ? QString::number(blackHole.port()) : sim.portText();
    settings.wait_time = 5000; // the program's default reply time
    worker.set_settings(settings);
    // Deliveries to a window, as the main window receives them.
    QObject window;
    QObject::connect(&worker, &ps_thread::data_ready, &window, [](const ps_data &) {});

    Figures f;
    QElapsedTimer sinceTick;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        f.largestGapMs = std::max(f.largestGapMs, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    QTimer queueTask;
    QObject::connect(&queueTask, &QTimer::timeout, [&] { worker.set_task(TASK_READ_STATUS); });
    QTimer copyRecord;
    QObject::connect(&copyRecord, &QTimer::timeout, [&] {
        const ps_data copy = worker.snapshot();
        Q_UNUSED(copy);
    });

    worker.start();
    sinceTick.start();
    beat.start(10);
    queueTask.start(50);
    copyRecord.start(20);

    QEventLoop loop;
    const auto disconnect = [&] {
        QElapsedTimer stopping;
        stopping.start();
        worker.requestInterruption();
        worker.quit();
        worker.wait();
        f.disconnectMs = stopping.nsecsElapsed() / 1e6;
        // Let the beat see the gap the disconnect made.
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
    };
    QTimer burstSent;
    if (kind == Supply::Burst) {
        // The burst goes out when the supply takes the first "VER".
        QObject::connect(&burstSent, &QTimer::timeout, [&] {
            if (!sim.requests().contains(QStringLiteral("VER")))
                return;
            burstSent.stop();
            QTimer::singleShot(300, &loop, disconnect);
        });
        burstSent.start(1);
    } else {
        QTimer::singleShot(runMs, &loop, disconnect);
    }
    loop.exec();
    // A worker that never reached the supply left the GUI thread idle: the
    // run measured nothing.
    if (kind != Supply::BlackHole && sim.requests().isEmpty())
        f.largestGapMs = -1;
    return f;
}

struct Series
{
    const char *name;
    Supply kind;
    QList<double> gaps;
    QList<double> disconnects;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runMs = argc > 1 ? QByteArray(argv[1]).toInt() : 2000;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 5;

    // Rounds interleave the supplies, so a burst of load on a shared
    // machine hits them alike; the median of each one's largest gaps is the
    // figure, the worst round is shown beside it.
    Series series[] = {{"floor (prompt supply)", Supply::Prompt, {}, {}},
                       {"replies 300 ms late", Supply::Late, {}, {}},
                       {"silent supply", Supply::Silent, {}, {}},
                       {"3 MB of blank lines", Supply::Burst, {}, {}},
                       {"closed while connecting", Supply::BlackHole, {}, {}}};
    for (int r = 0; r < rounds; ++r) {
        for (Series &s : series) {
            const Figures f = run(s.kind, runMs);
            s.gaps << f.largestGapMs;
            s.disconnects << f.disconnectMs;
        }
    }

    std::printf("GUI-thread stall over %d ms of work and a disconnect, median of %d rounds and "
                "of the rounds' ratios to the floor (target: within 2 x floor and under 50 ms; "
                "blank lines: disconnected 300 ms after the burst, within 2 x floor; closed "
                "while connecting: 200 ms, within 2 x floor and under 100 ms)\n",
                runMs, rounds);
    bench::Verdict verdict;
    const Series &floor = series[0];
    for (const Series &s : series) {
        const double worstGap = *std::max_element(s.gaps.begin(), s.gaps.end());
        const double disconnect = bench::median(s.disconnects);
        const double worstDisconnect = *std::max_element(s.disconnects.begin(), s.disconnects.end());
        if (s.kind == Supply::Prompt) {
            std::printf("  %-22s largest gap %7.1f ms (worst %7.1f)             disconnect %6.1f ms "
                        "(worst %6.1f)\n",
                        s.name, bench::median(s.gaps), worstGap, disconnect, worstDisconnect);
            continue;
        }
        const double limitMs = s.kind == Supply::BlackHole ? 100.0
                               : s.kind == Supply::Burst   ? bench::noLimit
                                                           : 50.0;
        const bench::Row r = verdict.add(bench::row(std::string("largest gap, ") + s.name, s.gaps,
                                                    floor.gaps, 2.0, limitMs));
        std::printf("  %-22s largest gap %7.1f ms (worst %7.1f)  %5.2f x floor  disconnect %6.1f ms "
                    "(worst %6.1f)  target %s: %s\n",
                    s.name, r.figure, worstGap, r.ratio, disconnect, worstDisconnect,
                    r.target().c_str(), r.mark());
    }
    verdict.print();
    return 0;
}
