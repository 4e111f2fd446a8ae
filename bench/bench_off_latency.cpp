// Time from the operator's OFF (the switch-off task queued) to "MOFF" on the
// wire, against supplies that leave a command unanswered, beside the floor:
// one reply wait. Cases: "MON" never answered and OFF pressed 300 ms after
// ON; a window's memory reads unanswered; three empty EPICS files; one LF
// every 100 ms, or a status line every 200 ms, while a poll reply is lost.
//
//   build/bench/bench_off_latency [wait-ms] [rounds]

#include "bench_median.h"
#include "bench_verdict.h"
#include "device/ps_thread.h"
#include "sim/simulated_supply.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

enum class Case { OnUnanswered, ReadsUnanswered, EmptyFiles, LineFeedDrip, StatusNotices };

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::usleep(200);
    }
    return true;
}

// Milliseconds from queueing OFF to "MOFF" reaching the supply; -1 when it
// never came.
double run(Case kind, int waitMs)
{
    SimulatedSupply sim;
    if (!sim.start()) {
        std::fprintf(stderr, "cannot start the simulated supply\n");
        return -1;
    }
    ps_thread worker(50);
    ps_settings settings = worker.settings();
    settings.ip_address = QStringLiteral("127.0.0.1");
    settings.ip_port = sim.portText();
    settings.wait_time = waitMs;
    worker.set_settings(settings);
    worker.start();
    // Connected and polling.
    if (!waitFor([&] { return sim.requests().count(QStringLiteral("MSRV:MAX:?")) >= 1; }, 10000))
        return -1;

    QString inFlight;
    int pressAfterMs = 0;
    switch (kind) {
    case Case::OnUnanswered:
        sim.beSilent(QStringLiteral("MON"));
        worker.set_task(TASK_MODULE_ON);
        inFlight = QStringLiteral("MON");
        pressAfterMs = 300;
        break;
    case Case::ReadsUnanswered:
        sim.beSilent(QStringLiteral("MRG"));
        for (int cell = 0; cell < 100; ++cell)
            worker.set_task(TASK_READ_MEMORY_CELL, QString::number(cell));
        inFlight = QStringLiteral("MRG:1");
        pressAfterMs = waitMs / 3;
        break;
    case Case::EmptyFiles:
        sim.setEpicsTexts(QString(), QString(), QString());
        worker.set_task(TASK_READ_EPICS_DB);
        worker.set_task(TASK_READ_EPICS_PROTOCOLS);
        worker.set_task(TASK_READ_EPICS_STARTUP);
        inFlight = QStringLiteral("EPICS:DB");
        break;
    case Case::LineFeedDrip:
        sim.dripLineFeeds(QStringLiteral("MRT"), 100, 1);
        inFlight = QStringLiteral("MRT");
        pressAfterMs = waitMs / 3;
        break;
    case Case::StatusNotices:
        sim.beSilent(QStringLiteral("MRT"), 1);
        sim.repeatNotice("#MST:0\r\n", 200);
        inFlight = QStringLiteral("MRT");
        pressAfterMs = waitMs / 3;
        break;
    }
    const int before = sim.requests().size();
    if (!waitFor([&] { return sim.requests().mid(before).contains(inFlight); }, 10 * waitMs + 10000))
        return -1;
    QThread::msleep(pressAfterMs);
    QElapsedTimer pressed;
    pressed.start();
    worker.set_task(TASK_MODULE_OFF);
    const bool sent = waitFor([&] { return sim.requests().mid(before).contains(QStringLiteral("MOFF")); },
                              20 * waitMs);
    const double ms = pressed.nsecsElapsed() / 1e6;
    worker.requestInterruption();
    worker.quit();
    worker.wait();
    return sent ? ms : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int waitMs = argc > 1 ? std::max(100, QByteArray(argv[1]).toInt()) : 1000;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3;
    constexpr double Target = 1.0;

    struct Row
    {
        const char *name;
        Case kind;
        QList<double> ms;
    };
    Row rows[] = {{"MON never answered", Case::OnUnanswered, {}},
                  {"memory reads unanswered", Case::ReadsUnanswered, {}},
                  {"three empty files", Case::EmptyFiles, {}},
                  {"LF drip, reply lost", Case::LineFeedDrip, {}},
                  {"status lines, reply lost", Case::StatusNotices, {}}};
    for (int r = 0; r < rounds; ++r) {
        for (Row &row : rows)
            row.ms << run(row.kind, waitMs);
    }

    std::printf("OFF queued to MOFF on the wire, median of %d rounds, floor: one reply wait of %d ms "
                "(target <= %.1f x)\n",
                rounds, waitMs, Target);
    double worst = 0;
    for (const Row &row : rows) {
        const bool lost = std::any_of(row.ms.begin(), row.ms.end(), [](double v) { return v < 0; });
        const double figure = lost ? 1e9 : bench::median(row.ms);
        std::printf("  %-24s %9.1f ms (worst %9.1f)  %5.2f x wait\n", row.name, figure,
                    lost ? 1e9 : *std::max_element(row.ms.begin(), row.ms.end()), figure / waitMs);
        worst = std::max(worst, figure);
    }
    bench::printVerdict("OFF to MOFF, worst case", worst, waitMs, "ms", Target);
    return 0;
}
