// The oscilloscope window on a real-time stream of the simulated supply
// (100000 samples per second, four channels), offscreen, beside the floor
// measured in the same run: a bare reader that decodes the same blocks into
// four channels, as the window must, and shows one trace in a bare plot.
// Window and floor phases alternate, so both see the same machine load.
//
//   build/bench/bench_osc_stream [seconds per phase, default 5] [rounds, default 5]
//
// Reports per round and as medians the GUI thread's CPU per block against the
// floor at 0.3 s and 0.03 s windows (target: the median of the rounds'
// ratios at most 1.5), missed capture windows (target: none), redraws per
// second and the GUI thread's heap requests per block.

#include "bench_boxes.h"
#include "bench_median.h"
#include "bench_verdict.h"
#include "device/ps_thread.h"
#include "sim/simulated_supply.h"
#include "waveform/oscilloscope.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <qcustomplot.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <ctime>

namespace {

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

SimOscRecord lastRecord(const SimulatedSupply &sim)
{
    const auto records = sim.state().osc.records;
    return records.isEmpty() ? SimOscRecord() : records.last();
}

// Heap requests of the GUI thread, counted by wrapping the C allocator (Qt's
// containers allocate through it). Large ones are those a block's data would
// need.
pthread_t guiThread;
bool counting = false;
struct AllocCount
{
    quint64 calls = 0;
    quint64 large = 0;
    quint64 largeBytes = 0;
    AllocCount operator-(const AllocCount &o) const
    {
        return {calls - o.calls, large - o.large, largeBytes - o.largeBytes};
    }
};
AllocCount allocations;
constexpr size_t largeBytes = 64 * 1024;

void countAllocation(size_t size)
{
    if (!counting || !pthread_equal(pthread_self(), guiThread))
        return;
    ++allocations.calls;
    if (size >= largeBytes) {
        ++allocations.large;
        allocations.largeBytes += size;
    }
}

AllocCount guiAllocations()
{
    return allocations;
}

struct Phase
{
    AllocCount alloc;
    double seconds = 0;
    double cpuMs = 0;
    int blocks = 0;
    int missed = 0;
    int redraws = 0;
    double cpuPerBlockMs() const { return blocks ? cpuMs / blocks : 0; }
};

// The window streaming with the given horizontal window.
Phase runScope(SimulatedSupply &sim, Oscilloscope &scope, const QString &window, int seconds)
{
    scope.show();
    // The window is set in the field of the active window and confirmed, as
    // the operator's Return does. (The offscreen platform leaves a window
    // shown again without activating it for the widgets.)
    QApplication::setActiveWindow(&scope);
    auto *field = scope.findChild<QLineEdit *>("lineEditHorizontalWindow");
    field->setFocus();
    field->setText(window);
    emit field->editingFinished();
    runFor(1500); // the new capture settles

    int redraws = 0;
    auto *plot = scope.findChild<QCustomPlot *>("plotMain");
    const auto counter = QObject::connect(plot, &QCustomPlot::afterReplot, [&] { ++redraws; });
    const SimOscRecord before = lastRecord(sim);
    const AllocCount alloc0 = guiAllocations();
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = threadCpuMs();
    runFor(seconds * 1000);
    Phase p;
    p.cpuMs = threadCpuMs() - cpu0;
    p.seconds = wall.elapsed() / 1000.0;
    p.alloc = guiAllocations() - alloc0;
    const SimOscRecord after = lastRecord(sim);
    p.blocks = after.acks - before.acks;
    p.missed = after.missedWindows - before.missedWindows;
    p.redraws = redraws;
    QObject::disconnect(counter);
    scope.close();
    runFor(300);
    return p;
}

// A floor without its stream would print a ratio of nothing: the run stops.
[[noreturn]] void unreachable(const char *what)
{
    std::fprintf(stderr, "%s did not reach the simulated supply\n", what);
    std::exit(1);
}

// The floor: what any window must do with the same stream, done in the
// plainest way. A socket takes each block into a buffer kept from block to
// block, decodes the four channels into their vectors, gives each sample its
// time and plot coordinates, acknowledges the block and shows the first
// channel in a bare plot of the window's size.
Phase runFloor(SimulatedSupply &sim, int blockDim, const QSize &plotSize, int seconds)
{
    QCustomPlot plot;
    plot.resize(plotSize);
    plot.show();
    plot.xAxis->setRange(0, 10);
    plot.yAxis->setRange(-5, 5);
    QCPGraph *graph = plot.addGraph();

    QTcpSocket control;
    control.connectToHost(QHostAddress::LocalHost, sim.port());
    if (!control.waitForConnected(5000))
        unreachable("the floor's control connection");
    for (const QByteArray &line : {QByteArray("OSC:PRESCALER:1"),
                                   "OSC:BLOCK_DIM:" + QByteArray::number(blockDim),
                                   QByteArray("OSC:TRIG_MODE:AUTO"), QByteArray("OSC:START")})
        control.write(line + "\r");
    control.flush();

    QTcpSocket data;
    char header[8];
    int headerBytes = 0;
    qint64 expected = -1;
    QByteArray payload;
    QVector<QVector<double>> channels(4);
    QVector<double> time, x, y;
    const double scale = blockDim * 256 / 16 / 100000.0 / 10; // s per division
    QObject::connect(&data, &QTcpSocket::readyRead, [&] {
        for (;;) {
            if (expected < 0) {
                headerBytes += int(qMax<qint64>(0, data.read(header + headerBytes, 8 - headerBytes)));
                if (headerBytes < 8)
                    return;
                headerBytes = 0;
                expected = qFromLittleEndian<qint32>(header);
                if (payload.capacity() < expected)
                    payload.reserve(int(expected));
                payload.resize(0);
            }
            const int have = payload.size();
            const int wanted = int(qMin<qint64>(expected - have, data.bytesAvailable()));
            if (wanted > 0) {
                payload.resize(have + wanted);
                payload.resize(have + int(qMax<qint64>(0, data.read(payload.data() + have, wanted))));
            }
            if (payload.size() < expected)
                return;

            const int perChannel = int(expected / 16);
            for (int c = 0; c < 4; ++c) {
                QVector<double> &values = channels[c];
                values.resize(perChannel);
                const char *from = payload.constData() + qint64(c) * perChannel * 4;
                for (int k = 0; k < perChannel; ++k) {
                    const quint32 bits = qFromLittleEndian<quint32>(from + qint64(k) * 4);
                    float value;
                    std::memcpy(&value, &bits, sizeof value);
                    values[k] = value;
                }
            }
            time.resize(perChannel);
            x.resize(perChannel);
            y.resize(perChannel);
            for (int i = 0; i < perChannel; ++i) {
                time[i] = double(i) / 100000.0;
                x[i] = time[i] / scale;
                y[i] = double(float(channels[0][i]) / 1.0f);
            }
            expected = -1;
            data.write("#AK:RECEIVED\r\n");
            data.flush();

            QCPGraphDataContainer &points = *graph->data();
            if (points.size() != perChannel) {
                QVector<QCPGraphData> fresh(perChannel);
                points.set(fresh, true);
            }
            auto it = points.begin();
            for (int i = 0; i < perChannel; ++i, ++it) {
                it->key = x[i];
                it->value = y[i];
            }
            plot.replot(QCustomPlot::rpImmediateRefresh);
        }
    });
    data.connectToHost(QHostAddress::LocalHost, sim.port());
    if (!data.waitForConnected(5000))
        unreachable("the floor's data connection");
    data.write("OSC:SYNC\r\n");
    runFor(1500);

    const SimOscRecord before = lastRecord(sim);
    const AllocCount alloc0 = guiAllocations();
    const double cpu0 = threadCpuMs();
    QElapsedTimer wall;
    wall.start();
    runFor(seconds * 1000);
    Phase p;
    p.cpuMs = threadCpuMs() - cpu0;
    p.seconds = wall.elapsed() / 1000.0;
    p.alloc = guiAllocations() - alloc0;
    const SimOscRecord after = lastRecord(sim);
    p.blocks = after.acks - before.acks;
    p.missed = after.missedWindows - before.missedWindows;
    control.write("OSC:STOP\r");
    control.flush();
    runFor(200);
    return p;
}

} // namespace

// glibc's own entry points, under the names the wrappers below replace.
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);

void *malloc(size_t size)
{
    countAllocation(size);
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    countAllocation(count * size);
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size)
{
    countAllocation(size);
    return __libc_realloc(pointer, size);
}
}

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::answerBoxes();
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 5;
    const int rounds = argc > 2 ? qMax(1, atoi(argv[2])) : 5;
    guiThread = pthread_self();
    counting = true;

    SimulatedSupply sim(QStringLiteral("KORV-MX"));
    sim.updateState([](SimState &s) { s.osc.knobs.realTime = true; });
    if (!sim.start()) {
        std::fprintf(stderr, "cannot start the simulated supply\n");
        bench::missedVerdict("oscilloscope stream", "the simulated supply did not start");
        return 1;
    }

    ps_thread worker(50);
    ps_settings supply = worker.settings();
    supply.ip_address = QStringLiteral("127.0.0.1");
    supply.ip_port = sim.portText();
    supply.wait_time = 5000;
    worker.set_settings(supply);
    worker.start();
    if (!SimulatedSupply::waitUntil(
            [&] { return worker.snapshot().model == QLatin1String("KORV-MX"); }, 10000)) {
        std::fprintf(stderr, "the worker did not reach the simulated supply\n");
        bench::missedVerdict("oscilloscope stream", "the worker did not reach the simulated supply");
        return 1;
    }

    std::printf("Oscilloscope stream, 100000 S/s, 4 channels, %d s per phase, %d rounds, offscreen\n",
                seconds, rounds);
    std::printf("each round: window 0.3 s, its floor, window 0.03 s, its floor\n");
    const double windowsPerSecond = 100000.0 / 3008;
    struct Setting
    {
        const char *name = "";
        QString window;
        int blockDim = 0;
        QVector<double> ratios, scopeMs, floorMs;
        int missed = 0, floorMissed = 0;
        int emptyRounds = 0, floorEmptyRounds = 0; // rounds in which no block came
        QVector<double> redrawRates, cpuShares, largePerBlock, floorLargePerBlock;
    } settings[2];
    settings[0].name = "0.3 s ";
    settings[0].window = QStringLiteral("0.3");
    settings[0].blockDim = 1875;
    settings[1].name = "0.03 s";
    settings[1].window = QStringLiteral("0.03");
    settings[1].blockDim = 188;
    {
        Oscilloscope scope(&worker);
        scope.show();
        if (!SimulatedSupply::waitUntil([&] { return lastRecord(sim).acks > 0; }, 10000)) {
            std::fprintf(stderr, "no block arrived\n");
            worker.requestInterruption();
            worker.quit();
            worker.wait();
            bench::missedVerdict("oscilloscope stream", "no block arrived");
            return 1;
        }
        const QSize plotSize = scope.findChild<QCustomPlot *>("plotMain")->size();
        scope.close();
        runFor(300);
        for (int r = 0; r < rounds; ++r) {
            for (Setting &s : settings) {
                const Phase p = runScope(sim, scope, s.window, seconds);
                const Phase f = runFloor(sim, s.blockDim, plotSize, seconds);
                const double ratio = f.cpuPerBlockMs() > 0 ? p.cpuPerBlockMs() / f.cpuPerBlockMs() : 0;
                s.ratios << ratio;
                s.scopeMs << p.cpuPerBlockMs();
                s.floorMs << f.cpuPerBlockMs();
                s.emptyRounds += p.blocks == 0;
                s.floorEmptyRounds += f.blocks == 0;
                s.missed += p.missed;
                s.floorMissed += f.missed;
                s.redrawRates << p.redraws / p.seconds;
                s.cpuShares << 100.0 * p.cpuMs / (p.seconds * 1000);
                s.largePerBlock << (p.blocks ? double(p.alloc.large) / p.blocks : 0);
                s.floorLargePerBlock << (f.blocks ? double(f.alloc.large) / f.blocks : 0);
                std::printf("round %d, window %s: %3d blocks %.2f ms each, floor %3d blocks %.2f ms each, "
                            "ratio %.2f; allocations per block %.0f (%.1f of 64 KiB or more), floor %.0f (%.1f)\n",
                            r + 1, s.name, p.blocks, p.cpuPerBlockMs(), f.blocks, f.cpuPerBlockMs(), ratio,
                            p.blocks ? double(p.alloc.calls) / p.blocks : 0, s.largePerBlock.last(),
                            f.blocks ? double(f.alloc.calls) / f.blocks : 0, s.floorLargePerBlock.last());
                std::fflush(stdout);
            }
        }
    }
    worker.requestInterruption();
    worker.quit();
    worker.wait();

    // Every row against its limits: the CPU per block within 1.5 x the
    // floor's (the median of the rounds' ratios), no capture window missed.
    bench::Verdict verdict;
    std::printf("medians of %d rounds (the ratio: of the rounds' ratios):\n", rounds);
    for (const Setting &s : settings) {
        const QByteArray name = QByteArray(s.name).trimmed();
        // A round in which no block came measured nothing: its CPU per block
        // (and a missed-window count of 0) would read as the best result.
        const std::string noBlock =
            s.emptyRounds ? std::to_string(s.emptyRounds) + " of the rounds streamed no block"
                          : std::to_string(s.floorEmptyRounds) + " of the floor's rounds streamed no block";
        const bool streamed = s.emptyRounds == 0 && s.floorEmptyRounds == 0;
        bench::Row cpuRow = bench::row(("CPU per block, window " + name).toStdString(), s.scopeMs, s.floorMs, 1.5);
        cpuRow.require(streamed, noBlock);
        const bench::Row cpu = verdict.add(cpuRow);
        bench::Row missed;
        missed.what = ("missed capture windows, window " + name).toStdString();
        missed.unit = "windows";
        missed.figure = s.missed;
        missed.floor = s.floorMissed;
        missed.ratio = s.floorMissed > 0 ? double(s.missed) / s.floorMissed : 0;
        missed.limit = 0;
        missed.require(streamed, noBlock);
        verdict.add(missed);
        std::printf("window %s: CPU per block %.2f ms, floor %.2f ms, ratio %.2f (limit 1.5): %s; "
                    "missed windows %d (floor %d, limit 0): %s; GUI thread %.1f %% of a core; "
                    "redraws %.1f /s; allocations of 64 KiB or more per block %.1f (floor %.1f)\n",
                    s.name, cpu.figure, cpu.floor, cpu.ratio, cpu.mark(), s.missed, s.floorMissed,
                    missed.mark(), bench::median(s.cpuShares), bench::median(s.redrawRates),
                    bench::median(s.largePerBlock), bench::median(s.floorLargePerBlock));
    }
    std::printf("(a window of 0.03 s ends %.1f times a second)\n", windowsPerSecond);
    verdict.print();
    return 0;
}
