#pragma once

#include <QJsonObject>
#include <QVector>
#include <QtGlobal>

// One waveform as the operator designs it, and one period of its samples.
// The fields hold the values the generator window starts with.
struct SignalDescriptor
{
    QVector<double> time;    // instant of each sample within the period [s]
    QVector<double> values;  // samples before gain, offset and thresholds
    int signal = 0;          // 0 sine, 1 square, 2 triangular, 3 custom
    double minY = -3;        // lower output threshold
    double maxY = 3;         // upper output threshold
    double f = 1;            // frequency as typed [Hz]
    qint64 nPoints = 100000; // samples per period, set only by the period rule
    double gain = 1;
    double offsetY = 0;
    double offsetX = 0;      // time shift of the waveform [s]
    double dutyCycle = 0.5;  // square: share of the period at 1
    double symmetry = 0.5;   // triangular: share of the period spent falling
    qint64 repeat = 0;       // periods to play when not looping
    bool loop = true;        // play without end

    // Puts the user points into `json` as the arrays "x" and "y" (the first
    // min(size) pairs of `pointsX`, `pointsY`); the fields above are not written.
    void write(QJsonObject &json) const;
};

// The user points of the custom waveform, shared by the generator window, the
// points editor and the points files. Stored in the order entered, unsorted;
// only the first min(pointsX.size(), pointsY.size()) pairs are points.
// Start: x {0, 0.1, 0.5, 1.0}, y {0, 0.5, 0.5, 0}.
extern QVector<double> pointsX;
extern QVector<double> pointsY;

// Number of user points: the length of the shorter list.
int userPointCount();
