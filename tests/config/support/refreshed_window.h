#pragma once

// A configuration window on a live simulated supply, refreshed on demand, and
// the memory requests the supply received.

#include "config/configurationdialog.h"
#include "device/ps_thread.h"
#include "sim/simulated_supply.h"
#include "support/config_fixture.h"

#include <QMap>
#include <QTest>

#include <memory>

// The memory writes, saves and reads among the supply's requests, in order.
// The poll's identity read of cell 130 (the capabilities) is left out.
inline QStringList memoryRequests(const SimulatedSupply &sim)
{
    QStringList lines;
    for (const QString &request : sim.requests()) {
        if (request.startsWith(QLatin1String("MWG:"))
            || (request.startsWith(QLatin1String("MRG:")) && request != QLatin1String("MRG:130"))
            || request == QLatin1String("MSAVE"))
            lines << request;
    }
    return lines;
}

struct RefreshedWindow
{
    RefreshedWindow(const QString &model, const QMap<int, QString> &cells, int level = 1,
                    int localBits = 0)
        : live(model)
    {
        for (auto it = cells.cbegin(); it != cells.cend(); ++it)
            live.sim->setMemoryCell(it.key(), it.value());
        live.sim->updateState([&](SimState &s) {
            s.privilegeLevel = level;
            s.localRemoteBits = localBits;
        });
    }

    // Connects and opens the window on first use, without refreshing it.
    bool open()
    {
        if (!live.thread->isRunning() && !live.start())
            return false;
        if (!dialog)
            dialog.reset(new ConfigurationDialog(live.thread.get(), nullptr));
        return true;
    }

    // Opens the window if need be, then refreshes and waits until the tabs
    // are filled.
    bool refresh()
    {
        if (!open())
            return false;
        const int before = log.count(QStringLiteral("update_visualization called"));
        dialog->refresh_visualization();
        for (int i = 0; i < 100 && log.count(QStringLiteral("update_visualization called")) == before; ++i)
            QTest::qWait(50);
        return log.count(QStringLiteral("update_visualization called")) > before;
    }

    // Waits until the supply has received `count` memory requests after the
    // last clearRequests().
    bool waitForMemoryRequests(int count)
    {
        for (int i = 0; i < 100 && memoryRequests(*live.sim).size() < count; ++i)
            QTest::qWait(50);
        return memoryRequests(*live.sim).size() >= count;
    }

    template <typename T> T *child(const QString &name) const { return dialog->findChild<T *>(name); }

    TempAppFolder folder;
    PromptCapture prompts;
    LogCapture log;
    LiveSupply live;
    std::unique_ptr<ConfigurationDialog> dialog;
};
