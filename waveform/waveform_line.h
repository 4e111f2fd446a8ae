#pragma once

#include <qcustomplot.h>

#include <algorithm>
#include <limits>

// The generator's waveform: a line graph of half a million samples, thinned
// by the plot's adaptive sampling to a few points per pixel column. The
// thinning gives the very points the plot's own does; only the work per
// sample is less (the column's end found first, then its lowest and highest
// value in one plain pass), as every redraw thins all the samples again.
//
// A thinned line is as dense as the plot is wide: each pixel column holds a
// stroke from the column's lowest to its highest value, drawn over by the
// strokes to its first and last. On screen it is laid down as one image,
// each column covering the span its part of the line passes through, with
// the span's ends partly covered as an antialiased line's are; the strokes
// drawn one over another would cost several times that. A line that is not
// thinned, or one drawn where that picture would not do (a vector export, a
// scaled screen, a wide, patterned or translucent pen, or one thinner than a
// pixel), is drawn by the plot as usual.
class WaveformLine : public QCPGraph
{
    Q_OBJECT

public:
    WaveformLine(QCPAxis *keyAxis, QCPAxis *valueAxis);

    // Gives the line `count` samples in place of its data, sample i from
    // sample(i, key, value), in the order of i; a line that holds as many
    // samples has them overwritten where they are, not built anew. Samples
    // out of key order are sorted. While the data stay as given, the line
    // keeps the lowest and highest value of each run of kBlock samples, so
    // that thinning a pixel column reads its runs rather than each sample.
    template <typename Sample>
    void setSamples(int count, Sample sample);

    // Whether the last line drawn was laid down as one image.
    bool composedLast() const { return composed; }

    static constexpr int kBlock = 32;

protected:
    void getOptimizedLineData(QVector<QCPGraphData> *lineData,
                              const QCPGraphDataContainer::const_iterator &begin,
                              const QCPGraphDataContainer::const_iterator &end) const override;
    void drawLinePlot(QCPPainter *painter, const QVector<QPointF> &lines) const override;

private:
    bool compose(QCPPainter *painter, const QVector<QPointF> &lines) const;
    // Lowers `lowest` and raises `highest` to the extremes of [from, to),
    // values that are not numbers skipped.
    void extremes(QCPGraphDataContainer::const_iterator from, QCPGraphDataContainer::const_iterator to,
                  double *lowest, double *highest) const;

    // The runs' extremes, and the samples they were taken from. The line
    // shares those samples with its data: any change made to the data some
    // other way leaves them (the data get storage of their own), so data
    // whose storage is not these samples' may be any other.
    struct Runs
    {
        QVector<QCPGraphData> samples;
        bool valid = false;
        QVector<double> lowest;
        QVector<double> highest;
    };
    Runs runs;

    // Set by the line data of the draw under way.
    mutable bool thinned = false;
    mutable bool composed = false;
};

template <typename Sample>
void WaveformLine::setSamples(int count, Sample sample)
{
    // The data let go of the samples first, so that they are written where
    // they are rather than copied.
    QCPGraphDataContainer &container = *data();
    container.set(QVector<QCPGraphData>(), true);
    runs.valid = false;
    if (runs.samples.size() != count)
        runs.samples = QVector<QCPGraphData>(count);
    const int runCount = (count + kBlock - 1) / kBlock;
    runs.lowest.resize(runCount);
    runs.highest.resize(runCount);
    double *lowest = runs.lowest.data();
    double *highest = runs.highest.data();
    const double inf = std::numeric_limits<double>::infinity();
    bool sorted = true;
    double previous = -inf;
    QCPGraphData *it = runs.samples.data();
    for (int run = 0; run < runCount; ++run) {
        double low = inf;
        double high = -inf;
        const int stop = std::min(count, (run + 1) * kBlock);
        for (int i = run * kBlock; i < stop; ++i, ++it) {
            sample(i, it->key, it->value);
            sorted &= !(it->key < previous);
            previous = it->key;
            const double v = it->value;
            low = v < low ? v : low;
            high = v > high ? v : high;
        }
        lowest[run] = low;
        highest[run] = high;
    }
    container.set(runs.samples, sorted);
    runs.valid = sorted;
    // Sorting gave the data samples of their own.
    if (!sorted)
        runs.samples = QVector<QCPGraphData>();
}
