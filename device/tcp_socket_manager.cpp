#include "device/tcp_socket_manager.h"

#include "device/secret_mask.h"
#include "logging/loggers.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTextCodec>
#include <QTextDecoder>
#include <QThread>
#include <QTimer>

TcpSocketManager::TcpSocketManager(QObject *parent)
    : QObject(parent),
      m_timer(new QTimer(this)),
      m_socket(new QTcpSocket(this)),
      m_decoder(QTextCodec::codecForName("UTF-8")->makeDecoder())
{
    QObject::connect(m_timer, &QTimer::timeout, this, &TcpSocketManager::onTimeout);
    QObject::connect(m_socket, &QAbstractSocket::hostFound, this, &TcpSocketManager::onHostDetected);
    QObject::connect(m_socket, &QAbstractSocket::connected, this, &TcpSocketManager::onConnected);
    QObject::connect(m_socket, &QAbstractSocket::disconnected, this, &TcpSocketManager::onDisconnected);
    QObject::connect(m_socket, &QIODevice::readyRead, this, &TcpSocketManager::onReply);
    QObject::connect(m_socket, &QAbstractSocket::errorOccurred, this, &TcpSocketManager::onError,
                     Qt::DirectConnection);

    tcpSocketManagerLogger->info("TcpSocketManager initialized");
}

TcpSocketManager::~TcpSocketManager()
{
    tcpSocketManagerLogger->info("TcpSocketManager destroyed");
}

void TcpSocketManager::connect(QString ip, QString port, int timeout)
{
    tcpSocketManagerLogger->trace("connect called, ip = {}, port = {}, timeout = {}", ip, port, timeout);

    disconnect();
    m_timeout = timeout;

    QHostAddress address;
    if (!address.setAddress(ip)) {
        tcpSocketManagerLogger->error("The host {} is invalid", ip);
        address = QHostAddress();
    }

    // A new connection starts a new reply stream.
    m_bufferReply.clear();
    m_decoder.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());

    m_socket->close();
    m_socket->connectToHost(address, port.toUShort(nullptr, 10), QIODevice::ReadWrite);

    tcpSocketManagerLogger->info("Socket timeout is set to {}, waiting connection", m_timeout);
    m_timer->start(m_timeout);
}

void TcpSocketManager::disconnect()
{
    tcpSocketManagerLogger->trace("disconnect called");

    m_timer->stop();
    m_socket->disconnectFromHost();
    m_socket->close();

    const QAbstractSocket::SocketState state = m_socket->state();
    if (state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState) {
        // An attempt still under way would go on in the background and report
        // its own failure later, after the caller has already been told.
        m_socket->abort();
    } else if (state != QAbstractSocket::UnconnectedState) {
        QThread::sleep(1);
    }
}

void TcpSocketManager::send(QString command)
{
    tcpSocketManagerLogger->trace("send called, send = {}", secret_mask::maskCommand(command));

    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        command.remove(QLatin1Char('\r'));
        command.remove(QLatin1Char('\n'));
        command.append(QStringLiteral("\r\n"));
        m_socket->write(command.toUtf8());
        return;
    }

    const QString text = QStringLiteral("Socket error, ") + m_socket->errorString();
    tcpSocketManagerLogger->error("{}", text);
    emit errorReady(text);
}

void TcpSocketManager::onTimeout()
{
    tcpSocketManagerLogger->trace("onTimeout called");

    m_timer->stop();
    disconnect();
    tcpSocketManagerLogger->error("Timer timeout");
    emit errorReady(QStringLiteral("Timer timeout"));
}

void TcpSocketManager::onHostDetected()
{
    tcpSocketManagerLogger->trace("onHostDetected called");
}

void TcpSocketManager::onConnected()
{
    tcpSocketManagerLogger->trace("onConnected called");

    m_timer->stop();
    emit connected();
}

void TcpSocketManager::onDisconnected()
{
    tcpSocketManagerLogger->trace("onDisconnected called");

    m_timer->stop();
    emit disconnected();
}

void TcpSocketManager::onError(QAbstractSocket::SocketError error)
{
    const QString text = m_socket->errorString();
    tcpSocketManagerLogger->error("onError called, error = {}", text);

    if (error == QAbstractSocket::UnknownSocketError)
        return;

    m_timer->stop();
    tcpSocketManagerLogger->error("Socket connection error, {}", text);
    emit errorReady(text);
}

void TcpSocketManager::onReply()
{
    tcpSocketManagerLogger->trace("onReply called");

    QByteArray bytes = m_socket->readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);

    const QString chunk = m_decoder->toUnicode(bytes);
    m_bufferReply.append(chunk);
    tcpSocketManagerLogger->debug("reply = {}", chunk);

    if (!chunk.contains(QLatin1Char('\r'))) {
        tcpSocketManagerLogger->debug("reply is not complete, m_bufferReply = {}", m_bufferReply);
        return;
    }

    tcpSocketManagerLogger->debug("reply is complete, m_bufferReply = {}", m_bufferReply);
    const QString message = m_bufferReply;
    m_bufferReply.clear();
    emit messageReady(message);
}
