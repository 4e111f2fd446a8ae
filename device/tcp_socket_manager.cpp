#include "device/tcp_socket_manager.h"

#include "device/line_text.h"
#include "device/secret_mask.h"
#include "logging/loggers.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTextCodec>
#include <QTextDecoder>
#include <QTimer>

#include <algorithm>

namespace {

using line_text::isLineEnd;

// `spans` of a text, as far as they lie in its part from `from` to `to`, in
// that part's positions. `first`, when given, is where the search starts
// and is left at the first span reaching past `to`, so that a walk over
// consecutive parts looks at each span about once.
secret_mask::Spans sliceSpans(const secret_mask::Spans &spans, int from, int to, int *first = nullptr)
{
    secret_mask::Spans part;
    int i = first ? *first : 0;
    for (; i < spans.size() && spans.at(i).begin < to; ++i) {
        const int begin = qMax(spans.at(i).begin, from);
        const int end = qMin(spans.at(i).end, to);
        if (begin < end)
            part.append({begin - from, end - from});
        if (spans.at(i).end > to)
            break;
    }
    if (first)
        *first = i;
    return part;
}

void appendSpans(secret_mask::Spans &spans, const secret_mask::Spans &more, int offset)
{
    for (const secret_mask::Span &span : more) {
        if (!spans.isEmpty() && spans.last().end == span.begin + offset)
            spans.last().end = span.end + offset;
        else
            spans.append({span.begin + offset, span.end + offset});
    }
}

// The reply line without its line end and without stray bytes in front of
// it (a NUL's leftovers, an invalid byte).
QString bareLine(const QString &line)
{
    int begin = 0;
    while (begin < line.size()) {
        const ushort c = line.at(begin).unicode();
        if ((c >= 0x20 && c != 0x7F && c != QChar::ReplacementCharacter) || c == '\r' || c == '\n')
            break;
        ++begin;
    }
    int end = line.size();
    while (end > begin && isLineEnd(line.at(end - 1)))
        --end;
    return line.mid(begin, end - begin);
}

// What a reply line echoes of its command, split at its colons
// ("#MRG:5:12" -> MRG, 5, 12); nothing for a line that echoes no command:
// an acknowledgement, a refusal, plain text.
QStringList echoOf(const QString &line)
{
    // A command's name is short; a long reply (an IOC log) is looked at by
    // its head only.
    const QString bare = bareLine(line.left(line_text::kShownLength));
    if (!bare.startsWith(QLatin1Char('#')) || bare.startsWith(QLatin1String("#AK"))
        || bare.startsWith(QLatin1String("#NAK")))
        return QStringList();
    return bare.mid(1).split(QLatin1Char(':'));
}

// How many leading parts of `command` (without the ":?" of a query) the echo
// repeats; 0 when it names another command.
int echoScore(const QStringList &echo, const QString &command)
{
    QString stem = command.trimmed();
    if (stem.endsWith(QLatin1String(":?")))
        stem.chop(2);
    const QStringList parts = stem.split(QLatin1Char(':'));
    int score = 0;
    while (score < parts.size() && score < echo.size() && !parts.at(score).isEmpty()
           && parts.at(score).compare(echo.at(score).trimmed(), Qt::CaseInsensitive) == 0)
        ++score;
    return score;
}

} // namespace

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

    resetStream();

    m_socket->close();
    m_socket->connectToHost(address, port.toUShort(nullptr, 10), QIODevice::ReadWrite);

    tcpSocketManagerLogger->info("Socket timeout is set to {}, waiting connection", m_timeout);
    m_timer->start(m_timeout);
}

void TcpSocketManager::disconnect()
{
    tcpSocketManagerLogger->trace("disconnect called");

    m_timer->stop();
    stopWaiting();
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
        m_socket->write((command + QStringLiteral("\r\n")).toUtf8());
        // The supply answers in order: the line still waiting is answered
        // before this one, if ever.
        if (m_awaitingReply)
            owe(m_waitingCommand, m_droppedLate);
        stopWaiting();
        m_waitingCommand = command;
        m_awaitingReply = true;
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
    if (!m_bufferReply.isEmpty())
        m_dropRest = true;
    else if (m_awaitingReply)
        owe(m_waitingCommand, m_droppedLate);
    clearBuffer();
    m_decoder.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
    stopWaiting();
}

QString TcpSocketManager::forLog(const QString &text) const
{
    return secret_mask::forLog(text, secret_mask::spansOf(text, m_messageSecrets));
}

void TcpSocketManager::resetStream()
{
    stopWaiting();
    clearBuffer();
    m_bufferBytes = 0;
    m_decoder.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
    m_streamMask.reset();
    m_messageSecrets.clear();
    m_afterCr = false;
    m_dropRest = false;
    m_owed.clear();
}

void TcpSocketManager::clearBuffer()
{
    m_bufferReply.clear();
    m_bufferSecret.clear();
}

void TcpSocketManager::stopWaiting()
{
    m_replyTimer->stop();
    m_awaitingReply = false;
    m_replyStarted = false;
    m_droppedLate = false;
}

void TcpSocketManager::owe(const QString &command, bool mayBeAnswered)
{
    m_owed.append({command, mayBeAnswered});
    while (m_owed.size() > MaxOwed)
        m_owed.removeFirst();
}

bool TcpSocketManager::isLate(const QString &line)
{
    if (m_owed.isEmpty())
        return false;
    const QStringList echo = echoOf(line);
    const int waitingScore = m_awaitingReply ? echoScore(echo, m_waitingCommand) : 0;
    // The unanswered line the echo fits best and at least as well as the
    // line waiting (the same command sent again comes second); one that may
    // have had its reply claims it only when it fits better.
    int owedIndex = -1;
    int owedScore = 0;
    for (int i = 0; i < m_owed.size(); ++i) {
        const int score = echoScore(echo, m_owed.at(i).command);
        const bool claims = score > waitingScore || (score == waitingScore && !m_owed.at(i).mayBeAnswered);
        if (claims && score > owedScore) {
            owedScore = score;
            owedIndex = i;
        }
    }
    // A line without an echo answers the line waiting; with nothing waiting
    // it can only be late. An echo that an unanswered line claims, or that
    // fits neither, is not the waiting line's reply.
    const bool late = echo.isEmpty() ? !m_awaitingReply : owedIndex >= 0 || waitingScore == 0;
    if (!late)
        return false;
    m_owed.removeAt(owedIndex >= 0 ? owedIndex : 0);
    if (m_awaitingReply && waitingScore > 0 && owedScore == waitingScore)
        m_droppedLate = true;
    return true;
}

void TcpSocketManager::watchReply()
{
    // Until its first byte the reply waits one reply wait from the send.
    if (!m_awaitingReply || m_bufferReply.isEmpty())
        return;
    if (!m_replyStarted) {
        m_replyStarted = true;
        m_replyEnd = QDeadlineTimer(qint64(MaxReplyWaits) * m_timeout);
    }
    m_replyTimer->start(int(qBound<qint64>(0, m_replyEnd.remainingTime(), m_timeout)));
}

void TcpSocketManager::onReplyTimeout()
{
    tcpSocketManagerLogger->trace("onReplyTimeout called");
    if (!m_awaitingReply)
        return;
    // A reply that has started is the answer, cut short: the rest of it is
    // dropped when it comes. Without any byte the answer may still come.
    const bool started = !m_bufferReply.isEmpty();
    if (started) {
        tcpSocketManagerLogger->error("The reply has no line end in time, the rest of it is dropped");
        m_dropRest = true;
        clearBuffer();
    } else {
        tcpSocketManagerLogger->error("No reply within {} ms", m_timeout);
    }
    const bool mayBeAnswered = m_droppedLate;
    const QString command = m_waitingCommand;
    stopWaiting();
    if (!started)
        owe(command, mayBeAnswered);
    emit noReply();
}

void TcpSocketManager::closeOverlong()
{
    const QString text = QStringLiteral("The reply passed %1 bytes without a line end; the connection was closed")
                             .arg(MaxReplyBytes);
    tcpSocketManagerLogger->error("{}", text);
    m_timer->stop();
    resetStream();
    m_socket->abort();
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
    stopWaiting();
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
    stopWaiting();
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
    QByteArray dropped;
    QString lineEnd;
    const int nul = bytes.indexOf('\0');
    if (nul >= 0) {
        dropped = bytes.mid(nul);
        const int cr = dropped.indexOf('\r');
        if (cr >= 0)
            lineEnd = cr + 1 < dropped.size() && dropped.at(cr + 1) == '\n' ? QStringLiteral("\r\n")
                                                                             : QStringLiteral("\r");
        bytes.truncate(nul);
    }

    m_bufferBytes += bytes.size();
    if (m_bufferBytes > MaxReplyBytes) {
        closeOverlong();
        return;
    }

    // Passwords are looked for over everything the supply sent, the bytes
    // after a NUL included: a password word there still makes the rest of
    // its line secret.
    const QString text = m_decoder->toUnicode(bytes);
    const secret_mask::Spans textSecret = m_streamMask.feed(text);
    if (!dropped.isEmpty())
        m_streamMask.feed(QString::fromUtf8(dropped.constData(), dropped.size()));
    const QString chunk = text + lineEnd;
    const bool debug = tcpSocketManagerLogger->should_log(spdlog::level::debug);
    if (debug)
        tcpSocketManagerLogger->debug("reply = {}", secret_mask::forLog(chunk, textSecret));

    int from = 0;
    if (m_afterCr && chunk.startsWith(QLatin1Char('\n')))
        from = 1;
    if (!chunk.isEmpty())
        m_afterCr = false;
    if (m_dropRest && from < chunk.size()) {
        const int cr = chunk.indexOf(QLatin1Char('\r'), from);
        int end = cr < 0 ? chunk.size() : cr + 1;
        if (cr >= 0) {
            m_dropRest = false;
            if (end < chunk.size() && chunk.at(end) == QLatin1Char('\n'))
                ++end;
            else if (end == chunk.size())
                m_afterCr = true;
        }
        if (debug)
            tcpSocketManagerLogger->debug("Rest of a reply that ended before its line end dropped, {} characters",
                                          end - from);
        from = end;
    }
    const int appendedAt = m_bufferReply.size();
    m_bufferReply += chunk.midRef(from);
    appendSpans(m_bufferSecret, sliceSpans(textSecret, from, chunk.size()), appendedAt);

    if (m_bufferReply.indexOf(QLatin1Char('\r'), appendedAt) < 0) {
        if (debug) {
            tcpSocketManagerLogger->debug("reply is not complete, m_bufferReply = {}",
                                          secret_mask::forLog(m_bufferReply, m_bufferSecret));
        }
        watchReply();
        return;
    }

    if (debug) {
        tcpSocketManagerLogger->debug("reply is complete, m_bufferReply = {}",
                                      secret_mask::forLog(m_bufferReply, m_bufferSecret));
    }
    // The reply runs to its last carriage return; what follows starts the
    // next one.
    int end = m_bufferReply.lastIndexOf(QLatin1Char('\r')) + 1;
    if (end < m_bufferReply.size() && m_bufferReply.at(end) == QLatin1Char('\n'))
        ++end;
    else if (end == m_bufferReply.size())
        m_afterCr = true;
    const QString complete = m_bufferReply.left(end);
    const secret_mask::Spans completeSecret = sliceSpans(m_bufferSecret, 0, end);
    m_bufferSecret = sliceSpans(m_bufferSecret, end, m_bufferReply.size());
    m_bufferReply.remove(0, end);
    m_bufferBytes = m_bufferReply.toUtf8().size();

    // Line by line, each up to its carriage return and the line feed after it.
    QString message;
    secret_mask::Spans messageSecret;
    int lineSpan = 0;
    for (int start = 0; start < complete.size();) {
        int stop = complete.indexOf(QLatin1Char('\r'), start) + 1;
        if (stop < complete.size() && complete.at(stop) == QLatin1Char('\n'))
            ++stop;
        const QString line = complete.mid(start, stop - start);
        const secret_mask::Spans lineSecret = sliceSpans(completeSecret, start, stop, &lineSpan);
        start = stop;
        if (isLate(line)) {
            tcpSocketManagerLogger->warn("Late reply dropped: {}", secret_mask::forLog(line, lineSecret));
            continue;
        }
        appendSpans(messageSecret, lineSecret, message.size());
        message += line;
        if (m_awaitingReply) {
            stopWaiting();
            m_owed.clear();
        }
    }
    watchReply();
    if (message.isEmpty())
        return;
    m_messageSecrets.clear();
    for (const secret_mask::Span &span : qAsConst(messageSecret))
        m_messageSecrets.append(message.mid(span.begin, span.end - span.begin));
    // `forLog` walks the text once per password: the same one repeated
    // (a log full of its command) counts once.
    m_messageSecrets.removeDuplicates();
    emit messageReady(message);
}
