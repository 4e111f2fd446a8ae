#include "device/reply_ledger.h"

namespace {

// The query sent to put the replies back in step: none changes anything on
// the supply, and each has its own echo.
const char *const resyncCandidates[] = {"MST", "VER", "MRID"};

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

ReplyLedger::ReplyLedger(NameCheck names, EchoCheck echoes)
    : knownName(names), echoMatch(echoes ? echoes : defaultEcho)
{
}

ReplyLedger::Id ReplyLedger::open(QString echo, Expect expect)
{
    const Id id = nextId++;
    entries.append({id, std::move(echo), expect, State::Awaiting, 0});
    return id;
}

void ReplyLedger::markOwed(Id id, qint64 nowMs, int holdMs)
{
    const int i = indexOf(id);
    if (i < 0)
        return;
    entries[i].state = State::Owed;
    entries[i].holdUntilMs = nowMs + holdMs;
}

void ReplyLedger::forget(Id id)
{
    const int i = indexOf(id);
    if (i >= 0)
        entries.remove(i);
}

ReplyLedger::LineKind ReplyLedger::classify(QStringView line, QStringView *body) const
{
    if (!line.startsWith(QLatin1Char('#')))
        return LineKind::Text;
    const QStringView rest = line.mid(1);
    if (rest == QLatin1String("AK"))
        return LineKind::Acknowledge;
    if (rest.startsWith(QLatin1String("NAK:")))
        return LineKind::Refusal;
    // "#NAME" or "#NAME:...", spaces around the name allowed.
    const int colon = rest.indexOf(QLatin1Char(':'));
    const QStringView name = (colon < 0 ? rest : rest.left(colon)).trimmed();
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

bool ReplyLedger::takes(Expect expect, LineKind kind, QStringView line)
{
    switch (kind) {
    case LineKind::Acknowledge:
        return expect == Expect::Acknowledge || expect == Expect::Anything;
    case LineKind::Refusal:
        return true;
    case LineKind::Echo:
        return false; // only by its echo
    case LineKind::Text:
        // A bare line end is only ever an empty file.
        return expect == Expect::FileText || !line.isEmpty();
    }
    return false;
}

ReplyLedger::Settlement ReplyLedger::offer(QStringView line)
{
    lost.clear();
    Settlement result;
    QStringView body;
    result.kind = classify(line, &body);

    if (result.kind == LineKind::Echo) {
        // The request it echoes; of two echoes that both fit ("MSRI" and
        // "MSRI:MAX") the longer, of equal ones the oldest.
        // Spaces around the echoed name are no part of it.
        QString unpadded;
        const int colon = body.indexOf(QLatin1Char(':'));
        const QStringView name = colon < 0 ? body : body.left(colon);
        if (name.trimmed() != name) {
            unpadded = name.trimmed().toString() + (colon < 0 ? QString() : body.mid(colon).toString());
            body = unpadded;
        }
        // The request it echoes; of two echoes that both fit ("MSRI" and
        // "MSRI:MAX") the longer, of equal ones the oldest.
        int best = -1;
        for (int i = 0; i < entries.size(); ++i) {
            const Entry &e = entries.at(i);
            if (e.echo.isEmpty() || e.expect == Expect::FileText || e.expect == Expect::Acknowledge)
                continue;
            if (echoMatch(body, e.echo) && (best < 0 || e.echo.size() > entries.at(best).echo.size()))
                best = i;
        }
        if (best >= 0) {
            settleUpTo(best, result);
            return result;
        }
        // No open request has this echo: a stray line, unless a file text
        // is due first (a text may start like an echo).
        if (!entries.isEmpty() && entries.first().expect == Expect::FileText) {
            settleUpTo(0, result);
            return result;
        }
        // A console line's reply need not repeat all its arguments
        // ("#MEM:0x10:123" for "MEM:0x10:R:UINT"): the same name is enough.
        const int bodyColon = body.indexOf(QLatin1Char(':'));
        const QStringView bodyName = bodyColon < 0 ? body : body.left(bodyColon);
        for (int i = 0; i < entries.size(); ++i) {
            const Entry &e = entries.at(i);
            if (e.expect != Expect::Anything)
                continue;
            const int colon = e.echo.indexOf(QLatin1Char(':'));
            if (QStringView(e.echo).left(colon < 0 ? e.echo.size() : colon) == bodyName) {
                settleUpTo(i, result);
                return result;
            }
        }
        return result;
    }

    for (int i = 0; i < entries.size(); ++i) {
        if (takes(entries.at(i).expect, result.kind, line)) {
            settleUpTo(i, result);
            return result;
        }
    }
    return result;
}

void ReplyLedger::settleUpTo(int index, Settlement &result)
{
    result.answered = entries.at(index).id;
    result.lost = index;
    for (int i = 0; i < index; ++i)
        lost.append(entries.at(i).id);
    entries.remove(0, index + 1);
}

int ReplyLedger::expire(qint64 nowMs)
{
    lost.clear();
    for (int i = 0; i < entries.size();) {
        const Entry &e = entries.at(i);
        if (e.state == State::Owed && e.holdUntilMs <= nowMs) {
            lost.append(e.id);
            entries.remove(i);
        } else {
            ++i;
        }
    }
    return lost.size();
}

bool ReplyLedger::resyncNeeded(Expect expect) const
{
    if (expect == Expect::Value)
        return false; // its echo tells its reply from any owed line
    return owedCount() > 0;
}

QString ReplyLedger::resyncQuery() const
{
    for (const char *candidate : resyncCandidates) {
        const QString name = QString::fromLatin1(candidate);
        bool shared = false;
        for (const Entry &e : entries)
            shared = shared || e.echo == name;
        if (!shared)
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
    lost.clear();
}

int ReplyLedger::indexOf(Id id) const
{
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).id == id)
            return i;
    }
    return -1;
}
