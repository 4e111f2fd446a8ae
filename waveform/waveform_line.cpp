#include "waveform/waveform_line.h"

#include <algorithm>
#include <limits>

namespace {

using Iterator = QCPGraphDataContainer::const_iterator;

// The first sample from `from` on whose key is not below `limit`, or `end`:
// what stepping forward one sample at a time finds, as the keys are in
// order. Found by doubling steps and then halving them, so a column of
// hundreds of samples costs a few comparisons rather than one per sample.
Iterator columnEnd(Iterator from, Iterator end, double limit)
{
    const auto below = [limit](const QCPGraphData &sample) { return sample.key < limit; };
    if (from == end || !below(*from))
        return from;
    // `from` is below the limit; look for a sample that is not.
    Iterator low = from;
    qptrdiff step = 1;
    for (;;) {
        if (end - low <= step)
            return std::partition_point(low + 1, end, below);
        const Iterator probe = low + step;
        if (!below(*probe))
            return std::partition_point(low + 1, probe, below);
        low = probe;
        step *= 2;
    }
}

// Lowers `lowest` to the smallest and raises `highest` to the largest value
// of [from, to), skipping values that are not numbers as a plain pass does.
// Four running extremes instead of one, so that each comparison need not
// wait for the one before. (Of a +0 and a -0 that tie, either may be kept:
// they fall on the same pixel.)
void lowestAndHighest(Iterator from, Iterator to, double *lowest, double *highest)
{
    double low[4] = {*lowest, *lowest, *lowest, *lowest};
    double high[4] = {*highest, *highest, *highest, *highest};
    Iterator it = from;
    for (; to - it >= 4; it += 4) {
        for (int lane = 0; lane < 4; ++lane) {
            const double v = it[lane].value;
            low[lane] = v < low[lane] ? v : low[lane];
            high[lane] = v > high[lane] ? v : high[lane];
        }
    }
    for (; it != to; ++it) {
        const double v = it->value;
        low[0] = v < low[0] ? v : low[0];
        high[0] = v > high[0] ? v : high[0];
    }
    for (int lane = 1; lane < 4; ++lane) {
        low[0] = low[lane] < low[0] ? low[lane] : low[0];
        high[0] = high[lane] > high[0] ? high[lane] : high[0];
    }
    *lowest = low[0];
    *highest = high[0];
}

} // namespace

WaveformLine::WaveformLine(QCPAxis *keyAxis, QCPAxis *valueAxis)
    : QCPGraph(keyAxis, valueAxis)
{
}

void WaveformLine::getOptimizedLineData(QVector<QCPGraphData> *lineData,
                                        const QCPGraphDataContainer::const_iterator &begin,
                                        const QCPGraphDataContainer::const_iterator &end) const
{
    QCPAxis *key = keyAxis();
    if (!lineData || !key || !valueAxis() || begin == end || !mAdaptiveSampling
        || key->scaleType() != QCPAxis::stLinear) {
        QCPGraph::getOptimizedLineData(lineData, begin, end);
        return;
    }
    // Thinned only with two samples a pixel on average, as the plot does.
    const double keyPixelSpan = qAbs(key->coordToPixel(begin->key) - key->coordToPixel((end - 1)->key));
    if (!(2 * keyPixelSpan + 2 < double(std::numeric_limits<int>::max()))
        || int(end - begin) < int(2 * keyPixelSpan + 2)) {
        QCPGraph::getOptimizedLineData(lineData, begin, end);
        return;
    }

    // Each pixel column's samples become its first, lowest, highest and last
    // value, at fixed places within the column, or the sample itself when it
    // is alone in its column.
    const int reversedFactor = key->pixelOrientation();
    const int reversedRound = reversedFactor == -1 ? 1 : 0;
    const auto columnStart = [&](double k) {
        return key->pixelToCoord(int(key->coordToPixel(k) + reversedRound));
    };
    double start = columnStart(begin->key);
    const double epsilon = qAbs(start - key->pixelToCoord(key->coordToPixel(start) + 1.0 * reversedFactor));
    double lastEnd = start;
    auto first = begin;
    for (;;) {
        const auto next = columnEnd(first + 1, end, start + epsilon);
        const int count = int(next - first);
        if (count >= 2) {
            double lowest = first->value;
            double highest = first->value;
            lowestAndHighest(first + 1, next, &lowest, &highest);
            if (lastEnd < start - epsilon)
                lineData->append(QCPGraphData(start + epsilon * 0.2, first->value));
            lineData->append(QCPGraphData(start + epsilon * 0.25, lowest));
            lineData->append(QCPGraphData(start + epsilon * 0.75, highest));
            if (next != end && next->key > start + epsilon * 2)
                lineData->append(QCPGraphData(start + epsilon * 0.8, (next - 1)->value));
        } else {
            lineData->append(*first);
        }
        if (next == end)
            break;
        lastEnd = (next - 1)->key;
        first = next;
        start = columnStart(first->key);
    }
}
