#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

#include "device/line_reader.h"
#include "device/reply_ledger.h"
#include "device/switch_off_verdict.h"

class ExchangeRules;
class QTcpSocket;
class QThread;

// Command layer of the control connection: the only code that builds request
// strings for the supply and takes its replies apart.
//
// Both primitives block on an already connected socket. They return
//   0            acknowledge ("#AK") or a query value stored,
//   code > 0     the supply's refusal ("#NAK:" code),
//   -1           a command whose reply is neither acknowledge nor a valid
//                refusal, a refusal whose code is not a positive number,
//                a command that got no (complete) reply, or that was not
//                sent because its text would break the line protocol,
//   -2           a query that got no (complete) reply or was not sent.
// Every failure is also emitted as commandReplyError in the calling thread,
// except an exchange cut by a stop request, which is no failure of the
// command, and a switch-off without a reply of its own: the first status
// word read after it decides (SwitchOffVerdict), and only an output still on
// (bit 0 set, bit 13 clear) is emitted then, as -1. One that no status word
// decides is told as unanswered (-2) when its owner gives up on it
// (giveUpSwitchOff); what is left at the connection's end, undecided or
// never sent, the owner takes and tells (takeUntoldSwitchOff).
//
// Not re-entrant: one request at a time is written and waited for. The
// supply answers in order, one reply per request; a reply ledger keeps the
// requests not yet settled and ties a line to a request only where its echo
// or a proven order says so. A request whose wait ran out stays owed for a
// while, and its late line is dropped when it comes. Once the lines are out
// of step (a line owed or given up, a stray line, a bare line end for a file
// read), a query without effect goes in front of the next request, and a
// line without an echo is that request's only behind the query's echo (a
// line of the request's own name before that echo is an older one's); a
// switch-off does not wait for that: the query goes behind it, and where its
// acknowledge cannot be told from an owed one, the status word that query
// reads decides. While a switch-off awaits its status word, the query in
// front of a request is one that reads it. A line that settles nothing ends
// no wait and restarts none; only the bytes of an unfinished line do. A wait
// ends only after a last look at what has come meanwhile. Line feeds around a line's
// text belong to the line end; a file text is kept as the supply holds it.
// Only a reply that never ends (no line end within a few waits while it
// keeps coming) or outgrows the size cap closes the connection (outOfStep):
// nothing tells where the next reply would start.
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

    // Asked, in the calling thread, while an exchange waits past its own wait
    // because a line is owed that its reply may come behind. When it
    // returns true (something more urgent waits), that wait ends and the
    // exchange is unanswered.
    void setYieldCheck(std::function<bool()> check) { yieldCheck = std::move(check); }

    // True while a switch-off went unanswered and no status word has told
    // yet whether it was taken (it is reported then, if it was not).
    bool switchOffUndecided() const { return switchOff.awaiting(); }
    // No status word came in the time its owner gives it: a switch-off
    // still undecided is emitted as unanswered (-2), once.
    void giveUpSwitchOff();
    // The connection ends: what is left untold of the last switch-off
    // (Awaiting: unanswered; Unsent: never went out; Told: nothing), for
    // the owner to tell; nothing decides it any more.
    SwitchOffVerdict::Stage takeUntoldSwitchOff();

signals:
    void commandReplyError(QString command, int error);
    // Emitted just before the connection is closed because a reply never
    // ended or outgrew the size cap; in the calling thread.
    void outOfStep();

private:
    // How waiting for a line ended.
    enum class Collected { Line, Silent, Stopped, Deadline, Overlong, Closed };
    // How an exchange ended: its reply line, no reply within its wait, cut
    // by a stop request, or no reply because the connection is closed or
    // was closed.
    enum class Outcome { Reply, NoReply, Stopped, Failed };
    // Whether a request may wait for the replies to be put back in step.
    enum class Urgency { InStep, AtOnce };
    // The time bound of one exchange and the thread whose stop it heeds.
    struct Bounds
    {
        QElapsedTimer clock;
        qint64 deadlineMs = 0;
        // Since the exchange last heard from the supply: its request went
        // out, a line settled something, or an unfinished line grew.
        QElapsedTimer quiet;
        QThread *thread = nullptr;
    };
    // Lines dropped during one exchange, for its log lines (each kind is
    // logged once per exchange).
    struct Drops
    {
        int stale = 0;        // lines that came before the request and answer nothing
        QString firstStale;   // the first non-blank one, as logged
    };
    // What goes with a request while the lines are out of step: a query in
    // front of it, or one behind it, and whether the status word that the
    // one behind reads decides a switch-off.
    struct Resync
    {
        QString lead;
        QString follow;
        bool statusDecides = false;
    };

    // Writes the request, with a resync query where needed, and collects its
    // reply line.
    Outcome exchange(const QString &command, const QString &echo, int waitMs,
                     ReplyLedger::Expect expect, Urgency urgency, QString &line);
    // Writes one request and waits for the line the ledger, or the query
    // behind it, ties to it.
    Outcome request(const QString &command, const QString &echo, int waitMs,
                    ReplyLedger::Expect expect, Urgency urgency, Bounds &bounds, Drops &drops,
                    QString &line, const Resync &resync);
    // The request of `rules` joined the ledger: the switch-off's account of
    // what went out since.
    void noteJoined(const ExchangeRules &rules, const QString &command, ReplyLedger::Expect expect,
                    Urgency urgency);
    // An earlier switch-off that no status word can decide any more.
    void tellSwitchOffUnanswered(const char *why);
    // The exchange, with a failure of the command (no reply, no
    // connection) emitted as commandReplyError with `failureCode`; true
    // only when the reply line came.
    bool exchangeReported(const QString &command, const QString &echo, int waitMs,
                          ReplyLedger::Expect expect, Urgency urgency, int failureCode,
                          QString &reply);
    // Waits for the next complete line: up to `quietMs` since the exchange
    // last heard from the supply (`extraMs` more unless the yield check asks
    // for the wait to end), within the exchange's bound, until the socket
    // closes or the thread is asked to stop.
    Collected nextLine(int quietMs, int extraMs, Bounds &bounds, LineReader::Line &line);
    // Offers the lines already here or in the system's buffers to the
    // ledger. False when the exchange has to end (`outcome` says how).
    bool settleWaiting(const Bounds &bounds, Drops &drops, Outcome &outcome);
    // Offers one line, without the line feeds of its line end (`text`), to
    // the ledger.
    ReplyLedger::Settlement offer(const QByteArray &raw, QString &text);
    // A file read's text as the supply holds it: without the bytes that
    // came before the request, and without the LF of an LF CR line end
    // (told by the byte after the CR, waited for up to `waitMs`).
    QString fileText(const LineReader::Line &line, qint64 staleEnd, int waitMs, const Bounds &bounds);
    static void countStale(const QByteArray &raw, const QString &text, Drops &drops);
    void readAvailable();
    // Writes a request; what the system does not take at once is left to
    // the socket's buffer.
    void writeRequest(const QByteArray &bytes);
    // Bytes wait in the system's buffers that Qt has not read yet.
    bool systemHasBytes() const;
    // Whether bytes have come that are not taken yet: in the socket's
    // buffer, or in the system's, which are then read into the socket's.
    bool arrivedBytes();
    int sendWith(QString &command, int waitMs, Urgency urgency);
    void logDrops(const Drops &drops, const QString &command) const;
    void closeOutOfStep(const QString &command, const QString &why);
    int send(const QString &text, int waitMs = 0, Urgency urgency = Urgency::InStep);
    int query(const QString &text, QString &value, int waitMs = 0);

    QTcpSocket *socket;
    int defaultWait;
    SwitchOffVerdict switchOff;
    LineReader reader;
    ReplyLedger ledger;
    QElapsedTimer clock; // the ledger's time
    std::function<bool()> yieldCheck;
};
