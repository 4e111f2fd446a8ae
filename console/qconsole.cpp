#include "console/qconsole.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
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

#include <algorithm>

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

bool holdsBreakingChar(const QString &text)
{
    return std::any_of(text.begin(), text.end(), folds::isBreakingChar);
}

PrintQueue::Type queueType(QConsole::ResultType t)
{
    if (t == QConsole::Error)
        return PrintQueue::Error;
    return t == QConsole::Complete ? PrintQueue::Complete : PrintQueue::Partial;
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
    , m_zone(this)
    , m_printer(new PrintQueue(document(), printScreen(), this))
    , m_inserter(new ZoneInserter(this))
{
    m_printer->setNoteColor(outputColor);
    connect(m_inserter, &ZoneInserter::finished, this, &QConsole::replayDeferred);

    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    reset();
    setTabStopDistance(4 * QFontMetrics(currentFont()).horizontalAdvance(QLatin1Char('a')));
    consoleLogger->info("QConsole initialized");
}

QConsole::~QConsole() = default;

void QConsole::setOutputColor(const QColor &color)
{
    outputColor = color;
    m_printer->setNoteColor(color);
}

// The print queue keeps the prompt's line on screen, and the edit zone
// follows what it removes in front of it.
PrintQueue::Screen QConsole::printScreen()
{
    PrintQueue::Screen screen;
    screen.promptLine = [this](int &first, int &last) {
        first = m_zone.promptParagraph();
        const QTextBlock prompt = document()->findBlockByNumber(first);
        last = prompt.isValid() ? folds::lineEnd(prompt).blockNumber() : first;
    };
    screen.removedBefore = [this](int paragraphs, int chars) {
        m_zone.promptMovedUp(paragraphs);
        m_pressPosition = qMax(0, m_pressPosition - chars);
    };
    screen.printed = [this](PrintQueue::Type type, bool endsWithLineFeed) { resultPrinted(type, endsWithLineFeed); };
    screen.starting = [this] { outputStarts(); };
    return screen;
}

bool QConsole::isPrinting() const
{
    return m_printer->isPrinting();
}

bool QConsole::isInserting() const
{
    return m_inserter->isInserting();
}

void QConsole::setPrompt(const QString &newPrompt, bool display)
{
    consoleLogger->trace("QConsole setPrompt called, newPrompts = {}, display = {}", newPrompt, display);
    m_prompt = newPrompt;
    m_zone.setPrompt(m_zone.promptParagraph(), newPrompt.length());
    if (display)
        displayPrompt();
}

void QConsole::clear()
{
    consoleLogger->trace("QConsole clear called");
    // Text still going into the edit zone goes with the screen, and so does
    // the input that waited for it.
    m_inserter->drop();
    m_deferred.clear();
    m_typedAhead.reset();
    // Results not yet on screen go with the screen; one that ended the
    // command still ends it.
    if (m_printer->clear())
        m_lock = Lock::Open;
    m_ended.valid = false;
    m_printer->setHeld(false);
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
    m_inserter->finish();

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
    m_zone.setPrompt(cursor.blockNumber(), m_prompt.length());
    m_screenEnd = ScreenEnd::Prompt;

    setUndoRedoEnabled(true);
}

// Every paragraph break within one line is a fold: the command is the line's
// text as typed.
QString QConsole::getCurrentCommand() const
{
    return m_zone.command();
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
    const QTextBlock last = folds::lineEnd(cursor.block());
    cursor.setPosition(last.position() + last.length() - 1);
    setTextCursor(cursor);
}

void QConsole::pExecCommand(const QString &command)
{
    consoleLogger->trace("QConsole pExecCommand called, command = {}", secret_mask::forLog(command));
    m_lock = Lock::Command;
    m_ended.valid = false;
    addCommandToHistory(command);
    emit execCommand(command);
}

void QConsole::logPrint(const char *what, const QString &text)
{
    // Masking walks the result; spare that when the line is not written.
    if (consoleLogger->should_log(spdlog::level::trace))
        consoleLogger->trace("QConsole {} called, result = {}", what,
                             m_logMask ? m_logMask(text) : secret_mask::forLog(text));
}

void QConsole::printCommandExecutionResults(const QString &result)
{
    printCommandExecutionResults(result, Complete);
}

void QConsole::printCommandExecutionResults(const QString &result, ResultType t)
{
    logPrint("printCommandExecutionResults", result);
    m_printer->add(result, t == Error ? errorColor : outputColor, queueType(t));
}

void QConsole::printReply(const QString &reply, PrintQueue::LineClassifier read, ResultType t)
{
    logPrint("printReply", reply);
    m_printer->addReply(reply, std::move(read), outputColor, errorColor, queueType(t));
}

void QConsole::resultPrinted(PrintQueue::Type type, bool endsWithLineFeed)
{
    // Input that waited for the screen runs once this print is over.
    if (!m_deferred.empty())
        scheduleReplay();
    if (type == PrintQueue::Partial) {
        moveCursor(QTextCursor::End);
        return;
    }
    const EndedResult ended{true, document()->characterCount() - 1, m_zone.promptParagraph(), 0};
    if (!endsWithLineFeed)
        printParagraph(QStringLiteral("\n"), outputColor);
    m_lock = Lock::Open;
    displayPrompt();
    moveCursor(QTextCursor::End);
    m_ended = ended;
    m_ended.revision = document()->revision();
    restoreTypedAhead();
}

// Output under an open prompt (lines nobody asked for, the rest of a reply
// whose prompt was typed at): the command typed there so far is taken off
// the prompt's line and put in at the next prompt, so that it stays one
// command, in the edit zone, and the output does not run into it.
void QConsole::outputStarts()
{
    const bool underOpenPrompt = m_lock == Lock::Open && m_screenEnd == ScreenEnd::Prompt;
    m_screenEnd = ScreenEnd::Output;
    if (!underOpenPrompt || m_typedAhead)
        return;
    const QTextBlock prompt = document()->findBlockByNumber(m_zone.promptParagraph());
    if (!prompt.isValid())
        return;
    const int start = prompt.position() + qMin(m_prompt.length(), prompt.length() - 1);
    const int end = document()->characterCount() - 1;
    TypedAhead typed;
    if (end > start) {
        typed.text = folds::typedText(document(), start, end);
        const QTextCursor cursor = textCursor();
        // Where the cursor stood, when the text shows as it was typed.
        if (!cursor.hasSelection() && cursor.position() >= start && typed.text.size() == end - start)
            typed.cursor = cursor.position() - start;
        QTextCursor typedPart(document());
        typedPart.setPosition(start);
        typedPart.setPosition(end, QTextCursor::KeepAnchor);
        // Taking it off is no edit the operator could undo.
        document()->setUndoRedoEnabled(false);
        typedPart.removeSelectedText();
    }
    m_typedAhead = typed;
}

void QConsole::restoreTypedAhead()
{
    if (!m_typedAhead)
        return;
    const TypedAhead typed = *m_typedAhead;
    m_typedAhead.reset();
    if (typed.text.isEmpty())
        return;
    // A prompt with a command on it is no longer the end of a result that
    // could go on in its place.
    m_ended.valid = false;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const int start = cursor.position();
    // The input that waited runs after this print, not inside it.
    m_replaying = true;
    insertIntoZone(cursor, typed.text);
    m_replaying = false;
    if (!isInserting() && typed.cursor >= 0 && start + typed.cursor < document()->characterCount()) {
        QTextCursor at = textCursor();
        at.setPosition(start + typed.cursor);
        setTextCursor(at);
    }
}

QConsole::Typing QConsole::typing() const
{
    if (m_lock == Lock::Command)
        return Typing::Dropped;
    if (m_lock == Lock::ReplyGoesOn || (m_screenEnd == ScreenEnd::Output && isPrinting()))
        return Typing::Waits;
    return Typing::AtPrompt;
}

void QConsole::printAboveCommand(const QString &line, const QColor &color)
{
    logPrint("printAboveCommand", line);
    const QTextBlock prompt = document()->findBlockByNumber(m_zone.promptParagraph());
    if (!isLocked() || isPrinting() || isInserting() || !prompt.isValid()) {
        // A command whose output has started goes on with it; without a
        // command the line stands on its own.
        const QColor before = outputColor;
        outputColor = color;
        printCommandExecutionResults(line, isLocked() ? Partial : Complete);
        outputColor = before;
        return;
    }
    // What is inserted here is no typing the operator could undo.
    document()->setUndoRedoEnabled(false);
    QTextCursor cursor(prompt);
    cursor.insertText(line, colorFormat(color));
    cursor.insertBlock();
    document()->setUndoRedoEnabled(true);
    m_zone.setPrompt(m_zone.promptParagraph() + 1, m_prompt.length());
    // The result printed before is no longer the last thing on screen.
    m_ended.valid = false;
}

void QConsole::continueLastResult()
{
    const EndedResult ended = m_ended;
    m_ended.valid = false;
    if (m_printer->continueLast())
        return;
    // Not once the operator has typed at the prompt, even when the keys still
    // wait to go in: the prompt is theirs then.
    if (!ended.valid || isLocked() || isInserting() || !m_deferred.empty()
        || document()->revision() != ended.revision)
        return;
    // Take back the prompt (and the empty line before it) that ended the
    // result: the command runs on.
    QTextCursor cursor(document());
    cursor.setPosition(ended.end);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    m_zone.setPrompt(ended.promptParagraph, m_prompt.length());
    m_lock = Lock::ReplyGoesOn;
    m_printer->continueNext();
}

void QConsole::cut()
{
    consoleLogger->trace("QConsole cut called");
    m_inserter->finish();
    if (m_zone.containsSelection())
        QTextEdit::cut();
    else
        copy();
}

// Acts on the whole selection, so it must lie in the zone: the cursor alone
// could stand in the zone while the selection reaches into read-only text.
void QConsole::del()
{
    consoleLogger->trace("QConsole del called");
    m_inserter->finish();
    if (!m_zone.containsSelection())
        return;
    if (folds::foldAfter(textCursor())) {
        m_zone.deleteAcrossFold(true);
        return;
    }
    QTextCursor cursor = textCursor();
    cursor.deleteChar();
}

bool QConsole::deferWhileInserting(QEvent *e)
{
    return isInserting() && defer(e);
}

bool QConsole::waitForPrompt(QEvent *e)
{
    if (m_replaying)
        return false;
    const bool waits = typing() == Typing::Waits;
    // Behind input still waiting, even when the prompt is back already.
    if (!waits && m_deferred.empty())
        return false;
    if (!defer(e))
        return false;
    if (!waits)
        scheduleReplay();
    return true;
}

void QConsole::scheduleReplay()
{
    QTimer::singleShot(0, this, [this] { replayDeferred(); });
}

bool QConsole::defer(QEvent *e)
{
    switch (e->type()) {
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(e);
        m_deferred.push_back(std::make_unique<QKeyEvent>(key->type(), key->key(), key->modifiers(), key->text(),
                                                         key->isAutoRepeat(), key->count()));
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        const auto *mouse = static_cast<QMouseEvent *>(e);
        m_deferred.push_back(std::make_unique<QMouseEvent>(mouse->type(), mouse->localPos(), mouse->windowPos(),
                                                           mouse->screenPos(), mouse->button(), mouse->buttons(),
                                                           mouse->modifiers()));
        break;
    }
    case QEvent::InputMethod:
        m_deferred.push_back(std::make_unique<QInputMethodEvent>(*static_cast<QInputMethodEvent *>(e)));
        break;
    case QEvent::ContextMenu: {
        const auto *menu = static_cast<QContextMenuEvent *>(e);
        m_deferred.push_back(std::make_unique<QContextMenuEvent>(menu->reason(), menu->pos(), menu->globalPos(),
                                                                 menu->modifiers()));
        break;
    }
    default:
        return false;
    }
    e->accept();
    return true;
}

// Runs the input that waited for a paste, in order; one that starts another
// long paste leaves the rest waiting for that one. Prints go on after it.
void QConsole::replayDeferred()
{
    if (m_replaying)
        return;
    m_replaying = true;
    while (!m_deferred.empty() && !isInserting() && typing() != Typing::Waits) {
        const std::unique_ptr<QEvent> e = std::move(m_deferred.front());
        m_deferred.pop_front();
        switch (e->type()) {
        case QEvent::KeyPress:
            keyPressEvent(static_cast<QKeyEvent *>(e.get()));
            break;
        case QEvent::MouseButtonPress:
            mousePressEvent(static_cast<QMouseEvent *>(e.get()));
            break;
        case QEvent::MouseButtonRelease:
            mouseReleaseEvent(static_cast<QMouseEvent *>(e.get()));
            break;
        case QEvent::MouseButtonDblClick:
            mouseDoubleClickEvent(static_cast<QMouseEvent *>(e.get()));
            break;
        case QEvent::InputMethod:
            inputMethodEvent(static_cast<QInputMethodEvent *>(e.get()));
            break;
        case QEvent::ContextMenu:
            contextMenuEvent(static_cast<QContextMenuEvent *>(e.get()));
            break;
        default:
            break;
        }
    }
    m_replaying = false;
    if (!isInserting())
        m_printer->setHeld(false);
}

void QConsole::keyPressEvent(QKeyEvent *e)
{
    consoleLogger->trace("QConsole keyPressEvent called, e = {}", loggedKeyText(e));
    if (deferWhileInserting(e) || waitForPrompt(e))
        return;
    // Only while the operator's command runs; while output prints under an
    // open prompt, typing lands in the edit zone.
    if (typing() != Typing::AtPrompt)
        return;

    switch (m_zone.handle(e)) {
    case EditZone::Key::Done:
        return;
    case EditZone::Key::Plain:
        QTextEdit::keyPressEvent(e);
        return;
    case EditZone::Key::Copy:
        copy();
        return;
    case EditZone::Key::Cut:
        cut();
        return;
    case EditZone::Key::Arrow: {
        const int from = textCursor().position();
        QTextEdit::keyPressEvent(e);
        if (!(e->modifiers() & Qt::ControlModifier))
            m_zone.stepOverFold(from);
        return;
    }
    case EditZone::Key::Complete:
        handleTabKeyPress();
        return;
    case EditZone::Key::Execute:
        handleReturnKeyPress();
        return;
    case EditZone::Key::Previous:
        handleUpKeyPress();
        return;
    case EditZone::Key::Next:
        handleDownKeyPress();
        return;
    case EditZone::Key::Standard:
        break;
    }
    if (holdsBreakingChar(e->text())) {
        insertIntoZone(textCursor(), e->text());
        return;
    }
    QTextEdit::keyPressEvent(e);
    if (textCursor().blockNumber() >= m_zone.promptParagraph())
        folds::foldLongParagraph(textCursor());
}

void QConsole::inputMethodEvent(QInputMethodEvent *e)
{
    consoleLogger->trace("QConsole inputMethodEvent called");
    if (deferWhileInserting(e) || waitForPrompt(e))
        return;
    if (typing() != Typing::AtPrompt)
        return;
    const bool outside = textCursor().hasSelection() ? !m_zone.containsSelection() : !m_zone.containsCursor();
    if (outside)
        moveCursor(QTextCursor::End);
    if (e->preeditString().isEmpty() && holdsBreakingChar(e->commitString())) {
        insertIntoZone(textCursor(), e->commitString());
        return;
    }
    QTextEdit::inputMethodEvent(e);
    if (textCursor().blockNumber() >= m_zone.promptParagraph())
        folds::foldLongParagraph(textCursor());
}

void QConsole::contextMenuEvent(QContextMenuEvent *e)
{
    consoleLogger->trace("QConsole contextMenuEvent called");
    if (deferWhileInserting(e))
        return;
    if (isLocked() || isPrinting())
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
    m_inserter->finish();
    if (m_zone.containsSelection() && source->hasText())
        insertIntoZone(textCursor(), source->text());
}

QMimeData *QConsole::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    QTextBlock block = document()->findBlock(cursor.selectionStart());
    const QTextBlock last = document()->findBlock(cursor.selectionEnd());
    bool folded = false;
    for (QTextBlock b = block; b.isValid() && b != last && !folded; b = b.next())
        folded = folds::continuesLine(b.next());
    if (!folded && !cursor.selectedText().contains(QChar::ReplacementCharacter))
        return QTextEdit::createMimeDataFromSelection();

    // As plain text, the way the text edit writes it, without the folds and
    // with the characters that stand-ins keep.
    QString text = folds::typedText(document(), cursor.selectionStart(), cursor.selectionEnd());
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QChar::Nbsp, QLatin1Char(' '));
    auto *data = new QMimeData;
    data->setText(text);
    return data;
}

// Prints wait while a long text goes in: the screen takes one at a time.
void QConsole::insertIntoZone(QTextCursor cursor, const QString &text)
{
    m_inserter->insert(cursor, text, colorFormat(commandColor));
    if (isInserting())
        m_printer->setHeld(true);
}

void QConsole::mousePressEvent(QMouseEvent *e)
{
    consoleLogger->trace("QConsole mousePressEvent called");
    if (deferWhileInserting(e))
        return;
    m_pressPosition = textCursor().position();
    if (e->button() == Qt::MiddleButton) {
        copy();
        setTextCursor(cursorForPosition(e->pos()));
        paste();
        return;
    }
    QTextEdit::mousePressEvent(e);
}

void QConsole::mouseReleaseEvent(QMouseEvent *e)
{
    if (deferWhileInserting(e))
        return;
    QTextEdit::mouseReleaseEvent(e);
}

void QConsole::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (deferWhileInserting(e))
        return;
    QTextEdit::mouseDoubleClickEvent(e);
}

void QConsole::dragMoveEvent(QDragMoveEvent *e)
{
    consoleLogger->trace("QConsole dragMoveEvent called");
    const QTextCursor cursor = cursorForPosition(e->pos());
    if (m_zone.contains(cursor.position()))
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
    m_inserter->finish();
    if (!m_zone.containsSelection()) {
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
    insertIntoZone(m_zone.commandCursor(), newCommand);
}
