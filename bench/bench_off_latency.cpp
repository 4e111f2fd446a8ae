// Time from the operator's OFF (the switch-off task queued) to "MOFF" on the
// wire, against supplies that leave a command unanswered, beside the floor:
// what is left, at the press, of the reply wait of the exchange in flight
// (the OFF goes out once that exchange ends, at the latest when its wait
// runs out). Cases: "MON" never answered and OFF pressed 300 ms after ON (a
// third of the wait when that is shorter); a window's memory reads
// unanswered; three empty EPICS files; one LF every 100 ms while a poll
// reply is lost; a status line every 200 ms while a poll reply is lost;
// the update mode, the memory write and the status query
// unanswered, OFF pressed while the mode waits; OFF queued with a register
// round the supply never answers (nothing in flight: the floor is the whole
// wait).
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

enum class Case {
    OnUnanswered,
    ReadsUnanswered,
    EmptyFiles,
    LineFeedDrip,
    UpdateModeUnanswered,
    RegisterRoundWithOff,
    StatusNotices,
};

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

struct Latency
{
    double ms = -1;     // OFF queued to "MOFF" received; -1 when it never came
    double leftMs = 0;  // what was left then of the wait of the exchange in flight
};

Latency run(Case kind, int waitMs)
{
    SimulatedSupply sim;
    if (!sim.start()) {
        std::fprintf(stderr, "cannot start the simulated supply\n");
        return {};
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
        return {};

    QString inFlight;
    int pressAfterMs = 0;
    switch (kind) {
    case Case::OnUnanswered:
        sim.beSilent(QStringLiteral("MON"));
        worker.set_task(TASK_MODULE_ON);
        inFlight = QStringLiteral("MON");
        pressAfterMs = std::min(300, waitMs / 3);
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
    case Case::UpdateModeUnanswered:
        sim.beSilent(QStringLiteral("UPMODE"));
        sim.beSilent(QStringLiteral("MWG"));
        sim.beSilent(QStringLiteral("MST"));
        // As the update-mode box queues it.
        worker.set_task(TASK_SET_UPMODE_ANALOG);
        worker.set_task(TASK_SAVE_MEMORY);
        worker.set_task(TASK_READ_UPDATE_MODE);
        inFlight = QStringLiteral("UPMODE:ANALOG");
        pressAfterMs = waitMs / 3;
        break;
    case Case::RegisterRoundWithOff:
        // Pressed in the same moment as the round is queued: nothing is in
        // flight to wait for.
        sim.beSilent(QStringLiteral("MEM"));
        break;
    case Case::StatusNotices:
        sim.beSilent(QStringLiteral("MRT"), 1);
        sim.repeatNotice("#MST:0\r\n", 200);
        inFlight = QStringLiteral("MRT");
        pressAfterMs = waitMs / 3;
        break;
    }
    const int before = sim.requests().size();
    if (!inFlight.isEmpty()
        && !waitFor([&] { return sim.requests().mid(before).contains(inFlight); }, 10 * waitMs + 10000))
        return {};
    // The exchange's wait began as its request went out, a moment before
    // it was seen here: the time left is taken from here, so it is if
    // anything a little longer than the worker's.
    QElapsedTimer sinceInFlight;
    sinceInFlight.start();
    QThread::msleep(pressAfterMs);
    QElapsedTimer pressed;
    pressed.start();
    if (kind == Case::RegisterRoundWithOff) {
        for (int row = 0; row < 64; ++row)
            worker.set_task(TASK_READ_REGISTER, QStringLiteral("0x%1").arg(0x10000 + 4 * row, 0, 16),
                            QStringLiteral("U"));
    }
    worker.set_task(TASK_MODULE_OFF);
    Latency latency;
    latency.leftMs = std::max(0.0, waitMs - sinceInFlight.nsecsElapsed() / 1e6);
    const bool sent = waitFor([&] { return sim.requests().mid(before).contains(QStringLiteral("MOFF")); },
                              20 * waitMs);
    const double ms = pressed.nsecsElapsed() / 1e6;
    worker.requestInterruption();
    worker.quit();
    worker.wait();
    if (sent)
        latency.ms = ms;
    return latency;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int waitMs = argc > 1 ? std::max(100, QByteArray(argv[1]).toInt()) : 1000;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3;
    // The OFF goes out as the exchange in flight ends: within a twentieth
    // of what was left of its wait, for the worker's own step, the loopback
    // and this bench's look at the supply every 0.2 ms.
    constexpr double Target = 1.05;

    struct Row
    {
        const char *name;
        Case kind;
        QList<double> ms;
        QList<double> leftMs;
    };
    Row rows[] = {{"MON never answered", Case::OnUnanswered, {}, {}},
                  {"memory reads unanswered", Case::ReadsUnanswered, {}, {}},
                  {"three empty files", Case::EmptyFiles, {}, {}},
                  {"LF drip, reply lost", Case::LineFeedDrip, {}, {}},
                  {"update mode unanswered", Case::UpdateModeUnanswered, {}, {}},
                  {"OFF with register round", Case::RegisterRoundWithOff, {}, {}},
                  {"status lines, reply lost", Case::StatusNotices, {}, {}}};
    for (int r = 0; r < rounds; ++r) {
        for (Row &row : rows) {
            const Latency latency = run(row.kind, waitMs);
            row.ms << (latency.ms < 0 ? bench::noLimit : latency.ms);
            row.leftMs << latency.leftMs;
        }
    }

    std::printf("OFF queued to MOFF on the wire, median of %d rounds, reply wait %d ms; floor: what "
                "was left of the wait of the exchange in flight (target <= %.2f x)\n",
                rounds, waitMs, Target);
    bench::Verdict verdict;
    for (const Row &row : rows) {
        const bench::Row r = verdict.add(
            bench::row(std::string("OFF to MOFF, ") + row.name, row.ms, row.leftMs, Target));
        std::printf("  %-24s %9.1f ms (worst %9.1f)  floor %7.1f ms  %5.2f x  %s\n", row.name,
                    r.figure, *std::max_element(row.ms.begin(), row.ms.end()), r.floor, r.ratio,
                    r.mark());
    }
    verdict.print();
    return 0;
}
