#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include "device/line_text.h"

// The supply's password travels as the argument of "PASSWORD:", "SETPSW" and
// "RESETPSW". Wherever a command or a task parameter is logged or shown, it
// goes through these helpers so the password never appears in clear. One rule
// serves the log, the status bar and the console's history: the words are
// recognised in any case and wherever they stand in a line, inside a word too
// ("echo PassWord:x", "MRI RESETPSW:x", text glued in front by a NUL), since
// the operator may type them so, completion writes them in lower case and a
// reply may echo a command inside its own text. The query "PASSWORD:?" and a
// bare word carry no secret and are left as they are.
namespace secret_mask {

const QString &maskText();

// "PASSWORD:abc" -> "PASSWORD:***", "echo setpsw:abc" -> "echo setpsw:***";
// every line of a text of several lines is masked on its own; other lines are
// returned unchanged. A query may still carry its terminating carriage return.
QString maskCommand(const QString &command);

// True when some line of `text` carries a password that `maskCommand` hides.
bool holdsSecret(const QString &text);

// How many characters of a request or reply a log line shows at most.
constexpr int kLoggedLength = line_text::kShownLength;

// What a log line shows of a request or a reply: masked like `maskCommand`,
// and cut after `kLoggedLength` characters with "... (N bytes)" behind, N being
// the whole text's size in UTF-8, so one line never outgrows the log file.
QString forLog(const QString &text);
QString forLog(const QByteArray &bytes);

// A run of secret characters in a text, from `begin` up to before `end`.
struct Span
{
    int begin;
    int end;
};
// Runs in ascending order, none overlapping.
using Spans = QVector<Span>;

// `forLog` for a text whose secret runs are known: each run shows as the
// mask, whether or not its password word is in `text`.
QString forLog(const QString &text, const Spans &secret);

// Where the texts of `values` occur in `text`, and the head of one that
// `text` ends with (a text cut inside it).
Spans spansOf(const QString &text, const QStringList &values);

// Appends `more`, shifted by `offset` (the text it belongs to, placed behind
// the text of `spans`), joining a run that meets the last one.
void appendShifted(Spans &spans, const Spans &more, int offset);

// Finds the passwords in text that arrives in pieces, as a connection
// delivers it: a password runs from its word (wherever the word stands, as
// for `forLog`) to the end of its line, a carriage return or a line
// feed, however the pieces cut the word, the password or the line. The line
// goes on across pieces; nothing else resets it.
class StreamMask
{
public:
    // The secret runs of `piece`, the next text of the stream, in the
    // piece's own positions.
    Spans feed(const QString &piece);
    // A new stream starts.
    void reset();

private:
    // The end of the current line, as far back as a password word that the
    // next piece completes may start.
    QString m_tail;
    // The rest of the current line is a password.
    bool m_secret = false;
};

} // namespace secret_mask
