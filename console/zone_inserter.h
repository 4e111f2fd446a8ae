#pragma once

#include <QObject>
#include <QString>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>

class QTextDocument;
class QTextEdit;

// A line of a command or of a result is shown in paragraphs of at most
// `LongestParagraph` characters: Qt lays out and edits a paragraph in a time
// that grows with its length (with the square of it when it has no blank).
// The paragraph breaks that fold a line this way are marked, and the line is
// read without them wherever its text is read, copied or sent.
namespace folds {

constexpr int LongestParagraph = 1024;

// Whether the break in front of `block` only folds a line.
bool continuesLine(const QTextBlock &block);
// The format of a paragraph that continues the line before it.
QTextBlockFormat continuationFormat();
// The first and the last paragraph of the line that `block` belongs to.
QTextBlock lineStart(QTextBlock block);
QTextBlock lineEnd(QTextBlock block);
// Whether the cursor, with no selection, stands right before (after) a
// break that only folds a line.
bool foldAfter(const QTextCursor &cursor);
bool foldBefore(const QTextCursor &cursor);
// How many characters from `from` (up to `to`) fill a paragraph with `room`
// left, never parting the two halves of a surrogate pair.
int pieceLength(const QString &text, int from, int to, int room);

// Qt takes these characters as paragraph breaks wherever they are put in;
// in a command they stand on screen as a replacement character that keeps
// the real one in its format, so the command is sent as it was typed.
bool isBreakingChar(QChar c);
// The text from `start` to `end` of `doc` as it was typed: without folds,
// other breaks as line feeds, each stand-in as the character it keeps.
QString typedText(const QTextDocument *doc, int start, int end);

// Refolds the paragraph at `cursor` when typing, undo or a merge made it
// long, within the edit step before.
void foldLongParagraph(const QTextCursor &cursor);

} // namespace folds

// Text going into a console's edit zone (a paste, a recalled command): its
// lines are folded into paragraphs of at most `folds::LongestParagraph`
// characters, and a long text goes in over several passes of the event loop,
// each of a bounded size and time, joined to one undo step.
class ZoneInserter : public QObject
{
    Q_OBJECT

public:
    explicit ZoneInserter(QTextEdit *edit);

    // Replaces the selection of `cursor` with `text` (CR LF, a lone CR and
    // the paragraph separator each end a line); text that fits one paragraph
    // is in when the call returns, the rest follows in later passes.
    void insert(QTextCursor cursor, const QString &text, const QTextCharFormat &format);
    bool isInserting() const { return m_done < m_text.size(); }
    // Puts in the rest at once.
    void finish();
    // Drops the rest (the screen was cleared).
    void drop();

signals:
    // The last piece of a text went in.
    void finished();

private:
    void insertPiece();
    void insertPass(bool all);

    QTextEdit *m_edit;
    QString m_text;
    int m_done = 0;
    int m_lineEnd = -1;  // where the line being put in ends
    int m_breaking = -1; // the next character Qt would take as a break
    QTextCursor m_cursor;
    QTextCharFormat m_format;
    bool m_scheduled = false;
};
