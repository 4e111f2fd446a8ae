#pragma once

#include <QList>
#include <QString>

#include <atomic>

// Average of the last `window` samples, each handed over as text.
//
// The worker adds samples while holding ps_thread::mutex; windows read the
// average from copies of the state record without that lock. The running sum
// is therefore kept in one atomic 64-bit value so a reader never sees a torn
// double. `samples` is only touched by add(), i.e. by the worker.
class MovingAverage
{
public:
    explicit MovingAverage(int window);

    MovingAverage(const MovingAverage &) = delete;
    MovingAverage &operator=(const MovingAverage &) = delete;

    void add(const QString &sample);

    QString toString(int decimals) const;
    QString toString() const;

    double value() const;

    int window;
    bool primed;
    std::atomic<double> sum;
    // The last `window` samples, each already divided by the window, oldest
    // first; their sum is the average.
    QList<double> samples;
};
