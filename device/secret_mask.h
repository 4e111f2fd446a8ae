#pragma once

#include <QString>

// The supply's password travels as the argument of "PASSWORD:", "SETPSW" and
// "RESETPSW". Wherever a command or a task parameter is logged or shown, it
// goes through these helpers so the password never appears in clear. The
// words are recognised in any case and after leading blanks, since the
// operator may type them so and completion writes them in lower case. The
// query "PASSWORD:?" carries no secret and is left as it is.
namespace secret_mask {

const QString &maskText();

// "PASSWORD:abc" -> "PASSWORD:***", " setpsw:abc" -> " setpsw:***"; every line
// of a text of several lines is masked on its own; other lines are returned
// unchanged. A query may still carry its terminating carriage return.
QString maskCommand(const QString &command);

// True when some line of `text` carries a password that `maskCommand` hides.
bool holdsSecret(const QString &text);

// How many characters of a request or reply a log line shows at most.
constexpr int kLoggedLength = 256;

// What a log line shows of a request or a reply: masked like `maskCommand`,
// and also where the password word starts any word of a line (a reply may
// echo a command inside its own text),
// and cut after `kLoggedLength` characters with "... (N bytes)" behind, N being
// the whole text's size in UTF-8, so one line never outgrows the log file.
QString forLog(const QString &text);
QString forLog(const QByteArray &bytes);

} // namespace secret_mask
