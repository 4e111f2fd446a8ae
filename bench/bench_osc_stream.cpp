// The oscilloscope window on a real-time stream of the simulated supply
// (100000 samples per second, four channels), offscreen, beside the floor
// measured in the same run: a bare reader of the same stream plus a bare
// replot of the same trace.
//
//   build/bench/bench_osc_stream [seconds per phase, default 10]
//
// Reports missed capture windows, redraws per second at a 0.03 s window, the
// GUI thread's CPU at a 0.3 s window and the CPU per block against the floor.

#include "device/ps_thread.h"
#include "sim/simulated_supply.h"
#include "waveform/oscilloscope.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMutexLocker>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <qcustomplot.h>

#include <cstdio>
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

struct Phase
{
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
    auto *field = scope.findChild<QLineEdit *>("lineEditHorizontalWindow");
    field->setText(window);
    emit field->editingFinished();
    runFor(1500); // the new capture settles

    int redraws = 0;
    auto *plot = scope.findChild<QCustomPlot *>("plotMain");
    const auto counter = QObject::connect(plot, &QCustomPlot::afterReplot, [&] { ++redraws; });
    const SimOscRecord before = lastRecord(sim);
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = threadCpuMs();
    runFor(seconds * 1000);
    Phase p;
    p.cpuMs = threadCpuMs() - cpu0;
    p.seconds = wall.elapsed() / 1000.0;
    const SimOscRecord after = lastRecord(sim);
    p.blocks = after.acks - before.acks;
    p.missed = after.missedWindows - before.missedWindows;
    p.redraws = redraws;
    QObject::disconnect(counter);
    return p;
}

// The floor: a plain socket that takes each block and acknowledges it, and a
// bare plot that shows the same trace again for every block, at the same
// pace as the window (so both run with the caches as cold).
Phase runFloor(SimulatedSupply &sim, int blockDim, const QSize &plotSize, int seconds)
{
    const int samples = blockDim * 256 / 16;
    QCustomPlot plot;
    plot.resize(plotSize);
    plot.show();
    QVector<double> x(samples), y(samples);
    for (int i = 0; i < samples; ++i) {
        x[i] = i * 10.0 / samples;
        y[i] = double(i) / 131072.0;
    }
    plot.xAxis->setRange(0, 10);
    plot.yAxis->setRange(-5, 5);
    QCPGraph *graph = plot.addGraph();

    QTcpSocket control;
    control.connectToHost(QHostAddress::LocalHost, sim.port());
    control.waitForConnected(2000);
    for (const QByteArray &line : {QByteArray("OSC:PRESCALER:1"),
                                   "OSC:BLOCK_DIM:" + QByteArray::number(blockDim),
                                   QByteArray("OSC:TRIG_MODE:AUTO"), QByteArray("OSC:START")})
        control.write(line + "\r");
    control.flush();

    QTcpSocket data;
    QByteArray pending;
    qint64 expected = -1;
    QObject::connect(&data, &QTcpSocket::readyRead, [&] {
        pending += data.readAll();
        for (;;) {
            if (expected < 0) {
                if (pending.size() < 8)
                    return;
                expected = qFromLittleEndian<qint32>(pending.constData());
                pending.remove(0, 8);
            }
            if (pending.size() < expected)
                return;
            pending.remove(0, int(expected));
            expected = -1;
            data.write("#AK:RECEIVED\r\n");
            data.flush();
            graph->setData(x, y, true);
            plot.replot(QCustomPlot::rpImmediateRefresh);
        }
    });
    data.connectToHost(QHostAddress::LocalHost, sim.port());
    data.waitForConnected(2000);
    data.write("OSC:SYNC\r\n");
    runFor(1500);

    const SimOscRecord before = lastRecord(sim);
    const double cpu0 = threadCpuMs();
    QElapsedTimer wall;
    wall.start();
    runFor(seconds * 1000);
    Phase p;
    p.cpuMs = threadCpuMs() - cpu0;
    p.seconds = wall.elapsed() / 1000.0;
    const SimOscRecord after = lastRecord(sim);
    p.blocks = after.acks - before.acks;
    p.missed = after.missedWindows - before.missedWindows;
    control.write("OSC:STOP\r");
    control.flush();
    runFor(200);
    return p;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 10;

    SimulatedSupply sim(QStringLiteral("KORV-MX"));
    sim.updateState([](SimState &s) { s.osc.knobs.realTime = true; });
    if (!sim.start()) {
        std::fprintf(stderr, "cannot start the simulated supply\n");
        return 1;
    }

    ps_thread worker(50);
    worker.ip_address = QStringLiteral("127.0.0.1");
    worker.ip_port = sim.portText();
    worker.wait_time = 5000;
    worker.start();
    if (!SimulatedSupply::waitUntil([&] {
            QMutexLocker lock(&worker.mutex);
            return worker.data.model == QLatin1String("KORV-MX");
        }, 10000)) {
        std::fprintf(stderr, "the worker did not reach the simulated supply\n");
        return 1;
    }

    Phase slow, fast;
    QSize plotSize;
    {
        Oscilloscope scope(&worker);
        scope.show();
        if (!SimulatedSupply::waitUntil([&] { return lastRecord(sim).acks > 0; }, 10000)) {
            std::fprintf(stderr, "no block arrived\n");
            return 1;
        }
        plotSize = scope.findChild<QCustomPlot *>("plotMain")->size();
        slow = runScope(sim, scope, QStringLiteral("0.3"), seconds);
        fast = runScope(sim, scope, QStringLiteral("0.03"), seconds);
        scope.close();
        runFor(500);
    }
    worker.requestInterruption();
    worker.quit();
    worker.wait();

    const Phase slowFloor = runFloor(sim, 1875, plotSize, seconds);
    const Phase fastFloor = runFloor(sim, 188, plotSize, seconds);
    const double windowsPerSecond = 100000.0 / 3008;

    std::printf("Oscilloscope stream, 100000 S/s, 4 channels, %d s per phase, offscreen\n", seconds);
    auto ratio = [](const Phase &p, const Phase &floor) {
        return floor.cpuPerBlockMs() > 0 ? p.cpuPerBlockMs() / floor.cpuPerBlockMs() : 0.0;
    };
    std::printf("window 0.3 s : %d blocks, missed windows %d (floor %d), GUI thread CPU %.1f %% of a core (limit 25 %%)\n",
                slow.blocks, slow.missed, slowFloor.missed, 100.0 * slow.cpuMs / (slow.seconds * 1000));
    std::printf("window 0.03 s: %d blocks, missed windows %d (floor %d), redraws %.1f /s of %.1f (at least 30)\n",
                fast.blocks, fast.missed, fastFloor.missed, fast.redraws / fast.seconds, windowsPerSecond);
    std::printf("CPU per block, window 0.3 s : %.2f ms, floor %.2f ms, ratio %.2f (limit 2)\n",
                slow.cpuPerBlockMs(), slowFloor.cpuPerBlockMs(), ratio(slow, slowFloor));
    std::printf("CPU per block, window 0.03 s: %.2f ms, floor %.2f ms, ratio %.2f (limit 2)\n",
                fast.cpuPerBlockMs(), fastFloor.cpuPerBlockMs(), ratio(fast, fastFloor));
    return 0;
}
