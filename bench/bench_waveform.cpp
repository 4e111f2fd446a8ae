// Cost of computing one period of 500000 samples for every shape, and for
// the custom shape with every interpolation method (on the start points and
// on 1000 random points), beside a floor that computes the same samples the
// plainest way, into two lists that already hold as many:
//  - sine, square, triangular: one loop over the instants evaluating the
//    shape's closed form at each (std::sin for the sine, two comparisons for
//    the square, the position in the cycle for the triangle);
//  - custom: the same curve through the same points as a list of
//    polynomials, one per interval between two points (degree 1 for Linear,
//    3 for the cubic kinds, 5 for Quintic), each in powers of the time since
//    the interval's start, evaluated by Horner's rule while one loop walks
//    the instants and the intervals together; the end values hold outside
//    the points. That is the least any code does to sample such a curve:
//    find the interval, then as many multiply-adds as the degree. The
//    polynomials are taken from the program's own curve before the rounds
//    (sampled at degree + 1 places in each interval, which fixes a
//    polynomial of that degree), so the floor samples the very curve the
//    program does, and the program's preparation of the curve (slopes, the
//    quintic's band system) is not in the floor: the ratio carries it.
// Each row takes five rounds, the floor and the computation timed in turn,
// and prints how far the floor's samples are from the program's.
//
//   build/bench/bench_waveform

#include "bench_verdict.h"
#include "waveform/interpolation.h"
#include "waveform/synthesis.h"

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

namespace {

constexpr qint64 SAMPLES = 500000;
constexpr double RATE = 100000;
constexpr int RUNS = 5;
constexpr double TARGET = 5.0;
constexpr double TWO_PI = 6.283185307179586;

double elapsedMs(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.nsecsElapsed() / 1e6;
}

// Where the samples went, so the compiler cannot drop the work.
volatile double sink = 0;

// The solution of the small dense system `a` x = `b` (n unknowns, `a` row
// by row), by elimination with partial pivoting.
std::vector<double> solve(std::vector<double> a, std::vector<double> b)
{
    const size_t n = b.size();
    for (size_t j = 0; j < n; ++j) {
        size_t pivot = j;
        for (size_t r = j + 1; r < n; ++r) {
            if (std::fabs(a[r * n + j]) > std::fabs(a[pivot * n + j]))
                pivot = r;
        }
        for (size_t c = 0; c < n; ++c)
            std::swap(a[j * n + c], a[pivot * n + c]);
        std::swap(b[j], b[pivot]);
        for (size_t r = j + 1; r < n; ++r) {
            const double factor = a[r * n + j] / a[j * n + j];
            for (size_t c = j; c < n; ++c)
                a[r * n + c] -= factor * a[j * n + c];
            b[r] -= factor * b[j];
        }
    }
    std::vector<double> x(n);
    for (size_t j = n; j-- > 0;) {
        double sum = b[j];
        for (size_t c = j + 1; c < n; ++c)
            sum -= a[j * n + c] * x[c];
        x[j] = sum / a[j * n + j];
    }
    return x;
}

// A curve as one polynomial per interval between two points, in powers of
// the time since the interval's start.
struct Piecewise
{
    int degree = 1;
    std::vector<double> x;      // the points' instants, rising
    double first = 0;           // the value up to the first point
    double last = 0;            // the value from the last point on
    std::vector<double> coeffs; // degree + 1 per interval, lowest power first
};

// The program's custom curve for `method` through the user points as they
// stand, moved earlier by `offsetX`, as polynomials.
Piecewise piecewiseOf(int method, double offsetX)
{
    QVector<double> x;
    QVector<double> y;
    sortedUserPoints(&x, &y);
    for (double &value : x)
        value -= offsetX;
    const Interpolation curve(method, x, y);

    Piecewise p;
    p.degree = method == Interpolation::Linear ? 1 : method == Interpolation::Quintic ? 5 : 3;
    // Distinct instants only; of equal x the curve keeps the later point.
    for (double value : qAsConst(x)) {
        if (p.x.empty() || value != p.x.back())
            p.x.push_back(value);
    }
    p.first = curve(p.x.front());
    p.last = curve(p.x.back());
    const int n = p.degree + 1;
    for (size_t k = 0; k + 1 < p.x.size(); ++k) {
        const double h = p.x[k + 1] - p.x[k];
        // The curve at n places u = i / degree of the interval, as a
        // polynomial in u, then in powers of the time since its start.
        std::vector<double> a(static_cast<size_t>(n * n));
        std::vector<double> b(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double u = double(i) / p.degree;
            for (int c = 0; c < n; ++c)
                a[size_t(i * n + c)] = std::pow(u, c);
            b[size_t(i)] = curve(i == p.degree ? p.x[k + 1] : p.x[k] + u * h);
        }
        const std::vector<double> inU = solve(a, b);
        for (int c = 0; c < n; ++c)
            p.coeffs.push_back(inU[size_t(c)] / std::pow(h, c));
    }
    return p;
}

// The samples of `p` at j x `step`, j = 0 .. count - 1.
template <int Degree>
void samplePiecewise(const Piecewise &p, qint64 count, double step, double *time, double *values)
{
    const double *x = p.x.data();
    const double *coeffs = p.coeffs.data();
    const size_t lastPoint = p.x.size() - 1;
    size_t k = 0;
    for (qint64 j = 0; j < count; ++j) {
        const double t = double(j) * step;
        double v;
        if (!(t > x[0])) {
            v = p.first;
        } else if (t >= x[lastPoint]) {
            v = p.last;
        } else {
            while (t >= x[k + 1])
                ++k;
            const double u = t - x[k];
            const double *a = coeffs + k * (Degree + 1);
            v = a[Degree];
            for (int c = Degree - 1; c >= 0; --c)
                v = v * u + a[c];
        }
        time[j] = t;
        values[j] = v;
    }
}

} // namespace

int main()
{
    // The floor's lists, sized once: each round writes where they are.
    QVector<double> keys(static_cast<int>(SAMPLES));
    QVector<double> values(static_cast<int>(SAMPLES));

    SignalDescriptor descriptor;
    descriptor.f = RATE / SAMPLES;
    descriptor.nPoints = SAMPLES;
    descriptor.offsetX = phaseToOffsetX(30, descriptor.f);

    const qint64 n = descriptor.nPoints;
    const double f = descriptor.f;
    const double nf = f * double(n);
    const double offsetX = descriptor.offsetX;
    const auto sineFloor = [&] {
        const double w = TWO_PI * f;
        double *t = keys.data();
        double *v = values.data();
        for (qint64 i = 0; i < n; ++i) {
            t[i] = double(i) / nf;
            v[i] = std::sin(w * (t[i] - offsetX));
        }
    };
    const auto squareFloor = [&] {
        const double width = descriptor.dutyCycle / f;
        double *t = keys.data();
        double *v = values.data();
        for (qint64 i = 0; i < n; ++i) {
            t[i] = double(i) / nf;
            const double d = t[i] - offsetX;
            v[i] = d >= 0 && d < width ? 1 : 0;
        }
    };
    const auto triangleFloor = [&] {
        const double s = descriptor.symmetry;
        const double scale = double(n) * f / double(n - 1);
        double *t = keys.data();
        double *v = values.data();
        for (qint64 i = 0; i < n; ++i) {
            t[i] = double(i) / nf;
            const double x = s + scale * (t[i] - offsetX) + 1;
            double p = x - std::floor(x);
            // The last sample of the period on the level of the first.
            if (p == 0 && x >= 2)
                p = 1;
            v[i] = s >= p ? 1 - p / s : (p - s) / (1 - s);
        }
    };
    Piecewise piecewise;
    const auto customFloor = [&] {
        double *t = keys.data();
        double *v = values.data();
        const double step = 1 / RATE;
        switch (piecewise.degree) {
        case 1:
            samplePiecewise<1>(piecewise, n, step, t, v);
            break;
        case 3:
            samplePiecewise<3>(piecewise, n, step, t, v);
            break;
        default:
            samplePiecewise<5>(piecewise, n, step, t, v);
            break;
        }
    };

    std::printf("one period of %lld samples, %d rounds; floor: the same samples computed the "
                "plainest way into lists that hold them; medians and the median of the rounds' "
                "ratios; apart: the largest difference between the floor's samples and the "
                "program's\n",
                static_cast<long long>(SAMPLES), RUNS);
    std::printf("%-28s %10s %10s %8s %9s\n", "computation", "ms", "floor ms", "ratio", "apart");
    bench::Verdict verdict;
    auto report = [&](const QString &name, int shape, int method,
                      const std::function<void()> &floor) {
        std::vector<double> times, floors;
        // One round untimed first, so both start with their memory at hand.
        for (int run = -1; run < RUNS; ++run) {
            const double floorMs = elapsedMs([&] {
                floor();
                sink = keys.last() + values.last();
            });
            const double ms = elapsedMs([&] {
                calculateShape(shape, method, &descriptor, RATE);
                sink = descriptor.values.last();
            });
            if (run >= 0) {
                floors.push_back(floorMs);
                times.push_back(ms);
            }
        }
        double apart = descriptor.values.size() == values.size() ? 0 : bench::noLimit;
        for (int i = 0; i < values.size() && i < descriptor.values.size(); ++i) {
            apart = std::max(apart, std::fabs(values.at(i) - descriptor.values.at(i)));
            apart = std::max(apart, std::fabs(keys.at(i) - descriptor.time.at(i)));
        }
        const bench::Row r = verdict.add(
            bench::row(("one period, " + name).toStdString(), times, floors, TARGET));
        std::printf("%-28s %10.2f %10.3f %8.2f %9.1e  (target %s) %s\n", qPrintable(name),
                    r.figure, r.floor, r.ratio, apart, r.target().c_str(), r.mark());
    };

    report(QStringLiteral("sine"), 0, 0, sineFloor);
    report(QStringLiteral("square"), 1, 0, squareFloor);
    report(QStringLiteral("triangular"), 2, 0, triangleFloor);

    const QStringList methods = {"Linear", "Cubic", "Akima", "Bessel", "Pchip", "Quintic"};
    for (int method = 0; method < Interpolation::METHOD_COUNT; ++method) {
        piecewise = piecewiseOf(method, offsetX);
        report("custom " + methods[method] + ", start", 3, method, customFloor);
    }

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
    for (int method = 0; method < Interpolation::METHOD_COUNT; ++method) {
        piecewise = piecewiseOf(method, offsetX);
        report("custom " + methods[method] + ", 1000 random", 3, method, customFloor);
    }

    verdict.print();
    return 0;
}
