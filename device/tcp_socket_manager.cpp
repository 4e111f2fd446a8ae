#include "device/tcp_socket_manager.h"

#include "device/line_rules.h"
#include "device/line_text.h"
#include "device/reply_ledger.h"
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
#include <any>

namespace {

using line_text::isLineEnd;

int owedHold(int waitMs)
{
    return line_protocol::waitsMs(line_protocol::kConsoleOwedHoldWaits, waitMs);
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
        appendSpans(secret, mask.feed(part), text.size());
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

} // namespace

// What the client keeps of each line it sent, in the ledger beside it.
struct Sent
{
    QString command;
    // A query sent only to put the replies back in step: its answer is
    // nobody's.
    bool resync = false;
    // Its answer is due by then (unless owed).
    QDeadlineTimer wait;
};

// One message to deliver: lines of one read that belong together, or a line
// sent that will not be answered.
struct TcpSocketManager::Message
{
    enum class Place {
        Answers,    // the answer of `command`, the line sent
        Continues,  // goes on with the reply of `command` (empty: of lines that answered nothing)
        OnItsOwn,   // answers nothing sent
        Unanswered, // `command` will not be answered; no text
    };
    QString text;
    secret_mask::Spans secret;
    QString command;
    Place place = Place::OnItsOwn;
};

namespace {

// Adds a delivered line to the messages: it joins the last message when both
// go with the same reply.
void addLine(QVector<TcpSocketManager::Message> &messages, const QString &text, const secret_mask::Spans &secret,
             const QString &command, TcpSocketManager::Message::Place place)
{
    using Place = TcpSocketManager::Message::Place;
    // A line that goes on with a reply joins it; lines that answer nothing
    // sent join each other.
    const bool joins = !messages.isEmpty() && messages.last().place != Place::Unanswered
                       && ((place == Place::Continues && messages.last().command == command)
                           || (place == Place::OnItsOwn && messages.last().place == Place::OnItsOwn));
    if (!joins)
        messages.append({QString(), {}, command, place});
    TcpSocketManager::Message &message = messages.last();
    appendSpans(message.secret, secret, message.text.size());
    message.text += text;
}

} // namespace

// The lines sent and not yet answered, in the order sent, with what waits on
// them.
struct TcpSocketManager::Requests
{
    struct Held
    {
        QString command;
        // Its owner stopped waiting before it went out.
        bool forgotten = false;
    };

    // The supply echoes a command in its own case, so every name compares
    // without regard to case; a line that names nothing sent is shown and
    // says nothing of the order of the answers.
    ReplyLedger ledger{nullptr, echoMatches, line_rules::resyncQueries(),
                       ReplyLedger::Rules{Qt::CaseInsensitive, ReplyLedger::Rules::Notices::KeepStep}};
    // Lines that go out once the query that puts the replies back in step
    // is answered or its wait runs out.
    QVector<Held> held;
    // The reply under way: it ends by `lineEnd`, and its next piece comes
    // by `lineQuiet`; forever while none is under way.
    QDeadlineTimer lineEnd{QDeadlineTimer::Forever};
    QDeadlineTimer lineQuiet{QDeadlineTimer::Forever};
    // The message being delivered.
    QString answered;
    bool continues = false;
    // The line whose reply a text that answers nothing sent goes on with:
    // answered after the last line went out (null: none). `replyLate`: that
    // reply was dropped as late, and so is the rest of it.
    QString replyOf;
    bool replyLate = false;
    // How that reply began: with a line that is a whole answer ("#AK", an
    // echo, a notice), after which only plain text goes on with it; or with
    // plain text or a refusal, a reply that may run on in text and refusals.
    enum class ReplyForm { Single, Lines };
    ReplyForm replyForm = ReplyForm::Single;
    QElapsedTimer clock;
    // Whether messages are being delivered to the owner, who may send from
    // them.
    enum class Delivery { Idle, Delivering };
    Delivery delivery = Delivery::Idle;

    Requests() { clock.start(); }

    // Every line this client opens carries its Sent; a request without one
    // (none is opened so) is passed over rather than read through.
    Sent *sent(ReplyLedger::Id id) { return std::any_cast<Sent>(ledger.payload(id)); }
    // Gives every open line at least its whole wait from now.
    void extendWaits(int timeoutMs)
    {
        for (const ReplyLedger::Id id : ledger.openIds()) {
            if (Sent *s = sent(id))
                s->wait = std::max(s->wait, QDeadlineTimer(timeoutMs));
        }
    }
    // Whether the owner waits for the line `id`: the last it sent, and
    // nothing of its is held.
    bool ownerWaitsFor(ReplyLedger::Id id) const
    {
        if (!held.isEmpty() || ledger.expectOf(id) == ReplyLedger::Expect::Resync
            || ledger.state(id) == ReplyLedger::State::Owed)
            return false;
        const QVector<ReplyLedger::Id> ids = ledger.openIds();
        for (int i = ids.indexOf(id) + 1; i < ids.size(); ++i) {
            if (ledger.expectOf(ids.at(i)) != ReplyLedger::Expect::Resync)
                return false;
        }
        return true;
    }
    void clear()
    {
        ledger.clear();
        held.clear();
        lineEnd = QDeadlineTimer(QDeadlineTimer::Forever);
        lineQuiet = QDeadlineTimer(QDeadlineTimer::Forever);
        answered.clear();
        continues = false;
        replyOf = QString();
        replyLate = false;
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
    // A name a stray line showed is kept out of the resync queries only for
    // as long as a line is held owed, so one is always left.
    m_requests->ledger.setStrayNameHoldMs(owedHold(m_timeout));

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
    // Lines keep their order behind a query that puts the replies back in
    // step.
    if (!r.held.isEmpty()) {
        r.held.append({command, false});
        return;
    }
    // Lines owed for longer than their hold are given up.
    r.ledger.expire(r.clock.elapsed());
    // Out of step, an answer without an echo could be a late one or a stray
    // one. The supply answers in order, so the echo of a query that no open
    // line shares proves where the lines stand: the line goes out behind it.
    // Nothing is held here, so an earlier such query still open is owed: its
    // answer may never come, and a new one goes.
    if (!r.ledger.stepKnown()) {
        // Never the command's own name: its answer would settle the query.
        const QString query = r.ledger.resyncQuery(QStringView(), echoOf(command));
        if (!query.isEmpty()) {
            tcpSocketManagerLogger->debug("The replies are out of step, {} goes first to put them back", query);
            m_socket->write((query + QStringLiteral("\r\n")).toUtf8());
            r.ledger.open(query, ReplyLedger::Expect::Resync, Sent{query, true, QDeadlineTimer(m_timeout)});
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
    r.replyOf = QString();
    r.replyLate = false;
    r.ledger.open(echoOf(command), ReplyLedger::Expect::Anything, Sent{command, false, QDeadlineTimer(m_timeout)});
}

void TcpSocketManager::sendHeld()
{
    Requests &r = *m_requests;
    const QVector<Requests::Held> held = r.held;
    r.held.clear();
    for (const Requests::Held &line : held) {
        writeLine(line.command);
        if (line.forgotten)
            r.ledger.markOwed(r.ledger.openIds().last(), r.clock.elapsed(), owedHold(m_timeout));
    }
}

void TcpSocketManager::dropReply()
{
    tcpSocketManagerLogger->trace("dropReply called");
    Requests &r = *m_requests;
    // A reply that has started is the answer of the oldest line open; the
    // rest of it is dropped when it comes.
    if (m_reader.lineStarted()) {
        m_dropBefore = m_reader.end();
        const QVector<ReplyLedger::Id> ids = r.ledger.openIds();
        if (!ids.isEmpty()) {
            const bool resync = r.ledger.expectOf(ids.first()) == ReplyLedger::Expect::Resync;
            r.ledger.forget(ids.first());
            if (resync)
                sendHeld();
        }
    }
    for (const ReplyLedger::Id id : r.ledger.openIds()) {
        if (r.ledger.state(id) != ReplyLedger::State::Owed && r.ledger.expectOf(id) != ReplyLedger::Expect::Resync)
            r.ledger.markOwed(id, r.clock.elapsed(), owedHold(m_timeout));
    }
    for (Requests::Held &line : r.held)
        line.forgotten = true;
    // The rest of a reply already shown is dropped too.
    r.replyOf = QStringLiteral("");
    r.replyLate = true;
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
    m_requests->clear();
    m_reader.clear();
    m_dropBefore = -1;
    m_decoder.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
    m_streamMask.reset();
    m_messageSecrets.clear();
}

void TcpSocketManager::scheduleWait()
{
    Requests &r = *m_requests;
    QDeadlineTimer next(QDeadlineTimer::Forever);
    if (!r.lineQuiet.isForever()) {
        // The reply under way answers the oldest line; the later ones wait
        // behind it.
        next = std::min(r.lineEnd, r.lineQuiet);
    } else {
        for (const ReplyLedger::Id id : r.ledger.openIds()) {
            const Sent *sent = r.sent(id);
            if (sent && r.ledger.state(id) != ReplyLedger::State::Owed)
                next = std::min(next, sent->wait);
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
    if (r.ledger.openCount() == 0 || !grew)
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
    bool report = false;
    // The lines that will not be answered and that the owner does not wait
    // for alone.
    QStringList unanswered;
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
        const QVector<ReplyLedger::Id> ids = r.ledger.openIds();
        if (!ids.isEmpty()) {
            report = r.ownerWaitsFor(ids.first());
            const bool resync = r.ledger.expectOf(ids.first()) == ReplyLedger::Expect::Resync;
            const Sent *first = r.sent(ids.first());
            if (first && !report && !resync && r.ledger.state(ids.first()) != ReplyLedger::State::Owed)
                unanswered.append(first->command);
            r.ledger.forget(ids.first());
            if (resync)
                sendHeld();
        }
        // The lines behind it get their whole wait from now.
        r.extendWaits(m_timeout);
    } else {
        bool resyncEnded = false;
        for (const ReplyLedger::Id id : r.ledger.openIds()) {
            Sent *sent = r.sent(id);
            if (!sent || r.ledger.state(id) == ReplyLedger::State::Owed || !sent->wait.hasExpired())
                continue;
            if (r.ledger.expectOf(id) == ReplyLedger::Expect::Resync) {
                tcpSocketManagerLogger->warn("No reply to {} within {} ms, the lines after it go out", sent->command,
                                             m_timeout);
                resyncEnded = true;
            } else {
                tcpSocketManagerLogger->error("No reply within {} ms", m_timeout);
                if (r.ownerWaitsFor(id))
                    report = true;
                else
                    unanswered.append(sent->command);
            }
            r.ledger.markOwed(id, r.clock.elapsed(), owedHold(m_timeout));
        }
        if (resyncEnded)
            sendHeld();
    }
    scheduleWait();
    for (const QString &command : qAsConst(unanswered))
        emit lineUnanswered(command);
    if (report)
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
    m_requests->clear();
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
    m_requests->clear();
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
    QVector<Message> messages;
    Requests &r = *m_requests;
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
        settle(text, secret, messages);
    }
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
    for (const Message &message : qAsConst(messages)) {
        if (message.place == Message::Place::Unanswered) {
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
        r.answered = message.place == Message::Place::OnItsOwn ? QString() : message.command;
        r.continues = message.place == Message::Place::Continues;
        emit messageReady(message.text);
        r.answered.clear();
        r.continues = false;
    }
    r.delivery = outer;
}

void TcpSocketManager::proveEmptyAnswer()
{
    Requests &r = *m_requests;
    // Lines held behind a query already prove it when that query's echo
    // comes.
    if (!r.held.isEmpty())
        return;
    const QString query = r.ledger.resyncQuery();
    if (query.isEmpty())
        return;
    tcpSocketManagerLogger->debug("A bare line end came, {} goes behind it to prove what it answers", query);
    m_socket->write((query + QStringLiteral("\r\n")).toUtf8());
    r.ledger.open(query, ReplyLedger::Expect::Resync, Sent{query, true, QDeadlineTimer(m_timeout)});
}

void TcpSocketManager::settle(const QString &text, const secret_mask::Spans &secret, QVector<Message> &messages)
{
    using Place = Message::Place;
    Requests &r = *m_requests;
    const bool log = tcpSocketManagerLogger->should_log(spdlog::level::warn);
    r.ledger.expire(r.clock.elapsed());
    const QStringView bare = bareLine(text);
    const ReplyLedger::LineKind kind = r.ledger.classify(bare);

    // A text after a reply, with nothing sent since: the rest of that reply;
    // so is a refusal after one that began as text or a refusal (a list of
    // lines and refusals), while no line sent waits for it. A notice, an
    // echo or "#AK" is never part of an earlier reply.
    if (!r.replyOf.isNull()
        && (kind == ReplyLedger::LineKind::Text
            || (kind == ReplyLedger::LineKind::Refusal && r.replyForm == Requests::ReplyForm::Lines
                && r.ledger.openCount() == 0 && r.held.isEmpty()))) {
        if (r.replyLate) {
            if (log)
                tcpSocketManagerLogger->warn("Rest of a late reply dropped: {}", secret_mask::forLog(text, secret));
            return;
        }
        addLine(messages, text, secret, r.replyOf, Place::Continues);
        return;
    }

    const ReplyLedger::Settlement settled = r.ledger.offer(bare);
    // Lines a later line's answer proved unanswered; those whose wait ran
    // out were told already.
    for (const ReplyLedger::Id id : r.ledger.lostIds()) {
        const Sent *lost = std::any_cast<Sent>(r.ledger.settledPayload(id));
        if (!lost || lost->resync)
            continue;
        if (tcpSocketManagerLogger->should_log(spdlog::level::debug))
            tcpSocketManagerLogger->debug("{} was not answered, a later line was", secret_mask::forLog(lost->command));
        if (r.ledger.settledState(id) != ReplyLedger::State::Owed)
            messages.append({QString(), {}, lost->command, Place::Unanswered});
    }
    // Lines whose bare line end the query behind them proved their answer.
    for (const ReplyLedger::Id id : r.ledger.emptiedIds()) {
        const Sent *emptied = std::any_cast<Sent>(r.ledger.settledPayload(id));
        if (!emptied || emptied->resync)
            continue;
        if (r.ledger.settledState(id) == ReplyLedger::State::Owed) {
            if (log)
                tcpSocketManagerLogger->warn("Late empty reply to {} dropped", secret_mask::forLog(emptied->command));
            continue;
        }
        addLine(messages, QStringLiteral("\r\n"), {}, emptied->command, Place::Answers);
    }
    if (settled.emptyFor != 0) {
        proveEmptyAnswer();
        return;
    }
    if (settled.answered == 0) {
        if (r.ledger.openCount() == 0 && r.held.isEmpty()) {
            if (r.replyLate) {
                if (log)
                    tcpSocketManagerLogger->warn("Rest of a late reply dropped: {}", secret_mask::forLog(text, secret));
                return;
            }
            // Nothing sent is open: what the supply sends of itself (a
            // notice, an answer repeated) stands on its own; plain text after
            // it goes on with it.
            r.replyOf = QStringLiteral("");
            r.replyForm = kind == ReplyLedger::LineKind::Text ? Requests::ReplyForm::Lines
                                                              : Requests::ReplyForm::Single;
            addLine(messages, text, secret, QString(), Place::OnItsOwn);
            return;
        }
        // A line that names nothing sent, while lines wait: shown on its
        // own, and the answers still come in order behind it. Text after it
        // is the answer of a line that waits, not more of the notice.
        if (settled.unasked == ReplyLedger::Settlement::Unasked::Notice) {
            r.replyOf = QString();
            r.replyLate = false;
            addLine(messages, text, secret, QString(), Place::OnItsOwn);
            return;
        }
        // Lines are open, and this one answers none of them.
        if (log && !bare.isEmpty())
            tcpSocketManagerLogger->warn("A reply to no line sent dropped: {}", secret_mask::forLog(text, secret));
        return;
    }

    const Sent *answered = std::any_cast<Sent>(r.ledger.settledPayload(settled.answered));
    if (!answered)
        return;
    const Sent request = *answered;
    const bool owed = r.ledger.settledState(settled.answered) == ReplyLedger::State::Owed;
    // The lines still waiting are answered after this one.
    r.extendWaits(m_timeout);
    if (request.resync) {
        // Its echo alone settles it, and it is never shown.
        tcpSocketManagerLogger->debug("The replies are back in step");
        r.replyOf = QString();
        r.replyLate = false;
        sendHeld();
        return;
    }
    r.replyOf = request.command.isNull() ? QStringLiteral("") : request.command;
    r.replyLate = owed;
    r.replyForm = kind == ReplyLedger::LineKind::Text || kind == ReplyLedger::LineKind::Refusal
                      ? Requests::ReplyForm::Lines
                      : Requests::ReplyForm::Single;
    if (owed) {
        if (log) {
            tcpSocketManagerLogger->warn("Late reply to {} dropped: {}", secret_mask::forLog(request.command),
                                         secret_mask::forLog(text, secret));
        }
        return;
    }
    addLine(messages, text, secret, r.replyOf, Place::Answers);
}
