// Cost of computing one period of 500000 samples for every shape, and for
// the custom shape with every interpolation method (on the start points and
// on 1000 random points), beside the floor: writing 500000 instants and
// values, without any arithmetic, into two lists that already hold as many.
// Each row takes five rounds, the floor and the computation timed in turn.
//
//   build/bench/bench_waveform

#include "bench_verdict.h"
#include "waveform/interpolation.h"
#include "waveform/synthesis.h"

#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr qint64 SAMPLES = 500000;
constexpr double RATE = 100000;
constexpr int RUNS = 5;
constexpr double TARGET = 5.0;

double elapsedMs(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.nsecsElapsed() / 1e6;
}

// Where the samples went, so the compiler cannot drop the work.
volatile double sink = 0;

} // namespace

int main()
{
    // The floor's lists, sized once: each round writes where they are.
    QVector<double> keys(static_cast<int>(SAMPLES));
    QVector<double> values(static_cast<int>(SAMPLES));
    const auto floor = [&] {
        double *t = keys.data();
        double *v = values.data();
        for (qint64 i = 0; i < SAMPLES; ++i) {
            t[i] = double(i);
            v[i] = double(i);
        }
        sink = keys.last() + values.last();
    };

    SignalDescriptor descriptor;
    descriptor.f = RATE / SAMPLES;
    descriptor.nPoints = SAMPLES;
    descriptor.offsetX = phaseToOffsetX(30, descriptor.f);

    std::printf("one period of %lld samples, %d rounds; floor: the samples written into lists "
                "that hold them; medians and the median of the rounds' ratios\n",
                static_cast<long long>(SAMPLES), RUNS);
    std::printf("%-28s %10s %10s %8s\n", "computation", "ms", "floor ms", "ratio");
    bench::Verdict verdict;
    auto report = [&](const QString &name, int shape, int method) {
        std::vector<double> times, floors;
        // One round untimed first, so both start with their memory at hand.
        for (int run = -1; run < RUNS; ++run) {
            const double floorMs = elapsedMs(floor);
            const double ms = elapsedMs([&] {
                calculateShape(shape, method, &descriptor, RATE);
                sink = descriptor.values.last();
            });
            if (run >= 0) {
                floors.push_back(floorMs);
                times.push_back(ms);
            }
        }
        const bench::Row r = verdict.add(
            bench::row(("one period, " + name).toStdString(), times, floors, TARGET));
        std::printf("%-28s %10.2f %10.3f %8.2f  (target %s) %s\n", qPrintable(name), r.figure,
                    r.floor, r.ratio, r.target().c_str(), r.mark());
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

    verdict.print();
    return 0;
}
