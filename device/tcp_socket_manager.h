#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

#include "device/secret_mask.h"

class QTcpSocket;
class QTextDecoder;
class QTimer;

// Asynchronous client for line-oriented text over TCP, used by the console
// windows for their own connection to the supply. Runs in the thread of its
// owner on Qt's event loop. Commands go out as UTF-8 lines ended by CR LF;
// a reply line runs up to its carriage return (and the line feed right after
// it). The lines of one read that answer the same line sent, or nothing sent,
// are delivered as one `messageReady`; text after the last carriage return
// starts the next reply.
//
// The supply answers in order, one line per line sent. The lines sent and
// not yet answered are kept in that order (a `ReplyLedger`): a reply line
// that echoes a line's command ("#MRT:..." for "MRT") answers that line, and
// the lines sent before it are then answered by nothing; a line with no echo
// ("#AK", "#NAK:07", a file text) answers the oldest line still open. Each
// line waits for its answer as long as the connect time-out given to
// `connect`; the line the owner waits for ends with `noReply` when its wait
// runs out. It then stays owed for a bounded time: its answer, should it
// come, is dropped as late, never delivered as another line's. Before a line
// goes out while one is owed, a query without effect is sent first and
// answered, so that an answer without an echo cannot be taken for the owed
// one's. A reply is bounded: still without its carriage return
// `MaxReplyWaits` reply waits after its first byte, it ends as `noReply` and
// the rest of it is dropped; past `MaxReplyBytes` the connection is closed as
// broken. Line feeds alone neither start a reply nor keep it waiting.
class TcpSocketManager : public QObject
{
    Q_OBJECT

public:
    explicit TcpSocketManager(QObject *parent = nullptr);
    ~TcpSocketManager() override;

    // Ends any previous connection, then starts connecting to `ip` (a
    // numeric address) and `port`; the outcome arrives as `connected` or
    // `errorReady` (the latter also when nothing answers within `timeout` ms).
    void connect(QString ip, QString port, int timeout);
    void disconnect();
    // Sends `command` as one line; carriage returns and line feeds inside it
    // are removed first.
    void send(QString command);
    // Forgets a reply that has started arriving (the rest of it is dropped
    // when it comes) and the replies of the lines sent (their late answers
    // are dropped like after `noReply`).
    void dropReply();

    // How long a sent line waits for its reply, in ms.
    int replyWait() const { return m_timeout; }

    // The line, as sent, that the message being delivered by `messageReady`
    // answers; empty for lines that answer nothing sent.
    QString answeredCommand() const;
    // True when the message being delivered goes on with the reply of the
    // line answered last: the lines of a long reply that come in later reads,
    // with nothing sent since. `answeredCommand` then names that line.
    bool continuesReply() const;

    // `text` as a log line may show it: masked like `secret_mask::forLog`,
    // and without the passwords of the last message, which may have reached
    // it without their word (cut off by a NUL, or by the start of a reply in
    // the middle of their line). For the owners' log lines of what they
    // received.
    QString forLog(const QString &text) const;

    static constexpr qint64 MaxReplyBytes = 16 * 1024 * 1024;
    static constexpr int MaxReplyWaits = 12;

signals:
    void connected();
    void disconnected();
    void messageReady(QString message);
    void errorReady(QString error);
    // The line the owner waits for (the one sent last) got no reply within
    // `replyWait`, or its reply did not end in time.
    void noReply();

public slots:
    void onTimeout();
    void onHostDetected();
    void onConnected();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    void onReply();

private:
    struct Requests;

    void onReplyTimeout();
    // A new connection, or none: nothing received or sent before counts.
    void resetStream();
    void clearBuffer();
    void writeLine(const QString &command);
    // Settles what one complete line received (line end included) answers;
    // true when it is delivered, with the line it answers in `answers` (null
    // when it answers nothing sent).
    bool settle(const QString &line, const secret_mask::Spans &secret, QString *answers);
    // Sends the lines that waited for the supply to be back in step.
    void sendHeld();
    // The reply wait or reply bound that ends next.
    void scheduleWait();
    // A reply under way has started or grown (`grew`: by more than line
    // feeds).
    void watchReply(bool grew);
    void closeOverlong();

    QTimer *m_timer;
    QTcpSocket *m_socket;
    int m_timeout = 10000;
    // Text received since the last complete reply: never a carriage return.
    QString m_bufferReply;
    secret_mask::Spans m_bufferSecret;
    // Bytes received since the last carriage return, for the cap.
    qint64 m_bufferBytes = 0;
    // Keeps a character whose bytes arrive in two reads whole.
    std::unique_ptr<QTextDecoder> m_decoder;
    // Finds passwords over everything received, across reads.
    secret_mask::StreamMask m_streamMask;
    // The passwords of the last message, for `forLog`.
    QStringList m_messageSecrets;
    // The last reply ended with a carriage return: a line feed right after
    // it belongs to it.
    bool m_afterCr = false;
    // A reply ended before its line end: what comes up to that line end is
    // dropped.
    bool m_dropRest = false;

    // The reply waits and the bound of the reply under way.
    QTimer *m_replyTimer;
    // The lines sent and not yet answered, in order, and what waits on them.
    std::unique_ptr<Requests> m_requests;
};
