#pragma once

// The register table model on a real worker, connected over loopback to a
// simulated supply, and what its tests (and the Debug tab's) read from the
// supply's record of requests.

#include "device/ps_thread.h"
#include "regmap/modeltableip.h"
#include "shared/loopback_settings.h"
#include "sim/simulated_supply.h"

#include <QAtomicInt>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTest>

#include <memory>

// Holds the supply's answer to the next request that begins with `prefix`
// once armed, until the test lets it go: the test then acts while that
// exchange and the ones queued behind it are in flight, however slow the
// machine.
struct ReplyGate {
    QAtomicInt armed;
    QSemaphore holding;
    QSemaphore go;

    static std::shared_ptr<ReplyGate> install(SimulatedSupply &sim, const QString &prefix)
    {
        auto gate = std::make_shared<ReplyGate>();
        sim.addCommandHandler([gate, prefix](SimConnection &, const QString &line) {
            if (line.startsWith(prefix) && gate->armed.testAndSetOrdered(1, 0)) {
                gate->holding.release();
                gate->go.tryAcquire(1, 10000);
            }
            return false; // the supply answers as usual
        });
        return gate;
    }

    // Holds the next such request's answer.
    void arm() { armed.storeRelease(1); }
    // Waits, with the caller's events going (a round is queued from the GUI
    // thread's timer), until an answer is held.
    bool waitHeld(int timeoutMs = 10000)
    {
        return SimulatedSupply::waitUntil([this] { return holding.tryAcquire(); }, timeoutMs);
    }
    bool holdNext()
    {
        arm();
        return waitHeld();
    }
};

// Where each round of a block starts among the supply's `requests`: the
// indices of the reads of its first row, `firstRead` being that line.
inline QList<int> roundStarts(const QStringList &requests, const QString &firstRead)
{
    QList<int> starts;
    for (int i = 0; i < requests.size(); ++i) {
        if (requests.at(i) == firstRead)
            starts << i;
    }
    return starts;
}

// True when, among the supply's `requests`, the worker's status poll ran
// between every two of the first `rounds` rounds of a block (counted from
// round `from`, 0 being the first; a round starts with `firstRead`, the read
// of the block's first row) and each of them is exactly `reads` register
// lines: a new round was queued only after the last one had its answers, so
// the worker's queue emptied in between.
inline bool roundsApart(const QStringList &requests, const QString &firstRead, int rounds,
                        int reads, QString *why, int from = 0)
{
    const QList<int> starts = roundStarts(requests, firstRead);
    if (starts.size() < from + rounds) {
        *why = QStringLiteral("%1 rounds").arg(starts.size());
        return false;
    }
    for (int r = from; r + 1 < from + rounds; ++r) {
        const QStringList between = requests.mid(starts.at(r), starts.at(r + 1) - starts.at(r));
        const int mem = between.filter(QRegularExpression(QStringLiteral("^MEM:"))).size();
        if (!between.contains(QStringLiteral("MPLST")) || mem != reads) {
            *why = QStringLiteral("round %1: %2 register lines, %3 polls")
                       .arg(r + 1)
                       .arg(mem)
                       .arg(between.count(QStringLiteral("MPLST")));
            return false;
        }
    }
    return true;
}

class RegisterRig
{
public:
    explicit RegisterRig(const QString &model = QStringLiteral("KORV-MX-3T4"))
        : sim(model), worker(20), table(nullptr, &worker)
    {
    }

    ~RegisterRig() { stop(); }

    // Connects the worker (short reply wait) and returns once it polls.
    bool start(int waitMs = 300)
    {
        if (!sim.start())
            return false;
        worker.set_settings(loopbackSettings(worker, sim.portText(), waitMs, 5000));
        worker.start();
        // A hang detector: the first poll comes within a few ticks.
        return QTest::qWaitFor([this] { return sim.requests().contains(QStringLiteral("MPLST")); },
                               10000);
    }

    // Starts with a long reply wait, chooses `block` and waits until the row
    // `name` shows `value`.
    bool startShowing(int block, const QString &name, const QString &value)
    {
        if (!start(3000))
            return false;
        table.setDriver(block);
        return QTest::qWaitFor([&] { return shown(name) == value; }, 10000);
    }

    void stop()
    {
        if (worker.isRunning()) {
            worker.requestInterruption();
            worker.quit();
            worker.wait(5000);
        }
    }

    QStringList memLines() const
    {
        return sim.requests().filter(QRegularExpression(QStringLiteral("^MEM:")));
    }

    // Waits until the supply has received `count` register lines in all.
    bool waitForMemLines(int count, int timeoutMs = 10000)
    {
        for (int waited = 0; memLines().size() < count && waited < timeoutMs; waited += 10)
            QTest::qWait(10);
        return memLines().size() >= count;
    }

    QList<int> roundStarts(const QString &firstRead) const
    {
        return ::roundStarts(sim.requests(), firstRead);
    }

    // See roundsApart() above.
    bool pollsBetweenRounds(const QString &firstRead, int rounds, int reads, QString *why,
                            int from = 0) const
    {
        return roundsApart(sim.requests(), firstRead, rounds, reads, why, from);
    }

    int row(const QString &name) const
    {
        for (int r = 0; r < table.rowCount(); ++r) {
            if (table.data(table.index(r, 0)).toString() == name)
                return r;
        }
        return -1;
    }

    QModelIndex valueCell(const QString &name) const { return table.index(row(name), 1); }
    QString shown(const QString &name) const { return table.data(valueCell(name)).toString(); }

    SimulatedSupply sim;
    ps_thread worker;
    ModelTableIP table;
};
