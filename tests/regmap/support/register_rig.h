#pragma once

// The register table model on a real worker, connected over loopback to a
// simulated supply.

#include "device/ps_thread.h"
#include "regmap/modeltableip.h"
#include "sim/simulated_supply.h"

#include <QRegularExpression>
#include <QTest>

class RegisterRig
{
public:
    explicit RegisterRig(const QString &model = QStringLiteral("KORV-MX-3T4"))
        : sim(model), worker(20), table(nullptr, &worker)
    {
        // So that QSignalSpy can record layoutChanged's arguments.
        qRegisterMetaType<QList<QPersistentModelIndex>>();
        qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
    }

    ~RegisterRig() { stop(); }

    // Connects the worker (short reply wait) and returns once it polls.
    bool start(int waitMs = 300)
    {
        if (!sim.start())
            return false;
        worker.ip_address = QStringLiteral("127.0.0.1");
        worker.ip_port = sim.portText();
        worker.wait_time = waitMs;
        worker.connect_timeout = 2000;
        worker.start();
        for (int i = 0; i < 200 && !sim.requests().contains(QStringLiteral("MPLST")); ++i)
            QTest::qWait(10);
        return sim.requests().contains(QStringLiteral("MPLST"));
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
