#include "device/ps_comm.h"

#include <QTcpSocket>
#include <QThread>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

#include "device/exchange_rules.h"
#include "device/line_protocol.h"
#include "device/line_rules.h"
#include "device/secret_mask.h"
#include "logging/loggers.h"

namespace {

using line_protocol::kMaxReplyBytes;

// Longest stretch a wait for the supply goes without looking for a stop
// request of its thread: a disconnect waits at most this long for it.
constexpr int SliceMs = 5;

// How much of a dropped line the warning shows.
constexpr int ShownDroppedLength = line_text::kQuotedLength;

const QString epicsRawReads[] = {
    QStringLiteral("EPICS:PROTOCOLS"),
    QStringLiteral("EPICS:DB"),
    QStringLiteral("EPICS:STARTUP"),
};

bool isRawTextRead(const QStringRef &commandText)
{
    for (const QString &name : epicsRawReads) {
        if (commandText == name)
            return true;
    }
    return false;
}

// A carriage return ends a request and a NUL ends what the supply reads of
// it: either inside a command text would let an argument smuggle in a
// second command. Line feeds are allowed (file texts carry them).
bool breaksLineProtocol(const QString &commandText)
{
    return commandText.contains(QLatin1Char('\r')) || commandText.contains(QChar(0));
}

// The refusal code after "NAK:". A code that is not a positive number is
// still a refusal: 0 would read as success and a negative one as "no
// reply", so it is reported as -1.
int refusalCode(const QString &reply)
{
    bool ok = false;
    const int code = reply.midRef(4).toInt(&ok);
    return (ok && code > 0) ? code : -1;
}

// Whether a request may change the supply: a command, or a register write
// (sent as a query). A status word read behind it tells what it did, not
// what an earlier switch-off did.
bool mayChangeSupply(const QString &command, ReplyLedger::Expect expect)
{
    return expect == ReplyLedger::Expect::Acknowledge
           || (command.startsWith(QLatin1String("MEM:")) && command.contains(QLatin1String(":W:")));
}

const QString switchOffCommand = QStringLiteral("MOFF\r");

// Line feeds before and after a line's text belong to its line end.
QByteArray trimLineFeeds(const QByteArray &raw)
{
    int from = 0;
    int to = raw.size();
    while (from < to && raw.at(from) == '\n')
        ++from;
    while (to > from && raw.at(to - 1) == '\n')
        --to;
    return (from == 0 && to == raw.size()) ? raw : raw.mid(from, to - from);
}

// Masked as any logged reply: a console's answer may echo a password
// anywhere in its text. Cut to its head, on one log line.
QString shownLine(const QByteArray &line)
{
    QString shown = secret_mask::forLog(line.left(ShownDroppedLength));
    shown.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    shown.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return shown;
}

} // namespace

PS_Comm::PS_Comm(QTcpSocket *socket, int defaultWaitMs, QObject *parent)
    : QObject(parent), socket(socket), defaultWait(defaultWaitMs), ledger(nullptr, line_rules::echoes, line_rules::resyncQueries())
{
    clock.start();
    ledger.setStrayNameHoldMs(line_protocol::waitsMs(line_protocol::kControlOwedHoldWaits, defaultWaitMs));
}

PS_Comm::~PS_Comm() = default;

void PS_Comm::readAvailable()
{
    const QByteArray chunk = socket->readAll();
    reader.append(chunk);
}

bool PS_Comm::systemHasBytes() const
{
#ifdef Q_OS_UNIX
    // A peek costs one call and reads nothing; Qt's zero-time wait would
    // also arm its notifiers.
    char byte = 0;
    return ::recv(int(socket->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
#else
    return socket->waitForReadyRead(0);
#endif
}

bool PS_Comm::arrivedBytes()
{
    if (socket->bytesAvailable() > 0)
        return true;
    if (!systemHasBytes())
        return false;
    socket->waitForReadyRead(0);
    return socket->bytesAvailable() > 0;
}

void PS_Comm::writeRequest(const QByteArray &bytes)
{
    qint64 done = 0;
#ifdef Q_OS_UNIX
    // Straight to the system when nothing waits in Qt's buffer: Qt's write
    // arms and disarms a write notifier, which wakes the thread's event
    // dispatcher twice per request for nothing (the worker never returns to
    // its event loop during an exchange).
    if (socket->bytesToWrite() == 0) {
        const ssize_t sent = ::send(int(socket->socketDescriptor()), bytes.constData(),
                                    size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0)
            done = sent;
    }
#endif
    if (done < bytes.size()) {
        socket->write(bytes.constData() + done, bytes.size() - done);
        socket->flush();
    }
}

ReplyLedger::Settlement PS_Comm::offer(const QByteArray &raw, QString &text)
{
    text = QString::fromUtf8(trimLineFeeds(raw));
    const ReplyLedger::Settlement settled = ledger.offer(text, clock.elapsed());
    if (settled.answered != 0) {
        if (const auto fate = switchOff.settled(settled.answered, text)) {
            const bool taken = *fate == SwitchOffVerdict::Fate::Accepted;
            psCommLogger->info("The first status word read after the unanswered MOFF says the output is {}: {}",
                               taken ? "off or going down" : "on", taken ? "accepted" : "failed");
            if (!taken)
                emit commandReplyError(switchOffCommand, -1);
        }
    }
    return settled;
}

void PS_Comm::noteJoined(const ExchangeRules &rules, const QString &command, ReplyLedger::Expect expect,
                         Urgency urgency)
{
    if (urgency == Urgency::AtOnce)
        switchOff.joined(rules.requestId());
    else if (mayChangeSupply(command, expect))
        switchOff.changeSent(rules.requestId());
}

void PS_Comm::tellSwitchOffUnanswered(const char *why)
{
    switchOff.told();
    psCommLogger->warn("No status word told whether MOFF was taken ({}); reported as unanswered", why);
    emit commandReplyError(switchOffCommand, -2);
}

void PS_Comm::giveUpSwitchOff()
{
    if (switchOff.awaiting())
        tellSwitchOffUnanswered("none came in time");
}

SwitchOffVerdict::Stage PS_Comm::takeUntoldSwitchOff()
{
    const SwitchOffVerdict::Stage left = switchOff.stage();
    switchOff.told();
    return left;
}

void PS_Comm::countStale(const QByteArray &raw, const QString &text, Drops &drops)
{
    if (text.isEmpty())
        return;
    if (drops.stale++ == 0)
        drops.firstStale = shownLine(raw);
}

void PS_Comm::logDrops(const Drops &drops, const QString &command) const
{
    // `command` still ends in its CR.
    if (drops.stale > 0 && psCommLogger->should_log(spdlog::level::warn))
        psCommLogger->warn("Dropped {} line(s) that came before {}, the first: {}", drops.stale,
                           secret_mask::forLog(command.left(command.size() - 1)), drops.firstStale);
}

QString PS_Comm::fileText(const LineReader::Line &line, qint64 staleEnd, int waitMs, const Bounds &bounds)
{
    // Bytes that came before the request are no part of it; line feeds that
    // came after it are the text's, however the reads cut them.
    QByteArray text = line.bytes.mid(int(std::max<qint64>(0, staleEnd - line.rawStart)));
    if (text.endsWith('\n')) {
        // The supply ends a line with CR LF or with LF CR: an LF before the
        // CR is the text's own only when another LF follows the CR. The
        // byte after the CR decides, whenever it comes within the wait.
        LineReader::LfAfterCr after = line.lfAfterCr;
        QElapsedTimer waited;
        waited.start();
        while (after == LineReader::LfAfterCr::Unknown) {
            // The time is taken before the look, so that a byte that came
            // while the thread was held up is still seen.
            const qint64 left = waitMs - waited.elapsed();
            if (arrivedBytes())
                readAvailable();
            const int next = reader.nextByte();
            if (next >= 0) {
                after = next == '\n' ? LineReader::LfAfterCr::Yes : LineReader::LfAfterCr::No;
                break;
            }
            if (left <= 0 || socket->state() != QAbstractSocket::ConnectedState
                || bounds.thread->isInterruptionRequested())
                break;
            // Something more urgent (a switch-off) waits: the exchange keeps
            // no more than one wait from its request for this byte either.
            if (bounds.clock.elapsed() >= waitMs && yieldCheck && yieldCheck())
                break;
            socket->waitForReadyRead(int(std::min<qint64>(left, SliceMs)));
        }
        if (after != LineReader::LfAfterCr::Yes)
            text.chop(1);
    }
    return QString::fromUtf8(text);
}

PS_Comm::Collected PS_Comm::nextLine(int quietMs, int extraMs, Bounds &bounds, LineReader::Line &line)
{
    // Looked at for every line, so that a burst of lines never holds a
    // stop or outlives the exchange's bound.
    if (bounds.thread->isInterruptionRequested())
        return Collected::Stopped;
    if (bounds.clock.elapsed() > bounds.deadlineMs)
        return Collected::Deadline;
    for (;;) {
        if (reader.takeLine(line)) {
            // The CR LF counts towards the cap.
            if (line.bytes.size() + 2 > kMaxReplyBytes)
                return Collected::Overlong;
            return Collected::Line;
        }
        if (reader.pendingBytes() + 2 > kMaxReplyBytes)
            return Collected::Overlong;
        if (socket->bytesAvailable() > 0) {
            const QByteArray chunk = socket->readAll();
            // Only the bytes of a line under way are a sign of a reply:
            // complete lines restart the wait where they settle something,
            // line feeds never.
            const int lastCr = chunk.lastIndexOf('\r');
            for (int i = lastCr + 1; i < chunk.size(); ++i) {
                if (chunk.at(i) != '\n') {
                    bounds.quiet.restart();
                    break;
                }
            }
            reader.append(chunk);
            continue;
        }
        if (socket->state() != QAbstractSocket::ConnectedState)
            return Collected::Closed;
        if (bounds.thread->isInterruptionRequested())
            return Collected::Stopped;
        // A wait ends only after a last look at what has come meanwhile: a
        // thread held up past its time by a busy machine must not miss a
        // reply that came in time. At the bound, a reply already under way
        // gets no such look: it did not end in time.
        const qint64 left = bounds.deadlineMs - bounds.clock.elapsed();
        if (left <= 0) {
            if (!reader.lineStarted() && arrivedBytes())
                continue;
            return Collected::Deadline;
        }
        // Something more urgent waits (a switch-off): however this reply's
        // bytes trickle, the exchange ends one wait after its request and
        // its line is owed.
        if (bounds.clock.elapsed() >= quietMs && reader.lineStarted() && yieldCheck && yieldCheck())
            return Collected::Silent;
        qint64 quiet = quietMs - bounds.quiet.elapsed();
        if (quiet <= 0) {
            // Past its own wait, the reply may still be held behind an owed
            // line, unless something more urgent waits.
            if (extraMs <= 0 || ledger.owedCount() == 0 || (yieldCheck && yieldCheck()))
                quiet = 0;
            else
                quiet = quietMs + extraMs - bounds.quiet.elapsed();
            if (quiet <= 0) {
                if (arrivedBytes())
                    continue;
                return Collected::Silent;
            }
        }
        // Short slices, so that a stop request is seen while waiting.
        socket->waitForReadyRead(int(std::min({quiet, left, qint64(SliceMs)})));
    }
}

bool PS_Comm::settleWaiting(const Bounds &bounds, Drops &drops, Outcome &outcome)
{
    // Whatever is here already (an unsolicited line, a late reply, the LF
    // of the last reply) came before the request and is no reply to it; a
    // late reply settles its owed request now.
    qint64 taken = 0;
    QByteArray raw;
    QString text;
    qint64 start = 0;
    for (;;) {
        while (reader.takeLine(raw, start)) {
            taken += raw.size() + 1;
            if (offer(raw, text).answered == 0)
                countStale(raw, text, drops);
            if (bounds.thread->isInterruptionRequested()) {
                outcome = Outcome::Stopped;
                return false;
            }
        }
        if (bounds.thread->isInterruptionRequested()) {
            outcome = Outcome::Stopped;
            return false;
        }
        if (taken + reader.pendingBytes() > kMaxReplyBytes || bounds.clock.elapsed() > bounds.deadlineMs) {
            closeOutOfStep(QStringLiteral("the next request"), QStringLiteral("the supply kept sending unasked"));
            outcome = Outcome::Failed;
            return false;
        }
        if (socket->bytesAvailable() <= 0) {
            if (!systemHasBytes())
                break;
            socket->waitForReadyRead(0);
            if (socket->bytesAvailable() <= 0)
                break;
        }
        readAvailable();
    }
    if (socket->state() != QAbstractSocket::ConnectedState) {
        outcome = Outcome::Failed;
        return false;
    }
    return true;
}

PS_Comm::Outcome PS_Comm::request(const QString &command, const QString &echo, int waitMs,
                                  ReplyLedger::Expect expect, Urgency urgency, Bounds &bounds,
                                  Drops &drops, QString &line, const Resync &resync)
{
    const auto shown = [&command] { return secret_mask::forLog(command.left(command.size() - 1)); };
    // Everything received so far, a line under way included, came before
    // the request: the request joins the ledger once those lines are taken.
    const qint64 staleEnd = reader.end();
    QByteArray wire;
    if (!resync.lead.isEmpty())
        wire += resync.lead.toUtf8() + '\r';
    wire += command.toUtf8();
    if (!resync.follow.isEmpty())
        wire += resync.follow.toUtf8() + '\r';
    writeRequest(wire);
    bounds.clock.start();
    bounds.quiet.start();
    bounds.deadlineMs = qint64(line_protocol::kControlReplyWaits) * waitMs;

    ExchangeRules rules(ledger, ExchangeRules::Request{command.left(command.size() - 1), echo, expect,
                                                       resync.lead, resync.follow, resync.statusDecides});
    // While a line is owed, this reply may come behind it: one more wait.
    const int extraMs = (resync.follow.isEmpty() && ledger.owedCount() > 0) ? waitMs : 0;
    LineReader::Line raw;
    QString text;
    bool strayLogged = false;
    bool lateLogged = false;
    for (;;) {
        // Once answered, only the query behind it is waited for.
        const bool answered = rules.answered();
        ExchangeRules::Verdict verdict;
        switch (nextLine(answered ? defaultWait : waitMs, answered ? 0 : extraMs, bounds, raw)) {
        case Collected::Line:
            if (raw.start < staleEnd) {
                if (offer(raw.bytes, text).answered == 0)
                    countStale(raw.bytes, text, drops);
                continue;
            }
            rules.join();
            noteJoined(rules, command, expect, urgency);
            verdict = rules.take(offer(raw.bytes, text), text,
                                 [&] { return fileText(raw, staleEnd, waitMs, bounds); });
            break;
        case Collected::Deadline:
            // A reply that keeps coming and never ends: nothing tells where
            // the next one would start.
            if (reader.lineStarted()) {
                closeOutOfStep(shown(), QStringLiteral("no reply line within %1 ms").arg(bounds.deadlineMs));
                return Outcome::Failed;
            }
            Q_FALLTHROUGH();
        case Collected::Silent:
        case Collected::Stopped:
            verdict = rules.ended(clock.elapsed(),
                                  line_protocol::waitsMs(line_protocol::kControlOwedHoldWaits, defaultWait),
                                  line_protocol::waitsMs(line_protocol::kControlOwedHoldWaits, waitMs),
                                  bounds.thread->isInterruptionRequested());
            noteJoined(rules, command, expect, urgency);
            break;
        case Collected::Overlong:
            closeOutOfStep(shown(), QStringLiteral("the reply passed %1 bytes").arg(kMaxReplyBytes));
            return Outcome::Failed;
        case Collected::Closed:
            return Outcome::Failed;
        }
        if (verdict.kind == ExchangeRules::Verdict::Kind::SendFollow) {
            writeRequest(verdict.line.toUtf8() + '\r');
            psCommLogger->info("A line out of step came during {}; {} goes behind it", shown(), verdict.line);
        }
        if (verdict.restartQuiet)
            bounds.quiet.restart();
        if (verdict.late && !lateLogged) {
            lateLogged = true;
            if (psCommLogger->should_log(spdlog::level::warn))
                psCommLogger->warn("Dropped a late reply before {}: {}", shown(), shownLine(raw.bytes));
        }
        if (verdict.stray && !strayLogged) {
            strayLogged = true;
            if (psCommLogger->should_log(spdlog::level::warn))
                psCommLogger->warn("Dropped a line that does not answer {}: {}", shown(), shownLine(raw.bytes));
        }
        switch (verdict.kind) {
        case ExchangeRules::Verdict::Kind::Wait:
        case ExchangeRules::Verdict::Kind::SendFollow:
            break;
        case ExchangeRules::Verdict::Kind::Reply:
            line = verdict.line;
            return Outcome::Reply;
        case ExchangeRules::Verdict::Kind::NoReply:
            return Outcome::NoReply;
        case ExchangeRules::Verdict::Kind::Stopped:
            return Outcome::Stopped;
        }
    }
}

PS_Comm::Outcome PS_Comm::exchange(const QString &command, const QString &echo, int waitMs,
                                   ReplyLedger::Expect expect, Urgency urgency, QString &line)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return Outcome::Failed;
    Bounds bounds;
    bounds.thread = QThread::currentThread();
    // Once the thread is asked to stop, nothing more goes to the supply.
    if (bounds.thread->isInterruptionRequested())
        return Outcome::Stopped;
    bounds.clock.start();
    bounds.deadlineMs = qint64(line_protocol::kControlReplyWaits) * waitMs;

    // Owed requests whose time is over are taken as never answered.
    ledger.expire(clock.elapsed());
    Drops drops;
    Outcome outcome = Outcome::Failed;
    if (!settleWaiting(bounds, drops, outcome)) {
        logDrops(drops, command);
        return outcome;
    }

    // Out of step, a line without an echo can only be tied to this request
    // behind a query whose echo proves where the lines stand: one goes in
    // front of it, in the same write. A switch-off does not wait behind
    // it: the query goes right behind, so that its reply, or the status
    // word it leaves, is known one round trip later.
    Resync resync;
    if (!ledger.stepKnown()) {
        if (urgency == Urgency::AtOnce) {
            // A query that reads the status word, so that it can decide.
            for (const QString &status : {QStringLiteral("MST"), QStringLiteral("MPLST")}) {
                resync.follow = ledger.resyncQuery(status, QStringView(command).chopped(1));
                if (resync.follow == status)
                    break;
            }
            resync.statusDecides = true;
        } else if (switchOff.awaiting()) {
            // A switch-off awaits the first status word read after it: the
            // query in front reads one, ahead of anything this request does.
            for (const QString &status : {QStringLiteral("MST"), QStringLiteral("MPLST")}) {
                resync.lead = ledger.resyncQuery(status, QStringView(command).chopped(1));
                if (resync.lead == status)
                    break;
            }
        } else {
            resync.lead = ledger.resyncQuery(QStringView(), QStringView(command).chopped(1));
        }
        const QString &query = resync.lead.isEmpty() ? resync.follow : resync.lead;
        if (!query.isEmpty() && psCommLogger->should_log(spdlog::level::info))
            psCommLogger->info("Replies are out of step; {} goes {} {}", query,
                               resync.lead.isEmpty() ? "behind" : "in front of",
                               secret_mask::forLog(command.left(command.size() - 1)));
    }
    if (urgency == Urgency::AtOnce) {
        // The earlier one is told before this one's verdict starts, so that
        // telling it leaves this one in flight.
        if (switchOff.awaiting())
            tellSwitchOffUnanswered("another MOFF went out");
        switchOff.wentOut();
    }
    outcome = request(command, echo, waitMs, expect, urgency, bounds, drops, line, resync);
    logDrops(drops, command);
    return outcome;
}

void PS_Comm::closeOutOfStep(const QString &command, const QString &why)
{
    psCommLogger->error("No usable reply to {}: {}; closing the connection", command, why);
    ledger.clear();
    reader.clear();
    emit outOfStep();
    socket->abort();
}

bool PS_Comm::exchangeReported(const QString &command, const QString &echo, int waitMs,
                               ReplyLedger::Expect expect, Urgency urgency, int failureCode,
                               QString &reply)
{
    switch (exchange(command, echo, waitMs, expect, urgency, reply)) {
    case Outcome::Reply:
        return true;
    case Outcome::Stopped:
        // A stop is no failure of the command: nothing to report.
        return false;
    case Outcome::NoReply:
    case Outcome::Failed:
        emit commandReplyError(command, failureCode);
        return false;
    }
    return false;
}

int PS_Comm::sendCommand(QString &command, int waitMs)
{
    return sendWith(command, waitMs,
                    command == QLatin1String("MOFF") ? Urgency::AtOnce : Urgency::InStep);
}

int PS_Comm::sendWith(QString &command, int waitMs, Urgency urgency)
{
    if (waitMs == 0)
        waitMs = defaultWait;
    const bool unsafe = breaksLineProtocol(command);
    command.append(QLatin1Char('\r'));
    if (unsafe) {
        emit commandReplyError(command, -1);
        return -1;
    }

    QString reply;
    if (urgency == Urgency::AtOnce) {
        const Outcome outcome = exchange(command, QString(), waitMs, ReplyLedger::Expect::Acknowledge, urgency, reply);
        if (switchOff.stage() != SwitchOffVerdict::Stage::InFlight) {
            // Never written: the connection ended or a stop came first. An
            // earlier switch-off still undecided can be decided no more.
            if (switchOff.awaiting())
                tellSwitchOffUnanswered("the connection is ending");
            switchOff.notSent();
            psCommLogger->warn("{} was not sent", secret_mask::forLog(command.left(command.size() - 1)));
            return -1;
        }
        switchOff.exchangeEnded(outcome == Outcome::Reply);
        if (outcome != Outcome::Reply) {
            // Nothing told whether the switch-off was taken (no reply, a
            // stop or the connection's end while it waited): the first
            // status word read after it does, or it is told as unanswered.
            psCommLogger->warn("No reply to {}; the first status word read after it decides",
                               secret_mask::forLog(command.left(command.size() - 1)));
            return -1;
        }
    } else if (!exchangeReported(command, QString(), waitMs, ReplyLedger::Expect::Acknowledge, urgency, -1,
                                 reply)) {
        return -1;
    }
    // The first character is the reply's "#", whatever it holds.
    const QStringRef body = reply.midRef(1);
    if (body == QLatin1String("AK"))
        return 0;
    const int code = body.startsWith(QLatin1String("NAK")) ? refusalCode(body.toString()) : -1;
    emit commandReplyError(command, code);
    return code;
}

int PS_Comm::queryCommand(QString &command, QString &value, int waitMs)
{
    if (waitMs == 0)
        waitMs = defaultWait;
    const bool unsafe = breaksLineProtocol(command);
    // What the reply echoes: the text without any ":?" (shared, not copied,
    // when there is none).
    QString echo = command;
    if (echo.contains(QLatin1String(":?")))
        echo.remove(QLatin1String(":?"));
    command.append(QLatin1Char('\r'));
    if (unsafe) {
        emit commandReplyError(command, -2);
        return -2;
    }

    QString reply;
    const bool raw = isRawTextRead(command.leftRef(command.size() - 1));
    if (!exchangeReported(command, echo, waitMs,
                          raw ? ReplyLedger::Expect::FileText : ReplyLedger::Expect::Value,
                          Urgency::InStep, -2, reply))
        return -2;

    command.chop(1);
    // The file reads answer with the bare text, everything else starts with
    // "#". A refusal keeps its "#" on the file reads too, and must not be
    // taken for the file's text.
    if (!raw || reply.startsWith(QLatin1String("#NAK:")))
        reply.remove(0, 1);

    if (reply.startsWith(echo)) {
        value = reply.mid(echo.size() + 1);
        return 0;
    }
    if (!reply.startsWith(QLatin1String("NAK"))) {
        value = reply;
        return 0;
    }
    const int code = refusalCode(reply);
    emit commandReplyError(command, code);
    return code;
}

int PS_Comm::send(const QString &text, int waitMs, Urgency urgency)
{
    QString command = text;
    return sendWith(command, waitMs, urgency);
}

int PS_Comm::query(const QString &text, QString &value, int waitMs)
{
    QString command = text;
    return queryCommand(command, value, waitMs);
}

// ---- queries without argument ---------------------------------------------

int PS_Comm::readCurrent(QString &value) { return query(QStringLiteral("MRI"), value); }
int PS_Comm::readVoltage(QString &value) { return query(QStringLiteral("MRV"), value); }
int PS_Comm::readMrw(QString &value) { return query(QStringLiteral("MRW"), value); }
int PS_Comm::readDcLink(QString &value) { return query(QStringLiteral("MRP"), value); }
int PS_Comm::readLeakageCurrent(QString &value) { return query(QStringLiteral("MGC"), value); }
int PS_Comm::readTemperature(QString &value) { return query(QStringLiteral("MRT"), value); }
int PS_Comm::readCurrentSetpoint(QString &value) { return query(QStringLiteral("MWI:?"), value); }
int PS_Comm::readVoltageSetpoint(QString &value) { return query(QStringLiteral("MWV:?"), value); }
int PS_Comm::readRampCurrentSetpoint(QString &value) { return query(QStringLiteral("MWIR:?"), value); }
int PS_Comm::readRampVoltageSetpoint(QString &value) { return query(QStringLiteral("MWVR:?"), value); }
int PS_Comm::readSlewRateISetpoint(QString &value) { return query(QStringLiteral("MSRI:?"), value); }
int PS_Comm::readSlewRateVSetpoint(QString &value) { return query(QStringLiteral("MSRV:?"), value); }
int PS_Comm::readStatus(QString &value) { return query(QStringLiteral("MST"), value); }
int PS_Comm::readId(QString &value) { return query(QStringLiteral("MRID"), value); }
int PS_Comm::readPrivileges(QString &value) { return query(QStringLiteral("PASSWORD:?"), value); }
int PS_Comm::readLoopMode(QString &value) { return query(QStringLiteral("LOOP:?"), value); }
int PS_Comm::readUpdateMode(QString &value) { return query(QStringLiteral("UPMODE:?"), value); }
int PS_Comm::readVersion(QString &value) { return query(QStringLiteral("VER"), value); }
int PS_Comm::readCurrentVoltageStatus(QString &value) { return query(QStringLiteral("MPLST"), value); }
int PS_Comm::readTriggerMode(QString &value) { return query(QStringLiteral("TRIG"), value); }
int PS_Comm::readFloatMode(QString &value) { return query(QStringLiteral("SETFLOAT:?"), value); }
int PS_Comm::readLimits(QString &value) { return query(QStringLiteral("MLIMITS:?"), value); }
int PS_Comm::readPolarity(QString &value) { return query(QStringLiteral("POL"), value); }
int PS_Comm::readParallelMode(QString &value) { return query(QStringLiteral("PMODE"), value); }
int PS_Comm::readParallelConnections(QString &value) { return query(QStringLiteral("PCONNECTIONS"), value); }
int PS_Comm::readEpicsDb(QString &value) { return query(QStringLiteral("EPICS:DB"), value); }
int PS_Comm::readEpicsStartup(QString &value) { return query(QStringLiteral("EPICS:STARTUP"), value); }
int PS_Comm::readEpicsProtocols(QString &value) { return query(QStringLiteral("EPICS:PROTOCOLS"), value); }
int PS_Comm::readEpicsLog(QString &value) { return query(QStringLiteral("EPICS:LOG"), value); }
int PS_Comm::readMaxSlewRateI(QString &value) { return query(QStringLiteral("MSRI:MAX:?"), value); }
int PS_Comm::readMaxSlewRateV(QString &value) { return query(QStringLiteral("MSRV:MAX:?"), value); }
int PS_Comm::readSlewRateI(QString &value) { return query(QStringLiteral("MSRI:?"), value); }
int PS_Comm::readSlewRateV(QString &value) { return query(QStringLiteral("MSRV:?"), value); }

// ---- queries with arguments ------------------------------------------------

int PS_Comm::readMemoryCell(QString cell, QString &value)
{
    return query(QStringLiteral("MRG:") + cell, value);
}

int PS_Comm::readRegister(QString address, QString type, QString &value)
{
    return query(QStringLiteral("MEM:") + address + QStringLiteral(":R:") + type, value);
}

int PS_Comm::writeRegister(QString address, QString type, QString &value)
{
    return query(QStringLiteral("MEM:") + address + QStringLiteral(":W:") + type
                     + QLatin1Char(':') + value,
                 value);
}

int PS_Comm::readFault(int n, QString &value)
{
    return query(QStringLiteral("MFT:") + QString::number(n), value);
}

// ---- acknowledged commands without argument -------------------------------

int PS_Comm::moduleOn() { return send(QStringLiteral("MON")); }
int PS_Comm::moduleOff() { return send(QStringLiteral("MOFF"), LongWaitMs, Urgency::AtOnce); }
int PS_Comm::moduleReset() { return send(QStringLiteral("MRESET"), LongWaitMs); }
int PS_Comm::reboot() { return send(QStringLiteral("MREBOOT")); }
int PS_Comm::saveMemory() { return send(QStringLiteral("MSAVE"), LongWaitMs); }
int PS_Comm::waveStart() { return send(QStringLiteral("WAVE:START")); }
int PS_Comm::waveStop() { return send(QStringLiteral("WAVE:STOP")); }
int PS_Comm::waveKeepStart() { return send(QStringLiteral("WAVE:KEEP_START")); }
int PS_Comm::restoreEpicsDb() { return send(QStringLiteral("EPICS:DB:RESTORE")); }
int PS_Comm::restoreEpicsProtocols() { return send(QStringLiteral("EPICS:PROTOCOLS:RESTORE")); }
int PS_Comm::restoreEpicsStartup() { return send(QStringLiteral("EPICS:STARTUP:RESTORE")); }
int PS_Comm::restartEpics() { return send(QStringLiteral("EPICS:RESTART")); }

// ---- acknowledged commands with arguments ---------------------------------

int PS_Comm::writeCurrent(QString value) { return send(QStringLiteral("MWI:") + value); }
int PS_Comm::writeVoltage(QString value) { return send(QStringLiteral("MWV:") + value); }
int PS_Comm::rampCurrent(QString value) { return send(QStringLiteral("MWIR:") + value); }
int PS_Comm::rampVoltage(QString value) { return send(QStringLiteral("MWVR:") + value); }
int PS_Comm::setPassword(QString password) { return send(QStringLiteral("PASSWORD:") + password); }
int PS_Comm::setLoopMode(QString mode) { return send(QStringLiteral("LOOP:") + mode); }
int PS_Comm::setUpdateMode(QString mode) { return send(QStringLiteral("UPMODE:") + mode); }
int PS_Comm::setTriggerMode(QString mode) { return send(QStringLiteral("TRIG:") + mode); }

int PS_Comm::setFloatMode(QString mode)
{
    return send(mode == QLatin1String("N") ? QStringLiteral("SETFLOAT:N")
                                           : QStringLiteral("SETFLOAT:F"));
}

int PS_Comm::writeMemoryCell(QString cell, QString value)
{
    // Cells 3, 4 and 5 make the supply rework its set-up before it answers.
    bool isNumber = false;
    const int number = cell.toInt(&isNumber);
    const bool slowCell = isNumber && number >= 3 && number <= 5;
    return send(QStringLiteral("MWG:") + cell + QLatin1Char(':') + value,
                slowCell ? LongWaitMs : 0);
}

int PS_Comm::setPolarity(QString value)
{
    return send(value == QLatin1String("0") ? QStringLiteral("POL:DIRECT")
                                            : QStringLiteral("POL:INVERT"));
}

int PS_Comm::waveNPeriods(QString count) { return send(QStringLiteral("WAVE:N_PERIODS:") + count); }
int PS_Comm::wavePoints(QString points) { return send(QStringLiteral("WAVE:POINTS:") + points); }
int PS_Comm::waveTrigger(QString mode) { return send(QStringLiteral("WAVE:TRIGGER:") + mode); }
int PS_Comm::writeEpicsDb(QString text) { return send(QStringLiteral("EPICS:DB:") + text); }
int PS_Comm::writeEpicsStartup(QString text) { return send(QStringLiteral("EPICS:STARTUP:") + text); }
int PS_Comm::writeEpicsProtocols(QString text) { return send(QStringLiteral("EPICS:PROTOCOLS:") + text); }
int PS_Comm::epicsConsoleCommand(QString command) { return send(QStringLiteral("EPICS:CONSOLE:") + command); }
int PS_Comm::setSlewRateI(QString rate) { return send(QStringLiteral("MSRI:") + rate); }
int PS_Comm::setSlewRateV(QString rate) { return send(QStringLiteral("MSRV:") + rate); }
int PS_Comm::oscCommand(QString command) { return send(QStringLiteral("OSC:") + command); }
