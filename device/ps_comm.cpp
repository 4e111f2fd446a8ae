#include "device/ps_comm.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>

#include "device/secret_mask.h"
#include "logging/loggers.h"

namespace {

// One exchange ends, whatever the supply drips, after this many wait times,
// and when its reply passes this size (far above the largest file the supply
// sends). Either way the stream is out of step and the connection is closed.
constexpr int DeadlineWaits = 4;
constexpr qint64 MaxReplyBytes = 16 * 1024 * 1024;

// Longest stretch a wait for the supply goes without looking for a stop
// request of its thread.
constexpr int SliceMs = 20;

// How much of a dropped line the warning shows.
constexpr int ShownDroppedLength = 80;

const QString epicsRawReads[] = {
    QStringLiteral("EPICS:PROTOCOLS"),
    QStringLiteral("EPICS:DB"),
    QStringLiteral("EPICS:STARTUP"),
};

bool isRawTextRead(const QStringRef &commandText)
{
    for (const QString &name : epicsRawReads) {
        if (commandText == name)
            return true;
    }
    return false;
}

// The names the supply echoes in front of a reply, one per command of the
// command set.
const QSet<QString> &replyNames()
{
    static const QSet<QString> names = {
        QStringLiteral("MRI"),      QStringLiteral("MRV"),      QStringLiteral("MRW"),
        QStringLiteral("MRP"),      QStringLiteral("MGC"),      QStringLiteral("MRT"),
        QStringLiteral("MWI"),      QStringLiteral("MWV"),      QStringLiteral("MWIR"),
        QStringLiteral("MWVR"),     QStringLiteral("MSRI"),     QStringLiteral("MSRV"),
        QStringLiteral("MST"),      QStringLiteral("MRID"),     QStringLiteral("PASSWORD"),
        QStringLiteral("LOOP"),     QStringLiteral("UPMODE"),   QStringLiteral("VER"),
        QStringLiteral("MPLST"),    QStringLiteral("TRIG"),     QStringLiteral("SETFLOAT"),
        QStringLiteral("MLIMITS"),  QStringLiteral("POL"),      QStringLiteral("PMODE"),
        QStringLiteral("PCONNECTIONS"), QStringLiteral("EPICS"), QStringLiteral("MRG"),
        QStringLiteral("MEM"),      QStringLiteral("MFT"),      QStringLiteral("MON"),
        QStringLiteral("MOFF"),     QStringLiteral("MRESET"),   QStringLiteral("MREBOOT"),
        QStringLiteral("MSAVE"),    QStringLiteral("WAVE"),     QStringLiteral("MWG"),
        QStringLiteral("OSC"),
    };
    return names;
}

// The command's name: its text up to the first ":" (or its end).
QStringRef commandName(const QStringRef &text)
{
    const int colon = text.indexOf(QLatin1Char(':'));
    QStringRef name = colon < 0 ? text : text.left(colon);
    if (name.endsWith(QLatin1Char('\r')))
        name.chop(1);
    return name;
}

// A carriage return ends a request and a NUL ends what the supply reads of
// it: either inside a command text would let an argument smuggle in a
// second command. Line feeds are allowed (file texts carry them).
bool breaksLineProtocol(const QString &commandText)
{
    return commandText.contains(QLatin1Char('\r')) || commandText.contains(QChar(0));
}

// The refusal code after "NAK:"; a code that is not a number or is 0 cannot
// be told apart from success, so it is reported as -1.
int refusalCode(const QString &reply)
{
    bool ok = false;
    const int code = reply.mid(4).toInt(&ok);
    return (ok && code != 0) ? code : -1;
}

// Masked as any logged reply: a console's answer may echo a password
// anywhere in its text.
QString shownLine(const QByteArray &line)
{
    return secret_mask::forLog(line.left(ShownDroppedLength));
}

} // namespace

PS_Comm::PS_Comm(QTcpSocket *socket, int defaultWaitMs, QObject *parent)
    : QObject(parent), socket(socket), defaultWait(defaultWaitMs)
{
}

PS_Comm::~PS_Comm() = default;

bool PS_Comm::answersSomethingElse(const QString &line, const QString &command, Expect expect)
{
    // A file may be empty; every other reply holds at least its "#".
    if (expect != Expect::RawText) {
        bool blank = true;
        for (const QChar c : line) {
            if (c != QLatin1Char('\n')) {
                blank = false;
                break;
            }
        }
        if (blank)
            return true;
    }
    if (!line.startsWith(QLatin1Char('#')))
        return false;
    if (expect != Expect::Acknowledge && line == QLatin1String("#AK"))
        return true;
    const QStringRef name = commandName(line.midRef(1));
    return name != commandName(QStringRef(&command)) && replyNames().contains(name.toString());
}

bool PS_Comm::exchange(const QString &command, int waitMs, Expect expect, QString &line)
{
    // Once the thread is asked to stop, nothing more goes to the supply.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState
        || QThread::currentThread()->isInterruptionRequested())
        return false;
    // What the log shows of the command: masked and cut (a waveform upload
    // carries megabytes); made only when a line is written.
    const auto shown = [&command] {
        return secret_mask::forLog(command.endsWith(QLatin1Char('\r')) ? command.left(command.size() - 1)
                                                                       : command);
    };

    // Everything this exchange does, the owed line of an earlier one
    // included, ends within four waits.
    QElapsedTimer clock;
    clock.start();
    const qint64 deadlineMs = qint64(DeadlineWaits) * std::max(waitMs, replyOwed ? owedWaitMs : 0);
    carry.clear();

    // The supply answers in order: after an exchange that got no reply, the
    // next line to come is that late reply, never this command's. It must
    // start within that exchange's wait; once it has started it is read to
    // its line end, or the rest of it would be taken for this command's reply.
    if (replyOwed) {
        QByteArray late;
        switch (collectLine(owedWaitMs, false, clock, deadlineMs, late)) {
        case Collected::Line:
            replyOwed = false;
            psCommLogger->warn("Dropped a late reply before {}: {}", shown(), shownLine(late));
            break;
        case Collected::Silent:
            replyOwed = false; // a wait without data: taken as never coming
            break;
        case Collected::Deadline:
            closeOutOfStep(shown(), QStringLiteral("a late reply had no line end within %1 ms")
                                        .arg(deadlineMs));
            return false;
        case Collected::Overlong:
            closeOutOfStep(shown(), QStringLiteral("a late reply passed %1 bytes").arg(MaxReplyBytes));
            return false;
        case Collected::Stopped:
        case Collected::Closed:
            return false;
        }
    }

    // Whatever else is waiting, here or still in the system's buffers (an
    // unsolicited line, the LF of the last reply), must not be taken for
    // this command's reply. The zero-time wait costs nothing when nothing is
    // there; the time-out it reports on an open connection is not an error
    // of the connection, and the worker passes it over.
    qint64 dropped = carry.size();
    carry.clear();
    for (;;) {
        if (QThread::currentThread()->isInterruptionRequested())
            return false;
        if (socket->bytesAvailable() <= 0 && !socket->waitForReadyRead(0))
            break;
        dropped += socket->readAll().size();
        if (dropped > MaxReplyBytes || clock.elapsed() > deadlineMs) {
            closeOutOfStep(shown(), QStringLiteral("the supply kept sending unasked"));
            return false;
        }
    }
    if (socket->state() != QAbstractSocket::ConnectedState)
        return false;
    if (dropped > 0)
        lineFeedPending = false;

    socket->write(command.toUtf8());
    socket->flush();

    bool warned = false;
    for (;;) {
        QByteArray bytes;
        switch (collectLine(waitMs, true, clock, deadlineMs, bytes)) {
        case Collected::Line: {
            QString text = QString::fromUtf8(bytes);
            if (answersSomethingElse(text, command, expect)) {
                // A stray line, or one that answers another command: the
                // reply to this one is still to come.
                if (!warned) {
                    warned = true;
                    psCommLogger->warn("Dropped a line that does not answer {}: {}", shown(),
                                       shownLine(bytes));
                }
                continue;
            }
            line = std::move(text);
            // What follows the reply in the same read is not for anyone;
            // an unfinished line there is owed, so its rest is not taken
            // for the next reply.
            const int lastCr = carry.lastIndexOf('\r');
            QByteArray tail = carry.mid(lastCr + 1);
            while (tail.startsWith('\n'))
                tail.remove(0, 1);
            if (!tail.isEmpty()) {
                replyOwed = true;
                owedWaitMs = waitMs;
                lineFeedPending = false;
            } else if (!carry.isEmpty() && lastCr == carry.size() - 1) {
                lineFeedPending = true;
            }
            carry.clear();
            return true;
        }
        case Collected::Silent:
        case Collected::Stopped:
            replyOwed = true;
            owedWaitMs = waitMs;
            carry.clear();
            return false;
        case Collected::Deadline:
            closeOutOfStep(shown(), QStringLiteral("no reply line within %1 ms").arg(deadlineMs));
            return false;
        case Collected::Overlong:
            closeOutOfStep(shown(), QStringLiteral("the reply passed %1 bytes").arg(MaxReplyBytes));
            return false;
        case Collected::Closed:
            carry.clear();
            return false;
        }
    }
}

PS_Comm::Collected PS_Comm::collectLine(int quietMs, bool cutStartedLine, const QElapsedTimer &clock,
                                        qint64 deadlineMs, QByteArray &line)
{
    QElapsedTimer sinceData;
    sinceData.start();
    QByteArray bytes;
    qint64 received = 0;
    bool started = false;
    for (;;) {
        QByteArray chunk;
        if (!carry.isEmpty()) {
            chunk.swap(carry);
        } else if (socket->bytesAvailable() > 0) {
            chunk = socket->readAll();
            sinceData.restart();
        } else {
            if (socket->state() != QAbstractSocket::ConnectedState)
                return Collected::Closed;
            if (QThread::currentThread()->isInterruptionRequested())
                return Collected::Stopped;
            const qint64 left = deadlineMs - clock.elapsed();
            qint64 quiet = quietMs - sinceData.elapsed();
            if (started && !cutStartedLine)
                quiet = left; // a started line is read to its end
            if (left <= 0)
                return Collected::Deadline;
            if (quiet <= 0)
                return Collected::Silent;
            // Short slices, so that a stop request is seen while waiting.
            socket->waitForReadyRead(int(std::min({quiet, left, qint64(SliceMs)})));
            continue;
        }
        received += chunk.size();
        if (received > MaxReplyBytes)
            return Collected::Overlong;
        // The previous reply's LF may trail in after we stopped at its CR.
        if (lineFeedPending && !chunk.isEmpty()) {
            lineFeedPending = false;
            if (chunk.startsWith('\n'))
                chunk.remove(0, 1);
        }
        if (chunk.isEmpty())
            continue;
        started = true;
        const int cr = chunk.indexOf('\r');
        // A NUL ends the text of its read; a CR later in that read still
        // ends the line.
        const int nul = chunk.indexOf('\0');
        const int textEnd = cr < 0 ? chunk.size() : cr;
        bytes += chunk.left(nul >= 0 && nul < textEnd ? nul : textEnd);
        if (cr < 0)
            continue;
        if (cr + 1 >= chunk.size()) {
            // Only when the CR was the very last byte received can its LF
            // still be on the way.
            lineFeedPending = true;
        } else {
            carry = chunk.mid(cr + 1);
            if (carry.startsWith('\n'))
                carry.remove(0, 1);
        }
        line = bytes;
        return Collected::Line;
    }
}

void PS_Comm::closeOutOfStep(const QString &command, const QString &why)
{
    // Once a reply overruns, nothing tells where the next one starts: only a
    // new connection puts the exchanges back in step.
    psCommLogger->error("No usable reply to {}: {}; closing the connection", command, why);
    replyOwed = false;
    lineFeedPending = false;
    carry.clear();
    emit outOfStep();
    socket->abort();
}

int PS_Comm::sendCommand(QString &command, int waitMs)
{
    if (waitMs == 0)
        waitMs = defaultWait;
    const bool unsafe = breaksLineProtocol(command);
    command.append(QLatin1Char('\r'));
    if (unsafe) {
        emit commandReplyError(command, -1);
        return -1;
    }

    QString reply;
    if (!exchange(command, waitMs, Expect::Acknowledge, reply)) {
        emit commandReplyError(command, -1);
        return -1;
    }
    // The first character is the reply's "#", whatever it holds.
    const QString body = reply.mid(1);
    if (body == QLatin1String("AK"))
        return 0;
    const int code = body.startsWith(QLatin1String("NAK")) ? refusalCode(body) : -1;
    emit commandReplyError(command, code);
    return code;
}

int PS_Comm::queryCommand(QString &command, QString &value, int waitMs)
{
    if (waitMs == 0)
        waitMs = defaultWait;
    const bool unsafe = breaksLineProtocol(command);
    command.append(QLatin1Char('\r'));
    if (unsafe) {
        emit commandReplyError(command, -2);
        return -2;
    }

    QString reply;
    const bool raw = isRawTextRead(command.leftRef(command.size() - 1));
    if (!exchange(command, waitMs, raw ? Expect::RawText : Expect::Value, reply)) {
        emit commandReplyError(command, -2);
        return -2;
    }

    command.remove(QLatin1Char('\r'));
    // The file reads answer with the bare text, everything else starts with
    // "#". A refusal keeps its "#" on the file reads too, and must not be
    // taken for the file's text.
    if (!raw || reply.startsWith(QLatin1String("#NAK:")))
        reply.remove(0, 1);

    QString replyName = command;
    replyName.remove(QLatin1String(":?"));
    if (reply.startsWith(replyName)) {
        value = reply.mid(replyName.size() + 1);
        return 0;
    }
    if (!reply.startsWith(QLatin1String("NAK"))) {
        value = reply;
        return 0;
    }
    const int code = refusalCode(reply);
    emit commandReplyError(command, code);
    return code;
}

int PS_Comm::send(const QString &text, int waitMs)
{
    QString command = text;
    return sendCommand(command, waitMs);
}

int PS_Comm::query(const QString &text, QString &value, int waitMs)
{
    QString command = text;
    return queryCommand(command, value, waitMs);
}

// ---- queries without argument ---------------------------------------------

int PS_Comm::readCurrent(QString &value) { return query(QStringLiteral("MRI"), value); }
int PS_Comm::readVoltage(QString &value) { return query(QStringLiteral("MRV"), value); }
int PS_Comm::readMrw(QString &value) { return query(QStringLiteral("MRW"), value); }
int PS_Comm::readDcLink(QString &value) { return query(QStringLiteral("MRP"), value); }
int PS_Comm::readLeakageCurrent(QString &value) { return query(QStringLiteral("MGC"), value); }
int PS_Comm::readTemperature(QString &value) { return query(QStringLiteral("MRT"), value); }
int PS_Comm::readCurrentSetpoint(QString &value) { return query(QStringLiteral("MWI:?"), value); }
int PS_Comm::readVoltageSetpoint(QString &value) { return query(QStringLiteral("MWV:?"), value); }
int PS_Comm::readRampCurrentSetpoint(QString &value) { return query(QStringLiteral("MWIR:?"), value); }
int PS_Comm::readRampVoltageSetpoint(QString &value) { return query(QStringLiteral("MWVR:?"), value); }
int PS_Comm::readSlewRateISetpoint(QString &value) { return query(QStringLiteral("MSRI:?"), value); }
int PS_Comm::readSlewRateVSetpoint(QString &value) { return query(QStringLiteral("MSRV:?"), value); }
int PS_Comm::readStatus(QString &value) { return query(QStringLiteral("MST"), value); }
int PS_Comm::readId(QString &value) { return query(QStringLiteral("MRID"), value); }
int PS_Comm::readPrivileges(QString &value) { return query(QStringLiteral("PASSWORD:?"), value); }
int PS_Comm::readLoopMode(QString &value) { return query(QStringLiteral("LOOP:?"), value); }
int PS_Comm::readUpdateMode(QString &value) { return query(QStringLiteral("UPMODE:?"), value); }
int PS_Comm::readVersion(QString &value) { return query(QStringLiteral("VER"), value); }
int PS_Comm::readCurrentVoltageStatus(QString &value) { return query(QStringLiteral("MPLST"), value); }
int PS_Comm::readTriggerMode(QString &value) { return query(QStringLiteral("TRIG"), value); }
int PS_Comm::readFloatMode(QString &value) { return query(QStringLiteral("SETFLOAT:?"), value); }
int PS_Comm::readLimits(QString &value) { return query(QStringLiteral("MLIMITS:?"), value); }
int PS_Comm::readPolarity(QString &value) { return query(QStringLiteral("POL"), value); }
int PS_Comm::readParallelMode(QString &value) { return query(QStringLiteral("PMODE"), value); }
int PS_Comm::readParallelConnections(QString &value) { return query(QStringLiteral("PCONNECTIONS"), value); }
int PS_Comm::readEpicsDb(QString &value) { return query(QStringLiteral("EPICS:DB"), value); }
int PS_Comm::readEpicsStartup(QString &value) { return query(QStringLiteral("EPICS:STARTUP"), value); }
int PS_Comm::readEpicsProtocols(QString &value) { return query(QStringLiteral("EPICS:PROTOCOLS"), value); }
int PS_Comm::readEpicsLog(QString &value) { return query(QStringLiteral("EPICS:LOG"), value); }
int PS_Comm::readMaxSlewRateI(QString &value) { return query(QStringLiteral("MSRI:MAX:?"), value); }
int PS_Comm::readMaxSlewRateV(QString &value) { return query(QStringLiteral("MSRV:MAX:?"), value); }
int PS_Comm::readSlewRateI(QString &value) { return query(QStringLiteral("MSRI:?"), value); }
int PS_Comm::readSlewRateV(QString &value) { return query(QStringLiteral("MSRV:?"), value); }

// ---- queries with arguments ------------------------------------------------

int PS_Comm::readMemoryCell(QString cell, QString &value)
{
    return query(QStringLiteral("MRG:") + cell, value);
}

int PS_Comm::readRegister(QString address, QString type, QString &value)
{
    return query(QStringLiteral("MEM:") + address + QStringLiteral(":R:") + type, value);
}

int PS_Comm::writeRegister(QString address, QString type, QString &value)
{
    return query(QStringLiteral("MEM:") + address + QStringLiteral(":W:") + type
                     + QLatin1Char(':') + value,
                 value);
}

int PS_Comm::readFaults(QString faults[5])
{
    int result = 0;
    for (int n = 0; n < 5; ++n) {
        const int rc = query(QStringLiteral("MFT:") + QString::number(n), faults[n]);
        if (result == 0)
            result = rc;
    }
    return result;
}

// ---- acknowledged commands without argument -------------------------------

int PS_Comm::moduleOn() { return send(QStringLiteral("MON")); }
int PS_Comm::moduleOff() { return send(QStringLiteral("MOFF"), LongWaitMs); }
int PS_Comm::moduleReset() { return send(QStringLiteral("MRESET"), LongWaitMs); }
int PS_Comm::reboot() { return send(QStringLiteral("MREBOOT")); }
int PS_Comm::saveMemory() { return send(QStringLiteral("MSAVE"), LongWaitMs); }
int PS_Comm::waveStart() { return send(QStringLiteral("WAVE:START")); }
int PS_Comm::waveStop() { return send(QStringLiteral("WAVE:STOP")); }
int PS_Comm::waveKeepStart() { return send(QStringLiteral("WAVE:KEEP_START")); }
int PS_Comm::restoreEpicsDb() { return send(QStringLiteral("EPICS:DB:RESTORE")); }
int PS_Comm::restoreEpicsProtocols() { return send(QStringLiteral("EPICS:PROTOCOLS:RESTORE")); }
int PS_Comm::restoreEpicsStartup() { return send(QStringLiteral("EPICS:STARTUP:RESTORE")); }
int PS_Comm::restartEpics() { return send(QStringLiteral("EPICS:RESTART")); }

// ---- acknowledged commands with arguments ---------------------------------

int PS_Comm::writeCurrent(QString value) { return send(QStringLiteral("MWI:") + value); }
int PS_Comm::writeVoltage(QString value) { return send(QStringLiteral("MWV:") + value); }
int PS_Comm::rampCurrent(QString value) { return send(QStringLiteral("MWIR:") + value); }
int PS_Comm::rampVoltage(QString value) { return send(QStringLiteral("MWVR:") + value); }
int PS_Comm::setPassword(QString password) { return send(QStringLiteral("PASSWORD:") + password); }
int PS_Comm::setLoopMode(QString mode) { return send(QStringLiteral("LOOP:") + mode); }
int PS_Comm::setUpdateMode(QString mode) { return send(QStringLiteral("UPMODE:") + mode); }
int PS_Comm::setTriggerMode(QString mode) { return send(QStringLiteral("TRIG:") + mode); }

int PS_Comm::setFloatMode(QString mode)
{
    return send(mode == QLatin1String("N") ? QStringLiteral("SETFLOAT:N")
                                           : QStringLiteral("SETFLOAT:F"));
}

int PS_Comm::writeMemoryCell(QString cell, QString value)
{
    // Cells 3, 4 and 5 make the supply rework its set-up before it answers.
    const bool slowCell = QStringLiteral("3,4,5").contains(cell);
    return send(QStringLiteral("MWG:") + cell + QLatin1Char(':') + value,
                slowCell ? LongWaitMs : 0);
}

int PS_Comm::setPolarity(QString value)
{
    return send(value == QLatin1String("0") ? QStringLiteral("POL:DIRECT")
                                            : QStringLiteral("POL:INVERT"));
}

int PS_Comm::waveNPeriods(QString count) { return send(QStringLiteral("WAVE:N_PERIODS:") + count); }
int PS_Comm::wavePoints(QString points) { return send(QStringLiteral("WAVE:POINTS:") + points); }
int PS_Comm::waveTrigger(QString mode) { return send(QStringLiteral("WAVE:TRIGGER:") + mode); }
int PS_Comm::writeEpicsDb(QString text) { return send(QStringLiteral("EPICS:DB:") + text); }
int PS_Comm::writeEpicsStartup(QString text) { return send(QStringLiteral("EPICS:STARTUP:") + text); }
int PS_Comm::writeEpicsProtocols(QString text) { return send(QStringLiteral("EPICS:PROTOCOLS:") + text); }
int PS_Comm::epicsConsoleCommand(QString command) { return send(QStringLiteral("EPICS:CONSOLE:") + command); }
int PS_Comm::setSlewRateI(QString rate) { return send(QStringLiteral("MSRI:") + rate); }
int PS_Comm::setSlewRateV(QString rate) { return send(QStringLiteral("MSRV:") + rate); }
int PS_Comm::oscCommand(QString command) { return send(QStringLiteral("OSC:") + command); }
