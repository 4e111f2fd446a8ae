// Cost of one register round of the register browser as the operator sees
// it: the configuration window's Debug tab on screen with a block chosen,
// every row read through the worker, until the round's values are painted
// in the tab's table. The supply gives every register a new value each
// round, so every round has values to paint. A round is timed from the
// worker's first request, as the supply receives it, so the wait for the
// worker's next tick is not part of it. Rounds are queued one after the
// other, each after a pause of up to one tick, so that, as with the
// table's own timer, a round falls anywhere within the worker's tick.
// Every one of the 23 blocks is run in turn; each is a row of the report.
//
// Floor, measured right after each model round and timed the same way: the
// plainest client that keeps the network off the GUI thread, as the program
// must. A thread of its own exchanges the same request lines the worker sent
// that round on a plain blocking socket, one at a time, with a second
// simulated supply that nobody else talks to (the worker keeps polling the
// first one), and hands the round to the GUI thread in one queued call,
// which marks the same Value cells the round announced and repaints them.
// It starts its exchanges as long after the round's paint as the round's
// first request came after the round before it, so both paints come from a
// GUI thread that was idle as long. The paint of the same cells costs the
// same instructions in both, but two to three times the time after the GUI
// thread has waited tens of milliseconds while other threads ran, its
// memory no longer at hand: a floor exchanged on the GUI thread itself and
// painted straight after the round's own paint would time work the program
// may not do, and a paint that no round gets. Also printed: paints and GUI thread CPU per round,
// and the same for rounds whose values do not change (those should paint
// nothing).
//
// Then the block choice on a slow supply (every register reply 10 to 20 ms
// late): the time from choosing "PID" once, on an idle table, to its first
// values painted (one round's time), beside the same block chosen again
// every 400 ms twelve times, from the last choice to the first values
// painted, with the register reads the supply received meanwhile.
//
//   build/bench/bench_register_round [rounds]

#include "bench_boxes.h"
#include "bench_median.h"
#include "bench_verdict.h"
#include "config/configurationdialog.h"
#include "device/ps_thread.h"
#include "regmap/modeltableip.h"
#include "sim/simulated_supply.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QSet>
#include <QTabWidget>
#include <QTableView>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

namespace {

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// What the two supplies share: one clock, the value every register reads
// this round, and how late a register reply comes.
struct Registers
{
    QElapsedTimer clock;
    std::atomic<unsigned> value{1};
    std::atomic<int> delayMinMs{0};
    std::atomic<int> delayMaxMs{0};
};

// One supply's side of the register reads: when they arrive, how many.
struct ReadLog
{
    std::atomic<bool> armed{false}; // the next read is a round's first
    std::atomic<qint64> firstNs{0};
    std::atomic<qint64> lastNs{0};
    std::atomic<int> reads{0};
    // The read lines of the round, as received.
    std::mutex mutex;
    QStringList lines;

    QStringList roundLines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

// Answers every register read of `sim` with the round's value, late by
// the delay the phase sets. Both objects outlive the supply.
void answerRegisterReads(SimulatedSupply &sim, Registers &registers, ReadLog &log)
{
    auto random = std::make_shared<std::minstd_rand>(7);
    sim.addCommandHandler([&registers, &log, random](SimConnection &connection,
                                                      const QString &line) {
        if (!line.startsWith(QLatin1String("MEM:"))
            || line.section(QLatin1Char(':'), 2, 2) != QLatin1String("R"))
            return false;
        const qint64 now = registers.clock.nsecsElapsed();
        {
            std::lock_guard<std::mutex> lock(log.mutex);
            if (log.armed.exchange(false)) {
                log.firstNs = now;
                log.lines.clear();
            }
            log.lines << line;
        }
        log.lastNs = now;
        ++log.reads;
        const int low = registers.delayMinMs, high = registers.delayMaxMs;
        const int delay =
            high > low ? low + int((*random)() % unsigned(high - low + 1)) : low;
        connection.write("#MEM:" + line.section(QLatin1Char(':'), 1, 1).toLatin1() + ':'
                             + QByteArray::number(registers.value.load(), 16) + "\r\n",
                         delay);
        return true;
    });
}

// The floor's client: a thread that exchanges request lines on a plain
// blocking socket, one at a time, each reply read to its line end, then
// hands the round back to `receiver`'s thread in one queued call.
class FloorClient : public QThread
{
public:
    FloorClient(quint16 port, QObject *receiver) : port(port), receiver(receiver) {}

    ~FloorClient() override
    {
        {
            QMutexLocker lock(&mutex);
            stopping = true;
            wake.wakeOne();
        }
        wait();
    }

    // Exchanges `lines`, then runs `done` in the receiver's thread with the
    // clock's time at which the last reply was read.
    void exchange(const QStringList &lines, qint64 delayUs, const QElapsedTimer &clock,
                  std::function<void(qint64)> done)
    {
        QMutexLocker lock(&mutex);
        job = lines;
        jobDelayUs = delayUs;
        jobClock = &clock;
        callback = std::move(done);
        pending = true;
        wake.wakeOne();
    }

protected:
    void run() override
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        socket.waitForConnected(2000);
        for (;;) {
            QStringList lines;
            std::function<void(qint64)> done;
            const QElapsedTimer *clock = nullptr;
            qint64 delayUs = 0;
            {
                QMutexLocker lock(&mutex);
                while (!pending && !stopping)
                    wake.wait(&mutex);
                if (stopping)
                    return;
                pending = false;
                lines = job;
                done = callback;
                clock = jobClock;
                delayUs = jobDelayUs;
            }
            if (delayUs > 0)
                QThread::usleep(static_cast<unsigned long>(delayUs));
            for (const QString &l : qAsConst(lines)) {
                socket.write((l + QLatin1Char('\r')).toLatin1());
                socket.flush();
                QByteArray reply;
                while (!reply.contains('\n') && socket.waitForReadyRead(5000))
                    reply += socket.readAll();
            }
            const qint64 end = clock->nsecsElapsed();
            QMetaObject::invokeMethod(receiver, [done, end] { done(end); }, Qt::QueuedConnection);
        }
    }

private:
    quint16 port;
    QObject *receiver;
    QMutex mutex;
    QWaitCondition wake;
    QStringList job;
    qint64 jobDelayUs = 0;
    const QElapsedTimer *jobClock = nullptr;
    std::function<void(qint64)> callback;
    bool pending = false;
    bool stopping = false;
};

// The worker's poll period, ms.
constexpr int TickMs = 50;

// Runs the event loop for `ms`.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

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
    // Runs with the number given to settleAfterPaint.
    std::function<void(int)> settled;

    // Runs `settled` with `round` once the events posted so far, a paint
    // request among them, have been handled.
    void settleAfterPaint(int round)
    {
        QCoreApplication::postEvent(this, new Settle(round), Qt::LowEventPriority - 1);
    }

protected:
    struct Settle : QEvent
    {
        explicit Settle(int round) : QEvent(QEvent::User), round(round) {}
        int round;
    };

    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        if (settled)
            settled(static_cast<Settle *>(event)->round);
        return true;
    }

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
    std::vector<double> modelMs;      // worker's first request to values painted
    std::vector<double> requestsMs;   // of which the worker's first to last request
    std::vector<double> floorMs;      // floor: bare exchanges to the same cells repainted
    std::vector<double> bareMs;       // of which the exchanges
    std::vector<double> handMs;       // of which the hand-over to the GUI thread
    std::vector<double> cellPaintMs;  // of which the paint
    std::vector<double> guiCpuMs;     // GUI thread, round queued to painted
    std::vector<double> paints;       // viewport paints per round
    int reads = 0;
    bool stuck = false;               // a round never ended
};

struct ChoiceFigures
{
    std::vector<double> onceMs;       // one choice on an idle table to first values
    std::vector<double> repeatedMs;   // last of the repeated choices to first values
    std::vector<double> reads;        // reads received from the first choice on
    int choices = 0;
    int gapMs = 0;
};

class Bench
{
public:
    Bench(SimulatedSupply &floorSim, Registers &registers, ReadLog &modelLog, ReadLog &floorLog,
          ps_thread &worker, ConfigurationDialog &dialog)
        : floorSim(floorSim), registers(registers), modelLog(modelLog), floorLog(floorLog)
    {
        view = dialog.findChild<QTableView *>(QStringLiteral("tableViewReg"));
        combo = dialog.findChild<QComboBox *>(QStringLiteral("comboBoxDriver"));
        table = qobject_cast<ModelTableIP *>(view->model());
        watch = new PaintWatch(&dialog, view->viewport());
        watch->painted = [this] {
            if (awaitingPaint)
                endRound();
            if (awaitingFirstPaint) {
                awaitingFirstPaint = false;
                firstValuesNs = this->registers.clock.nsecsElapsed();
            }
        };
        // A round whose last values are all on rows out of sight paints
        // nothing after them: it ends once they have been taken.
        watch->settled = [this](int round) {
            if (round == roundNumber && awaitingPaint)
                endRound();
        };
        // With new values every round, every row's cell changes once a
        // round: the round's values are stored at its last change, and on
        // screen after the paint pass that follows.
        QObject::connect(table, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex &cell) {
                             if (awaitingFirstValues) {
                                 awaitingFirstValues = false;
                                 awaitingFirstPaint = true;
                             }
                             if (!inRound)
                                 return;
                             announced << cell.row();
                             if (changing && --cellsLeft == 0) {
                                 awaitingPaint = true;
                                 watch->settleAfterPaint(roundNumber);
                             }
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

    ~Bench()
    {
        delete watch;
        delete client;
    }

    // `rounds` model rounds of `block`, each followed by a floor round when
    // `withFloor`; every register reads a new value each round when
    // `changingValues`.
    Figures run(int block, int rounds, bool changingValues, bool withFloor)
    {
        changing = changingValues;
        floor = withFloor;
        figures = Figures();
        choose(block);
        // The rounds are chained here rather than by the table's timer.
        for (QTimer *t : table->findChildren<QTimer *>())
            t->stop();
        figures.reads = table->rowCount();
        done = 0;
        total = warmUp + rounds;
        // A round that never ends (a value that never shows) ends the block.
        QTimer stuck;
        stuck.setSingleShot(true);
        QObject::connect(&stuck, &QTimer::timeout, [this] {
            figures.stuck = true;
            inRound = false;
            awaitingPaint = false;
            QCoreApplication::quit();
        });
        roundGuard = &stuck;
        idleFromNs = registers.clock.nsecsElapsed();
        startRound();
        QCoreApplication::exec();
        roundGuard = nullptr;
        if (figures.stuck)
            waitIdle();
        return figures;
    }

    // The block chosen once on an idle table, and `choices` times `gapMs`
    // apart, `runs` times each, on a supply whose register replies are
    // `lateMinMs` to `lateMaxMs` late.
    ChoiceFigures runChoices(int block, int runs, int choices, int gapMs, int lateMinMs,
                             int lateMaxMs)
    {
        ChoiceFigures f;
        f.choices = choices;
        f.gapMs = gapMs;
        registers.delayMinMs = lateMinMs;
        registers.delayMaxMs = lateMaxMs;
        for (int run = 0; run < runs; ++run) {
            double reads = 0;
            f.onceMs.push_back(firstValuesAfter(block, 1, gapMs, reads));
            f.repeatedMs.push_back(firstValuesAfter(block, choices, gapMs, reads));
            f.reads.push_back(reads);
        }
        registers.delayMinMs = 0;
        registers.delayMaxMs = 0;
        table->setDriver(-1);
        return f;
    }

private:
    void choose(int block)
    {
        combo->setCurrentIndex(block);
        emit combo->activated(block);
    }

    // Waits until no register read has come for a while: the reads still
    // queued have all been answered.
    void waitIdle()
    {
        const qint64 quietNs = 1500 * 1000000LL;
        do
            spin(100);
        while (registers.clock.nsecsElapsed() - modelLog.lastNs < quietNs);
    }

    // Milliseconds from the last of `choices` choices to the block's first
    // values painted; `reads` gets the register reads sent from the first
    // choice on.
    double firstValuesAfter(int block, int choices, int gapMs, double &reads)
    {
        table->setDriver(-1);
        waitIdle();
        const int readsBefore = modelLog.reads;
        for (int c = 0; c < choices; ++c) {
            if (c > 0)
                spin(gapMs);
            choose(block);
        }
        const qint64 chosenNs = registers.clock.nsecsElapsed();
        firstValuesNs = 0;
        awaitingFirstPaint = false;
        awaitingFirstValues = true;
        QElapsedTimer limit;
        limit.start();
        while (firstValuesNs == 0 && limit.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        awaitingFirstValues = false;
        reads = modelLog.reads - readsBefore;
        return firstValuesNs ? (firstValuesNs - chosenNs) / 1e6 : -1;
    }

    void startRound()
    {
        ++roundNumber;
        if (changing)
            ++registers.value;
        awaitingPaint = false;
        inRound = true;
        announced.clear();
        answersLeft = table->rowCount();
        cellsLeft = table->rowCount();
        paintsAtStart = watch->paints;
        cpuStart = threadCpuMs();
        modelLog.armed = true;
        if (roundGuard)
            roundGuard->start(10000);
        table->update();
    }

    void endRound()
    {
        const double wall = (registers.clock.nsecsElapsed() - modelLog.firstNs) / 1e6;
        const double requests = (modelLog.lastNs - modelLog.firstNs) / 1e6;
        const double cpu = threadCpuMs() - cpuStart;
        awaitingPaint = false;
        inRound = false;
        if (roundGuard)
            roundGuard->stop();
        // Out of the paint pass before the next round starts.
        QTimer::singleShot(0, [this, wall, requests, cpu] {
            if (figures.stuck)
                return;
            const bool counted = done >= warmUp;
            if (counted) {
                figures.modelMs.push_back(wall);
                figures.requestsMs.push_back(requests);
                figures.guiCpuMs.push_back(cpu);
                figures.paints.push_back(watch->paints - paintsAtStart);
            }
            if (floor)
                floorRound(counted);
            else
                nextRound();
        });
    }

    // The next round is queued after a pause of up to one tick of the
    // worker, so that, as with the table's own timer, it falls anywhere
    // within the tick rather than always at the same place.
    void nextRound()
    {
        idleFromNs = registers.clock.nsecsElapsed();
        if (++done == total) {
            QCoreApplication::quit();
            return;
        }
        const int pauseMs = int(pauses() % unsigned(TickMs));
        QTimer::singleShot(pauseMs, Qt::PreciseTimer, table, [this] { startRound(); });
    }

    // The lines the round sent, bare, on the supply nobody else talks to, by
    // the floor's client; then, handed back, the cells the round announced
    // repainted as the view repaints them: each marked for update, then the
    // window's paint pass. The client starts as long after being handed the
    // lines as the round's first request came after the round before it
    // ended, so that both are painted by a GUI thread that was idle as
    // long. The next round follows.
    void floorRound(bool counted)
    {
        const QStringList lines = modelLog.roundLines();
        const QList<int> cells = announced;
        if (!client) {
            client = new FloorClient(floorSim.port(), table);
            client->start();
        }
        floorLog.armed = true;
        if (roundGuard)
            roundGuard->start(10000);
        const qint64 delayUs = (modelLog.firstNs - idleFromNs) / 1000;
        client->exchange(lines, delayUs, registers.clock, [this, cells, counted](qint64 bareEnd) {
            if (figures.stuck)
                return;
            if (roundGuard)
                roundGuard->stop();
            const qint64 handed = registers.clock.nsecsElapsed();
            for (int row : cells)
                view->update(table->index(row, 1));
            QCoreApplication::sendPostedEvents(view->window(), QEvent::UpdateRequest);
            const qint64 end = registers.clock.nsecsElapsed();
            if (counted) {
                figures.bareMs.push_back((bareEnd - floorLog.firstNs) / 1e6);
                figures.handMs.push_back((handed - bareEnd) / 1e6);
                figures.cellPaintMs.push_back((end - handed) / 1e6);
                figures.floorMs.push_back((end - floorLog.firstNs) / 1e6);
            }
            nextRound();
        });
    }

    static constexpr int warmUp = 2;
    SimulatedSupply &floorSim;
    Registers &registers;
    ReadLog &modelLog;
    ReadLog &floorLog;
    QTableView *view = nullptr;
    QComboBox *combo = nullptr;
    ModelTableIP *table = nullptr;
    PaintWatch *watch = nullptr;
    FloorClient *client = nullptr;
    QTimer *roundGuard = nullptr;
    QList<int> announced;
    Figures figures;
    bool changing = true;
    bool floor = true;
    bool inRound = false;
    bool awaitingPaint = false;
    bool awaitingFirstValues = false;
    bool awaitingFirstPaint = false;
    qint64 firstValuesNs = 0;
    int answersLeft = 0;
    int cellsLeft = 0;
    int paintsAtStart = 0;
    double cpuStart = 0;
    // When the GUI thread last finished a round: the idle before the next.
    qint64 idleFromNs = 0;
    int roundNumber = 0;
    std::minstd_rand pauses{11};
    int done = 0;
    int total = 0;
};

constexpr double RoundTarget = 1.5;

// One block's row: medians of its rounds, the ratio the median of the
// rounds' ratios.
bench::Row report(const QString &name, const Figures &f)
{
    bench::Row row = bench::row("register round, block " + name.toStdString(), f.modelMs,
                                f.floorMs, RoundTarget);
    row.require(!f.stuck, "a round's values were never painted");
    std::printf("  %-18s %4d %9.3f %9.3f %9.3f %8.3f %8.3f %8.3f %7.2f x %7.2f %8.3f  %s%s\n",
                qPrintable(name), f.reads, row.figure, bench::median(f.requestsMs), row.floor,
                bench::median(f.bareMs), bench::median(f.handMs), bench::median(f.cellPaintMs),
                row.ratio,
                bench::median(f.paints), bench::median(f.guiCpuMs), row.mark(),
                f.stuck ? " (a round never ended)" : "");
    return row;
}

void reportChoices(const char *name, const ChoiceFigures &f)
{
    const double once = bench::median(f.onceMs);
    const double repeated = bench::median(f.repeatedMs);
    std::printf("block \"%s\" chosen on a supply whose register replies are 10-20 ms late, median"
                " of %d runs\n",
                name, int(f.onceMs.size()));
    std::printf("  one choice, idle table      %8.1f ms to the first values painted (one round's"
                " time)\n",
                once);
    std::printf("  %d choices %d ms apart      %8.1f ms from the last choice to the first values"
                " painted\n",
                f.choices, f.gapMs, repeated);
    std::printf("  ratio                       %8.2f x (median of the runs' ratios; target <= 1 "
                "round, i.e. about 1 x)\n",
                bench::row("", f.repeatedMs, f.onceMs, 1.0).ratio);
    std::printf("  register reads received from the first choice to the first values: %.0f\n",
                bench::median(f.reads));
    std::printf("  all runs: one choice");
    for (double v : f.onceMs)
        std::printf(" %.0f", v);
    std::printf(" ms; repeated");
    for (double v : f.repeatedMs)
        std::printf(" %.0f", v);
    std::printf(" ms\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 30;
    bench::answerBoxes();

    // The window writes its configuration file when it goes.
    QTemporaryDir folder;
    ConfigurationDialog::applicationFolderOverride() = folder.path();

    // Outlive the supplies and their handlers.
    Registers registers;
    registers.clock.start();
    ReadLog modelLog;
    ReadLog floorLog;

    SimulatedSupply sim(QStringLiteral("KORV-MX-3T4"));
    answerRegisterReads(sim, registers, modelLog);
    SimulatedSupply floorSim(QStringLiteral("KORV-MX-3T4"));
    answerRegisterReads(floorSim, registers, floorLog);
    if (!sim.start() || !floorSim.start()) {
        std::fprintf(stderr, "cannot start the simulated supplies\n");
        bench::missedVerdict("register round", "the simulated supplies did not start");
        return 1;
    }
    ps_thread worker(TickMs);
    ps_settings settings = worker.settings();
    settings.ip_address = QStringLiteral("127.0.0.1");
    settings.ip_port = sim.portText();
    settings.wait_time = 5000;
    worker.set_settings(settings);
    worker.start();
    if (!sim.waitForRequests(3, 5000)) {
        std::fprintf(stderr, "the worker did not connect\n");
        bench::missedVerdict("register round", "the worker did not connect");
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
        Bench bench(floorSim, registers, modelLog, floorLog, worker, dialog);
        auto *combo = dialog.findChild<QComboBox *>(QStringLiteral("comboBoxDriver"));
        bench::Verdict verdict;
        std::printf("register round through the configuration window's Debug tab (shown), %d "
                    "rounds a block, every value new each round (target <= %.1f x floor)\n",
                    rounds, RoundTarget);
        std::printf("  model: worker's first request to values painted (first to last request);"
                    " floor: bare exchanges in a thread of their own on a supply of its own, one"
                    " queued hand-over, the same cells repainted\n");
        std::printf("  %-18s %4s %9s %9s %9s %8s %8s %8s %9s %7s %8s\n", "block", "rows",
                    "model ms", "requests", "floor ms", "bare", "hand", "paint", "ratio",
                    "paints", "gui cpu");
        for (int block = 0; block < combo->count(); ++block)
            verdict.add(report(combo->itemText(block), bench.run(block, rounds, true, true)));
        const int parallel = combo->findText(QStringLiteral("parallel"));
        const Figures steady = bench.run(parallel, std::max(5, rounds / 3), false, false);
        const ChoiceFigures choices = bench.runChoices(0, std::max(3, rounds / 10), 12, 400, 10, 20);

        std::printf("block \"parallel\", values unchanged: %.2f paints per round, GUI thread cpu"
                    " %.3f ms/round, wall %.3f ms/round\n",
                    bench::median(steady.paints), bench::median(steady.guiCpuMs),
                    bench::median(steady.modelMs));
        reportChoices("PID", choices);
        dialog.hide();

        // Every row against its target: a round within 1.5 x its floor, a
        // block chosen again and again painted within one round's time.
        bench::Row choiceRow = bench::row("repeated choices of PID to first values", choices.repeatedMs,
                                          choices.onceMs, 1.0);
        const auto painted = [](const std::vector<double> &ms) {
            return std::all_of(ms.begin(), ms.end(), [](double v) { return v >= 0; });
        };
        choiceRow.require(painted(choices.repeatedMs) && painted(choices.onceMs),
                          "the block's first values were never painted");
        verdict.add(choiceRow);
        verdict.print();
    }

    worker.requestInterruption();
    worker.quit();
    worker.wait();
    return 0;
}
