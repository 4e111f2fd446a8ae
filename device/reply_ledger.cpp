#include "device/reply_ledger.h"

#include "device/line_rules.h"

#include <algorithm>

namespace {

// How many stray echo names are remembered.
constexpr int RememberedStrayNames = 8;
// How many names of requests given up are remembered: a supply gone mute
// leaves a whole poll of them.
constexpr int RememberedGivenUpNames = 32;

bool isNameChar(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
           || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
}

bool defaultEcho(QStringView body, QStringView echo)
{
    return body == echo || (body.startsWith(echo) && body.size() > echo.size() && body.at(echo.size()) == QLatin1Char(':'));
}

} // namespace

using line_rules::nameOf;

ReplyLedger::ReplyLedger(NameCheck names, EchoCheck echoes, QStringList resyncQueries)
    : ReplyLedger(names, echoes, std::move(resyncQueries), Rules())
{
}

ReplyLedger::ReplyLedger(NameCheck names, EchoCheck echoes, QStringList resyncQueries, Rules lineRules)
    : resyncCandidates(std::move(resyncQueries)), rules(lineRules), knownName(names),
      echoMatch(echoes ? echoes : defaultEcho)
{
}

ReplyLedger::Id ReplyLedger::open(QString echo, Expect expect, std::any payload)
{
    return openBehind(0, std::move(echo), expect, std::move(payload));
}

ReplyLedger::Id ReplyLedger::openBehind(Id lead, QString echo, Expect expect, std::any payload)
{
    const Id id = nextId++;
    entries.append({id, std::move(echo), expect, State::Awaiting, 0, false, lead, std::move(payload)});
    return id;
}

void ReplyLedger::markOwed(Id id, qint64 nowMs, int holdMs)
{
    const int i = indexOf(id);
    if (i < 0)
        return;
    latestMs = std::max(latestMs, nowMs);
    entries[i].state = State::Owed;
    entries[i].holdUntilMs = nowMs + holdMs;
    inStep = false;
}

void ReplyLedger::forget(Id id)
{
    const int i = indexOf(id);
    if (i >= 0)
        entries.remove(i);
}

ReplyLedger::LineKind ReplyLedger::classify(QStringView line, QStringView *body) const
{
    // A line that holds a line feed is a text of several lines (a file), not
    // a reply line of its own.
    if (!line.startsWith(QLatin1Char('#')) || line.contains(QLatin1Char('\n')))
        return LineKind::Text;
    const QStringView rest = line.mid(1);
    if (rest == QLatin1String("AK"))
        return LineKind::Acknowledge;
    // "#NAK:<code>", and a refusal without its code ("#NAK").
    if (rest.startsWith(QLatin1String("NAK")) && (rest.size() == 3 || !isNameChar(rest.at(3))))
        return LineKind::Refusal;
    // "#NAME" or "#NAME:...", spaces around the name allowed.
    const QStringView name = nameOf(rest).trimmed();
    if (name.isEmpty())
        return LineKind::Text;
    for (const QChar c : name) {
        if (!isNameChar(c))
            return LineKind::Text;
    }
    if (knownName && !knownName(name))
        return LineKind::Text;
    if (body)
        *body = rest;
    return LineKind::Echo;
}

bool ReplyLedger::takes(Expect expect, LineKind kind, bool empty)
{
    switch (kind) {
    case LineKind::Acknowledge:
        return expect == Expect::Acknowledge || expect == Expect::Anything;
    case LineKind::Refusal:
        return expect != Expect::Resync;
    case LineKind::Echo:
        return false; // only by its echo
    case LineKind::Text:
        // A bare line end answers nothing by order: a file read or a
        // console line takes it only once proven (see offer).
        if (empty)
            return false;
        return expect != Expect::Resync;
    }
    return false;
}

ReplyLedger::Settlement ReplyLedger::offer(QStringView line, qint64 nowMs)
{
    latestMs = std::max(latestMs, nowMs);
    return offer(line);
}

ReplyLedger::Settlement ReplyLedger::offer(QStringView line)
{
    lost.clear();
    emptied.clear();
    settled.clear();
    Settlement result;
    QStringView body;
    result.kind = classify(line, &body);

    if (result.kind == LineKind::Echo) {
        // Spaces around the echoed name are no part of it.
        QString unpadded;
        const QStringView name = nameOf(body);
        if (name.trimmed() != name) {
            unpadded = name.trimmed().toString() + body.mid(name.size()).toString();
            body = unpadded;
        }
        // The request it echoes; of two echoes that both fit ("MSRI" and
        // "MSRI:MAX") the longer, of equal ones the oldest. None whose lead
        // is unanswered: that lead's echo comes first.
        int best = -1;
        for (int i = 0; i < entries.size(); ++i) {
            const Entry &e = entries.at(i);
            if (e.echo.isEmpty() || e.expect == Expect::FileText || e.expect == Expect::Acknowledge
                || behindOpenLead(e))
                continue;
            if (echoMatch(body, e.echo) && (best < 0 || e.echo.size() > entries.at(best).echo.size()))
                best = i;
        }
        // A console line's reply need not repeat all its arguments
        // ("#MEM:0x10:123" for "MEM:0x10:R:UINT"): the same name is enough.
        if (best < 0) {
            const QStringView bodyName = nameOf(body);
            for (int i = 0; i < entries.size() && best < 0; ++i) {
                const Entry &e = entries.at(i);
                if (e.expect == Expect::Anything && !behindOpenLead(e) && sameName(nameOf(e.echo), bodyName))
                    best = i;
            }
        }
        if (best < 0) {
            strayLine(result, nameOf(body));
            return result;
        }
        // The echo of a query proving the step, or of a query no request
        // given up shares a name with, is its own: it comes after every
        // line sent before it, so no late line of a request given up can
        // come any more.
        const Entry &answered = entries.at(best);
        const bool proving = answered.expect == Expect::Resync
                             || (answered.expect == Expect::Value && !givenUp(nameOf(answered.echo)));
        settleUpTo(best, result);
        if (proving)
            givenUpNames.clear();
        regainIfClear();
        return result;
    }

    if (entries.isEmpty())
        return result; // nothing is open: nothing to tie it to, nothing out of step

    Entry &first = entries.first();
    const bool empty = line.isEmpty();
    // A line the request takes, after its bare line end: that line end was
    // a stray one, and this is the answer. Behind a console line another
    // may wait whose answer this could be as well: only with nothing but
    // the proving query behind it is the line its own.
    if (first.emptyCandidate && !empty && takes(first.expect, result.kind, false)
        && (first.expect == Expect::FileText || onlyResyncAfterFirst())) {
        first.emptyCandidate = false;
        settleUpTo(0, result);
        return result;
    }
    if (!inStep) {
        if (!empty)
            result.stray = true;
        return result;
    }
    if (empty && (first.expect == Expect::FileText || first.expect == Expect::Anything) && !first.emptyCandidate) {
        first.emptyCandidate = true;
        inStep = false;
        result.emptyFor = first.id;
        return result;
    }
    if (takes(first.expect, result.kind, empty)) {
        settleUpTo(0, result);
        return result;
    }
    // A bare line end answers nothing else: it does not count.
    if (!empty)
        strayLine(result);
    return result;
}

bool ReplyLedger::givenUp(QStringView name) const
{
    for (const SeenName &given : givenUpNames) {
        if (sameName(given.name, name))
            return true;
    }
    return false;
}

bool ReplyLedger::behindOpenLead(const Entry &entry) const
{
    return entry.lead != 0 && indexOf(entry.lead) >= 0;
}

bool ReplyLedger::onlyResyncAfterFirst() const
{
    for (int i = 1; i < entries.size(); ++i) {
        if (entries.at(i).expect != Expect::Resync)
            return false;
    }
    return true;
}

void ReplyLedger::strayLine(Settlement &result, QStringView echoName)
{
    if (!echoName.isEmpty()) {
        const QString name = echoName.trimmed().toString();
        // The late answer of a request given up is no sign of a supply
        // that sends lines of that name unasked.
        bool late = false;
        for (int i = 0; i < givenUpNames.size() && !late; ++i) {
            if (sameName(givenUpNames.at(i).name, name)) {
                givenUpNames.remove(i);
                late = true;
            }
        }
        if (!late) {
            for (int i = 0; i < strayNames.size(); ++i) {
                if (sameName(strayNames.at(i).name, name)) {
                    strayNames.remove(i);
                    break;
                }
            }
            strayNames.prepend({name, latestMs + strayNameHoldMs});
            while (strayNames.size() > RememberedStrayNames)
                strayNames.removeLast();
        }
        result.unasked = late ? Settlement::Unasked::GivenUp : Settlement::Unasked::Notice;
        if (!late && rules.notices == Rules::Notices::KeepStep)
            return;
    }
    if (entries.isEmpty())
        return;
    result.stray = true;
    inStep = false;
}

void ReplyLedger::settleUpTo(int index, Settlement &result)
{
    result.answered = entries.at(index).id;
    for (int i = 0; i < index; ++i) {
        if (entries.at(i).emptyCandidate)
            emptied.append(entries.at(i).id);
        else
            lost.append(entries.at(i).id);
    }
    result.lost = lost.size();
    settled = entries.mid(0, index + 1);
    entries.remove(0, index + 1);
}

void ReplyLedger::regainIfClear()
{
    for (const Entry &e : qAsConst(entries)) {
        if (e.state == State::Owed || e.emptyCandidate)
            return;
    }
    inStep = true;
}

int ReplyLedger::expire(qint64 nowMs)
{
    lost.clear();
    emptied.clear();
    settled.clear();
    latestMs = std::max(latestMs, nowMs);
    for (int i = 0; i < entries.size();) {
        const Entry &e = entries.at(i);
        if (e.state == State::Owed && e.holdUntilMs <= nowMs) {
            if (!e.echo.isEmpty()) {
                givenUpNames.append({nameOf(e.echo).toString(), nowMs + strayNameHoldMs});
                while (givenUpNames.size() > RememberedGivenUpNames)
                    givenUpNames.removeFirst();
            }
            lost.append(e.id);
            settled.append(e);
            entries.remove(i);
        } else {
            ++i;
        }
    }
    if (!lost.isEmpty())
        inStep = false;
    return lost.size();
}

QString ReplyLedger::resyncQuery(QStringView preferred, QStringView request) const
{
    const QStringView requestName = nameOf(request);
    const auto usable = [this, requestName](const QString &name) {
        if (sameName(name, requestName))
            return false;
        for (const SeenName &seen : strayNames) {
            // Only for a while: a supply's notice must not use up the
            // candidates for the rest of the connection.
            if (sameName(seen.name, name) && (strayNameHoldMs <= 0 || seen.untilMs > latestMs))
                return false;
        }
        // A request of that name given up may still answer, however late:
        // its late line would settle the query.
        if (givenUp(name))
            return false;
        for (const Entry &e : entries) {
            if (sameName(nameOf(e.echo), name))
                return false;
        }
        return true;
    };
    for (const QString &name : resyncCandidates) {
        if (!preferred.isEmpty() && sameName(name, preferred) && usable(name))
            return name;
    }
    for (const QString &name : resyncCandidates) {
        if (usable(name))
            return name;
    }
    return QString();
}

bool ReplyLedger::isOpen(Id id) const
{
    return indexOf(id) >= 0;
}

ReplyLedger::State ReplyLedger::state(Id id) const
{
    const int i = indexOf(id);
    return i < 0 ? State::Awaiting : entries.at(i).state;
}

ReplyLedger::Expect ReplyLedger::expectOf(Id id) const
{
    const int i = indexOf(id);
    return i < 0 ? Expect::Anything : entries.at(i).expect;
}

std::any *ReplyLedger::payload(Id id)
{
    const int i = indexOf(id);
    return i < 0 ? nullptr : &entries[i].payload;
}

const std::any *ReplyLedger::payload(Id id) const
{
    const int i = indexOf(id);
    return i < 0 ? nullptr : &entries.at(i).payload;
}

const std::any *ReplyLedger::settledPayload(Id id) const
{
    for (const Entry &e : settled) {
        if (e.id == id)
            return &e.payload;
    }
    return nullptr;
}

ReplyLedger::State ReplyLedger::settledState(Id id) const
{
    for (const Entry &e : settled) {
        if (e.id == id)
            return e.state;
    }
    return State::Awaiting;
}

QVector<ReplyLedger::Id> ReplyLedger::openIds() const
{
    QVector<Id> ids;
    ids.reserve(entries.size());
    for (const Entry &e : entries)
        ids.append(e.id);
    return ids;
}

int ReplyLedger::owedCount() const
{
    int n = 0;
    for (const Entry &e : entries)
        n += e.state == State::Owed ? 1 : 0;
    return n;
}

void ReplyLedger::clear()
{
    entries.clear();
    settled.clear();
    lost.clear();
    emptied.clear();
    strayNames.clear();
    givenUpNames.clear();
    inStep = true;
}

int ReplyLedger::indexOf(Id id) const
{
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).id == id)
            return i;
    }
    return -1;
}
