#include "waveform/interpolation.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

int sign(double v)
{
    return (v > 0) - (v < 0);
}

// Derivative at the first of three points of the parabola through them,
// from the two gaps h0, h1 and the two chord slopes d0, d1.
double threePointEndSlope(double h0, double h1, double d0, double d1)
{
    return ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
}

// A banded system solved by Gaussian elimination with partial pivoting.
// Row r keeps the columns r - kl .. r + kl + ku, room for the fill that row
// exchanges bring.
class BandSystem
{
public:
    BandSystem(int n, int kl, int ku)
        : m_n(n), m_kl(kl), m_ku(ku), m_width(2 * kl + ku + 1), m_a(size_t(n) * size_t(m_width), 0.0),
          m_b(size_t(n), 0.0)
    {
    }

    double &at(int r, int c) { return m_a[size_t(r) * size_t(m_width) + size_t(c - r + m_kl)]; }
    double &rhs(int r) { return m_b[size_t(r)]; }

    // Divides each row by its largest coefficient, so rows built from very
    // different gaps weigh alike when choosing pivots.
    void equilibrate()
    {
        for (int r = 0; r < m_n; ++r) {
            double largest = 0;
            for (int c = std::max(0, r - m_kl); c <= std::min(m_n - 1, r + m_ku); ++c)
                largest = std::max(largest, std::fabs(at(r, c)));
            if (!(largest > 0) || !std::isfinite(largest))
                continue;
            for (int c = std::max(0, r - m_kl); c <= std::min(m_n - 1, r + m_ku); ++c)
                at(r, c) /= largest;
            m_b[size_t(r)] /= largest;
        }
    }

    // The solution, or an empty vector when the system is singular.
    std::vector<double> solve()
    {
        for (int j = 0; j < m_n; ++j) {
            const int lastRow = std::min(m_n - 1, j + m_kl);
            const int lastCol = std::min(m_n - 1, j + m_kl + m_ku);
            int pivotRow = j;
            for (int r = j + 1; r <= lastRow; ++r) {
                if (std::fabs(at(r, j)) > std::fabs(at(pivotRow, j)))
                    pivotRow = r;
            }
            if (pivotRow != j) {
                for (int c = j; c <= lastCol; ++c)
                    std::swap(at(j, c), at(pivotRow, c));
                std::swap(m_b[size_t(j)], m_b[size_t(pivotRow)]);
            }
            const double pivot = at(j, j);
            if (pivot == 0)
                return {};
            for (int r = j + 1; r <= lastRow; ++r) {
                const double factor = at(r, j) / pivot;
                if (factor == 0)
                    continue;
                for (int c = j; c <= lastCol; ++c)
                    at(r, c) -= factor * at(j, c);
                m_b[size_t(r)] -= factor * m_b[size_t(j)];
            }
        }
        std::vector<double> x(size_t(m_n), 0.0);
        for (int j = m_n - 1; j >= 0; --j) {
            double sum = m_b[size_t(j)];
            for (int c = j + 1; c <= std::min(m_n - 1, j + m_kl + m_ku); ++c)
                sum -= at(j, c) * x[size_t(c)];
            x[size_t(j)] = sum / at(j, j);
        }
        return x;
    }

private:
    int m_n;
    int m_kl;
    int m_ku;
    int m_width;
    std::vector<double> m_a;
    std::vector<double> m_b;
};

// Slopes of the natural cubic spline: a tridiagonal system, diagonally
// dominant, solved without pivoting.
QVector<double> cubicSlopes(const QVector<double> &h, const QVector<double> &d)
{
    const int n = h.size() + 1;
    QVector<double> lower(n), diag(n), upper(n), rhs(n);
    diag[0] = 2;
    upper[0] = 1;
    rhs[0] = 3 * d[0];
    for (int i = 1; i < n - 1; ++i) {
        lower[i] = h[i];
        diag[i] = 2 * (h[i - 1] + h[i]);
        upper[i] = h[i - 1];
        rhs[i] = 3 * (h[i] * d[i - 1] + h[i - 1] * d[i]);
    }
    lower[n - 1] = 1;
    diag[n - 1] = 2;
    rhs[n - 1] = 3 * d[n - 2];
    for (int i = 1; i < n; ++i) {
        const double factor = lower[i] / diag[i - 1];
        diag[i] -= factor * upper[i - 1];
        rhs[i] -= factor * rhs[i - 1];
    }
    QVector<double> slope(n);
    slope[n - 1] = rhs[n - 1] / diag[n - 1];
    for (int i = n - 2; i >= 0; --i)
        slope[i] = (rhs[i] - upper[i] * slope[i + 1]) / diag[i];
    return slope;
}

QVector<double> akimaSlopes(const QVector<double> &d)
{
    const int segments = d.size();
    const int n = segments + 1;
    // e[j + 2] is the chord slope j; two slopes are extended on each side.
    QVector<double> e(segments + 4);
    for (int j = 0; j < segments; ++j)
        e[j + 2] = d[j];
    e[1] = 2 * e[2] - e[3];
    e[0] = 2 * e[1] - e[2];
    e[segments + 2] = 2 * e[segments + 1] - e[segments];
    e[segments + 3] = 2 * e[segments + 2] - e[segments + 1];

    QVector<double> w1(n), w2(n);
    double largest = 0;
    for (int i = 0; i < n; ++i) {
        w1[i] = std::fabs(e[i + 3] - e[i + 2]);
        w2[i] = std::fabs(e[i + 1] - e[i]);
        largest = std::max(largest, w1[i] + w2[i]);
    }
    QVector<double> slope(n);
    for (int i = 0; i < n; ++i) {
        const double sum = w1[i] + w2[i];
        // Where both sides are (nearly) straight the weights say nothing:
        // take the mean of the two neighbouring chords.
        if (!(sum > 1e-9 * largest))
            slope[i] = (e[i + 1] + e[i + 2]) / 2;
        else
            slope[i] = (w1[i] * e[i + 1] + w2[i] * e[i + 2]) / sum;
    }
    return slope;
}

QVector<double> besselSlopes(const QVector<double> &h, const QVector<double> &d)
{
    const int n = h.size() + 1;
    QVector<double> slope(n);
    slope[0] = threePointEndSlope(h[0], h[1], d[0], d[1]);
    for (int i = 1; i < n - 1; ++i)
        slope[i] = (h[i] * d[i - 1] + h[i - 1] * d[i]) / (h[i - 1] + h[i]);
    slope[n - 1] = threePointEndSlope(h[n - 2], h[n - 3], d[n - 2], d[n - 3]);
    return slope;
}

// End slope of the monotone interpolation: the three-point slope, kept from
// pointing against the first chord or overshooting where the data turn.
double pchipEndSlope(double h0, double h1, double d0, double d1)
{
    const double slope = threePointEndSlope(h0, h1, d0, d1);
    if (sign(slope) != sign(d0))
        return 0;
    if (sign(d0) != sign(d1) && std::fabs(slope) > std::fabs(3 * d0))
        return 3 * d0;
    return slope;
}

QVector<double> pchipSlopes(const QVector<double> &h, const QVector<double> &d)
{
    const int n = h.size() + 1;
    QVector<double> slope(n);
    slope[0] = pchipEndSlope(h[0], h[1], d[0], d[1]);
    for (int i = 1; i < n - 1; ++i) {
        if (sign(d[i - 1]) * sign(d[i]) <= 0) {
            slope[i] = 0;
            continue;
        }
        const double w1 = 2 * h[i] + h[i - 1];
        const double w2 = h[i] + 2 * h[i - 1];
        slope[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i]);
    }
    slope[n - 1] = pchipEndSlope(h[n - 2], h[n - 3], d[n - 2], d[n - 3]);
    return slope;
}

// The quintic spline's first and second derivatives at the points. Within
// each interval the curve is the quintic Hermite polynomial of the values and
// both derivatives at its ends; the unknown derivatives make the third and
// fourth derivatives continuous at the inner points and zero at both ends.
// Unknown 2i is the first derivative at point i, 2i + 1 the second.
bool quinticDerivatives(const QVector<double> &h, const QVector<double> &d, QVector<double> &first,
                        QVector<double> &second)
{
    const int n = h.size() + 1;
    BandSystem system(2 * n, 3, 3);

    // Third (T) and fourth (Q) derivative of interval j at its left (0) or
    // right (1) end, as coefficients of (m_j, c_j, m_j+1, c_j+1) and a
    // constant; `sign` adds the expression to the row with that sign.
    auto add = [&](int row, int j, bool rightEnd, bool fourth, double sign) {
        const double hj = h[j];
        const double h2 = hj * hj;
        const double h3 = h2 * hj;
        double cm0, cc0, cm1, cc1, constant;
        if (!fourth && !rightEnd) {
            cm0 = -36 / h2; cc0 = -9 / hj; cm1 = -24 / h2; cc1 = 3 / hj; constant = 60 * d[j] / h2;
        } else if (!fourth) {
            cm0 = -24 / h2; cc0 = -3 / hj; cm1 = -36 / h2; cc1 = 9 / hj; constant = 60 * d[j] / h2;
        } else if (!rightEnd) {
            cm0 = 192 / h3; cc0 = 36 / h2; cm1 = 168 / h3; cc1 = -24 / h2; constant = -360 * d[j] / h3;
        } else {
            cm0 = -168 / h3; cc0 = -24 / h2; cm1 = -192 / h3; cc1 = 36 / h2; constant = 360 * d[j] / h3;
        }
        system.at(row, 2 * j) += sign * cm0;
        system.at(row, 2 * j + 1) += sign * cc0;
        system.at(row, 2 * j + 2) += sign * cm1;
        system.at(row, 2 * j + 3) += sign * cc1;
        system.rhs(row) -= sign * constant;
    };

    add(0, 0, false, false, 1);
    add(1, 0, false, true, 1);
    for (int i = 1; i < n - 1; ++i) {
        add(2 * i, i - 1, true, false, 1);
        add(2 * i, i, false, false, -1);
        add(2 * i + 1, i - 1, true, true, 1);
        add(2 * i + 1, i, false, true, -1);
    }
    add(2 * n - 2, n - 2, true, false, 1);
    add(2 * n - 1, n - 2, true, true, 1);

    system.equilibrate();
    const std::vector<double> solution = system.solve();
    if (solution.empty())
        return false;
    first.resize(n);
    second.resize(n);
    for (int i = 0; i < n; ++i) {
        first[i] = solution[size_t(2 * i)];
        second[i] = solution[size_t(2 * i + 1)];
    }
    return true;
}

} // namespace

Interpolation::Interpolation(int method, const QVector<double> &x, const QVector<double> &y)
    : m_method(method >= 0 && method < METHOD_COUNT ? method : Linear)
{
    const int n = std::min(x.size(), y.size());
    // Finite points in strictly rising x (as the generator hands them over)
    // are taken as they stand.
    const auto finite = [](double v) { return std::isfinite(v); };
    if (std::all_of(x.cbegin(), x.cbegin() + n, finite) && std::all_of(y.cbegin(), y.cbegin() + n, finite)
        && std::adjacent_find(x.cbegin(), x.cbegin() + n, std::greater_equal<double>()) == x.cbegin() + n) {
        m_x = x.mid(0, n);
        m_y = y.mid(0, n);
    } else {
        collectPoints(x, y, n);
    }
    prepare();
}

void Interpolation::collectPoints(const QVector<double> &x, const QVector<double> &y, int n)
{
    QVector<int> order;
    order.reserve(n);
    for (int k = 0; k < n; ++k) {
        if (std::isfinite(x[k]) && std::isfinite(y[k]))
            order.append(k);
    }
    const auto byX = [&x](int a, int b) { return x[a] < x[b]; };
    // The generator hands its points over already in order.
    if (!std::is_sorted(order.cbegin(), order.cend(), byX))
        std::stable_sort(order.begin(), order.end(), byX);
    m_x.reserve(order.size());
    m_y.reserve(order.size());
    for (int k : order) {
        // Of equal x the later point counts.
        if (!m_x.isEmpty() && m_x.constLast() == x[k]) {
            m_y.last() = y[k];
            continue;
        }
        m_x.append(x[k]);
        m_y.append(y[k]);
    }
}

void Interpolation::prepare()
{
    const int m = m_x.size();
    if (m < 3 || m_method == Linear)
        return;
    // The curve is worked out on the values scaled by a power of two, which
    // is exact, so that values near the largest double do not overflow the
    // chord slopes and derivatives: one overflow would spoil every interval of
    // the cubic and quintic splines, not only its own.
    double largest = 0;
    for (double v : qAsConst(m_y))
        largest = std::max(largest, std::fabs(v));
    int exponent = 0;
    std::frexp(largest, &exponent);
    // 2^1024 is not a double; values then scale to below 2 instead of 1.
    exponent = std::min(exponent, 1023);
    m_scale = std::ldexp(1.0, exponent);
    m_scaledY.resize(m);
    for (int i = 0; i < m; ++i)
        m_scaledY[i] = std::ldexp(m_y[i], -exponent);
    QVector<double> h(m - 1), d(m - 1);
    for (int i = 0; i < m - 1; ++i) {
        h[i] = m_x[i + 1] - m_x[i];
        d[i] = (m_scaledY[i + 1] - m_scaledY[i]) / h[i];
    }
    switch (m_method) {
    case Cubic:
        m_slope = cubicSlopes(h, d);
        break;
    case Akima:
        m_slope = akimaSlopes(d);
        break;
    case Bessel:
        m_slope = besselSlopes(h, d);
        break;
    case Pchip:
        m_slope = pchipSlopes(h, d);
        break;
    default:
        // A singular system leaves no derivatives: the curve is then joined
        // by straight lines.
        quinticDerivatives(h, d, m_slope, m_second);
        break;
    }
}

inline int Interpolation::interval(double t) const
{
    const int last = m_x.size() - 2;
    int k = std::min(m_last, last);
    if (m_x[k] <= t && t < m_x[k + 1])
        return k;
    if (k < last && m_x[k + 1] <= t && t < m_x[k + 2])
        return m_last = k + 1;
    const auto it = std::upper_bound(m_x.cbegin(), m_x.cend(), t);
    k = int(it - m_x.cbegin()) - 1;
    return m_last = std::max(0, std::min(k, last));
}

inline double Interpolation::hermite3(int k, double s) const
{
    const double h = m_x[k + 1] - m_x[k];
    const double r = 1 - s;
    const double h00 = (1 + 2 * s) * r * r;
    const double h10 = s * r * r;
    const double h01 = s * s * (3 - 2 * s);
    const double h11 = -s * s * r;
    return h00 * m_scaledY[k] + h01 * m_scaledY[k + 1] + h * (h10 * m_slope[k] + h11 * m_slope[k + 1]);
}

inline double Interpolation::hermite5(int k, double s) const
{
    const double h = m_x[k + 1] - m_x[k];
    const double r = 1 - s;
    const double s2 = s * s;
    const double s3 = s2 * s;
    const double rise = s3 * (10 - 15 * s + 6 * s2);
    const double h0 = 1 - rise;
    const double h5 = rise;
    const double h1 = s - s3 * (6 - 8 * s + 3 * s2);
    const double h4 = -s3 * (4 - 7 * s + 3 * s2);
    const double h2 = s2 * r * r * r / 2;
    const double h3 = s3 * r * r / 2;
    return h0 * m_scaledY[k] + h5 * m_scaledY[k + 1] + h * (h1 * m_slope[k] + h4 * m_slope[k + 1])
           + h * h * (h2 * m_second[k] + h3 * m_second[k + 1]);
}

inline double Interpolation::at(double t) const
{
    const int m = m_x.size();
    if (m == 0)
        return 0;
    // Also takes a t that is not a number.
    if (!(t > m_x.first()))
        return m_y.first();
    if (t >= m_x.last())
        return m_y.last();

    const int k = interval(t);
    const double h = m_x[k + 1] - m_x[k];
    double s = (t - m_x[k]) / h;
    // Points further apart than the largest double: their halves are not.
    if (!std::isfinite(h))
        s = (t / 2 - m_x[k] / 2) / (m_x[k + 1] / 2 - m_x[k] / 2);
    // The straight line is the curve only where the method has no slopes or
    // its arithmetic overflowed, so it is worked out only then.
    double value;
    if (m_method == Quintic && !m_second.isEmpty())
        value = hermite5(k, s) * m_scale;
    else if (!m_slope.isEmpty())
        value = hermite3(k, s) * m_scale;
    else
        return (1 - s) * m_y[k] + s * m_y[k + 1];
    return std::isfinite(value) ? value : (1 - s) * m_y[k] + s * m_y[k + 1];
}

double Interpolation::operator()(double t) const
{
    return at(t);
}

void Interpolation::sample(double step, qint64 count, double *values) const
{
    for (qint64 j = 0; j < count; ++j)
        values[j] = at(double(j) * step);
}
