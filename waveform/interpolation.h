#pragma once

#include <QVector>

// A curve through points, for one computation of the custom waveform: built
// once from the points, then evaluated at any instant.
//
// Points with a non-finite x or y are dropped, the rest sorted by x (stable);
// of points with equal x the later one counts. With the m distinct points
// left: m = 0 gives 0 everywhere, m = 1 the constant y, m = 2 the straight
// line for every method. Outside [first x, last x] the end value holds. For
// finite input the value is always finite: where a method's arithmetic
// overflows, that interval is joined by a straight line.
class Interpolation
{
public:
    // The order of the generator's interpolation combo box.
    enum Method {
        Linear = 0,  // straight lines between the points
        Cubic = 1,   // natural cubic spline (second derivative 0 at both ends)
        Akima = 2,   // Akima's 1970 slopes
        Bessel = 3,  // cubic Hermite, slopes of the parabola through three points
        Pchip = 4,   // monotone cubic Hermite
        Quintic = 5, // quintic spline, third and fourth derivatives 0 at both ends
    };
    static constexpr int METHOD_COUNT = 6;

    // `method` outside 0..5 is taken as Linear. `x` and `y` are parallel;
    // pairs beyond the shorter one are ignored.
    Interpolation(int method, const QVector<double> &x, const QVector<double> &y);

    // The curve at `t`. Fastest when called with ascending t.
    double operator()(double t) const;
    // The curve at j x `step` for j = 0 .. count - 1, into `values`: the
    // same values as operator() gives at those instants, without a call for
    // each.
    void sample(double step, qint64 count, double *values) const;

    int method() const { return m_method; }
    // Number of distinct points the curve passes through.
    int pointCount() const { return m_x.size(); }

private:
    // Keeps the finite points in x order, of equal x the later one.
    void collectPoints(const QVector<double> &x, const QVector<double> &y, int n);
    // Works out the method's slopes or derivatives from m_x and m_y.
    void prepare();
    double at(double t) const;
    int interval(double t) const;
    double hermite3(int k, double s) const;
    double hermite5(int k, double s) const;

    int m_method;
    QVector<double> m_x;
    QVector<double> m_y;
    // The curves other than the straight lines are worked out on the values
    // divided by m_scale, a power of two that brings them below 1 in size.
    double m_scale = 1;
    QVector<double> m_scaledY;
    QVector<double> m_slope;  // first derivative at each point (cubic kinds), scaled
    QVector<double> m_second; // second derivative at each point (quintic), scaled
    mutable int m_last = 0;   // interval of the previous call
};
