#pragma once

#include <QAbstractSocket>
#include <QList>
#include <QMetaMethod>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>
#include <QVector>

#include "device/ps_data.h"
#include "device/ps_task.h"
#include "device/task_schedule.h"
#include "device/task_table.h"

#include <memory>

class PS_Comm;
class QTimer;

// What a run of the worker connects to and how it paces itself. The main
// window sets it before each start; a window reads the address and port for
// a connection of its own.
struct ps_settings
{
    QString ip_address;         // the supply's address as text
    QString ip_port;            // its TCP port as text
    int task_refresh = 50;      // poll period, ms
    int wait_time = 0;          // reply time handed to the command layer, ms
    // How long a run waits for the connection. The program keeps the
    // default; tests shorten it so a failing connect does not take 10 s.
    int connect_timeout = 10000;
};

// The worker that owns the control connection to the supply.
//
// The object itself lives in the GUI thread; run() creates the socket, the
// tick timer and the command layer inside the worker thread and releases them
// when the run ends. Every tick either polls the supply or executes the
// tasks queued since the previous tick. What each task sends, stores and
// announces is the task table (TaskTable); a task is the list of its
// exchanges with the supply, and the tick's schedule (TaskSchedule) runs one
// exchange at a time and decides after each what goes next: an operator's
// OFF goes out right after the exchange in flight (an ON pressed before it
// and not yet sent is dropped), ON too (behind the settings queued before
// it), and a task queued during a poll right after it, ahead of the rest of
// the poll. An OFF without a reply of its own is decided by the first status
// word read after it; one that the first poll after it leaves undecided, or
// that the end of the run leaves so, is told as unanswered. An unanswered or
// refused command never stops the tick. A stop request ends the exchange
// under way and the tick; what it cut short is neither stored nor reported.
//
// Windows reach it through the public members only: they queue tasks, hand
// over set-points, copy the record (snapshot) and, before a start, set what
// the run connects to (set_settings). `mutex` is a short lock: it guards the
// task queue, the set-point texts, the record, the settings and the recorded
// socket error, and is never held across an exchange with the supply. A
// tick takes the queue under it and then talks to the supply without it;
// each value is stored in the record under it before the signal that
// announces it. So a window that queues a task or copies the record never
// waits for the network.
class ps_thread : public QThread, private TaskTable::Worker
{
    Q_OBJECT

public:
    // The code replyErrorSignal carries for a command that never went out
    // because the connection ended first (the supply's codes are positive,
    // the command layer's -1 and -2).
    static constexpr int NotSent = -3;

    explicit ps_thread(int task_refresh, QObject *parent = nullptr);
    ~ps_thread() override;

    // Queue a task for the next tick. Any thread may call these.
    void set_task(int id);
    void set_task(int id, QString param1);
    void set_task(int id, QString param1, QString param2);
    void set_task(int id, QString param1, QString param2, QString param3);

    // Set-points travel as text with 10 decimals.
    void set_current(double current);
    void set_voltage(double voltage);

    // A copy of the worker's record, taken under its lock. Any thread.
    ps_data snapshot() const;

    // What the next run connects to and how it paces itself; a run takes
    // the settings as they are when it starts. Any thread.
    void set_settings(const ps_settings &settings);
    ps_settings settings() const;

    // The last error the control socket reported, recorded when it happened
    // so the GUI thread never has to touch the socket. UnknownSocketError
    // and an empty text mean "no error" (also right after a run starts).
    // Stays readable after the run has ended.
    QAbstractSocket::SocketError last_socket_error() const;
    QString last_socket_error_text() const;

signals:
    void memory_data_read(int read_cell);
    // Emitted just before memory_data_read with the read's return code: 0
    // when the supply answered with the cell's value, otherwise its refusal
    // code or -1/-2 for no usable reply (the stored value is then unchanged).
    void memory_cell_read_result(int read_cell, int error);
    void memory_data_write(int wrote_cell);
    void status_read(ps_data data);
    void current_voltage_status_read(ps_data data);
    void temperature_read(ps_data data);
    void dc_link_read(ps_data data);
    void leakage_current_read(ps_data data);
    void version_model_capabilities_read(ps_data data);
    void loop_mode_read(ps_data data);
    void update_mode_read(ps_data data);
    void trigger_mode_read(ps_data data);
    void float_mode_read(ps_data data);
    void id_read(ps_data data);
    void limits_read(ps_data data);
    void privileges_read();
    void password_set(int error);
    void void_sync_signal();
    // The same sync, with the text it was queued with, so that a window can
    // tell its own sync from those other windows queued.
    void syncReached(QString marker);
    void PIDCCModeSignal(int mode);
    void PIDCVModeSignal(int mode);
    void directPolarityRead();
    void data_ready(ps_data data);
    void write_cell_done();
    void read_cell_done();
    // The control socket's state, emitted in the worker thread as the socket
    // reports it, so it reaches a window ahead of the error of any command
    // that the change made fail (receivers connect queued).
    void signalStateChanged(QTcpSocket::SocketState state);
    void wave_values_readed(ps_data data);
    void wave_value_stored();
    void replyErrorSignal(QString command, int error);
    void EPICS_protocols_ready(ps_data data);
    void EPICS_db_ready(ps_data data);
    void EPICS_startup_ready(ps_data data);
    void EPICS_log_ready(ps_data data);
    void max_slew_rate_I_ready(ps_data data);
    void max_slew_rate_V_ready(ps_data data);
    void slew_rate_I_ready(ps_data data);
    void slew_rate_V_ready(ps_data data);
    // Every register read of a tick, answered or not, in the order the reads
    // ran, once at the end of the tick: a register table takes a whole round
    // in one delivery instead of one queued event per reply.
    void reg_read_batch(QVector<reg_answer> answers);
    // The five fault texts, copied when emitted (a list rather than a bare
    // array so the copy really travels with the signal).
    void faults_ready(QStringList faults);

protected:
    void run() override;

private slots:
    void process();
    void connection_tcp_error(QAbstractSocket::SocketError err);

private:
    // Lets the tests reach the queue, the lock and the record, and run code
    // in the worker thread between two ticks, so a tick's wire lines can be
    // told apart.
    friend class PsThreadTestAccess;

    // Where the run's control connection stands; worker thread only.
    enum class Link {
        Connecting,   // not made yet
        Connected,
        Lost,         // gone while connected: the run ends
        LossReported, // and the command it made fail has been reported
    };

    mutable QMutex mutex;
    ps_data data;
    ps_settings run_settings;
    QTcpSocket *socket = nullptr;
    QList<ps_task> task_list;
    QTimer *timer = nullptr;
    QString current_setpoint;
    QString voltage_setpoint;
    PS_Comm *comm = nullptr;

    void queue_task(int id, const QStringList &params);
    // Waits for the connection in an event loop of the worker thread, so a
    // quit ends the attempt at once; false when it was not made.
    bool wait_for_connection(int timeoutMs);
    // Worker thread: follows the control socket's state.
    void socket_state_changed(QAbstractSocket::SocketState state);
    // Worker thread: a failed command of the command layer, reported to the
    // windows; once the connection is gone only the first is.
    void report_command_error(const QString &command, int error);
    void record_socket_error(QAbstractSocket::SocketError err, const QString &text);
    // Worker thread: the run ends with an OFF that never went out; the
    // operator must not take the output for off.
    void report_unsent_off();

    // Lets the tasks queued since into the tick (see TaskSchedule::admit).
    void admit_queued();
    // Runs one exchange of a task; the task's first begins it (its trace
    // line), its last ends it (the record announced as data_ready).
    void run_exchange(const TaskSchedule::Step &step);

    // Emits `signal` with a copy of the record, made only when something is
    // connected to it: a poll announces a dozen values a tick, most of them
    // to no receiver, and a copy for each would be most of the tick's work.
    // Nothing is announced once a stop request cut the task short.
    template <typename Signal>
    void announce(Signal signal)
    {
        if (!stopRequested() && isSignalConnected(QMetaMethod::fromSignal(signal)))
            emit(this->*signal)(snapshot());
    }
    // What the task table's rows reach of the worker (TaskTable::Worker);
    // worker thread only.
    PS_Comm &commandLayer() override;
    bool stopRequested() const override;
    void withRecord(void (*change)(ps_data &, void *), void *context) override;
    QString setpoint(Setpoint which) const override;
    void notify(Notice notice) override;
    void passwordResult(int error) override;
    void syncDone(const QString &marker) override;
    void memoryCellRead(int cell, int error) override;
    void memoryCellWritten(int cell) override;
    void faultsRead(const QStringList &faults) override;
    void registerRead(const reg_answer &answer) override;
    // The run is ending: asked to stop, or the connection is gone. Nothing
    // more goes to the supply.
    bool runEnding() const;

    Link link = Link::Connecting;

    QAbstractSocket::SocketError lastError = QAbstractSocket::UnknownSocketError;
    QString lastErrorText;

    // The register reads of the tick under way; worker thread only.
    QVector<reg_answer> tickRegisterAnswers;

    // Worker thread only: the rows of every task, and what the tick under
    // way runs.
    std::unique_ptr<TaskTable> table;
    std::unique_ptr<TaskSchedule> schedule;
};
