#include "device/tcp_socket_manager.h"

#include "device/line_text.h"
#include "device/reply_ledger.h"
#include "device/secret_mask.h"
#include "device/utf8_size.h"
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
#include <limits>

namespace {

// How long an unanswered line stays owed, in reply waits: its late answer is
// told from a later line's by order until then.
constexpr int OwedWaits = 60;

int owedHold(int waitMs)
{
    return int(qMin<qint64>(std::numeric_limits<int>::max(), qint64(OwedWaits) * waitMs));
}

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

// The reply line without its line end: without the line feeds and stray
// bytes (a NUL's leftovers, an invalid byte) in front of its text and the
// carriage returns and line feeds after it.
QStringView bareLine(const QString &line)
{
    int begin = 0;
    while (begin < line.size()) {
        const ushort c = line.at(begin).unicode();
        if ((c >= 0x20 && c != 0x7F && c != QChar::ReplacementCharacter) || c == '\r')
            break;
        ++begin;
    }
    int end = line.size();
    while (end > begin && isLineEnd(line.at(end - 1)))
        --end;
    return QStringView(line).mid(begin, end - begin);
}

// Whether received text holds more than line feeds: the start of a reply.
bool holdsText(QStringView text)
{
    for (const QChar c : text) {
        if (c != QLatin1Char('\n'))
            return true;
    }
    return false;
}

// The supply echoes a command in its own case: "#MRT:31.5" answers "mrt".
bool echoMatches(QStringView body, QStringView echo)
{
    return body.startsWith(echo, Qt::CaseInsensitive)
           && (body.size() == echo.size() || body.at(echo.size()) == QLatin1Char(':'));
}

// What the reply to `command` repeats in front of its value.
QString echoOf(const QString &command)
{
    QString echo = command.trimmed();
    if (echo.endsWith(QLatin1String(":?")))
        echo.chop(2);
    return echo;
}

// The reads of the EPICS files answer with the bare text.
ReplyLedger::Expect expectFor(const QString &command)
{
    const QString name = command.trimmed().toUpper();
    if (name == QLatin1String("EPICS:DB") || name == QLatin1String("EPICS:PROTOCOLS")
        || name == QLatin1String("EPICS:STARTUP"))
        return ReplyLedger::Expect::FileText;
    return ReplyLedger::Expect::Anything;
}

} // namespace

// The lines sent and not yet answered, in the order sent, beside the
// ledger that tells which of them a reply line answers.
struct TcpSocketManager::Requests
{
    struct Request
    {
        ReplyLedger::Id id = 0;
        QString command;
        // A query sent only to put the replies back in step: its answer is
        // nobody's.
        bool resync = false;
        // Its wait ran out, or its owner stopped waiting: its answer is late.
        bool owed = false;
        QDeadlineTimer wait;
    };
    struct Held
    {
        QString command;
        // Its owner stopped waiting before it went out.
        bool forgotten = false;
    };

    ReplyLedger ledger{nullptr, echoMatches};
    QVector<Request> open;
    // Lines that go out once the query in `open` that puts the replies back
    // in step is answered or its wait runs out.
    QVector<Held> held;
    // The reply under way: it ends by `lineEnd`, and its next piece comes
    // by `lineQuiet`; forever while none is under way.
    QDeadlineTimer lineEnd{QDeadlineTimer::Forever};
    QDeadlineTimer lineQuiet{QDeadlineTimer::Forever};
    // The line the message being delivered answers.
    QString answered;
    bool continues = false;
    // The line whose reply the lines that answer nothing sent go on with
    // (null: none); `lateReply`: that reply was dropped as late, and so is
    // the rest of it.
    QString lastAnswered;
    bool lateReply = false;
    QElapsedTimer clock;

    Requests() { clock.start(); }

    int indexOf(ReplyLedger::Id id) const
    {
        for (int i = 0; i < open.size(); ++i) {
            if (open.at(i).id == id)
                return i;
        }
        return -1;
    }
    bool resyncOpen() const
    {
        return std::any_of(open.cbegin(), open.cend(), [](const Request &r) { return r.resync; });
    }
    // Whether the owner waits for `open[index]`: the last line it sent, and
    // nothing of its is held.
    bool ownerWaitsFor(int index) const
    {
        if (!held.isEmpty() || open.at(index).resync || open.at(index).owed)
            return false;
        for (int i = index + 1; i < open.size(); ++i) {
            if (!open.at(i).resync)
                return false;
        }
        return true;
    }
    void drop(const QVector<ReplyLedger::Id> &ids)
    {
        for (const ReplyLedger::Id id : ids) {
            const int i = indexOf(id);
            if (i >= 0)
                open.remove(i);
        }
    }
    void clear()
    {
        ledger.clear();
        open.clear();
        held.clear();
        lineEnd = QDeadlineTimer(QDeadlineTimer::Forever);
        lineQuiet = QDeadlineTimer(QDeadlineTimer::Forever);
        answered.clear();
        continues = false;
        lastAnswered = QString();
        lateReply = false;
    }
};

TcpSocketManager::TcpSocketManager(QObject *parent)
    : QObject(parent),
      m_timer(new QTimer(this)),
      m_socket(new QTcpSocket(this)),
      m_decoder(QTextCodec::codecForName("UTF-8")->makeDecoder()),
      m_replyTimer(new QTimer(this)),
      m_requests(std::make_unique<Requests>())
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
    m_replyTimer->stop();
    m_requests->clear();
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
    // Lines keep their order behind a query that puts the replies back in
    // step.
    if (!r.held.isEmpty()) {
        r.held.append({command, false});
        return;
    }
    // Lines owed for longer than their hold are given up.
    if (r.ledger.expire(r.clock.elapsed()) > 0)
        r.drop(r.ledger.lostIds());
    // A line is owed: an answer without an echo could be its late one. The
    // supply answers in order, so the answer to a query that no open line
    // shares settles everything before it.
    if (!r.ledger.stepKnown() && !r.resyncOpen()) {
        const QString query = r.ledger.resyncQuery();
        if (!query.isEmpty()) {
            tcpSocketManagerLogger->debug("A line is owed, {} goes first to put the replies back in step", query);
            m_socket->write((query + QStringLiteral("\r\n")).toUtf8());
            Requests::Request resync;
            resync.id = r.ledger.open(query, ReplyLedger::Expect::Value);
            resync.command = query;
            resync.resync = true;
            resync.wait = QDeadlineTimer(m_timeout);
            r.open.append(resync);
            r.held.append({command, false});
            scheduleWait();
            return;
        }
    }
    writeLine(command);
    scheduleWait();
}

void TcpSocketManager::writeLine(const QString &command)
{
    m_socket->write((command + QStringLiteral("\r\n")).toUtf8());
    Requests &r = *m_requests;
    // What comes from now on answers this line or a later one.
    r.lastAnswered = QString();
    r.lateReply = false;
    Requests::Request request;
    request.id = r.ledger.open(echoOf(command), expectFor(command));
    request.command = command;
    request.wait = QDeadlineTimer(m_timeout);
    r.open.append(request);
}

void TcpSocketManager::sendHeld()
{
    Requests &r = *m_requests;
    const QVector<Requests::Held> held = r.held;
    r.held.clear();
    for (const Requests::Held &line : held) {
        writeLine(line.command);
        if (line.forgotten) {
            r.open.last().owed = true;
            r.ledger.markOwed(r.open.last().id, r.clock.elapsed(), owedHold(m_timeout));
        }
    }
}

void TcpSocketManager::dropReply()
{
    tcpSocketManagerLogger->trace("dropReply called");
    Requests &r = *m_requests;
    // A reply that has started is the answer of the oldest line open.
    if (holdsText(m_bufferReply)) {
        m_dropRest = true;
        if (!r.open.isEmpty()) {
            r.ledger.forget(r.open.first().id);
            const bool resync = r.open.first().resync;
            r.open.removeFirst();
            if (resync)
                sendHeld();
        }
    }
    for (Requests::Request &request : r.open) {
        if (!request.owed && !request.resync) {
            request.owed = true;
            r.ledger.markOwed(request.id, r.clock.elapsed(), owedHold(m_timeout));
        }
    }
    for (Requests::Held &line : r.held)
        line.forgotten = true;
    // The rest of a reply already shown is dropped too.
    r.lastAnswered = QString();
    r.lateReply = true;
    clearBuffer();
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
    m_requests->clear();
    clearBuffer();
    m_bufferBytes = 0;
    m_decoder.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
    m_streamMask.reset();
    m_messageSecrets.clear();
    m_afterCr = false;
    m_dropRest = false;
}

void TcpSocketManager::clearBuffer()
{
    m_bufferReply.clear();
    m_bufferSecret.clear();
}

void TcpSocketManager::scheduleWait()
{
    const Requests &r = *m_requests;
    QDeadlineTimer next(QDeadlineTimer::Forever);
    if (!r.lineQuiet.isForever()) {
        // The reply under way answers the oldest line; the later ones wait
        // behind it.
        next = std::min(r.lineEnd, r.lineQuiet);
    } else {
        for (const Requests::Request &request : r.open) {
            if (!request.owed)
                next = std::min(next, request.wait);
        }
    }
    if (next.isForever()) {
        m_replyTimer->stop();
        return;
    }
    m_replyTimer->start(int(qBound<qint64>(0, next.remainingTime(), m_timeout)));
}

void TcpSocketManager::watchReply(bool grew)
{
    Requests &r = *m_requests;
    if (r.open.isEmpty() || !grew)
        return;
    if (r.lineQuiet.isForever())
        r.lineEnd = QDeadlineTimer(qint64(MaxReplyWaits) * m_timeout);
    r.lineQuiet = std::min(r.lineEnd, QDeadlineTimer(m_timeout));
    scheduleWait();
}

void TcpSocketManager::onReplyTimeout()
{
    tcpSocketManagerLogger->trace("onReplyTimeout called");
    Requests &r = *m_requests;
    bool report = false;
    if (!r.lineQuiet.isForever()) {
        if (!r.lineEnd.hasExpired() && !r.lineQuiet.hasExpired()) {
            scheduleWait();
            return;
        }
        // The reply under way is the oldest line's answer, cut short: the
        // rest of it is dropped when it comes.
        tcpSocketManagerLogger->error("The reply has no line end in time, the rest of it is dropped");
        m_dropRest = true;
        clearBuffer();
        r.lineEnd = QDeadlineTimer(QDeadlineTimer::Forever);
        r.lineQuiet = QDeadlineTimer(QDeadlineTimer::Forever);
        if (!r.open.isEmpty()) {
            report = r.ownerWaitsFor(0);
            const bool resync = r.open.first().resync;
            r.ledger.forget(r.open.first().id);
            r.open.removeFirst();
            if (resync)
                sendHeld();
        }
        // The lines behind it get their whole wait from now.
        for (Requests::Request &request : r.open)
            request.wait = std::max(request.wait, QDeadlineTimer(m_timeout));
    } else {
        bool resyncEnded = false;
        for (int i = 0; i < r.open.size(); ++i) {
            Requests::Request &request = r.open[i];
            if (request.owed || !request.wait.hasExpired())
                continue;
            if (request.resync) {
                tcpSocketManagerLogger->warn("No reply to {} within {} ms, the lines after it go out", request.command,
                                             m_timeout);
                resyncEnded = true;
            } else {
                tcpSocketManagerLogger->error("No reply within {} ms", m_timeout);
                report = report || r.ownerWaitsFor(i);
            }
            request.owed = true;
            r.ledger.markOwed(request.id, r.clock.elapsed(), owedHold(m_timeout));
        }
        if (resyncEnded)
            sendHeld();
    }
    scheduleWait();
    if (report)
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
    // Nothing sent on it can be answered any more.
    m_replyTimer->stop();
    m_requests->clear();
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
    m_requests->clear();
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
        // Line feeds alone neither start a reply nor keep it waiting.
        watchReply(holdsText(QStringView(m_bufferReply).mid(appendedAt)));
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
    m_bufferBytes = Utf8Size::of(m_bufferReply);

    // Line by line, each up to its carriage return and the line feed after
    // it. The lines of one read that answer the same line sent, or nothing
    // sent, go out as one message.
    struct Message
    {
        QString text;
        secret_mask::Spans secret;
        QString answers;
        bool answersLine = false;
    };
    QVector<Message> messages;
    Requests &r = *m_requests;
    r.lineEnd = QDeadlineTimer(QDeadlineTimer::Forever);
    r.lineQuiet = QDeadlineTimer(QDeadlineTimer::Forever);
    int lineSpan = 0;
    for (int start = 0; start < complete.size();) {
        int stop = complete.indexOf(QLatin1Char('\r'), start) + 1;
        if (stop < complete.size() && complete.at(stop) == QLatin1Char('\n'))
            ++stop;
        const QString line = complete.mid(start, stop - start);
        const secret_mask::Spans lineSecret = sliceSpans(completeSecret, start, stop, &lineSpan);
        start = stop;
        QString answers;
        if (!settle(line, lineSecret, &answers))
            continue;
        const bool answersLine = !answers.isNull();
        if (messages.isEmpty() || (answersLine && messages.last().answersLine))
            messages.append(Message());
        Message &message = messages.last();
        appendSpans(message.secret, lineSecret, message.text.size());
        message.text += line;
        if (answersLine) {
            message.answers = answers;
            message.answersLine = true;
        }
    }
    watchReply(holdsText(m_bufferReply));
    scheduleWait();

    for (const Message &message : qAsConst(messages)) {
        m_messageSecrets.clear();
        for (const secret_mask::Span &span : message.secret)
            m_messageSecrets.append(message.text.mid(span.begin, span.end - span.begin));
        // `forLog` walks the text once per password: the same one repeated
        // (a log full of its command) counts once.
        m_messageSecrets.removeDuplicates();
        r.continues = !message.answersLine && !r.lastAnswered.isNull();
        if (message.answersLine)
            r.lastAnswered = message.answers;
        r.answered = r.continues ? r.lastAnswered : message.answers;
        emit messageReady(message.text);
        r.answered.clear();
        r.continues = false;
    }
}

bool TcpSocketManager::settle(const QString &line, const secret_mask::Spans &secret, QString *answers)
{
    Requests &r = *m_requests;
    if (r.ledger.expire(r.clock.elapsed()) > 0)
        r.drop(r.ledger.lostIds());
    const QStringView bare = bareLine(line);
    ReplyLedger::Settlement settled = r.ledger.offer(bare);
    // What the supply echoes is its own: an echo that names no line open
    // (another name, or a name typed in another case) is, by order, the
    // answer of the oldest line, like any answer without an echo.
    if (settled.answered == 0 && settled.kind == ReplyLedger::LineKind::Echo && !r.open.isEmpty()
        && !r.open.first().resync)
        settled = r.ledger.offer(QLatin1Char(' ') + bare.toString());
    const QVector<ReplyLedger::Id> lost = r.ledger.lostIds();
    if (tcpSocketManagerLogger->should_log(spdlog::level::debug)) {
        for (const ReplyLedger::Id id : lost) {
            const int i = r.indexOf(id);
            if (i >= 0)
                tcpSocketManagerLogger->debug("{} was not answered, a later line was",
                                              secret_mask::forLog(r.open.at(i).command));
        }
    }
    r.drop(lost);

    const bool log = tcpSocketManagerLogger->should_log(spdlog::level::warn);
    const int index = r.indexOf(settled.answered);
    if (index < 0) {
        if (r.open.isEmpty() && r.held.isEmpty() && !r.lateReply)
            return true; // nothing sent is open: the rest of the last reply, or what the supply sends of itself
        if (r.open.isEmpty() && r.held.isEmpty()) {
            if (log)
                tcpSocketManagerLogger->warn("Rest of a late reply dropped: {}", secret_mask::forLog(line, secret));
            return false;
        }
        // Lines are open, and this one answers none of them.
        if (log)
            tcpSocketManagerLogger->warn("A reply to no line sent dropped: {}", secret_mask::forLog(line, secret));
        return false;
    }

    const Requests::Request request = r.open.at(index);
    r.open.remove(index);
    // The lines still waiting are answered after this one.
    for (Requests::Request &waiting : r.open)
        waiting.wait = std::max(waiting.wait, QDeadlineTimer(m_timeout));
    if (request.resync) {
        tcpSocketManagerLogger->debug("The replies are back in step");
        sendHeld();
        return false;
    }
    r.lastAnswered = QString();
    r.lateReply = request.owed;
    if (request.owed) {
        if (log) {
            tcpSocketManagerLogger->warn("Late reply to {} dropped: {}", secret_mask::forLog(request.command),
                                         secret_mask::forLog(line, secret));
        }
        return false;
    }
    *answers = request.command;
    // A line sent empty is still answered: the message names it.
    if (answers->isNull())
        *answers = QLatin1String("");
    return true;
}
