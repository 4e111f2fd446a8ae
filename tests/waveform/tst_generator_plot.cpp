// The generator's plot does its own painting work where the plot's would be
// too slow for half a million samples: the point markers are laid down
// together, not one by one, and the waveform is thinned to what each pixel
// column shows in fewer steps. The picture must still be the plot's own:
// marker for marker, and the very points of the plot's thinning. A thinned
// line that goes over itself in every column is laid down as one image: it
// must cover what the plot's strokes cover, to within a pixel.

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

struct Samples
{
    QVector<double> keys;
    QVector<double> values;
};

// `count` samples over 5 s of a sine, of noise, of a sine or noise with
// runs of values that are not numbers ("holes", "noise with holes"), or of
// a sine whose keys run in dense bursts with jumps between ("bursts", not in
// key order).
Samples makeSamples(const QString &shape, int count)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> noise(-1, 1);
    Samples samples;
    for (int i = 0; i < count; ++i) {
        double key = 5.0 * i / count;
        double value = std::sin(key * 7);
        if (shape == "noise" || shape == "noise with holes")
            value = noise(random);
        if (shape == "noise with holes" && i % 4001 < 900)
            value = std::nan("");
        else if (shape == "holes" && i % 97 < 3)
            value = std::nan("");
        else if (shape == "bursts" && (i / 500) % 2)
            key = 5.0 * (i - i % 500) / count + 1e-3 * (i % 500); // a dense run, then a jump
        samples.keys << key;
        samples.values << value;
    }
    return samples;
}

// The plot drawn with the samples in the graph `makeGraph` makes, with
// `pen`; `composed` tells whether a waveform line was laid down as one image.
QImage paintLine(QCPGraph *(*makeGraph)(QCustomPlot *), const Samples &samples, const QPen &pen,
                 bool *composed)
{
    QCustomPlot plot;
    plot.resize(958, 400);
    QCPGraph *graph = makeGraph(&plot);
    graph->setPen(pen);
    graph->setData(samples.keys, samples.values);
    plot.xAxis->setRange(-0.5, 5.5);
    plot.yAxis->setRange(-3, 3);
    const QImage image = plot.toPixmap(958, 400).toImage().convertToFormat(QImage::Format_ARGB32);
    auto *line = qobject_cast<WaveformLine *>(graph);
    *composed = line && line->composedLast();
    return image;
}

QCPGraph *waveformLine(QCustomPlot *plot)
{
    return new WaveformLine(plot->xAxis, plot->yAxis);
}

// The rows of each pixel column that the line paints (clearly blue, where
// the plot's own pixels are white or grey), first and last; -1 where none.
QVector<QPair<int, int>> paintedRows(const QImage &image)
{
    QVector<QPair<int, int>> rows(image.width(), qMakePair(-1, -1));
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qBlue(pixel) - qRed(pixel) <= 60)
                continue;
            if (rows[x].first < 0)
                rows[x].first = y;
            rows[x].second = y;
        }
    }
    return rows;
}

// The first column where `inner` paints rows that `outer` paints neither in
// that column nor in the one on either side, give or take a pixel; or where
// `inner` paints nothing of what `outer` paints there.
QString notWithin(const QVector<QPair<int, int>> &inner, const QVector<QPair<int, int>> &outer)
{
    for (int x = 0; x < inner.size(); ++x) {
        int top = -1;
        int bottom = -1;
        for (int near = qMax(0, x - 1); near <= qMin(outer.size() - 1, x + 1); ++near) {
            if (outer[near].first < 0)
                continue;
            top = top < 0 ? outer[near].first : qMin(top, outer[near].first);
            bottom = qMax(bottom, outer[near].second);
        }
        if (inner[x].first < 0)
            continue;
        if (top < 0 || inner[x].first < top - 1 || inner[x].second > bottom + 1)
            return QStringLiteral("column %1: rows %2 to %3, beside rows %4 to %5")
                .arg(x)
                .arg(inner[x].first)
                .arg(inner[x].second)
                .arg(top)
                .arg(bottom);
    }
    return QString();
}

// Gives `line` the samples as the generator does.
void give(WaveformLine *line, const Samples &samples)
{
    line->setSamples(samples.keys.size(), [&samples](int i, double &key, double &value) {
        key = samples.keys[i];
        value = samples.values[i];
    });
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

    void denseLineCoversWhatThePlotsStrokesCover_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPen>("pen");
        QTest::addColumn<bool>("composed");

        // The graph's own pen, a blue hairline; the generator's too.
        const QPen hairline(Qt::blue, 0);
        // Each column's part of the line runs up and down its span.
        QTest::newRow("noise") << "noise" << 1.0 << hairline << true;
        QTest::newRow("noise, a pen one pixel wide") << "noise" << 1.0 << QPen(Qt::blue, 1) << true;
        QTest::newRow("noise with gaps") << "noise with holes" << 1.0 << hairline << true;
        QTest::newRow("noise past the plot's edges") << "noise" << 4.0 << hairline << true;
        // The line runs its course once: drawn as the plot draws it.
        QTest::newRow("sine") << "sine" << 1.0 << hairline << false;
        QTest::newRow("noise within a pixel") << "noise" << 0.005 << hairline << false;
        // Each stroke the plot draws is translucent, and those drawn over
        // each other build up: the one-image span would be as light as a
        // single stroke.
        QTest::newRow("noise, a translucent pen")
            << "noise" << 1.0 << QPen(QColor(0, 0, 255, 90), 0) << false;
        QTest::newRow("noise, a pen thinner than a pixel")
            << "noise" << 1.0 << QPen(Qt::blue, 0.5) << false;
    }

    void denseLineCoversWhatThePlotsStrokesCover()
    {
        QFETCH(QString, shape);
        QFETCH(double, scale);
        QFETCH(QPen, pen);
        QFETCH(bool, composed);

        Samples samples = makeSamples(shape, 500000);
        for (double &value : samples.values)
            value *= scale;
        bool plotComposed = true;
        const QImage expected = paintLine(plainGraph, samples, pen, &plotComposed);
        bool lineComposed = false;
        const QImage actual = paintLine(waveformLine, samples, pen, &lineComposed);
        QVERIFY(!plotComposed);
        if (!composed) {
            // The picture first: where it differs, that says more than
            // which way it was drawn.
            const QString difference = firstDifference(expected, actual);
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
            QVERIFY(!lineComposed);
            return;
        }
        QVERIFY(lineComposed);
        const auto plotRows = paintedRows(expected);
        const auto lineRows = paintedRows(actual);
        QVERIFY(std::count_if(plotRows.cbegin(), plotRows.cend(),
                              [](const QPair<int, int> &rows) { return rows.first >= 0; })
                > 500);
        QString outside = notWithin(lineRows, plotRows);
        QVERIFY2(outside.isEmpty(), qPrintable("painted where the plot does not: " + outside));
        outside = notWithin(plotRows, lineRows);
        QVERIFY2(outside.isEmpty(), qPrintable("not painted where the plot does: " + outside));
    }

    void sameThinningAsThePlots_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("reversed");
        // How the samples reach the line: "set" as the plot takes data,
        // "given" as the generator gives them (the line then keeps the
        // extremes of runs of samples), or "given, then set" (given, then
        // replaced by as many other samples the plot's way: the runs kept
        // are of samples gone).
        QTest::addColumn<QString>("how");

        for (const char *how : {"set", "given"}) {
            QTest::addRow("sine, half a million, %s", how) << "sine" << 500000 << false << how;
            QTest::addRow("noise, half a million, %s", how) << "noise" << 500000 << false << how;
            QTest::addRow("noise, reversed axis, %s", how) << "noise" << 200000 << true << how;
            QTest::addRow("values not numbers, %s", how) << "holes" << 100000 << false << how;
            QTest::addRow("sparse stretches between dense ones, %s", how)
                << "bursts" << 50000 << false << how;
            QTest::addRow("fewer samples than pixels, %s", how) << "sine" << 300 << false << how;
        }
        QTest::newRow("noise given, then a sine set") << "sine" << 500000 << false << "given, then set";
    }

    void sameThinningAsThePlots()
    {
        QFETCH(QString, shape);
        QFETCH(int, count);
        QFETCH(bool, reversed);
        QFETCH(QString, how);

        QCustomPlot plot;
        plot.resize(958, 400);
        // The plot owns its graphs.
        auto &line = *new ThinnedLine(plot.xAxis, plot.yAxis);
        const Samples samples = makeSamples(shape, count);
        if (how == "given, then set")
            give(&line, makeSamples("noise", count));
        if (how == "given")
            give(&line, samples);
        else
            line.setData(samples.keys, samples.values);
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
