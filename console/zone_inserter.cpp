#include "console/zone_inserter.h"

#include <QElapsedTimer>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

namespace {

// Marks a paragraph that continues the line of the paragraph before it.
constexpr int ContinuesLineProperty = QTextFormat::UserProperty + 1;
// The character a stand-in keeps.
constexpr int KeptCharProperty = QTextFormat::UserProperty + 2;

// One pass of a long text going into the edit zone puts in at most this many
// paragraphs, and fewer once it has used its time: the window repaints and
// takes input between passes.
constexpr int InsertPassParagraphs = 8;
// 1,000,000 ns, so a pass stops adding pieces after one millisecond.
constexpr qint64 InsertPassNs = 1000 * 1000;

// Line ends as the text edit reads pasted plain text: CR LF, a lone CR and
// the paragraph separator each end a line.
QString withLineFeeds(QString text)
{
    // CR LF must become one line feed before lone CRs are replaced; otherwise it would end two
    // lines.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

// Returns the index of the first breaking character at or after `from`, or `text.size()` when
// there is none, so callers can use the result as a piece's upper bound.
int nextBreakingChar(const QString &text, int from)
{
    for (int i = from; i < text.size(); ++i) {
        if (folds::isBreakingChar(text.at(i)))
            return i;
    }
    return text.size();
}

} // namespace

namespace folds {

bool continuesLine(const QTextBlock &block)
{
    return block.isValid() && block.blockFormat().boolProperty(ContinuesLineProperty);
}

QTextBlockFormat continuationFormat()
{
    QTextBlockFormat format;
    format.setProperty(ContinuesLineProperty, true);
    return format;
}

QTextBlock lineStart(QTextBlock block)
{
    while (continuesLine(block))
        block = block.previous();
    return block;
}

QTextBlock lineEnd(QTextBlock block)
{
    while (continuesLine(block.next()))
        block = block.next();
    return block;
}

bool foldAfter(const QTextCursor &cursor)
{
    return !cursor.hasSelection() && cursor.atBlockEnd() && continuesLine(cursor.block().next());
}

bool foldBefore(const QTextCursor &cursor)
{
    return !cursor.hasSelection() && cursor.atBlockStart() && continuesLine(cursor.block());
}

int pieceLength(const QString &text, int from, int to, int room)
{
    int n = qMin(room, to - from);
    // For example, with `room` 1024 and a high surrogate at `from + 1023`, n drops to 1023 and the
    // whole pair starts the next paragraph. `n > 1` keeps each piece non-empty so insertion always
    // advances.
    if (n > 1 && from + n < to && text.at(from + n - 1).isHighSurrogate())
        --n;
    return n;
}

bool isBreakingChar(QChar c)
{
    return c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1;
}

QString typedText(const QTextDocument *doc, int start, int end)
{
    QString text;
    for (QTextBlock block = doc->findBlock(start); block.isValid() && block.position() <= end;
         block = block.next()) {
        // Each block after the first adds a line feed unless it is a fold, so folds vanish from
        // the text read back.
        if (block.position() > start)
            text += continuesLine(block) ? QString() : QStringLiteral("\n");
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = qMax(start, fragment.position());
            const int to = qMin(end, fragment.position() + fragment.length());
            if (from >= to)
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.hasProperty(KeptCharProperty)) {
                text += QString(to - from, QChar(format.intProperty(KeptCharProperty)));
                continue;
            }
            text += fragment.text().midRef(from - fragment.position(), to - from);
        }
    }
    return text;
}

void foldLongParagraph(const QTextCursor &at)
{
    const QTextBlock block = at.block();
    const int length = block.length() - 1;
    // Only paragraphs over twice the limit are refolded. A 2500-character paragraph gets breaks
    // after 1024 and 2048, leaving pieces of 1024, 1024 and 452.
    if (length <= 2 * LongestParagraph)
        return;
    const QString text = block.text();
    QTextCursor cursor(block);
    cursor.joinPreviousEditBlock();
    int inserted = 0;
    for (int from = 0; length - from > LongestParagraph;) {
        from += pieceLength(text, from, length, LongestParagraph);
        // Each inserted break shifts the later text by one position, which `inserted` adds back.
        cursor.setPosition(block.position() + from + inserted);
        cursor.insertBlock(continuationFormat());
        ++inserted;
    }
    cursor.endEditBlock();
}

} // namespace folds

ZoneInserter::ZoneInserter(QTextEdit *edit)
    : QObject(edit)
    , m_edit(edit)
{
}

void ZoneInserter::insert(QTextCursor cursor, const QString &text, const QTextCharFormat &format)
{
    // A text still going in is completed first, so the new one does not reset its state halfway.
    finish();
    m_text = withLineFeeds(text);
    m_done = 0;
    m_lineEnd = -1;
    m_breaking = -1;
    m_format = format;
    m_cursor = cursor;
    m_cursor.beginEditBlock();
    m_cursor.removeSelectedText();
    // The first piece opens the edit block that every later pass joins, so the whole insertion is
    // one undo step.
    if (isInserting())
        insertPiece();
    m_cursor.endEditBlock();
    // Text that fits one paragraph goes in completely before `insert` returns.
    insertPass(m_text.size() <= folds::LongestParagraph);
}

void ZoneInserter::finish()
{
    if (isInserting())
        insertPass(true);
}

void ZoneInserter::drop()
{
    m_text.clear();
    m_done = 0;
    m_cursor = QTextCursor();
}

// One paragraph break, one stand-in, or the characters that fill the
// current paragraph. The text edit lays the paragraph out when the edit
// block ends.
void ZoneInserter::insertPiece()
{
    if (m_text.at(m_done) == QLatin1Char('\n')) {
        m_cursor.insertBlock(QTextBlockFormat(), m_format);
        ++m_done;
        return;
    }
    // With the cursor at 1000 in its block, room is 24. At 1024 or beyond, a continuation
    // paragraph is opened first.
    int room = folds::LongestParagraph - m_cursor.positionInBlock();
    if (room <= 0) {
        m_cursor.insertBlock(folds::continuationFormat(), m_format);
        room = folds::LongestParagraph;
    }
    // The next breaking character is searched again only after insertion has passed the cached
    // one.
    if (m_breaking < m_done)
        m_breaking = nextBreakingChar(m_text, m_done);
    if (m_breaking == m_done) {
        QTextCharFormat kept = m_format;
        kept.setProperty(KeptCharProperty, int(m_text.at(m_done).unicode()));
        m_cursor.insertText(QString(QChar::ReplacementCharacter), kept);
        ++m_done;
        return;
    }
    if (m_lineEnd < m_done) {
        m_lineEnd = m_text.indexOf(QLatin1Char('\n'), m_done);
        if (m_lineEnd < 0)
            m_lineEnd = m_text.size();
    }
    // A piece stops at the earlier of the line end and the next breaking character, so neither
    // goes in as ordinary text.
    const int n = folds::pieceLength(m_text, m_done, qMin(m_lineEnd, m_breaking), room);
    m_cursor.insertText(m_text.mid(m_done, n), m_format);
    m_done += n;
}

void ZoneInserter::insertPass(bool all)
{
    QElapsedTimer pass;
    pass.start();
    for (int pieces = 0; isInserting(); ++pieces) {
        if (!all && (pieces >= InsertPassParagraphs || pass.nsecsElapsed() >= InsertPassNs))
            break;
        m_cursor.joinPreviousEditBlock();
        insertPiece();
        m_cursor.endEditBlock();
    }
    // After each pass the edit's cursor moves to the end of what has gone in.
    m_edit->setTextCursor(m_cursor);
    if (!isInserting()) {
        drop();
        emit finished();
        return;
    }
    // `m_scheduled` keeps at most one pending pass queued.
    if (!m_scheduled) {
        m_scheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_scheduled = false;
            if (isInserting())
                insertPass(false);
        });
    }
}
