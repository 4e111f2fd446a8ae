#include "device/moving_average.h"

#include <cmath>

MovingAverage::MovingAverage(int window)
    // A window below one sample would divide by zero and leave nothing to
    // drop on the next sample.
    : window(window < 1 ? 1 : window), primed(false), sum(0.0)
{
}

void MovingAverage::add(const QString &sample)
{
    bool ok = false;
    double full = sample.toDouble(&ok);
    // "nan" and "inf" read as numbers, but one of them would stay in the sum
    // until the program ends; like any other text that is no usable number,
    // they count as 0.
    if (!ok || !std::isfinite(full))
        full = 0.0;
    const double x = full / window;

    if (!primed) {
        // Start with the window full of the first sample, so the average is
        // that sample at once.
        sum.store(full, std::memory_order_relaxed);
        samples.clear();
        samples.reserve(window);
        for (int i = 0; i < window; ++i)
            samples.append(x);
        primed = true;
    }

    const double oldest = samples.takeFirst();
    samples.append(x);
    sum.store(sum.load(std::memory_order_relaxed) + x - oldest, std::memory_order_release);
}

double MovingAverage::value() const
{
    return sum.load(std::memory_order_acquire);
}

QString MovingAverage::toString(int decimals) const
{
    return QString::number(value(), 'f', decimals);
}

QString MovingAverage::toString() const
{
    return toString(3);
}
