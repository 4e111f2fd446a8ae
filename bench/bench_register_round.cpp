// Cost of one register round of the register browser as the operator sees
// it: the configuration window's Debug tab on screen with a block chosen,
// every row read through the worker, until the round's last values are
// painted in the tab's table. The supply gives every register a new value
// each round, so every round has values to paint.
//
// Floor, measured right after each model round: the same request lines
// exchanged bare on a plain socket, one at a time, plus one full paint of
// the same table. Also printed: paints and GUI thread CPU per round, and the
// same for rounds whose values do not change (those should paint nothing).
//
//   build/bench/bench_register_round [rounds]

#include "config/configurationdialog.h"
#include "device/ps_thread.h"
#include "regmap/modeltableip.h"
#include "sim/simulated_supply.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTableView>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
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

// The supply's side of the register reads: when they arrive, and the value
// every register reads this round. Installed once, it lives as long as the
// supply.
struct SupplyClock
{
    QElapsedTimer clock;
    std::atomic<bool> armed{false}; // the next read is a model round's first
    std::atomic<qint64> firstNs{0};
    std::atomic<unsigned> value{1};
};

// Paints of the table's viewport, and the end of each paint pass of the
// window: the window's update request is delivered here, so the time after
// it is the time the new values are on screen.
class PaintWatch : public QObject
{
public:
    PaintWatch(QWidget *window, QWidget *viewport) : viewport(viewport)
    {
        window->installEventFilter(this);
        viewport->installEventFilter(this);
    }

    int paints = 0;
    // Runs after a paint pass in which the viewport was painted.
    std::function<void()> painted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == viewport) {
            if (event->type() == QEvent::Paint)
                ++paints;
            return false;
        }
        if (event->type() != QEvent::UpdateRequest || inPass)
            return false;
        const int before = paints;
        inPass = true;
        watched->event(event);
        inPass = false;
        if (paints != before && painted)
            painted();
        return true;
    }

private:
    QWidget *viewport;
    bool inPass = false;
};

struct Figures
{
    std::vector<double> modelMs;      // first request to last values painted
    std::vector<double> floorMs;      // bare exchanges + one full paint
    std::vector<double> bareMs;       // of which the exchanges
    std::vector<double> fullPaintMs;  // of which the paint
    std::vector<double> guiCpuMs;     // GUI thread, round queued to painted
    std::vector<double> paints;       // viewport paints per round
    int reads = 0;
};

class Bench
{
public:
    Bench(SimulatedSupply &sim, SupplyClock &supply, ps_thread &worker, ConfigurationDialog &dialog)
        : sim(sim), supply(supply), worker(worker), dialog(dialog)
    {
        view = dialog.findChild<QTableView *>(QStringLiteral("tableViewReg"));
        combo = dialog.findChild<QComboBox *>(QStringLiteral("comboBoxDriver"));
        table = qobject_cast<ModelTableIP *>(view->model());
        watch = new PaintWatch(&dialog, view->viewport());
        watch->painted = [this] {
            if (awaitingPaint)
                endRound();
        };
        // With new values every round, every row's cell changes once a
        // round: the round's values are stored at its last change, and on
        // screen after the paint pass that follows.
        QObject::connect(table, &QAbstractItemModel::dataChanged, [this] {
            if (inRound && changing && --cellsLeft == 0)
                awaitingPaint = true;
        });
        // With the same values nothing changes and nothing is painted: the
        // round ends when its answers have been taken.
        QObject::connect(&worker, &ps_thread::reg_read_batch, table,
                         [this](const QVector<reg_answer> &answers) {
                             answersLeft -= answers.size();
                             if (inRound && !changing && answersLeft <= 0)
                                 endRound();
                         });
    }

    ~Bench() { delete watch; }

    // `rounds` model rounds of `block`, each followed by a floor round when
    // `withFloor`; every register reads a new value each round when
    // `changingValues`.
    Figures run(int block, int rounds, bool changingValues, bool withFloor)
    {
        changing = changingValues;
        floor = withFloor;
        figures = Figures();
        combo->setCurrentIndex(block);
        emit combo->activated(block);
        // The rounds are chained here rather than by the table's timer.
        for (QTimer *t : table->findChildren<QTimer *>())
            t->stop();
        figures.reads = table->rowCount();
        // The lines the worker sends for the rows, for the floor.
        const quint32 base = table->baseAddress().toUInt(nullptr, 16);
        for (int r = 0; r < table->rowCount(); ++r) {
            const quint32 offset = table->data(table->index(r, 3)).toString().toUInt(nullptr, 16);
            const QString type = table->data(table->index(r, 2)).toString();
            const char *word = type == QLatin1String("float")   ? "FLOAT"
                               : type == QLatin1String("int32") ? "INT"
                                                                : "UINT";
            lines << QStringLiteral("MEM:0X%1:R:%2").arg(base + offset, 0, 16).arg(QLatin1String(word));
        }
        done = 0;
        total = warmUp + rounds;
        startRound();
        QCoreApplication::exec();
        lines.clear();
        return figures;
    }

private:
    void startRound()
    {
        if (changing)
            ++supply.value;
        awaitingPaint = false;
        inRound = true;
        answersLeft = table->rowCount();
        cellsLeft = table->rowCount();
        paintsAtStart = watch->paints;
        cpuStart = threadCpuMs();
        supply.armed = true;
        table->update();
    }

    void endRound()
    {
        const double wall = (supply.clock.nsecsElapsed() - supply.firstNs) / 1e6;
        const double cpu = threadCpuMs() - cpuStart;
        awaitingPaint = false;
        inRound = false;
        // Out of the paint pass before the next round starts.
        QTimer::singleShot(0, [this, wall, cpu] {
            const bool counted = done >= warmUp;
            if (counted) {
                figures.modelMs.push_back(wall);
                figures.guiCpuMs.push_back(cpu);
                figures.paints.push_back(watch->paints - paintsAtStart);
            }
            if (floor)
                floorRound(counted);
            if (++done == total)
                QCoreApplication::quit();
            else
                startRound();
        });
    }

    // The same lines, bare, then one full paint of the same table.
    void floorRound(bool counted)
    {
        if (!socket) {
            socket = new QTcpSocket();
            socket->connectToHost(QHostAddress(QHostAddress::LocalHost), sim.port());
            socket->waitForConnected(2000);
        }
        QElapsedTimer clock;
        clock.start();
        for (const QString &l : qAsConst(lines)) {
            socket->write((l + QLatin1Char('\r')).toLatin1());
            socket->flush();
            QByteArray reply;
            while (!reply.contains('\n') && socket->waitForReadyRead(5000))
                reply += socket->readAll();
        }
        const double bare = clock.nsecsElapsed() / 1e6;
        view->viewport()->repaint();
        const double all = clock.nsecsElapsed() / 1e6;
        if (counted) {
            figures.bareMs.push_back(bare);
            figures.fullPaintMs.push_back(all - bare);
            figures.floorMs.push_back(all);
        }
    }

    static constexpr int warmUp = 2;
    SimulatedSupply &sim;
    SupplyClock &supply;
    ps_thread &worker;
    ConfigurationDialog &dialog;
    QTableView *view = nullptr;
    QComboBox *combo = nullptr;
    ModelTableIP *table = nullptr;
    PaintWatch *watch = nullptr;
    QTcpSocket *socket = nullptr;
    QStringList lines;
    Figures figures;
    bool changing = true;
    bool floor = true;
    bool inRound = false;
    bool awaitingPaint = false;
    int answersLeft = 0;
    int cellsLeft = 0;
    int paintsAtStart = 0;
    double cpuStart = 0;
    int done = 0;
    int total = 0;
};

void report(const char *name, const Figures &f)
{
    const double model = median(f.modelMs);
    const double floor = median(f.floorMs);
    std::printf("block \"%s\" (%d reads), median of %d rounds, every value new each round\n", name,
                f.reads, int(f.modelMs.size()));
    std::printf("  model    %8.3f ms/round   (first request to last values painted)\n", model);
    std::printf("  floor    %8.3f ms/round   (bare exchanges %.3f + one full paint %.3f)\n", floor,
                median(f.bareMs), median(f.fullPaintMs));
    std::printf("  ratio    %8.2f x          (target <= 1.5 x)\n", floor > 0 ? model / floor : 0.0);
    std::printf("  paints   %8.2f per round; GUI thread cpu %.3f ms/round\n", median(f.paints),
                median(f.guiCpuMs));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 30;

    // The window writes its configuration file when it goes.
    QTemporaryDir folder;
    ConfigurationDialog::applicationFolderOverride() = folder.path();

    SupplyClock supply; // outlives the supply and its handler
    supply.clock.start();
    SimulatedSupply sim(QStringLiteral("KORV-MX-3T4"));
    sim.addCommandHandler([&supply](SimConnection &connection, const QString &line) {
        if (!line.startsWith(QLatin1String("MEM:")) || line.section(QLatin1Char(':'), 2, 2) != QLatin1String("R"))
            return false;
        const qint64 now = supply.clock.nsecsElapsed();
        if (supply.armed.exchange(false))
            supply.firstNs = now;
        connection.write("#MEM:" + line.section(QLatin1Char(':'), 1, 1).toLatin1() + ':'
                         + QByteArray::number(supply.value.load(), 16) + "\r\n");
        return true;
    });
    if (!sim.start()) {
        std::fprintf(stderr, "cannot start the simulated supply\n");
        return 1;
    }
    ps_thread worker(50);
    ps_settings settings = worker.settings();
    settings.ip_address = QStringLiteral("127.0.0.1");
    settings.ip_port = sim.portText();
    settings.wait_time = 5000;
    worker.set_settings(settings);
    worker.start();
    if (!sim.waitForRequests(3, 5000)) {
        std::fprintf(stderr, "the worker did not connect\n");
        return 1;
    }

    {
        ConfigurationDialog dialog(&worker, nullptr);
        auto *tabs = dialog.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
        tabs->setCurrentWidget(dialog.findChild<QWidget *>(QStringLiteral("tabDebug")));
        dialog.show();
        QElapsedTimer shown;
        shown.start();
        while (!(dialog.windowHandle() && dialog.windowHandle()->isExposed()) && shown.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        Bench bench(sim, supply, worker, dialog);
        const Figures parallel = bench.run(14, rounds, true, true);
        const Figures sfp = bench.run(16, rounds, true, true);
        const Figures steady = bench.run(14, std::max(5, rounds / 3), false, false);

        std::printf("register round through the configuration window's Debug tab (shown)\n");
        report("parallel", parallel);
        report("SFP1", sfp);
        std::printf("block \"parallel\", values unchanged: %.2f paints per round, GUI thread cpu"
                    " %.3f ms/round, wall %.3f ms/round\n",
                    median(steady.paints), median(steady.guiCpuMs), median(steady.modelMs));
        dialog.hide();
    }

    worker.requestInterruption();
    worker.quit();
    worker.wait();
    return 0;
}
