// The samples of an upload go on the wire exactly as QString::number(v, 'g',
// 6) writes them: the supply reads this text, and only its speed of building
// may change.

#include <QtTest>

#include <cmath>
#include <limits>

#include "waveform/wave_points_text.h"

namespace {

QString expectedText(const QVector<double> &values)
{
    QStringList texts;
    for (double v : values)
        texts << QString::number(v, 'g', 6);
    return texts.join(QLatin1Char(':'));
}

} // namespace

class TestWavePointsText : public QObject
{
    Q_OBJECT

private slots:
    void sameTextAsQt_data()
    {
        QTest::addColumn<QVector<double>>("values");

        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("empty") << QVector<double>{};
        QTest::newRow("zeros") << QVector<double>{0.0, -0.0};
        QTest::newRow("integers") << QVector<double>{1, -1, 7, 10, 100, 123456, -999999, 1000000, 1234567, 100000000};
        QTest::newRow("fractions") << QVector<double>{0.5, -0.25, 0.1, 1.0 / 3, -2.0 / 3, 3.14159265, 1.234567, 99.99999};
        // Where the decimal form gives way to the exponent form.
        QTest::newRow("form boundaries")
            << QVector<double>{0.0001, 0.00009999995, 0.000099999949, 1e-5, -0.00012345678, 999999.4, 999999.5,
                               -999999.5, 9999995, 1e6, 1e100, -1e-100};
        QTest::newRow("tiny and huge exponents")
            << QVector<double>{1e-300, -1e-300, 1e300, std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::lowest(), std::numeric_limits<double>::min(),
                               std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                               1.23456789e-310};
        // Exactly halfway between two six-digit numbers: rounded away from
        // zero, whatever the digit before.
        QTest::newRow("exact halves")
            << QVector<double>{0.0009765625, -0.0009765625, 0.001953125, 1234565, 1234575, -1234565, 0.1234375,
                               12.34375, 2.0000625, 1234565e3, 9.5367431640625e-07};
        QTest::newRow("not numbers") << QVector<double>{std::nan(""), -std::nan(""), inf, -inf};

        // Every halfway case of small dyadic numbers, and a smooth curve as
        // the generator computes it.
        QVector<double> halves;
        for (int e = -24; e <= 12; e += 3)
            for (int k = 1234560; k < 1234660; ++k)
                halves << std::ldexp(double(k) + 0.5, e) << -std::ldexp(double(k), e);
        QTest::newRow("dyadic grid") << halves;
        QVector<double> curve;
        for (int i = 0; i < 20000; ++i)
            curve << 1.234 * std::sin(2 * M_PI * i / 20000) - 0.5;
        QTest::newRow("sine") << curve;
    }

    void sameTextAsQt()
    {
        QFETCH(QVector<double>, values);
        const QString text = wavePointsText(values);
        const QString expected = expectedText(values);
        if (text != expected) {
            const QStringList got = text.split(QLatin1Char(':'));
            for (int i = 0; i < values.size(); ++i) {
                const QString want = QString::number(values.at(i), 'g', 6);
                QVERIFY2(i < got.size() && got.at(i) == want,
                         qPrintable(QStringLiteral("%1: %2 instead of %3")
                                        .arg(values.at(i), 0, 'g', 17)
                                        .arg(got.value(i), want)));
            }
        }
        QCOMPARE(text, expected);
    }
};

QTEST_MAIN(TestWavePointsText)
#include "tst_wave_points_text.moc"
