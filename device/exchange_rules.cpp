#include "device/exchange_rules.h"

#include <utility>

#include "device/line_rules.h"
#include "device/secret_mask.h"
#include "logging/loggers.h"

ExchangeRules::ExchangeRules(ReplyLedger &ledger, Request request)
    : ledger(ledger), request(std::move(request)),
      phase(this->request.lead.isEmpty() ? Phase::Awaiting : Phase::BehindLead)
{
}

void ExchangeRules::join()
{
    if (id != 0)
        return;
    if (!request.lead.isEmpty())
        leadId = ledger.open(request.lead, ReplyLedger::Expect::Resync);
    // Its line comes after the lead's echo: one of its name before that is
    // an older request's.
    id = ledger.openBehind(leadId, request.echo, request.expect);
    if (!request.follow.isEmpty())
        followId = ledger.open(request.follow, ReplyLedger::Expect::Resync);
}

ExchangeRules::Verdict ExchangeRules::sendFollow()
{
    // A query sent behind the request once the lines went out of step
    // during the exchange: its echo tells whether the request's line came.
    Verdict verdict;
    const QString query = ledger.resyncQuery(QStringView(), request.name);
    if (query.isEmpty())
        return verdict;
    followId = ledger.open(query, ReplyLedger::Expect::Resync);
    verdict.kind = Verdict::Kind::SendFollow;
    verdict.line = query;
    verdict.restartQuiet = true;
    return verdict;
}

ExchangeRules::Verdict ExchangeRules::take(const ReplyLedger::Settlement &settled, const QString &text,
                                           const std::function<QString()> &fileOf)
{
    const bool file = request.expect == ReplyLedger::Expect::FileText;
    Verdict verdict;
    if (settled.answered == id) {
        answer = file ? fileOf() : text;
        if (followId == 0 || !ledger.isOpen(followId)) {
            verdict.kind = Verdict::Kind::Reply;
            verdict.line = answer;
            return verdict;
        }
        phase = Phase::Answered;
        verdict.restartQuiet = true;
        return verdict;
    }
    if (followId != 0 && !ledger.isOpen(followId))
        return settledBehind(text);
    if (settled.answered == leadId && leadId != 0) {
        phase = Phase::Awaiting;
        verdict.restartQuiet = true;
        return verdict;
    }
    if (settled.answered != 0) {
        // The echo of a request sent before this one: every line that came
        // before it is older than that request's answer (the supply answers
        // in order), so none of them is this request's.
        candidates.clear();
        verdict.restartQuiet = true;
        verdict.late = true;
        return verdict;
    }
    if (phase != Phase::Answered && ledger.isOpen(id)) {
        if (settled.emptyFor == id) {
            // An empty file, or a stray blank line before the text: the
            // query behind it tells.
            return followId == 0 ? sendFollow() : verdict;
        }
        // A line the request could take, but that came out of step (its
        // own line could still come behind it): the query behind the
        // request tells.
        if (settled.stray && phase == Phase::Awaiting && settled.kind != ReplyLedger::LineKind::Echo
            && ReplyLedger::takes(request.expect, settled.kind, text.isEmpty())) {
            candidates.append({text, file ? fileOf() : text});
            if (followId == 0)
                verdict = sendFollow();
        }
        // A line that names no open request and no command (a notice): a
        // query whose wait ends with nothing else takes it, as any reply
        // without its echo. A line that names a command is some request's
        // answer (a late one, a copy, another register's) and never this
        // one's value.
        if (settled.stray && phase == Phase::Awaiting && settled.kind == ReplyLedger::LineKind::Echo
            && request.expect == ReplyLedger::Expect::Value
            && !line_rules::isCommandName(line_rules::nameOf(QStringView(text).mid(1)).trimmed()))
            strayValue = text;
    }
    verdict.stray = settled.stray && !text.isEmpty();
    return verdict;
}

ExchangeRules::Verdict ExchangeRules::settledBehind(const QString &followLine)
{
    Verdict verdict;
    verdict.kind = Verdict::Kind::Reply;
    if (phase == Phase::Answered) {
        verdict.line = answer;
        return verdict;
    }
    if (ledger.emptiedIds().contains(id))
        return verdict;
    // Owed requests settled by the same echo could have taken as many of
    // the lines: the last one is the request's only when there is one line
    // more.
    int owedBefore = 0;
    for (const ReplyLedger::Id lostId : ledger.lostIds())
        owedBefore += lostId != id && lostId != leadId ? 1 : 0;
    const bool file = request.expect == ReplyLedger::Expect::FileText;
    if (!candidates.isEmpty() && candidates.size() == owedBefore + 1) {
        verdict.line = file ? candidates.last().file : candidates.last().text;
        return verdict;
    }
    const auto shown = [this] { return secret_mask::forLog(request.name); };
    if (request.statusDecides) {
        if (const auto status = line_rules::StatusWord::fromReply(followLine)) {
            const bool off = status->switchOffTaken();
            psCommLogger->info("The reply to {} cannot be told from an owed one; the status word {} says the "
                               "output is {}",
                               shown(), QString::number(status->bits(), 16).toUpper(),
                               off ? (status->outputOn() ? "being brought down" : "off") : "on");
            // Output on: a failed switch-off. A refusal among the lines may
            // be an owed request's as well (the count above did not tie it
            // to this one), so its code is not reported as the switch-off's.
            if (off)
                verdict.line = QStringLiteral("#AK");
            return verdict;
        }
    }
    if (!candidates.isEmpty() && psCommLogger->should_log(spdlog::level::warn))
        psCommLogger->warn("No reply to {} can be told apart: {} line(s) came, {} owed before it", shown(),
                           candidates.size(), owedBefore);
    verdict.kind = Verdict::Kind::NoReply;
    return verdict;
}

ExchangeRules::Verdict ExchangeRules::ended(qint64 nowMs, int queryHoldMs, int requestHoldMs, bool stopped)
{
    // Its line may still come: owed for a while, so that it is not taken
    // for another request's.
    join();
    if (followId != 0)
        ledger.markOwed(followId, nowMs, queryHoldMs);
    if (leadId != 0)
        ledger.markOwed(leadId, nowMs, queryHoldMs);
    Verdict verdict;
    if (phase == Phase::Answered) {
        verdict.kind = Verdict::Kind::Reply;
        verdict.line = answer;
        return verdict;
    }
    ledger.markOwed(id, nowMs, requestHoldMs);
    if (stopped) {
        verdict.kind = Verdict::Kind::Stopped;
        return verdict;
    }
    if (!strayValue.isEmpty()) {
        // Its own reply, should it still come, stays owed: it cannot settle
        // the next request.
        verdict.kind = Verdict::Kind::Reply;
        verdict.line = strayValue;
        return verdict;
    }
    verdict.kind = Verdict::Kind::NoReply;
    return verdict;
}
