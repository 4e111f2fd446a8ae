/*
 * Turns each task id into the ordered exchanges it runs with the supply, built as closures over
 * the worker. Single-field queries share one table of read rows that name the record field, the
 * query method, an optional follow-up and an optional notice, all run by one generic path. Tasks
 * of several exchanges, or with parsing, get builders whose closures carry what one exchange
 * learns to the next. Each exchange calls the command layer without the lock, writes what it got
 * through the worker's store, then announces. changesSupply classifies ids for the schedule, which
 * lets ON pass reads only.
 */
#include "device/task_table.h"

#include <memory>
#include <optional>

#include "device/line_rules.h"
#include "device/ps_comm.h"
#include "logging/loggers.h"

namespace {

// Registers read from the supply as hexadecimal text; anything that is not
// hexadecimal counts as 0.
quint32 hexValue(const QString &text)
{
    // For example "1A" gives 26, and text that does not parse in base 16 gives 0 instead of an
    // error.
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    return ok ? value : 0;
}

// The status word's bits; a text that is not one counts as 0.
quint32 statusBits(const QString &text)
{
    // The parse result is empty for text that is not a status word, and 0 is used then.
    const auto status = line_rules::StatusWord::parse(text);
    return status ? status->bits() : 0;
}

// Guards the index into the record's memory cells: only 0 to MEMORY_CELLS - 1 is stored; any other
// cell is still announced.
bool inMemory(int cell)
{
    return cell >= 0 && cell < ps_data::MEMORY_CELLS;
}

// The configuration-memory cell that holds the supply's capability words,
// and the one that keeps its update mode.
const QString CapabilitiesCell = QStringLiteral("130");
const QString UpdateModeCell = QStringLiteral("113");

// When a read that announces what it read does so.
enum class Announce {
    Always,    // whatever the supply answered
    OnSuccess, // only when it gave the value
};

using Notice = TaskTable::Worker::Notice;

} // namespace

struct TaskTable::ReadRow
{
    int id;
    // Member pointers let one generic readInto serve every row: the field to fill and the query to
    // call are chosen by the row, not by code.
    QString ps_data::*field;
    int (PS_Comm::*query)(QString &);
    // Under the lock after the store, whatever the query got: feeds an
    // average (a failed read feeds the old value again) or decodes the text.
    void (*then)(ps_data &);
    // Rows without a notice (current, voltage, parallel mode and connections) store silently;
    // current and voltage still feed their averages.
    std::optional<Worker::Notice> notice; // none for a read that announces nothing
    // Only consulted when a notice is set.
    Announce announce = Announce::Always;
};

// The tasks that query one field of the record, and what they announce.
const TaskTable::ReadRow *TaskTable::readRow(int id)
{
    // Built once on first call; the exchanges capture pointers into it, which stay valid because
    // the array is static.
    static const ReadRow rows[] = {
        {TASK_READ_CURRENT, &ps_data::current, &PS_Comm::readCurrent,
         [](ps_data &d) { d.current_avg->add(d.current); }, std::nullopt},
        {TASK_READ_VOLTAGE, &ps_data::voltage, &PS_Comm::readVoltage,
         [](ps_data &d) { d.voltage_avg->add(d.voltage); }, std::nullopt},
        {TASK_READ_STATUS, &ps_data::status, &PS_Comm::readStatus,
         [](ps_data &d) { d.status_reg = statusBits(d.status); }, Notice::Status, Announce::Always},
        {TASK_READ_TEMPERATURE, &ps_data::temperature, &PS_Comm::readTemperature,
         [](ps_data &d) { d.temperature_avg->add(d.temperature); }, Notice::Temperature,
         Announce::Always},
        {TASK_READ_DC_LINK, &ps_data::dc_link, &PS_Comm::readDcLink, nullptr, Notice::DcLink,
         Announce::Always},
        {TASK_READ_LEAKAGE_CURRENT, &ps_data::leakage_current, &PS_Comm::readLeakageCurrent,
         [](ps_data &d) { d.leakage_current_avg->add(d.leakage_current); }, Notice::LeakageCurrent,
         Announce::Always},
        {TASK_READ_PRIVILEGES, &ps_data::privileges, &PS_Comm::readPrivileges, nullptr,
         Notice::Privileges, Announce::Always},
        {TASK_READ_ID, &ps_data::ID, &PS_Comm::readId, nullptr, Notice::Id, Announce::Always},
        {TASK_READ_LOOP_MODE, &ps_data::loop_mode, &PS_Comm::readLoopMode, nullptr,
         Notice::LoopMode, Announce::Always},
        {TASK_READ_UPDATE_MODE, &ps_data::update_mode, &PS_Comm::readUpdateMode, nullptr,
         Notice::UpdateMode, Announce::Always},
        {TASK_READ_PARALLEL_MODE, &ps_data::parallel_mode, &PS_Comm::readParallelMode, nullptr,
         std::nullopt},
        {TASK_READ_PARALLEL_CONNECTIONS, &ps_data::parallel_connections,
         &PS_Comm::readParallelConnections, nullptr, std::nullopt},
        {TASK_READ_TRIGGER, &ps_data::trigger_mode, &PS_Comm::readTriggerMode, nullptr,
         Notice::TriggerMode, Announce::Always},
        {TASK_READ_FLOAT_MODE, &ps_data::float_mode, &PS_Comm::readFloatMode, nullptr,
         Notice::FloatMode, Announce::Always},
        {TASK_READ_POLARITY, &ps_data::polarity, &PS_Comm::readPolarity, nullptr,
         Notice::Polarity, Announce::OnSuccess},
        {TASK_READ_EPICS_PROTOCOLS, &ps_data::epics_protocols, &PS_Comm::readEpicsProtocols,
         nullptr, Notice::EpicsProtocols, Announce::OnSuccess},
        {TASK_READ_EPICS_DB, &ps_data::epics_db, &PS_Comm::readEpicsDb, nullptr,
         Notice::EpicsDb, Announce::OnSuccess},
        {TASK_READ_EPICS_STARTUP, &ps_data::epics_startup, &PS_Comm::readEpicsStartup, nullptr,
         Notice::EpicsStartup, Announce::OnSuccess},
        {TASK_READ_MAX_SLEW_RATE_I, &ps_data::max_slew_rate_I, &PS_Comm::readMaxSlewRateI,
         nullptr, Notice::MaxSlewRateI, Announce::OnSuccess},
        {TASK_READ_MAX_SLEW_RATE_V, &ps_data::max_slew_rate_V, &PS_Comm::readMaxSlewRateV,
         nullptr, Notice::MaxSlewRateV, Announce::OnSuccess},
        {TASK_READ_SLEW_RATE_I, &ps_data::slew_rate_I, &PS_Comm::readSlewRateI, nullptr,
         Notice::SlewRateI, Announce::OnSuccess},
        {TASK_READ_SLEW_RATE_V, &ps_data::slew_rate_V, &PS_Comm::readSlewRateV, nullptr,
         Notice::SlewRateV, Announce::OnSuccess},
    };
    // Linear search over the rows; the first row with the id wins.
    for (const ReadRow &row : rows) {
        if (row.id == id)
            return &row;
    }
    // Null sends both changesSupply and exchanges on to their switch.
    return nullptr;
}

// The table keeps a reference, so the worker must outlive it.
TaskTable::TaskTable(Worker &worker) : worker(worker) {}

int TaskTable::readInto(QString ps_data::*field, int (PS_Comm::*read)(QString &),
                        void (*then)(ps_data &))
{
    QString value;
    // The query runs before the store, so the supply is asked without the worker's lock held.
    const int error = (comm().*read)(value);
    // A read cut short stores nothing, and its -2 announces nothing.
    worker.store([&](ps_data &d) {
        // Any nonzero code, refusal or cut-short, leaves the old text, yet `then` still runs on
        // it.
        if (error == 0)
            d.*field = value;
        if (then)
            then(d);
    });
    // The code goes back to read, which decides on the notice.
    return error;
}

void TaskTable::read(const ReadRow &row)
{
    const int error = readInto(row.field, row.query, row.then);
    // Always announces whatever the supply answered; OnSuccess needs code 0, so a refused polarity
    // read with -1 announces nothing.
    if (row.notice && (row.announce == Announce::Always || error == 0))
        worker.notify(*row.notice);
}

bool TaskTable::changesSupply(int id)
{
    // Every id with a read row is a read.
    if (readRow(id))
        return false;
    // These reads have builders of their own, and the sync sends nothing to the supply.
    switch (id) {
    case TASK_READ_MEMORY_CELL:
    case TASK_READ_VERSION_MODEL_CAPABILITIES:
    case TASK_READ_CURRENT_VOLTAGE_STATUS:
    case TASK_READ_LIMITS:
    case TASK_READ_REGISTER:
    case TASK_READ_FAULTS:
    case TASK_SYNC:
        return false;
    default:
        // Every other id, including unknown ones, counts as changing the supply, so an ON never
        // passes it.
        return true;
    }
}

TaskTable::Exchanges TaskTable::exchanges(const ps_task &task)
{
    // A row-backed task is one exchange capturing the row pointer.
    if (const ReadRow *row = readRow(task.id))
        return {[this, row] { read(*row); }};

    // value() gives an empty string for a missing parameter, so a task queued with fewer
    // parameters passes empty text instead of failing.
    const QString p1 = task.params.value(0);
    const QString p2 = task.params.value(1);
    const QString p3 = task.params.value(2);

    switch (task.id) {
    case TASK_MODULE_ON:
        return {[this] { comm().moduleOn(); }};
    case TASK_MODULE_OFF:
        return {[this] { comm().moduleOff(); }};
    case TASK_MODULE_RESET:
        return {[this] { comm().moduleReset(); }};
    case TASK_READ_MEMORY_CELL:
        return readMemoryCell(p1);
    case TASK_WRITE_MEMORY_CELL:
        return writeMemoryCell(p1, p2);
    case TASK_SAVE_MEMORY:
        return {[this] { comm().saveMemory(); }};
    case TASK_SET_PASSWORD:
        // The worker gets setPassword's return code as the result.
        return {[this, p1] { worker.passwordResult(comm().setPassword(p1)); }};
    case TASK_READ_VERSION_MODEL_CAPABILITIES:
        return readIdentity();
    case TASK_REBOOT:
        return {[this] { comm().reboot(); }};
    case TASK_READ_CURRENT_VOLTAGE_STATUS:
        return readCurrentVoltageStatus();
    case TASK_SYNC:
        // Sends nothing; the marker p1 is handed back so the receiver can match it to the sync it
        // queued.
        return {[this, p1] {
            psThreadLogger->debug("SYNC signal");
            worker.syncDone(p1);
        }};
    case TASK_SET_CURRENT:
        // The set-point is fetched when the exchange runs, not when it is planned, so the value
        // sent is the one current at sending time.
        return {[this] { comm().writeCurrent(worker.setpoint(Worker::Setpoint::Current)); }};
    case TASK_RAMP_CURRENT:
        return {[this] { comm().rampCurrent(worker.setpoint(Worker::Setpoint::Current)); }};
    case TASK_SET_VOLTAGE:
        return {[this] { comm().writeVoltage(worker.setpoint(Worker::Setpoint::Voltage)); }};
    case TASK_RAMP_VOLTAGE:
        return {[this] { comm().rampVoltage(worker.setpoint(Worker::Setpoint::Voltage)); }};
    case TASK_SET_LOOP_CURRENT:
        return {[this] { comm().setLoopMode(QStringLiteral("I")); }};
    case TASK_SET_LOOP_VOLTAGE:
        return {[this] { comm().setLoopMode(QStringLiteral("V")); }};
    case TASK_SET_UPMODE_NORMAL:
        // Two exchanges each; the text mode goes to the supply and the number to the update-mode
        // cell.
        return setUpdateMode(QStringLiteral("NORMAL"), QStringLiteral("0"));
    case TASK_SET_UPMODE_ANALOG:
        return setUpdateMode(QStringLiteral("ANALOG"), QStringLiteral("1"));
    case TASK_SET_TRIGGER:
        return {[this, p1] { comm().setTriggerMode(p1); }};
    case TASK_READ_LIMITS:
        return readLimits();
    case TASK_SET_UPMODE_WAVEFORM:
        return setUpdateMode(QStringLiteral("WAVEFORM"), QStringLiteral("2"));
    case TASK_SET_UPMODE_SFP:
        return setUpdateMode(QStringLiteral("SFP"), QStringLiteral("3"));
    case TASK_SET_FLOAT_MODE:
        return {[this, p1] { comm().setFloatMode(p1); }};
    case TASK_WRITE_EPICS_PROTOCOLS:
        return {[this, p1] { comm().writeEpicsProtocols(p1); }};
    case TASK_WRITE_EPICS_DB:
        return {[this, p1] { comm().writeEpicsDb(p1); }};
    case TASK_WRITE_EPICS_STARTUP:
        return {[this, p1] { comm().writeEpicsStartup(p1); }};
    case TASK_RESTORE_EPICS_DB:
        return {[this] { comm().restoreEpicsDb(); }};
    case TASK_RESTORE_EPICS_PROTOCOLS:
        return {[this] { comm().restoreEpicsProtocols(); }};
    case TASK_RESTORE_EPICS_STARTUP:
        return {[this] { comm().restoreEpicsStartup(); }};
    case TASK_RESTART_EPICS:
        return {[this] { comm().restartEpics(); }};
    case TASK_WAVE_START:
        return {[this] { comm().waveStart(); }};
    case TASK_WAVE_STOP:
        return {[this] { comm().waveStop(); }};
    case TASK_WAVE_N_PERIODS:
        return {[this, p1] { comm().waveNPeriods(p1); }};
    case TASK_WAVE_POINTS:
        return {[this, p1] { comm().wavePoints(p1); }};
    case TASK_WAVE_TRIGGER:
        return {[this, p1] { comm().waveTrigger(p1); }};
    case TASK_WAVE_KEEP_START:
        return {[this] { comm().waveKeepStart(); }};
    case TASK_SET_SLEW_RATE_I:
        return {[this, p1] { comm().setSlewRateI(p1); }};
    case TASK_SET_SLEW_RATE_V:
        return {[this, p1] { comm().setSlewRateV(p1); }};
    case TASK_READ_REGISTER:
        return readRegister(p1, p2);
    case TASK_WRITE_REGISTER:
        return {[this, p1, p2, p3] {
            QString value = p3;
            comm().writeRegister(p1, p2, value);
        }};
    case TASK_OSC_COMMAND:
        return {[this, p1] { comm().oscCommand(p1); }};
    case TASK_READ_FAULTS:
        return readFaults();
    // Unknown ids get one exchange that does nothing.
    default:
        // Unknown ids do nothing but announce the record.
        return {[] {}};
    }
}

// "MRG:" + the cell; the value is kept only for a cell of the record.
TaskTable::Exchanges TaskTable::readMemoryCell(const QString &cell)
{
    return {[this, cell] {
        psThreadLogger->debug("Read mem value {}", cell);
        // toInt of the cell text gives the index into the record.
        const int index = cell.toInt();
        QString value;
        const int error = comm().readMemoryCell(cell, value);
        // Stored only on success and in range, while memoryCellRead below is called in every case
        // with the code.
        if (error == 0 && inMemory(index))
            worker.store([&](ps_data &d) { d.mem_values[index] = value; });
        worker.memoryCellRead(index, error);
    }};
}

// "MWG:" + the cell + ":" + the value; an acknowledged value is kept in
// upper case, as the supply keeps it.
TaskTable::Exchanges TaskTable::writeMemoryCell(const QString &cell, const QString &value)
{
    return {[this, cell, value] {
        psThreadLogger->debug("Write mem value {}", cell);
        const int index = cell.toInt();
        const int error = comm().writeMemoryCell(cell, value);
        // Kept in upper case; memoryCellWritten follows even when the write failed.
        if (error == 0 && inMemory(index))
            worker.store([&](ps_data &d) { d.mem_values[index] = value.toUpper(); });
        worker.memoryCellWritten(index);
    }};
}

// "VER", then the capability words of memory cell 130. The version's model
// name and firmware are stored when they come; the announcement waits for
// the capabilities.
TaskTable::Exchanges TaskTable::readIdentity()
{
    const auto readVersion = [this] {
        QString version;
        // The read's return code is ignored, and an unanswered read leaves the text empty, which
        // is parsed like any other.
        comm().readVersion(version);
        if (worker.stopRequested())
            return;
        const int colon = version.indexOf(QLatin1Char(':'));
        // Text before the first colon is the full model string, text after it the firmware; with
        // no colon both take the whole reply, so "A:B" gives "A" and "B", "A" gives "A" and "A".
        const QString complete = colon < 0 ? version : version.left(colon);
        const QString firmware = colon < 0 ? version : version.mid(colon + 1);
        // Longest names first: the shorter ones are contained in them.
        static const char *const models[] = {"KORV-MX-3T4", "KORV-MX-Q", "KORV-MX", "TELU"};
        // Stays UNDEFINED when no listed name is contained.
        QString model = QStringLiteral("UNDEFINED");
        for (const char *name : models) {
            if (complete.contains(QLatin1String(name))) {
                model = QLatin1String(name);
                break;
            }
        }
        // The type follows from the model alone; an UNDEFINED model leaves it UNDEFINED.
        QString type = QStringLiteral("UNDEFINED");
        if (model == QLatin1String("KORV-MX-3T4") || model == QLatin1String("KORV-MX"))
            type = QStringLiteral("Bipolar");
        else if (model == QLatin1String("KORV-MX-Q") || model == QLatin1String("TELU"))
            type = QStringLiteral("Monopolar");
        worker.store([&](ps_data &d) {
            d.model_complete = complete;
            d.fw_version = firmware;
            d.model = model;
            d.model_type = type;
        });
    };
    const auto readCapabilities = [this] {
        QString capabilities;
        // Capabilities are stored only on a zero code; pollFor reads them on later ticks to decide
        // the polarity read.
        if (comm().readMemoryCell(CapabilitiesCell, capabilities) == 0)
            worker.store([&](ps_data &d) { d.capabilities = capabilities; });
        // Identity is announced whether or not the capability read succeeded.
        worker.notify(Notice::Identity);
    };
    // Version first, capabilities second; other tasks such as an OFF may run between them.
    return {readVersion, readCapabilities};
}

// "MPLST": current, voltage and status in one reply, split at ":"; the
// fields of parts the reply lacks are left alone.
TaskTable::Exchanges TaskTable::readCurrentVoltageStatus()
{
    return {[this] {
        QString reply;
        comm().readCurrentVoltageStatus(reply);
        if (worker.stopRequested())
            return;
        if (!reply.isEmpty()) {
            // For "1.5:12.0:0A" current is "1.5", voltage "12.0", status "0A"; a reply of "1.5"
            // updates only the current and its average.
            const QStringList parts = reply.split(QLatin1Char(':'));
            worker.store([&](ps_data &d) {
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
                    d.status_reg = statusBits(d.status);
                }
            });
        }
        // Announced even when the reply was empty and nothing was stored.
        worker.notify(Notice::CurrentVoltageStatus);
    }};
}

// "UPMODE:" + the mode, then the mode's number into memory cell 113,
// whatever the first returned.
TaskTable::Exchanges TaskTable::setUpdateMode(const QString &mode, const QString &cellValue)
{
    // Each closure captures only the value its own exchange needs.
    return {[this, mode] { comm().setUpdateMode(mode); },
            [this, cellValue] { comm().writeMemoryCell(UpdateModeCell, cellValue); }};
}

// "MLIMITS:?": voltage minimum and maximum, current minimum and maximum,
// split at ":"; the fields of parts the reply lacks are left alone.
TaskTable::Exchanges TaskTable::readLimits()
{
    return {[this] {
        QString reply;
        comm().readLimits(reply);
        if (worker.stopRequested())
            return;
        if (!reply.isEmpty()) {
            const QStringList parts = reply.split(QLatin1Char(':'));
            worker.store([&](ps_data &d) {
                // The order of the reply's parts; "a:b" fills only the voltage minimum and
                // maximum, and parts beyond the fourth are ignored.
                QString *const fields[] = {&d.voltage_min, &d.voltage_max, &d.current_min,
                                           &d.current_max};
                for (int i = 0; i < 4 && i < parts.size(); ++i)
                    *fields[i] = parts.at(i);
            });
        }
        worker.notify(Notice::Limits);
    }};
}

// "MEM:" + address + ":R:" + type; answered or not, the read joins the
// tick's register answers, announced together at the end of the tick.
TaskTable::Exchanges TaskTable::readRegister(const QString &address, const QString &type)
{
    return {[this, address, type] {
        QString value;
        const int error = comm().readRegister(address, type, value);
        // A failed read passes an empty reply with its code, so receivers never see a stale value.
        worker.registerRead({address, error == 0 ? value : QString(), error});
    }};
}

// "MFT:0" to "MFT:4", each whatever the one before got; the five are stored
// and announced only when all five were answered.
TaskTable::Exchanges TaskTable::readFaults()
{
    // State the five exchanges share; the shared pointer keeps it alive as long as any of their
    // closures exists.
    struct Reads
    {
        QString texts[ps_data::FAULT_REGISTERS];
        // The first nonzero code among the reads; 0 while all have succeeded.
        int result = 0;
    };
    const auto reads = std::make_shared<Reads>();
    Exchanges exchanges;
    for (int n = 0; n < ps_data::FAULT_REGISTERS; ++n) {
        exchanges.append([this, reads, n] {
            // Each exchange captures its own n and fills its own slot of the texts.
            const int error = comm().readFault(n, reads->texts[n]);
            // The first failure sticks: if MFT:1 returns -1, later successes cannot clear it and
            // nothing is stored.
            if (reads->result == 0)
                reads->result = error;
            // Only the last exchange stores, and only after every read succeeded and no stop was
            // requested.
            if (n + 1 < ps_data::FAULT_REGISTERS || reads->result != 0 || worker.stopRequested())
                return;
            // The copy is filled inside the store and sent after it, so faultsRead is called after
            // the store has returned.
            QStringList copy;
            worker.store([&](ps_data &d) {
                for (int i = 0; i < ps_data::FAULT_REGISTERS; ++i) {
                    d.faults[i] = reads->texts[i];
                    // Each fault text is also kept as a number, 0 when it is not hexadecimal.
                    d.fault_regs[i] = hexValue(reads->texts[i]);
                    copy.append(d.faults[i]);
                }
            });
            worker.faultsRead(copy);
        });
    }
    return exchanges;
}
