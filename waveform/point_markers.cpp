#include "waveform/point_markers.h"

#include <QPixmap>

#include <cmath>
#include <vector>

namespace {

// The whole number nearest to `v` (halves away from zero), for |v| < 1e9.
inline int nearest(double v)
{
    return v >= 0 ? int(v + 0.5) : -int(0.5 - v);
}

// Keeps one marker per pixel and paints them. A marker is stamped from one
// small picture of it, at whole pixels: on screen the same marker as drawn
// on its own, for a fraction of the cost of drawing each outline anew.
// Where the picture would not match (a scaled screen, a vector export) the
// kept markers are drawn one by one instead.
class Thinning
{
public:
    Thinning(QCPPainter *painter, const QCPScatterStyle &style, const QPen &graphPen,
             const QRect &plotArea)
    {
        const QTransform transform = painter->transform();
        stamped = painter->device()->devicePixelRatioF() == 1.0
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
        // The corners a stamp may have and still show some of it.
        area = plotArea.translated(int(std::lround(dx)), int(std::lround(dy)))
                   .adjusted(-side, -side, side, side);
        if (area.width() > 0 && area.height() > 0)
            taken.assign(size_t(area.width()) * size_t(area.height()), false);
    }

    // A marker centred at (x, y), in the plot's pixels.
    inline void add(double x, double y)
    {
        // Also skips a centre that is not a number.
        if (!(std::fabs(x) < 1e9 && std::fabs(y) < 1e9))
            return;
        const QPoint corner(nearest(x + dx - half), nearest(y + dy - half));
        const int col = corner.x() - area.left();
        const int row = corner.y() - area.top();
        if (col < 0 || col >= area.width() || row < 0 || row >= area.height())
            return;
        const size_t cell = size_t(row) * size_t(area.width()) + size_t(col);
        if (taken[cell])
            return;
        taken[cell] = true;
        if (stamped)
            corners.append(corner);
        else
            kept.append(QPointF(x, y));
    }

    bool stamps() const { return stamped; }
    const QVector<QPointF> &keptPoints() const { return kept; }

    // Paints the kept markers as stamps; returns their number.
    int paintStamps(QCPPainter *painter, const QCPScatterStyle &style, const QPen &graphPen) const
    {
        if (corners.isEmpty())
            return 0;
        QPixmap stamp(side, side);
        stamp.fill(Qt::transparent);
        {
            QCPPainter picture(&stamp);
            picture.setAntialiasing(painter->antialiasing());
            style.applyTo(&picture, graphPen);
            style.drawShape(&picture, half, half);
        }
        painter->save();
        painter->resetTransform();
        for (const QPoint &corner : corners)
            painter->drawPixmap(corner, stamp);
        painter->restore();
        return corners.size();
    }

private:
    bool stamped = false;
    int side = 0;
    double half = 0;
    double dx = 0;
    double dy = 0;
    QRect area;
    std::vector<bool> taken;
    QVector<QPoint> corners;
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
    for (auto it = points.constBegin(), end = points.constEnd(); it != end; ++it)
        thinning.add(x0 + (it->key - keys.lower) * xScale, y0 + (it->value - values.lower) * yScale);
    if (thinning.stamps()) {
        painted = thinning.paintStamps(painter, scatterStyle(), pen());
    } else {
        painted = thinning.keptPoints().size();
        QCPGraph::drawScatterPlot(painter, thinning.keptPoints(), scatterStyle());
    }
}

void PointMarkers::drawScatterPlot(QCPPainter *painter, const QVector<QPointF> &scatters,
                                   const QCPScatterStyle &style) const
{
    Thinning thinning(painter, style, pen(), keyAxis()->axisRect()->rect());
    for (const QPointF &point : scatters)
        thinning.add(point.x(), point.y());
    if (thinning.stamps()) {
        painted = thinning.paintStamps(painter, style, pen());
    } else {
        painted = thinning.keptPoints().size();
        QCPGraph::drawScatterPlot(painter, thinning.keptPoints(), style);
    }
}
