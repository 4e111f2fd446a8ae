#pragma once

#include <QAbstractSocket>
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

signals:
    void connected();
    void disconnected();
    void messageReady(QString message);
    void errorReady(QString error);

public slots:
    void onTimeout();
    void onHostDetected();
    void onConnected();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    void onReply();

private:
    QTimer *m_timer;
    QTcpSocket *m_socket;
    int m_timeout = 10000;
    QString m_bufferReply;
    // Keeps a character whose bytes arrive in two reads whole.
    std::unique_ptr<QTextDecoder> m_decoder;
};
