#include "widgets/confirmed_fields.h"

#include <QLineEdit>

void ConfirmedFields::confirm(QLineEdit *edit)
{
    texts.insert(edit, edit->text());
}

void ConfirmedFields::write(QLineEdit *edit, const QString &text)
{
    edit->setText(text);
    texts.insert(edit, text);
}

QString ConfirmedFields::text(const QLineEdit *edit) const
{
    return texts.value(const_cast<QLineEdit *>(edit));
}

void ConfirmedFields::restore() const
{
    for (auto it = texts.constBegin(); it != texts.constEnd(); ++it) {
        if (it.key()->text() != it.value())
            it.key()->setText(it.value());
    }
}

bool ConfirmedFields::confirmedByOperator(const QLineEdit *edit)
{
    // The focus leaves a field only after the application made the new
    // window the active one, so a field that lost it to another window finds
    // its own window inactive.
    return edit->hasFocus() || edit->isActiveWindow();
}
