// The generator's point markers are laid down together, not one by one,
// where the plot's own painting would be too slow for half a million points.
// The picture must still be the plot's own, marker for marker.

#include <QtTest>
#include <qcustomplot.h>

#include "waveform/point_markers.h"

#include <cstdlib>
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
};

QTEST_MAIN(TestGeneratorPlot)
#include "tst_generator_plot.moc"
