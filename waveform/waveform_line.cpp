#include "waveform/waveform_line.h"

#include <limits>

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
        const double limit = start + epsilon;
        auto next = first + 1;
        while (next != end && next->key < limit)
            ++next;
        const int count = int(next - first);
        if (count >= 2) {
            double lowest = first->value;
            double highest = first->value;
            for (auto it = first + 1; it != next; ++it) {
                const double v = it->value;
                lowest = v < lowest ? v : lowest;
                highest = v > highest ? v : highest;
            }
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
