#pragma once

#include <QStringView>

#include <optional>

#include "device/line_rules.h"
#include "device/reply_ledger.h"

// What became of the last switch-off ("MOFF") the command layer sent, from
// the moment it goes out until the operator has been told.
//
// Its own reply decides it when one can be told apart. Without one, the
// first status word read after it does: read by a query the supply got
// after MOFF (the supply answers in order, so that word shows MOFF done),
// and before anything else that may change the supply went out (an ON
// pressed meanwhile would show its own effect, not MOFF's). An output still
// on by that word is a failed switch-off; off, or on its way down, an
// accepted one. When no such word comes in time, or the connection ends
// first, the switch-off is unanswered. Told once: whatever comes after
// that decides nothing.
//
// A plain value class: the command layer feeds it the ledger ids of what
// goes out and the lines that settle them, and tells what it says.
class SwitchOffVerdict
{
public:
    enum class Stage {
        Told,     // nothing left to tell (none sent, or its fate told)
        InFlight, // on the wire; its own exchange decides
        Unsent,   // handed to the command layer, but never went out
        Awaiting, // went out without a reply of its own: a status word decides
    };
    enum class Fate { Accepted, Failed };

    Stage stage() const { return current; }
    bool awaiting() const { return current == Stage::Awaiting; }

    // MOFF goes on the wire. A switch-off before it still awaiting a status
    // word can no longer be told apart from this one: tell it as unanswered
    // first.
    void wentOut()
    {
        current = Stage::InFlight;
        offId = 0;
        barrier = 0;
    }
    // MOFF joined the ledger as `id`.
    void joined(ReplyLedger::Id id)
    {
        if (current == Stage::InFlight && offId == 0)
            offId = id;
    }
    // Its exchange ended: with its own reply (`replied`), or without one.
    void exchangeEnded(bool replied)
    {
        if (current == Stage::InFlight)
            current = replied ? Stage::Told : Stage::Awaiting;
    }
    // It was never written (the connection ended or a stop came first).
    void notSent() { current = Stage::Unsent; }

    // A request that may change the supply joined the ledger as `id`: a
    // status word read behind it tells nothing of the switch-off.
    void changeSent(ReplyLedger::Id id)
    {
        if (current == Stage::Awaiting && barrier == 0 && id > offId)
            barrier = id;
    }

    // Request `id` was settled by `line`: the switch-off's fate when that
    // line is the status word that decides it.
    std::optional<Fate> settled(ReplyLedger::Id id, QStringView line)
    {
        if (current != Stage::Awaiting || id <= offId || (barrier != 0 && id >= barrier))
            return std::nullopt;
        const auto status = line_rules::StatusWord::fromReply(line);
        if (!status)
            return std::nullopt;
        current = Stage::Told;
        return status->switchOffTaken() ? Fate::Accepted : Fate::Failed;
    }

    // It is about to be told as unanswered or unsent: nothing more decides it.
    void told() { current = Stage::Told; }

private:
    Stage current = Stage::Told;
    ReplyLedger::Id offId = 0;   // MOFF's request; status words of later ones decide
    ReplyLedger::Id barrier = 0; // the first request after it that may change the supply; 0: none yet
};
