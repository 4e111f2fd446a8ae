#include "console/qconsole.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <cstring>

#include "console/popupcompleter.h"
#include "device/secret_mask.h"
#include "logging/loggers.h"

namespace {

// The character format of text drawn in `color`; an invalid colour leaves
// the widget's own text colour.
QTextCharFormat colorFormat(const QColor &color)
{
    QTextCharFormat format;
    if (color.isValid())
        format.setForeground(color);
    return format;
}

// What a key's text may show in the log: typed characters could be part of a
// password, so only control keys are written as they are.
QString loggedKeyText(const QKeyEvent *e)
{
    const QString text = e->text();
    if (!text.isEmpty() && text.at(0).isPrint())
        return QStringLiteral("*");
    return text;
}

// Keys with which the text edit removes the selection, whatever it holds.
bool deletesSelection(const QKeyEvent *e)
{
    return e->matches(QKeySequence::DeleteStartOfWord) || e->matches(QKeySequence::DeleteEndOfWord)
           || e->matches(QKeySequence::DeleteEndOfLine) || e->matches(QKeySequence::DeleteCompleteLine);
}

// One pass of printing a long result stops after this time, so the window
// repaints and takes input in between.
constexpr qint64 PrintPassMs = 25;
// Characters inserted at once before the pass looks at its time.
constexpr int PrintSliceChars = 16 * 1024;

// One pass of a long text going into the edit zone puts in at most this many
// paragraphs, and fewer once it has used its time: the window repaints and
// takes keys between passes.
constexpr int InsertPassParagraphs = 8;
constexpr qint64 InsertPassNs = 1000 * 1000;

// Marks a paragraph that continues the line of the paragraph before it: the
// break between them folds a long line for the layout and was not typed.
constexpr int ContinuesLineProperty = QTextFormat::UserProperty + 1;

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

// The last paragraph of the line that `block` belongs to.
QTextBlock lineEnd(QTextBlock block)
{
    while (continuesLine(block.next()))
        block = block.next();
    return block;
}

// Whether the cursor, with no selection, stands right before a paragraph
// break that only folds a line.
bool foldAfter(const QTextCursor &cursor)
{
    return !cursor.hasSelection() && cursor.atBlockEnd() && continuesLine(cursor.block().next());
}

// Whether the cursor, with no selection, stands right after a paragraph
// break that only folds a line.
bool foldBefore(const QTextCursor &cursor)
{
    return !cursor.hasSelection() && cursor.atBlockStart() && continuesLine(cursor.block());
}

// Line ends as the text edit reads pasted plain text: CR LF, a lone CR and
// the paragraph separator each end a line.
QString withLineFeeds(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

// The UTF-8 size of the character at `c`.
int utf8Bytes(const ushort *c, const ushort *end)
{
    if (*c < 0x80)
        return 1;
    if (*c < 0x800)
        return 2;
    if (QChar::isHighSurrogate(*c) && c + 1 < end && QChar::isLowSurrogate(c[1]))
        return 4;
    return 3;
}

// The UTF-8 size of the text from `c` to `end`, four ASCII characters at a
// time where it can.
qint64 utf8Size(const ushort *c, const ushort *end)
{
    qint64 bytes = 0;
    while (c < end) {
        if (end - c >= 4) {
            quint64 four;
            std::memcpy(&four, c, sizeof four);
            if ((four & Q_UINT64_C(0xFF80FF80FF80FF80)) == 0) {
                bytes += 4;
                c += 4;
                continue;
            }
        }
        const int n = utf8Bytes(c, end);
        bytes += n;
        c += n == 4 ? 2 : 1;
    }
    return bytes;
}

// How many characters from `from` fill a paragraph with `room` left, never
// parting the two halves of a surrogate pair.
int pieceLength(const QString &text, int from, int to, int room)
{
    int n = qMin(room, to - from);
    if (n > 1 && from + n < to && text.at(from + n - 1).isHighSurrogate())
        --n;
    return n;
}

} // namespace

// UTF-8 sizes are counted on the UTF-16 text, so a reply of many megabytes is
// neither converted nor copied whole.
QString QConsole::shownPart(const QString &result, qint64 &omittedBytes)
{
    omittedBytes = 0;
    // No UTF-8 character takes more than three bytes per UTF-16 unit.
    if (qint64(result.size()) * 3 <= MaxShownBytes)
        return result;
    const ushort *text = result.utf16();
    const ushort *end = text + result.size();
    const ushort *cut = text;
    qint64 bytes = 0;
    while (cut < end) {
        const int n = utf8Bytes(cut, end);
        if (bytes + n > MaxShownBytes)
            break;
        bytes += n;
        cut += n == 4 ? 2 : 1;
    }
    if (cut == end)
        return result;
    omittedBytes = utf8Size(cut, end);
    return result.left(int(cut - text));
}

QString QConsole::omittedNote(qint64 bytes)
{
    return QStringLiteral("... %1 more bytes not shown").arg(bytes);
}

QString QConsole::defaultWelcomeText()
{
    return QStringLiteral("##################\nWelcome to Norvato console\n\n"
                          "Press TAB key to show commands'popup\n"
                          "Press ARROW UP or DOWN key to navigate through commands'history\n");
}

QConsole::QConsole(QWidget *parent, const QString &welcomeText)
    : QTextEdit(parent)
    , m_welcomeText(welcomeText)
{
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    reset();
    setTabStopDistance(4 * QFontMetrics(currentFont()).horizontalAdvance(QLatin1Char('a')));
    consoleLogger->info("QConsole initialized");
}

QConsole::~QConsole() = default;

void QConsole::setPrompt(const QString &newPrompt, bool display)
{
    consoleLogger->trace("QConsole setPrompt called, newPrompts = {}, display = {}", newPrompt, display);
    m_prompt = newPrompt;
    m_promptLength = newPrompt.length();
    if (display)
        displayPrompt();
}

void QConsole::clear()
{
    consoleLogger->trace("QConsole clear called");
    // Text still going into the edit zone goes with the screen.
    m_insert = PendingInsert();
    // Results not yet on screen go with the screen; one that ended the
    // command still ends it.
    for (const PrintJob &job : m_printQueue) {
        if (job.type != Partial)
            m_isLocked = false;
    }
    m_printQueue.clear();
    m_queuedChars = 0;
    QTextEdit::clear();
    printParagraph(m_welcomeText, QColor());
    printParagraph(QString(), QColor());
}

void QConsole::reset()
{
    consoleLogger->trace("QConsole reset called");
    clear();
    m_historyIndex = 0;
    m_history.clear();
    displayPrompt();
}

// Results and the welcome text go in as plain text: a reply that happens to
// start with a tag must show as it came.
void QConsole::printParagraph(const QString &text, const QColor &color)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const QTextCharFormat format = colorFormat(color);
    if (!document()->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), format);
    cursor.insertText(text, format);
}

void QConsole::displayPrompt()
{
    consoleLogger->trace("QConsole displayPrompt called");
    finishInsert();

    // Turning undo off drops its history, so undo never reaches past the prompt.
    setUndoRedoEnabled(false);

    // The prompt always starts the last paragraph of the document, wherever
    // the operator clicked meanwhile: the command is then read from the
    // paragraph that holds the prompt, behind the prompt.
    const QTextCharFormat format = colorFormat(commandColor);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    if (!cursor.block().text().isEmpty())
        cursor.insertBlock(QTextBlockFormat(), format);
    else
        cursor.setBlockFormat(QTextBlockFormat()); // the prompt starts a line
    cursor.insertText(m_prompt, format);
    setTextCursor(cursor);
    setCurrentCharFormat(format);
    m_promptParagraph = cursor.blockNumber();

    setUndoRedoEnabled(true);
}

// The first paragraph of the line that `block` belongs to. The prompt's
// paragraph always starts a line.
QTextBlock QConsole::lineStart(QTextBlock block) const
{
    while (continuesLine(block))
        block = block.previous();
    return block;
}

// The command on the text cursor's line, selected: all the paragraphs the
// line is folded into, behind the prompt on the prompt's paragraph. A command
// that wraps over several screen lines is still one line.
QTextCursor QConsole::commandCursor() const
{
    QTextCursor cursor = textCursor();
    const QTextBlock first = lineStart(cursor.block());
    const QTextBlock last = lineEnd(cursor.block());
    int start = first.position();
    if (first.blockNumber() == m_promptParagraph)
        start += qMin(m_promptLength, first.length() - 1);
    cursor.setPosition(start);
    cursor.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
    return cursor;
}

// Every paragraph break within one line is a fold: the command is the line's
// text without them.
QString QConsole::getCurrentCommand() const
{
    QString command = commandCursor().selectedText();
    command.remove(QChar::ParagraphSeparator);
    return command;
}

bool QConsole::isCommandComplete(const QString &command)
{
    consoleLogger->trace("QConsole isCommandComplete called, command = {}",
                         secret_mask::forLog(command));
    return true;
}

void QConsole::handleReturnKeyPress()
{
    consoleLogger->trace("QConsole handleReturnKeyPress called");
    const QString command = getCurrentCommand();
    if (isCommandComplete(command))
        pExecCommand(command);
    else
        printParagraph(QString(), commandColor);
    QTextCursor cursor = textCursor();
    const QTextBlock last = lineEnd(cursor.block());
    cursor.setPosition(last.position() + last.length() - 1);
    setTextCursor(cursor);
}

void QConsole::pExecCommand(const QString &command)
{
    consoleLogger->trace("QConsole pExecCommand called, command = {}", secret_mask::forLog(command));
    m_isLocked = true;
    addCommandToHistory(command);
    emit execCommand(command);
}

void QConsole::printCommandExecutionResults(const QString &result)
{
    printCommandExecutionResults(result, Complete);
}

void QConsole::printCommandExecutionResults(const QString &result, ResultType t)
{
    // Masking walks the result; spare that when the line is not written.
    if (consoleLogger->should_log(spdlog::level::trace)) {
        consoleLogger->trace("QConsole printCommandExecutionResults called, result = {}",
                             m_logMask ? m_logMask(result) : secret_mask::forLog(result));
    }
    queuePrint(result, t == Error ? errorColor : outputColor, t == Error ? Error : (t == Complete ? Complete : Partial));
}

void QConsole::printResultPart(const QString &text, bool asError)
{
    if (consoleLogger->should_log(spdlog::level::trace)) {
        consoleLogger->trace("QConsole printResultPart called, text = {}, error = {}",
                             m_logMask ? m_logMask(text) : secret_mask::forLog(text), asError);
    }
    queuePrint(text, asError ? errorColor : outputColor, Partial);
}

// Results go onto the screen in order. A short one is printed at once; a
// long one in slices over several passes of the event loop, the widget
// taking no keys meanwhile.
void QConsole::queuePrint(const QString &text, const QColor &color, int type)
{
    finishInsert();
    PrintJob job;
    qint64 omitted = 0;
    job.text = shownPart(text, omitted);
    if (omitted > 0)
        job.text += QLatin1Char('\n') + omittedNote(omitted);
    job.color = color;
    job.type = type;
    m_queuedChars += job.text.size();
    m_printQueue.push_back(std::move(job));
    boundPrintQueue();
    if (!m_printScheduled)
        printPending();
}

// Results that come faster than the screen takes them: the oldest that has
// not started yet go, counted in one note that takes their place. The note
// ends the command when one of them did, so the lock and the prompt come as
// they would have. The result on screen and the newest stay.
void QConsole::boundPrintQueue()
{
    while (m_printQueue.size() > 2
           && (m_printQueue.size() > size_t(MaxQueuedResults) || m_queuedChars > MaxQueuedChars)) {
        const size_t note = m_printQueue.front().started ? 1 : 0;
        const bool merge = m_printQueue[note].droppedResults > 0;
        const size_t dropped = merge ? note + 1 : note;
        if (dropped + 1 >= m_printQueue.size())
            break;
        PrintJob &job = m_printQueue[note];
        const bool endsCommand = job.type != Partial || m_printQueue[dropped].type != Partial;
        const int count = job.droppedResults + 1;
        m_queuedChars -= m_printQueue[dropped].text.size() + (merge ? job.text.size() : 0);
        job.droppedResults = count;
        job.type = endsCommand ? Complete : Partial;
        job.color = outputColor;
        job.text = count == 1 ? QStringLiteral("... 1 result not shown")
                              : QStringLiteral("... %1 results not shown").arg(count);
        m_queuedChars += job.text.size();
        if (merge)
            m_printQueue.erase(m_printQueue.begin() + dropped);
    }
}

void QConsole::printPending()
{
    m_printScheduled = false;
    QElapsedTimer pass;
    pass.start();
    while (!m_printQueue.empty()) {
        PrintJob &job = m_printQueue.front();
        if (!job.started) {
            job.started = true;
            // What was typed before the result is not undone into it.
            document()->setUndoRedoEnabled(false);
            printParagraph(QString(), job.color);
        }
        while (job.done < job.text.size() && (job.done == 0 || pass.elapsed() < PrintPassMs))
            printSlice(job, PrintSliceChars);
        trimDocument();
        if (job.done < job.text.size()) {
            m_printScheduled = true;
            QTimer::singleShot(0, this, &QConsole::printPending);
            return;
        }
        const PrintJob done = std::move(job);
        m_printQueue.pop_front();
        m_queuedChars -= done.text.size();
        finishPrint(done);
        if (!m_printQueue.empty() && pass.elapsed() >= PrintPassMs) {
            m_printScheduled = true;
            QTimer::singleShot(0, this, &QConsole::printPending);
            return;
        }
    }
}

void QConsole::printSlice(PrintJob &job, int chars)
{
    // The slice goes in with one insertion (its line feeds become paragraph
    // breaks); a line too long for a quick layout gets breaks of its own.
    const int end = qMin(job.text.size(), job.done + chars);
    QString slice;
    slice.reserve(end - job.done + (end - job.done) / LongestParagraph + 1);
    while (job.done < end) {
        int lineEnd = job.text.indexOf(QLatin1Char('\n'), job.done);
        if (lineEnd < 0 || lineEnd >= end)
            lineEnd = end;
        const int room = LongestParagraph - job.lineLength;
        if (lineEnd - job.done > room) {
            slice += job.text.midRef(job.done, room);
            slice += QLatin1Char('\n');
            job.done += room;
            job.lineLength = 0;
            continue;
        }
        slice += job.text.midRef(job.done, lineEnd - job.done);
        job.lineLength += lineEnd - job.done;
        job.done = lineEnd;
        if (job.done < end) { // the line feed
            slice += QLatin1Char('\n');
            ++job.done;
            job.lineLength = 0;
        }
    }
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(slice, colorFormat(job.color));
}

// The oldest paragraphs go once the document outgrows its bounds, down to
// three quarters of them: removing text in front of the rest costs time in
// proportion to the rest, so it is done seldom. Called while a result is
// printed, when undo is off.
void QConsole::trimDocument()
{
    QTextDocument *doc = document();
    const int chars = doc->characterCount();
    const int paragraphs = doc->blockCount();
    if (chars <= MaxDocumentChars && paragraphs <= MaxDocumentParagraphs)
        return;
    QTextBlock keep = doc->findBlock(qMax(0, chars - MaxDocumentChars * 3 / 4));
    if (keep.blockNumber() < paragraphs - MaxDocumentParagraphs * 3 / 4)
        keep = doc->findBlockByNumber(paragraphs - MaxDocumentParagraphs * 3 / 4);
    // The prompt's line and everything after it stay; a trim that could take
    // only a little is not worth its time.
    if (!keep.isValid() || keep.blockNumber() > m_promptParagraph)
        keep = doc->findBlockByNumber(m_promptParagraph);
    const int removed = keep.blockNumber();
    const int removedChars = keep.position();
    if (removedChars < MaxDocumentChars / 4 && removed < MaxDocumentParagraphs / 4)
        return;
    QTextCursor cursor(doc);
    cursor.setPosition(removedChars, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    m_promptParagraph -= removed;
    m_pressPosition = qMax(0, m_pressPosition - removedChars);
}

void QConsole::finishPrint(const PrintJob &job)
{
    if (job.type == Partial) {
        moveCursor(QTextCursor::End);
        return;
    }
    if (!job.text.endsWith(QLatin1Char('\n')))
        printParagraph(QStringLiteral("\n"), outputColor);
    m_isLocked = false;
    displayPrompt();
    moveCursor(QTextCursor::End);
}

void QConsole::cut()
{
    consoleLogger->trace("QConsole cut called");
    finishInsert();
    if (isSelectionInEditionZone())
        QTextEdit::cut();
    else
        copy();
}

// Acts on the whole selection, so it must lie in the zone: the cursor alone
// could stand in the zone while the selection reaches into read-only text.
void QConsole::del()
{
    consoleLogger->trace("QConsole del called");
    finishInsert();
    if (!isSelectionInEditionZone())
        return;
    if (foldAfter(textCursor())) {
        deleteAcrossBreak(true);
        return;
    }
    QTextCursor cursor = textCursor();
    cursor.deleteChar();
}

// A break that folds a line is not a character of the command: Backspace
// and Delete beside it remove the character beyond it, and the break too.
void QConsole::deleteAcrossBreak(bool forward)
{
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    if (forward) {
        cursor.deleteChar();
        cursor.deleteChar();
    } else {
        cursor.deletePreviousChar();
        if (cursor.blockNumber() != m_promptParagraph || cursor.positionInBlock() > m_promptLength)
            cursor.deletePreviousChar();
    }
    cursor.endEditBlock();
    setTextCursor(cursor);
}

// After an arrow key moved the cursor by one position over a break that folds
// a line, it moves one more, so each press passes one character.
void QConsole::stepOverBreak(int from)
{
    QTextCursor cursor = textCursor();
    const int to = cursor.position();
    const QTextCursor::MoveMode mode = cursor.hasSelection() ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    if (to == from + 1 && cursor.atBlockStart() && continuesLine(cursor.block()))
        cursor.movePosition(QTextCursor::NextCharacter, mode);
    else if (to == from - 1 && cursor.atBlockEnd() && continuesLine(cursor.block().next()))
        cursor.movePosition(QTextCursor::PreviousCharacter, mode);
    else
        return;
    setTextCursor(cursor);
}

// Typing, undo or a merge can make a paragraph of the edit zone long again:
// it is folded anew, within the typing's own undo step.
void QConsole::splitLongParagraph()
{
    const QTextBlock block = textCursor().block();
    const int length = block.length() - 1;
    if (length <= 2 * LongestParagraph || block.blockNumber() < m_promptParagraph)
        return;
    const QString text = block.text();
    QTextCursor cursor(block);
    cursor.joinPreviousEditBlock();
    int inserted = 0;
    for (int at = 0; length - at > LongestParagraph;) {
        at += pieceLength(text, at, length, LongestParagraph);
        cursor.setPosition(block.position() + at + inserted);
        cursor.insertBlock(continuationFormat());
        ++inserted;
    }
    cursor.endEditBlock();
}

void QConsole::setHome(bool select)
{
    consoleLogger->trace("QConsole setHome called, select = {}", select);
    const QTextCursor::MoveMode mode = select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    QTextCursor cursor = textCursor();
    const QTextBlock first = lineStart(cursor.block());
    int start = first.position();
    if (first.blockNumber() == m_promptParagraph)
        start += qMin(m_promptLength, first.length() - 1);
    cursor.setPosition(start, mode);
    setTextCursor(cursor);
}

bool QConsole::handleBackspaceKeyPress() const
{
    const QTextCursor cursor = textCursor();
    return cursor.blockNumber() == m_promptParagraph && cursor.positionInBlock() == m_promptLength;
}

bool QConsole::isInEditionZone() const
{
    return isInEditionZone(textCursor().position());
}

// Columns count within the paragraph, so a command that wraps over several
// screen lines lies in the zone as a whole.
bool QConsole::isInEditionZone(int pos) const
{
    consoleLogger->trace("QConsole isInEditionZone called, pos = {}", pos);
    const QTextBlock block = document()->findBlock(pos);
    const int paragraph = block.blockNumber();
    return paragraph > m_promptParagraph
           || (paragraph == m_promptParagraph && pos - block.position() >= m_promptLength);
}

bool QConsole::isSelectionInEditionZone() const
{
    const QTextCursor cursor = textCursor();
    return isInEditionZone(cursor.selectionStart()) && isInEditionZone(cursor.selectionEnd());
}

void QConsole::keyPressEvent(QKeyEvent *e)
{
    consoleLogger->trace("QConsole keyPressEvent called, e = {}", loggedKeyText(e));
    // A key acts on the whole of a paste still going in.
    finishInsert();

    if (m_isLocked || isPrinting())
        return;

    if (textCursor().hasSelection() && e->modifiers() == Qt::ControlModifier) {
        if (e->matches(QKeySequence::Cut)) {
            e->accept();
            if (isInEditionZone())
                cut();
            else
                copy();
            return;
        }
        if (!e->matches(QKeySequence::Copy)) {
            // Word and line deletion remove the whole selection: one that
            // reaches into read-only text would take the prompt with it.
            if (deletesSelection(e) && !isSelectionInEditionZone())
                return;
            QTextEdit::keyPressEvent(e);
            return;
        }
        e->accept();
        copy();
    }

    if ((e->modifiers() & Qt::ControlModifier) && e->key() == Qt::Key_C) {
        if (isSelectionInEditionZone())
            copy();
        else
            QTextEdit::keyPressEvent(e);
        return;
    }

    switch (e->key()) {
    case Qt::Key_Tab:
        if (isSelectionInEditionZone())
            handleTabKeyPress();
        return;
    case Qt::Key_Backspace:
        // A selection that lies in the zone is deleted, even when the cursor
        // stands at the zone's start (Shift+Home); without one, Backspace
        // never reaches back into the prompt.
        if (!isSelectionInEditionZone())
            return;
        if (textCursor().hasSelection())
            break;
        if (handleBackspaceKeyPress())
            return;
        if (e->matches(QKeySequence::DeleteStartOfWord) && !textCursor().hasSelection()) {
            deleteWordBeforeCursor();
            return;
        }
        if (foldBefore(textCursor())) {
            deleteAcrossBreak(false);
            return;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (isSelectionInEditionZone())
            handleReturnKeyPress();
        return;
    case Qt::Key_Home:
        setHome(e->modifiers() & Qt::ShiftModifier);
        return;
    case Qt::Key_Up:
        if (isInEditionZone())
            handleUpKeyPress();
        return;
    case Qt::Key_Down:
        if (isInEditionZone())
            handleDownKeyPress();
        return;
    case Qt::Key_End:
        break;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const int from = textCursor().position();
        QTextEdit::keyPressEvent(e);
        if (!(e->modifiers() & Qt::ControlModifier))
            stepOverBreak(from);
        return;
    }
    case Qt::Key_Delete:
        if (e->modifiers() == Qt::NoModifier && foldAfter(textCursor()) && isInEditionZone()) {
            deleteAcrossBreak(true);
            return;
        }
        Q_FALLTHROUGH();
    default: {
        const bool outside = textCursor().hasSelection() ? !isSelectionInEditionZone() : !isInEditionZone();
        if (outside)
            moveCursor(QTextCursor::End);
        break;
    }
    }
    QTextEdit::keyPressEvent(e);
    splitLongParagraph();
}

void QConsole::inputMethodEvent(QInputMethodEvent *e)
{
    consoleLogger->trace("QConsole inputMethodEvent called");
    finishInsert();
    if (m_isLocked || isPrinting())
        return;
    const bool outside = textCursor().hasSelection() ? !isSelectionInEditionZone() : !isInEditionZone();
    if (outside)
        moveCursor(QTextCursor::End);
    QTextEdit::inputMethodEvent(e);
    splitLongParagraph();
}

// The word before the cursor, but never the prompt in front of the zone: a
// word that starts before the zone is deleted from the zone's start only.
void QConsole::deleteWordBeforeCursor()
{
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    // A break that folds the line is no word boundary.
    if (foldBefore(cursor))
        cursor.deletePreviousChar();
    const int end = cursor.position();
    cursor.movePosition(QTextCursor::PreviousWord, QTextCursor::KeepAnchor);
    if (!isInEditionZone(cursor.position())) {
        const QTextBlock prompt = document()->findBlockByNumber(m_promptParagraph);
        cursor.setPosition(prompt.position() + m_promptLength);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
    cursor.endEditBlock();
}

void QConsole::contextMenuEvent(QContextMenuEvent *e)
{
    consoleLogger->trace("QConsole contextMenuEvent called");
    finishInsert();
    if (m_isLocked || isPrinting())
        return;

    QMenu menu(this);
    const auto add = [&](const QString &text, const QString &shortcut, auto slot) {
        QAction *action = menu.addAction(text);
        action->setShortcut(QKeySequence(shortcut, QKeySequence::NativeText));
        connect(action, &QAction::triggered, this, slot);
    };
    add(tr("Undo"), tr("Ctrl+Z"), &QTextEdit::undo);
    add(tr("Redo"), tr("Ctrl+Y"), &QTextEdit::redo);
    menu.addSeparator();
    add(tr("Cut"), tr("Ctrl+X"), &QConsole::cut);
    add(tr("Copy"), tr("Ctrl+Ins"), &QTextEdit::copy);
    add(tr("Paste"), tr("Ctrl+V"), &QTextEdit::paste);
    add(tr("Delete"), tr("Del"), &QConsole::del);
    menu.addSeparator();
    add(tr("Select All"), tr("Ctrl+A"), &QTextEdit::selectAll);
    menu.exec(e->globalPos());
}

void QConsole::insertFromMimeData(const QMimeData *source)
{
    consoleLogger->trace("QConsole insertFromMimeData called");
    finishInsert();
    if (isSelectionInEditionZone() && source->hasText())
        insertIntoZone(textCursor(), source->text());
}

QMimeData *QConsole::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    QTextBlock block = document()->findBlock(cursor.selectionStart());
    const QTextBlock last = document()->findBlock(cursor.selectionEnd());
    bool folded = false;
    for (QTextBlock b = block; b.isValid() && b != last && !folded; b = b.next())
        folded = continuesLine(b.next());
    if (!folded)
        return QTextEdit::createMimeDataFromSelection();

    // As plain text, the way the text edit writes it, without the folds.
    const QString selected = cursor.selectedText();
    QString text;
    text.reserve(selected.size());
    for (const QChar c : selected) {
        if (c == QChar::ParagraphSeparator) {
            block = block.next();
            if (!continuesLine(block))
                text += QLatin1Char('\n');
        } else if (c == QChar::LineSeparator) {
            text += QLatin1Char('\n');
        } else if (c == QChar::Nbsp) {
            text += QLatin1Char(' ');
        } else {
            text += c;
        }
    }
    auto *data = new QMimeData;
    data->setText(text);
    return data;
}

// The text goes in as plain text, its lines folded into paragraphs of at
// most `LongestParagraph` characters. What does not go in within the first
// pass follows in later passes, joined to the same undo step.
void QConsole::insertIntoZone(QTextCursor cursor, const QString &text)
{
    finishInsert();
    m_insert.text = withLineFeeds(text);
    m_insert.done = 0;
    m_insert.format = colorFormat(commandColor);
    m_insert.cursor = cursor;
    m_insert.cursor.beginEditBlock();
    m_insert.cursor.removeSelectedText();
    if (isInserting())
        insertPiece();
    m_insert.cursor.endEditBlock();
    // Text that fits one paragraph is in when the call returns.
    insertPass(m_insert.text.size() <= LongestParagraph);
}

// One paragraph break, or the characters that fill the current paragraph.
// The text edit lays the paragraph out when the edit block ends.
void QConsole::insertPiece()
{
    QTextCursor &cursor = m_insert.cursor;
    const QString &text = m_insert.text;
    int &done = m_insert.done;
    if (text.at(done) == QLatin1Char('\n')) {
        cursor.insertBlock(QTextBlockFormat(), m_insert.format);
        ++done;
        return;
    }
    int room = LongestParagraph - cursor.positionInBlock();
    if (room <= 0) {
        cursor.insertBlock(continuationFormat(), m_insert.format);
        room = LongestParagraph;
    }
    if (m_insert.lineEnd < done) {
        m_insert.lineEnd = text.indexOf(QLatin1Char('\n'), done);
        if (m_insert.lineEnd < 0)
            m_insert.lineEnd = text.size();
    }
    const int n = pieceLength(text, done, m_insert.lineEnd, room);
    cursor.insertText(text.mid(done, n), m_insert.format);
    done += n;
}

void QConsole::insertPass(bool all)
{
    QElapsedTimer pass;
    pass.start();
    for (int pieces = 0; isInserting(); ++pieces) {
        if (!all && (pieces >= InsertPassParagraphs || pass.nsecsElapsed() >= InsertPassNs))
            break;
        m_insert.cursor.joinPreviousEditBlock();
        insertPiece();
        m_insert.cursor.endEditBlock();
    }
    setTextCursor(m_insert.cursor);
    if (!isInserting()) {
        m_insert = PendingInsert();
        return;
    }
    if (!m_insertScheduled) {
        m_insertScheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_insertScheduled = false;
            if (isInserting())
                insertPass(false);
        });
    }
}

void QConsole::finishInsert()
{
    if (isInserting())
        insertPass(true);
}

void QConsole::mousePressEvent(QMouseEvent *e)
{
    consoleLogger->trace("QConsole mousePressEvent called");
    finishInsert();
    m_pressPosition = textCursor().position();
    if (e->button() == Qt::MiddleButton) {
        copy();
        setTextCursor(cursorForPosition(e->pos()));
        paste();
        return;
    }
    QTextEdit::mousePressEvent(e);
}

void QConsole::dragMoveEvent(QDragMoveEvent *e)
{
    consoleLogger->trace("QConsole dragMoveEvent called");
    const QTextCursor cursor = cursorForPosition(e->pos());
    if (isInEditionZone(cursor.position()))
        e->accept(cursorRect(cursor));
    else
        e->ignore(cursorRect(cursor));
}

// A selection reaching into read-only text is not moved by the drop: the
// cursor goes back to where it stood at the press, without selection, so the
// dropped text is copied into the zone.
void QConsole::dropEvent(QDropEvent *e)
{
    consoleLogger->trace("QConsole dropEvent called");
    finishInsert();
    if (!isSelectionInEditionZone()) {
        QTextCursor cursor = textCursor();
        // The document may have shrunk since the press (a clear).
        cursor.setPosition(qBound(0, m_pressPosition, document()->characterCount() - 1));
        setTextCursor(cursor);
    }
    QTextEdit::dropEvent(e);
}

QString QConsole::addCommandToHistory(const QString &command)
{
    consoleLogger->trace("QConsole addCommandToHistory called, command = {}",
                         secret_mask::forLog(command));
    // A password must not stay where Up could bring it back on screen.
    if (secret_mask::holdsSecret(command)) {
        m_historyIndex = m_history.size();
        return QString();
    }

    QString stored = command;
    stored.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    m_history.append(stored);
    m_historyIndex = m_history.size();
    emit commandAddedToHistory(stored);
    return QString();
}

void QConsole::handleUpKeyPress()
{
    consoleLogger->trace("QConsole handleUpKeyPress called");
    if (m_history.isEmpty())
        return;
    const QString line = getCurrentCommand();
    while (m_historyIndex > 0) {
        --m_historyIndex;
        if (m_history.at(m_historyIndex) != line)
            break;
    }
    replaceCurrentCommand(m_history.at(m_historyIndex));
}

void QConsole::handleDownKeyPress()
{
    consoleLogger->trace("QConsole handleDownKeyPress called");
    if (m_history.isEmpty())
        return;
    const QString line = getCurrentCommand();
    for (;;) {
        ++m_historyIndex;
        if (m_historyIndex >= m_history.size()) {
            m_historyIndex = m_history.size() - 1;
            break;
        }
        if (m_history.at(m_historyIndex) != line)
            break;
    }
    replaceCurrentCommand(m_history.at(m_historyIndex));
}

void QConsole::setCommandList(const QStringList &commands)
{
    // Sorted case-sensitively, as the owner spelled the names, and offered
    // in that spelling: a name such as "iocInit" must go out as it is.
    m_commands = commands;
    m_commands.sort(Qt::CaseSensitive);
    consoleLogger->debug("QConsole m_commands = {}", m_commands.join(QStringLiteral(", ")));
}

QStringList QConsole::suggestCommand(const QString &command, QString &prefix)
{
    consoleLogger->trace("QConsole suggestCommand called, command = {}, prefix = {}",
                         secret_mask::forLog(command), prefix);
    if (command.isEmpty())
        return m_commands;

    QStringList candidates;
    for (const QString &entry : m_commands) {
        if (entry.startsWith(command, Qt::CaseInsensitive))
            candidates.append(entry);
    }
    if (candidates.isEmpty())
        candidates.append(command);
    return candidates;
}

void QConsole::handleTabKeyPress()
{
    consoleLogger->trace("QConsole handleTabKeyPress");
    const QString command = getCurrentCommand();
    QString prefix;
    const QStringList candidates = suggestCommand(command, prefix);
    if (candidates.isEmpty()) {
        insertPlainText(QStringLiteral("\t"));
        return;
    }
    if (candidates.size() == 1) {
        replaceCurrentCommand(prefix + candidates.first());
        return;
    }

    PopupCompleter popup(candidates);
    if (popup.exec(this) == QDialog::Accepted) {
        consoleLogger->trace("selected called");
        replaceCurrentCommand(prefix + popup.selected());
    }
}

// Replaces the whole command of the cursor's line, however many screen
// lines or paragraphs it takes.
void QConsole::replaceCurrentCommand(const QString &newCommand)
{
    consoleLogger->trace("QConsole replaceCurrentCommand called, newCommand = {}",
                         secret_mask::forLog(newCommand));
    insertIntoZone(commandCursor(), newCommand);
}
