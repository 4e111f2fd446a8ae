#pragma once

#include <QMutexLocker>

#include "device/ps_data.h"
#include "device/ps_thread.h"

// Small pieces shared by the main window's files and the windows that reach
// the worker.
namespace mainwindow_helpers {

// A copy of the worker's record, taken under its lock.
inline ps_data copyState(ps_thread *thread)
{
    QMutexLocker lock(&thread->mutex);
    return thread->data;
}

} // namespace mainwindow_helpers
