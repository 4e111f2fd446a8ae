// Largest stall of the GUI thread while the firmware window follows an
// installation report.
//
// A 10 ms timer on the GUI thread records the largest gap between two of its
// ticks while an upload run talks to the simulated upload port, from the
// moment its upload connection stands to the end of the run, the same window
// for every report. The figure: a port that floods the report with 1.5 M
// characters and never gives a verdict (once without and once with line
// ends); the port closes once the whole flood has been read. The floor, in
// the same run: a report of 40 progress lines and plain lines, 10 ms apart,
// and its verdict.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_firmware_report [rounds]

#include "bench_boxes.h"
#include "bench_median.h"
#include "bench_verdict.h"
#include "console/firmwareupdatedialog.h"
#include "sim/firmware_upload_server.h"
#include "widgets/message_box.h"
#include "sim/simulated_supply.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr qint64 FLOOD_CHARS = 1500000;

enum class Report { Ordinary, FloodOneLine, FloodLines };

// One run: its largest gap, or why it has none (the run did not do the work
// the gap is measured over).
struct Outcome
{
    double gap = -1;
    std::string missing;
};

Outcome largestGap(Report kind)
{
    Outcome outcome;
    SimulatedSupply sim;
    FirmwareUploadServer up;
    if (!sim.start() || !up.start()) {
        outcome.missing = "the simulated supply did not start";
        return outcome;
    }
    up.setImageIdleMs(50);
    if (kind == Report::Ordinary) {
        QList<QByteArray> pieces;
        for (int i = 0; i < 40; ++i)
            pieces << "$:" + QByteArray::number(2 * i) + "\nwriting block " + QByteArray::number(i) + "\n";
        pieces << "#ACK\r\n";
        up.setReport(pieces, 10);
    } else if (kind == Report::FloodOneLine) {
        up.setFlood(QByteArray(), "erasing flash ", FLOOD_CHARS);
    } else {
        up.setFlood(QByteArray(), "erasing flash sector, please wait\n", FLOOD_CHARS);
    }

    QTemporaryDir folder;
    const QString image = folder.filePath("FIRMWARE-PS-9.9.9-STANDARD.updt");
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(1000, 'i')) != 1000) {
        outcome.missing = "no image file";
        return outcome;
    }
    file.close();

    message_box::hook() = [](QWidget *, QMessageBox::Icon, const QString &,
                                              const QString &, QMessageBox::StandardButtons) {
        return QMessageBox::Ok;
    };
    FirmwareUpdateDialog dialog;
    dialog.setUploadPort(up.port());
    FirmwareUpdateDialog::Timeouts t;
    t.reportWaitMs = 250;
    dialog.setTimeouts(t);
    dialog.prepare_dialog(QStringLiteral("127.0.0.1"), sim.portText());
    dialog.findChild<QLineEdit *>(QStringLiteral("filepath_lineEdit"))->setText(image);
    dialog.findChild<QCheckBox *>(QStringLiteral("checkBoxReboot"))->setChecked(false);
    dialog.show();
    QApplication::processEvents();

    double largest = 0;
    bool measuring = false;
    QElapsedTimer sinceTick;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        if (measuring)
            largest = std::max(largest, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    // Every report is measured from the moment the upload connection stands.
    // What the window was given from then on is counted, to tell a flood read
    // whole from one cut short; and an ordinary report must end in its
    // verdict.
    qint64 shownChars = 0;
    bool installed = false;
    QObject::connect(&dialog, &FirmwareUpdateDialog::updateText, [&](const QString &text) {
        if (measuring)
            shownChars += text.size();
        // Without the reboot (unticked here) success reads as the request to
        // reboot by hand.
        if (text.contains(QLatin1String("FIRMWARE SUCCESSFULLY UPDATED"))
            || text.contains(QLatin1String("PLEASE REBOOT MANUALLY")))
            installed = true;
        if (text == QLatin1String("Socket Opened\n")) {
            measuring = true;
            sinceTick.restart();
        }
    });
    // A flood is followed until all of it has been written and the run has
    // had a moment to show the rest; then the port closes and the run ends.
    QTimer watch;
    QElapsedTimer sinceFlooded;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (kind == Report::Ordinary)
            return;
        if (up.floodWritten() < FLOOD_CHARS)
            return;
        if (!sinceFlooded.isValid())
            sinceFlooded.start();
        else if (sinceFlooded.elapsed() > 500)
            up.stop();
    });
    QTimer::singleShot(0, &dialog, [&] {
        measuring = false;
        sinceTick.start();
        beat.start(10);
        watch.start(20);
        dialog.findChild<QPushButton *>(QStringLiteral("update_firwmare_button"))->click();
        beat.stop();
        watch.stop();
        QApplication::quit();
    });
    QApplication::exec();
    message_box::hook() = nullptr;
    outcome.gap = largest;
    if (!measuring) {
        outcome.missing = "the upload connection never opened";
    } else if (kind == Report::Ordinary) {
        if (!installed)
            outcome.missing = "the report's verdict was not shown";
    } else if (up.floodWritten() < FLOOD_CHARS) {
        outcome.missing = "the flood was not written whole (" + std::to_string(up.floodWritten()) + " of "
                          + std::to_string(FLOOD_CHARS) + " bytes)";
    } else if (shownChars < up.floodWritten()) {
        outcome.missing = "the flood was not read whole (" + std::to_string(shownChars) + " characters shown of "
                          + std::to_string(up.floodWritten()) + " written)";
    }
    return outcome;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    bench::answerBoxes();
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;

    struct Series
    {
        const char *name;
        Report kind;
        QList<double> gaps;
        std::string missing; // why a round had no figure (the first such)
    } series[] = {{"floor (ordinary report)", Report::Ordinary, {}, {}},
                  {"flood, one line", Report::FloodOneLine, {}, {}},
                  {"flood, short lines", Report::FloodLines, {}, {}}};
    // Rounds interleave the reports, so a burst of load hits them alike.
    for (int r = 0; r < rounds; ++r)
        for (Series &s : series) {
            const Outcome outcome = largestGap(s.kind);
            s.gaps << outcome.gap;
            if (!outcome.missing.empty() && s.missing.empty())
                s.missing = "round " + std::to_string(r + 1) + ": " + outcome.missing;
        }

    std::printf("GUI-thread stall while the firmware window reads its report, median of %d rounds "
                "(target: under 100 ms; the floor and the ratio, of the rounds' ratios, for "
                "information)\n", rounds);
    bench::Verdict verdict;
    const Series &floor = series[0];
    for (const Series &s : series) {
        const double worstGap = *std::max_element(s.gaps.begin(), s.gaps.end());
        if (s.kind == Report::Ordinary) {
            std::printf("  %-24s largest gap %7.1f ms (worst %7.1f)\n", s.name,
                        bench::median(s.gaps), worstGap);
            continue;
        }
        // The target is a stall under 100 ms, whatever the floor.
        bench::Row row = bench::row(std::string("largest gap, ") + s.name, s.gaps, floor.gaps,
                                    bench::noLimit, 100.0);
        row.require(s.missing.empty(), s.missing);
        // The floor's run must have done its work too, or the ratio beside
        // it means nothing.
        row.require(floor.missing.empty(), "floor " + floor.missing);
        const bench::Row r = verdict.add(row);
        std::printf("  %-24s largest gap %7.1f ms (worst %7.1f)  %5.2f x floor  target %s: %s%s\n",
                    s.name, r.figure, worstGap, r.ratio, r.target().c_str(), r.mark(),
                    r.missing.empty() ? "" : (" (" + r.missing + ")").c_str());
    }
    verdict.print();
    return 0;
}
