#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QElapsedTimer;
class QTcpSocket;

// Command layer of the control connection: the only code that builds request
// strings for the supply and takes its replies apart.
//
// Both primitives block on an already connected socket. They return
//   0            acknowledge ("#AK") or a query value stored,
//   code > 0     the supply's refusal ("#NAK:" code),
//   -1           a command whose reply is neither acknowledge nor a valid
//                refusal, or that got no (complete) reply, or that was not
//                sent because its text would break the line protocol,
//   -2           a query that got no (complete) reply or was not sent.
// Every failure is also emitted as commandReplyError in the calling thread.
//
// Not re-entrant: one request and its reply are a strict pair on the socket.
// A reply that comes after its exchange gave up is dropped before the next
// request, and lines that plainly answer something else (an empty line, "#AK"
// to a query, the echo of another command) are dropped while the reply is
// collected. An exchange that cannot find its reply within four of its waits,
// or whose reply grows without bound, closes the connection (outOfStep). A
// wait gives up early when its thread is asked to stop.
class PS_Comm : public QObject
{
    Q_OBJECT

public:
    PS_Comm(QTcpSocket *socket, int defaultWaitMs, QObject *parent = nullptr);
    ~PS_Comm() override;

    // Wait used for the long-running commands (switch off, reset, save and
    // the writes of memory cells 3, 4 and 5).
    static constexpr int LongWaitMs = 10000;

    // Primitives. `waitMs` 0 means the default wait. The command string gets
    // a carriage return appended (a query removes it again before parsing).
    int sendCommand(QString &command, int waitMs);
    int queryCommand(QString &command, QString &value, int waitMs);

    // Queries without argument.
    int readCurrent(QString &value);                 // MRI
    int readVoltage(QString &value);                 // MRV
    int readMrw(QString &value);                     // MRW
    int readDcLink(QString &value);                  // MRP
    int readLeakageCurrent(QString &value);          // MGC
    int readTemperature(QString &value);             // MRT
    int readCurrentSetpoint(QString &value);         // MWI:?
    int readVoltageSetpoint(QString &value);         // MWV:?
    int readRampCurrentSetpoint(QString &value);     // MWIR:?
    int readRampVoltageSetpoint(QString &value);     // MWVR:?
    int readSlewRateISetpoint(QString &value);       // MSRI:?
    int readSlewRateVSetpoint(QString &value);       // MSRV:?
    int readStatus(QString &value);                  // MST
    int readId(QString &value);                      // MRID
    int readPrivileges(QString &value);              // PASSWORD:?
    int readLoopMode(QString &value);                // LOOP:?
    int readUpdateMode(QString &value);              // UPMODE:?
    int readVersion(QString &value);                 // VER
    int readCurrentVoltageStatus(QString &value);    // MPLST
    int readTriggerMode(QString &value);             // TRIG
    int readFloatMode(QString &value);               // SETFLOAT:?
    int readLimits(QString &value);                  // MLIMITS:?
    int readPolarity(QString &value);                // POL
    int readParallelMode(QString &value);            // PMODE
    int readParallelConnections(QString &value);     // PCONNECTIONS
    int readEpicsDb(QString &value);                 // EPICS:DB (raw text reply)
    int readEpicsStartup(QString &value);            // EPICS:STARTUP (raw text reply)
    int readEpicsProtocols(QString &value);          // EPICS:PROTOCOLS (raw text reply)
    int readEpicsLog(QString &value);                // EPICS:LOG
    int readMaxSlewRateI(QString &value);            // MSRI:MAX:?
    int readMaxSlewRateV(QString &value);            // MSRV:MAX:?
    int readSlewRateI(QString &value);               // MSRI:?
    int readSlewRateV(QString &value);               // MSRV:?

    // Queries with arguments.
    int readMemoryCell(QString cell, QString &value);                   // MRG:<cell>
    int readRegister(QString address, QString type, QString &value);   // MEM:<a>:R:<t>
    // MEM:<a>:W:<t>:<value>, sent as a query: `value` goes out in the command
    // and is then replaced by the reply's value.
    int writeRegister(QString address, QString type, QString &value);
    // MFT:0 .. MFT:4, all five always sent; 0 or the first failure's code.
    int readFaults(QString faults[5]);

    // Acknowledged commands without argument.
    int moduleOn();              // MON
    int moduleOff();             // MOFF (long wait)
    int moduleReset();           // MRESET (long wait)
    int reboot();                // MREBOOT
    int saveMemory();            // MSAVE (long wait)
    int waveStart();             // WAVE:START
    int waveStop();              // WAVE:STOP
    int waveKeepStart();         // WAVE:KEEP_START
    int restoreEpicsDb();        // EPICS:DB:RESTORE
    int restoreEpicsProtocols(); // EPICS:PROTOCOLS:RESTORE
    int restoreEpicsStartup();   // EPICS:STARTUP:RESTORE
    int restartEpics();          // EPICS:RESTART

    // Acknowledged commands with arguments.
    int writeCurrent(QString value);            // MWI:<value>
    int writeVoltage(QString value);            // MWV:<value>
    int rampCurrent(QString value);             // MWIR:<value>
    int rampVoltage(QString value);             // MWVR:<value>
    int setPassword(QString password);          // PASSWORD:<password>
    int setLoopMode(QString mode);              // LOOP:<mode>
    int setUpdateMode(QString mode);            // UPMODE:<mode>
    int setTriggerMode(QString mode);           // TRIG:<mode>
    int setFloatMode(QString mode);             // SETFLOAT:N for exactly "N", else SETFLOAT:F
    int writeMemoryCell(QString cell, QString value); // MWG:<cell>:<value> (cells 3, 4, 5 long wait)
    int setPolarity(QString value);             // POL:DIRECT for exactly "0", else POL:INVERT
    int waveNPeriods(QString count);            // WAVE:N_PERIODS:<count>
    int wavePoints(QString points);             // WAVE:POINTS:<points>
    int waveTrigger(QString mode);              // WAVE:TRIGGER:<mode>
    int writeEpicsDb(QString text);             // EPICS:DB:<text>
    int writeEpicsStartup(QString text);        // EPICS:STARTUP:<text>
    int writeEpicsProtocols(QString text);      // EPICS:PROTOCOLS:<text>
    int epicsConsoleCommand(QString command);   // EPICS:CONSOLE:<command>
    int setSlewRateI(QString rate);             // MSRI:<rate>
    int setSlewRateV(QString rate);             // MSRV:<rate>
    int oscCommand(QString command);            // OSC:<command>

signals:
    void commandReplyError(QString command, int error);
    // Emitted just before the connection is closed because the replies no
    // longer line up with the requests; in the calling thread.
    void outOfStep();

private:
    // How collecting one line ended.
    enum class Collected { Line, Silent, Stopped, Deadline, Overlong, Closed };
    // What kind of reply an exchange waits for.
    enum class Expect { Acknowledge, Value, RawText };

    // Writes the request and collects its reply line. Returns false when the
    // request could not go out or no complete line came back; `line` is the
    // decoded reply without its CR LF.
    bool exchange(const QString &command, int waitMs, Expect expect, QString &line);
    // Reads up to the next CR. Gives up after `quietMs` without data (once
    // the line has started only when `cutStartedLine`), when `clock` passes
    // `deadlineMs`, when too many bytes come, when the socket closes or when
    // the calling thread is asked to stop.
    Collected collectLine(int quietMs, bool cutStartedLine, const QElapsedTimer &clock,
                          qint64 deadlineMs, QByteArray &line);
    // True when the line is plainly not the reply to `command`.
    static bool answersSomethingElse(const QString &line, const QString &command, Expect expect);
    void closeOutOfStep(const QString &command, const QString &why);
    int send(const QString &text, int waitMs = 0);
    int query(const QString &text, QString &value, int waitMs = 0);

    QTcpSocket *socket;
    int defaultWait;
    // The previous reply ended at its CR before the LF arrived; that LF is
    // dropped when it shows up at the start of the next reply.
    bool lineFeedPending = false;
    // An exchange ended without its reply; the supply may still send it,
    // and it is waited for with that exchange's wait.
    bool replyOwed = false;
    int owedWaitMs = 0;
    // Bytes of the current read that follow the line just taken.
    QByteArray carry;
};
