#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVector>

#include <any>

// The requests sent on one line connection and not yet settled, in the
// order they were sent, and whether the lines that come are known to be in
// step with them.
//
// A line ties to a request only where its form or a proven order says so:
//  - A line that echoes a request ("#MRI:1.0" for MRI) settles that
//    request, and every request sent before it is then settled as
//    unanswered (the supply answers in order). An echo that names no open
//    request is stray.
//    A request sent right behind a query that proves the step (its lead)
//    is out of reach while that query is open: the supply answers in
//    order, so a line of its echo before the query's is an older
//    request's late line, and stray.
//  - A line without an echo ("#AK", "#NAK:..", a text) settles the oldest
//    open request, but only while the step is known and that request takes
//    such a line; otherwise it ties to nothing.
// The step is lost when a request's wait runs out (it stays owed for a
// while: its late line may still come), when an owed request expires, when
// a stray line comes while requests are open (a line that names no request
// only under Rules::Notices::LoseStep), and when a bare line end
// comes for a file read or a console line (an empty answer and a stray blank
// line look alike).
// It is known again once an echo settles a request and nothing owed is
// left: the caller sends a query without effect (resyncQuery) with its next
// request, and that query's echo proves where the lines stand.
//
// A plain value class: no socket, no clock, no event loop. The caller passes
// the time (any monotonic milliseconds) and is free to use it from any one
// thread at a time. Each request may carry a payload of the caller's.
class ReplyLedger
{
public:
    using Id = quint64; // 0 is never a request

    // What kind of line a request takes for its reply.
    enum class Expect {
        Acknowledge, // "#AK", "#NAK:<code>", or any other echo-less text (a bad reply)
        Value,       // its echo, "#NAK:<code>", or an echo-less text (taken whole)
        FileText,    // a text (not "#AK", not a single echo line), or "#NAK:<code>"
        Anything,    // a console line: its echo (by name), any echo-less line, or an empty one once proven
        Resync,      // a query sent only to prove the step: its echo alone
    };

    // What a line is, as far as settling goes.
    enum class LineKind {
        Acknowledge, // "#AK"
        Refusal,     // "#NAK:" and anything after it, or "#NAK" alone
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
        Id answered = 0; // the request the line answers; 0: none
        int lost = 0;    // earlier requests settled as unanswered (see lostIds())
        // The line named no open request, or could not be tied while the
        // step was lost, with requests open.
        bool stray = false;
        // A bare line end the file read or console line `emptyFor` (the
        // oldest open request) may take as its empty answer, once a query
        // sent behind it proves that nothing else came before that query's
        // echo.
        Id emptyFor = 0;
        // What an echo that names no open request was taken for (see
        // Rules::Notices).
        enum class Unasked {
            No,      // the line names an open request, or is no echo
            Notice,  // a line the supply sent of itself
            GivenUp, // the late answer of a request the ledger gave up
        };
        Unasked unasked = Unasked::No;
    };

    // How one line client compares names, and what a line that names
    // nothing open tells it. The control connection keeps the defaults.
    struct Rules
    {
        // How command names compare everywhere the ledger compares them:
        // stray and given-up names, the resync query's own name and the
        // names of the open requests.
        Qt::CaseSensitivity names = Qt::CaseSensitive;
        // What an echo that names no open request (and no request given up)
        // does to the step.
        enum class Notices {
            LoseStep, // it may be an answer the ledger cannot place
            KeepStep, // it names nothing sent, so it says nothing of the order
        };
        Notices notices = Notices::LoseStep;
    };

    // Whether a name after "#" names a reply of the command set. A name it
    // refuses makes the line plain text (a query takes it whole). Null: every
    // name counts.
    using NameCheck = bool (*)(QStringView name);
    // Whether the line body after "#" echoes a request whose echo is `echo`
    // (the request's text without its ":?"). Null: `body` is `echo`, or
    // starts with `echo` and ":".
    using EchoCheck = bool (*)(QStringView body, QStringView echo);

    // `resyncQueries`: the queries without effect, each with its own echo,
    // that the user may send to prove the step (resyncQuery picks one).
    explicit ReplyLedger(NameCheck names = nullptr, EchoCheck echoes = nullptr,
                         QStringList resyncQueries = QStringList());
    ReplyLedger(NameCheck names, EchoCheck echoes, QStringList resyncQueries, Rules rules);

    // How long a name seen in a stray line keeps a resync query of that name
    // from being chosen, in ms from the line; 0 (the default): until it is
    // pushed out by newer stray names.
    void setStrayNameHoldMs(int ms) { strayNameHoldMs = ms; }

    // A request goes on the wire. `echo` is what its reply repeats in front
    // of the value (empty for requests answered without an echo; ignored for
    // acknowledged commands and file reads). Returns its id.
    Id open(QString echo, Expect expect, std::any payload = {});
    // The same for a request written right behind the query `lead` (a
    // Resync request, in the same write): while `lead` is open, no echo
    // settles this request.
    Id openBehind(Id lead, QString echo, Expect expect, std::any payload = {});

    // The request's wait ran out: it stays open as owed until `nowMs +
    // holdMs`, after which expire() settles it as unanswered. The step is
    // lost.
    void markOwed(Id id, qint64 nowMs, int holdMs);

    // Drops a request without settling anything else (one whose line the
    // caller knows will not come, or whose rest it drops itself).
    void forget(Id id);

    // Settles what `line` (one line without its line end) answers, at
    // `nowMs` (the latest time the ledger was given, when left out).
    Settlement offer(QStringView line);
    Settlement offer(QStringView line, qint64 nowMs);

    // Settles as unanswered every owed request whose hold time has passed;
    // returns how many (their ids in lostIds()). Any such loses the step.
    int expire(qint64 nowMs);

    // The ids settled as unanswered by the last offer() or expire().
    const QVector<Id> &lostIds() const { return lost; }
    // The file reads the last offer() settled as empty files: their bare
    // line end came and a later echo proved that nothing else did.
    const QVector<Id> &emptiedIds() const { return emptied; }

    // Whether the next line without an echo can be tied by order.
    bool stepKnown() const { return inStep; }
    // Something the ledger cannot see put the lines out of step.
    void loseStep() { inStep = false; }

    // A query without effect whose echo no open request shares, that is not
    // named `request` (the request it goes with), that no stray line showed
    // lately, and whose name no request given up may still bring a late
    // line of (until an echo proves that line past); `preferred` when it is
    // one of them and free. Empty when every candidate is taken.
    QString resyncQuery(QStringView preferred = QStringView(), QStringView request = QStringView()) const;

    // Whether a request expecting `expect` takes a line of `kind` (`empty`:
    // the line is a bare line end) by order.
    static bool takes(Expect expect, LineKind kind, bool empty);

    // True when `id` is open (awaiting or owed).
    bool isOpen(Id id) const;
    State state(Id id) const;
    Expect expectOf(Id id) const;
    // The caller's payload of an open request; null when it is not open.
    std::any *payload(Id id);
    const std::any *payload(Id id) const;
    // The payload and state of a request the last offer() or expire()
    // settled (answered, lost or emptied); null when it settled none such.
    const std::any *settledPayload(Id id) const;
    State settledState(Id id) const;
    // The open requests, oldest first.
    QVector<Id> openIds() const;
    int openCount() const { return entries.size(); }
    int owedCount() const;
    // Forgets everything (a new connection): nothing is open, the step is
    // known.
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
        bool emptyCandidate; // a file read that got a bare line end
        Id lead;             // the query written right in front of it; 0: none
        std::any payload;
    };

    int indexOf(Id id) const;
    bool sameName(QStringView a, QStringView b) const { return a.compare(b, rules.names) == 0; }
    // Whether the query written in front of `entry` is still open: no echo
    // settles it before that query's.
    bool behindOpenLead(const Entry &entry) const;
    // Whether a request named `name` was given up and its late line has not
    // come, nor been proven past.
    bool givenUp(QStringView name) const;
    // Whether every request behind the oldest is a query proving the step.
    bool onlyResyncAfterFirst() const;
    // Settles entries[index] and every entry before it.
    void settleUpTo(int index, Settlement &result);
    void strayLine(Settlement &result, QStringView echoName = QStringView());
    // The step is known again once nothing owed, and no empty file in
    // doubt, is left.
    void regainIfClear();

    QVector<Entry> entries;
    // What the last offer() or expire() took out of `entries`.
    QVector<Entry> settled;
    QVector<Id> lost;
    QVector<Id> emptied;
    // Names of stray echo lines seen lately: a resync query of that name
    // would be settled by the next such line.
    struct SeenName
    {
        QString name;
        qint64 untilMs; // meaningful with a stray-name hold
    };
    QVector<SeenName> strayNames;
    // Names of requests this ledger gave up (owed ones that expired): their
    // late answer is no stray line, and no query proving the step is sent
    // under such a name until that line came or an echo proved it past (a
    // late line may come any time; only order tells it will not).
    QVector<SeenName> givenUpNames;
    QStringList resyncCandidates;
    int strayNameHoldMs = 0;
    Rules rules;
    qint64 latestMs = 0;
    Id nextId = 1;
    bool inStep = true;
    NameCheck knownName;
    EchoCheck echoMatch;
};
