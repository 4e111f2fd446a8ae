// Cost of one poll tick of the worker against the simulated supply on
// loopback, beside the floor: the same exchanges made bare on a plain Qt
// socket. For information, a second floor: the same exchanges made by a
// minimal blocking client on a system socket. Also the worker thread's CPU
// use while polling every 50 ms.
//
//   build/bench/bench_poll_tick [ticks, default 500] [rounds, default 9]

#include "bench_median.h"
#include "bench_verdict.h"
#include "device/ps_thread.h"
#include "sim/simulated_supply.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QTcpSocket>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

const QStringList &pollLines()
{
    static const QStringList lines = {
        "VER",   "MRG:130", "MRID",  "MPLST", "MRT",   "MGC",  "MLIMITS:?",
        "PMODE", "PCONNECTIONS", "LOOP:?", "UPMODE:?", "MFT:0", "MFT:1", "MFT:2",
        "MFT:3", "MFT:4",   "TRIG",  "SETFLOAT:?", "MSRI:MAX:?", "MSRV:MAX:?", "POL"};
    return lines;
}

struct Figures
{
    double wallMs = 0;
    double cpuMs = 0;
    int ticks = 0;
    // Why the run measured nothing; empty when it did.
    std::string missing;
};

// The first poll comes after the connection and the slew-rate tick; a
// worker that has not polled by then never will.
constexpr int FirstPollWaitMs = 15000;
// A run of ticks that has not ended by this much time per tick is stuck.
constexpr int TickWaitMs = 1000;

// The worker, polling back to back (period 0) or every `periodMs`.
// Measured from the end of the first full poll to the end of the last tick,
// inside the worker thread. A tick's end is the polarity read, the poll's
// last task; nothing listens to data_ready, as in the program.
Figures runWorker(SimulatedSupply &sim, int periodMs, int ticks, int durationMs)
{
    ps_thread worker(periodMs);
    ps_settings settings = worker.settings();
    settings.ip_address = QStringLiteral("127.0.0.1");
    settings.ip_port = sim.portText();
    settings.wait_time = 5000;
    worker.set_settings(settings);

    std::atomic<int> polls{0};
    std::atomic<bool> done{false};
    QElapsedTimer wall;
    double cpuStart = 0, cpuEnd = 0, wallEnd = 0;
    // The slew-rate tick and the first poll (which learns the capabilities)
    // come before; the first full poll warms up.
    QObject::connect(&worker, &ps_thread::directPolarityRead, [&] {
        const int n = ++polls;
        if (n == 1) {
            cpuStart = threadCpuMs();
            wall.start();
        } else if (!done) {
            const bool enough = ticks > 0 ? n == 1 + ticks : wall.elapsed() >= durationMs;
            if (enough) {
                cpuEnd = threadCpuMs();
                wallEnd = wall.nsecsElapsed() / 1e6;
                done = true;
            }
        }
    });
    // Both waits are bounded: a worker that never polls, or stops polling,
    // ends the run without a figure.
    QElapsedTimer waited;
    waited.start();
    const qint64 runBound = FirstPollWaitMs + qint64(ticks > 0 ? ticks : 1) * TickWaitMs + durationMs;
    worker.start();
    while (!done && (polls > 0 || waited.elapsed() < FirstPollWaitMs) && waited.elapsed() < runBound)
        QThread::msleep(5);
    const bool polled = polls > 0;
    worker.quit();
    worker.wait();
    if (!done) {
        Figures none{-1, -1, 0, {}};
        none.missing = polled ? "the worker stopped polling" : "no poll within " + std::to_string(FirstPollWaitMs) + " ms";
        return none;
    }
    return {wallEnd, cpuEnd - cpuStart, ticks > 0 ? ticks : polls - 1, {}};
}

// The same exchanges, bare: write the line, wait for the reply's CR LF.
Figures runFloor(SimulatedSupply &sim, int ticks)
{
    Figures f;
    QThread *t = QThread::create([&] {
        QTcpSocket s;
        s.connectToHost(QHostAddress(QHostAddress::LocalHost), sim.port());
        if (!s.waitForConnected(2000))
            return;
        auto exchange = [&](const QString &line) {
            s.write((line + QLatin1Char('\r')).toLatin1());
            s.flush();
            QByteArray reply;
            while (!reply.contains('\n') && s.waitForReadyRead(5000))
                reply += s.readAll();
        };
        for (const QString &l : pollLines())
            exchange(l);
        const double cpu0 = threadCpuMs();
        QElapsedTimer wall;
        wall.start();
        for (int i = 0; i < ticks; ++i)
            for (const QString &l : pollLines())
                exchange(l);
        f.wallMs = wall.nsecsElapsed() / 1e6;
        f.cpuMs = threadCpuMs() - cpu0;
    });
    t->start();
    t->wait();
    delete t;
    return f;
}

// The same exchanges made by the least a client can do: a blocking system
// socket, one write of the line and reads until the reply's line feed.
Figures runBlockingFloor(SimulatedSupply &sim, int ticks)
{
    Figures f;
    QThread *t = QThread::create([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return;
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(sim.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            return;
        }
        QList<QByteArray> lines;
        for (const QString &l : pollLines())
            lines << (l + QLatin1Char('\r')).toLatin1();
        char buffer[4096];
        auto exchange = [&](const QByteArray &line) {
            if (::send(fd, line.constData(), size_t(line.size()), 0) != line.size())
                return false;
            for (;;) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0)
                    return false;
                if (std::memchr(buffer, '\n', size_t(got)))
                    return true;
            }
        };
        bool ok = true;
        for (const QByteArray &l : qAsConst(lines))
            ok = ok && exchange(l);
        const double cpu0 = threadCpuMs();
        QElapsedTimer wall;
        wall.start();
        for (int i = 0; ok && i < ticks; ++i)
            for (const QByteArray &l : qAsConst(lines))
                ok = ok && exchange(l);
        if (ok) {
            f.wallMs = wall.nsecsElapsed() / 1e6;
            f.cpuMs = threadCpuMs() - cpu0;
        }
        ::close(fd);
    });
    t->start();
    t->wait();
    delete t;
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int ticks = argc > 1 ? QByteArray(argv[1]).toInt() : 500;
    // Nine rounds: with the ratio within a tenth of its limit, the median of
    // fewer flips between met and missed from run to run.
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 9;
    constexpr double Target = 1.1;

    SimulatedSupply sim(QStringLiteral("KORV-MX-Q"));
    sim.setCapabilities(QStringLiteral("AIN,TRIG,POLARITY_INVERTER"));
    if (!sim.start()) {
        std::fprintf(stderr, "cannot start the simulated supply\n");
        bench::missedVerdict("poll tick", "the simulated supply did not start");
        return 1;
    }

    // Floor and worker runs interleave, so a burst of load on a shared
    // machine hits both alike; the figures are the medians of the rounds,
    // the ratios the medians of the rounds' ratios.
    const int exchanges = pollLines().size();
    std::printf("poll tick: %d exchanges, %d ticks a run, %d rounds (target: worker <= %.1f x "
                "floor in wall and in cpu; the blocking client for information)\n",
                exchanges, ticks, rounds, Target);
    QList<double> workerWall, workerCpu, floorWall, floorCpu, bareWall, bareCpu;
    std::string missing;
    for (int r = 0; r < rounds; ++r) {
        const Figures floor = runFloor(sim, ticks);
        const Figures bare = runBlockingFloor(sim, ticks);
        const Figures tick = runWorker(sim, 0, ticks, 0);
        if (!tick.missing.empty() && missing.empty())
            missing = "round " + std::to_string(r + 1) + ": " + tick.missing;
        workerWall << tick.wallMs / ticks;
        workerCpu << tick.cpuMs / ticks;
        floorWall << floor.wallMs / ticks;
        floorCpu << floor.cpuMs / ticks;
        bareWall << bare.wallMs / ticks;
        bareCpu << bare.cpuMs / ticks;
        std::printf("  round %d: worker wall %7.3f cpu %7.3f ms/tick, floor wall %7.3f cpu %7.3f "
                    "ms/tick, ratio wall %5.2f cpu %5.2f; blocking client wall %7.3f cpu %7.3f\n",
                    r + 1, workerWall.last(), workerCpu.last(), floorWall.last(),
                    floorCpu.last(), workerWall.last() / floorWall.last(),
                    workerCpu.last() / floorCpu.last(), bareWall.last(), bareCpu.last());
    }
    bench::Verdict verdict;
    bench::Row wallRow = bench::row("poll tick wall", workerWall, floorWall, Target, bench::noLimit, "ms/tick");
    bench::Row cpuRow = bench::row("poll tick cpu", workerCpu, floorCpu, Target, bench::noLimit, "ms/tick");
    wallRow.require(missing.empty(), missing);
    cpuRow.require(missing.empty(), missing);
    const bench::Row wall = verdict.add(wallRow);
    const bench::Row cpu = verdict.add(cpuRow);
    const bench::Row bareWallRow = bench::row("", workerWall, bareWall, bench::noLimit);
    const bench::Row bareCpuRow = bench::row("", workerCpu, bareCpu, bench::noLimit);
    std::printf("  worker   wall %8.3f ms/tick   cpu %8.3f ms/tick   (medians)\n", wall.figure,
                cpu.figure);
    std::printf("  floor    wall %8.3f ms/tick   cpu %8.3f ms/tick   (Qt socket)\n", wall.floor,
                cpu.floor);
    std::printf("  ratio    wall %8.2f x         cpu %8.2f x        target %s: %s\n", wall.ratio,
                cpu.ratio, wall.target().c_str(),
                wall.met() && cpu.met() ? "meets target" : "MISSES TARGET");
    std::printf("  blocking wall %8.3f ms/tick   cpu %8.3f ms/tick   (system socket, for "
                "information: worker %.2f x wall, %.2f x cpu)\n",
                bareWallRow.floor, bareCpuRow.floor, bareWallRow.ratio, bareCpuRow.ratio);

    const Figures polling = runWorker(sim, 50, 0, 3000);
    if (!polling.missing.empty())
        std::printf("polling every 50 ms: no figure (%s)\n", polling.missing.c_str());
    else
        std::printf("polling every 50 ms for %.0f ms: worker cpu %.2f ms per second (%.2f %%)\n",
                polling.wallMs, polling.cpuMs / (polling.wallMs / 1000.0),
                polling.cpuMs / polling.wallMs * 100.0);
    verdict.print();
    return 0;
}
