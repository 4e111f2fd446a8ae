#pragma once

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <functional>

#include "widgets/message_box.h"

// Every file or text prompt of the configuration window, the waveform
// generator and the oscilloscope goes through here, so that a test can answer
// it without a nested event loop blocking the test. With no hook set, the
// ordinary dialog is shown. Message boxes go through message_box.h.
namespace prompts {

// parent, caption, start folder or file, filter -> chosen path ("" = cancelled)
using FileHook = std::function<QString(QWidget *parent, const QString &caption,
                                       const QString &dir, const QString &filter)>;

// parent, title, label, echo mode, accepted (out) -> text
using TextHook = std::function<QString(QWidget *parent, const QString &title,
                                       const QString &label, QLineEdit::EchoMode mode,
                                       bool *ok)>;

inline FileHook &saveFileHook()
{
    static FileHook h;
    return h;
}

inline FileHook &openFileHook()
{
    static FileHook h;
    return h;
}

inline TextHook &textHook()
{
    static TextHook h;
    return h;
}

inline QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                               const QString &filter)
{
    if (saveFileHook())
        return saveFileHook()(parent, caption, dir, filter);
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

inline QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                               const QString &filter)
{
    if (openFileHook())
        return openFileHook()(parent, caption, dir, filter);
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

inline QString getText(QWidget *parent, const QString &title, const QString &label,
                       QLineEdit::EchoMode mode, bool *ok)
{
    if (textHook())
        return textHook()(parent, title, label, mode, ok);
    return QInputDialog::getText(parent, title, label, mode, QString(), ok);
}

} // namespace prompts
