#pragma once

#include <QObject>
#include <QProgressDialog>
#include <QString>

class QPlainTextEdit;
class QWidget;

// A progress window the operator cannot dismiss: Escape and the window's
// close button do nothing. The program hides it when its wait is over.
class UncancellableProgress : public QProgressDialog
{
    Q_OBJECT

public:
    using QProgressDialog::QProgressDialog;

public slots:
    void reject() override {}

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
};

// Puts a file's text into a plain-text editor without holding the window:
// a long text goes in line by line over several passes of the event loop,
// the editor read-only and its Save button off meanwhile. A file with a line
// too long to lay out quickly is shown cut, with a line naming what is left
// out; it stays read-only and cannot be saved until it is read again whole.
class EditorFiller : public QObject
{
    Q_OBJECT

public:
    EditorFiller(QPlainTextEdit *editor, QWidget *saveButton, QObject *parent);

    // Replaces the editor's text (and undo history) with `text`.
    void setText(const QString &text);

    bool isFilling() const { return m_filling; }
    // The editor shows only part of the file.
    bool isCut() const { return m_cut; }

    // Longest line shown whole.
    static constexpr int LongestLine = 64 * 1024;

signals:
    void filled();

private:
    void fillPass();
    void finish();

    QPlainTextEdit *m_editor;
    QWidget *m_saveButton;
    QString m_text;
    int m_done = 0;
    bool m_filling = false;
    bool m_cut = false;
    bool m_scheduled = false;
};
