// The generator's plot does its own painting work where the plot's would be
// too slow for half a million samples: the point markers are laid down
// together, not one by one, and the waveform is thinned to what each pixel
// column shows in fewer steps. The picture must still be the plot's own:
// marker for marker, and the very points of the plot's thinning.

#include <QtTest>
#include <qcustomplot.h>

#include "waveform/point_markers.h"
#include "waveform/waveform_line.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

using Points = QVector<QPointF>;
Q_DECLARE_METATYPE(Points)

namespace {

constexpr int kWidth = 300;
constexpr int kHeight = 200;

// A plot of one marker graph whose axis rect fills it, one unit a pixel, so
// that whole-numbered points sit on distinct pixels.
QImage paint(QCPGraph *(*makeGraph)(QCustomPlot *), const Points &points, bool antialiased,
             const QPen &pen)
{
    QCustomPlot plot;
    plot.resize(kWidth, kHeight);
    plot.axisRect()->setAutoMargins(QCP::msNone);
    plot.axisRect()->setMargins(QMargins());
    plot.xAxis->setRange(0, kWidth);
    plot.yAxis->setRange(0, kHeight);
    QCPGraph *graph = makeGraph(&plot);
    graph->setLineStyle(QCPGraph::lsNone);
    graph->setAdaptiveSampling(false);
    graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 6));
    graph->setPen(pen);
    graph->setAntialiasedScatters(antialiased);
    QVector<double> keys;
    QVector<double> values;
    for (const QPointF &point : points) {
        keys << point.x();
        values << point.y();
    }
    graph->setData(keys, values);
    return plot.toPixmap(kWidth, kHeight).toImage().convertToFormat(QImage::Format_ARGB32);
}

QCPGraph *plainGraph(QCustomPlot *plot)
{
    return plot->addGraph();
}

QCPGraph *markerGraph(QCustomPlot *plot)
{
    return new PointMarkers(plot->xAxis, plot->yAxis);
}

// The first pixel where the two pictures differ by more than rounding.
QString firstDifference(const QImage &expected, const QImage &actual)
{
    if (expected.size() != actual.size())
        return QStringLiteral("sizes differ");
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb a = expected.pixel(x, y);
            const QRgb b = actual.pixel(x, y);
            const int most = qMax(qMax(std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b))),
                                  std::abs(qBlue(a) - qBlue(b)));
            if (most > 4) {
                return QStringLiteral("(%1, %2): %3 instead of %4")
                    .arg(x)
                    .arg(y)
                    .arg(b, 8, 16)
                    .arg(a, 8, 16);
            }
        }
    }
    return QString();
}

// Both thinnings of the same data, to set side by side.
class ThinnedLine : public WaveformLine
{
public:
    using WaveformLine::WaveformLine;
    QVector<QCPGraphData> thinned(bool own) const
    {
        QVector<QCPGraphData> points;
        const auto begin = data()->constBegin();
        const auto end = data()->constEnd();
        if (own)
            getOptimizedLineData(&points, begin, end);
        else
            QCPGraph::getOptimizedLineData(&points, begin, end);
        return points;
    }
};

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

class TestGeneratorPlot : public QObject
{
    Q_OBJECT

private slots:
    void samePictureAsThePlotsGraph_data()
    {
        QTest::addColumn<Points>("points");
        QTest::addColumn<bool>("antialiased");

        const Points apart{{20, 30}, {150, 100}, {280, 170}, {75, 160}};
        // Markers 1 to 3 pixels apart cover each other's edges.
        Points overlapping;
        for (int k = 0; k < 30; ++k) {
            const QPointF point(40 + k * (1 + k % 3), 100 + (k % 5));
            if (!overlapping.contains(point))
                overlapping << point;
        }
        // A dense cloud: most pixels of it covered by several markers, a
        // border of partly covered pixels around it.
        Points cloud;
        std::mt19937 random(3);
        std::uniform_int_distribution<int> across(100, 200);
        std::uniform_int_distribution<int> down(60, 140);
        QSet<QPair<int, int>> seen;
        while (cloud.size() < 3000) {
            const QPair<int, int> at(across(random), down(random));
            if (!seen.contains(at)) {
                seen.insert(at);
                cloud << QPointF(at.first, at.second);
            }
        }
        // Markers cut by the plot's edges, and one far outside it.
        const Points edges{{0, 0}, {2, 100}, {kWidth, kHeight}, {150, kHeight - 1}, {5000, 50}};

        for (const bool aa : {true, false}) {
            const char *mode = aa ? "antialiased" : "aliased";
            QTest::addRow("apart, %s", mode) << apart << aa;
            QTest::addRow("overlapping, %s", mode) << overlapping << aa;
            QTest::addRow("dense cloud, %s", mode) << cloud << aa;
            QTest::addRow("at the edges, %s", mode) << edges << aa;
        }
    }

    void samePictureAsThePlotsGraph()
    {
        QFETCH(Points, points);
        QFETCH(bool, antialiased);
        // As the generator draws them, and in a colour of partial channels.
        for (const QPen &pen : {QPen(QBrush(Qt::red), 2), QPen(QColor(30, 140, 200), 1.5)}) {
            const QImage expected = paint(plainGraph, points, antialiased, pen);
            const QImage actual = paint(markerGraph, points, antialiased, pen);
            QVERIFY(expected != paint(plainGraph, {}, antialiased, pen));
            const QString difference = firstDifference(expected, actual);
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
        }
    }

    void sameThinningAsThePlots_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("reversed");

        QTest::newRow("sine, half a million") << "sine" << 500000 << false;
        QTest::newRow("noise, half a million") << "noise" << 500000 << false;
        QTest::newRow("noise, reversed axis") << "noise" << 200000 << true;
        QTest::newRow("values not numbers") << "holes" << 100000 << false;
        QTest::newRow("sparse stretches between dense ones") << "bursts" << 50000 << false;
        QTest::newRow("fewer samples than pixels") << "sine" << 300 << false;
    }

    void sameThinningAsThePlots()
    {
        QFETCH(QString, shape);
        QFETCH(int, count);
        QFETCH(bool, reversed);

        QCustomPlot plot;
        plot.resize(958, 400);
        // The plot owns its graphs.
        auto &line = *new ThinnedLine(plot.xAxis, plot.yAxis);
        std::mt19937 random(11);
        std::uniform_real_distribution<double> noise(-1, 1);
        QVector<double> keys;
        QVector<double> values;
        for (int i = 0; i < count; ++i) {
            double key = 5.0 * i / count;
            double value = std::sin(key * 7);
            if (shape == "noise")
                value = noise(random);
            else if (shape == "holes" && i % 97 < 3)
                value = std::nan("");
            else if (shape == "bursts" && (i / 500) % 2)
                key = 5.0 * (i - i % 500) / count + 1e-3 * (i % 500); // a dense run, then a jump
            keys << key;
            values << value;
        }
        line.setData(keys, values);
        plot.xAxis->setRange(-0.5, 5.5);
        plot.xAxis->setRangeReversed(reversed);
        plot.yAxis->setRange(-3, 3);
        plot.replot();

        const QVector<QCPGraphData> expected = line.thinned(false);
        const QVector<QCPGraphData> actual = line.thinned(true);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(actual.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QVERIFY2(sameBits(actual.at(i).key, expected.at(i).key)
                         && sameBits(actual.at(i).value, expected.at(i).value),
                     qPrintable(QString("point %1: (%2, %3) instead of (%4, %5)")
                                    .arg(i)
                                    .arg(actual.at(i).key)
                                    .arg(actual.at(i).value)
                                    .arg(expected.at(i).key)
                                    .arg(expected.at(i).value)));
        }
    }
};

QTEST_MAIN(TestGeneratorPlot)
#include "tst_generator_plot.moc"
