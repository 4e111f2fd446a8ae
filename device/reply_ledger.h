#pragma once

#include <QString>
#include <QStringView>
#include <QVector>

// The requests sent on one line connection and not yet settled, in the
// order they were sent.
//
// The supply answers in order, one reply per request. So a line that names
// a request by its echo ("#MRI:1.0" for MRI) settles that request, and every
// request sent before it is then settled as unanswered. A line without an
// echo ("#AK", "#NAK:..", a file text, any other text) settles the oldest
// open request that can take such a line. A console line's reply may echo
// only its name. A request whose wait ran out stays
// open as owed until a line settles it, a later one proves it lost, or its
// hold time passes.
//
// A plain value class: no socket, no clock, no event loop. The caller passes
// the time (any monotonic milliseconds) and is free to use it from any one
// thread at a time.
class ReplyLedger
{
public:
    using Id = quint64; // 0 is never a request

    // What kind of line a request takes for its reply.
    enum class Expect {
        Acknowledge, // "#AK", "#NAK:<code>", or any other echo-less line (a bad reply)
        Value,       // its echo, "#NAK:<code>", or an echo-less text (taken whole)
        FileText,    // any text but "#AK" (an empty line is the empty file), or "#NAK:<code>"
        Anything,    // a console line: its echo, or any echo-less line
    };

    // What a line is, as far as settling goes.
    enum class LineKind {
        Acknowledge, // "#AK"
        Refusal,     // "#NAK:" and anything after it
        Echo,        // "#NAME" or "#NAME:..." with a name the line's vocabulary knows
        Text,        // anything else, an empty line included
    };

    // Where a request stands.
    enum class State {
        Awaiting, // sent, its wait is running
        Owed,     // its wait ran out; its line may still come
    };

    // How one offered line was settled.
    struct Settlement
    {
        LineKind kind = LineKind::Text;
        Id answered = 0;  // the request the line answers; 0: a stray line
        int lost = 0;     // earlier requests settled as unanswered (see lostIds())
    };

    // Whether a name after "#" names a reply of the command set. A name it
    // refuses makes the line plain text (a query takes it whole). Null: every
    // name counts.
    using NameCheck = bool (*)(QStringView name);
    // Whether the line body after "#" echoes a request whose echo is `echo`
    // (the request's text without its ":?"). Null: `body` is `echo`, or
    // starts with `echo` and ":".
    using EchoCheck = bool (*)(QStringView body, QStringView echo);

    explicit ReplyLedger(NameCheck names = nullptr, EchoCheck echoes = nullptr);

    // A request goes on the wire. `echo` is what its reply repeats in front
    // of the value (empty for requests answered without an echo; ignored for
    // acknowledged commands and file reads). Returns its id.
    Id open(QString echo, Expect expect);

    // The request's wait ran out: it stays open as owed until `nowMs +
    // holdMs`, after which expire() settles it as unanswered.
    void markOwed(Id id, qint64 nowMs, int holdMs);

    // Drops a request without settling anything else (a request that was
    // never answered and whose line the caller knows will not come, such as
    // one cut by a closed connection).
    void forget(Id id);

    // Settles what `line` (one line without its line end) answers.
    Settlement offer(QStringView line);

    // Settles as unanswered every owed request whose hold time has passed;
    // returns how many (their ids in lostIds()).
    int expire(qint64 nowMs);

    // The ids settled as unanswered by the last offer() or expire().
    const QVector<Id> &lostIds() const { return lost; }

    // True when a request expecting `expect` may not be told from an owed
    // request's late line: its reply carries no echo (or it is a refusal)
    // and an owed request is open. Send resyncQuery() first then.
    bool resyncNeeded(Expect expect) const;
    // A query without effect whose echo no open request shares; empty when
    // every candidate is open.
    QString resyncQuery() const;

    // True when `id` is open (awaiting or owed).
    bool isOpen(Id id) const;
    State state(Id id) const;
    int openCount() const { return entries.size(); }
    int owedCount() const;
    // Forgets everything (a new connection).
    void clear();

    // How a line reads, and the name it echoes (empty unless Echo).
    LineKind classify(QStringView line, QStringView *body = nullptr) const;

private:
    struct Entry
    {
        Id id;
        QString echo;
        Expect expect;
        State state;
        qint64 holdUntilMs; // meaningful once owed
    };

    static bool takes(Expect expect, LineKind kind, QStringView line);
    int indexOf(Id id) const;
    // Settles entries[index] and every entry before it.
    void settleUpTo(int index, Settlement &result);

    QVector<Entry> entries;
    QVector<Id> lost;
    Id nextId = 1;
    NameCheck knownName;
    EchoCheck echoMatch;
};
