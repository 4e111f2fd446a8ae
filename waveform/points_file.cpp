#include "waveform/points_file.h"

#include "widgets/message_box.h"
#include "device/document_file.h"
#include "waveform/synthesis.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

// Export writes at most 34 bytes a number (indent, 17 digits, exponent, line
// end), so a file of the most points a period takes, 500000, stays under
// 34 MB. Anything far larger is not a points file, and reading it whole
// could stall the window or exhaust memory.
constexpr qint64 MAX_POINTS_FILE_BYTES = 48 * 1024 * 1024;

const QString JSON_ERROR = QStringLiteral("JSON error");

void jsonError(QWidget *parent, const QString &text)
{
    message_box::warning(parent, JSON_ERROR, text);
}

} // namespace

bool readDoubleArray(const QJsonObject &json, const QString &key, QVector<double> &out, int keep)
{
    const QJsonValue value = json.value(key);
    if (!value.isArray()) {
        jsonError(nullptr, key + QStringLiteral(" should be an array."));
        return false;
    }
    const QJsonArray array = value.toArray();
    const int kept = keep < 0 ? array.size() : std::min(keep, array.size());
    QVector<double> read(kept);
    double *to = read.data();
    int i = 0;
    for (auto it = array.constBegin(); it != array.constEnd(); ++it, ++i) {
        const QJsonValue element = *it;
        if (!element.isDouble()) {
            jsonError(nullptr, key + QStringLiteral(" should be an array of double at index ")
                                   + QString::number(i) + QStringLiteral("."));
            return false;
        }
        if (i < kept)
            to[i] = element.toDouble();
    }
    out = read;
    return true;
}

bool openPointsFile(QWidget *parent, const QString &path, QString *lastFilePath, QJsonObject *object)
{
    if (path.isEmpty()) {
        jsonError(parent, path + QStringLiteral(" is empty."));
        return false;
    }
    *lastFilePath = path;
    QByteArray bytes;
    const document_file::Result read = document_file::read(path, MAX_POINTS_FILE_BYTES, &bytes);
    if (read.status == document_file::Status::NotOpened) {
        jsonError(parent, QStringLiteral("Couldn't open ") + path + QStringLiteral("."));
        return false;
    }
    const QJsonDocument doc = read.ok() ? QJsonDocument::fromJson(bytes) : QJsonDocument();
    if (doc.isNull()) {
        jsonError(parent, QStringLiteral("Couldn't parse ") + path + QStringLiteral("."));
        return false;
    }
    *object = doc.object();
    return true;
}

bool loadPoints(QWidget *parent, const QJsonObject &object, SignalDescriptor *descriptor, double rate)
{
    // Only the pairs are kept, and of them no more than the limit allows: a
    // file of 48 MiB may hold tens of millions of numbers, and a vector of
    // each array's numbers would cost hundreds of megabytes before the
    // refusal (or stay held, full size, behind a cut list).
    const int n = std::min(object.value(QStringLiteral("x")).toArray().size(),
                           object.value(QStringLiteral("y")).toArray().size());
    const int keep = std::min(n, int(MAX_N_POINTS) + 1);
    QVector<double> x;
    QVector<double> y;
    if (!readDoubleArray(object, QStringLiteral("x"), x, keep)
        || !readDoubleArray(object, QStringLiteral("y"), y, keep))
        return false;
    // Every point is drawn, edited and sorted: a period holds no more
    // samples than this, and no file needs more points than that.
    if (n > MAX_N_POINTS) {
        jsonError(parent, QStringLiteral("x and y should hold at most ")
                              + QString::number(MAX_N_POINTS, 'g', 6) + QStringLiteral(" points."));
        return false;
    }

    // The period becomes the largest x, so it must give a period the supply
    // can play: 1 / 0 or a huge period would leave no samples or far too many.
    const double lowest = MIN_N_POINTS / rate;
    const double highest = MAX_N_POINTS / rate;
    const double xmax = n > 0 ? *std::max_element(x.cbegin(), x.cend()) : 0;
    if (!(n > 0 && xmax >= lowest && xmax <= highest)) {
        jsonError(parent, QStringLiteral("x should have its largest value between ")
                              + QString::number(lowest, 'g', 6) + QStringLiteral(" and ")
                              + QString::number(highest, 'g', 6) + QStringLiteral("."));
        return false;
    }

    pointsX = x;
    pointsY = y;
    descriptor->repeat = 0;
    descriptor->signal = 3;
    descriptor->loop = true;
    descriptor->f = 1 / xmax;
    descriptor->gain = 1;
    descriptor->offsetY = 0;
    descriptor->offsetX = 0;
    return true;
}

QByteArray pointsFileText(const SignalDescriptor &descriptor)
{
    QJsonObject json;
    descriptor.write(json);
    return QJsonDocument(json).toJson(QJsonDocument::Indented);
}

bool savePointsFile(QWidget *parent, const SignalDescriptor &descriptor, const QString &name)
{
    const QByteArray text = pointsFileText(descriptor);
    // Written as a whole or not at all: a failed save keeps the former file.
    const document_file::Result written = document_file::write(name, text);
    if (!written.ok()) {
        jsonError(parent, (written.status == document_file::Status::NotOpened ? QStringLiteral("Couldn't open ")
                                                                               : QStringLiteral("Couldn't write "))
                              + name + QStringLiteral("."));
        return false;
    }
    return true;
}
