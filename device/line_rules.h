#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

#include <optional>

// The rules by which a line from the supply is read, in one place: the name
// a reply line carries, whether it echoes a request, and the status word.
namespace line_rules {

// The name in front of a reply body ("MRG" of "MRG:130:1"): up to its first
// ":".
QStringView nameOf(QStringView body);

// Whether `name` is the name of a command of the command set (the name its
// replies echo).
bool isCommandName(QStringView name);

// Whether a reply body (the line after its "#") echoes a request whose echo
// is `echo` (the request's text without its ":?"): the whole echo, with its
// own arguments, then ":" or the end. A register's echo may name it in any
// of the supply's forms; a shorter query's echo is not one that a longer
// query of the same name begins with ("MSRI" is not "MSRI:MAX").
bool echoes(QStringView body, QStringView echo);

// The supply's status word, as "MST" and the third field of "MPLST" carry
// it: hexadecimal text.
class StatusWord
{
public:
    // Empty when the text is not hexadecimal.
    static std::optional<StatusWord> parse(QStringView hex);
    // The word in a status query's reply line ("#MST:2001",
    // "#MPLST:1.0:2.0:2001"); empty when the line is no such reply.
    static std::optional<StatusWord> fromReply(QStringView line);

    quint32 bits() const { return word; }
    // Bit 0: the output is on.
    bool outputOn() const { return (word & 1u) != 0; }
    // Bit 13 ("WAIT FOR OFF"): the output is being brought down.
    bool bringingDown() const { return (word & (1u << 13)) != 0; }
    // A switch-off was taken: the output is off or on its way down.
    bool switchOffTaken() const { return !outputOn() || bringingDown(); }

private:
    explicit StatusWord(quint32 bits) : word(bits) {}
    quint32 word;
};

// The queries that prove where the lines stand: none changes anything on
// the supply, and each has its own echo. Enough of them that a supply's
// notices, which keep a name out for a while, never leave none.
QStringList resyncQueries();

} // namespace line_rules
