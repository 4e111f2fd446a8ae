#pragma once

#include <qcustomplot.h>

// The generator's waveform: a line graph of half a million samples, thinned
// by the plot's adaptive sampling to a few points per pixel column. The
// thinning gives the very points the plot's own does; only the work per
// sample is less (the column's end found first, then its lowest and highest
// value in one plain pass), as every redraw thins all the samples again.
class WaveformLine : public QCPGraph
{
    Q_OBJECT

public:
    WaveformLine(QCPAxis *keyAxis, QCPAxis *valueAxis);

protected:
    void getOptimizedLineData(QVector<QCPGraphData> *lineData,
                              const QCPGraphDataContainer::const_iterator &begin,
                              const QCPGraphDataContainer::const_iterator &end) const override;
};
