// Cost of the waveform generator's redraw and of dropping a large points
// file, each beside a floor measured in the same run, the two timed in turn
// within each round so that a change of machine load hits both alike. Each
// row gives the medians of the rounds and the median of the rounds' ratios.
//
//   build/bench/bench_generator [runs [counts]]     (runs default 7;
//                                                    counts e.g. 200000 or 50000,200000)
//
// Rows:
//   sine, 500000 samples: updatePlot after a confirmed phase edit (the period
//     computed anew), against that period's computation with its samples
//     given to a plain graph of a plot as large as the generator's and
//     replotted (target 1.5 x).
//   N user points (default 200000; a list such as 50000,200000,500000 shows
//   the growth), in a file as Export writes it, x spread over (0, 5 s] (so
//   500000 samples a period), the points in x order or shuffled, and y
//   either a smooth curve (two sines, a designed waveform) or noise (random
//   y: a cloud of markers over the whole plot, the most the plot paints):
//     drop, editor closed and open: against what every drop must do without
//       any window: read and parse the file, take its arrays as numbers and
//       compute the period of those points (sorted, joined by the form's
//       interpolation, 500000 samples) (target 2 x);
//     updatePlot after a confirmed phase edit: against the same period's
//       computation, with the same phase, its samples given to a plain graph
//       and replotted (target 1.5 x).
//   A count the generator refuses (more points than a period takes) has no
//   rows: its warning is answered, noted, and the run goes on.
//   A redraw that changes nothing (an activation) computes and paints
//   nothing; it has no row, as there is no work to set beside it.
//   sine, 500000 samples: Apply (the samples' text built and queued for the
//     worker), against building the same samples' text alone (target 2 x); Apply must
//     also hold the window less than 100 ms.
// The closing verdict is given on every row.

#include "bench_boxes.h"
#include "bench_median.h"
#include "bench_verdict.h"
#include "device/ps_thread.h"
#include "waveform/editpoints.h"
#include "waveform/oscilloscope_stream.h"
#include "waveform/points_file.h"
#include "waveform/signal_descriptor.h"
#include "waveform/signalgenerator.h"
#include "waveform/synthesis.h"
#include "waveform/wave_points_text.h"

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

// The rate the generator uses before a supply is connected.
const double kRate = OscilloscopeStream::samplingRateOf(QString());

double elapsedMs(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.nsecsElapsed() / 1e6;
}

// The rounds of a row: the figure and the floor of each.
struct Rounds
{
    std::vector<double> times;
    std::vector<double> floors;
};

// `work` and `floor` timed in turn, `runs` times; `before` runs untimed
// ahead of each `work`.
Rounds measure(int runs, const std::function<void()> &before, const std::function<void()> &work,
               const std::function<void()> &floor)
{
    Rounds rounds;
    // Two rounds untimed first: the allocator settles on the sizes of half
    // a million samples (before that, each round maps fresh pages).
    for (int i = -2; i < runs; ++i) {
        const double floorMs = elapsedMs(floor);
        before();
        const double ms = elapsedMs(work);
        if (i >= 0) {
            rounds.floors.push_back(floorMs);
            rounds.times.push_back(ms);
        }
    }
    return rounds;
}

bench::Verdict verdict;

void row(const QString &what, const Rounds &rounds, const char *floorName, double target)
{
    const bench::Row r =
        verdict.add(bench::row(what.toStdString(), rounds.times, rounds.floors, target));
    std::printf("%-48s %9.2f ms  floor %8.2f ms (%-6s)  %5.2f x  (target %s) %s\n",
                qPrintable(what), r.figure, r.floor, floorName, r.ratio, r.target().c_str(),
                r.mark());
}

// The floor's plot: a plain graph in a plot of the generator's, showing
// the same period with the same axes, given samples where it keeps them and
// replotted as the generator replots.
class PlainPlot
{
public:
    explicit PlainPlot(const QSize &size)
    {
        plot.resize(size);
        graph = plot.addGraph();
        plot.xAxis->setLabel(QStringLiteral("t [s]"));
        plot.yAxis->setLabel(QStringLiteral("Amplitude [A]"));
        plot.show();
        QCoreApplication::processEvents();
    }

    void show(const SignalDescriptor &period)
    {
        const int count = std::min(period.time.size(), period.values.size());
        QCPGraphDataContainer &data = *graph->data();
        if (data.size() != count)
            data.set(QVector<QCPGraphData>(count), true);
        const double *keys = period.time.constData();
        const double *values = period.values.constData();
        int i = 0;
        for (auto it = data.begin(), end = data.end(); it != end; ++it, ++i) {
            it->key = keys[i];
            it->value = values[i];
        }
        const double margin = 0.1f / period.f;
        plot.xAxis->setRange(-margin, 1 / period.f + margin);
        plot.yAxis->setRange(period.minY, period.maxY);
        plot.replot(QCustomPlot::rpRefreshHint);
    }

private:
    QCustomPlot plot;
    QCPGraph *graph = nullptr;
};

QSize plotSize(SignalGenerator *generator)
{
    return generator->findChild<QCustomPlot *>(QStringLiteral("widgetPlot"))->size();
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

QJsonObject parse(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        qFatal("not a points file");
    return doc.object();
}

QVector<double> numbers(const QJsonValue &value)
{
    const QJsonArray array = value.toArray();
    QVector<double> out;
    out.reserve(array.size());
    for (const QJsonValue &element : qAsConst(array))
        out.append(element.toDouble());
    return out;
}

// The custom period of the user points as they stand: `samples` samples at
// the supply's rate, the points moved earlier by `offsetX`, joined by
// `interpolation`, into `descriptor`.
void customPeriod(int interpolation, qint64 samples, double offsetX,
                  SignalDescriptor *descriptor)
{
    descriptor->nPoints = samples;
    descriptor->offsetX = offsetX;
    calculateShape(3, interpolation, descriptor, kRate);
}

void customPeriod(int interpolation, qint64 samples, double offsetX)
{
    SignalDescriptor descriptor;
    customPeriod(interpolation, samples, offsetX, &descriptor);
}

// The drop floor: what a drop must do whatever the window does with it.
std::function<void()> dropFloor(const QString &path, int interpolation)
{
    return [path, interpolation] {
        const QJsonObject object = parse(path);
        pointsX = numbers(object.value(QStringLiteral("x")));
        pointsY = numbers(object.value(QStringLiteral("y")));
        const double largest = *std::max_element(pointsX.cbegin(), pointsX.cend());
        customPeriod(interpolation, fitPeriod(kRate, 1 / largest).nPoints, 0);
    };
}

// Shows the window and waits until it is the active one, as a window the
// operator works in is.
void showActive(QWidget *window)
{
    window->show();
    window->activateWindow();
    QElapsedTimer clock;
    clock.start();
    while (!window->isActiveWindow() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!window->isActiveWindow())
        qFatal("the window did not become active");
}

// Gives a shown generator's field `text` and confirms it, as the operator's
// Return does.
void confirm(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->setText(text);
    emit edit->editingFinished();
}

// The sine floor: one sine period of `samples` samples, computed and shown
// in `plain`.
std::function<void()> sineFloor(qint64 samples, PlainPlot *plain)
{
    auto descriptor = std::make_shared<SignalDescriptor>();
    descriptor->f = kRate / double(samples);
    descriptor->nPoints = samples;
    return [descriptor, plain] {
        calculateShape(0, 0, descriptor.get(), kRate);
        plain->show(*descriptor);
    };
}

// The phase edit of the redraw rows: 1 degree and back to 0 in turn, so
// that each edit computes the period anew.
struct PhaseEdits
{
    int count = 0;
    QString next() { return ++count % 2 ? QStringLiteral("1") : QStringLiteral("0"); }
    // The period's shift for the phase of the last edit, at `f`.
    double offsetX(double f) const { return phaseToOffsetX(count % 2 ? 1 : 0, f); }
};

// The redraw row of a shown generator: updatePlot after a confirmed phase
// edit, which computes the period anew, against `floor`.
void redrawRow(int runs, SignalGenerator *generator, const QString &what,
               const std::function<void(const PhaseEdits &)> &floor, const char *floorName)
{
    auto *phase = generator->findChild<QLineEdit *>("lineEditGeneratorOffsetX");
    PhaseEdits edits;
    QString text;
    row(what + ", updatePlot after an edit",
        measure(runs, [&] { text = edits.next(); }, [&] { confirm(phase, text); },
                [&] { floor(edits); }),
        floorName, 1.5);
}

void pointsRows(int runs, const QTemporaryDir &dir, int count, bool shuffled, bool noise)
{
    const QString path = writePointsFile(dir, count, shuffled, noise);
    const QString name = QStringLiteral("%1 %2 %3")
                             .arg(count)
                             .arg(noise ? "noise" : "curve")
                             .arg(shuffled ? "shuffled" : "sorted");
    {
        // A file the generator refuses has no rows.
        SignalGenerator generator;
        const int before = bench::boxes().shown;
        drop(&generator, path);
        const bool refused = bench::boxes().shown != before || userPointCount() != count;
        resetPoints();
        if (refused) {
            std::printf("%-48s refused by the generator (%s)\n", qPrintable(name),
                        qPrintable(bench::boxes().last));
            return;
        }
    }
    for (bool editorOpen : {false, true}) {
        SignalGenerator generator;
        showActive(&generator);
        auto *editor = generator.findChild<EditPoints *>();
        if (editorOpen) {
            editor->show();
            showActive(&generator);
        }
        const int interpolation =
            generator.findChild<QComboBox *>("comboBoxGeneratorInterpolation")->currentIndex();
        const Rounds dropped = measure(runs, resetPoints, [&] { drop(&generator, path); },
                                       dropFloor(path, interpolation));
        if (userPointCount() != count)
            qFatal("the file did not load: %d points", userPointCount());
        row(name + (editorOpen ? ", drop, editor open" : ", drop, editor closed"), dropped,
            "load", 2.0);
        QCoreApplication::processEvents();
        if (!editorOpen) {
            // The file's largest x, 5 s, is the period: 500000 samples.
            const double f = 1 / 5.0;
            PlainPlot plain(plotSize(&generator));
            showActive(&generator);
            SignalDescriptor period;
            period.f = f;
            redrawRow(runs, &generator, name,
                      [&](const PhaseEdits &edits) {
                          customPeriod(interpolation, 500000, edits.offsetX(f), &period);
                          plain.show(period);
                      },
                      "period+plot");
        }
    }
}

// Apply of a shown generator whose period is 500000 sine samples, against
// building the text of the same samples alone. The worker is not running:
// Apply's tasks wait in its queue, as they do while it is in an exchange, and
// nothing else competes for the processor. Every text built stays alive to
// the row's end on both sides, as the queued ones do, so both write into
// fresh memory.
void applyRow(int runs)
{
    QWidget parent;
    new ps_thread(50, &parent);
    SignalGenerator generator(&parent);
    showActive(&generator);
    confirm(generator.findChild<QLineEdit *>("lineEditConfigT"), QStringLiteral("5"));
    QCoreApplication::processEvents();
    auto *apply = generator.findChild<QPushButton *>("pushButtonRuntimeApply");

    // The samples Apply uploads are those the plot shows.
    QVector<double> samples;
    const auto plotted = generator.findChild<QCustomPlot *>("widgetPlot")->graph(0)->data();
    for (auto it = plotted->constBegin(); it != plotted->constEnd(); ++it)
        samples.append(it->value);
    if (samples.size() != 500000)
        qFatal("the period holds %d samples", int(samples.size()));

    QStringList texts;
    const Rounds rounds =
        measure(runs, [] {}, [&] { apply->click(); }, [&] { texts << wavePointsText(samples); });
    const bench::Row r = verdict.add(bench::row("sine 500000 samples, Apply", rounds.times,
                                                rounds.floors, 2.0, 100.0));
    std::printf("%-48s %9.2f ms  floor %8.2f ms (%-6s)  %5.2f x  (target %s) %s\n",
                "sine 500000 samples, Apply", r.figure, r.floor, "text", r.ratio,
                r.target().c_str(), r.mark());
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
    bench::answerBoxes();
    std::printf("medians of %d runs and of their ratios; target: redraws within 1.5 x their "
                "floor, drops within 2 x\n",
                runs);

    {
        SignalGenerator generator;
        showActive(&generator);
        confirm(generator.findChild<QLineEdit *>("lineEditConfigT"), QStringLiteral("5"));
        QCoreApplication::processEvents();
        PlainPlot plain(plotSize(&generator));
        showActive(&generator);
        const auto sine = sineFloor(500000, &plain);
        redrawRow(runs, &generator, QStringLiteral("sine 500000 samples"),
                  [&](const PhaseEdits &) { sine(); }, "period+plot");
    }
    applyRow(runs);

    QTemporaryDir dir;
    for (int count : counts) {
        for (bool noise : {false, true})
            for (bool shuffled : {false, true})
                pointsRows(runs, dir, count, shuffled, noise);
    }
    verdict.print();
    return 0;
}
