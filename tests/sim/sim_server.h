#pragma once

// Inside of the simulated supply: the shared state guarded by one mutex and
// the listener with its connections, which live in the simulator's thread.

#include "simulated_supply.h"

#include <QElapsedTimer>
#include <QMap>
#include <QMutex>
#include <QPointer>

class QTcpServer;
class QTimer;

struct SimKnob
{
    enum Kind {
        Refuse, Silent, Delay, Replace, Split, Nul, Append, Drip, Flood, AppendLater, Precede,
        DelayEveryOther, LfCrEnds, DripLineFeeds, Repeat, Trickle
    };
    Kind kind = Refuse;
    QString pattern;
    int times = -1;
    int code = 0;
    int delayMs = 0;
    int offset = 0;
    QByteArray bytes;
    QList<int> cuts;
    int matched = 0; // requests this knob matched so far (DelayEveryOther)

    bool matches(const QString &line) const;
};

struct SimulatedSupply::Shared
{
    mutable QMutex mutex;
    SimState state;
    QList<SimKnob> knobs;
    int dropAfter = -1;
    bool refuseConnections = false;
    bool holdReplies = false;

    QStringList requests;
    QList<qint64> requestTimes;   // parallel to `requests`, on `clock`
    QElapsedTimer clock;
    QMap<int, QStringList> requestsByConnection;
    QMap<int, QByteArray> bytesByConnection;
    QList<int> connectionIds;
    int openConnections = 0;
    int nextConnectionId = 1;

    QList<SimCommandHandler> handlers;

    bool listening = false;
    quint16 port = 0;
    QHostAddress address;
};

// One accepted connection: splits requests at CR, records them, and writes
// replies through a queue so that delayed and split replies keep their order.
class SimClient : public QObject, public SimConnection
{
    Q_OBJECT

public:
    SimClient(int id, QTcpSocket *socket, std::shared_ptr<SimulatedSupply::Shared> shared,
              QObject *parent);
    ~SimClient() override;

    int id() const override { return connectionId; }
    void write(const QByteArray &bytes, int delayMs = 0) override;
    void close() override;
    QTcpSocket *socket() const override { return sock; }
    void flushDue();

signals:
    void gone(int id);

private:
    void onReadyRead();
    void handleLine(const QString &line);
    void scheduleClose();
    void queueStream(int dripMs, qint64 afterMs, const QByteArray &line);
    void startStream(int dripMs, const QByteArray &line);

    struct Pending
    {
        qint64 dueMs;
        QByteArray bytes;
        bool close;
        // Instead of bytes: stream without a line end from then on, one byte
        // every `dripMs`, or as fast as the connection takes them (0); with
        // `bytes`, those over and over.
        bool stream = false;
        int dripMs = 0;
    };

    int connectionId;
    QTcpSocket *sock;
    std::shared_ptr<SimulatedSupply::Shared> d;
    QByteArray input;
    QList<Pending> pending;
    QElapsedTimer clock;
    QTimer *timer;
    bool closing = false;
};

class SimServer : public QObject
{
    Q_OBJECT

public:
    explicit SimServer(std::shared_ptr<SimulatedSupply::Shared> shared);
    ~SimServer() override;

    bool listen(const QHostAddress &address, quint16 port);
    void stopListening();
    void closeAll();
    void writeTo(int connectionId, const QByteArray &bytes);
    // Writes what is due on every connection (after replies were held).
    void flushAll();
    // Writes `line` on every connection every `intervalMs`; 0 stops.
    void repeatNotice(const QByteArray &line, int intervalMs);

private:
    void onNewConnection();

    std::shared_ptr<SimulatedSupply::Shared> d;
    QTcpServer *tcpServer = nullptr;
    QMap<int, QPointer<SimClient>> clients;
    QTimer *noticeTimer = nullptr;
    QByteArray notice;
};
