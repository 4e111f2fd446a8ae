#include "waveform/synthesis.h"

#include "waveform/interpolation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr double TWO_PI = 6.283185307179586;

// A quotient within this share under a whole number is that number: a period
// typed in whole samples often lands a rounding step short of it.
constexpr double PERIOD_ROUNDING = 1e-9;

double sineAt(double w, double t, double offsetX)
{
    return std::sin(w * (t - offsetX));
}

double squareAt(double t, double offsetX, double width)
{
    const double d = t - offsetX;
    // Written as a difference so that a d that is not a number gives 0.
    return double(d >= 0) - double(d >= width);
}

double triangleAt(double t, double offsetX, double s, double n, double f)
{
    const float x = float(s + n * f * (t - offsetX) / (n - 1) + 1);
    // The position in the cycle; a whole x from 2 on is the end of a cycle,
    // which keeps the last sample of the period on the same level as the first.
    const double xd = x;
    const double whole = std::floor(xd);
    const double p = (xd == whole && xd >= 2) ? 1.0 : xd - whole;
    const double v = s >= p ? 1 - p / s : (p - s) / (1 - s);
    if (std::isnan(v))
        return 0;
    if (std::isinf(v))
        return 1;
    return v;
}

// Makes the record's period `count` samples long, to be overwritten. The
// vectors are reused where nothing else shares them: a fresh half a million
// samples would cost the system new pages at every computation. A shared one
// (the outputs share the instants) is let go rather than copied.
void sizeVector(QVector<double> &vector, int count)
{
    if (vector.isDetached())
        vector.resize(count);
    else
        vector = QVector<double>(count);
}

void sizePeriod(SignalDescriptor *descriptor, int count)
{
    sizeVector(descriptor->time, count);
    sizeVector(descriptor->values, count);
}

void releasePeriod(SignalDescriptor *descriptor)
{
    descriptor->time = QVector<double>();
    descriptor->values = QVector<double>();
}

} // namespace

PeriodFit fitPeriod(double rate, double f)
{
    PeriodFit fit;
    const double quotient = std::floor(rate / f * (1 + PERIOD_ROUNDING));
    // Also refuses NaN; the cap keeps the conversion defined.
    if (!(quotient >= 1 && quotient <= double(std::numeric_limits<int>::max()))) {
        fit.frequency = f;
        return fit;
    }
    fit.nPoints = qint64(quotient);
    fit.frequency = rate / double(fit.nPoints);
    return fit;
}

double phaseToOffsetX(double phaseDegrees, double frequency)
{
    return phaseDegrees / (frequency * 360);
}

void calculateShape(int shape, int interpolation, SignalDescriptor *descriptor, double rate)
{
    if (shape == 3) {
        calculateCustomSignal(interpolation, descriptor, 1 / rate);
        return;
    }
    if (shape < 0 || shape > 2 || descriptor->nPoints <= 0) {
        releasePeriod(descriptor);
        return;
    }

    const qint64 n = descriptor->nPoints;
    const double f = descriptor->f;
    const double nf = f * double(n);
    const double offsetX = descriptor->offsetX;
    const double w = TWO_PI * f;
    const double width = descriptor->dutyCycle / f;
    const double s = descriptor->symmetry;
    sizePeriod(descriptor, int(n));
    double *time = descriptor->time.data();
    double *values = descriptor->values.data();
    for (qint64 i = 0; i < n; ++i) {
        const double t = double(i) / nf;
        double v = 0;
        switch (shape) {
        case 0:
            v = sineAt(w, t, offsetX);
            break;
        case 1:
            v = squareAt(t, offsetX, width);
            break;
        default:
            v = triangleAt(t, offsetX, s, double(n), f);
            break;
        }
        time[i] = t;
        values[i] = v;
    }
}

namespace {

// The user points in x order, kept while the lists stay the same: every
// redraw and upload of the custom waveform needs them, and ordering a
// points file of several hundred thousand points costs more than the rest
// of a redraw. `sourceX` and `sourceY` share the lists' data; any change to
// a list detaches it from them, so comparing the data pointers tells whether
// the lists still are the ones this order was made for.
struct SortedUserPoints
{
    QVector<double> sourceX;
    QVector<double> sourceY;
    QVector<double> x;
    QVector<double> y;
    bool valid = false;
};

SortedUserPoints &sortedCache()
{
    static SortedUserPoints cache;
    return cache;
}

} // namespace

bool sameData(const QVector<double> &a, const QVector<double> &b)
{
    return a.size() == b.size() && a.constData() == b.constData();
}

void sortedUserPoints(QVector<double> *x, QVector<double> *y)
{
    SortedUserPoints &cache = sortedCache();
    if (!cache.valid || !sameData(cache.sourceX, pointsX) || !sameData(cache.sourceY, pointsY)) {
        // Points that are not numbers cannot be ordered; they are left out
        // before the sort. Lists that need nothing left out are taken as
        // they stand (shared, not copied).
        const int n = userPointCount();
        QVector<double> fx = pointsX.mid(0, n);
        QVector<double> fy = pointsY.mid(0, n);
        const auto finite = [](double v) { return std::isfinite(v); };
        if (!std::all_of(fx.cbegin(), fx.cend(), finite) || !std::all_of(fy.cbegin(), fy.cend(), finite)) {
            QVector<double> keptX;
            QVector<double> keptY;
            keptX.reserve(n);
            keptY.reserve(n);
            for (int k = 0; k < n; ++k) {
                if (std::isfinite(fx.at(k)) && std::isfinite(fy.at(k))) {
                    keptX.append(fx.at(k));
                    keptY.append(fy.at(k));
                }
            }
            fx = keptX;
            fy = keptY;
        }
        if (!std::is_sorted(fx.cbegin(), fx.cend())) {
            const QVector<int> order = sortIndexesByValue(fx);
            fx = reorderByIndexes(fx, order);
            fy = reorderByIndexes(fy, order);
        }
        cache.sourceX = pointsX;
        cache.sourceY = pointsY;
        cache.x = fx;
        cache.y = fy;
        cache.valid = true;
    }
    *x = cache.x;
    *y = cache.y;
}

void calculateCustomSignal(int interpolation, SignalDescriptor *descriptor, double samplePeriod)
{

    QVector<double> x;
    QVector<double> y;
    sortedUserPoints(&x, &y);
    if (descriptor->offsetX != 0) {
        for (double &value : x)
            value -= descriptor->offsetX;
    }

    const Interpolation curve(interpolation, x, y);
    const qint64 count = descriptor->nPoints;
    if (count <= 0) {
        releasePeriod(descriptor);
        return;
    }
    sizePeriod(descriptor, int(count));
    double *time = descriptor->time.data();
    double *values = descriptor->values.data();
    for (qint64 j = 0; j < count; ++j)
        time[j] = double(j) * samplePeriod;
    curve.sample(samplePeriod, count, values);
}

void computeOutputs(const SignalDescriptor &descriptor, QVector<double> &outputTime,
                    QVector<double> &outputValues)
{
    outputTime = descriptor.time;
    const int count = descriptor.values.size();
    sizeVector(outputValues, count);
    const double *in = descriptor.values.constData();
    double *out = outputValues.data();
    for (int i = 0; i < count; ++i) {
        double v = in[i] * descriptor.gain + descriptor.offsetY;
        if (v < descriptor.minY)
            v = descriptor.minY;
        if (v > descriptor.maxY)
            v = descriptor.maxY;
        out[i] = v;
    }
}

QVector<int> sortIndexesByValue(const QVector<double> &values)
{
    // Sorting (value, index) pairs keeps equal values in index order, as a
    // stable sort would, and compares contiguous pairs instead of reaching
    // through the indices into the values at every step.
    std::vector<std::pair<double, int>> numbers;
    numbers.reserve(size_t(values.size()));
    QVector<int> nanIndexes;
    for (int k = 0; k < values.size(); ++k) {
        if (std::isnan(values.at(k)))
            nanIndexes.append(k); // after every number, in index order
        else
            numbers.emplace_back(values.at(k), k);
    }
    std::sort(numbers.begin(), numbers.end());
    QVector<int> indexes;
    indexes.reserve(values.size());
    for (const auto &number : numbers)
        indexes.append(number.second);
    indexes.append(nanIndexes);
    return indexes;
}

QVector<double> reorderByIndexes(const QVector<double> &values, const QVector<int> &indexes)
{
    QVector<double> result;
    result.reserve(indexes.size());
    for (int index : indexes)
        result.append(values.at(index));
    return result;
}
