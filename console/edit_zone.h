#pragma once

#include <QTextCursor>

class QKeyEvent;
class QTextEdit;

// Where a console's operator may edit and what each key does there. The edit
// zone begins right after the prompt and runs to the end of the document;
// everything before it is read-only. A paragraph counts whole, so a command
// that wraps over several screen lines lies in the zone as a whole.
class EditZone
{
public:
    explicit EditZone(QTextEdit *edit);

    // The prompt stands at the start of paragraph `paragraph` and takes
    // `length` characters.
    void setPrompt(int paragraph, int length);
    int promptParagraph() const { return m_promptParagraph; }
    // Paragraphs removed in front of the prompt.
    void promptMovedUp(int paragraphs) { m_promptParagraph -= paragraphs; }

    bool contains(int position) const;
    bool containsCursor() const;
    // Both ends of the selection (the cursor alone when there is none).
    bool containsSelection() const;
    // The cursor stands right after the prompt.
    bool cursorAtStart() const;

    // The command on the text cursor's line, selected: all the paragraphs
    // the line is folded into, behind the prompt on the prompt's paragraph.
    QTextCursor commandCursor() const;
    // Its text as typed.
    QString command() const;

    // What a key comes to once the zone's own rules had their say.
    enum class Key {
        Done,     // handled or dropped
        Standard, // the text edit's own handling, then the paragraph refolded
        Plain,    // the text edit's own handling alone
        Copy,
        Cut,      // cut when the selection lies in the zone, else copy
        Arrow,    // the text edit's own handling, then over a fold
        Complete,
        Execute,
        Previous,
        Next,
    };
    // Applies the rules for `e` that need no more than the cursor; typing
    // outside the zone first moves the cursor to the end of the document.
    Key handle(QKeyEvent *e);

    // After an arrow key moved the cursor by one position from `from` over
    // a break that folds a line, it moves one more.
    void stepOverFold(int from);
    // Delete (`forward`) or Backspace beside a fold: the character of the
    // command beyond the fold goes with the fold, but never a real break.
    void deleteAcrossFold(bool forward);

private:
    void home(bool select);
    void deleteWordBeforeCursor();
    void removeFold(QTextCursor &cursor, bool forward);

    QTextEdit *m_edit;
    int m_promptParagraph = 0;
    int m_promptLength = 0;
};
