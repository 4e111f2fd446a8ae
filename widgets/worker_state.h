#pragma once

#include "device/line_text.h"
#include "device/ps_data.h"
#include "device/ps_thread.h"

// How a window reads the worker's record and shows what it read.
namespace worker_state {

// A copy of the worker's record; an empty record for a window made without
// a worker. Windows take the record only this way.
inline ps_data snapshot(const ps_thread *worker)
{
    return worker ? worker->snapshot() : ps_data();
}

// A text of the supply as a label or a box shows it: its first
// line_text::kShownLength characters, so a runaway reply cannot make painting it hold the window.
inline QString supplyText(const QString &text)
{
    return text.size() > line_text::kShownLength ? text.left(line_text::kShownLength) : text;
}

} // namespace worker_state
