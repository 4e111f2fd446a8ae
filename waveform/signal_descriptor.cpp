/*
 * Keeps the shared user points, starting as four pairs, and writes them into JSON as matching
 * arrays x and y.
 */
#include "waveform/signal_descriptor.h"

#include <QJsonArray>

#include <algorithm>

QVector<double> pointsX{0, 0.1, 0.5, 1.0};
QVector<double> pointsY{0, 0.5, 0.5, 0};

int userPointCount()
{
    return std::min(pointsX.size(), pointsY.size());
}

void SignalDescriptor::write(QJsonObject &json) const
{
    // Pairs beyond the shorter list are left out, so both arrays get the same length.
    const int n = userPointCount();
    QJsonArray x;
    QJsonArray y;
    for (int k = 0; k < n; ++k) {
        x.append(pointsX.at(k));
        y.append(pointsY.at(k));
    }
    json[QStringLiteral("x")] = x;
    json[QStringLiteral("y")] = y;
}
