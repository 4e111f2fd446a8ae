#pragma once

#include <qcustomplot.h>

// A graph of point markers (no line) that paints at most one marker per
// pixel of the plot. Markers whose centres fall on the same pixel look
// alike, so of those only the first is painted, and markers too far outside
// the plot to show any part are not painted at all. The data stay whole:
// every point is a data point of the graph; only the painting is thinned,
// at each replot for the plot's size and ranges of that moment. On screen
// the kept markers are laid down together as one image rather than one by
// one, so hundreds of thousands of points cost about what the pixels they
// cover cost.
class PointMarkers : public QCPGraph
{
    Q_OBJECT

public:
    PointMarkers(QCPAxis *keyAxis, QCPAxis *valueAxis);

    // Markers painted by the last replot.
    int paintedCount() const { return painted; }

protected:
    void draw(QCPPainter *painter) override;
    void drawScatterPlot(QCPPainter *painter, const QVector<QPointF> &scatters,
                         const QCPScatterStyle &style) const override;

private:
    template <typename Kept>
    void paintKept(QCPPainter *painter, const Kept &thinning, const QCPScatterStyle &style) const;

    mutable int painted = 0;
};
