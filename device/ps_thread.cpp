#include "device/ps_thread.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QTimer>

#include "device/ps_comm.h"
#include "device/secret_mask.h"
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

// The password must never reach the log in clear.
QString shownParam(int id, const QString &param)
{
    return id == TASK_SET_PASSWORD ? secret_mask::maskText() : param;
}

bool inMemory(int cell)
{
    return cell >= 0 && cell < ps_data::MEMORY_CELLS;
}

} // namespace

ps_thread::ps_thread(int task_refresh, QObject *parent)
    : QThread(parent), task_refresh(task_refresh)
{
    qRegisterMetaType<QAbstractSocket::SocketState>("QTcpSocket::SocketState");
    qRegisterMetaType<QAbstractSocket::SocketState>("QAbstractSocket::SocketState");
    // The main window registers the record as well; doing it here too keeps
    // the worker's queued signals usable on their own.
    qRegisterMetaType<ps_data>("ps_data");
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

void ps_thread::set_task(int id)
{
    QMutexLocker lock(&mutex);
    psThreadLogger->trace("set_task called, id command = {}", id);
    queue_task(id, QStringList{QString()});
}

void ps_thread::set_task(int id, QString param1)
{
    QMutexLocker lock(&mutex);
    psThreadLogger->trace("set_task called, id command = {}, param1 = {}", id,
                          shownParam(id, param1));
    queue_task(id, QStringList{param1});
}

void ps_thread::set_task(int id, QString param1, QString param2)
{
    QMutexLocker lock(&mutex);
    psThreadLogger->trace("set_task called, id command = {}, param1 = {}, param2 = {}", id,
                          shownParam(id, param1), param2);
    queue_task(id, QStringList{param1, param2});
}

void ps_thread::set_task(int id, QString param1, QString param2, QString param3)
{
    QMutexLocker lock(&mutex);
    psThreadLogger->trace("set_task called, id command = {}, param1 = {}, param2 = {}, param3 = {}",
                          id, shownParam(id, param1), param2, param3);
    queue_task(id, QStringList{param1, param2, param3});
}

void ps_thread::set_current(double current)
{
    psThreadLogger->trace("set_current called, current = {}", current);
    QMutexLocker lock(&mutex);
    current_setpoint = QString::number(current, 'f', 10);
}

void ps_thread::set_voltage(double voltage)
{
    psThreadLogger->trace("set_voltage called, voltage = {}", voltage);
    QMutexLocker lock(&mutex);
    voltage_setpoint = QString::number(voltage, 'f', 10);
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

QAbstractSocket::SocketError ps_thread::last_socket_error() const
{
    QMutexLocker lock(&errorMutex);
    return lastError;
}

QString ps_thread::last_socket_error_text() const
{
    QMutexLocker lock(&errorMutex);
    return lastErrorText;
}

void ps_thread::record_socket_error(QAbstractSocket::SocketError err, const QString &text)
{
    QMutexLocker lock(&errorMutex);
    lastError = err;
    lastErrorText = text;
}

void ps_thread::run()
{
    psThreadLogger->trace("run called");
    // A new connection starts without the previous one's error, or the main
    // window would report that error again for this connection.
    record_socket_error(QAbstractSocket::UnknownSocketError, QString());

    timer = new QTimer();
    {
        QMutexLocker lock(&mutex);
        task_list.clear();
    }

    const QHostAddress address(ip_address);
    psThreadLogger->debug("ip_address = {}, ip_port = {}", ip_address, ip_port);
    if (address.isNull())
        psThreadLogger->error("The host {} is invalid", ip_address);

    socket = new QTcpSocket();
    // Wired before connecting so the relay also sees the first state changes.
    connect(socket, &QAbstractSocket::stateChanged, this, &ps_thread::signalStateChanged,
            Qt::QueuedConnection);
    connect(timer, &QTimer::timeout, this, &ps_thread::process, Qt::DirectConnection);
    connect(socket, &QAbstractSocket::errorOccurred, this, &ps_thread::connection_tcp_error,
            Qt::DirectConnection);

    // An invalid text gives a null address, so a host name is never looked
    // up; the attempt then fails like any other and the socket reports it.
    socket->connectToHost(address, ip_port.toUShort(), QIODevice::ReadWrite);

    psThreadLogger->info("Socket timeout is set to {}, waiting connection", connect_timeout);
    const bool connected = socket->waitForConnected(connect_timeout);

    if (!connected) {
        psThreadLogger->warn("Socket timeout");
    } else {
        comm = new PS_Comm(socket, wait_time, nullptr);
        connect(comm, &PS_Comm::commandReplyError, this, &ps_thread::replyErrorSignal,
                Qt::DirectConnection);

        timer->start(task_refresh);
        psThreadLogger->info("Timer started");
        psThreadLogger->info("Event loop started");

        {
            // The first tick reads the slew rates only; anything queued while
            // connecting is dropped with the rest of the queue.
            QMutexLocker lock(&mutex);
            task_list.clear();
            queue_task(TASK_READ_SLEW_RATE_I, QStringList{QString()});
            queue_task(TASK_READ_SLEW_RATE_V, QStringList{QString()});
        }

        exec();

        psThreadLogger->info("Event loop is closed");
        timer->stop();
        psThreadLogger->info("Timer stopped");
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(1000);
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

void ps_thread::connection_tcp_error(QAbstractSocket::SocketError err)
{
    psThreadLogger->trace("connection_tcp_error called, err = {}", static_cast<int>(err));
    // The socket also reports a reply that did not come within the wait time
    // as a time-out error. On an open connection that is an unanswered
    // command, which the command layer already reports; closing the
    // connection for it would end the session over one slow reply.
    if (err == QAbstractSocket::SocketTimeoutError && socket
        && socket->state() == QAbstractSocket::ConnectedState)
        return;
    record_socket_error(err, socket ? socket->errorString() : QString());
    if (err != QAbstractSocket::UnknownSocketError) {
        if (socket)
            socket->close();
        psThreadLogger->warn("Cannot connect to socket, socket error = {}", static_cast<int>(err));
    }
}

void ps_thread::process()
{
    QMutexLocker lock(&mutex);
    psThreadLogger->trace("process called");

    if (task_list.isEmpty()) {
        static const int pollHead[] = {
            TASK_READ_VERSION_MODEL_CAPABILITIES, TASK_READ_ID,
            TASK_READ_CURRENT_VOLTAGE_STATUS, TASK_READ_TEMPERATURE,
            TASK_READ_LEAKAGE_CURRENT, TASK_READ_LIMITS, TASK_READ_PARALLEL_MODE,
            TASK_READ_PARALLEL_CONNECTIONS, TASK_READ_LOOP_MODE, TASK_READ_UPDATE_MODE,
            TASK_READ_FAULTS};
        const QStringList none{QString()};
        for (int id : pollHead)
            queue_task(id, none);
        // Decided on what earlier ticks read; the identity task of this very
        // tick only affects the next one.
        if (supportsTrigger(data))
            queue_task(TASK_READ_TRIGGER, none);
        queue_task(TASK_READ_FLOAT_MODE, none);
        queue_task(TASK_READ_MAX_SLEW_RATE_I, none);
        queue_task(TASK_READ_MAX_SLEW_RATE_V, none);
        if (data.capabilities.contains(QLatin1String("POLARITY_INVERTER")))
            queue_task(TASK_READ_POLARITY, none);
    }

    for (const ps_task &task : qAsConst(task_list)) {
        // A supply that stays connected but never answers makes every
        // exchange wait out the reply time; once the owner asks the worker to
        // stop, the rest of the tick is dropped so stopping never waits for a
        // whole silent poll.
        if (isInterruptionRequested())
            break;
        execute_task(task);
    }

    task_list = QList<ps_task>();
}

void ps_thread::execute_task(const ps_task &task)
{
    const int id = task.id;
    if (psThreadLogger->should_log(spdlog::level::trace)) {
        QStringList shown = task.params;
        if (id == TASK_SET_PASSWORD && !shown.isEmpty())
            shown[0] = secret_mask::maskText();
        psThreadLogger->trace("execute_task called, command id = {}, command params = {}", id,
                              shown.join(QStringLiteral(", ")));
    }

    const QString p1 = task.params.value(0);
    const QString p2 = task.params.value(1);
    const QString p3 = task.params.value(2);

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
            comm->readCurrent(data.current);
            data.current_avg->add(data.current);
            break;
        case TASK_READ_VOLTAGE:
            comm->readVoltage(data.voltage);
            data.voltage_avg->add(data.voltage);
            break;
        case TASK_READ_STATUS:
            comm->readStatus(data.status);
            data.status_reg = hexValue(data.status);
            emit status_read(data);
            break;
        case TASK_READ_TEMPERATURE:
            comm->readTemperature(data.temperature);
            data.temperature_avg->add(data.temperature);
            emit temperature_read(data);
            break;
        case TASK_READ_DC_LINK:
            comm->readDcLink(data.dc_link);
            emit dc_link_read(data);
            break;
        case TASK_READ_LEAKAGE_CURRENT:
            comm->readLeakageCurrent(data.leakage_current);
            data.leakage_current_avg->add(data.leakage_current);
            emit leakage_current_read(data);
            break;
        case TASK_READ_MEMORY_CELL: {
            psThreadLogger->debug("Read mem value {}", p1);
            const int cell = p1.toInt();
            int error = 0;
            if (inMemory(cell)) {
                error = comm->readMemoryCell(p1, data.mem_values[cell]);
            } else {
                QString ignored;
                error = comm->readMemoryCell(p1, ignored);
            }
            emit memory_cell_read_result(cell, error);
            emit memory_data_read(cell);
            break;
        }
        case TASK_WRITE_MEMORY_CELL: {
            psThreadLogger->debug("Write mem value {}", p1);
            const int cell = p1.toInt();
            if (comm->writeMemoryCell(p1, p2) == 0 && inMemory(cell))
                data.mem_values[cell] = p2.toUpper();
            emit memory_data_write(cell);
            break;
        }
        case TASK_SAVE_MEMORY:
            comm->saveMemory();
            break;
        case TASK_SET_PASSWORD:
            emit password_set(comm->setPassword(p1));
            break;
        case TASK_READ_PRIVILEGES:
            comm->readPrivileges(data.privileges);
            emit privileges_read();
            break;
        case TASK_READ_VERSION_MODEL_CAPABILITIES: {
            QString version;
            comm->readVersion(version);
            const int colon = version.indexOf(QLatin1Char(':'));
            if (colon < 0) {
                data.model_complete = version;
                data.fw_version = version;
            } else {
                data.model_complete = version.left(colon);
                data.fw_version = version.mid(colon + 1);
            }
            // Longest names first: the shorter ones are contained in them.
            static const char *const models[] = {"KORV-MX-3T4", "KORV-MX-Q", "KORV-MX", "TELU"};
            data.model = QStringLiteral("UNDEFINED");
            for (const char *model : models) {
                if (data.model_complete.contains(QLatin1String(model))) {
                    data.model = QLatin1String(model);
                    break;
                }
            }
            if (data.model == QLatin1String("KORV-MX-3T4") || data.model == QLatin1String("KORV-MX"))
                data.model_type = QStringLiteral("Bipolar");
            else if (data.model == QLatin1String("KORV-MX-Q") || data.model == QLatin1String("TELU"))
                data.model_type = QStringLiteral("Monopolar");
            else
                data.model_type = QStringLiteral("UNDEFINED");
            comm->readMemoryCell(QStringLiteral("130"), data.capabilities);
            emit version_model_capabilities_read(data);
            break;
        }
        case TASK_READ_ID:
            comm->readId(data.ID);
            emit id_read(data);
            break;
        case TASK_REBOOT:
            comm->reboot();
            break;
        case TASK_READ_LOOP_MODE:
            comm->readLoopMode(data.loop_mode);
            emit loop_mode_read(data);
            break;
        case TASK_READ_UPDATE_MODE:
            comm->readUpdateMode(data.update_mode);
            emit update_mode_read(data);
            break;
        case TASK_READ_CURRENT_VOLTAGE_STATUS: {
            QString reply;
            comm->readCurrentVoltageStatus(reply);
            if (!reply.isEmpty()) {
                const QStringList parts = reply.split(QLatin1Char(':'));
                if (parts.size() > 0) {
                    data.current = parts.at(0);
                    data.current_avg->add(data.current);
                }
                if (parts.size() > 1) {
                    data.voltage = parts.at(1);
                    data.voltage_avg->add(data.voltage);
                }
                if (parts.size() > 2) {
                    data.status = parts.at(2);
                    data.status_reg = hexValue(data.status);
                }
            }
            emit current_voltage_status_read(data);
            break;
        }
        case TASK_READ_PARALLEL_MODE: {
            QString value;
            if (comm->readParallelMode(value) == 0)
                data.parallel_mode = value;
            break;
        }
        case TASK_READ_PARALLEL_CONNECTIONS: {
            QString value;
            if (comm->readParallelConnections(value) == 0)
                data.parallel_connections = value;
            break;
        }
        case TASK_SYNC:
            psThreadLogger->debug("SYNC signal");
            emit void_sync_signal();
            break;
        case TASK_SET_CURRENT:
            comm->writeCurrent(current_setpoint);
            break;
        case TASK_RAMP_CURRENT:
            comm->rampCurrent(current_setpoint);
            break;
        case TASK_SET_VOLTAGE:
            comm->writeVoltage(voltage_setpoint);
            break;
        case TASK_RAMP_VOLTAGE:
            comm->rampVoltage(voltage_setpoint);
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
            comm->readTriggerMode(data.trigger_mode);
            emit trigger_mode_read(data);
            break;
        case TASK_READ_LIMITS: {
            QString reply;
            comm->readLimits(reply);
            if (!reply.isEmpty()) {
                const QStringList parts = reply.split(QLatin1Char(':'));
                QString *const fields[] = {&data.voltage_min, &data.voltage_max,
                                           &data.current_min, &data.current_max};
                for (int i = 0; i < 4 && i < parts.size(); ++i)
                    *fields[i] = parts.at(i);
            }
            emit limits_read(data);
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
            comm->readFloatMode(data.float_mode);
            emit float_mode_read(data);
            break;
        case TASK_READ_POLARITY: {
            QString value;
            if (comm->readPolarity(value) == 0) {
                data.polarity = value;
                emit directPolarityRead();
            }
            break;
        }
        case TASK_READ_EPICS_PROTOCOLS: {
            QString value;
            if (comm->readEpicsProtocols(value) == 0) {
                data.epics_protocols = value;
                emit EPICS_protocols_ready(data);
            }
            break;
        }
        case TASK_READ_EPICS_DB: {
            QString value;
            if (comm->readEpicsDb(value) == 0) {
                data.epics_db = value;
                emit EPICS_db_ready(data);
            }
            break;
        }
        case TASK_READ_EPICS_STARTUP: {
            QString value;
            if (comm->readEpicsStartup(value) == 0) {
                data.epics_startup = value;
                emit EPICS_startup_ready(data);
            }
            break;
        }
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
        case TASK_READ_MAX_SLEW_RATE_I: {
            QString value;
            if (comm->readMaxSlewRateI(value) == 0) {
                data.max_slew_rate_I = value;
                emit max_slew_rate_I_ready(data);
            }
            break;
        }
        case TASK_READ_MAX_SLEW_RATE_V: {
            QString value;
            if (comm->readMaxSlewRateV(value) == 0) {
                data.max_slew_rate_V = value;
                emit max_slew_rate_V_ready(data);
            }
            break;
        }
        case TASK_SET_SLEW_RATE_I:
            comm->setSlewRateI(p1);
            break;
        case TASK_SET_SLEW_RATE_V:
            comm->setSlewRateV(p1);
            break;
        case TASK_READ_SLEW_RATE_I: {
            QString value;
            if (comm->readSlewRateI(value) == 0) {
                data.slew_rate_I = value;
                emit slew_rate_I_ready(data);
            }
            break;
        }
        case TASK_READ_SLEW_RATE_V: {
            QString value;
            if (comm->readSlewRateV(value) == 0) {
                data.slew_rate_V = value;
                emit slew_rate_V_ready(data);
            }
            break;
        }
        case TASK_READ_REGISTER: {
            QString value;
            if (comm->readRegister(p1, p2, value) == 0)
                emit reg_read(value);
            break;
        }
        case TASK_WRITE_REGISTER: {
            QString value = p3;
            if (comm->writeRegister(p1, p2, value) == 0)
                emit reg_set(value);
            break;
        }
        case TASK_OSC_COMMAND:
            comm->oscCommand(p1);
            break;
        case TASK_READ_FAULTS: {
            QString faults[ps_data::FAULT_REGISTERS];
            if (comm->readFaults(faults) == 0) {
                QStringList copy;
                for (int i = 0; i < ps_data::FAULT_REGISTERS; ++i) {
                    data.faults[i] = faults[i];
                    data.fault_regs[i] = hexValue(faults[i]);
                    copy.append(data.faults[i]);
                }
                emit faults_ready(copy);
            }
            break;
        }
        default:
            // Unknown ids do nothing but announce the record below.
            break;
        }
    }

    emit data_ready(data);
}
