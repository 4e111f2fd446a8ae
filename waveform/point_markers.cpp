#include "waveform/point_markers.h"

#include <cmath>
#include <vector>

PointMarkers::PointMarkers(QCPAxis *keyAxis, QCPAxis *valueAxis)
    : QCPGraph(keyAxis, valueAxis)
{
}

void PointMarkers::drawScatterPlot(QCPPainter *painter, const QVector<QPointF> &scatters,
                                   const QCPScatterStyle &style) const
{
    // The pixels a marker centre may lie on and still show: the plot's area
    // widened by the marker's reach.
    const QRect area = keyAxis()->axisRect()->rect();
    const int reach = int(std::ceil(style.size() / 2 + style.pen().widthF())) + 1;
    const QRect grid = area.adjusted(-reach, -reach, reach, reach);
    const int width = grid.width();
    const int height = grid.height();
    if (width <= 0 || height <= 0) {
        painted = 0;
        return;
    }
    std::vector<bool> taken(size_t(width) * size_t(height), false);
    QVector<QPointF> shown;
    shown.reserve(std::min(scatters.size(), width * height));
    for (const QPointF &point : scatters) {
        // Also skips a centre that is not a number.
        if (!(point.x() > grid.left() - 1 && point.x() < grid.right() + 1
              && point.y() > grid.top() - 1 && point.y() < grid.bottom() + 1))
            continue;
        const int col = int(std::lround(point.x())) - grid.left();
        const int row = int(std::lround(point.y())) - grid.top();
        if (col < 0 || col >= width || row < 0 || row >= height)
            continue;
        const size_t cell = size_t(row) * size_t(width) + size_t(col);
        if (taken[cell])
            continue;
        taken[cell] = true;
        shown.append(point);
    }
    painted = shown.size();
    QCPGraph::drawScatterPlot(painter, shown, style);
}
