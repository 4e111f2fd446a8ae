#pragma once

#include "device/ps_data.h"
#include "device/ps_thread.h"

// Reading the worker's state record from a window.
namespace worker_state {

// A copy of the worker's record, taken under its lock.
inline ps_data copyState(ps_thread *thread)
{
    return thread->snapshot();
}

// A text of the supply as a label or a box shows it: its first 256
// characters, so a runaway reply cannot make painting it hold the window.
inline QString supplyText(const QString &text)
{
    constexpr int kShownLength = 256;
    return text.size() > kShownLength ? text.left(kShownLength) : text;
}

} // namespace worker_state
