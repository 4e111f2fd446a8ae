// Cost of the waveform generator's redraw and of dropping a large points
// file, each beside a floor measured in the same run, the two timed in turn
// within each run so that a change of machine load hits both alike.
// Medians of the runs.
//
//   build/bench/bench_generator [runs [counts]]     (runs default 7;
//                                                    counts e.g. 200000 or 50000,200000)
//
// Rows:
//   sine, 500000 samples: updatePlot after a phase edit (the period computed
//     anew) and on an activation (nothing changed), against the period's
//     computation alone (the sine floor).
//   N user points (default 200000; a list such as 50000,200000,500000 shows
//   the growth), in a file as Export writes it, x spread over (0, 5 s] (so
//   500000 samples a period), the points in x order or shuffled, and y
//   either a smooth curve (two sines, a designed waveform) or noise (random
//   y: a cloud of markers over the whole plot, the most the plot paints):
//     drop, editor closed and open: against reading and parsing the same file
//       (the JSON parse every drop needs);
//     updatePlot after a phase edit and on an activation: against the sine
//       floor of the same number of samples.

#include "waveform/editpoints.h"
#include "waveform/points_file.h"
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
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const size_t mid = times.size() / 2;
    return times.size() % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
}

double elapsedMs(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.nsecsElapsed() / 1e6;
}

struct Pair
{
    double ms = 0;
    double floorMs = 0;
};

// `work` and `floor` timed in turn, `runs` times; `before` runs untimed
// ahead of each `work`.
Pair measure(int runs, const std::function<void()> &before, const std::function<void()> &work,
             const std::function<void()> &floor)
{
    std::vector<double> times;
    std::vector<double> floors;
    // Two rounds untimed first: the allocator settles on the sizes of half
    // a million samples (before that, each round maps fresh pages).
    for (int i = -2; i < runs; ++i) {
        const double floorMs = elapsedMs(floor);
        before();
        const double ms = elapsedMs(work);
        if (i >= 0) {
            floors.push_back(floorMs);
            times.push_back(ms);
        }
    }
    return {median(times), median(floors)};
}

void row(const QString &what, const Pair &pair, const char *floorName)
{
    std::printf("%-48s %9.2f ms  floor %8.2f ms (%-5s)  %5.2f x\n", qPrintable(what), pair.ms,
                pair.floorMs, floorName, pair.ms / pair.floorMs);
}

// The points the program starts with; between drops the lists go back to
// them, so that every drop replaces a few points by many, as an operator's
// first drop does.
void resetPoints()
{
    pointsX = {0, 0.1, 0.5, 1.0};
    pointsY = {0, 0.5, 0.5, 0};
}

// A points file of `count` points, written as Export writes it, whose
// largest x is 5 s: x spread evenly over (0, 5], y a curve or noise; in x
// order or shuffled.
QString writePointsFile(const QTemporaryDir &dir, int count, bool shuffled, bool noise)
{
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> amplitude(-1, 1);
    std::vector<int> order(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k)
        order[size_t(k)] = k;
    if (shuffled)
        std::shuffle(order.begin(), order.end(), random);
    pointsX.resize(count);
    pointsY.resize(count);
    for (int i = 0; i < count; ++i) {
        const double x = 5.0 * (order[size_t(i)] + 1) / count;
        pointsX[i] = x;
        pointsY[i] = noise ? amplitude(random)
                           : 0.8 * std::sin(2 * M_PI * 2 * x / 5) + 0.2 * std::sin(2 * M_PI * 11 * x / 5);
    }
    const QByteArray text = pointsFileText(SignalDescriptor());
    resetPoints();
    const QString path = dir.filePath(QStringLiteral("points_%1_%2_%3.json")
                                          .arg(count)
                                          .arg(shuffled ? "shuffled" : "sorted")
                                          .arg(noise ? "noise" : "curve"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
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

void parse(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        qFatal("not a points file");
}

// The sine floor: one sine period of `samples` samples, computed alone.
std::function<void()> sineFloor(qint64 samples)
{
    auto descriptor = std::make_shared<SignalDescriptor>();
    descriptor->f = sampleRate(nullptr) / double(samples);
    descriptor->nPoints = samples;
    return [descriptor] { calculateShape(0, 0, descriptor.get(), sampleRate(nullptr)); };
}

// Redraw rows of a shown generator: after a phase edit, which computes the
// period anew, and on an activation, which changes nothing.
void redrawRows(int runs, SignalGenerator *generator, const QString &what)
{
    auto *phase = generator->findChild<QLineEdit *>("lineEditGeneratorOffsetX");
    int edits = 0;
    const auto nothing = [] {};
    const auto floor = sineFloor(500000);
    row(what + ", updatePlot after an edit",
        measure(runs, [&] { phase->setText(++edits % 2 ? "1" : "0"); },
                [&] { generator->updatePlot(); }, floor),
        "sine");
    QEvent activate(QEvent::WindowActivate);
    row(what + ", updatePlot on activation",
        measure(runs, nothing, [&] { QCoreApplication::sendEvent(generator, &activate); }, floor),
        "sine");
}

void pointsRows(int runs, const QTemporaryDir &dir, int count, bool shuffled, bool noise)
{
    {
        const QString path = writePointsFile(dir, count, shuffled, noise);
        const QString name = QStringLiteral("%1 %2 %3")
                                 .arg(count)
                                 .arg(noise ? "noise" : "curve")
                                 .arg(shuffled ? "shuffled" : "sorted");
        for (bool editorOpen : {false, true}) {
            SignalGenerator generator;
            generator.show();
            auto *editor = generator.findChild<EditPoints *>();
            if (editorOpen)
                editor->show();
            QCoreApplication::processEvents();
            const Pair dropped = measure(runs, resetPoints, [&] { drop(&generator, path); },
                                         [&] { parse(path); });
            if (userPointCount() != count)
                qFatal("the file did not load: %d points", userPointCount());
            row(name + (editorOpen ? ", drop, editor open" : ", drop, editor closed"), dropped,
                "parse");
            QCoreApplication::processEvents();
            if (!editorOpen)
                redrawRows(runs, &generator, name);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    QList<int> counts{200000};
    if (argc > 2) {
        counts.clear();
        for (const QByteArray &c : QByteArray(argv[2]).split(','))
            counts << c.toInt();
    }
    std::printf("medians of %d runs; target: each row within 2 x its floor\n", runs);

    {
        SignalGenerator generator;
        generator.show();
        auto *period = generator.findChild<QLineEdit *>("lineEditConfigT");
        period->setText("5");
        emit period->editingFinished();
        QCoreApplication::processEvents();
        redrawRows(runs, &generator, QStringLiteral("sine 500000 samples"));
    }

    QTemporaryDir dir;
    for (int count : counts) {
        for (bool noise : {false, true})
            for (bool shuffled : {false, true})
                pointsRows(runs, dir, count, shuffled, noise);
    }
    return 0;
}
