#pragma once

#include <QString>
#include <QVector>

// The samples of an upload as the supply reads them: each written as
// QString::number(value, 'g', 6) writes it (six significant digits, trailing
// zeros dropped, the exponent form below 1e-4 and from 1e6 on, halves
// rounded away from zero, "0" for -0, "nan", "inf" and "-inf"), joined by
// ':'. The text is built in one pass into one buffer: half a million
// samples take a few milliseconds, where a QString a sample took the window
// a tenth of a second.
QString wavePointsText(const QVector<double> &values);
