#pragma once

#include <QString>

class ErrorCodes;

// How the two console windows read what the supply sends back on their own
// connections.
namespace console_reply {

// A reply split between its CR and its LF leaves the LF in front of the next
// message; it belongs to the reply before and is dropped before anything
// looks at the message.
QString withoutLeadingLineEnds(const QString &message);

// The line shown for a refusal: the reply without its line end, ". " and the
// error text of its code ("#NAK:07\r\n" -> "#NAK:07. Invalid Password"). The
// code is the decimal number after "#NAK:" on the first line; a missing or
// unreadable code is 0, which has no text.
QString refusalLine(const QString &message, const ErrorCodes &errorCodes);

// One line of a reply, line end included. A line that carries a refusal
// behind stray bytes (a NUL's leftovers, an invalid byte) is still one: its
// text then starts at "#NAK".
struct Line {
    QString text;
    bool refusal = false;
    int length = 0; // characters the line takes in the message
};
// The first line of `message`.
Line firstLine(const QString &message);

// The text of a line without the stray bytes in front of it.
QString withoutStrayBytes(const QString &line);

// How much of a request the log and the status bar show.
QString shownCommand(const QString &command);

} // namespace console_reply
