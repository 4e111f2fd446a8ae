#pragma once

#include <QList>
#include <QString>

#include "device/ps_data.h"
#include "device/ps_task.h"
#include "device/task_schedule.h"

class PS_Comm;
class ps_thread;

// What each task asks of the supply, stores in the worker's record and
// announces: one row per task, written as the list of its exchanges with the
// supply in the order they go out. The worker's schedule runs them one at a
// time (other tasks may go between two exchanges of a task), so what a row
// learns in one exchange and uses in a later one travels with the row.
//
// Every exchange runs in the worker thread, with the command layer of the
// run, without the worker's lock; it stores what it learnt under the lock
// before the signal that announces it. A read that is refused or unanswered
// leaves the field's old text. Once a stop request cut the task short it
// stores and announces nothing.
class TaskTable
{
public:
    using Exchanges = QList<TaskSchedule::Exchange>;

    explicit TaskTable(ps_thread &worker);

    // The exchanges of `task`, in order; a task that sends nothing (the sync,
    // an unknown id) has one exchange that does its work. Only builds them:
    // the schedule asks with the worker's lock held, so this takes no lock.
    Exchanges exchanges(const ps_task &task);

private:
    PS_Comm &comm() const;
    bool stopRequested() const;
    // Changes the record under the worker's lock (not once stopped).
    template <typename Change>
    void store(Change change);
    // A query into a field of the record: the value is stored only when the
    // supply gave one; `then` runs under the same lock in every case.
    int readInto(QString ps_data::*field, int (PS_Comm::*read)(QString &),
                 void (*then)(ps_data &) = nullptr);
    // A set-point text as it is now.
    QString setpoint(const QString ps_thread::*text) const;

    // The rows of several exchanges, or with more to them than one line.
    Exchanges readMemoryCell(const QString &cell);
    Exchanges writeMemoryCell(const QString &cell, const QString &value);
    Exchanges readIdentity();
    Exchanges readCurrentVoltageStatus();
    Exchanges setUpdateMode(const QString &mode, const QString &cellValue);
    Exchanges readLimits();
    Exchanges readRegister(const QString &address, const QString &type);
    Exchanges readFaults();

    ps_thread &worker;
};
