#include "waveform/waveform_line.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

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

// A line whose strokes travel this many times the spans they cover goes
// over itself more than it goes anywhere new.
constexpr double kOverdrawn = 1.5;

} // namespace

WaveformLine::WaveformLine(QCPAxis *keyAxis, QCPAxis *valueAxis)
    : QCPGraph(keyAxis, valueAxis)
{
}

void WaveformLine::getOptimizedLineData(QVector<QCPGraphData> *lineData,
                                        const QCPGraphDataContainer::const_iterator &begin,
                                        const QCPGraphDataContainer::const_iterator &end) const
{
    thinned = false;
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

    thinned = true;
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
            extremes(first + 1, next, &lowest, &highest);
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

void WaveformLine::extremes(Iterator from, Iterator to, double *lowest, double *highest) const
{
    const QCPGraphDataContainer &container = *data();
    if (to - from < 2 * kBlock || !runs.valid || container.size() != runs.samples.size()
        || &*container.constBegin() != runs.samples.constData()) {
        lowestAndHighest(from, to, lowest, highest);
        return;
    }
    // The samples before the first whole run and after the last one, and
    // the whole runs between, in that order as a plain pass would meet
    // them: the lowest is the first value met that nothing later is below.
    const Iterator base = container.constBegin();
    const qptrdiff firstRun = ((from - base) + kBlock - 1) / kBlock;
    const qptrdiff endRun = (to - base) / kBlock;
    lowestAndHighest(from, base + firstRun * kBlock, lowest, highest);
    double low = *lowest;
    double high = *highest;
    const double *runLowest = runs.lowest.constData();
    const double *runHighest = runs.highest.constData();
    for (qptrdiff run = firstRun; run < endRun; ++run) {
        low = runLowest[run] < low ? runLowest[run] : low;
        high = runHighest[run] > high ? runHighest[run] : high;
    }
    *lowest = low;
    *highest = high;
    lowestAndHighest(base + endRun * kBlock, to, lowest, highest);
}

void WaveformLine::drawLinePlot(QCPPainter *painter, const QVector<QPointF> &lines) const
{
    composed = false;
    if (thinned && painter->pen().style() != Qt::NoPen && painter->pen().color().alpha() != 0) {
        applyDefaultAntialiasingHint(painter);
        composed = compose(painter, lines);
    }
    if (!composed)
        QCPGraph::drawLinePlot(painter, lines);
}

bool WaveformLine::compose(QCPPainter *painter, const QVector<QPointF> &lines) const
{
    // Only where the plot would draw a plain line one pixel wide, in one
    // colour, on whole pixels, each stroke opaque: strokes of a translucent
    // pen, or of one thinner than a pixel (drawn fainter), build up where
    // they cross, and the dense line is darker than any one span of them.
    const QPen pen = painter->pen();
    const QTransform transform = painter->transform();
    QPaintDevice *device = painter->device();
    if (!painter->antialiasing() || painter->modes().testFlag(QCPPainter::pmVectorized)
        || !device || device->devicePixelRatioF() != 1.0
        || transform.type() > QTransform::TxTranslate
        || painter->compositionMode() != QPainter::CompositionMode_SourceOver
        || pen.style() != Qt::SolidLine || pen.brush().style() != Qt::SolidPattern
        || pen.color().alpha() != 255 || !(pen.widthF() == 0 || qFuzzyCompare(pen.widthF(), 1.0))
        || lines.size() < 2)
        return false;

    // The line must run one way across: then its part within a pixel column
    // is one piece, and what it covers there is one span.
    int direction = 0;
    const QPointF *previous = nullptr;
    for (const QPointF &point : lines) {
        if (std::isnan(point.x()) || std::isnan(point.y()))
            continue; // a gap, as the plot leaves one
        if (!std::isfinite(point.x()) || !std::isfinite(point.y()))
            return false;
        if (previous && point.x() != previous->x()) {
            const int step = point.x() > previous->x() ? 1 : -1;
            if (direction && step != direction)
                return false;
            direction = step;
        }
        previous = &point;
    }

    // The pixels the line may paint: the plot's clip, on the device.
    const double dx = transform.dx();
    const double dy = transform.dy();
    QRectF region(0, 0, device->width(), device->height());
    if (painter->hasClipping())
        region &= painter->clipBoundingRect().translated(dx, dy);
    const QRect area = region.toAlignedRect() & QRect(0, 0, device->width(), device->height());
    if (area.isEmpty())
        return true;

    // Each column's span: the lowest and highest place the line passes
    // through within it, in the device's pixels (pixel row r covers r to
    // r + 1).
    const int columns = area.width();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> top(size_t(columns), inf);
    std::vector<double> bottom(size_t(columns), -inf);
    const double left = area.left();
    // How far the line travels up and down within the area.
    double travel = 0;
    for (int i = 1; i < lines.size(); ++i) {
        double x0 = lines[i - 1].x() + dx;
        double y0 = lines[i - 1].y() + dy;
        double x1 = lines[i].x() + dx;
        double y1 = lines[i].y() + dy;
        if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1))
            continue;
        if (x1 < x0) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        const double first = std::max(std::floor(x0) - left, 0.0);
        const double last = std::min(std::floor(x1) - left, double(columns - 1));
        if (first > last)
            continue;
        const double width = x1 - x0;
        for (int c = int(first); c <= int(last); ++c) {
            double ya = y0;
            double yb = y1;
            if (width > 0) {
                const double xa = std::max(x0, left + c);
                const double xb = std::min(x1, left + c + 1);
                ya = y0 + (y1 - y0) * ((xa - x0) / width);
                yb = y0 + (y1 - y0) * ((xb - x0) / width);
            }
            top[size_t(c)] = std::min(top[size_t(c)], std::min(ya, yb));
            bottom[size_t(c)] = std::max(bottom[size_t(c)], std::max(ya, yb));
            travel += std::abs(yb - ya);
        }
    }
    // Only a line that mostly goes over itself: where each column's part
    // runs up and down its span, the strokes drawn one over another make it
    // one opaque span anyway, and drawing them costs several times the
    // pixels. A line that runs its course once (a smooth curve, however
    // many samples) is cheap to draw as it is, and is.
    double spans = 0;
    for (int c = 0; c < columns; ++c) {
        if (top[size_t(c)] <= bottom[size_t(c)])
            spans += bottom[size_t(c)] - top[size_t(c)] + 1;
    }
    if (!(travel > kOverdrawn * spans))
        return false;

    // A one-pixel pen reaches half a pixel beyond the span at either end.
    int firstColumn = columns;
    int lastColumn = -1;
    double highest = inf;
    double lowest = -inf;
    for (int c = 0; c < columns; ++c) {
        if (!(top[size_t(c)] <= bottom[size_t(c)]))
            continue;
        top[size_t(c)] = std::max(top[size_t(c)] - 0.5, double(area.top()));
        bottom[size_t(c)] = std::min(bottom[size_t(c)] + 0.5, double(area.bottom() + 1));
        if (!(top[size_t(c)] < bottom[size_t(c)])) {
            top[size_t(c)] = inf;
            continue;
        }
        firstColumn = std::min(firstColumn, c);
        lastColumn = c;
        highest = std::min(highest, top[size_t(c)]);
        lowest = std::max(lowest, bottom[size_t(c)]);
    }
    if (lastColumn < 0)
        return true;

    const int rowTop = int(std::floor(highest));
    const int rowEnd = int(std::ceil(lowest));
    const int width = lastColumn - firstColumn + 1;
    QImage image(width, rowEnd - rowTop, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return false;
    const QColor colour = pen.color();
    QRgb shade[256];
    for (int alpha = 0; alpha < 256; ++alpha)
        shade[alpha] = qPremultiply(qRgba(colour.red(), colour.green(), colour.blue(),
                                          (colour.alpha() * alpha + 127) / 255));
    // Each column: the rows it covers fully, and the partly covered row at
    // either end with how much of it is covered.
    struct Ends
    {
        int upper = -1; // the partly covered row above, or -1
        int lower = -1; // the partly covered row below, or -1
        QRgb upperShade = 0;
        QRgb lowerShade = 0;
    };
    std::vector<int> fullFrom(static_cast<size_t>(width), 0);
    std::vector<int> fullPast(static_cast<size_t>(width), 0);
    std::vector<Ends> ends(static_cast<size_t>(width));
    const auto shadeOf = [&shade](double covered) { return shade[int(covered * 255 + 0.5)]; };
    for (int c = firstColumn; c <= lastColumn; ++c) {
        const double from = top[size_t(c)];
        const double to = bottom[size_t(c)];
        if (!(from < to))
            continue;
        Ends &end = ends[size_t(c - firstColumn)];
        const int r0 = int(std::floor(from));
        const int r1 = int(std::ceil(to)) - 1; // the last row touched
        if (r0 == r1) {
            end.upper = r0 - rowTop;
            end.upperShade = shadeOf(to - from);
            continue;
        }
        fullFrom[size_t(c - firstColumn)] = int(std::ceil(from)) - rowTop;
        fullPast[size_t(c - firstColumn)] = int(std::floor(to)) - rowTop;
        if (from > r0) {
            end.upper = r0 - rowTop;
            end.upperShade = shadeOf(r0 + 1 - from);
        }
        if (to < r1 + 1) {
            end.lower = r1 - rowTop;
            end.lowerShade = shadeOf(to - r1);
        }
    }
    // Row by row, so that the image is written in the order it is stored.
    const QRgb opaque = shade[255];
    const int *from = fullFrom.data();
    const int *past = fullPast.data();
    for (int r = 0; r < image.height(); ++r) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(r));
        for (int c = 0; c < width; ++c)
            line[c] = (r >= from[c] && r < past[c]) ? opaque : 0;
    }
    for (int c = 0; c < width; ++c) {
        const Ends &end = ends[size_t(c)];
        if (end.upper >= 0)
            reinterpret_cast<QRgb *>(image.scanLine(end.upper))[c] = end.upperShade;
        if (end.lower >= 0)
            reinterpret_cast<QRgb *>(image.scanLine(end.lower))[c] = end.lowerShade;
    }
    painter->save();
    painter->resetTransform();
    painter->drawImage(QPoint(area.left() + firstColumn, rowTop), image);
    painter->restore();
    return true;
}
