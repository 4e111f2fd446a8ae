#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QTcpSocket;
class QThread;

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
// Every failure is also emitted as commandReplyError in the calling thread,
// except an exchange cut by a stop request or put off (see setYieldCheck),
// which is no failure of the command.
//
// Not re-entrant: one request and its reply are a strict pair on the socket.
// A reply is judged by its whole echo: lines that plainly answer something
// else (an empty line, "#AK" to a query, the echo of another command or of
// this command with another argument) are dropped while the reply is
// collected, and so is everything that came before the request. Line feeds
// in front of a line belong to the line end before it. A reply that comes
// after its exchange gave up is owed: a later command whose reply could be
// taken for it waits for it first (with the owed exchange's wait), one whose
// reply the echo tells apart goes out at once and drops the owed line when it
// comes; a refusal that comes first is the owed line's. A blank line is a
// file read's (empty) text only when nothing follows it within the wait.
// An exchange that cannot find its reply within four of its waits, a line
// that grows without bound, or a file read whose text could be another
// reply's, closes the connection (outOfStep). A stop request of the calling
// thread ends a wait at once and is reported to nobody.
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
    // MFT:<n>, one fault register.
    int readFault(int n, QString &value);
    // MFT:0 .. MFT:4, all five sent unless the thread is asked to stop; 0 or
    // the first failure's code.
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

    // How many exchanges so far got no reply line within their wait (a
    // worker gives up the rest of its poll after one).
    int unansweredCount() const { return unanswered; }

    // Asked, in the calling thread, while an exchange waits for an owed line
    // before its request, or for its reply longer than its own wait because
    // of an owed line. When it returns true (something more urgent waits),
    // that wait ends: before the request the command is not sent at all
    // (the primitive fails, reports nothing and counts in deferredCount()),
    // after it the exchange ends as unanswered.
    void setYieldCheck(std::function<bool()> check) { yieldCheck = std::move(check); }
    int deferredCount() const { return deferred; }

signals:
    void commandReplyError(QString command, int error);
    // Emitted just before the connection is closed because the replies no
    // longer line up with the requests; in the calling thread.
    void outOfStep();

private:
    // How reading one line ended.
    enum class Collected { Line, Silent, Yielded, Stopped, Deadline, Overlong, Closed };
    // What kind of reply an exchange waits for.
    enum class Expect { Acknowledge, Value, RawText };
    // How an exchange ended: its reply line, no reply within its wait, cut
    // by a stop request or put off before its request (nothing to report),
    // or no reply because the connection is closed or was closed as out of
    // step.
    enum class Outcome { Reply, NoReply, Stopped, Deferred, Failed };

    // An exchange that gave up on its reply; the supply may still send it.
    struct Owed
    {
        QString command; // without its CR
        Expect expect;
        int waitMs;
    };
    // The time bound of one exchange and the thread whose stop it heeds.
    struct Bounds
    {
        QElapsedTimer clock;
        qint64 deadlineMs = 0;
        QThread *thread = nullptr;
    };
    // Lines dropped during one exchange, for its log lines.
    struct Drops
    {
        int stale = 0;        // lines that came before the request
        QString firstStale;   // the first non-blank one, as logged
        bool strayLogged = false;
        bool lateLogged = false;
    };

    // Writes the request and collects its reply line (without its CR LF).
    Outcome exchange(const QString &command, int waitMs, Expect expect, QString &line);
    // The exchange, with a failure of the command (no reply, no
    // connection) emitted as commandReplyError with `failureCode`; true
    // only when the reply line came.
    bool exchangeReported(const QString &command, int waitMs, Expect expect, int failureCode,
                          QString &reply);
    // Takes the next line from the buffer, reading the socket as needed.
    // Gives up after `quietMs` without data (once the line has started only
    // when `cutStartedLine`), after `yieldAfterMs` without data when no line
    // has started and the yield check asks for it (-1: never), when the
    // exchange's bound passes, when a line outgrows the cap, when the socket
    // closes or when the thread is asked to stop. `start` is the line's
    // position in the stream.
    Collected nextLine(int quietMs, bool cutStartedLine, qint64 yieldAfterMs, const Bounds &bounds,
                       QByteArray &line, qint64 &start);
    // A complete line from the buffer, without waiting; false when none.
    bool takeLine(QByteArray &line, qint64 &start);
    // Drops the complete lines already here or in the system's buffers.
    // False when the exchange has to end (`outcome` says how).
    bool dropWaiting(const QString &shown, const Bounds &bounds, Drops &drops, Outcome &outcome);
    void dropStale(const QByteArray &line, Drops &drops);
    void append(QByteArray chunk);
    bool lineStarted();
    // True when the line is plainly not the reply to `command`.
    static bool answersSomethingElse(const QString &line, const QString &command, Expect expect);
    // True when the line shows itself as the reply to `command`: "#AK" to a
    // command, a query's own echo. A refusal names no command.
    static bool namesItself(const QString &line, const QString &command, Expect expect);
    // The owed exchange `line` answers, if any, is settled with every one
    // owed before it (the supply answers in order).
    void settleOwed(const QString &line);
    // True when the reply to `command` could be taken for an owed line.
    bool owedCouldBeTaken(const QString &command, Expect expect) const;
    int longestOwedWait() const;
    void closeOutOfStep(const QString &command, const QString &why);
    int send(const QString &text, int waitMs = 0);
    int query(const QString &text, QString &value, int waitMs = 0);

    QTcpSocket *socket;
    int defaultWait;
    // Bytes read from the socket and not yet taken as lines: `buffer` from
    // `readPos` on; the search for the next CR goes on from `scanPos`, the
    // one for the first character of a line from `blankUpTo`. `bufferStart`
    // is the stream position of buffer[0].
    QByteArray buffer;
    int readPos = 0;
    int scanPos = 0;
    int blankUpTo = 0;
    qint64 bufferStart = 0;
    QList<Owed> owed;
    int unanswered = 0;
    int deferred = 0;
    std::function<bool()> yieldCheck;
};
