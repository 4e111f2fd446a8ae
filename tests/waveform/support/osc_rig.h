#pragma once

// An oscilloscope window on a real worker, both talking over loopback to a
// simulated supply. The worker polls every 10 ms, so queued capture commands
// reach the supply within a few ticks.

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <functional>
#include <memory>

#include "device/ps_task.h"
#include "device/ps_thread.h"
#include "shared/loopback_settings.h"
#include "sim/simulated_supply.h"
#include "waveform/oscilloscope.h"

// Reaches into the window; the window declares it a friend.
class OscilloscopeTestAccess
{
public:
    static const QVector<QVector<double>> &samples(const Oscilloscope &o) { return o.stream.samples(); }
    static const QVector<double> &timeValues(const Oscilloscope &o) { return o.stream.timeValues(); }
    static const QVector<double> &xValues(const Oscilloscope &o) { return o.xValues; }
    static const QVector<QVector<double>> &yValues(const Oscilloscope &o) { return o.yValues; }
    static const QByteArray &buffer(const Oscilloscope &o) { return o.stream.buffer(); }
    static QTcpSocket *socket(const Oscilloscope &o) { return o.socket; }
};

class OscRig
{
public:
    explicit OscRig(const QString &model = QStringLiteral("KORV-MX"))
        : sim(model)
        , worker(10)
    {
        sim.start();
        worker.set_settings(loopbackSettings(worker, sim.portText(), 2000, 2000));
        worker.start();
        // The first poll has read the model once it shows in the record.
        ready = waitFor([&] { return record().model == model; }, 10000);
        scope.reset(new Oscilloscope(&worker));
    }

    ~OscRig()
    {
        scope.reset();
        worker.requestInterruption();
        worker.quit();
        worker.wait();
    }

    static bool waitFor(const std::function<bool()> &done, int timeoutMs = 10000)
    {
        return SimulatedSupply::waitUntil(done, timeoutMs);
    }

    ps_data record()
    {
        return worker.snapshot();
    }

    void knobs(const std::function<void(SimOscKnobs &)> &change)
    {
        sim.updateState([&](SimState &s) { change(s.osc.knobs); });
    }

    QStringList oscCommands() const { return sim.state().oscCommands; }

    // Waits until `count` capture commands arrived after `mark` and returns
    // them (or what came when the time ran out).
    QStringList commandsAfter(int mark, int count, int timeoutMs = 10000)
    {
        waitFor([&] { return oscCommands().size() >= mark + count; }, timeoutMs);
        // Give a surplus command a moment to show up as well.
        QTest::qWait(50);
        return oscCommands().mid(mark);
    }

    // The data connections the supply has seen, in order.
    QList<int> dataConnections() const { return sim.state().osc.records.keys(); }
    SimOscRecord lastRecord() const
    {
        const auto records = sim.state().osc.records;
        return records.isEmpty() ? SimOscRecord() : records.last();
    }

    // Shows the window and waits until the supply took its data connection.
    bool showAndConnect()
    {
        const int before = dataConnections().size();
        scope->show();
        return waitFor([&] { return dataConnections().size() > before; });
    }

    bool waitForBlocks(int acks, int timeoutMs = 10000)
    {
        return waitFor([&] { return lastRecord().acks >= acks; }, timeoutMs);
    }

    // Shows the window with the supply sending `blocks` blocks, and waits
    // until they were taken.
    bool showWithBlocks(int blocks)
    {
        knobs([&](SimOscKnobs &k) { k.blockLimit = blocks; });
        return ready && showAndConnect() && waitForBlocks(blocks);
    }

    // Shows the window with no blocks coming and waits until the 20 capture
    // commands of showing and connecting, "START" last, reached the supply
    // (and a moment for a surplus one).
    bool showSettled()
    {
        const bool settled = showWithBlocks(0) && waitFor([&] {
            const QStringList sent = oscCommands();
            return sent.size() >= 20 && sent.endsWith(QStringLiteral("START"));
        });
        QTest::qWait(50);
        return settled;
    }

    // Lets the supply send blocks again until `total` were taken.
    bool moreBlocks(int total)
    {
        knobs([&](SimOscKnobs &k) { k.blockLimit = total; });
        worker.set_task(TASK_OSC_COMMAND, QStringLiteral("START"));
        return waitForBlocks(total);
    }

    // Types into a field and confirms with Return, as an operator would.
    static void enter(QLineEdit *edit, const QString &text)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    SimulatedSupply sim;
    ps_thread worker;
    std::unique_ptr<Oscilloscope> scope;
    bool ready = false;
};
