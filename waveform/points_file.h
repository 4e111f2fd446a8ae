#pragma once

#include <QJsonObject>
#include <QString>
#include <QVector>

#include "waveform/signal_descriptor.h"

class QWidget;

// The points file: a JSON object with the arrays "x" and "y". Every message
// below is a warning box titled "JSON error" with one OK button, shown
// through widgets/message_box.h.

// Reads json[key] as an array of numbers into `out`. On failure shows
// key + " should be an array." or key + " should be an array of double at
// index " + i + "." (no parent) and returns false with `out` unchanged.
// Every element is checked; with `keep` >= 0 only the first `keep` go to
// `out`.
bool readDoubleArray(const QJsonObject &json, const QString &key, QVector<double> &out, int keep = -1);

// First half of a drop: opens and parses the file at `path` into `object`.
// An empty path shows path + " is empty."; otherwise `*lastFilePath` becomes
// `path` and a file that cannot be opened shows "Couldn't open " + path + ".",
// one that is not JSON or is over 48 MiB "Couldn't parse " + path + "."
// (boxes with `parent`). A document that is not an object gives an empty
// object. Returns false after a message.
bool openPointsFile(QWidget *parent, const QString &path, QString *lastFilePath, QJsonObject *object);

// Second half of a drop (after the window closed its points editor): reads
// "x" and "y" and, only when both are good, they hold at most MAX_N_POINTS
// points (pairs) and the largest x lies in
// MIN_N_POINTS / rate .. MAX_N_POINTS / rate, replaces `pointsX` and `pointsY`
// (both cut to the shorter length) and sets in `descriptor` repeat 0,
// signal 3, loop true, f = 1 / largest x, gain 1, offsetY 0, offsetX 0.
// Too many points show "x and y should hold at most 500000 points.", a bad
// largest x "x should have its largest value between " + min + " and " +
// max + "." (boxes with `parent`). Returns false with nothing changed.
bool loadPoints(QWidget *parent, const QJsonObject &object, SignalDescriptor *descriptor, double rate);

// Writes the user points (SignalDescriptor::write) as indented JSON to
// `name`, replacing the file only when the whole text was written. Shows
// "Couldn't open " + name + "." or "Couldn't write " + name + "." with
// `parent` and returns false on failure; the former file is then kept.
bool savePointsFile(QWidget *parent, const SignalDescriptor &descriptor, const QString &name);

// The indented JSON text that savePointsFile writes.
QByteArray pointsFileText(const SignalDescriptor &descriptor);
