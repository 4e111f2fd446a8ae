// Cost of showing a 256 KiB IOC log in the EPICS window's console, beside the
// floor: the same text put into a bare text edit with setPlainText, in the
// same run.
//
//   build/bench/bench_ioc_log [rounds]

#include "app/mainwindow.h"
#include "console/epicsdialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int LogBytes = 256 * 1024;

QString makeLog()
{
    QString log;
    for (int n = 1; log.size() < LogBytes; ++n)
        log += QStringLiteral("%1 iocRun: record PS:CURRENT scanned\n").arg(n, 6, 10, QLatin1Char('0'));
    log.truncate(LogBytes);
    return log;
}

// Median milliseconds of `rounds` runs of `step`, each finished by laying the
// document of `edit` out in full.
template <typename Step>
double medianMs(int rounds, QTextEdit *edit, Step step)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        step();
        QCoreApplication::processEvents();
        (void)edit->document()->size();
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 9;

    MainWindow window;
    auto *epics = window.findChild<EPICSDialog *>();
    auto *console = epics->findChild<QTextEdit *>(QStringLiteral("textEditConsole"));
    // The console's tab in front, as the operator sees it.
    epics->findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(3);
    epics->show();

    QTextEdit bare;
    bare.resize(console->size());
    bare.show();
    QCoreApplication::processEvents();

    const QString log = makeLog();
    const QString message = QStringLiteral("#EPICS:LOG:") + log + QStringLiteral("\r\n");

    const double consoleMs = medianMs(rounds, console, [&] {
        QMetaObject::invokeMethod(epics, "onMessageReady", Qt::DirectConnection,
                                  Q_ARG(QString, message));
    });
    const double floorMs = medianMs(rounds, &bare, [&] { bare.setPlainText(log); });

    std::printf("IOC log of %d KiB, median of %d rounds\n", LogBytes / 1024, rounds);
    std::printf("  console  onMessageReady  %8.2f ms\n", consoleMs);
    std::printf("  floor    setPlainText    %8.2f ms\n", floorMs);
    std::printf("  ratio                    %8.2f x   (target <= 2 x)\n", consoleMs / floorMs);
    return 0;
}
