#include "device/tcp_socket_manager.h"

#include "device/console_rules.h"
#include "device/secret_mask.h"
#include "logging/loggers.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTextCodec>
#include <QTextDecoder>
#include <QTimer>
#include <QVector>

#include <algorithm>

namespace {

// The text of a line as received and where passwords stand in it. The
// bytes a NUL cut out of it are looked at too: a password word there still
// makes the rest of its line secret.
void decodeLine(const LineReader::Line &line, QString &text, secret_mask::Spans &secret)
{
    secret_mask::StreamMask mask;
    text.clear();
    secret.clear();
    int from = 0;
    const auto keep = [&](int to) {
        const QString part = QString::fromUtf8(line.bytes.constData() + from, to - from);
        secret_mask::appendShifted(secret, mask.feed(part), text.size());
        text += part;
        from = to;
    };
    for (const LineReader::Drop &drop : line.drops) {
        keep(int(qBound<qint64>(from, drop.at - line.rawStart, line.bytes.size())));
        // The explicit size keeps the text after the NUL the drop starts with.
        mask.feed(QString::fromUtf8(drop.bytes.constData(), drop.bytes.size()));
    }
    keep(line.bytes.size());
}

// Whether received bytes hold more than line feeds after their last CR: a
// reply under way has started or grown.
bool growsALine(const QByteArray &bytes)
{
    for (int i = bytes.lastIndexOf('\r') + 1; i < bytes.size(); ++i) {
        if (bytes.at(i) != '\n')
            return true;
    }
    return false;
}

} // namespace

// What the client keeps beside the rules: the clock the rules are given,
// the bound of the reply under way and the message being delivered.
struct TcpSocketManager::Requests
{
    ConsoleRules rules;
    QElapsedTimer clock;
    // The reply under way: it ends by `lineEnd`, and its next piece comes
    // by `lineQuiet`; forever while none is under way.
    QDeadlineTimer lineEnd{QDeadlineTimer::Forever};
    QDeadlineTimer lineQuiet{QDeadlineTimer::Forever};
    // The message being delivered.
    QString answered;
    bool continues = false;
    // Whether messages are being delivered to the owner, who may send from
    // them.
    enum class Delivery { Idle, Delivering };
    Delivery delivery = Delivery::Idle;

    Requests() { clock.start(); }
    qint64 now() const { return clock.elapsed(); }
    void clearReply()
    {
        lineEnd = QDeadlineTimer(QDeadlineTimer::Forever);
        lineQuiet = QDeadlineTimer(QDeadlineTimer::Forever);
        answered.clear();
        continues = false;
    }
};

TcpSocketManager::TcpSocketManager(QObject *parent)
    : QObject(parent),
      m_timer(new QTimer(this)),
      m_socket(new QTcpSocket(this)),
      m_decoder(QTextCodec::codecForName("UTF-8")->makeDecoder()),
      m_replyTimer(new QTimer(this)),
      m_sliceTimer(new QTimer(this)),
      m_requests(std::make_unique<Requests>())
{
    m_reader.setKeepDrops(true);
    m_replyTimer->setSingleShot(true);
    m_sliceTimer->setSingleShot(true);
    m_sliceTimer->setInterval(0);
    m_socket->setReadBufferSize(ReadBufferBytes);
    QObject::connect(m_sliceTimer, &QTimer::timeout, this, &TcpSocketManager::readSlice);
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
    m_replyTimer->stop();
    m_sliceTimer->stop();
    m_requests->rules.reset(m_timeout);
    m_requests->clearReply();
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

    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        const QString text = QStringLiteral("Socket error, ") + m_socket->errorString();
        tcpSocketManagerLogger->error("{}", text);
        emit errorReady(text);
        return;
    }

    command.remove(QLatin1Char('\r'));
    command.remove(QLatin1Char('\n'));
    Requests &r = *m_requests;
    // What has come already answers the lines sent before this one: it is
    // read and placed first, so that none of it is taken for this line's
    // answer. Not while messages are being delivered: what they came with
    // is placed already, and what came after them waits its turn.
    if (r.delivery == Requests::Delivery::Idle) {
        // Bytes the system holds for the socket come in first (read and
        // handed over at once, without waiting); then what the socket's own
        // buffer holds.
        m_socket->waitForReadyRead(0);
        while (m_socket->bytesAvailable() > 0 && m_socket->state() == QAbstractSocket::ConnectedState)
            readSlice();
        // What was read closed the connection (a line past the cap), and
        // said so.
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
    writeLines(r.rules.send(command, r.now()));
    scheduleWait();
}

void TcpSocketManager::writeLines(const QStringList &lines)
{
    for (const QString &line : lines)
        m_socket->write((line + QStringLiteral("\r\n")).toUtf8());
}

void TcpSocketManager::dropReply()
{
    tcpSocketManagerLogger->trace("dropReply called");
    Requests &r = *m_requests;
    // A reply that has started is the answer of the oldest line open; the
    // rest of it is dropped when it comes.
    if (m_reader.lineStarted()) {
        m_dropBefore = m_reader.end();
        QStringList writes;
        r.rules.cutReply(ConsoleRules::Cut::OwnerDrop, r.now(), writes);
        writeLines(writes);
    }
    r.rules.dropReplies(r.now());
    m_decoder.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
    r.lineEnd = QDeadlineTimer(QDeadlineTimer::Forever);
    r.lineQuiet = QDeadlineTimer(QDeadlineTimer::Forever);
    scheduleWait();
}

QString TcpSocketManager::forLog(const QString &text) const
{
    return secret_mask::forLog(text, secret_mask::spansOf(text, m_messageSecrets));
}

QString TcpSocketManager::answeredCommand() const
{
    return m_requests->answered;
}

bool TcpSocketManager::continuesReply() const
{
    return m_requests->continues;
}

void TcpSocketManager::resetStream()
{
    m_replyTimer->stop();
    m_sliceTimer->stop();
    m_requests->rules.reset(m_timeout);
    m_requests->clearReply();
    m_reader.clear();
    m_dropBefore = -1;
    m_decoder.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
    m_streamMask.reset();
    m_messageSecrets.clear();
}

void TcpSocketManager::scheduleWait()
{
    Requests &r = *m_requests;
    qint64 remaining = -1;
    if (!r.lineQuiet.isForever()) {
        // The reply under way answers the oldest line; the later ones wait
        // behind it.
        remaining = std::min(r.lineEnd, r.lineQuiet).remainingTime();
    } else {
        const qint64 due = r.rules.nextDueMs();
        if (due >= 0)
            remaining = std::max<qint64>(0, due - r.now());
    }
    if (remaining < 0) {
        m_replyTimer->stop();
        return;
    }
    m_replyTimer->start(int(qBound<qint64>(0, remaining, m_timeout)));
}

void TcpSocketManager::watchReply(bool grew)
{
    Requests &r = *m_requests;
    if (!r.rules.anyOpen() || !grew)
        return;
    if (r.lineQuiet.isForever())
        r.lineEnd = QDeadlineTimer(qint64(line_protocol::kConsoleReplyWaits) * m_timeout);
    r.lineQuiet = std::min(r.lineEnd, QDeadlineTimer(m_timeout));
    scheduleWait();
}

void TcpSocketManager::onReplyTimeout()
{
    tcpSocketManagerLogger->trace("onReplyTimeout called");
    Requests &r = *m_requests;
    QStringList writes;
    ConsoleRules::Outcome outcome;
    if (!r.lineQuiet.isForever()) {
        if (!r.lineEnd.hasExpired() && !r.lineQuiet.hasExpired()) {
            scheduleWait();
            return;
        }
        // The reply under way is the oldest line's answer, cut short: the
        // rest of it is dropped when it comes.
        tcpSocketManagerLogger->error("The reply has no line end in time, the rest of it is dropped");
        m_dropBefore = m_reader.end();
        r.lineEnd = QDeadlineTimer(QDeadlineTimer::Forever);
        r.lineQuiet = QDeadlineTimer(QDeadlineTimer::Forever);
        outcome = r.rules.cutReply(ConsoleRules::Cut::Overdue, r.now(), writes);
    } else {
        outcome = r.rules.waitsRunOut(r.now(), writes);
    }
    writeLines(writes);
    scheduleWait();
    for (const QString &command : qAsConst(outcome.unanswered))
        emit lineUnanswered(command);
    if (outcome.owner == ConsoleRules::Outcome::Owner::NoReply)
        emit noReply();
}

void TcpSocketManager::closeOverlong()
{
    const QString text = QStringLiteral("The reply passed %1 bytes without a line end; the connection was closed")
                             .arg(line_protocol::kMaxReplyBytes);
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
    // Nothing sent on it can be answered any more.
    m_replyTimer->stop();
    m_requests->rules.reset(m_timeout);
    m_requests->clearReply();
    emit disconnected();
}

void TcpSocketManager::onError(QAbstractSocket::SocketError error)
{
    // The look for bytes the system holds, before a line goes out, found
    // none within its zero wait: nothing failed.
    if (error == QAbstractSocket::SocketTimeoutError)
        return;
    const QString text = m_socket->errorString();
    tcpSocketManagerLogger->error("onError called, error = {}", text);

    if (error == QAbstractSocket::UnknownSocketError)
        return;

    m_timer->stop();
    // The error is reported instead of the reply.
    m_replyTimer->stop();
    m_requests->rules.reset(m_timeout);
    m_requests->clearReply();
    tcpSocketManagerLogger->error("Socket connection error, {}", text);
    emit errorReady(text);
}

void TcpSocketManager::onReply()
{
    tcpSocketManagerLogger->trace("onReply called");
    // A slice is already due on the next turn of the event loop: one slice
    // a turn.
    if (m_sliceTimer->isActive())
        return;
    readSlice();
}

void TcpSocketManager::readSlice()
{
    const QByteArray bytes = m_socket->read(ReadSliceBytes);
    // What the slice leaves in the socket's buffer is read on the next turn
    // of the event loop, so that the program's other events are handled in
    // between. (What the system still holds comes with its own readyRead.)
    if (m_socket->bytesAvailable() > 0)
        m_sliceTimer->start();
    if (bytes.isEmpty())
        return;

    const bool debug = tcpSocketManagerLogger->should_log(spdlog::level::debug);
    {
        // The log shows the read as it came, up to a NUL; passwords are
        // looked for over everything the supply sent, the bytes after a NUL
        // included.
        const int nul = bytes.indexOf('\0');
        const QString text = m_decoder->toUnicode(nul < 0 ? bytes : bytes.left(nul));
        const secret_mask::Spans textSecret = m_streamMask.feed(text);
        if (nul >= 0)
            m_streamMask.feed(QString::fromUtf8(bytes.constData() + nul, bytes.size() - nul));
        if (debug)
            tcpSocketManagerLogger->debug("reply = {}", secret_mask::forLog(text, textSecret));
    }

    m_reader.append(bytes);

    // Line by line; the lines of one read that belong to the same reply,
    // or to nothing sent, go out as one message.
    QVector<ConsoleRules::Message> messages;
    Requests &r = *m_requests;
    QStringList writes;
    bool complete = false;
    LineReader::Line line;
    while (m_reader.takeLine(line)) {
        if (line.bytes.size() + 2 > line_protocol::kMaxReplyBytes) {
            closeOverlong();
            return;
        }
        complete = true;
        r.lineEnd = QDeadlineTimer(QDeadlineTimer::Forever);
        r.lineQuiet = QDeadlineTimer(QDeadlineTimer::Forever);
        if (line.rawStart < m_dropBefore) {
            if (debug)
                tcpSocketManagerLogger->debug("Rest of a reply that ended before its line end dropped, {} bytes",
                                              line.bytes.size());
            continue;
        }
        QString text;
        secret_mask::Spans secret;
        decodeLine(line, text, secret);
        text += line.lfAfterCr == LineReader::LfAfterCr::Yes ? QStringLiteral("\r\n") : QStringLiteral("\r");
        writes << r.rules.take(text, secret, r.now(), messages);
    }
    writeLines(writes);
    // A line that outgrows the cap ends nothing: nothing tells where the
    // next reply would start.
    if (m_reader.pendingBytes() + m_reader.pendingDroppedBytes() > line_protocol::kMaxReplyBytes) {
        closeOverlong();
        return;
    }
    if (m_reader.lineStarted()) {
        if (debug) {
            QString text;
            secret_mask::Spans secret;
            decodeLine(m_reader.pendingLine(), text, secret);
            tcpSocketManagerLogger->debug("reply is not complete, m_bufferReply = {}", secret_mask::forLog(text, secret));
        }
        // Line feeds alone neither start a reply nor keep it waiting.
        watchReply(complete || growsALine(bytes));
    }
    scheduleWait();

    const Requests::Delivery outer = r.delivery;
    r.delivery = Requests::Delivery::Delivering;
    using Place = ConsoleRules::Message::Place;
    for (const ConsoleRules::Message &message : qAsConst(messages)) {
        if (message.place == Place::Unanswered) {
            emit lineUnanswered(message.command);
            continue;
        }
        if (debug)
            tcpSocketManagerLogger->debug("reply is complete, m_bufferReply = {}",
                                          secret_mask::forLog(message.text, message.secret));
        m_messageSecrets.clear();
        for (const secret_mask::Span &span : message.secret)
            m_messageSecrets.append(message.text.mid(span.begin, span.end - span.begin));
        // `forLog` walks the text once per password: the same one repeated
        // (a log full of its command) counts once.
        m_messageSecrets.removeDuplicates();
        r.answered = message.place == Place::OnItsOwn ? QString() : message.command;
        r.continues = message.place == Place::Continues;
        emit messageReady(message.text);
        r.answered.clear();
        r.continues = false;
    }
    r.delivery = outer;
}
