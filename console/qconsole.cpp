#include "console/qconsole.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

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
// Qt's line breaking of one paragraph without break opportunities grows with
// the square of its length (a 1 MB line without blanks takes minutes): a line
// of a result longer than this is shown in paragraphs of this length.
constexpr int LongestShownParagraph = 1024;

// At most `QConsole::MaxShownBytes` of `result`, then a line naming the bytes
// left out.
QString shownPart(const QString &result)
{
    // No UTF-8 character takes more than three bytes per UTF-16 unit.
    if (qint64(result.size()) * 3 <= QConsole::MaxShownBytes)
        return result;
    const QByteArray bytes = result.toUtf8();
    if (bytes.size() <= QConsole::MaxShownBytes)
        return result;
    int cut = QConsole::MaxShownBytes;
    while (cut > 0 && (uchar(bytes.at(cut)) & 0xC0) == 0x80)
        --cut; // not inside a character
    return QString::fromUtf8(bytes.constData(), cut)
           + QStringLiteral("\n... %1 more bytes not shown").arg(bytes.size() - cut);
}

} // namespace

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
    // Results not yet on screen go with the screen; one that ended the
    // command still ends it.
    for (const PrintJob &job : m_printQueue) {
        if (job.type != Partial)
            m_isLocked = false;
    }
    m_printQueue.clear();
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
    cursor.insertText(m_prompt, format);
    setTextCursor(cursor);
    setCurrentCharFormat(format);
    m_promptParagraph = cursor.blockNumber();

    setUndoRedoEnabled(true);
}

// The command on the text cursor's paragraph, selected: the whole paragraph,
// behind the prompt on the prompt's paragraph. A command that wraps over
// several screen lines is still one paragraph.
QTextCursor QConsole::commandCursor() const
{
    QTextCursor cursor = textCursor();
    const QTextBlock block = cursor.block();
    int start = block.position();
    if (block.blockNumber() == m_promptParagraph)
        start += qMin(m_promptLength, block.length() - 1);
    cursor.setPosition(start);
    cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
    return cursor;
}

QString QConsole::getCurrentCommand() const
{
    return commandCursor().selectedText();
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
    moveCursor(QTextCursor::EndOfBlock);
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
    PrintJob job;
    job.text = shownPart(text);
    job.color = color;
    job.type = type;
    m_printQueue.push_back(std::move(job));
    if (!m_printScheduled)
        printPending();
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
        if (job.done < job.text.size()) {
            m_printScheduled = true;
            QTimer::singleShot(0, this, &QConsole::printPending);
            return;
        }
        const PrintJob done = std::move(job);
        m_printQueue.pop_front();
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
    slice.reserve(end - job.done + (end - job.done) / LongestShownParagraph + 1);
    while (job.done < end) {
        int lineEnd = job.text.indexOf(QLatin1Char('\n'), job.done);
        if (lineEnd < 0 || lineEnd >= end)
            lineEnd = end;
        const int room = LongestShownParagraph - job.lineLength;
        if (lineEnd - job.done >= room) {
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
    if (!isSelectionInEditionZone())
        return;
    QTextCursor cursor = textCursor();
    cursor.deleteChar();
}

void QConsole::setHome(bool select)
{
    consoleLogger->trace("QConsole setHome called, select = {}", select);
    const QTextCursor::MoveMode mode = select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::StartOfBlock, mode);
    if (cursor.blockNumber() == m_promptParagraph)
        cursor.movePosition(QTextCursor::Right, mode, m_promptLength);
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
    case Qt::Key_Left:
    case Qt::Key_Right:
        break;
    default: {
        const bool outside = textCursor().hasSelection() ? !isSelectionInEditionZone() : !isInEditionZone();
        if (outside)
            moveCursor(QTextCursor::End);
        break;
    }
    }
    QTextEdit::keyPressEvent(e);
}

// The word before the cursor, but never the prompt in front of the zone: a
// word that starts before the zone is deleted from the zone's start only.
void QConsole::deleteWordBeforeCursor()
{
    QTextCursor cursor = textCursor();
    const int end = cursor.position();
    cursor.movePosition(QTextCursor::PreviousWord, QTextCursor::KeepAnchor);
    if (!isInEditionZone(cursor.position())) {
        const QTextBlock prompt = document()->findBlockByNumber(m_promptParagraph);
        cursor.setPosition(prompt.position() + m_promptLength);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
}

void QConsole::contextMenuEvent(QContextMenuEvent *e)
{
    consoleLogger->trace("QConsole contextMenuEvent called");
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
    if (isSelectionInEditionZone())
        QTextEdit::insertFromMimeData(source);
}

void QConsole::mousePressEvent(QMouseEvent *e)
{
    consoleLogger->trace("QConsole mousePressEvent called");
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

// Replaces the whole command of the cursor's paragraph, however many screen
// lines it wraps over.
void QConsole::replaceCurrentCommand(const QString &newCommand)
{
    consoleLogger->trace("QConsole replaceCurrentCommand called, newCommand = {}",
                         secret_mask::forLog(newCommand));
    QTextCursor cursor = commandCursor();
    cursor.insertText(newCommand, colorFormat(commandColor));
    setTextCursor(cursor);
}
