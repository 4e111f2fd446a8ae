// Cost of one poll tick of the worker against the simulated supply on
// loopback, beside the floor: the same exchanges made bare on a plain socket.
// Also the worker thread's CPU use while polling every 50 ms.
//
//   build-*/bench/bench_poll_tick [ticks]

#include "device/ps_thread.h"
#include "sim/simulated_supply.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <ctime>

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

// Tasks of a poll for a supply with trigger and polarity inverter.
constexpr int PollTasks = 17;

struct Figures
{
    double wallMs = 0;
    double cpuMs = 0;
};

// The worker, polling back to back (period 0) or every `periodMs`.
// Measured from the end of the warm-up tick to the end of the last tick,
// inside the worker thread.
Figures runWorker(SimulatedSupply &sim, int periodMs, int ticks, int durationMs)
{
    ps_thread worker(periodMs);
    worker.ip_address = QStringLiteral("127.0.0.1");
    worker.ip_port = sim.portText();
    worker.wait_time = 5000;

    std::atomic<int> tasksDone{0};
    std::atomic<bool> done{false};
    QElapsedTimer wall;
    double cpuStart = 0, cpuEnd = 0, wallEnd = 0;
    // Slew-rate tick (2 tasks) and two polls to warm up and learn the
    // capabilities, so every measured tick is a full poll.
    const int warmTasks = 2 + 15 + PollTasks;
    QObject::connect(&worker, &ps_thread::data_ready, [&](const ps_data &) {
        const int n = ++tasksDone;
        if (n == warmTasks) {
            cpuStart = threadCpuMs();
            wall.start();
        } else if (n > warmTasks && !done) {
            const bool enough = ticks > 0 ? n == warmTasks + ticks * PollTasks
                                          : ((n - warmTasks) % PollTasks == 0
                                             && wall.elapsed() >= durationMs);
            if (enough) {
                cpuEnd = threadCpuMs();
                wallEnd = wall.nsecsElapsed() / 1e6;
                done = true;
            }
        }
    });
    worker.start();
    while (!done)
        QThread::msleep(5);
    worker.quit();
    worker.wait();
    return {wallEnd, cpuEnd - cpuStart};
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int ticks = argc > 1 ? QByteArray(argv[1]).toInt() : 500;

    SimulatedSupply sim(QStringLiteral("KORV-MX-Q"));
    sim.setCapabilities(QStringLiteral("AIN,TRIG,POLARITY_INVERTER"));
    if (!sim.start()) {
        std::fprintf(stderr, "cannot start the simulated supply\n");
        return 1;
    }

    const Figures floor = runFloor(sim, ticks);
    const Figures tick = runWorker(sim, 0, ticks, 0);
    const int exchanges = pollLines().size();

    std::printf("poll tick: %d exchanges, %d ticks\n", exchanges, ticks);
    std::printf("  worker   wall %8.3f ms/tick   cpu %8.3f ms/tick\n", tick.wallMs / ticks,
                tick.cpuMs / ticks);
    std::printf("  floor    wall %8.3f ms/tick   cpu %8.3f ms/tick\n", floor.wallMs / ticks,
                floor.cpuMs / ticks);
    std::printf("  ratio    wall %8.2f x         cpu %8.2f x        (target <= 1.3 x)\n",
                tick.wallMs / floor.wallMs, tick.cpuMs / floor.cpuMs);

    const Figures polling = runWorker(sim, 50, 0, 3000);
    std::printf("polling every 50 ms for %.0f ms: worker cpu %.2f ms per second (%.2f %%)\n",
                polling.wallMs, polling.cpuMs / (polling.wallMs / 1000.0),
                polling.cpuMs / polling.wallMs * 100.0);
    return 0;
}
