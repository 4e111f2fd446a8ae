// Cost of one redraw of the waveform generator at 500000 samples per period
// (computation, output values, plot data and an offscreen replot), beside
// the floor: the same period's computation alone. Best of the runs.
//
//   build/bench/bench_generator [runs]

#include "waveform/signal_descriptor.h"
#include "waveform/signalgenerator.h"
#include "waveform/synthesis.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

namespace {

double bestMs(int runs, const std::function<void()> &work)
{
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        best = std::min(best, clock.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    SignalGenerator generator;
    generator.show();
    auto *period = generator.findChild<QLineEdit *>("lineEditConfigT");
    period->setText("5");
    emit period->editingFinished();
    QCoreApplication::processEvents();

    SignalDescriptor descriptor;
    descriptor.f = 0.2;
    descriptor.nPoints = 500000;
    const double rate = sampleRate(nullptr);

    int samples = 0;
    const double floorMs = bestMs(runs, [&] {
        calculateShape(0, 0, &descriptor, rate);
        samples = descriptor.values.size();
    });
    const double redrawMs = bestMs(runs, [&] { generator.updatePlot(); });

    std::printf("samples per period          %d\n", samples);
    std::printf("floor: computation alone    %.2f ms\n", floorMs);
    std::printf("updatePlot                  %.2f ms  (%.2f x floor, target <= 4)\n", redrawMs,
                redrawMs / floorMs);
    return 0;
}
