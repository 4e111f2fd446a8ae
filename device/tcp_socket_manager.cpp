#include "device/tcp_socket_manager.h"

#include "device/secret_mask.h"
#include "logging/loggers.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTextCodec>
#include <QTextDecoder>
#include <QTimer>

TcpSocketManager::TcpSocketManager(QObject *parent)
    : QObject(parent),
      m_timer(new QTimer(this)),
      m_socket(new QTcpSocket(this)),
      m_decoder(QTextCodec::codecForName("UTF-8")->makeDecoder()),
      m_replyTimer(new QTimer(this))
{
    m_replyTimer->setSingleShot(true);
    QObject::connect(m_timer, &QTimer::timeout, this, &TcpSocketManager::onTimeout);
    QObject::connect(m_replyTimer, &QTimer::timeout, this, &TcpSocketManager::onReplyTimeout);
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

    // A new connection starts a new reply stream: nothing of the old one is
    // owed or half received.
    forgetReply();
    m_replyOwed = false;

    m_socket->close();
    m_socket->connectToHost(address, port.toUShort(nullptr, 10), QIODevice::ReadWrite);

    tcpSocketManagerLogger->info("Socket timeout is set to {}, waiting connection", m_timeout);
    m_timer->start(m_timeout);
}

void TcpSocketManager::disconnect()
{
    tcpSocketManagerLogger->trace("disconnect called");

    m_timer->stop();
    m_replyTimer->stop();
    m_awaitingReply = false;
    m_socket->disconnectFromHost();
    m_socket->close();

    // An attempt still under way would go on in the background and report
    // its own failure later, after the caller has already been told. A line
    // not yet written out keeps the socket closing, and a connect is refused
    // while it does; waiting here would only hold the GUI thread, since the
    // event loop is what writes it. Either way the socket is dropped now.
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
}

void TcpSocketManager::send(QString command)
{
    if (tcpSocketManagerLogger->should_log(spdlog::level::trace))
        tcpSocketManagerLogger->trace("send called, send = {}", secret_mask::forLog(command));

    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        command.remove(QLatin1Char('\r'));
        command.remove(QLatin1Char('\n'));
        command.append(QStringLiteral("\r\n"));
        m_socket->write(command.toUtf8());
        m_awaitingReply = true;
        m_droppedOwed = false;
        m_replyTimer->start(m_timeout);
        return;
    }

    const QString text = QStringLiteral("Socket error, ") + m_socket->errorString();
    tcpSocketManagerLogger->error("{}", text);
    emit errorReady(text);
}

void TcpSocketManager::dropReply()
{
    tcpSocketManagerLogger->trace("dropReply called");
    if (m_awaitingReply) {
        m_replyOwed = true;
        m_owedUntil = QDeadlineTimer(m_timeout);
    }
    forgetReply();
}

void TcpSocketManager::forgetReply()
{
    m_replyTimer->stop();
    m_awaitingReply = false;
    m_droppedOwed = false;
    m_bufferReply.clear();
    m_bufferBytes = 0;
    m_decoder.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
}

void TcpSocketManager::onReplyTimeout()
{
    tcpSocketManagerLogger->trace("onReplyTimeout called");
    if (!m_awaitingReply)
        return;
    tcpSocketManagerLogger->error("No reply within {} ms", m_timeout);
    // The answer may still come: the first line within one more wait is
    // taken for it. A wait that has already dropped such a line saw the
    // supply answer, so nothing more is owed.
    const bool owes = !m_droppedOwed;
    forgetReply();
    if (owes) {
        m_replyOwed = true;
        m_owedUntil = QDeadlineTimer(m_timeout);
    }
    emit noReply();
}

void TcpSocketManager::closeOverlong()
{
    const QString text = QStringLiteral("The reply passed %1 bytes without a line end; the connection was closed")
                             .arg(MaxReplyBytes);
    tcpSocketManagerLogger->error("{}", text);
    forgetReply();
    m_replyOwed = false;
    m_timer->stop();
    m_socket->abort();
    emit errorReady(text);
}

QString TcpSocketManager::withoutOwedLine(QString message)
{
    if (!m_replyOwed)
        return message;
    m_replyOwed = false;
    if (m_owedUntil.hasExpired())
        return message;

    int end = message.indexOf(QLatin1Char('\r'));
    if (end < 0)
        return message;
    ++end;
    if (end < message.size() && message.at(end) == QLatin1Char('\n'))
        ++end;
    tcpSocketManagerLogger->warn("Late reply dropped: {}", secret_mask::forLog(message.left(end)));
    if (m_awaitingReply)
        m_droppedOwed = true;
    return message.mid(end);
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
    m_replyTimer->stop();
    m_awaitingReply = false;
    emit disconnected();
}

void TcpSocketManager::onError(QAbstractSocket::SocketError error)
{
    const QString text = m_socket->errorString();
    tcpSocketManagerLogger->error("onError called, error = {}", text);

    if (error == QAbstractSocket::UnknownSocketError)
        return;

    m_timer->stop();
    // The error is reported instead of the reply.
    m_replyTimer->stop();
    m_awaitingReply = false;
    tcpSocketManagerLogger->error("Socket connection error, {}", text);
    emit errorReady(text);
}

void TcpSocketManager::onReply()
{
    tcpSocketManagerLogger->trace("onReply called");

    QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty())
        return;

    // A NUL ends the text of this read; a carriage return after it in the
    // same read still ends the reply, with the line end it came with.
    QString lineEnd;
    const int nul = bytes.indexOf('\0');
    if (nul >= 0) {
        const int cr = bytes.indexOf('\r', nul);
        if (cr >= 0)
            lineEnd = cr + 1 < bytes.size() && bytes.at(cr + 1) == '\n' ? QStringLiteral("\r\n")
                                                                         : QStringLiteral("\r");
        bytes.truncate(nul);
    }

    m_bufferBytes += bytes.size();
    if (m_bufferBytes > MaxReplyBytes) {
        closeOverlong();
        return;
    }

    const QString chunk = m_decoder->toUnicode(bytes) + lineEnd;
    m_bufferReply.append(chunk);
    const bool debug = tcpSocketManagerLogger->should_log(spdlog::level::debug);
    if (debug) {
        // A piece that continues a reply can hold the rest of a password
        // whose word came in an earlier piece, where no mask can see it; the
        // whole reply, masked, follows in the next line.
        const bool continuation = m_bufferReply.size() > chunk.size();
        tcpSocketManagerLogger->debug("reply = {}",
                                      continuation ? QStringLiteral("(%1 more bytes)").arg(bytes.size())
                                                   : secret_mask::forLog(chunk));
    }

    if (!chunk.contains(QLatin1Char('\r'))) {
        if (debug) {
            tcpSocketManagerLogger->debug("reply is not complete, m_bufferReply = {}",
                                          secret_mask::forLog(m_bufferReply));
        }
        // A reply still arriving is not cut at one wait; the cap bounds it.
        if (m_awaitingReply)
            m_replyTimer->start(m_timeout);
        return;
    }

    if (debug) {
        tcpSocketManagerLogger->debug("reply is complete, m_bufferReply = {}",
                                      secret_mask::forLog(m_bufferReply));
    }
    QString message = withoutOwedLine(m_bufferReply);
    m_bufferReply.clear();
    m_bufferBytes = 0;
    if (!message.contains(QLatin1Char('\r'))) {
        // Only the late line ended here; the rest starts the next reply.
        m_bufferReply = message;
        m_bufferBytes = message.toUtf8().size();
        return;
    }
    m_replyTimer->stop();
    m_awaitingReply = false;
    emit messageReady(message);
}
