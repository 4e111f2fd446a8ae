#include "device/ps_thread.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QMetaMethod>
#include <QMutexLocker>
#include <QTimer>

#include "device/ps_comm.h"
#include "device/secret_mask.h"
#include "device/task_schedule.h"
#include "logging/loggers.h"

namespace {

// Registers read from the supply as hexadecimal text; anything that is not
// hexadecimal counts as 0.
quint32 hexValue(const QString &text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    return ok ? value : 0;
}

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

bool inMemory(int cell)
{
    return cell >= 0 && cell < ps_data::MEMORY_CELLS;
}

} // namespace

ps_thread::ps_thread(int task_refresh, QObject *parent)
    : QThread(parent), schedule(std::make_unique<TaskSchedule>())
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

void ps_thread::clean_ps_response()
{
    QMutexLocker lock(&mutex);
    psThreadLogger->trace("clean_ps_response called");
}

void ps_thread::clean_waveform()
{
    QMutexLocker lock(&mutex);
    psThreadLogger->trace("clean_waveform called");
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
    wasConnected = false;
    connectionLost = false;
    lossReported = false;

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
        // A task queued meanwhile ends the extra wait behind an owed line:
        // it goes out right after the exchange's own wait.
        comm->setYieldCheck([this] {
            QMutexLocker lock(&mutex);
            return !task_list.isEmpty();
        });
        // Once the connection is gone, the command it made fail is reported;
        // the rest of its task fails unsent and is not reported again.
        connect(comm, &PS_Comm::commandReplyError, comm,
                [this](const QString &command, int error) {
                    if (connectionLost) {
                        if (lossReported)
                            return;
                        lossReported = true;
                    }
                    emit replyErrorSignal(command, error);
                },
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
        wasConnected = true;
        return;
    }
    // The connection is gone: the run ends now, and no further command of
    // the tick under way goes out.
    if (wasConnected && !connectionLost) {
        connectionLost = true;
        quit();
    }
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
    if (connectionLost)
        return;

    // The tick takes the queue as it stands and talks to the supply without
    // the lock: a window that queues a task or copies the record meanwhile
    // never waits for an exchange. Tasks queued from now on are let in
    // between two exchanges where the schedule allows, else run next tick.
    {
        QMutexLocker lock(&mutex);
        if (task_list.isEmpty()) {
            schedule->startPoll(TaskSchedule::pollFor(data));
        } else {
            schedule->startWindowTasks(task_list);
            task_list.clear();
        }
    }

    ps_task task;
    // Once the owner asks the worker to stop, or the connection is gone,
    // the rest of the tick is dropped: nothing is sent on a closed socket.
    while (!halted()) {
        admit_queued();
        if (!schedule->next(task))
            break;
        execute_task(task);
    }
    schedule->clear();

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

void ps_thread::serve()
{
    admit_queued();
    ps_task task;
    while (!halted() && schedule->nextAdmitted(task)) {
        execute_task(task);
        admit_queued();
    }
}

bool ps_thread::halted() const
{
    return isInterruptionRequested() || connectionLost;
}

bool ps_thread::cut() const
{
    return isInterruptionRequested();
}

template <typename Change>
void ps_thread::update(Change change)
{
    if (cut())
        return;
    QMutexLocker lock(&mutex);
    change(data);
}

ps_data ps_thread::snapshot() const
{
    QMutexLocker lock(&mutex);
    return data;
}

QString ps_thread::lockedCopy(const QString &text)
{
    QMutexLocker lock(&mutex);
    return text;
}

int ps_thread::readInto(QString ps_data::*field, int (PS_Comm::*read)(QString &),
                        void (*then)(ps_data &))
{
    QString value;
    const int error = (comm->*read)(value);
    // A read cut short stores nothing, and its -2 announces nothing.
    update([&](ps_data &d) {
        if (error == 0)
            d.*field = value;
        if (then)
            then(d);
    });
    return error;
}

void ps_thread::execute_task(const ps_task &task)
{
    run_task(task);

    // Nothing in the program listens to the record after every task; the
    // copy is made only for a receiver that does.
    static const QMetaMethod dataReady = QMetaMethod::fromSignal(&ps_thread::data_ready);
    if (isSignalConnected(dataReady))
        emitSnapshot(&ps_thread::data_ready);
}

void ps_thread::run_task(const ps_task &task)
{
    const int id = task.id;
    if (tracing()) {
        QStringList shown;
        for (const QString &param : task.params)
            shown << secret_mask::forLog(param);
        if (id == TASK_SET_PASSWORD && !shown.isEmpty())
            shown[0] = secret_mask::maskText();
        psThreadLogger->trace("execute_task called, command id = {}, command params = {}", id,
                              shown.join(QStringLiteral(", ")));
    }

    const QString p1 = task.params.value(0);
    const QString p2 = task.params.value(1);
    const QString p3 = task.params.value(2);

    // Each row stores what it learnt under the lock before the signal that
    // announces it; a read that is refused or unanswered leaves the field's
    // old text (the filters are fed with it all the same).
    if (comm) {
        switch (id) {
        case TASK_MODULE_ON:
            comm->moduleOn();
            break;
        case TASK_MODULE_OFF:
            comm->moduleOff();
            break;
        case TASK_MODULE_RESET:
            comm->moduleReset();
            break;
        case TASK_READ_CURRENT:
            readInto(&ps_data::current, &PS_Comm::readCurrent,
                     [](ps_data &d) { d.current_avg->add(d.current); });
            break;
        case TASK_READ_VOLTAGE:
            readInto(&ps_data::voltage, &PS_Comm::readVoltage,
                     [](ps_data &d) { d.voltage_avg->add(d.voltage); });
            break;
        case TASK_READ_STATUS:
            readInto(&ps_data::status, &PS_Comm::readStatus,
                     [](ps_data &d) { d.status_reg = hexValue(d.status); });
            emitSnapshot(&ps_thread::status_read);
            break;
        case TASK_READ_TEMPERATURE:
            readInto(&ps_data::temperature, &PS_Comm::readTemperature,
                     [](ps_data &d) { d.temperature_avg->add(d.temperature); });
            emitSnapshot(&ps_thread::temperature_read);
            break;
        case TASK_READ_DC_LINK:
            readInto(&ps_data::dc_link, &PS_Comm::readDcLink);
            emitSnapshot(&ps_thread::dc_link_read);
            break;
        case TASK_READ_LEAKAGE_CURRENT:
            readInto(&ps_data::leakage_current, &PS_Comm::readLeakageCurrent,
                     [](ps_data &d) { d.leakage_current_avg->add(d.leakage_current); });
            emitSnapshot(&ps_thread::leakage_current_read);
            break;
        case TASK_READ_MEMORY_CELL: {
            psThreadLogger->debug("Read mem value {}", p1);
            const int cell = p1.toInt();
            QString value;
            const int error = comm->readMemoryCell(p1, value);
            if (cut())
                break;
            if (error == 0 && inMemory(cell))
                update([&](ps_data &d) { d.mem_values[cell] = value; });
            emit memory_cell_read_result(cell, error);
            emit memory_data_read(cell);
            break;
        }
        case TASK_WRITE_MEMORY_CELL: {
            psThreadLogger->debug("Write mem value {}", p1);
            const int cell = p1.toInt();
            const int error = comm->writeMemoryCell(p1, p2);
            if (cut())
                break;
            if (error == 0 && inMemory(cell))
                update([&](ps_data &d) { d.mem_values[cell] = p2.toUpper(); });
            emit memory_data_write(cell);
            break;
        }
        case TASK_SAVE_MEMORY:
            comm->saveMemory();
            break;
        case TASK_SET_PASSWORD: {
            const int error = comm->setPassword(p1);
            if (!cut())
                emit password_set(error);
            break;
        }
        case TASK_READ_PRIVILEGES:
            readInto(&ps_data::privileges, &PS_Comm::readPrivileges);
            if (!cut())
                emit privileges_read();
            break;
        case TASK_READ_VERSION_MODEL_CAPABILITIES: {
            QString version;
            comm->readVersion(version);
            if (cut())
                break;
            const int colon = version.indexOf(QLatin1Char(':'));
            const QString complete = colon < 0 ? version : version.left(colon);
            const QString firmware = colon < 0 ? version : version.mid(colon + 1);
            // Longest names first: the shorter ones are contained in them.
            static const char *const models[] = {"KORV-MX-3T4", "KORV-MX-Q", "KORV-MX", "TELU"};
            QString model = QStringLiteral("UNDEFINED");
            for (const char *name : models) {
                if (complete.contains(QLatin1String(name))) {
                    model = QLatin1String(name);
                    break;
                }
            }
            QString type = QStringLiteral("UNDEFINED");
            if (model == QLatin1String("KORV-MX-3T4") || model == QLatin1String("KORV-MX"))
                type = QStringLiteral("Bipolar");
            else if (model == QLatin1String("KORV-MX-Q") || model == QLatin1String("TELU"))
                type = QStringLiteral("Monopolar");
            update([&](ps_data &d) {
                d.model_complete = complete;
                d.fw_version = firmware;
                d.model = model;
                d.model_type = type;
            });
            // A task queued meanwhile goes out between the two reads.
            serve();
            if (halted())
                break;
            QString capabilities;
            if (comm->readMemoryCell(QStringLiteral("130"), capabilities) == 0)
                update([&](ps_data &d) { d.capabilities = capabilities; });
            emitSnapshot(&ps_thread::version_model_capabilities_read);
            break;
        }
        case TASK_READ_ID:
            readInto(&ps_data::ID, &PS_Comm::readId);
            emitSnapshot(&ps_thread::id_read);
            break;
        case TASK_REBOOT:
            comm->reboot();
            break;
        case TASK_READ_LOOP_MODE:
            readInto(&ps_data::loop_mode, &PS_Comm::readLoopMode);
            emitSnapshot(&ps_thread::loop_mode_read);
            break;
        case TASK_READ_UPDATE_MODE:
            readInto(&ps_data::update_mode, &PS_Comm::readUpdateMode);
            emitSnapshot(&ps_thread::update_mode_read);
            break;
        case TASK_READ_CURRENT_VOLTAGE_STATUS: {
            QString reply;
            comm->readCurrentVoltageStatus(reply);
            if (cut())
                break;
            if (!reply.isEmpty()) {
                const QStringList parts = reply.split(QLatin1Char(':'));
                update([&](ps_data &d) {
                    if (parts.size() > 0) {
                        d.current = parts.at(0);
                        d.current_avg->add(d.current);
                    }
                    if (parts.size() > 1) {
                        d.voltage = parts.at(1);
                        d.voltage_avg->add(d.voltage);
                    }
                    if (parts.size() > 2) {
                        d.status = parts.at(2);
                        d.status_reg = hexValue(d.status);
                    }
                });
            }
            emitSnapshot(&ps_thread::current_voltage_status_read);
            break;
        }
        case TASK_READ_PARALLEL_MODE:
            readInto(&ps_data::parallel_mode, &PS_Comm::readParallelMode);
            break;
        case TASK_READ_PARALLEL_CONNECTIONS:
            readInto(&ps_data::parallel_connections, &PS_Comm::readParallelConnections);
            break;
        case TASK_SYNC:
            psThreadLogger->debug("SYNC signal");
            emit void_sync_signal();
            emit syncReached(p1);
            break;
        case TASK_SET_CURRENT:
            comm->writeCurrent(lockedCopy(current_setpoint));
            break;
        case TASK_RAMP_CURRENT:
            comm->rampCurrent(lockedCopy(current_setpoint));
            break;
        case TASK_SET_VOLTAGE:
            comm->writeVoltage(lockedCopy(voltage_setpoint));
            break;
        case TASK_RAMP_VOLTAGE:
            comm->rampVoltage(lockedCopy(voltage_setpoint));
            break;
        case TASK_SET_LOOP_CURRENT:
            comm->setLoopMode(QStringLiteral("I"));
            break;
        case TASK_SET_LOOP_VOLTAGE:
            comm->setLoopMode(QStringLiteral("V"));
            break;
        case TASK_SET_UPMODE_NORMAL:
            comm->setUpdateMode(QStringLiteral("NORMAL"));
            comm->writeMemoryCell(QStringLiteral("113"), QStringLiteral("0"));
            break;
        case TASK_SET_UPMODE_ANALOG:
            comm->setUpdateMode(QStringLiteral("ANALOG"));
            comm->writeMemoryCell(QStringLiteral("113"), QStringLiteral("1"));
            break;
        case TASK_SET_TRIGGER:
            comm->setTriggerMode(p1);
            break;
        case TASK_READ_TRIGGER:
            readInto(&ps_data::trigger_mode, &PS_Comm::readTriggerMode);
            emitSnapshot(&ps_thread::trigger_mode_read);
            break;
        case TASK_READ_LIMITS: {
            QString reply;
            comm->readLimits(reply);
            if (cut())
                break;
            if (!reply.isEmpty()) {
                const QStringList parts = reply.split(QLatin1Char(':'));
                update([&](ps_data &d) {
                    QString *const fields[] = {&d.voltage_min, &d.voltage_max, &d.current_min,
                                               &d.current_max};
                    for (int i = 0; i < 4 && i < parts.size(); ++i)
                        *fields[i] = parts.at(i);
                });
            }
            emitSnapshot(&ps_thread::limits_read);
            break;
        }
        case TASK_SET_UPMODE_WAVEFORM:
            comm->setUpdateMode(QStringLiteral("WAVEFORM"));
            comm->writeMemoryCell(QStringLiteral("113"), QStringLiteral("2"));
            break;
        case TASK_SET_UPMODE_SFP:
            comm->setUpdateMode(QStringLiteral("SFP"));
            comm->writeMemoryCell(QStringLiteral("113"), QStringLiteral("3"));
            break;
        case TASK_SET_FLOAT_MODE:
            comm->setFloatMode(p1);
            break;
        case TASK_READ_FLOAT_MODE:
            readInto(&ps_data::float_mode, &PS_Comm::readFloatMode);
            emitSnapshot(&ps_thread::float_mode_read);
            break;
        case TASK_READ_POLARITY:
            if (readInto(&ps_data::polarity, &PS_Comm::readPolarity) == 0)
                emit directPolarityRead();
            break;
        case TASK_READ_EPICS_PROTOCOLS:
            if (readInto(&ps_data::epics_protocols, &PS_Comm::readEpicsProtocols) == 0)
                emitSnapshot(&ps_thread::EPICS_protocols_ready);
            break;
        case TASK_READ_EPICS_DB:
            if (readInto(&ps_data::epics_db, &PS_Comm::readEpicsDb) == 0)
                emitSnapshot(&ps_thread::EPICS_db_ready);
            break;
        case TASK_READ_EPICS_STARTUP:
            if (readInto(&ps_data::epics_startup, &PS_Comm::readEpicsStartup) == 0)
                emitSnapshot(&ps_thread::EPICS_startup_ready);
            break;
        case TASK_WRITE_EPICS_PROTOCOLS:
            comm->writeEpicsProtocols(p1);
            break;
        case TASK_WRITE_EPICS_DB:
            comm->writeEpicsDb(p1);
            break;
        case TASK_WRITE_EPICS_STARTUP:
            comm->writeEpicsStartup(p1);
            break;
        case TASK_RESTORE_EPICS_DB:
            comm->restoreEpicsDb();
            break;
        case TASK_RESTORE_EPICS_PROTOCOLS:
            comm->restoreEpicsProtocols();
            break;
        case TASK_RESTORE_EPICS_STARTUP:
            comm->restoreEpicsStartup();
            break;
        case TASK_RESTART_EPICS:
            comm->restartEpics();
            break;
        case TASK_WAVE_START:
            comm->waveStart();
            break;
        case TASK_WAVE_STOP:
            comm->waveStop();
            break;
        case TASK_WAVE_N_PERIODS:
            comm->waveNPeriods(p1);
            break;
        case TASK_WAVE_POINTS:
            comm->wavePoints(p1);
            break;
        case TASK_WAVE_TRIGGER:
            comm->waveTrigger(p1);
            break;
        case TASK_WAVE_KEEP_START:
            comm->waveKeepStart();
            break;
        case TASK_READ_MAX_SLEW_RATE_I:
            if (readInto(&ps_data::max_slew_rate_I, &PS_Comm::readMaxSlewRateI) == 0)
                emitSnapshot(&ps_thread::max_slew_rate_I_ready);
            break;
        case TASK_READ_MAX_SLEW_RATE_V:
            if (readInto(&ps_data::max_slew_rate_V, &PS_Comm::readMaxSlewRateV) == 0)
                emitSnapshot(&ps_thread::max_slew_rate_V_ready);
            break;
        case TASK_SET_SLEW_RATE_I:
            comm->setSlewRateI(p1);
            break;
        case TASK_SET_SLEW_RATE_V:
            comm->setSlewRateV(p1);
            break;
        case TASK_READ_SLEW_RATE_I:
            if (readInto(&ps_data::slew_rate_I, &PS_Comm::readSlewRateI) == 0)
                emitSnapshot(&ps_thread::slew_rate_I_ready);
            break;
        case TASK_READ_SLEW_RATE_V:
            if (readInto(&ps_data::slew_rate_V, &PS_Comm::readSlewRateV) == 0)
                emitSnapshot(&ps_thread::slew_rate_V_ready);
            break;
        case TASK_READ_REGISTER: {
            QString value;
            const int error = comm->readRegister(p1, p2, value);
            if (cut())
                break;
            tickRegisterAnswers.append({p1, error == 0 ? value : QString(), error});
            break;
        }
        case TASK_WRITE_REGISTER: {
            QString value = p3;
            comm->writeRegister(p1, p2, value);
            break;
        }
        case TASK_OSC_COMMAND:
            comm->oscCommand(p1);
            break;
        case TASK_READ_FAULTS: {
            QString faults[ps_data::FAULT_REGISTERS];
            int result = 0;
            // All five are read, whatever each one gets; they are stored
            // only when all five were answered.
            for (int n = 0; n < ps_data::FAULT_REGISTERS; ++n) {
                if (n > 0) {
                    // A task queued meanwhile goes out between two reads; a
                    // stop or a lost connection ends the reads.
                    serve();
                    if (halted()) {
                        result = -2;
                        break;
                    }
                }
                const int error = comm->readFault(n, faults[n]);
                if (cut())
                    break;
                if (result == 0)
                    result = error;
            }
            if (result == 0 && !cut()) {
                QStringList copy;
                update([&](ps_data &d) {
                    for (int i = 0; i < ps_data::FAULT_REGISTERS; ++i) {
                        d.faults[i] = faults[i];
                        d.fault_regs[i] = hexValue(faults[i]);
                        copy.append(d.faults[i]);
                    }
                });
                emit faults_ready(copy);
            }
            break;
        }
        default:
            // Unknown ids do nothing but announce the record.
            break;
        }
    }
}
