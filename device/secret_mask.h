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

} // namespace secret_mask
