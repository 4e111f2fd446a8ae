#pragma once

#include "widgets/message_box.h"
#include "widgets/prompts.h"

#include <QString>

#include <cstdio>

// A benchmark waits on nobody: a message box or a prompt that comes up is
// answered at once (cancelled where it can be), noted on stderr and
// counted, so that the run goes on and can tell what it met.
namespace bench {

struct Boxes
{
    int shown = 0;
    QString last; // title and text of the last one
};

inline Boxes &boxes()
{
    static Boxes b;
    return b;
}

inline void answerBoxes()
{
    const auto note = [](const QString &what) {
        ++boxes().shown;
        boxes().last = what;
        std::fprintf(stderr, "answered without waiting: %s\n", qPrintable(what));
    };
    message_box::hook() = [note](QWidget *, QMessageBox::Icon, const QString &title,
                                 const QString &text, QMessageBox::StandardButtons buttons) {
        note(title + QStringLiteral(": ") + text);
        for (const QMessageBox::StandardButton refusal : {QMessageBox::Cancel, QMessageBox::No,
                                                          QMessageBox::Abort, QMessageBox::Ok})
            if (buttons & refusal)
                return refusal;
        return QMessageBox::NoButton;
    };
    const auto noFile = [note](QWidget *, const QString &caption, const QString &, const QString &) {
        note(caption);
        return QString();
    };
    prompts::saveFileHook() = noFile;
    prompts::openFileHook() = noFile;
    prompts::textHook() = [note](QWidget *, const QString &title, const QString &, QLineEdit::EchoMode,
                                 bool *ok) {
        note(title);
        if (ok)
            *ok = false;
        return QString();
    };
}

} // namespace bench
