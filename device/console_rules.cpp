#include "device/console_rules.h"

#include "device/line_protocol.h"
#include "device/line_rules.h"
#include "device/line_text.h"
#include "logging/loggers.h"

#include <algorithm>
#include <any>

namespace {

using Message = ConsoleRules::Message;
using Place = ConsoleRules::Message::Place;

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
    while (end > begin && line_text::isLineEnd(line.at(end - 1)))
        --end;
    return QStringView(line).mid(begin, end - begin);
}

// Adds a delivered line to the messages: it joins the last message when both
// go with the same reply.
void addLine(QVector<Message> &messages, const QString &text, const secret_mask::Spans &secret,
             const QString &command, Place place)
{
    // A line that goes on with a reply joins it; lines that answer nothing
    // sent join each other.
    const bool joins = !messages.isEmpty() && messages.last().place != Place::Unanswered
                       && ((place == Place::Continues && messages.last().command == command)
                           || (place == Place::OnItsOwn && messages.last().place == Place::OnItsOwn));
    if (!joins)
        messages.append({QString(), {}, command, place});
    Message &message = messages.last();
    secret_mask::appendShifted(message.secret, secret, message.text.size());
    message.text += text;
}

ReplyLedger::Rules consoleLedgerRules()
{
    // The supply echoes a command in its own case, so every name compares
    // without regard to case; a line that names nothing sent says nothing
    // of the order of the answers.
    return ReplyLedger::Rules{Qt::CaseInsensitive, ReplyLedger::Rules::Notices::KeepStep};
}

} // namespace

ConsoleRules::ConsoleRules(int waitMs)
    : ledger(nullptr, echoMatches, line_rules::resyncQueries(), consoleLedgerRules()), wait(waitMs)
{
    ledger.setStrayNameHoldMs(owedHoldMs());
}

void ConsoleRules::reset(int waitMs)
{
    wait = waitMs;
    ledger.clear();
    // A name a stray line showed is kept out of the resync queries only for
    // as long as a line is held owed, so one is always left.
    ledger.setStrayNameHoldMs(owedHoldMs());
    held.clear();
    replyOf = QString();
    replyFate = ReplyFate::Shown;
    replyForm = ReplyForm::Single;
}

int ConsoleRules::owedHoldMs() const
{
    return line_protocol::waitsMs(line_protocol::kConsoleOwedHoldWaits, wait);
}

ConsoleRules::Sent *ConsoleRules::sent(ReplyLedger::Id id)
{
    // Every line opened here carries its Sent; a request without one (none
    // is opened so) is passed over rather than read through.
    return std::any_cast<Sent>(ledger.payload(id));
}

bool ConsoleRules::ownerWaitsFor(ReplyLedger::Id id) const
{
    // The owner waits for the last line it sent, once nothing of its is
    // held.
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

void ConsoleRules::extendWaits(qint64 nowMs)
{
    for (const ReplyLedger::Id id : ledger.openIds()) {
        if (Sent *s = sent(id))
            s->dueMs = std::max(s->dueMs, nowMs + wait);
    }
}

qint64 ConsoleRules::nextDueMs() const
{
    qint64 next = -1;
    for (const ReplyLedger::Id id : ledger.openIds()) {
        const Sent *s = std::any_cast<Sent>(ledger.payload(id));
        if (s && ledger.state(id) != ReplyLedger::State::Owed && (next < 0 || s->dueMs < next))
            next = s->dueMs;
    }
    return next;
}

QStringList ConsoleRules::send(const QString &command, qint64 nowMs)
{
    // Lines keep their order behind a query that puts the replies back in
    // step.
    if (!held.isEmpty()) {
        held.append({command, Held::Owner::Waits});
        return {};
    }
    QStringList writes;
    // Lines owed for longer than their hold are given up.
    ledger.expire(nowMs);
    // Out of step, an answer without an echo could be a late one or a stray
    // one. The supply answers in order, so the echo of a query that no open
    // line shares proves where the lines stand: the line goes out behind it.
    // Nothing is held here, so an earlier such query still open is owed: its
    // answer may never come, and a new one goes.
    if (!ledger.stepKnown()) {
        // Never the command's own name: its answer would settle the query.
        const QString query = ledger.resyncQuery(QStringView(), echoOf(command));
        if (!query.isEmpty()) {
            tcpSocketManagerLogger->debug("The replies are out of step, {} goes first to put them back", query);
            openProof(query, nowMs, writes);
            held.append({command, Held::Owner::Waits});
            return writes;
        }
    }
    writeLine(command, nowMs, writes);
    return writes;
}

void ConsoleRules::writeLine(const QString &command, qint64 nowMs, QStringList &writes)
{
    writes << command;
    // What comes from now on answers this line or a later one.
    replyOf = QString();
    replyFate = ReplyFate::Shown;
    ledger.open(echoOf(command), ReplyLedger::Expect::Anything, Sent{command, Sent::Kind::Command, nowMs + wait});
}

void ConsoleRules::openProof(const QString &query, qint64 nowMs, QStringList &writes)
{
    writes << query;
    ledger.open(query, ReplyLedger::Expect::Resync, Sent{query, Sent::Kind::Proof, nowMs + wait});
}

QStringList ConsoleRules::sendHeld(qint64 nowMs)
{
    QStringList writes;
    const QVector<Held> lines = held;
    held.clear();
    for (const Held &line : lines) {
        writeLine(line.command, nowMs, writes);
        if (line.owner == Held::Owner::Forgot)
            ledger.markOwed(ledger.openIds().last(), nowMs, owedHoldMs());
    }
    return writes;
}

void ConsoleRules::proveEmptyAnswer(qint64 nowMs, QStringList &writes)
{
    // Lines held behind a query already prove it when that query's echo
    // comes.
    if (!held.isEmpty())
        return;
    const QString query = ledger.resyncQuery();
    if (query.isEmpty())
        return;
    tcpSocketManagerLogger->debug("A bare line end came, {} goes behind it to prove what it answers", query);
    openProof(query, nowMs, writes);
}

QStringList ConsoleRules::take(const QString &text, const secret_mask::Spans &secret, qint64 nowMs,
                               QVector<Message> &messages)
{
    const bool log = tcpSocketManagerLogger->should_log(spdlog::level::warn);
    QStringList writes;
    ledger.expire(nowMs);
    const QStringView bare = bareLine(text);
    const ReplyLedger::LineKind kind = ledger.classify(bare);

    // A text after a reply, with nothing sent since: the rest of that reply;
    // so is a refusal after one that began as text or a refusal (a list of
    // lines and refusals), while no line sent waits for it. A notice, an
    // echo or "#AK" is never part of an earlier reply.
    if (!replyOf.isNull()
        && (kind == ReplyLedger::LineKind::Text
            || (kind == ReplyLedger::LineKind::Refusal && replyForm == ReplyForm::Lines && ledger.openCount() == 0
                && held.isEmpty()))) {
        if (replyFate == ReplyFate::Late) {
            if (log)
                tcpSocketManagerLogger->warn("Rest of a late reply dropped: {}", secret_mask::forLog(text, secret));
            return writes;
        }
        addLine(messages, text, secret, replyOf, Place::Continues);
        return writes;
    }

    const ReplyLedger::Settlement settled = ledger.offer(bare);
    // Lines a later line's answer proved unanswered; those whose wait ran
    // out were told already.
    for (const ReplyLedger::Id id : ledger.lostIds()) {
        const Sent *lost = std::any_cast<Sent>(ledger.settledPayload(id));
        if (!lost || lost->kind == Sent::Kind::Proof)
            continue;
        if (tcpSocketManagerLogger->should_log(spdlog::level::debug))
            tcpSocketManagerLogger->debug("{} was not answered, a later line was", secret_mask::forLog(lost->command));
        if (ledger.settledState(id) != ReplyLedger::State::Owed)
            messages.append({QString(), {}, lost->command, Place::Unanswered});
    }
    // Lines whose bare line end the query behind them proved their answer.
    for (const ReplyLedger::Id id : ledger.emptiedIds()) {
        const Sent *emptied = std::any_cast<Sent>(ledger.settledPayload(id));
        if (!emptied || emptied->kind == Sent::Kind::Proof)
            continue;
        if (ledger.settledState(id) == ReplyLedger::State::Owed) {
            if (log)
                tcpSocketManagerLogger->warn("Late empty reply to {} dropped", secret_mask::forLog(emptied->command));
            continue;
        }
        addLine(messages, QStringLiteral("\r\n"), {}, emptied->command, Place::Answers);
    }
    if (settled.emptyFor != 0) {
        proveEmptyAnswer(nowMs, writes);
        return writes;
    }
    if (settled.answered == 0) {
        // A line that names nothing sent, while lines wait: shown on its
        // own, and the answers still come in order behind it. Text after it
        // is the answer of a line that waits, not more of the notice. It is
        // never the rest of a reply dropped as late either.
        if (settled.unasked == ReplyLedger::Settlement::Unasked::Notice
            && (ledger.openCount() > 0 || !held.isEmpty())) {
            replyOf = QString();
            replyFate = ReplyFate::Shown;
            addLine(messages, text, secret, QString(), Place::OnItsOwn);
            return writes;
        }
        if (ledger.openCount() == 0 && held.isEmpty()) {
            if (replyFate == ReplyFate::Late && settled.unasked != ReplyLedger::Settlement::Unasked::Notice) {
                if (log)
                    tcpSocketManagerLogger->warn("Rest of a late reply dropped: {}", secret_mask::forLog(text, secret));
                return writes;
            }
            // Nothing sent is open: what the supply sends of itself (a
            // notice, an answer repeated) stands on its own; plain text after
            // it goes on with it.
            replyOf = QStringLiteral("");
            replyFate = ReplyFate::Shown;
            replyForm = kind == ReplyLedger::LineKind::Text ? ReplyForm::Lines : ReplyForm::Single;
            addLine(messages, text, secret, QString(), Place::OnItsOwn);
            return writes;
        }
        // Lines are open, and this one answers none of them.
        if (log && !bare.isEmpty())
            tcpSocketManagerLogger->warn("A reply to no line sent dropped: {}", secret_mask::forLog(text, secret));
        return writes;
    }

    const Sent *answered = std::any_cast<Sent>(ledger.settledPayload(settled.answered));
    if (!answered)
        return writes;
    const Sent request = *answered;
    const bool owed = ledger.settledState(settled.answered) == ReplyLedger::State::Owed;
    // The lines still waiting are answered after this one.
    extendWaits(nowMs);
    if (request.kind == Sent::Kind::Proof) {
        // Its echo alone settles it, and it is never shown.
        tcpSocketManagerLogger->debug("The replies are back in step");
        replyOf = QString();
        replyFate = ReplyFate::Shown;
        writes << sendHeld(nowMs);
        return writes;
    }
    replyOf = request.command.isNull() ? QStringLiteral("") : request.command;
    replyFate = owed ? ReplyFate::Late : ReplyFate::Shown;
    replyForm = kind == ReplyLedger::LineKind::Text || kind == ReplyLedger::LineKind::Refusal ? ReplyForm::Lines
                                                                                                : ReplyForm::Single;
    if (owed) {
        if (log) {
            tcpSocketManagerLogger->warn("Late reply to {} dropped: {}", secret_mask::forLog(request.command),
                                         secret_mask::forLog(text, secret));
        }
        return writes;
    }
    addLine(messages, text, secret, replyOf, Place::Answers);
    return writes;
}

ConsoleRules::Outcome ConsoleRules::cutReply(Cut why, qint64 nowMs, QStringList &writes)
{
    Outcome outcome;
    // The reply under way is the oldest line's answer.
    const QVector<ReplyLedger::Id> ids = ledger.openIds();
    if (!ids.isEmpty()) {
        const ReplyLedger::Id first = ids.first();
        const bool proof = ledger.expectOf(first) == ReplyLedger::Expect::Resync;
        if (why == Cut::Overdue && !proof) {
            const Sent *s = sent(first);
            if (ownerWaitsFor(first))
                outcome.owner = Outcome::Owner::NoReply;
            else if (s && ledger.state(first) != ReplyLedger::State::Owed)
                outcome.unanswered << s->command;
        }
        ledger.forget(first);
        if (proof)
            writes << sendHeld(nowMs);
    }
    // The lines behind it get their whole wait from now.
    if (why == Cut::Overdue)
        extendWaits(nowMs);
    return outcome;
}

ConsoleRules::Outcome ConsoleRules::waitsRunOut(qint64 nowMs, QStringList &writes)
{
    Outcome outcome;
    bool proofEnded = false;
    for (const ReplyLedger::Id id : ledger.openIds()) {
        Sent *s = sent(id);
        if (!s || ledger.state(id) == ReplyLedger::State::Owed || s->dueMs > nowMs)
            continue;
        if (s->kind == Sent::Kind::Proof) {
            tcpSocketManagerLogger->warn("No reply to {} within {} ms, the lines after it go out", s->command, wait);
            proofEnded = true;
        } else {
            tcpSocketManagerLogger->error("No reply within {} ms", wait);
            if (ownerWaitsFor(id))
                outcome.owner = Outcome::Owner::NoReply;
            else
                outcome.unanswered << s->command;
        }
        ledger.markOwed(id, nowMs, owedHoldMs());
    }
    if (proofEnded)
        writes << sendHeld(nowMs);
    return outcome;
}

void ConsoleRules::dropReplies(qint64 nowMs)
{
    for (const ReplyLedger::Id id : ledger.openIds()) {
        if (ledger.state(id) != ReplyLedger::State::Owed && ledger.expectOf(id) != ReplyLedger::Expect::Resync)
            ledger.markOwed(id, nowMs, owedHoldMs());
    }
    for (Held &line : held)
        line.owner = Held::Owner::Forgot;
    // The rest of a reply already shown is dropped too.
    replyOf = QStringLiteral("");
    replyFate = ReplyFate::Late;
}
