#include "console/edit_zone.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include "console/zone_inserter.h"
#include "logging/loggers.h"

namespace {

// Keys with which the text edit removes the selection, whatever it holds.
bool deletesSelection(const QKeyEvent *e)
{
    return e->matches(QKeySequence::DeleteStartOfWord) || e->matches(QKeySequence::DeleteEndOfWord)
           || e->matches(QKeySequence::DeleteEndOfLine) || e->matches(QKeySequence::DeleteCompleteLine);
}

} // namespace

EditZone::EditZone(QTextEdit *edit)
    : m_edit(edit)
{
}

void EditZone::setPrompt(int paragraph, int length)
{
    m_promptParagraph = paragraph;
    m_promptLength = length;
}

// Columns count within the paragraph, so a command that wraps over several
// screen lines lies in the zone as a whole.
bool EditZone::contains(int position) const
{
    consoleLogger->trace("QConsole isInEditionZone called, pos = {}", position);
    const QTextBlock block = m_edit->document()->findBlock(position);
    const int paragraph = block.blockNumber();
    return paragraph > m_promptParagraph
           || (paragraph == m_promptParagraph && position - block.position() >= m_promptLength);
}

bool EditZone::containsCursor() const
{
    return contains(m_edit->textCursor().position());
}

bool EditZone::containsSelection() const
{
    const QTextCursor cursor = m_edit->textCursor();
    return contains(cursor.selectionStart()) && contains(cursor.selectionEnd());
}

bool EditZone::cursorAtStart() const
{
    const QTextCursor cursor = m_edit->textCursor();
    return cursor.blockNumber() == m_promptParagraph && cursor.positionInBlock() == m_promptLength;
}

QTextCursor EditZone::commandCursor() const
{
    QTextCursor cursor = m_edit->textCursor();
    const QTextBlock first = folds::lineStart(cursor.block());
    const QTextBlock last = folds::lineEnd(cursor.block());
    int start = first.position();
    if (first.blockNumber() == m_promptParagraph)
        start += qMin(m_promptLength, first.length() - 1);
    cursor.setPosition(start);
    cursor.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
    return cursor;
}

QString EditZone::command() const
{
    const QTextCursor cursor = commandCursor();
    return folds::typedText(m_edit->document(), cursor.selectionStart(), cursor.selectionEnd());
}

EditZone::Key EditZone::handle(QKeyEvent *e)
{
    const QTextCursor cursor = m_edit->textCursor();
    if (cursor.hasSelection() && e->modifiers() == Qt::ControlModifier) {
        if (e->matches(QKeySequence::Cut)) {
            e->accept();
            return containsCursor() ? Key::Cut : Key::Copy;
        }
        if (e->matches(QKeySequence::Copy)) {
            e->accept();
            return Key::Copy;
        }
        // Word and line deletion remove the whole selection: one that
        // reaches into read-only text would take the prompt with it.
        if (deletesSelection(e) && !containsSelection())
            return Key::Done;
        return Key::Plain;
    }
    if ((e->modifiers() & Qt::ControlModifier) && e->key() == Qt::Key_C)
        return containsSelection() ? Key::Copy : Key::Plain;

    switch (e->key()) {
    case Qt::Key_Tab:
        return containsSelection() ? Key::Complete : Key::Done;
    case Qt::Key_Backspace:
        // A selection that lies in the zone is deleted, even when the cursor
        // stands at the zone's start (Shift+Home); without one, Backspace
        // never reaches back into the prompt.
        if (!containsSelection())
            return Key::Done;
        if (cursor.hasSelection())
            return Key::Standard;
        if (cursorAtStart())
            return Key::Done;
        if (e->matches(QKeySequence::DeleteStartOfWord)) {
            deleteWordBeforeCursor();
            return Key::Done;
        }
        if (folds::foldBefore(cursor)) {
            deleteAcrossFold(false);
            return Key::Done;
        }
        return Key::Standard;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return containsSelection() ? Key::Execute : Key::Done;
    case Qt::Key_Home:
        home(e->modifiers() & Qt::ShiftModifier);
        return Key::Done;
    case Qt::Key_Up:
        return containsCursor() ? Key::Previous : Key::Done;
    case Qt::Key_Down:
        return containsCursor() ? Key::Next : Key::Done;
    case Qt::Key_End:
        return Key::Standard;
    case Qt::Key_Left:
    case Qt::Key_Right:
        return Key::Arrow;
    case Qt::Key_Delete:
        if (e->modifiers() == Qt::NoModifier && folds::foldAfter(cursor) && containsCursor()) {
            deleteAcrossFold(true);
            return Key::Done;
        }
        break;
    default:
        break;
    }
    const bool outside = cursor.hasSelection() ? !containsSelection() : !containsCursor();
    if (outside)
        m_edit->moveCursor(QTextCursor::End);
    return Key::Standard;
}

void EditZone::home(bool select)
{
    consoleLogger->trace("QConsole setHome called, select = {}", select);
    const QTextCursor::MoveMode mode = select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    QTextCursor cursor = m_edit->textCursor();
    const QTextBlock first = folds::lineStart(cursor.block());
    int start = first.position();
    if (first.blockNumber() == m_promptParagraph)
        start += qMin(m_promptLength, first.length() - 1);
    cursor.setPosition(start, mode);
    m_edit->setTextCursor(cursor);
}

// The word before the cursor, but never the prompt in front of the zone: a
// word that starts before the zone is deleted from the zone's start only.
void EditZone::deleteWordBeforeCursor()
{
    QTextCursor cursor = m_edit->textCursor();
    cursor.beginEditBlock();
    // A break that folds the line is no word boundary.
    if (folds::foldBefore(cursor))
        removeFold(cursor, false);
    const int end = cursor.position();
    cursor.movePosition(QTextCursor::PreviousWord, QTextCursor::KeepAnchor);
    if (!contains(cursor.position())) {
        const QTextBlock prompt = m_edit->document()->findBlockByNumber(m_promptParagraph);
        cursor.setPosition(prompt.position() + m_promptLength);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
    cursor.endEditBlock();
}

// Removes the fold after (`forward`) or before the cursor. The merged
// paragraph keeps the format of the first of the two: Qt may give it the
// format of the second, which would turn a real line start into a fold.
void EditZone::removeFold(QTextCursor &cursor, bool forward)
{
    const QTextBlock first = forward ? cursor.block() : cursor.block().previous();
    const QTextBlockFormat format = first.blockFormat();
    if (forward)
        cursor.deleteChar();
    else
        cursor.deletePreviousChar();
    cursor.setBlockFormat(format);
}

// A fold is no character of the command: the fold goes, then the character
// beyond it, unless an emptied paragraph left the cursor at a real break (or
// the prompt), which stays.
void EditZone::deleteAcrossFold(bool forward)
{
    QTextCursor cursor = m_edit->textCursor();
    cursor.beginEditBlock();
    removeFold(cursor, forward);
    if (forward) {
        if (!cursor.atBlockEnd())
            cursor.deleteChar();
    } else if (!cursor.atBlockStart()
               && (cursor.blockNumber() != m_promptParagraph || cursor.positionInBlock() > m_promptLength)) {
        cursor.deletePreviousChar();
    }
    cursor.endEditBlock();
    m_edit->setTextCursor(cursor);
}

void EditZone::stepOverFold(int from)
{
    QTextCursor cursor = m_edit->textCursor();
    const int to = cursor.position();
    const QTextCursor::MoveMode mode = cursor.hasSelection() ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    if (to == from + 1 && cursor.atBlockStart() && folds::continuesLine(cursor.block()))
        cursor.movePosition(QTextCursor::NextCharacter, mode);
    else if (to == from - 1 && cursor.atBlockEnd() && folds::continuesLine(cursor.block().next()))
        cursor.movePosition(QTextCursor::PreviousCharacter, mode);
    else
        return;
    m_edit->setTextCursor(cursor);
}
