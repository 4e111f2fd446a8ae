#pragma once

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

#include "device/secret_mask.h"

class QTcpSocket;
class QTextDecoder;
class QTimer;

// Asynchronous client for line-oriented text over TCP, used by the console
// windows for their own connection to the supply. Runs in the thread of its
// owner on Qt's event loop. Commands go out as UTF-8 lines ended by CR LF; a
// reply is everything received up to and including its last carriage return
// (and the line feed right after it), delivered as one `messageReady`; text
// after that carriage return starts the next reply.
//
// Each line sent waits for its reply as long as the connect time-out given
// to `connect`; a line left unanswered ends with `noReply`. Its answer may
// still come: while it is owed, a reply line that echoes its command
// ("#MRT:..." for "MRT") or no command that is waiting is dropped as late,
// and so is any line while nothing waits; a line with no echo ("#AK",
// "#NAK:07") is the reply of the line now waiting. Once a line is answered
// nothing before it is owed, as the supply answers in order. A reply is
// bounded: still without its carriage return `MaxReplyWaits` reply waits
// after its first byte, it ends as `noReply` and the rest of it is dropped;
// past `MaxReplyBytes` the connection is closed as broken.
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
    // when it comes) and the reply of the line sent last (its late answer is
    // dropped like after `noReply`).
    void dropReply();

    // How long a sent line waits for its reply, in ms.
    int replyWait() const { return m_timeout; }

    // `text` as a log line may show it: masked like `secret_mask::forLog`,
    // and without the passwords of the last message, which may have reached
    // it without their word (cut off by a NUL, or by the start of a reply in
    // the middle of their line). For the owners' log lines of what they
    // received.
    QString forLog(const QString &text) const;

    static constexpr qint64 MaxReplyBytes = 16 * 1024 * 1024;
    static constexpr int MaxReplyWaits = 12;
    // Unanswered lines whose late answers are looked out for at most.
    static constexpr int MaxOwed = 8;

signals:
    void connected();
    void disconnected();
    void messageReady(QString message);
    void errorReady(QString error);
    // The line sent last got no reply within `replyWait`, or its reply did
    // not end in time.
    void noReply();

public slots:
    void onTimeout();
    void onHostDetected();
    void onConnected();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    void onReply();

private:
    void onReplyTimeout();
    // A new connection: nothing received or owed before counts.
    void resetStream();
    void clearBuffer();
    void stopWaiting();
    void owe(const QString &command, bool mayBeAnswered);
    // Whether a complete reply line is the late answer to a line that went
    // unanswered; takes that line off the owed ones.
    bool isLate(const QString &line);
    // Keeps the wait of the line sent last going while its reply arrives,
    // within the bound of a reply.
    void watchReply();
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

    // The line sent last and its reply wait.
    QTimer *m_replyTimer;
    bool m_awaitingReply = false;
    QString m_waitingCommand;
    // Its reply has started arriving; it must end by then.
    bool m_replyStarted = false;
    QDeadlineTimer m_replyEnd;
    // The wait under way dropped a late reply that echoed this line's
    // command as well as the unanswered line it was taken for: it may have
    // been this line's own reply.
    bool m_droppedLate = false;
    // A line left unanswered.
    struct Owed
    {
        QString command;
        // Its wait dropped a late reply that may have been its own, so an
        // echo that fits it no better than the line waiting is the waiting
        // line's (a supply that never answers one line would otherwise cost
        // every later line of the same command its reply).
        bool mayBeAnswered = false;
    };
    // Oldest first.
    QVector<Owed> m_owed;
};
