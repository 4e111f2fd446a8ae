// Cost of computing one period of 500000 samples for every shape, and for
// the custom shape with every interpolation method (on the start points and
// on 1000 random points), beside the floor: emptying the two sample lists and
// appending 500000 instants and values without any arithmetic. Best of 5.
//
//   build/bench/bench_waveform

#include "bench_verdict.h"
#include "waveform/interpolation.h"
#include "waveform/synthesis.h"

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

namespace {

constexpr qint64 SAMPLES = 500000;
constexpr double RATE = 100000;
constexpr int RUNS = 5;

double bestMs(const std::function<void()> &work)
{
    double best = 1e300;
    for (int run = 0; run < RUNS; ++run) {
        QElapsedTimer clock;
        clock.start();
        work();
        best = std::min(best, clock.nsecsElapsed() / 1e6);
    }
    return best;
}

// Where the samples went, so the compiler cannot drop the work.
volatile double sink = 0;

} // namespace

int main()
{
    QVector<double> time;
    QVector<double> values;
    const double floorMs = bestMs([&] {
        time.clear();
        values.clear();
        time.reserve(int(SAMPLES));
        values.reserve(int(SAMPLES));
        for (qint64 i = 0; i < SAMPLES; ++i) {
            time.append(double(i));
            values.append(double(i));
        }
        sink = time.last() + values.last();
    });

    SignalDescriptor descriptor;
    descriptor.f = RATE / SAMPLES;
    descriptor.nPoints = SAMPLES;
    descriptor.offsetX = phaseToOffsetX(30, descriptor.f);

    std::printf("one period of %lld samples, best of %d; floor %.2f ms; target ratio <= 5\n",
                static_cast<long long>(SAMPLES), RUNS, floorMs);
    std::printf("%-28s %10s %8s\n", "computation", "ms", "ratio");
    double worstMs = 0;
    QString worstName;
    auto report = [&](const QString &name, int shape, int method) {
        const double ms = bestMs([&] {
            calculateShape(shape, method, &descriptor, RATE);
            sink = descriptor.values.last();
        });
        if (ms > worstMs) {
            worstMs = ms;
            worstName = name;
        }
        std::printf("%-28s %10.2f %8.2f\n", qPrintable(name), ms, ms / floorMs);
    };

    const QStringList shapes = {"sine", "square", "triangular"};
    for (int shape = 0; shape < shapes.size(); ++shape)
        report(shapes[shape], shape, 0);

    const QStringList methods = {"Linear", "Cubic", "Akima", "Bessel", "Pchip", "Quintic"};
    for (int method = 0; method < Interpolation::METHOD_COUNT; ++method)
        report("custom " + methods[method] + ", start", 3, method);

    std::mt19937 generator(1000);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    QVector<double> x;
    QVector<double> y;
    for (int k = 0; k < 1000; ++k) {
        x.append(unit(generator) * SAMPLES / RATE);
        y.append(2 * unit(generator) - 1);
    }
    pointsX = x;
    pointsY = y;
    for (int method = 0; method < Interpolation::METHOD_COUNT; ++method)
        report("custom " + methods[method] + ", 1000 random", 3, method);

    bench::printVerdict(qPrintable("one period, " + worstName), worstMs, floorMs, "ms", 5.0);
    return 0;
}
