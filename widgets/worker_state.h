#pragma once

#include "device/ps_data.h"
#include "device/ps_thread.h"

// How a window reads the worker's record and shows what it read.
namespace worker_state {

// A copy of the worker's record; an empty record for a window made without
// a worker.
inline ps_data snapshot(const ps_thread *worker)
{
    return worker ? worker->snapshot() : ps_data();
}

// A text of the supply as a label or a box shows it: its first 256
// characters, so a runaway reply cannot make painting it hold the window.
inline QString supplyText(const QString &text)
{
    constexpr int kShownLength = 256;
    return text.size() > kShownLength ? text.left(kShownLength) : text;
}

} // namespace worker_state
