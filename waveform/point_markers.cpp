#include "waveform/point_markers.h"

#include <QImage>
#include <QtAlgorithms>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// A grid of bits, one per pixel, in rows of 64-bit words.
class BitGrid
{
public:
    void reset(int width, int height)
    {
        w = width;
        h = height;
        words = (width + 63) / 64;
        bits.assign(size_t(words) * size_t(height), 0);
    }
    // Sets the bit of (x, y); returns whether it was set before.
    inline bool testAndSet(int x, int y)
    {
        quint64 &word = bits[size_t(y) * size_t(words) + size_t(x >> 6)];
        const quint64 bit = quint64(1) << (x & 63);
        const bool was = (word & bit) != 0;
        word |= bit;
        return was;
    }
    inline void set(int x, int y)
    {
        bits[size_t(y) * size_t(words) + size_t(x >> 6)] |= quint64(1) << (x & 63);
    }
    // The bits set, and the smallest rectangle holding them.
    int count(QRect *bounds) const
    {
        int total = 0;
        int top = h;
        int bottom = -1;
        int left = w;
        int right = -1;
        for (int y = 0; y < h; ++y) {
            const quint64 *row = &bits[size_t(y) * size_t(words)];
            for (int word = 0; word < words; ++word) {
                if (!row[word])
                    continue;
                total += qPopulationCount(row[word]);
                top = qMin(top, y);
                bottom = y;
                left = qMin(left, word * 64 + int(qCountTrailingZeroBits(row[word])));
                right = qMax(right, word * 64 + 63 - int(qCountLeadingZeroBits(row[word])));
            }
        }
        *bounds = total ? QRect(QPoint(left, top), QPoint(right, bottom)) : QRect();
        return total;
    }
    inline bool test(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return false;
        return (bits[size_t(y) * size_t(words) + size_t(x >> 6)] >> (x & 63)) & 1;
    }
    // Adds the rows `top` to `bottom` of `source` moved by (dx, dy), dx and
    // dy not negative.
    void orShifted(const BitGrid &source, int dx, int dy, int top, int bottom)
    {
        const int wordShift = dx >> 6;
        const int bitShift = dx & 63;
        for (int y = qMax(top, 0); y <= bottom && y + dy < h; ++y) {
            const quint64 *from = &source.bits[size_t(y) * size_t(words)];
            quint64 *to = &bits[size_t(y + dy) * size_t(words)];
            for (int word = words - 1; word >= wordShift; --word) {
                const int k = word - wordShift;
                quint64 v = from[k] << bitShift;
                if (bitShift && k > 0)
                    v |= from[k - 1] >> (64 - bitShift);
                to[word] |= v;
            }
        }
    }
    quint64 word(int y, int word) const { return bits[size_t(y) * size_t(words) + size_t(word)]; }
    quint64 *data() { return bits.empty() ? nullptr : bits.data(); }
    int wordsPerRow() const { return words; }

private:
    int w = 0;
    int h = 0;
    int words = 0;
    std::vector<quint64> bits;
};

// Where a marker's picture covers pixels: fully, or partly with its alpha.
struct StampPixel
{
    int x;
    int y;
    int alpha;
};

// Keeps one marker per pixel and paints them. All markers have one small
// picture, of one colour, put at whole pixels; markers of one colour laid
// over each other in any order give the same picture, each pixel as opaque
// as the markers covering it make it. So the picture of all kept markers is
// worked out at once, pixel by pixel, and handed to the plot as one image:
// on screen the same markers as drawn one by one, at a cost that grows with
// the pixels they cover rather than with their number. Where that does not
// hold (a scaled screen, a vector export, a marker of several colours) the
// kept markers are drawn one by one instead.
class Thinning
{
public:
    Thinning(QCPPainter *painter, const QCPScatterStyle &style, const QPen &graphPen,
             const QRect &plotArea)
    {
        const QTransform transform = painter->transform();
        const bool onPixels = painter->device()->devicePixelRatioF() == 1.0
                              && !painter->modes().testFlag(QCPPainter::pmVectorized)
                              && transform.type() <= QTransform::TxTranslate
                              && style.shape() != QCPScatterStyle::ssPixmap
                              && style.shape() != QCPScatterStyle::ssNone;
        const double penWidth = style.isPenDefined() ? style.pen().widthF() : graphPen.widthF();
        // Even, so that the marker's centre falls on a pixel corner of the
        // picture, as a centre on a whole pixel does on the plot.
        side = int(std::ceil(style.size() + penWidth)) + 2;
        side += side % 2;
        half = side / 2.0;
        // The plot's painter is shifted half a pixel while it antialiases;
        // the picture is painted the same way, so only a further shift is
        // added.
        const double aaShift = painter->antialiasing() ? 0.5 : 0.0;
        dx = transform.dx() - aaShift;
        dy = transform.dy() - aaShift;
        // The corners a picture may have and still show some of it.
        area = plotArea.translated(int(std::lround(dx)), int(std::lround(dy)))
                   .adjusted(-side, -side, side, side);
        if (area.width() > 0 && area.height() > 0) {
            taken.reset(area.width(), area.height());
            areaWidth = area.width();
            areaHeight = area.height();
        }
        columnShift = dx - half - area.left() + 0.5;
        rowShift = dy - half - area.top() + 0.5;
        composed = onPixels && takeStamp(painter->antialiasing(), style, graphPen);
    }

    // A marker centred at (x, y), in the plot's pixels.
    inline void add(double x, double y)
    {
        addAt(x + columnShift, y + rowShift, x, y);
    }

    // Markers of many points at once: point (key, value) is centred at
    // (x0 + key * xScale, y0 + value * yScale) in the plot's pixels.
    template <typename Iterator>
    void addAll(Iterator begin, Iterator end, double x0, double xScale, double y0, double yScale)
    {
        if (!composed) {
            for (Iterator it = begin; it != end; ++it)
                add(x0 + it->key * xScale, y0 + it->value * yScale);
            return;
        }
        // Only the corners are marked here, without asking whether each was
        // taken before: of hundreds of thousands of points most share a
        // corner, in no order that a branch could foresee. They are counted
        // after. Points in key order mostly fall in the word of bits the one
        // before fell in; its bits are gathered and stored once, when the
        // next point falls elsewhere, rather than stored point by point.
        const double cx = x0 + columnShift;
        const double cy = y0 + rowShift;
        const double width = areaWidth;
        const double height = areaHeight;
        quint64 *words = taken.data();
        const size_t wordsPerRow = size_t(taken.wordsPerRow());
        size_t current = 0;
        quint64 gathered = 0;
        for (Iterator it = begin; it != end; ++it) {
            const double col = cx + it->key * xScale;
            const double row = cy + it->value * yScale;
            // Also skips a centre that is not a number.
            if (!(col >= 0 && col < width && row >= 0 && row < height))
                continue;
            const int c = int(col);
            const size_t index = size_t(int(row)) * wordsPerRow + size_t(c >> 6);
            const quint64 bit = quint64(1) << (c & 63);
            if (index != current) {
                words[current] |= gathered;
                current = index;
                gathered = 0;
            }
            gathered |= bit;
        }
        if (words)
            words[current] |= gathered;
        count = taken.count(&used);
    }

    // Whether `paint` paints the kept markers; otherwise they are drawn one
    // by one from `keptPoints`.
    bool composes() const { return composed; }
    const QVector<QPointF> &keptPoints() const { return kept; }
    int keptCount() const { return count; }

    // Paints the kept markers at once.
    void paint(QCPPainter *painter) const
    {
        if (count == 0)
            return;
        // Pixels some marker covers fully, and pixels some marker covers
        // partly.
        BitGrid full;
        BitGrid partly;
        full.reset(area.width(), area.height());
        partly.reset(area.width(), area.height());
        for (const StampPixel &pixel : fullPixels)
            full.orShifted(taken, pixel.x, pixel.y, used.top(), used.bottom());
        for (const StampPixel &pixel : partPixels)
            partly.orShifted(taken, pixel.x, pixel.y, used.top(), used.bottom());

        // Only the part of the area that the pictures reach is painted.
        const QRect reach =
            used.adjusted(0, 0, side, side) & QRect(0, 0, area.width(), area.height());
        QImage image(reach.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        const QRgb opaque = colourAt(255);
        for (int y = reach.top(); y <= reach.bottom(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y - reach.top()));
            const int left = reach.left();
            for (int word = reach.left() / 64; word <= reach.right() / 64; ++word) {
                const quint64 covered = full.word(y, word);
                quint64 bits = covered;
                while (bits) {
                    const int x = word * 64 + int(qCountTrailingZeroBits(bits));
                    bits &= bits - 1;
                    if (x >= reach.left() && x <= reach.right())
                        line[x - left] = opaque;
                }
                bits = partly.word(y, word) & ~covered;
                while (bits) {
                    const int x = word * 64 + int(qCountTrailingZeroBits(bits));
                    bits &= bits - 1;
                    if (x >= reach.left() && x <= reach.right())
                        line[x - left] = colourAt(partAlpha(x, y));
                }
            }
        }
        painter->save();
        painter->resetTransform();
        painter->drawImage(area.topLeft() + reach.topLeft(), image);
        painter->restore();
    }

private:
    // Paints the marker's picture and keeps where it covers pixels; false
    // when it has more than one colour.
    bool takeStamp(bool antialiased, const QCPScatterStyle &style, const QPen &graphPen)
    {
        QImage stamp(side, side, QImage::Format_ARGB32_Premultiplied);
        stamp.fill(Qt::transparent);
        {
            QCPPainter picture(&stamp);
            picture.setAntialiasing(antialiased);
            style.applyTo(&picture, graphPen);
            style.drawShape(&picture, half, half);
        }
        QRgb strongest = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const QRgb pixel = stamp.pixel(x, y);
                if (qAlpha(pixel) > qAlpha(strongest))
                    strongest = pixel;
            }
        }
        if (qAlpha(strongest) == 0)
            return false;
        colour = qUnpremultiply(strongest);
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const QRgb pixel = stamp.pixel(x, y);
                const int alpha = qAlpha(pixel);
                if (alpha == 0)
                    continue;
                // Antialiasing rounds each channel on its own: one step off.
                const QRgb expected = colourAt(alpha);
                if (std::abs(qRed(pixel) - qRed(expected)) > 2
                    || std::abs(qGreen(pixel) - qGreen(expected)) > 2
                    || std::abs(qBlue(pixel) - qBlue(expected)) > 2)
                    return false;
                (alpha == 255 ? fullPixels : partPixels).push_back({x, y, alpha});
            }
        }
        return true;
    }

    // The marker's colour at `alpha`, premultiplied.
    QRgb colourAt(int alpha) const
    {
        return qPremultiply(qRgba(qRed(colour), qGreen(colour), qBlue(colour), alpha));
    }

    // How opaque the markers that cover (x, y) only partly make it, laid
    // over each other.
    int partAlpha(int x, int y) const
    {
        int alpha = 0;
        for (const StampPixel &pixel : partPixels) {
            if (taken.test(x - pixel.x, y - pixel.y))
                alpha += pixel.alpha - (alpha * pixel.alpha + 127) / 255;
        }
        return alpha;
    }

    // A marker whose picture's top-left corner falls on (col + 0.5, row +
    // 0.5) of the area, or within half a pixel of it, has that corner.
    inline void addAt(double col, double row, double x, double y)
    {
        // Also skips a centre that is not a number.
        if (!(col >= 0 && col < areaWidth && row >= 0 && row < areaHeight))
            return;
        const int c = int(col);
        const int r = int(row);
        if (taken.testAndSet(c, r))
            return;
        ++count;
        used |= QRect(c, r, 1, 1);
        if (!composed)
            kept.append(QPointF(x, y));
    }

    bool composed = false;
    // From a centre in the plot's pixels to its picture's corner in the
    // area, half a pixel on, so that cutting off the fraction rounds.
    double columnShift = 0;
    double rowShift = 0;
    double areaWidth = 0;
    double areaHeight = 0;
    int side = 0;
    double half = 0;
    double dx = 0;
    double dy = 0;
    QRect area;
    // The top-left corners of the kept markers' pictures, from the area's.
    BitGrid taken;
    int count = 0;
    // The corners taken, in the area.
    QRect used;
    QRgb colour = 0;
    std::vector<StampPixel> fullPixels;
    std::vector<StampPixel> partPixels;
    QVector<QPointF> kept;
};

} // namespace

PointMarkers::PointMarkers(QCPAxis *keyAxis, QCPAxis *valueAxis)
    : QCPGraph(keyAxis, valueAxis)
{
}

void PointMarkers::draw(QCPPainter *painter)
{
    QCPAxis *key = keyAxis();
    QCPAxis *value = valueAxis();
    // The plain way unless this is the generator's case: markers only, no
    // selection, straight axes, time across. There, the pixel of each point
    // is worked out on the spot, without the plot's list of all of them.
    if (!key || !value || lineStyle() != lsNone || scatterStyle().isNone() || !selection().isEmpty()
        || key->scaleType() != QCPAxis::stLinear || value->scaleType() != QCPAxis::stLinear
        || key->orientation() != Qt::Horizontal || value->orientation() != Qt::Vertical) {
        QCPGraph::draw(painter);
        return;
    }
    const QCPRange keys = key->range();
    const QCPRange values = value->range();
    if (!(keys.size() > 0) || !(values.size() > 0) || data()->isEmpty()) {
        painted = 0;
        return;
    }
    const double x0 = key->coordToPixel(keys.lower);
    const double xScale = (key->coordToPixel(keys.upper) - x0) / keys.size();
    const double y0 = value->coordToPixel(values.lower);
    const double yScale = (value->coordToPixel(values.upper) - y0) / values.size();

    applyScattersAntialiasingHint(painter);
    Thinning thinning(painter, scatterStyle(), pen(), key->axisRect()->rect());
    const QCPGraphDataContainer &points = *data();
    thinning.addAll(points.constBegin(), points.constEnd(), x0 - keys.lower * xScale, xScale,
                    y0 - values.lower * yScale, yScale);
    paintKept(painter, thinning, scatterStyle());
}

void PointMarkers::drawScatterPlot(QCPPainter *painter, const QVector<QPointF> &scatters,
                                   const QCPScatterStyle &style) const
{
    Thinning thinning(painter, style, pen(), keyAxis()->axisRect()->rect());
    for (const QPointF &point : scatters)
        thinning.add(point.x(), point.y());
    paintKept(painter, thinning, style);
}

template <typename Kept>
void PointMarkers::paintKept(QCPPainter *painter, const Kept &thinning, const QCPScatterStyle &style) const
{
    painted = thinning.keptCount();
    if (thinning.composes())
        thinning.paint(painter);
    else
        QCPGraph::drawScatterPlot(painter, thinning.keptPoints(), style);
}
