#pragma once

// A simulated power supply for tests and for trying the program without
// hardware. It listens on a loopback TCP port in a thread of its own, so the
// blocking command layer can talk to it from the test's thread, answers every
// command of the control connection in the supply's reply forms and keeps
// state like a supply. Tests can bend its behaviour (refusals, silence, late,
// split or corrupted replies, dropped or refused connections) and read back
// every request it received.
//
// All public methods are thread-safe and may be called from any thread.

#include "sim_state.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTcpSocket;
class QThread;

// One client connection, as seen from the simulator's thread (handed to
// extra command handlers).
class SimConnection
{
public:
    virtual ~SimConnection() = default;
    virtual int id() const = 0;
    // Queues raw bytes behind any reply still pending on this connection.
    virtual void write(const QByteArray &bytes, int delayMs = 0) = 0;
    virtual void close() = 0;
    virtual QTcpSocket *socket() const = 0;
};

// An extra command handler: returns true when it took care of the line
// (including any reply). Runs in the simulator's thread; the state mutex is
// held only for the `state` calls below, not around the handler.
using SimCommandHandler = std::function<bool(SimConnection &connection, const QString &line)>;

class SimulatedSupply : public QObject
{
    Q_OBJECT

public:
    explicit SimulatedSupply(const QString &model = QStringLiteral("KORV-MX"),
                             QObject *parent = nullptr);
    ~SimulatedSupply() override;

    // Listening. Port 0 picks any free port. Returns false when the address
    // cannot be bound.
    bool start(quint16 port = 0, const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    void stop();
    bool isListening() const;
    quint16 port() const;
    QString portText() const { return QString::number(port()); }
    QHostAddress address() const;

    // Model profile: "KORV-MX", "KORV-MX-Q", "KORV-MX-3T4" or "TELU".
    void setModel(const QString &model);
    QString model() const;

    // State access. `state()` is a copy; `updateState` runs `change` under
    // the state mutex.
    SimState state() const;
    void updateState(const std::function<void(SimState &)> &change);

    // Convenience accessors for common state.
    void setFirmwareVersion(const QString &version);
    void setFullModelName(const QString &name);
    void setCapabilities(const QString &words);
    void setMemoryCell(int cell, const QString &value);
    QString memoryCell(int cell) const;
    void setFault(int index, const QString &hexValue);
    void setOutputOn(bool on);
    bool outputOn() const;
    quint32 statusWord() const;
    void setEpicsTexts(const QString &db, const QString &protocols, const QString &startup);
    // The IOC log answered to "EPICS:LOG": generated lines, `bytes` in all.
    void setEpicsLogSize(int bytes);
    // Refusals as "#NAK:07" instead of "#NAK:7" (both forms are in the field).
    void setTwoDigitRefusalCodes(bool on);
    // Registers are kept by number: "0x4010012C" and "0X4010012c" name the
    // same one. An address that is not hexadecimal sets nothing and reads "".
    void setRegister(const QString &address, const QString &value);
    QString registerValue(const QString &address) const;
    // Refuse "WAVE:POINTS" lines with more values than this ("#NAK:30");
    // -1 takes any number.
    void setWavePointsLimit(int count);

    // ---- bench behaviour (SimBench; off by default) ------------------
    // Switches every part on (resistive load, a little noise, mirrored
    // registers, ID from memory, waveform playback, oscilloscope signals)
    // or off; single parts through updateState (`SimState::bench`).
    void setBenchBehaviour(bool on);
    void setLoadOhm(double ohm);
    // Peak noise on readings and samples; 0 keeps them exact.
    void setReadingNoise(double peak);
    // Stops the supply's clock (ramps, waveform, oscilloscope) at `ms`
    // until set again; a negative value lets it run.
    void setClockMs(double ms);

    // ---- fault knobs -------------------------------------------------
    // A pattern matches a request line that equals it or begins with it
    // followed by ":" ("MWG" matches "MWG:4:12"); the empty pattern matches
    // every line. `times` -1 means until cleared, otherwise the knob wears
    // off after that many matching requests.

    // Answer "#NAK:<code>".
    void refuse(const QString &pattern, int code, int times = -1);
    // Answer nothing at all.
    void beSilent(const QString &pattern, int times = -1);
    // Answer after `delayMs`. The replies to later requests wait behind it,
    // as a supply answers in order; with the empty pattern every reply is
    // late by that much.
    void delayReply(const QString &pattern, int delayMs, int times = -1);
    // Answer exactly `bytes` (give the CR LF yourself) instead of the reply.
    void replaceReply(const QString &pattern, const QByteArray &bytes, int times = -1);
    // Write the reply in pieces cut at these byte offsets (a negative offset
    // counts from the end: -1 cuts between CR and LF), `gapMs` apart.
    void splitReply(const QString &pattern, const QList<int> &cuts, int gapMs = 30, int times = -1);
    // Write the reply one byte at a time, `gapMs` apart (a reply that keeps
    // trickling in).
    void trickleReply(const QString &pattern, int gapMs, int times = -1);
    // Put a NUL byte into the reply at this byte offset.
    void insertNul(const QString &pattern, int offset, int times = -1);
    // Write `bytes` right after the reply (they become stale bytes waiting
    // in front of the next reply).
    void appendAfterReply(const QString &pattern, const QByteArray &bytes, int times = -1);
    // The same, `delayMs` after the reply (0: in the same write as the
    // reply's end, as far as the connection goes). Later replies wait
    // behind these bytes.
    void appendAfterReplyIn(const QString &pattern, const QByteArray &bytes, int delayMs,
                            int times = -1);
    // Write `bytes` as soon as the request arrives, in front of the reply
    // (also when the reply is late or never comes): the echo of the same
    // command with another argument, a burst of "#AK" or blank lines
    // (QByteArray::repeated), written whole.
    void precedeReply(const QString &pattern, const QByteArray &bytes, int times = -1);
    // The same, with the reply `leadMs` after these bytes (a stray line or
    // a bare line end that comes just before the reply).
    void strayBeforeReply(const QString &pattern, const QByteArray &bytes, int leadMs, int times = -1);
    // Send the reply again `gapMs` after it (a supply that answers twice);
    // later replies wait behind the copy.
    void repeatReply(const QString &pattern, int gapMs, int times = -1);
    // Write `line` on every open connection every `intervalMs`, whatever was
    // asked and whatever replies are due (a supply's notice); 0 stops it,
    // and so does clearKnobs.
    void repeatNotice(const QByteArray &line, int intervalMs);
    // Instead of the reply, send one byte every `intervalMs` and never a
    // line end, until the connection closes.
    void dripReply(const QString &pattern, int intervalMs, int times = -1);
    // Instead of the reply, send bytes without a line end as fast as the
    // connection takes them, until it closes.
    void floodReply(const QString &pattern, int times = -1);
    // Instead of the reply, send `line` over and over, in writes of about
    // 3 MB as fast as the connection takes them, until it closes (an
    // endless burst of "#AK" or blank lines).
    void floodLines(const QString &pattern, const QByteArray &line, int times = -1);
    // Answer every other matching request (the second, the fourth, ...)
    // `delayMs` late; the replies behind it wait, as with delayReply.
    void delayEveryOther(const QString &pattern, int delayMs, int times = -1);
    // End the reply with LF CR instead of CR LF.
    void endLinesLfCr(const QString &pattern, int times = -1);
    // Instead of the reply, send one LF every `intervalMs`, until the
    // connection closes (the replies to later requests come between them).
    void dripLineFeeds(const QString &pattern, int intervalMs, int times = -1);
    // Write `bytes` now on one connection (-1: on every open connection).
    void sendUnsolicited(const QByteArray &bytes, int connectionId = -1);
    // Answer `count` more requests, then close the connection that got the
    // last one (0: close at the next request without answering).
    // -1 switches it off.
    void dropConnectionAfter(int count);
    // Close every new connection at once.
    void refuseConnections(bool refuse);
    // Close every open connection now.
    void dropAllConnections();
    // Keep every reply back from now on, in order, on every connection,
    // until `releaseReplies` writes them all (a supply that stalls, then
    // answers everything it was asked). Not a knob: clearKnobs leaves it.
    void holdReplies();
    void releaseReplies();
    // How MEM replies name the register (SimState::MemEcho); state, so
    // clearKnobs leaves it.
    void setMemEcho(SimState::MemEcho form);
    // Removes every knob above (not the state, not the records).
    void clearKnobs();

    // ---- records -----------------------------------------------------
    // Request lines without their terminator, in arrival order.
    QStringList requests() const;
    QStringList requests(int connectionId) const;
    // When each request of requests() arrived, in ms on one steady clock.
    QList<qint64> requestTimes() const;
    // Every byte received on a connection, unchanged.
    QByteArray receivedBytes(int connectionId) const;
    QList<int> connectionIds() const;     // in order of connection
    int openConnectionCount() const;
    int lastConnectionId() const;
    void clearRequests();
    // Wait (processing the caller's events) until at least `count` requests
    // have arrived in total / `count` connections were accepted in total.
    bool waitForRequests(int count, int timeoutMs = 5000) const;
    bool waitForConnections(int count, int timeoutMs = 5000) const;
    // Wait the same way until `done` holds; false when the time ran out.
    static bool waitUntil(const std::function<bool()> &done, int timeoutMs);

    // ---- extension ---------------------------------------------------
    // Extra command handlers are asked before the built-in interpreter, in
    // the order they were added.
    void addCommandHandler(const SimCommandHandler &handler);
    // Runs `fn` in the simulator's thread and waits for it (for instance to
    // create another listener there). `context()` lives in that thread and
    // may parent such objects; they go when the simulator is destroyed.
    void runInSimThread(const std::function<void()> &fn);
    QObject *context() const;

    struct Shared;

private:
    std::shared_ptr<Shared> d;
    QThread *thread;
    QObject *server;
};
