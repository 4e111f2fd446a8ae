#include "device/ps_thread.h"

#include <algorithm>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QMetaMethod>
#include <QMutexLocker>
#include <QTimer>

#include "device/ps_comm.h"
#include "device/secret_mask.h"
#include "device/task_schedule.h"
#include "device/task_table.h"
#include "logging/loggers.h"

namespace {

// What a trace line shows of a task parameter: never the password, and of
// a long one (a waveform's points) only its head and its size.
QString shownParam(int id, const QString &param)
{
    return id == TASK_SET_PASSWORD ? secret_mask::maskText() : secret_mask::forLog(param);
}

bool tracing()
{
    return psThreadLogger->should_log(spdlog::level::trace);
}

// How long the end of a run waits, in one go, for the supply to take the
// close before it looks for a stop again.
constexpr int ClosingSliceMs = 20;
constexpr int ClosingWaitMs = 1000;

// Recorded when the command layer closes a connection because a reply never
// ended: nothing tells where the next one would start.
const char *const OutOfStepText = "The supply's replies are out of step; the connection was closed.";

// Whether the queue holds an OFF.
bool holdsOff(const QList<ps_task> &queue)
{
    return std::any_of(queue.cbegin(), queue.cend(),
                       [](const ps_task &task) { return task.id == TASK_MODULE_OFF; });
}

} // namespace

ps_thread::ps_thread(int task_refresh, QObject *parent)
    : QThread(parent), table(std::make_unique<TaskTable>(static_cast<TaskTable::Worker &>(*this))),
      schedule(std::make_unique<TaskSchedule>(
          [this](const ps_task &task) { return table->exchanges(task); }))
{
    run_settings.task_refresh = task_refresh;
    qRegisterMetaType<QAbstractSocket::SocketState>("QTcpSocket::SocketState");
    qRegisterMetaType<QAbstractSocket::SocketState>("QAbstractSocket::SocketState");
    // The main window registers the record as well; doing it here too keeps
    // the worker's queued signals usable on their own.
    qRegisterMetaType<ps_data>("ps_data");
    qRegisterMetaType<QVector<reg_answer>>("QVector<reg_answer>");
    psThreadLogger->info("ps_thread created");
}

ps_thread::~ps_thread()
{
    // Owners stop the thread first; this only guards against destroying a
    // running QThread, which would abort the program.
    if (isRunning()) {
        requestInterruption();
        quit();
        wait();
    }
    psThreadLogger->info("ps_thread destroyed");
}

void ps_thread::queue_task(int id, const QStringList &params)
{
    ps_task task;
    task.id = id;
    task.params = params;
    task_list.append(task);
}

// The lock is held for the append only; the trace line is written outside it.
void ps_thread::set_task(int id)
{
    psThreadLogger->trace("set_task called, id command = {}", id);
    QMutexLocker lock(&mutex);
    queue_task(id, QStringList{QString()});
}

void ps_thread::set_task(int id, QString param1)
{
    if (tracing())
        psThreadLogger->trace("set_task called, id command = {}, param1 = {}", id,
                              shownParam(id, param1));
    QMutexLocker lock(&mutex);
    queue_task(id, QStringList{param1});
}

void ps_thread::set_task(int id, QString param1, QString param2)
{
    if (tracing())
        psThreadLogger->trace("set_task called, id command = {}, param1 = {}, param2 = {}", id,
                              shownParam(id, param1), shownParam(id, param2));
    QMutexLocker lock(&mutex);
    queue_task(id, QStringList{param1, param2});
}

void ps_thread::set_task(int id, QString param1, QString param2, QString param3)
{
    if (tracing())
        psThreadLogger->trace(
            "set_task called, id command = {}, param1 = {}, param2 = {}, param3 = {}", id,
            shownParam(id, param1), shownParam(id, param2), shownParam(id, param3));
    QMutexLocker lock(&mutex);
    queue_task(id, QStringList{param1, param2, param3});
}

void ps_thread::set_current(double current)
{
    psThreadLogger->trace("set_current called, current = {}", current);
    const QString text = QString::number(current, 'f', 10);
    QMutexLocker lock(&mutex);
    current_setpoint = text;
}

void ps_thread::set_voltage(double voltage)
{
    psThreadLogger->trace("set_voltage called, voltage = {}", voltage);
    const QString text = QString::number(voltage, 'f', 10);
    QMutexLocker lock(&mutex);
    voltage_setpoint = text;
}

void ps_thread::set_settings(const ps_settings &settings)
{
    QMutexLocker lock(&mutex);
    run_settings = settings;
}

ps_settings ps_thread::settings() const
{
    QMutexLocker lock(&mutex);
    return run_settings;
}

QAbstractSocket::SocketError ps_thread::last_socket_error() const
{
    QMutexLocker lock(&mutex);
    return lastError;
}

QString ps_thread::last_socket_error_text() const
{
    QMutexLocker lock(&mutex);
    return lastErrorText;
}

void ps_thread::record_socket_error(QAbstractSocket::SocketError err, const QString &text)
{
    QMutexLocker lock(&mutex);
    lastError = err;
    lastErrorText = text;
}

void ps_thread::run()
{
    psThreadLogger->trace("run called");
    // A new connection starts without the previous one's error, or the main
    // window would report that error again for this connection.
    record_socket_error(QAbstractSocket::UnknownSocketError, QString());
    link = Link::Connecting;

    timer = new QTimer();
    {
        QMutexLocker lock(&mutex);
        // Tasks left from an earlier connection are not for this one, and
        // neither is what the earlier supply said: until this one answers,
        // the windows show what they show at program start.
        task_list.clear();
        data = ps_data();
    }

    // This run's settings, as they are now.
    const ps_settings run = settings();
    const QHostAddress address(run.ip_address);
    psThreadLogger->debug("ip_address = {}, ip_port = {}", run.ip_address, run.ip_port);
    if (address.isNull())
        psThreadLogger->error("The host {} is invalid", run.ip_address);

    socket = new QTcpSocket();
    // Wired before connecting so the relay also sees the first state changes.
    // The relay is emitted here, in the worker thread: the state change then
    // travels to the windows in the same queue as the errors of the
    // commands, ahead of the error of any command it made fail.
    connect(socket, &QAbstractSocket::stateChanged, this, &ps_thread::signalStateChanged,
            Qt::DirectConnection);
    connect(socket, &QAbstractSocket::stateChanged, socket,
            [this](QAbstractSocket::SocketState state) { socket_state_changed(state); },
            Qt::DirectConnection);
    connect(timer, &QTimer::timeout, this, &ps_thread::process, Qt::DirectConnection);
    connect(socket, &QAbstractSocket::errorOccurred, this, &ps_thread::connection_tcp_error,
            Qt::DirectConnection);

    // An invalid text gives a null address, so a host name is never looked
    // up; the attempt then fails like any other and the socket reports it.
    socket->connectToHost(address, run.ip_port.toUShort(), QIODevice::ReadWrite);

    psThreadLogger->info("Socket timeout is set to {}, waiting connection", run.connect_timeout);
    const bool connected = wait_for_connection(run.connect_timeout);

    if (!connected) {
        psThreadLogger->warn("Socket timeout");
    } else {
        comm = new PS_Comm(socket, run.wait_time, nullptr);
        // A task queued meanwhile that goes next ends the extra wait behind
        // an owed line: it goes out right after the exchange's own wait.
        comm->setYieldCheck([this] {
            QMutexLocker lock(&mutex);
            return schedule->admits(task_list);
        });
        connect(comm, &PS_Comm::commandReplyError, comm,
                [this](const QString &command, int error) { report_command_error(command, error); },
                Qt::DirectConnection);
        // A reply that never ends closes the connection. Recorded before the
        // command layer closes the socket, so the main window finds the
        // reason with the unconnected state.
        connect(comm, &PS_Comm::outOfStep, comm,
                [this] {
                    record_socket_error(QAbstractSocket::OperationError,
                                        QString::fromUtf8(OutOfStepText));
                },
                Qt::DirectConnection);

        timer->start(run.task_refresh);
        psThreadLogger->info("Timer started");
        psThreadLogger->info("Event loop started");

        {
            // The first tick reads the slew rates, so the first poll comes
            // with the second. The queue is not emptied again here: the
            // socket announced the connection to the main window while
            // connecting, so a window may already have queued tasks for it
            // (the EPICS window's file reads), and those must still run.
            QMutexLocker lock(&mutex);
            queue_task(TASK_READ_SLEW_RATE_I, QStringList{QString()});
            queue_task(TASK_READ_SLEW_RATE_V, QStringList{QString()});
        }

        // Ends when the owner quits, and at once when the connection is lost.
        exec();

        psThreadLogger->info("Event loop is closed");
        timer->stop();
        psThreadLogger->info("Timer stopped");
        // Waits on a closing socket report time-outs; they are not errors of
        // the connection.
        disconnect(socket, &QAbstractSocket::errorOccurred, this, &ps_thread::connection_tcp_error);
        socket->disconnectFromHost();
        // The supply gets a moment to take the close, but a stop never waits
        // for it.
        QElapsedTimer closing;
        closing.start();
        while (socket->state() != QAbstractSocket::UnconnectedState && !isInterruptionRequested()
               && closing.elapsed() < ClosingWaitMs)
            socket->waitForDisconnected(ClosingSliceMs);
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();
        socket->close();
        psThreadLogger->info("Socket disconnected");
    }

    // An OFF pressed too late for this connection, or while it was being
    // made, is never sent.
    QMutexLocker lock(&mutex);
    const bool offQueued = holdsOff(task_list);
    lock.unlock();
    if (offQueued)
        report_unsent_off();
    // An OFF that went out without a reply of its own waited for a status
    // word to tell whether it was taken; none will come on this connection.
    // One handed to the command layer that never went out is told so.
    if (comm) {
        switch (comm->takeUntoldSwitchOff()) {
        case SwitchOffVerdict::Stage::Awaiting:
            psThreadLogger->warn("The connection ended before a status word told whether OFF was taken");
            emit replyErrorSignal(QStringLiteral("MOFF"), -2);
            break;
        case SwitchOffVerdict::Stage::Unsent:
            report_unsent_off();
            break;
        case SwitchOffVerdict::Stage::Told:
        case SwitchOffVerdict::Stage::InFlight:
            break;
        }
    }

    // Timer, socket and command layer belong to this connection only.
    delete comm;
    comm = nullptr;
    delete timer;
    timer = nullptr;
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    delete socket;
    socket = nullptr;
}

bool ps_thread::wait_for_connection(int timeoutMs)
{
    // Waited for in an event loop of this thread rather than with a blocking
    // wait, so that quitting the thread (a disconnect, the window closing)
    // ends the attempt at once. A quit that came before the loop starts
    // makes it return at once too.
    if (socket->state() != QAbstractSocket::ConnectedState
        && socket->state() != QAbstractSocket::UnconnectedState && !isInterruptionRequested()) {
        QEventLoop loop;
        bool timedOut = false;
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        connect(socket, &QAbstractSocket::connected, &loop, &QEventLoop::quit);
        connect(socket, &QAbstractSocket::stateChanged, &loop,
                [&loop](QAbstractSocket::SocketState state) {
                    if (state == QAbstractSocket::UnconnectedState)
                        loop.quit();
                });
        deadline.start(timeoutMs);
        loop.exec();
        if (timedOut && socket->state() != QAbstractSocket::ConnectedState) {
            // Recorded before the socket reports the unconnected state.
            record_socket_error(QAbstractSocket::SocketTimeoutError,
                                QStringLiteral("Socket operation timed out"));
            psThreadLogger->warn("Cannot connect to socket, socket error = {}",
                                 static_cast<int>(QAbstractSocket::SocketTimeoutError));
        }
    }
    if (socket->state() == QAbstractSocket::ConnectedState && !isInterruptionRequested())
        return true;
    // Timed out, refused or given up: the attempt ends here.
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    return false;
}

void ps_thread::socket_state_changed(QAbstractSocket::SocketState state)
{
    if (state == QAbstractSocket::ConnectedState) {
        link = Link::Connected;
        return;
    }
    // The connection is gone: the run ends now, and no further command of
    // the tick under way goes out.
    if (link == Link::Connected) {
        link = Link::Lost;
        quit();
    }
}

void ps_thread::report_command_error(const QString &command, int error)
{
    // Once the connection is gone, the command it made fail is reported;
    // the rest of its task fails unsent and is not reported again.
    if (link == Link::LossReported)
        return;
    if (link == Link::Lost)
        link = Link::LossReported;
    emit replyErrorSignal(command, error);
}

void ps_thread::report_unsent_off()
{
    psThreadLogger->warn("The connection ended before OFF was sent");
    emit replyErrorSignal(QStringLiteral("MOFF"), NotSent);
}

void ps_thread::connection_tcp_error(QAbstractSocket::SocketError err)
{
    // Every short wait of the command layer that passes without data is
    // reported by the socket as a time-out. On an open connection that is
    // the command layer's business (it reports an unanswered command
    // itself); closing the connection for it would end the session over one
    // slow reply.
    if (err == QAbstractSocket::SocketTimeoutError && socket
        && socket->state() == QAbstractSocket::ConnectedState)
        return;
    psThreadLogger->trace("connection_tcp_error called, err = {}", static_cast<int>(err));
    record_socket_error(err, socket ? socket->errorString() : QString());
    if (err != QAbstractSocket::UnknownSocketError) {
        if (socket)
            socket->close();
        psThreadLogger->warn("Cannot connect to socket, socket error = {}", static_cast<int>(err));
    }
}

void ps_thread::process()
{
    psThreadLogger->trace("process called");
    if (runEnding())
        return;

    // The tick takes the queue as it stands and talks to the supply without
    // the lock: a window that queues a task or copies the record meanwhile
    // never waits for an exchange. Tasks queued from now on are let in
    // after each exchange where the schedule allows, else run next tick.
    QList<ps_task> queued;
    QList<ps_task> poll;
    {
        QMutexLocker lock(&mutex);
        queued.swap(task_list);
        if (queued.isEmpty())
            poll = TaskSchedule::pollFor(data);
    }
    // An OFF that went out unanswered before this poll began is decided by
    // the first status word read after it; when the poll's own status read
    // brings none, it is told as unanswered then, at the latest at the end
    // of the poll.
    const bool pollDecidesOff = queued.isEmpty() && comm && comm->switchOffUndecided();
    if (queued.isEmpty())
        schedule->startPoll(poll);
    else
        schedule->startQueued(queued);

    TaskSchedule::Step step;
    // Once the owner asks the worker to stop, or the connection is gone,
    // the rest of the tick is dropped: nothing is sent on a closed socket.
    while (!runEnding()) {
        admit_queued();
        if (!schedule->next(step))
            break;
        run_exchange(step);
        if (pollDecidesOff && step.last && step.task.id == TASK_READ_CURRENT_VOLTAGE_STATUS && !runEnding())
            comm->giveUpSwitchOff();
    }
    if (pollDecidesOff && !runEnding())
        comm->giveUpSwitchOff();
    // An OFF of this tick the end of the run left unsent is told of here;
    // one still queued is told of as the run ends, so only once.
    if (runEnding() && schedule->holdsUnsent(TASK_MODULE_OFF)) {
        QMutexLocker lock(&mutex);
        const bool offQueued = holdsOff(task_list);
        lock.unlock();
        if (!offQueued)
            report_unsent_off();
    }
    // A task the end of the run broke off still ends with the record (not
    // after a stop, which announces nothing).
    if (schedule->clear())
        announce(&ps_thread::data_ready);

    if (!tickRegisterAnswers.isEmpty()) {
        QVector<reg_answer> answers;
        answers.swap(tickRegisterAnswers);
        emit reg_read_batch(answers);
    }
}

void ps_thread::admit_queued()
{
    QMutexLocker lock(&mutex);
    if (task_list.isEmpty())
        return;
    const int queued = task_list.size();
    schedule->admit(task_list);
    if (schedule->phase() == TaskSchedule::Phase::Poll && task_list.size() != queued)
        psThreadLogger->debug("{} queued task(s) go out at poll position {}", queued - task_list.size(),
                              schedule->pollPosition());
}

void ps_thread::run_exchange(const TaskSchedule::Step &step)
{
    if (step.first && tracing()) {
        const ps_task &task = step.task;
        QStringList shown;
        for (const QString &param : task.params)
            shown << secret_mask::forLog(param);
        if (task.id == TASK_SET_PASSWORD && !shown.isEmpty())
            shown[0] = secret_mask::maskText();
        psThreadLogger->trace("execute_task called, command id = {}, command params = {}", task.id,
                              shown.join(QStringLiteral(", ")));
    }
    if (comm)
        step.exchange();
    if (!step.last)
        return;
    // Nothing in the program listens to the record after every task; the
    // copy is made only for a receiver that does.
    announce(&ps_thread::data_ready);
}

bool ps_thread::runEnding() const
{
    return isInterruptionRequested() || link == Link::Lost || link == Link::LossReported;
}

bool ps_thread::stopRequested() const
{
    return isInterruptionRequested();
}

PS_Comm &ps_thread::commandLayer()
{
    return *comm;
}

void ps_thread::withRecord(void (*change)(ps_data &, void *), void *context)
{
    if (stopRequested())
        return;
    QMutexLocker lock(&mutex);
    change(data, context);
}

QString ps_thread::setpoint(Setpoint which) const
{
    QMutexLocker lock(&mutex);
    return which == Setpoint::Current ? current_setpoint : voltage_setpoint;
}

void ps_thread::notify(Notice notice)
{
    switch (notice) {
    case Notice::Status:
        return announce(&ps_thread::status_read);
    case Notice::Temperature:
        return announce(&ps_thread::temperature_read);
    case Notice::DcLink:
        return announce(&ps_thread::dc_link_read);
    case Notice::LeakageCurrent:
        return announce(&ps_thread::leakage_current_read);
    case Notice::Identity:
        return announce(&ps_thread::version_model_capabilities_read);
    case Notice::Id:
        return announce(&ps_thread::id_read);
    case Notice::LoopMode:
        return announce(&ps_thread::loop_mode_read);
    case Notice::UpdateMode:
        return announce(&ps_thread::update_mode_read);
    case Notice::CurrentVoltageStatus:
        return announce(&ps_thread::current_voltage_status_read);
    case Notice::TriggerMode:
        return announce(&ps_thread::trigger_mode_read);
    case Notice::Limits:
        return announce(&ps_thread::limits_read);
    case Notice::FloatMode:
        return announce(&ps_thread::float_mode_read);
    case Notice::EpicsProtocols:
        return announce(&ps_thread::EPICS_protocols_ready);
    case Notice::EpicsDb:
        return announce(&ps_thread::EPICS_db_ready);
    case Notice::EpicsStartup:
        return announce(&ps_thread::EPICS_startup_ready);
    case Notice::MaxSlewRateI:
        return announce(&ps_thread::max_slew_rate_I_ready);
    case Notice::MaxSlewRateV:
        return announce(&ps_thread::max_slew_rate_V_ready);
    case Notice::SlewRateI:
        return announce(&ps_thread::slew_rate_I_ready);
    case Notice::SlewRateV:
        return announce(&ps_thread::slew_rate_V_ready);
    case Notice::Privileges:
        if (!stopRequested())
            emit privileges_read();
        return;
    case Notice::Polarity:
        if (!stopRequested())
            emit directPolarityRead();
        return;
    }
}

void ps_thread::passwordResult(int error)
{
    if (!stopRequested())
        emit password_set(error);
}

void ps_thread::syncDone(const QString &marker)
{
    emit void_sync_signal();
    emit syncReached(marker);
}

void ps_thread::memoryCellRead(int cell, int error)
{
    if (stopRequested())
        return;
    emit memory_cell_read_result(cell, error);
    emit memory_data_read(cell);
}

void ps_thread::memoryCellWritten(int cell)
{
    if (!stopRequested())
        emit memory_data_write(cell);
}

void ps_thread::faultsRead(const QStringList &faults)
{
    emit faults_ready(faults);
}

void ps_thread::registerRead(const reg_answer &answer)
{
    if (!stopRequested())
        tickRegisterAnswers.append(answer);
}

ps_data ps_thread::snapshot() const
{
    QMutexLocker lock(&mutex);
    return data;
}
