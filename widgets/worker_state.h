#pragma once

#include <QMutexLocker>

#include "device/ps_data.h"
#include "device/ps_thread.h"

// Reading the worker's state record from a window.
namespace mainwindow_helpers {

// A copy of the worker's record, taken under its lock.
inline ps_data copyState(ps_thread *thread)
{
    QMutexLocker lock(&thread->mutex);
    return thread->data;
}

} // namespace mainwindow_helpers
