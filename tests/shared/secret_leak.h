#pragma once

// Test support: finds a password in a text, such as a log. A test makes its
// passwords of letters that nothing else it writes holds, so two of those
// letters in a row anywhere are a password leaking.

#include <QString>
#include <QtGlobal>

// The text around the first two of `secretLetters` in a row; empty when
// there are none.
inline QString secretLeak(const QString &text, const QString &secretLetters)
{
    for (int i = 1; i < text.size(); ++i) {
        if (secretLetters.contains(text.at(i - 1)) && secretLetters.contains(text.at(i)))
            return text.mid(qMax(0, i - 60), 120);
    }
    return QString();
}
