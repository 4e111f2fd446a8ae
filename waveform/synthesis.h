#pragma once

#include <QVector>
#include <QtGlobal>

#include "waveform/signal_descriptor.h"

// Fewest and most samples per period that a typed frequency or period, or a
// points file, may give.
constexpr double MIN_N_POINTS = 100;
constexpr double MAX_N_POINTS = 500000;

// The period rule: the lowest frequency at or above `f` whose period is a
// whole number of samples at `rate`.
struct PeriodFit
{
    qint64 nPoints = 0;    // samples per period, k = floor(rate / f)
    double frequency = 0;  // fitted frequency rate / k; the period is 1 / frequency
};
// A quotient just under a whole number (from a period typed in whole samples)
// counts as that number. A frequency that gives no whole sample (zero,
// negative, not finite, above `rate`) gives nPoints 0 and returns `f` as the
// frequency.
PeriodFit fitPeriod(double rate, double f);

// Phase in degrees as a time shift: phase / (frequency x 360).
double phaseToOffsetX(double phaseDegrees, double frequency);

// Fills descriptor->time and ->values with one period of `shape` (0 sine,
// 1 square, 2 triangular, 3 custom joined by `interpolation`, 0..5 as in
// Interpolation::Method) at the supply's `rate`. The shapes sample
// t = i / (f x nPoints) with the typed f; custom samples t = j / rate. Any
// other shape, or nPoints <= 0, leaves both empty.
void calculateShape(int shape, int interpolation, SignalDescriptor *descriptor, double rate);

// The custom waveform: the user points sorted by x, moved earlier by
// descriptor->offsetX, joined by `interpolation` and sampled at
// j x samplePeriod for j = 0 .. nPoints - 1. Non-finite points are dropped;
// of points with equal x the later one counts.
void calculateCustomSignal(int interpolation, SignalDescriptor *descriptor, double samplePeriod);

// The same data, not merely equal values: a vector that shares its data with
// a kept copy has not been changed since, as any change detaches it. So a
// cache keyed on a kept copy costs no comparison of half a million values.
bool sameData(const QVector<double> &a, const QVector<double> &b);

// The user points whose x and y are both finite, ordered by x (equal x in
// list order). Kept between calls while pointsX and pointsY are unchanged,
// so only a change of the points costs a sort.
void sortedUserPoints(QVector<double> *x, QVector<double> *y);

// Output values: each sample x gain + offsetY, raised to minY, then lowered
// to maxY (so minY > maxY gives maxY everywhere; NaN passes unchanged).
// outputTime is a copy of descriptor.time.
void computeOutputs(const SignalDescriptor &descriptor, QVector<double> &outputTime,
                    QVector<double> &outputValues);

// Indices 0 .. size-1 ordered so that `values` ascend; stable (indices of
// equal values keep their order), NaN last.
QVector<int> sortIndexesByValue(const QVector<double> &values);
// result[k] = values[indexes[k]].
QVector<double> reorderByIndexes(const QVector<double> &values, const QVector<int> &indexes);
