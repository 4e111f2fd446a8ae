// The interpolation layer: every method through its points, finite, held at
// the ends, with the few-point rules and the values each method is known for.

#include <QtTest>

#include <cmath>
#include <cstring>
#include <random>

#include "waveform/interpolation.h"

namespace {

struct Points
{
    QVector<double> x;
    QVector<double> y;
};

// 50 points with gaps from 1e-12 to 1 and values up to 1e300 in size.
Points harshPoints()
{
    std::mt19937 generator(17);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Points p;
    double x = -3;
    for (int k = 0; k < 50; ++k) {
        x += std::pow(10.0, -12 * unit(generator));
        p.x.append(x);
        const double size = std::pow(10.0, 300 * unit(generator));
        p.y.append(unit(generator) < 0.5 ? -size : size);
    }
    return p;
}

const QStringList METHODS = {"Linear", "Cubic", "Akima", "Bessel", "Pchip", "Quintic"};

bool close(double a, double b, double tolerance = 1e-12)
{
    // An infinity would be within any relative tolerance of everything.
    if (!std::isfinite(a) || !std::isfinite(b))
        return false;
    return std::fabs(a - b) <= tolerance * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}

} // namespace

Q_DECLARE_METATYPE(Points)

class TestInterpolation : public QObject
{
    Q_OBJECT

private slots:
    void throughPointsFiniteAndHeld_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<Points>("points");
        const QList<QPair<const char *, Points>> fixtures = {
            {"start points", {{0, 0.1, 0.5, 1.0}, {0, 0.5, 0.5, 0}}},
            {"hill", {{0, 1, 2}, {0, 1, 0}}},
            {"step", {{0, 1, 2, 3, 4, 5}, {0, 0, 0, 1, 1, 1}}},
            {"harsh", harshPoints()},
        };
        for (int method = 0; method < Interpolation::METHOD_COUNT; ++method) {
            for (const auto &fixture : fixtures)
                QTest::addRow("%s, %s", qPrintable(METHODS[method]), fixture.first)
                    << method << fixture.second;
        }
    }

    void throughPointsFiniteAndHeld()
    {
        QFETCH(int, method);
        QFETCH(Points, points);
        const Interpolation curve(method, points.x, points.y);
        QCOMPARE(curve.pointCount(), points.x.size());
        for (int k = 0; k < points.x.size(); ++k)
            QVERIFY2(close(curve(points.x[k]), points.y[k]), qPrintable(QString::number(k)));

        const double first = points.x.first();
        const double last = points.x.last();
        const double span = last - first;
        for (int i = -10000; i <= 20000; ++i) {
            const double t = first + span * i / 1000.0;
            const double v = curve(t);
            QVERIFY2(std::isfinite(v), qPrintable(QString::number(t, 'g', 17)));
            if (t < first)
                QCOMPARE(v, points.y.first());
            if (t > last)
                QCOMPARE(v, points.y.last());
        }
        // Between every pair of neighbours, also the closest ones.
        for (int k = 0; k + 1 < points.x.size(); ++k) {
            for (double w : {0.25, 0.5, 0.75})
                QVERIFY(std::isfinite(curve(points.x[k] + w * (points.x[k + 1] - points.x[k]))));
        }
    }

    // The batch of samples the waveform takes is the curve at each of its
    // instants, value for value.
    void sampleIsTheCurveAtEachInstant_data() { throughPointsFiniteAndHeld_data(); }

    void sampleIsTheCurveAtEachInstant()
    {
        QFETCH(int, method);
        QFETCH(Points, points);
        const Interpolation curve(method, points.x, points.y);
        // From 0 to well past the last point.
        const double step = (std::fabs(points.x.first()) + std::fabs(points.x.last())) / 2000;
        QVector<double> values(3000);
        curve.sample(step, values.size(), values.data());
        const Interpolation reference(method, points.x, points.y);
        for (int j = 0; j < values.size(); ++j) {
            const double expected = reference(double(j) * step);
            QVERIFY2(std::memcmp(&values[j], &expected, sizeof expected) == 0,
                     qPrintable(QStringLiteral("%1: %2, not %3")
                                    .arg(j)
                                    .arg(values[j], 0, 'g', 17)
                                    .arg(expected, 0, 'g', 17)));
        }
    }

    void fewPoints_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<Points>("points");
        QTest::addColumn<QVector<double>>("at");
        QTest::addColumn<QVector<double>>("expected");
        for (int method = 0; method < Interpolation::METHOD_COUNT; ++method) {
            const QByteArray nameText = METHODS[method].toLatin1();
            const char *name = nameText.constData();
            QTest::addRow("%s, none", name) << method << Points{} << QVector<double>{-1, 0, 5}
                                            << QVector<double>{0, 0, 0};
            QTest::addRow("%s, one", name) << method << Points{{2}, {7}} << QVector<double>{-1, 2, 5}
                                           << QVector<double>{7, 7, 7};
            QTest::addRow("%s, two", name) << method << Points{{1, 3}, {2, -2}}
                                           << QVector<double>{0, 1.5, 2, 2.5, 4}
                                           << QVector<double>{2, 1, 0, -1, -2};
            // Further apart than the largest double.
            QTest::addRow("%s, two far apart", name) << method << Points{{-1e308, 1e308}, {0, 1}}
                                                     << QVector<double>{-9e307, 0, 9e307}
                                                     << QVector<double>{0.05, 0.5, 0.95};
            // Equal x: the later point counts, so these are two points.
            QTest::addRow("%s, duplicate", name) << method << Points{{1, 3, 1}, {5, -2, 2}}
                                                 << QVector<double>{1, 2, 3}
                                                 << QVector<double>{2, 0, -2};
            const double inf = std::numeric_limits<double>::infinity();
            QTest::addRow("%s, not numbers", name)
                << method << Points{{std::nan(""), 1, 2, inf, 3}, {1, 2, std::nan(""), 5, 4}}
                << QVector<double>{1, 2, 3} << QVector<double>{2, 3, 4};
        }
    }

    void fewPoints()
    {
        QFETCH(int, method);
        QFETCH(Points, points);
        QFETCH(QVector<double>, at);
        QFETCH(QVector<double>, expected);
        const Interpolation curve(method, points.x, points.y);
        for (int i = 0; i < at.size(); ++i)
            QVERIFY2(close(curve(at[i]), expected[i]),
                     qPrintable(QStringLiteral("at %1: %2").arg(at[i]).arg(curve(at[i]))));
    }

    // Values worked out by hand from each method's slopes.
    void knownValues_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<Points>("points");
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("expected");

        const Points hill{{0, 1, 2}, {0, 1, 0}};
        QTest::newRow("natural cubic") << int(Interpolation::Cubic) << hill << 0.5 << 0.6875;
        QTest::newRow("natural cubic, right") << int(Interpolation::Cubic) << hill << 1.5 << 0.6875;
        // Uneven gaps 1 and 2: second derivative -1.5 at the middle point.
        const Points unevenHill{{0, 1, 3}, {0, 1, 0}};
        QTest::newRow("natural cubic, uneven") << int(Interpolation::Cubic) << unevenHill << 0.5 << 0.59375;
        QTest::newRow("natural cubic, uneven, right") << int(Interpolation::Cubic) << unevenHill << 2.0 << 0.875;
        // Slopes -0.5, 0.5, 0, 0, 0: the flat part stays flat.
        const Points rise{{0, 1, 2, 3, 4}, {0, 0, 1, 1, 1}};
        QTest::newRow("Akima, first") << int(Interpolation::Akima) << rise << 0.5 << -0.125;
        QTest::newRow("Akima, rise") << int(Interpolation::Akima) << rise << 1.5 << 0.5625;
        QTest::newRow("Akima, flat") << int(Interpolation::Akima) << rise << 2.5 << 1.0;
        // Inner slope 9 / 13 from the weighted harmonic mean, end slope 7 / 6.
        QTest::newRow("Pchip, mean") << int(Interpolation::Pchip) << Points{{0, 1, 3}, {0, 1, 2}} << 0.5
                                     << 0.5 + 0.125 * (7.0 / 6) - 0.125 * (9.0 / 13);
        // The end slope 11 is cut to 3 where the data turn.
        QTest::newRow("Pchip, end cut") << int(Interpolation::Pchip) << Points{{0, 1, 1.1}, {0, 1, 0}} << 0.5
                                        << 0.875;
        // The end slope -1 points against the first chord and becomes 0.
        QTest::newRow("Pchip, end against")
            << int(Interpolation::Pchip) << Points{{0, 1, 1.5}, {0, 1, 3}} << 0.5 << 0.5 - 0.125 * (4.5 / 2.625);
    }

    void knownValues()
    {
        QFETCH(int, method);
        QFETCH(Points, points);
        QFETCH(double, t);
        QFETCH(double, expected);
        const Interpolation curve(method, points.x, points.y);
        QVERIFY2(close(curve(t), expected), qPrintable(QString::number(curve(t), 'g', 17)));
    }

    // Each method treats both ends alike: the curve through the mirrored
    // points is the mirrored curve.
    void mirroredPointsGiveTheMirroredCurve_data()
    {
        QTest::addColumn<int>("method");
        for (int method = 0; method < Interpolation::METHOD_COUNT; ++method)
            QTest::newRow(qPrintable(METHODS[method])) << method;
    }

    void mirroredPointsGiveTheMirroredCurve()
    {
        QFETCH(int, method);
        // Uneven gaps and turns near both ends, where the end rules act.
        const QVector<double> x{0, 1, 1.1, 2.5, 3, 4.2, 4.5};
        const QVector<double> y{0, 1, 0, 0.3, 2, 1.9, 0.2};
        QVector<double> mirroredX;
        QVector<double> mirroredY;
        for (int k = x.size() - 1; k >= 0; --k) {
            mirroredX.append(-x[k]);
            mirroredY.append(y[k]);
        }
        const Interpolation curve(method, x, y);
        const Interpolation mirrored(method, mirroredX, mirroredY);
        for (double t = 0; t <= 4.5; t += 0.03125)
            QVERIFY2(close(curve(t), mirrored(-t), 1e-9), qPrintable(QString::number(t)));
    }

    // The curve scales with the values, also near the largest double, where
    // the chord slopes themselves would overflow.
    void hugeValuesScaleTheCurve_data()
    {
        QTest::addColumn<int>("method");
        for (int method = 0; method < Interpolation::METHOD_COUNT; ++method)
            QTest::newRow(qPrintable(METHODS[method])) << method;
    }

    void hugeValuesScaleTheCurve()
    {
        QFETCH(int, method);
        // Only the chord of the close pair exceeds the largest double.
        const QVector<double> x{0, 1e-9, 1.001e-9, 2e-9, 3e-9, 4.5e-9, 5e-9};
        const QVector<double> y{1e297, -1e297, 1e297, 0, 5e296, -1e297, 2e296};
        QVector<double> small;
        for (double v : y)
            small.append(std::ldexp(v, -980));
        const Interpolation curve(method, x, y);
        const Interpolation smallCurve(method, x, small);
        // Away from the close pair, whose own slopes exceed the largest double.
        for (double t = 3e-9; t <= 5e-9; t += 0.0625e-9) {
            const double expected = std::ldexp(smallCurve(t), 980);
            QVERIFY2(close(curve(t), expected),
                     qPrintable(QStringLiteral("at %1: %2, not %3").arg(t).arg(curve(t)).arg(expected)));
        }
    }

    void parabolaThroughThreePoints_data()
    {
        QTest::addColumn<int>("method");
        QTest::newRow("Bessel") << int(Interpolation::Bessel);
        QTest::newRow("Quintic") << int(Interpolation::Quintic);
    }

    void parabolaThroughThreePoints()
    {
        QFETCH(int, method);
        // y = 2x^2 - 3x + 1 through unevenly spaced points.
        auto parabola = [](double x) { return 2 * x * x - 3 * x + 1; };
        const QVector<double> x{-1, 0.5, 3};
        const QVector<double> y{parabola(-1), parabola(0.5), parabola(3)};
        const Interpolation curve(method, x, y);
        for (double t = -1; t <= 3; t += 0.125)
            QVERIFY2(close(curve(t), parabola(t), 1e-9), qPrintable(QString::number(t)));
    }

    void akimaOnALineIsTheLine()
    {
        const QVector<double> x{0, 0.5, 2, 2.25, 7};
        QVector<double> y;
        for (double v : x)
            y.append(3 * v - 1);
        const Interpolation curve(Interpolation::Akima, x, y);
        for (double t = 0; t <= 7; t += 0.0625)
            QVERIFY2(close(curve(t), 3 * t - 1), qPrintable(QString::number(t)));
    }

    void pchipKeepsMonotoneDataMonotone()
    {
        const QVector<double> x{0, 1, 1.5, 4, 4.1, 6, 9};
        const QVector<double> y{0, 0, 2, 2.1, 8, 8, 8.5};
        const Interpolation curve(Interpolation::Pchip, x, y);
        double previous = curve(0);
        for (double t = 0; t <= 9; t += 0.001) {
            const double v = curve(t);
            QVERIFY2(v >= previous - 1e-12, qPrintable(QString::number(t)));
            QVERIFY(v >= 0 && v <= 8.5);
            previous = v;
        }
        // Flat stretches stay flat.
        QCOMPARE(curve(0.5), 0.0);
        QCOMPARE(curve(5), 8.0);
    }

    void quinticIsSmooth()
    {
        // A C4 curve has no kink: the slope just left and right of an inner
        // point agree, where a straight-line fallback would not.
        const QVector<double> x{0, 1, 2.5, 3, 5};
        const QVector<double> y{0, 2, -1, 0.5, 1};
        const Interpolation curve(Interpolation::Quintic, x, y);
        const double e = 1e-6;
        for (int k = 1; k < 4; ++k) {
            const double left = (curve(x[k]) - curve(x[k] - e)) / e;
            const double right = (curve(x[k] + e) - curve(x[k])) / e;
            QVERIFY2(std::fabs(left - right) < 1e-3, qPrintable(QString::number(k)));
        }
    }

    void unknownMethodIsLinear()
    {
        const Interpolation curve(9, {0, 1, 2}, {0, 1, 0});
        QCOMPARE(curve.method(), int(Interpolation::Linear));
        QCOMPARE(curve(0.5), 0.5);
    }

    void evaluatesInAnyOrder()
    {
        const Interpolation curve(Interpolation::Cubic, {0, 1, 2, 3, 4}, {0, 1, 0, 1, 0});
        const double a = curve(3.5);
        const double b = curve(0.5);
        QCOMPARE(curve(3.5), a);
        QCOMPARE(curve(0.5), b);
        QCOMPARE(curve(0.5), curve(3.5));
    }
};

QTEST_GUILESS_MAIN(TestInterpolation)
#include "tst_interpolation.moc"
