#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVector>

#include "device/reply_ledger.h"
#include "device/secret_mask.h"

// How the lines of a console connection settle: which line sent each line
// received answers, which lines go on with the reply before them, which
// stand on their own, when a query goes in front of a line or behind a bare
// line end to prove where the lines stand, and when a line sent is given up.
// No socket and no clock: the line client reads the lines, hands each over
// with the time (any monotonic milliseconds), writes what it is told to and
// delivers the messages.
//
// A line ties to a line sent only where its form or a proven order says so:
// its echo ("#MRT:..." for "MRT", the name is enough), or, while the lines
// are in step, "#AK", "#NAK:", an empty line or a text for the oldest line
// open. A text that comes after a reply was delivered, with nothing sent
// since, goes on with that reply (a reply of several lines keeps its lines).
// A line that names nothing sent is shown on its own and keeps the step: it
// says nothing of the order of the answers. A line without an echo that ties
// to nothing while lines are open is dropped. Each line waits for its answer
// for the reply wait; when it runs out the line stays owed for a bounded
// time, and its answer, should it come, is dropped as late. Once the lines
// are out of step, a query without effect goes out before the next line,
// which waits until the query's echo proves where the lines stand. A bare
// line end answers a line only once proven: a query goes out behind it, and
// its echo coming with nothing else before it proves the line's answer
// empty.
//
// Every command name compares without regard to case: the supply echoes a
// command in its own case ("#MRT:31.5" answers "mrt").
class ConsoleRules
{
public:
    // One message to deliver: lines that belong together, or a line sent
    // that will not be answered.
    struct Message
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

    // How the wait of the lines sent ended.
    struct Outcome
    {
        // The line the owner waits for will not be answered.
        enum class Owner { Waits, NoReply };
        Owner owner = Owner::Waits;
        // Lines the owner does not wait for alone that will not be answered.
        QStringList unanswered;
    };

    // A reply under way that did not come whole.
    enum class Cut {
        Overdue,   // its line end did not come in time: the owner is told
        OwnerDrop, // the owner dropped it: nobody is told
    };

    // `waitMs`: how long a line waits for its answer.
    explicit ConsoleRules(int waitMs = 10000);

    // A new connection (or none), with its reply wait: nothing sent or
    // received before counts.
    void reset(int waitMs);
    int waitMs() const { return wait; }

    // The owner sends `command` (without line ends) at `nowMs`. Returns the
    // lines to write now, in order: the command, a query in front of it
    // (the command then waits behind it), or nothing while earlier lines
    // wait behind such a query.
    QStringList send(const QString &command, qint64 nowMs);

    // One complete line received (`text`, line end included, and where
    // passwords stand in it) at `nowMs`: adds what is to be delivered to
    // `messages` and returns the lines to write now (a query behind a bare
    // line end, lines that waited for the step).
    QStringList take(const QString &text, const secret_mask::Spans &secret, qint64 nowMs,
                     QVector<Message> &messages);

    // The reply under way, the oldest line's, ends before its line end; the
    // rest of it is dropped by the client. Lines to write go to `writes`.
    Outcome cutReply(Cut why, qint64 nowMs, QStringList &writes);
    // The waits that ran out by `nowMs`. Lines to write go to `writes`.
    Outcome waitsRunOut(qint64 nowMs, QStringList &writes);
    // The owner stops waiting for every line sent (and held): their answers
    // are dropped as late, and so is the rest of a reply already shown.
    void dropReplies(qint64 nowMs);
    // Every open line gets at least its whole wait from `nowMs` (a reply
    // under way holds the lines behind it).
    void extendWaits(qint64 nowMs);

    // When the earliest wait of a line not yet owed runs out; -1: none.
    qint64 nextDueMs() const;
    // Whether any line sent is open.
    bool anyOpen() const { return ledger.openCount() > 0; }

private:
    // What the rules keep of each line sent, in the ledger beside it.
    struct Sent
    {
        QString command;
        // A query sent only to put the replies back in step: its answer is
        // nobody's.
        enum class Kind { Command, Proof };
        Kind kind = Kind::Command;
        // Its answer is due by then (unless owed).
        qint64 dueMs = 0;
    };
    // A line that waits for the query in front of it.
    struct Held
    {
        QString command;
        // Its owner stopped waiting before it went out.
        enum class Owner { Waits, Forgot };
        Owner owner = Owner::Waits;
    };
    // How the reply that later text goes on with began: with a line that is
    // a whole answer ("#AK", an echo, a notice), after which only plain text
    // goes on with it; or with plain text or a refusal, a reply that may run
    // on in text and refusals.
    enum class ReplyForm { Single, Lines };
    // Whether that reply is shown or was dropped as late.
    enum class ReplyFate { Shown, Late };

    Sent *sent(ReplyLedger::Id id);
    bool ownerWaitsFor(ReplyLedger::Id id) const;
    int owedHoldMs() const;
    void writeLine(const QString &command, qint64 nowMs, QStringList &writes);
    QStringList sendHeld(qint64 nowMs);
    // A query behind a bare line end; none while lines wait behind one.
    void proveEmptyAnswer(qint64 nowMs, QStringList &writes);
    void openProof(const QString &query, qint64 nowMs, QStringList &writes);

    ReplyLedger ledger;
    QVector<Held> held;
    // The line whose reply a text that answers nothing sent goes on with:
    // answered after the last line went out (null: none).
    QString replyOf;
    ReplyFate replyFate = ReplyFate::Shown;
    ReplyForm replyForm = ReplyForm::Single;
    int wait;
};
