// Cost of one register round of the register browser: every row of a block
// read through the worker, from the first request the supply receives to the
// last reply stored in the table model, with the table shown in a view.
// Beside it the floor: the same request lines exchanged bare on a plain
// socket. Also the GUI thread's time per round of an SFP link block, whose
// replies emit 1343 layoutChanged signals per round.
//
//   build/bench/bench_register_round [rounds]

#include "device/ps_thread.h"
#include "regmap/modeltableip.h"
#include "sim/simulated_supply.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QTableView>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The table view, counting its paints and the time they take, so the report
// can tell painting apart from the rest of a round.
class TimedView : public QTableView
{
public:
    int paints = 0;
    double paintMs = 0;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QElapsedTimer clock;
        clock.start();
        QTableView::paintEvent(event);
        paintMs += clock.nsecsElapsed() / 1e6;
        ++paints;
    }
};

// When the supply receives the register reads. It is installed in the supply
// once and lives as long as the supply, which keeps its handlers to the end.
struct RequestClock
{
    QElapsedTimer clock;
    std::atomic<bool> armed{false};      // the next read is a round's first
    std::atomic<qint64> firstNs{0};
    std::atomic<qint64> lastNs{0};
};

struct Rounds
{
    std::vector<double> wallMs;   // first request to last reply stored
    std::vector<double> wireMs;   // first to last request the supply received
    double paintsPerRound = 0;
    double paintMsPerRound = 0;   // the view's paint events, summed
    std::vector<double> guiCpuMs; // GUI thread, queueing to last reply stored
    int layoutChanges = 0;        // per round
    QStringList lines;            // the request lines of one round
};

// Rounds of `block` chained back to back: when the last reply of a round has
// been stored, the next round is queued at once.
Rounds runRounds(SimulatedSupply &sim, RequestClock &requests, ps_thread &worker, TimedView &view,
                 int block, int rounds)
{
    const int warmUp = 2;
    ModelTableIP table(nullptr, &worker);
    view.setModel(&table);

    Rounds result;
    int layouts = 0;
    int layoutsPerRound = 0;
    int done = 0;
    double cpuStart = 0;
    auto startRound = [&] {
        layouts = 0;
        cpuStart = threadCpuMs();
        requests.armed = true;
        table.update();
    };
    // The model emits one layoutChanged for every row a reply is stored in,
    // so the round's last reply has been stored at the round's last one.
    // Counted in a direct connection: the benchmark posts no event of its own
    // to the GUI thread per reply.
    QObject::connect(&table, &QAbstractItemModel::layoutChanged, [&] {
        if (++layouts < layoutsPerRound)
            return;
        const double wall = (requests.clock.nsecsElapsed() - requests.firstNs) / 1e6;
        const double cpu = threadCpuMs() - cpuStart;
        if (done == warmUp) {
            view.paints = 0;
            view.paintMs = 0;
        }
        if (done >= warmUp) {
            result.wireMs.push_back((requests.lastNs - requests.firstNs) / 1e6);
            result.wallMs.push_back(wall);
            result.guiCpuMs.push_back(cpu);
        }
        result.layoutChanges = layouts;
        if (++done == warmUp + rounds)
            QCoreApplication::quit();
        else
            startRound();
    });

    sim.clearRequests();
    table.setDriver(block);
    // A reply is stored in every row of its word, and every row is read.
    QHash<quint32, int> rowsOfWord;
    QList<quint32> words;
    for (int r = 0; r < table.rowCount(); ++r) {
        words.append(table.data(table.index(r, 3)).toString().toUInt(nullptr, 16));
        ++rowsOfWord[words.last()];
    }
    for (quint32 word : qAsConst(words))
        layoutsPerRound += rowsOfWord.value(word);
    startRound();
    QCoreApplication::exec();
    result.paintsPerRound = double(view.paints) / rounds;
    result.paintMsPerRound = view.paintMs / rounds;
    result.lines = sim.requests().filter(QStringLiteral(":R:")).mid(0, table.rowCount());
    table.setDriver(-1);
    view.setModel(nullptr);
    return result;
}

// The same lines, bare: write one, wait for its reply's CR LF.
std::vector<double> runFloor(SimulatedSupply &sim, const QStringList &lines, int rounds)
{
    std::vector<double> ms;
    QThread *t = QThread::create([&] {
        QTcpSocket s;
        s.connectToHost(QHostAddress(QHostAddress::LocalHost), sim.port());
        if (!s.waitForConnected(2000))
            return;
        auto round = [&] {
            for (const QString &l : lines) {
                s.write((l + QLatin1Char('\r')).toLatin1());
                s.flush();
                QByteArray reply;
                while (!reply.contains('\n') && s.waitForReadyRead(5000))
                    reply += s.readAll();
            }
        };
        round();
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer wall;
            wall.start();
            round();
            ms.push_back(wall.nsecsElapsed() / 1e6);
        }
    });
    t->start();
    t->wait();
    delete t;
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 50;

    RequestClock requests; // outlives the supply and its handler
    requests.clock.start();
    SimulatedSupply sim(QStringLiteral("KORV-MX-3T4"));
    sim.addCommandHandler([&requests](SimConnection &, const QString &line) {
        if (!line.startsWith(QLatin1String("MEM:")))
            return false;
        requests.lastNs = requests.clock.nsecsElapsed();
        if (requests.armed.exchange(false))
            requests.firstNs = requests.lastNs.load();
        return false;
    });
    if (!sim.start()) {
        std::fprintf(stderr, "cannot start the simulated supply\n");
        return 1;
    }
    ps_thread worker(50);
    worker.ip_address = QStringLiteral("127.0.0.1");
    worker.ip_port = sim.portText();
    worker.wait_time = 5000;
    worker.start();
    if (!sim.waitForRequests(3, 5000)) {
        std::fprintf(stderr, "the worker did not connect\n");
        return 1;
    }

    TimedView view;
    view.resize(900, 700);
    view.show();

    const Rounds parallel = runRounds(sim, requests, worker, view, 14, rounds);
    const std::vector<double> floor = runFloor(sim, parallel.lines, rounds);
    const Rounds sfp = runRounds(sim, requests, worker, view, 16, rounds);

    worker.requestInterruption();
    worker.quit();
    worker.wait();

    const double model = median(parallel.wallMs);
    const double bare = median(floor);
    std::printf("register round, block \"parallel\" (%d reads), median of %d rounds, view shown\n",
                int(parallel.lines.size()), rounds);
    std::printf("  model    %8.3f ms/round   (first request to last reply stored)\n", model);
    std::printf("  floor    %8.3f ms/round   (the same lines, bare exchanges)\n", bare);
    std::printf("  ratio    %8.2f x          (target <= 1.5 x)\n", bare > 0 ? model / bare : 0.0);
    std::printf("  of which the worker on the wire (first to last request) %.3f ms/round\n",
                median(parallel.wireMs));
    std::printf("  the view painted %.1f times per round, %.3f ms/round in its paint events;"
                " GUI thread cpu median %.3f ms/round\n",
                parallel.paintsPerRound, parallel.paintMsPerRound, median(parallel.guiCpuMs));
    std::printf("block \"SFP1\" round (%d reads, %d layoutChanged): GUI thread cpu median %.3f ms/round,"
                " wall median %.3f ms/round\n",
                int(sfp.lines.size()), sfp.layoutChanges, median(sfp.guiCpuMs), median(sfp.wallMs));
    return 0;
}
