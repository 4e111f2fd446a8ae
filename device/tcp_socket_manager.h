#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

#include "device/line_protocol.h"
#include "device/line_reader.h"
#include "device/secret_mask.h"

class QTcpSocket;
class QTextDecoder;
class QTimer;

// Asynchronous client for line-oriented text over TCP, used by the console
// windows for their own connection to the supply. Runs in the thread of its
// owner on Qt's event loop. Commands go out as UTF-8 lines ended by CR LF;
// replies are cut into lines by the same `LineReader` as the control
// connection's (a line runs up to its CR and the LF that ends it) and
// decoded line by line. The lines of one read that belong to the same reply
// (the line that answers a line sent and the lines that go on with it), or
// to nothing sent, are delivered as one `messageReady`.
//
// Which line sent a line received answers, what goes on with a reply, when
// a query proves where the lines stand and when a line is given up are the
// `ConsoleRules`: the client hands them every line with the time, writes
// what they say and delivers their messages. The client keeps the socket,
// the reads and the password mask of the log.
//
// A reply is bounded: still without its line end
// `line_protocol::kConsoleReplyWaits` reply waits after its first byte, it
// ends as `noReply` and the rest of it is dropped; past
// `line_protocol::kMaxReplyBytes` the connection is closed as broken. Line
// feeds alone neither start a reply nor keep it waiting. Before a line goes
// out, what has come already is read and delivered, so none of it is taken
// for its answer.
//
// The socket is read in bounded slices, one per turn of the event loop, and
// its read buffer is bounded: a supply that floods lines never holds the
// thread for long, and what it sends beyond waits in the network.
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

    // How many bytes one turn of the event loop reads off the socket, and
    // how many the socket holds before the rest waits in the network.
    static constexpr qint64 ReadSliceBytes = 64 * 1024;
    static constexpr qint64 ReadBufferBytes = 4 * ReadSliceBytes;

signals:
    void connected();
    void disconnected();
    void messageReady(QString message);
    void errorReady(QString error);
    // The line the owner waits for (the one sent last) got no reply within
    // `replyWait`, or its reply did not end in time.
    void noReply();
    // A line sent (`command`, as sent) that the owner does not wait for alone
    // will not be answered: a later line's answer came first, its wait ran
    // out while later lines waited, or its reply did not end in time. Each
    // line is told once, through this or `noReply`.
    void lineUnanswered(QString command);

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
    // Writes each of `lines` with its CR LF.
    void writeLines(const QStringList &lines);
    // Reads one bounded slice off the socket and delivers what it completes;
    // another turn of the event loop reads the rest.
    void readSlice();
    // The reply wait or reply bound that ends next.
    void scheduleWait();
    // A reply under way has started or grown (`grew`: by more than line
    // feeds).
    void watchReply(bool grew);
    void closeOverlong();

    QTimer *m_timer;
    QTcpSocket *m_socket;
    int m_timeout = 10000;
    // The bytes received, cut into lines.
    LineReader m_reader;
    // A reply ended before its line end: the line under way then, which
    // began before this stream position, is dropped when it ends.
    qint64 m_dropBefore = -1;
    // Decodes the reads for the log; keeps a character whose bytes arrive
    // in two reads whole.
    std::unique_ptr<QTextDecoder> m_decoder;
    // Finds passwords over everything received, across reads, for the log
    // lines of the reads.
    secret_mask::StreamMask m_streamMask;
    // The passwords of the last message, for `forLog`.
    QStringList m_messageSecrets;

    // The reply waits and the bound of the reply under way.
    QTimer *m_replyTimer;
    // Runs while bytes the last slice left wait in the socket's buffer.
    QTimer *m_sliceTimer;
    // The console's rules, with the reply under way and the message being
    // delivered.
    std::unique_ptr<Requests> m_requests;
};
