// Waveform synthesis: the period rule, the three shapes and the outputs.

#include <QtTest>

#include <cmath>
#include <limits>

#include "waveform/interpolation.h"
#include "waveform/synthesis.h"

namespace {

// Builds a descriptor with frequency f and n samples, with the phase in degrees turned into
// offsetX for that frequency; every other field keeps its default.
SignalDescriptor descriptorFor(double f, qint64 n, double phase = 0)
{
    SignalDescriptor d;
    d.f = f;
    d.nPoints = n;
    d.offsetX = phaseToOffsetX(phase, f);
    return d;
}

// Sets the user points for one test and puts the start points back after it.
class UserPoints
{
public:
    // The member initializers copy the current pointsX and pointsY before the body overwrites
    // them. The destructor can then put back whatever was there, even when a failed QCOMPARE
    // returns early from the test.
    UserPoints(const QVector<double> &x, const QVector<double> &y)
        : m_x(pointsX), m_y(pointsY)
    {
        pointsX = x;
        pointsY = y;
    }
    ~UserPoints()
    {
        pointsX = m_x;
        pointsY = m_y;
    }

private:
    QVector<double> m_x;
    QVector<double> m_y;
};

} // namespace

// Checks the synthesis functions directly: fitPeriod, calculateShape for each shape, the handling
// of user points and computeOutputs. The user points are global, so each test that sets them wraps
// the change in a UserPoints object.
class TestSynthesis : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a rate and a frequency and expects the sample count, the frequency actually
    // produced and its period, both printed to six significant digits. The expected frequency is
    // rate / count, e.g. 100000 / 33333 = 3.00003 for 3 Hz.
    void periodRule_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("f");
        QTest::addColumn<qint64>("k");
        QTest::addColumn<QString>("fa");
        QTest::addColumn<QString>("period");

        QTest::newRow("1 Hz") << 100000.0 << 1.0 << qint64(100000) << "1" << "1";
        QTest::newRow("3 Hz") << 100000.0 << 3.0 << qint64(33333) << "3.00003" << "0.33333";
        QTest::newRow("4 Hz") << 100000.0 << 4.0 << qint64(25000) << "4" << "0.25";
        // 39062.5 / 1 = 39062.5 samples, cut to 39062, so the produced frequency is 39062.5 /
        // 39062 ≈ 1.0000128 and the period 0.999987 s.
        QTest::newRow("TELU 1 Hz") << 39062.5 << 1.0 << qint64(39062) << "1.00001" << "0.999987";
        // 100000 / (1 / 0.011) lands just under 1100.
        QTest::newRow("period 0.011 s") << 100000.0 << 1 / 0.011 << qint64(1100) << "90.9091" << "0.011";
        QTest::newRow("period 0.001 s") << 100000.0 << 1 / 0.001 << qint64(100) << "1000" << "0.001";
        // A quotient 0.01 under a whole count is not rounded up.
        QTest::newRow("just above 1 Hz") << 100000.0 << 1.0000001 << qint64(99999) << "1.00001" << "0.99999";
        // 100000 / 200000 = 0.5 is less than one sample, so the count is 0 while the frequency
        // stays as given.
        QTest::newRow("above the rate") << 100000.0 << 200000.0 << qint64(0) << "200000" << "5e-06";
        // Zero, negative and NaN frequencies all give no samples; the reported frequency is the
        // input unchanged, so its period is inf, -0.2 or nan.
        QTest::newRow("zero") << 100000.0 << 0.0 << qint64(0) << "0" << "inf";
        QTest::newRow("negative") << 100000.0 << -5.0 << qint64(0) << "-5" << "-0.2";
        QTest::newRow("NaN") << 100000.0 << std::nan("") << qint64(0) << "nan" << "nan";
    }

    void periodRule()
    {
        QFETCH(double, rate);
        QFETCH(double, f);
        QFETCH(qint64, k);
        QFETCH(QString, fa);
        QFETCH(QString, period);
        const PeriodFit fit = fitPeriod(rate, f);
        QCOMPARE(fit.nPoints, k);
        QCOMPARE(QString::number(fit.frequency, 'g', 6), fa);
        QCOMPARE(QString::number(1 / fit.frequency, 'g', 6), period);
    }

    // 1 / (ms / 1000) is not exact in double, yet the count must still come out at ms × 100, e.g.
    // 700 samples for 7 ms, not 699.
    void periodsTypedInWholeMillisecondsKeepEverySample()
    {
        for (int ms = 1; ms <= 5000; ++ms) {
            const double f = 1 / (ms / 1000.0);
            QCOMPARE(fitPeriod(100000, f).nPoints, qint64(ms) * 100);
        }
    }

    // Shape 1 is the square and 2 the triangle; each row asks for values.size() samples of one
    // period at f.
    void shapes_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<double>("f");
        QTest::addColumn<double>("phase");
        QTest::addColumn<double>("parameter");  // duty cycle or symmetry
        QTest::addColumn<QVector<double>>("values");

        QTest::newRow("square 50 %") << 1 << 1.0 << 0.0 << 0.5
                                     << QVector<double>{1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
        // With 8 samples, 90 degrees delays the 50 % pulse by a quarter period, which is two
        // samples.
        QTest::newRow("square 90 deg") << 1 << 1.0 << 90.0 << 0.5 << QVector<double>{0, 0, 1, 1, 1, 1, 0, 0};
        QTest::newRow("square -90 deg") << 1 << 1.0 << -90.0 << 0.5 << QVector<double>{1, 1, 0, 0, 0, 0, 0, 0};
        QTest::newRow("triangle 50 %") << 2 << 1.0 << 0.0 << 0.5 << QVector<double>{0, 0.5, 1, 0.5, 0};
        QTest::newRow("triangle 100 %") << 2 << 1.0 << 0.0 << 1.0 << QVector<double>{0, 0.75, 0.5, 0.25, 0};
        QTest::newRow("triangle 0 %") << 2 << 1.0 << 0.0 << 0.0 << QVector<double>{0, 0.25, 0.5, 0.75, 1};
        QTest::newRow("triangle one sample") << 2 << 1.0 << 0.0 << 0.5 << QVector<double>{0};
        QTest::newRow("triangle one sample, phase") << 2 << 1.0 << 45.0 << 0.5 << QVector<double>{0};
        // The pulse lasts duty / f; the triangle spans the period whatever f.
        QTest::newRow("square 4 Hz, 25 %") << 1 << 4.0 << 0.0 << 0.25 << QVector<double>{1, 1, 0, 0, 0, 0, 0, 0};
        QTest::newRow("triangle 4 Hz") << 2 << 4.0 << 0.0 << 0.5 << QVector<double>{0, 0.5, 1, 0.5, 0};
    }

    // One parameter column is written to both dutyCycle and symmetry, so the same row serves
    // either shape. The times must be i / (f × n), one period at the typed frequency, whatever the
    // rate of 100000 passed in.
    void shapes()
    {
        QFETCH(int, shape);
        QFETCH(double, f);
        QFETCH(double, phase);
        QFETCH(double, parameter);
        QFETCH(QVector<double>, values);
        SignalDescriptor d = descriptorFor(f, values.size(), phase);
        d.dutyCycle = parameter;
        d.symmetry = parameter;
        calculateShape(shape, 0, &d, 100000);
        QCOMPARE(d.values, values);
        QCOMPARE(d.time.size(), values.size());
        for (int i = 0; i < values.size(); ++i)
            QCOMPARE(d.time[i], double(i) / (f * values.size()));
    }

    // Symmetry 0.005 over 100 samples at 1000 Hz makes the rising edge half a sample long.
    void triangleNeverLeavesZeroToOne()
    {
        // A phase near a whole period with a steep edge put the position in
        // the cycle below zero.
        SignalDescriptor d = descriptorFor(1000, 100, 360);
        d.symmetry = 0.005;
        calculateShape(2, 0, &d, 100000);
        QCOMPARE(d.values.size(), 100);
        for (double v : d.values)
            QVERIFY2(v >= 0 && v <= 1, qPrintable(QString::number(v)));
    }

    // The six-digit text 2.00272e-05 pins the value that single-precision steps give at the second
    // sample, so computing the triangle in double makes this fail.
    void triangleStepsInSinglePrecision()
    {
        SignalDescriptor d = descriptorFor(1, 100000);
        calculateShape(2, 0, &d, 100000);
        QCOMPARE(QString::number(d.values[1], 'g', 6), QStringLiteral("2.00272e-05"));
    }

    void sine()
    {
        SignalDescriptor d = descriptorFor(1, 100000);
        calculateShape(0, 0, &d, 100000);
        QCOMPARE(d.values.size(), 100000);
        QCOMPARE(d.time[1], 0.00001);
        QCOMPARE(d.time.last(), 0.99999);
        QCOMPARE(d.values[0], 0.0);
        QVERIFY(std::fabs(d.values[1] - std::sin(2 * M_PI / 100000)) < 1e-12);
        // sin(π) in double is 1.22465e-16, not 0, so near-zero values come straight from the sine
        // and are not snapped to zero.
        QCOMPARE(QString::number(d.values[50000], 'g', 6), QStringLiteral("1.22465e-16"));
        QVERIFY(std::fabs(d.values[25000] - 1) < 1e-12);

        // At 2 Hz with 8 samples, t = i / 16. Sample 2 sits at 0.125 s, a quarter of the 0.5 s
        // period, and sample 6 sits at three quarters.
        SignalDescriptor twoHz = descriptorFor(2, 8);
        calculateShape(0, 0, &twoHz, 100000);
        QCOMPARE(twoHz.values[2], 1.0);
        QVERIFY(std::fabs(twoHz.values[6] + 1) < 1e-12);
    }

    void nothingForNoSamplesOrUnknownShape_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<qint64>("n");
        QTest::newRow("sine, 0") << 0 << qint64(0);
        QTest::newRow("square, -3") << 1 << qint64(-3);
        QTest::newRow("custom, 0") << 3 << qint64(0);
        QTest::newRow("no selection") << -1 << qint64(10);
        QTest::newRow("shape 4") << 4 << qint64(10);
    }

    void nothingForNoSamplesOrUnknownShape()
    {
        QFETCH(int, shape);
        QFETCH(qint64, n);
        SignalDescriptor d = descriptorFor(1, n);
        // Stale time and values are set first, so the test proves they are cleared and not merely
        // left as they were. Shapes -1 and 4 lie outside the 0 to 3 range used by the other tests.
        d.time = {1, 2};
        d.values = {1, 2};
        calculateShape(shape, 0, &d, 100000);
        QVERIFY(d.time.isEmpty());
        QVERIFY(d.values.isEmpty());
    }

    // One row per interpolation method, so every method from 0 to METHOD_COUNT − 1 must pass
    // through the given points.
    void customSamplesAtTheSupplysRate_data()
    {
        QTest::addColumn<int>("method");
        for (int method = 0; method < Interpolation::METHOD_COUNT; ++method)
            QTest::addRow("method %d", method) << method;
    }

    void customSamplesAtTheSupplysRate()
    {
        QFETCH(int, method);
        // Stored in the order entered; the curve takes them sorted by x.
        const UserPoints points({1, 0.5, 0}, {0, 1, 2});
        // Sorted, the points are (0, 2), (0.5, 1) and (1, 0), so t = 0 gives 2 and t = 0.5 gives 1
        // for any method, with a step of 1 / rate.
        SignalDescriptor d = descriptorFor(1, 100000);
        calculateShape(3, method, &d, 100000);
        QCOMPARE(d.values.size(), 100000);
        QCOMPARE(d.time[1], 0.00001);
        QCOMPARE(d.time[50000], 0.5);
        QCOMPARE(d.values[0], 2.0);
        QVERIFY(std::fabs(d.values[50000] - 1) < 1e-12);
        // The sort works on a copy: pointsX still holds the entered order.
        QCOMPARE(pointsX, (QVector<double>{1, 0.5, 0}));
    }

    void customSamplesEveryJOfThePeriodNotTheTypedFrequency()
    {
        const UserPoints points({0, 1}, {0, 1});
        SignalDescriptor d = descriptorFor(3, 4);
        calculateShape(3, Interpolation::Linear, &d, 100000);
        // With f = 3 and 4 samples, i / (f × n) would give steps of 1/12 s; custom samples are
        // instead 1 / rate apart.
        const double step = 1 / 100000.0;
        QCOMPARE(d.time, (QVector<double>{0, step, 2 * step, 3 * step}));
    }

    void customPhaseMovesThePointsEarlier()
    {
        // The start points, 90 degrees at 1 Hz: the curve at t is the
        // unshifted one at t + 0.25 s.
        SignalDescriptor d = descriptorFor(1, 100000, 90);
        calculateShape(3, Interpolation::Linear, &d, 100000);
        // t = 0.15 s reads the unshifted curve at 0.4 s, and t = 0.5 s reads it at 0.75 s; from
        // 0.75 s on, the shifted curve reads 0.
        QCOMPARE(d.values[0], 0.5);
        QCOMPARE(d.values[15000], 0.5);
        QVERIFY(std::fabs(d.values[50000] - 0.25) < 1e-12);
        for (int j = 75000; j < 100000; ++j)
            QCOMPARE(d.values[j], 0.0);
    }

    void customTakesTheFirstPairsAndSkipsNotNumbers()
    {
        // Five x, three y: the pairs up to the shorter list. The NaN typed in
        // the editor is left out instead of upsetting the sort.
        const UserPoints points({0, std::nan(""), 1, 7, 8}, {4, 9, 2});
        SignalDescriptor d = descriptorFor(1, 100000);
        calculateShape(3, Interpolation::Cubic, &d, 100000);
        QCOMPARE(d.values[0], 4.0);
        QCOMPARE(d.values[50000], 3.0);
        QCOMPARE(d.values.last(), 4.0 - 2 * 0.99999);
    }

    void customLaterDuplicateWins()
    {
        // x = 0 appears twice; the expected 3 at t = 0 shows that the later pair, (0, 3), is the
        // one kept.
        const UserPoints points({0, 1, 0}, {5, 1, 3});
        SignalDescriptor d = descriptorFor(1, 100000);
        calculateShape(3, Interpolation::Pchip, &d, 100000);
        QCOMPARE(d.values[0], 3.0);
    }

    // The ordered points are kept between computations; any change of the
    // lists, in place or by assignment, shows at the next one.
    void customFollowsChangedPoints()
    {
        const UserPoints points({1, 0}, {2, 4});
        SignalDescriptor d = descriptorFor(1, 100000);
        calculateShape(3, Interpolation::Linear, &d, 100000);
        QCOMPARE(d.values[0], 4.0);
        pointsY[1] = 6;
        calculateShape(3, Interpolation::Linear, &d, 100000);
        QCOMPARE(d.values[0], 6.0);
        pointsX[0] = 0.5;
        calculateShape(3, Interpolation::Linear, &d, 100000);
        // With points (0, 6) and (0.5, 2), t = 0.75 lies past the last x and reads 2, the end
        // value, not the 0 a continued line would give.
        QCOMPARE(d.values[75000], 2.0);
        pointsX = {0, 1, 0.5};
        pointsY = {1, 1, 3};
        calculateShape(3, Interpolation::Linear, &d, 100000);
        QCOMPARE(d.values[50000], 3.0);
    }

    void sortIndexes()
    {
        const double nan = std::nan("");
        // NaN sorts last, and the two 3s keep their entry order (index 0 before 3), so the sort is
        // stable. reorderByIndexes puts values[indexes[i]] at position i.
        QCOMPARE(sortIndexesByValue({3, nan, 1, 3, -2}), (QVector<int>{4, 2, 0, 3, 1}));
        QCOMPARE(reorderByIndexes({10, 20, 30}, {2, 0, 1}), (QVector<double>{30, 10, 20}));
    }


    // Each output is gain × value + offsetY, clipped to [minY, maxY]; e.g. gain 2 and offset 1
    // turn 1 into 3 and 0.5 into 2.
    void outputs_data()
    {
        QTest::addColumn<double>("gain");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("minY");
        QTest::addColumn<double>("maxY");
        QTest::addColumn<QVector<double>>("values");
        QTest::addColumn<QVector<double>>("outputs");

        const QVector<double> wave{0, 1, -1, 0.5};
        QTest::newRow("gain 2, offset 1") << 2.0 << 1.0 << -3.0 << 3.0 << wave << QVector<double>{1, 3, -1, 2};
        QTest::newRow("gain 4 clipped") << 4.0 << 0.0 << -3.0 << 3.0 << wave << QVector<double>{0, 3, -3, 2};
        // With minY above maxY, every output comes out as maxY, -3.
        QTest::newRow("min above max") << 1.0 << 0.0 << 3.0 << -3.0 << wave
                                       << QVector<double>{-3, -3, -3, -3};
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // NaN passes through the clipping unchanged, while 5 is cut to maxY, 3.
        QTest::newRow("NaN passes") << 1.0 << 0.0 << -3.0 << 3.0 << QVector<double>{nan, 5}
                                    << QVector<double>{nan, 3};
    }

    void outputs()
    {
        QFETCH(double, gain);
        QFETCH(double, offset);
        QFETCH(double, minY);
        QFETCH(double, maxY);
        QFETCH(QVector<double>, values);
        QFETCH(QVector<double>, outputs);
        SignalDescriptor d;
        d.gain = gain;
        d.offsetY = offset;
        d.minY = minY;
        d.maxY = maxY;
        d.values = values;
        for (int i = 0; i < values.size(); ++i)
            d.time.append(i * 0.5);
        // Both lists start with one stale element, 9, so the comparisons show that computeOutputs
        // replaces their contents rather than appending.
        QVector<double> time{9};
        QVector<double> out{9};
        computeOutputs(d, time, out);
        QCOMPARE(time, d.time);
        QCOMPARE(out.size(), outputs.size());
        for (int i = 0; i < outputs.size(); ++i) {
            if (std::isnan(outputs[i]))
                QVERIFY(std::isnan(out[i]));
            else
                QCOMPARE(out[i], outputs[i]);
        }
    }
};

// Only computations are tested, so no widgets are needed and the GUI-less main is enough.
QTEST_GUILESS_MAIN(TestSynthesis)
#include "tst_synthesis.moc"
