#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

#include "device/ps_data.h"
#include "device/ps_task.h"
#include "device/task_schedule.h"

class PS_Comm;

// The answer to one register read (TASK_READ_REGISTER): the address the read
// asked for as it was queued, and either the supply's reply (`error` 0) or
// the code of the refusal (-1/-2 when there was no usable reply).
struct reg_answer
{
    QString address;
    QString reply;
    int error = 0;
};
Q_DECLARE_METATYPE(reg_answer)
Q_DECLARE_METATYPE(QVector<reg_answer>)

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
    // What the rows need of the worker, and all they reach of it.
    class Worker
    {
    public:
        // The announcements without an argument of their own: each carries a
        // copy of the record as it is once the row has stored (the privileges
        // and the polarity carry nothing; their receivers copy the record).
        enum class Notice {
            Status,
            Temperature,
            DcLink,
            LeakageCurrent,
            Identity,
            Id,
            LoopMode,
            UpdateMode,
            CurrentVoltageStatus,
            TriggerMode,
            Limits,
            FloatMode,
            Privileges,
            Polarity,
            EpicsProtocols,
            EpicsDb,
            EpicsStartup,
            MaxSlewRateI,
            MaxSlewRateV,
            SlewRateI,
            SlewRateV,
        };
        enum class Setpoint { Current, Voltage };

        // The command layer of the run under way.
        virtual PS_Comm &commandLayer() = 0;
        // True once the owner asked the worker to stop: the task under way
        // was cut short and stores and announces nothing.
        virtual bool stopRequested() const = 0;
        // Changes the record under the worker's lock (not once stopped).
        virtual void store(const std::function<void(ps_data &)> &change) = 0;
        // A set-point text as it is now.
        virtual QString setpoint(Setpoint which) const = 0;

        // The announcements; none once stopped.
        virtual void notify(Notice notice) = 0;
        virtual void passwordResult(int error) = 0;
        virtual void syncDone(const QString &marker) = 0;
        // `error` is the read's return code; the record holds the value.
        virtual void memoryCellRead(int cell, int error) = 0;
        virtual void memoryCellWritten(int cell) = 0;
        virtual void faultsRead(const QStringList &faults) = 0;
        // Gathered and announced with the tick's other register reads.
        virtual void registerRead(const reg_answer &answer) = 0;

    protected:
        ~Worker() = default;
    };

    using Exchanges = QList<TaskSchedule::Exchange>;

    explicit TaskTable(Worker &worker);

    // The exchanges of `task`, in order; a task that sends nothing (the sync,
    // an unknown id) has one exchange that does its work. Only builds them:
    // the schedule asks with the worker's lock held, so this takes no lock.
    Exchanges exchanges(const ps_task &task);

private:
    // A row that queries one field of the record and may announce it.
    struct ReadRow;
    // The row of a task of that kind; null for the other tasks.
    static const ReadRow *readRow(int id);

    PS_Comm &comm() const { return worker.commandLayer(); }
    // A query into a field of the record: the value is stored only when the
    // supply gave one; `then` runs under the same lock in every case.
    int readInto(QString ps_data::*field, int (PS_Comm::*read)(QString &),
                 void (*then)(ps_data &) = nullptr);
    void read(const ReadRow &row);

    // The rows of several exchanges, or with more to them than one query.
    Exchanges readMemoryCell(const QString &cell);
    Exchanges writeMemoryCell(const QString &cell, const QString &value);
    Exchanges readIdentity();
    Exchanges readCurrentVoltageStatus();
    Exchanges setUpdateMode(const QString &mode, const QString &cellValue);
    Exchanges readLimits();
    Exchanges readRegister(const QString &address, const QString &type);
    Exchanges readFaults();

    Worker &worker;
};
