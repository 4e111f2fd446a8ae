#pragma once

#include <QString>
#include <QVector>

#include <functional>

#include "device/reply_ledger.h"

// How one exchange of the control connection settles: which line answers
// the request, when a line that came out of step is only a candidate and a
// query goes behind the request to prove it, when a stray line stands in
// for a query's value, and when the status word that query reads decides a
// switch-off. No socket and no clock: the command layer reads the lines,
// hands each over and does what the verdict says.
class ExchangeRules
{
public:
    struct Request
    {
        QString name;  // the command as sent, without its CR
        QString echo;
        ReplyLedger::Expect expect = ReplyLedger::Expect::Acknowledge;
        QString lead;   // the query in front of it, or empty
        QString follow; // the query behind it, or empty
        bool statusDecides = false; // the status word behind it decides a switch-off
    };

    struct Verdict
    {
        enum class Kind {
            Wait,       // go on waiting
            Reply,      // `line` is the request's reply
            NoReply,    // no reply can be told apart
            Stopped,    // the exchange was cut by a stop
            SendFollow, // write `line` (a query) behind the request, and wait
        };
        Kind kind = Kind::Wait;
        QString line;
        bool restartQuiet = false; // the supply was heard from
        bool late = false;         // a late reply of an owed request was dropped
        bool stray = false;        // a line that answers nothing was dropped
    };

    ExchangeRules(ReplyLedger &ledger, Request request);

    // The request (and its queries) join the ledger, once the lines that
    // came before it are taken; later calls do nothing.
    void join();
    // A line that came after the request, without its line feeds; `fileOf`
    // gives it as a file text, asked only when it is taken.
    Verdict take(const ReplyLedger::Settlement &settled, const QString &text,
                 const std::function<QString()> &fileOf);
    // The wait ended without a line that settles the exchange (`stopped`:
    // a stop request ended it): what is open stays owed for a while.
    Verdict ended(qint64 nowMs, int queryHoldMs, int requestHoldMs, bool stopped);

    // The reply came; only the query behind it is waited for.
    bool answered() const { return phase == Phase::Answered; }
    // The request's id in the ledger once it joined; 0 before.
    ReplyLedger::Id requestId() const { return id; }

private:
    // Where the exchange stands: its line is not yet the next the supply
    // sends (a query in front of it is unanswered), it is, or it came and
    // only the query behind it is waited for.
    enum class Phase { BehindLead, Awaiting, Answered };
    // A line without an echo that the request could take, but that came
    // while the lines were out of step.
    struct Candidate
    {
        QString text;
        QString file;
    };

    Verdict sendFollow();
    // The query behind the request has been answered by `followLine`.
    Verdict settledBehind(const QString &followLine);

    ReplyLedger &ledger;
    Request request;
    ReplyLedger::Id leadId = 0;
    ReplyLedger::Id id = 0;
    ReplyLedger::Id followId = 0;
    Phase phase;
    QVector<Candidate> candidates;
    QString answer;     // the request's line, once answered
    QString strayValue; // a notice a query takes if nothing else comes
};
