#pragma once

#include "device/ps_data.h"
#include "device/ps_thread.h"

// How a window shows what it read from the worker's record.
namespace worker_state {

// A text of the supply as a label or a box shows it: its first 256
// characters, so a runaway reply cannot make painting it hold the window.
inline QString supplyText(const QString &text)
{
    constexpr int kShownLength = 256;
    return text.size() > kShownLength ? text.left(kShownLength) : text;
}

} // namespace worker_state
