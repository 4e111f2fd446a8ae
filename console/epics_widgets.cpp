#include "console/epics_widgets.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include "device/utf8_size.h"

namespace {

// A text up to this size goes in at once.
constexpr int WholeChars = 64 * 1024;
// One insertion; a pass inserts slices until it has used its time.
constexpr int SliceChars = 16 * 1024;
constexpr qint64 PassMs = 25;

} // namespace

void UncancellableProgress::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QProgressDialog::keyPressEvent(e);
}

void UncancellableProgress::closeEvent(QCloseEvent *e)
{
    e->ignore();
}

EditorFiller::EditorFiller(QPlainTextEdit *editor, QWidget *saveButton, QObject *parent)
    : QObject(parent)
    , m_editor(editor)
    , m_saveButton(saveButton)
{
}

void EditorFiller::setText(const QString &text)
{
    m_text = text;
    m_done = 0;
    m_cut = false;

    // The first line too long for the layout ends what is shown.
    for (int start = 0; start < m_text.size();) {
        int end = m_text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = m_text.size();
        if (end - start > LongestLine) {
            const int cut = start + LongestLine;
            const qint64 left = Utf8Size::of(QStringView(m_text).mid(cut));
            m_text.truncate(cut);
            m_text += QStringLiteral("\n... %1 more bytes not shown: the file is too large to edit "
                                     "here and cannot be saved from this editor")
                          .arg(left);
            m_cut = true;
            break;
        }
        start = end + 1;
    }

    if (m_text.size() <= WholeChars) {
        m_filling = false;
        m_editor->setPlainText(m_text);
        m_text.clear();
        finish();
        return;
    }
    m_filling = true;
    m_editor->setReadOnly(true);
    m_saveButton->setEnabled(false);
    m_editor->document()->setUndoRedoEnabled(false);
    m_editor->clear();
    fillPass();
}

void EditorFiller::fillPass()
{
    m_scheduled = false;
    if (!m_filling)
        return;
    QElapsedTimer pass;
    pass.start();
    QTextCursor cursor(m_editor->document());
    cursor.movePosition(QTextCursor::End);
    do {
        int end = qMin(m_text.size(), m_done + SliceChars);
        if (end < m_text.size()) {
            // Whole lines, so no paragraph is laid out twice.
            const int lineEnd = m_text.lastIndexOf(QLatin1Char('\n'), end - 1);
            if (lineEnd >= m_done)
                end = lineEnd + 1;
            else
                end = qMin(m_text.size(), m_text.indexOf(QLatin1Char('\n'), end) + 1);
            if (end <= m_done)
                end = m_text.size();
        }
        cursor.insertText(m_text.mid(m_done, end - m_done));
        m_done = end;
    } while (m_done < m_text.size() && pass.elapsed() < PassMs);

    if (m_done < m_text.size()) {
        m_scheduled = true;
        QTimer::singleShot(0, this, &EditorFiller::fillPass);
        return;
    }
    m_filling = false;
    m_text.clear();
    m_editor->moveCursor(QTextCursor::Start);
    finish();
}

void EditorFiller::finish()
{
    // A long fill switches undo off, and the next text may cut it short:
    // every fill ends with undo on, its history empty.
    m_editor->document()->setUndoRedoEnabled(true);
    m_editor->setReadOnly(m_cut);
    m_saveButton->setEnabled(!m_cut);
    emit filled();
}
