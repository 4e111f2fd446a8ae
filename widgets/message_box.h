#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

// Every modal question or warning of the windows goes through here, so that a
// test can answer it without a nested event loop blocking the test.
namespace message_box {

using Hook = std::function<QMessageBox::StandardButton(
    QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons)>;

// When set, the hook answers in place of a real box.
inline Hook& hook()
{
    static Hook h;
    return h;
}

inline QMessageBox::StandardButton show(QWidget* parent, QMessageBox::Icon icon,
                                        const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    if (hook())
        return hook()(parent, icon, title, text, buttons);
    QMessageBox box(icon, title, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

inline QMessageBox::StandardButton warning(QWidget* parent, const QString& title,
                                           const QString& text,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    return show(parent, QMessageBox::Warning, title, text, buttons);
}

inline QMessageBox::StandardButton information(QWidget* parent, const QString& title,
                                               const QString& text,
                                               QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    return show(parent, QMessageBox::Information, title, text, buttons);
}

} // namespace message_box
