// Cost of showing an IOC log in the EPICS window's console, beside the floor,
// in the same run. The log comes over loopback TCP the way a supply sends it,
// in 64 KiB pieces, and goes through the window's line client into its
// console; the floor reads the same pieces with a bare socket and puts the
// text into a bare text edit with setPlainText. Rounds alternate, so a change
// in the machine's load hits both alike.
//
//   build/bench/bench_ioc_log [rounds] [KiB]

#include "app/mainwindow.h"
#include "bench_boxes.h"
#include "bench_median.h"
#include "bench_verdict.h"
#include "console/epicsdialog.h"
#include "console/qconsole.h"
#include "device/tcp_socket_manager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace {

constexpr int PieceBytes = 64 * 1024;

QByteArray makeLog(int bytes)
{
    QByteArray log;
    for (int n = 1; log.size() < bytes; ++n)
        log += QStringLiteral("%1 iocRun: record PS:CURRENT scanned\n").arg(n, 6, 10, QLatin1Char('0')).toUtf8();
    log.truncate(bytes);
    return log;
}

// Answers every "EPICS:LOG" line with the log, written in 64 KiB pieces,
// each handed to the system before the next, from a thread of its own.
class LogServer : public QObject
{
public:
    explicit LogServer(const QByteArray &reply) : m_reply(reply) {}

    quint16 start()
    {
        moveToThread(&m_thread);
        m_thread.start();
        quint16 port = 0;
        QMetaObject::invokeMethod(this, [this, &port] {
            m_server = new QTcpServer(this);
            m_server->listen(QHostAddress::LocalHost);
            port = m_server->serverPort();
            connect(m_server, &QTcpServer::newConnection, this, [this] {
                while (QTcpSocket *peer = m_server->nextPendingConnection())
                    connect(peer, &QTcpSocket::readyRead, this, [this, peer] { serve(peer); });
            });
        }, Qt::BlockingQueuedConnection);
        return port;
    }

    void stop()
    {
        QMetaObject::invokeMethod(this, [this] { delete m_server; m_server = nullptr; },
                                  Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

private:
    void serve(QTcpSocket *peer)
    {
        m_line += peer->readAll();
        int end;
        while ((end = m_line.indexOf("\r\n")) >= 0) {
            const QByteArray line = m_line.left(end);
            m_line.remove(0, end + 2);
            if (line != "EPICS:LOG")
                continue;
            for (int at = 0; at < m_reply.size(); at += PieceBytes) {
                peer->write(m_reply.mid(at, PieceBytes));
                peer->waitForBytesWritten(1000);
            }
        }
    }

    QByteArray m_reply;
    QByteArray m_line;
    QThread m_thread;
    QTcpServer *m_server = nullptr;
};

// Whether `done` came within a minute.
template <typename Done>
bool waitFor(Done done)
{
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::answerBoxes();
    const int rounds = argc > 1 ? std::max(5, atoi(argv[1])) : 9;
    const int kib = argc > 2 ? std::max(1, atoi(argv[2])) : 256;

    const QByteArray log = makeLog(kib * 1024);
    LogServer server("#EPICS:LOG:" + log + "\r\n");
    const quint16 port = server.start();

    MainWindow window;
    auto *epics = window.findChild<EPICSDialog *>();
    auto *console = epics->findChild<QConsole *>(QStringLiteral("textEditConsole"));
    auto *client = epics->findChild<TcpSocketManager *>();
    // The console's tab in front, as the operator sees it.
    epics->findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(3);
    int messages = 0;
    QObject::connect(client, &TcpSocketManager::messageReady, [&messages] { ++messages; });
    epics->connectToServer(QStringLiteral("127.0.0.1"), QString::number(port), 5000);
    epics->show();
    waitFor([&] { return messages == 1 && !console->isPrinting(); });

    QTextEdit bare;
    bare.resize(console->size());
    bare.show();
    QTcpSocket floorSocket;
    floorSocket.connectToHost(QHostAddress::LocalHost, port);
    floorSocket.waitForConnected(5000);
    QByteArray floorBuffer;
    bool floorDone = false;
    QObject::connect(&floorSocket, &QTcpSocket::readyRead, [&] {
        floorBuffer += floorSocket.readAll();
        if (floorBuffer.contains('\r')) {
            const int start = floorBuffer.indexOf(':', floorBuffer.indexOf("LOG")) + 1;
            bare.setPlainText(QString::fromUtf8(floorBuffer.mid(start, floorBuffer.indexOf('\r') - start)));
            floorBuffer.clear();
            floorDone = true;
        }
    });
    QCoreApplication::processEvents();

    std::vector<double> consoleMs, floorMs;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer clock;
        const int before = messages;
        clock.start();
        QMetaObject::invokeMethod(epics, "on_pushButtonConsoleRefresh_clicked", Qt::DirectConnection);
        // A log that never came measured nothing: the round has no figure.
        const bool shown = waitFor([&] { return messages > before && !console->isPrinting(); });
        QCoreApplication::processEvents();
        (void)console->document()->size();
        consoleMs.push_back(shown ? clock.nsecsElapsed() / 1e6 : -1);

        floorDone = false;
        clock.restart();
        floorSocket.write("EPICS:LOG\r\n");
        const bool floorShown = waitFor([&] { return floorDone; });
        QCoreApplication::processEvents();
        (void)bare.document()->size();
        floorMs.push_back(floorShown ? clock.nsecsElapsed() / 1e6 : -1);
    }
    server.stop();

    bench::Verdict verdict;
    const bench::Row r =
        verdict.add(bench::row("IOC log shown in the console", consoleMs, floorMs, 2.0));
    std::printf("IOC log of %d KiB over loopback in 64 KiB pieces, median of %d rounds\n", kib, rounds);
    std::printf("  console  line client + console    %8.2f ms\n", r.figure);
    std::printf("  floor    bare socket + setPlainText %6.2f ms\n", r.floor);
    std::printf("  ratio    %8.2f x (median of the rounds' ratios) target %s: %s\n", r.ratio,
                r.target().c_str(), r.mark());
    verdict.print();
    return 0;
}
