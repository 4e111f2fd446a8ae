#pragma once

#include "device/ps_data.h"

// Small rules about the supply's state shared by the main window's files.
namespace mainwindow_helpers {

// A supply can trigger when its capability words name it, or by model.
inline bool supportsTrigger(const ps_data &data)
{
    return data.capabilities.contains(QStringLiteral("TRIG")) || data.model == "TELU"
           || data.model == "KORV-MX-3T4";
}

} // namespace mainwindow_helpers
