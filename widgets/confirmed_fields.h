#pragma once

#include <QHash>
#include <QString>

class QLineEdit;

// The texts of a window's number fields as last confirmed: written by the
// window itself, or taken from the operator's Return or from the operator
// leaving the field. What the window computes, draws or sends is read from
// here, so a text typed and not yet confirmed takes effect nowhere: not at a
// redraw, not when another window (a message box) takes the focus.
class ConfirmedFields
{
public:
    // Takes the field's text as it stands.
    void confirm(QLineEdit *edit);
    // The window writes a field: shown and confirmed at once.
    void write(QLineEdit *edit, const QString &text);
    QString text(const QLineEdit *edit) const;
    double value(const QLineEdit *edit) const { return text(edit).toDouble(); }
    // Every field shows its confirmed text again.
    void restore() const;

    // Whether a field's editingFinished is the operator's confirmation:
    // Return in the field (it keeps the focus), or the focus moved on within
    // the field's own window. A field whose window lost the focus to another
    // one (a message box, another program) reports an edit the operator
    // never confirmed.
    static bool confirmedByOperator(const QLineEdit *edit);

private:
    QHash<QLineEdit *, QString> texts;
};
