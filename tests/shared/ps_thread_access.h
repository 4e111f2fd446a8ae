#pragma once

// Test access to the worker's inside, which windows never reach: its task
// queue, its lock and record, and its tick timer. The worker declares this
// class a friend; only tests use it.

#include <QList>
#include <QMutex>
#include <QTimer>

#include "device/ps_data.h"
#include "device/ps_task.h"
#include "device/ps_thread.h"

class PsThreadTestAccess
{
public:
    static QList<ps_task> &tasks(ps_thread &worker) { return worker.task_list; }
    // The tick timer lives in the worker thread and the tick runs from it, so
    // code queued to the timer runs between two ticks. Only while running.
    static QObject *tickTimer(ps_thread &worker) { return worker.timer; }
    // The record, to be read or changed only under the lock, as a tick does:
    // a test sets up the state a window then reads.
    static QMutex &mutex(ps_thread &worker) { return worker.mutex; }
    static ps_data &record(ps_thread &worker) { return worker.data; }
};
