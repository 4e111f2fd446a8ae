// Time from the operator's OFF (the switch-off task queued) to "MOFF" on the
// wire, against supplies that leave a command unanswered, beside the floor:
// what limits it. With an exchange left unanswered in flight, that is what
// is left, at the press, of its reply wait (the OFF goes out once that
// exchange ends, at the latest when its wait runs out). Where nothing
// unanswered is in flight (the empty files, the register round), it is the
// worker's first request after the press, whatever it is: the end of the
// exchange in flight, or the next tick when the worker was between ticks;
// such a row must also stay within one and a half poll periods, so that an
// OFF held past the next tick misses even when nothing else went first.
//
// Cases: "MON" never answered and OFF pressed 300 ms after ON (a third of
// the wait when that is shorter); a window's memory reads unanswered; three
// empty EPICS files; one LF every 100 ms while a poll reply is lost; a
// status line every 200 ms while a poll reply is lost; the update mode, the
// memory write and the status query unanswered, OFF pressed while the mode
// waits; OFF queued with a register round the supply never answers; three
// current set-points unanswered and ON queued behind them, OFF pressed while
// the first waits (ON, not yet sent, is dropped).
//
//   build/bench/bench_off_latency [wait-ms, default 1000] [rounds, default 5]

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
#include <string>

namespace {

enum class Case {
    OnUnanswered,
    ReadsUnanswered,
    EmptyFiles,
    LineFeedDrip,
    UpdateModeUnanswered,
    RegisterRoundWithOff,
    StatusNotices,
    SetpointsThenOn,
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
    double floorMs = 0; // what limits it (see the head comment); -1 when unknown
    std::string missing; // why the round has no figure
};

// Whether the row's floor is the worker's next request rather than the wait
// of an unanswered exchange.
bool floorIsNextRequest(Case kind)
{
    return kind == Case::EmptyFiles || kind == Case::RegisterRoundWithOff;
}

constexpr int POLL_MS = 50;

Latency run(Case kind, int waitMs)
{
    Latency latency;
    SimulatedSupply sim;
    if (!sim.start()) {
        latency.missing = "the simulated supply did not start";
        return latency;
    }
    ps_thread worker(POLL_MS);
    ps_settings settings = worker.settings();
    settings.ip_address = QStringLiteral("127.0.0.1");
    settings.ip_port = sim.portText();
    settings.wait_time = waitMs;
    worker.set_settings(settings);
    worker.start();
    // Connected and polling.
    if (!waitFor([&] { return sim.requests().count(QStringLiteral("MSRV:MAX:?")) >= 1; }, 10000)) {
        latency.missing = "the worker never polled";
        return latency;
    }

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
    case Case::SetpointsThenOn:
        // "Set Current" pressed three times, then ON.
        sim.beSilent(QStringLiteral("MWI"));
        for (int n = 0; n < 3; ++n)
            worker.set_task(TASK_SET_CURRENT);
        worker.set_task(TASK_MODULE_ON);
        inFlight = QStringLiteral("MWI:");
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
    if (!inFlight.isEmpty()
        && !waitFor([&] { return sim.requests().mid(before).contains(inFlight); }, 10 * waitMs + 10000)) {
        latency.missing = "the exchange to interrupt never went out";
        return latency;
    }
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
    const int atPress = sim.requests().size();
    worker.set_task(TASK_MODULE_OFF);
    const double leftMs = std::max(0.0, waitMs - sinceInFlight.nsecsElapsed() / 1e6);
    // The first request after the press and MOFF, seen in the same look.
    double nextRequestMs = -1;
    const bool sent = waitFor(
        [&] {
            const QStringList requests = sim.requests();
            if (nextRequestMs < 0 && requests.size() > atPress)
                nextRequestMs = pressed.nsecsElapsed() / 1e6;
            return requests.mid(before).contains(QStringLiteral("MOFF"));
        },
        20 * waitMs);
    const double ms = pressed.nsecsElapsed() / 1e6;
    latency.floorMs = floorIsNextRequest(kind) ? nextRequestMs : leftMs;
    worker.requestInterruption();
    worker.quit();
    worker.wait();
    if (sent)
        latency.ms = ms;
    else
        latency.missing = "MOFF never came";
    return latency;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int waitMs = argc > 1 ? std::max(100, QByteArray(argv[1]).toInt()) : 1000;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 5;
    // The OFF goes out as the exchange in flight ends: within a twentieth
    // of what was left of its wait, for the worker's own step, the loopback
    // and this bench's look at the supply every 0.2 ms.
    constexpr double Target = 1.05;

    struct Row
    {
        const char *name;
        Case kind;
        QList<double> ms;
        QList<double> floorMs;
        std::string missing;
    };
    Row rows[] = {{"MON never answered", Case::OnUnanswered, {}, {}, {}},
                  {"memory reads unanswered", Case::ReadsUnanswered, {}, {}, {}},
                  {"three empty files", Case::EmptyFiles, {}, {}, {}},
                  {"LF drip, reply lost", Case::LineFeedDrip, {}, {}, {}},
                  {"update mode unanswered", Case::UpdateModeUnanswered, {}, {}, {}},
                  {"OFF with register round", Case::RegisterRoundWithOff, {}, {}, {}},
                  {"status lines, reply lost", Case::StatusNotices, {}, {}, {}},
                  {"set-points, then ON", Case::SetpointsThenOn, {}, {}, {}}};
    for (int r = 0; r < rounds; ++r) {
        for (Row &row : rows) {
            const Latency latency = run(row.kind, waitMs);
            row.ms << latency.ms;
            row.floorMs << latency.floorMs;
            if (!latency.missing.empty() && row.missing.empty())
                row.missing = "round " + std::to_string(r + 1) + ": " + latency.missing;
        }
    }

    std::printf("OFF queued to MOFF on the wire, median of %d rounds, reply wait %d ms; floor: what "
                "was left of the wait of the unanswered exchange in flight, or (*) the worker's first "
                "request after the press (target <= %.2f x; (*) also <= %.0f ms)\n",
                rounds, waitMs, Target, 1.5 * POLL_MS);
    bench::Verdict verdict;
    for (const Row &row : rows) {
        const bool nextRequest = floorIsNextRequest(row.kind);
        bench::Row measured = bench::row(std::string("OFF to MOFF, ") + row.name, row.ms, row.floorMs,
                                         Target, nextRequest ? 1.5 * POLL_MS : bench::noLimit);
        measured.require(row.missing.empty(), row.missing);
        const bench::Row r = verdict.add(measured);
        std::printf("  %-24s %9.1f ms (worst %9.1f)  floor%s %7.1f ms  %5.2f x  %s\n", row.name,
                    r.figure, *std::max_element(row.ms.begin(), row.ms.end()), nextRequest ? "*" : " ",
                    r.floor, r.ratio, r.mark());
    }
    verdict.print();
    return 0;
}
