#pragma once

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <memory>

class QTcpSocket;
class QTextDecoder;
class QTimer;

// Asynchronous client for line-oriented text over TCP, used by the console
// windows for their own connection to the supply. Runs in the thread of its
// owner on Qt's event loop. Commands go out as UTF-8 lines ended by CR LF; a
// reply is everything received up to and including the read that brought a
// carriage return, delivered as one `messageReady`.
//
// Each line sent waits for its reply as long as the connect time-out given
// to `connect`; a line left unanswered ends with `noReply`, and the first line
// arriving within one more such wait is taken for its late reply and dropped,
// so it never passes for the answer to the next line. A reply is capped at
// `MaxReplyBytes`: past it the connection is closed as broken.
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
    // Forgets a reply that has started arriving and the reply owed to the
    // line sent last; a late answer to it is dropped like after `noReply`.
    void dropReply();

    // How long a sent line waits for its reply, in ms.
    int replyWait() const { return m_timeout; }

    static constexpr qint64 MaxReplyBytes = 16 * 1024 * 1024;

signals:
    void connected();
    void disconnected();
    void messageReady(QString message);
    void errorReady(QString error);
    // The line sent last got no reply within `replyWait`.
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
    void forgetReply();
    void closeOverlong();
    // The first line of `message` when it is the late reply to a line that
    // went unanswered: dropped, and the rest returned.
    QString withoutOwedLine(QString message);

    QTimer *m_timer;
    QTcpSocket *m_socket;
    int m_timeout = 10000;
    QString m_bufferReply;
    // UTF-8 bytes taken into `m_bufferReply`, for the cap.
    qint64 m_bufferBytes = 0;
    // Keeps a character whose bytes arrive in two reads whole.
    std::unique_ptr<QTextDecoder> m_decoder;
    // The reply wait of the line sent last.
    QTimer *m_replyTimer;
    bool m_awaitingReply = false;
    // A late reply to a line that went unanswered may still come until then.
    bool m_replyOwed = false;
    QDeadlineTimer m_owedUntil;
    // The wait under way already dropped a late reply: the supply answered
    // something, so this wait running out does not make another one owed
    // (a supply that never answers one line would otherwise cost every
    // later line its reply).
    bool m_droppedOwed = false;
};
