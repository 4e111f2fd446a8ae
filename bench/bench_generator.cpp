// Cost of the waveform generator's redraw and of dropping a large points
// file, each beside a floor measured in the same run. Medians of the runs.
//
//   build/bench/bench_generator [runs [counts]]
//
// Rows:
//   sine, 500000 samples: updatePlot against the period's computation alone.
//   200000 user points (a period of 5 s, 500000 samples), sorted and
//   shuffled in the file:
//     drop, editor closed and open: against reading and parsing the same
//       file (the JSON parse every drop needs);
//     updatePlot of the custom waveform: against the sine floor, the
//       computation of a sine period of the same number of samples.
//   The same at 50000 and 500000 points, so that the growth with the number
//   of points shows beside the 200000-point rows.

#include "waveform/editpoints.h"
#include "waveform/signal_descriptor.h"
#include "waveform/signalgenerator.h"
#include "waveform/synthesis.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

double medianMs(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    const size_t mid = times.size() / 2;
    return times.size() % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
}

// A points file of `count` points whose largest x is 5 s: x spread over
// (0, 5], y a random curve; shuffled or in x order.
QString writePointsFile(const QTemporaryDir &dir, int count, bool shuffled)
{
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> amplitude(-1, 1);
    std::vector<int> order(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k)
        order[size_t(k)] = k;
    if (shuffled)
        std::shuffle(order.begin(), order.end(), random);
    QByteArray x = "[";
    QByteArray y = "[";
    for (int i = 0; i < count; ++i) {
        const int k = order[size_t(i)];
        if (i > 0) {
            x += ',';
            y += ',';
        }
        x += QByteArray::number(5.0 * (k + 1) / count, 'g', 10);
        y += QByteArray::number(amplitude(random), 'g', 6);
    }
    const QString path = dir.filePath(QStringLiteral("points_%1_%2.json")
                                          .arg(count)
                                          .arg(shuffled ? "shuffled" : "sorted"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write("{\"x\": " + x + "],\n \"y\": " + y + "]}\n");
    return path;
}

void drop(QWidget *window, const QString &path)
{
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at(10, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    if (!enter.isAccepted())
        qFatal("drop refused");
    QDropEvent event(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &event);
}

double parseMs(int runs, const QString &path)
{
    return medianMs(runs, [&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(path));
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
        if (!doc.isObject())
            qFatal("not a points file");
    });
}

double sineFloorMs(int runs, qint64 samples)
{
    SignalDescriptor descriptor;
    descriptor.f = sampleRate(nullptr) / double(samples);
    descriptor.nPoints = samples;
    return medianMs(runs, [&] { calculateShape(0, 0, &descriptor, sampleRate(nullptr)); });
}

// Between drops the lists go back to a few points, so that every drop
// replaces a small set by the large one as an operator's first drop does.
void resetPoints()
{
    pointsX = {0, 0.1, 0.5, 1.0};
    pointsY = {0, 0.5, 0.5, 0};
}

void row(const char *what, double ms, double floorMs, const char *floorName)
{
    std::printf("%-44s %9.2f ms  floor %8.2f ms (%s)  %5.2f x\n", what, ms, floorMs, floorName,
                ms / floorMs);
}

void pointsRows(int runs, const QTemporaryDir &dir, int count)
{
    for (bool shuffled : {false, true}) {
        const QString path = writePointsFile(dir, count, shuffled);
        const double parse = parseMs(runs, path);
        const char *order = shuffled ? "shuffled" : "sorted";
        for (bool editorOpen : {false, true}) {
            SignalGenerator generator;
            generator.show();
            auto *editor = generator.findChild<EditPoints *>();
            if (editorOpen)
                editor->show();
            QCoreApplication::processEvents();
            const double ms = medianMs(runs, [&] {
                resetPoints();
                drop(&generator, path);
            });
            if (userPointCount() != count)
                qFatal("the file did not load: %d points", userPointCount());
            char what[96];
            std::snprintf(what, sizeof what, "%d points %s, drop, editor %s", count, order,
                          editorOpen ? "open" : "closed");
            row(what, ms, parse, "parse");
            QCoreApplication::processEvents();
            if (!editorOpen) {
                const double redraw = medianMs(runs, [&] { generator.updatePlot(); });
                std::snprintf(what, sizeof what, "%d points %s, updatePlot", count, order);
                row(what, redraw, sineFloorMs(runs, 500000), "sine");
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    std::printf("runs per row %d, medians\n", runs);

    {
        SignalGenerator generator;
        generator.show();
        auto *period = generator.findChild<QLineEdit *>("lineEditConfigT");
        period->setText("5");
        emit period->editingFinished();
        QCoreApplication::processEvents();
        const double floorMs = sineFloorMs(runs, 500000);
        const double redrawMs = medianMs(runs, [&] { generator.updatePlot(); });
        row("sine 500000 samples, updatePlot", redrawMs, floorMs, "sine");
    }

    QTemporaryDir dir;
    // A second argument gives the point counts, e.g. "200000" or "50000,200000".
    QList<int> counts{50000, 200000, 500000};
    if (argc > 2) {
        counts.clear();
        for (const QByteArray &c : QByteArray(argv[2]).split(','))
            counts << c.toInt();
    }
    for (int count : counts)
        pointsRows(runs, dir, count);
    return 0;
}
