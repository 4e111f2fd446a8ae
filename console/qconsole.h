#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "console/edit_zone.h"
#include "console/print_queue.h"
#include "console/zone_inserter.h"

// A terminal-like text widget: it shows a welcome text and a prompt, lets the
// operator edit one command after the prompt and hands it to its owner on
// Return through `execCommand`. It then stays locked, dropping every key, until
// the owner prints the result with `printCommandExecutionResults`. Everything
// before the prompt is read-only: typing, Backspace, pasting, cutting and
// dropping act only in the edit zone that begins right after the prompt.
// Output that prints while no command of the operator's runs takes nothing
// of what is typed: the command typed so far moves to the next prompt, and
// keys that come while the output goes onto the screen wait for it.
// Up and Down recall earlier commands, Tab completes from the command list.
// The widget knows nothing of sockets; it runs in the GUI thread only. It
// wires three helpers: the edit zone's key rules, the print queue and the
// inserter of long texts.
class QConsole : public QTextEdit
{
    Q_OBJECT

public:
    // How a printed result ends the command that is running.
    enum ResultType {
        Error = 0,    // the command failed: drawn in errorColor, the prompt returns
        Partial = 1,  // part of the result: drawn in outputColor, stays locked
        Complete = 2, // the whole result: drawn in outputColor, the prompt returns
    };
    Q_ENUM(ResultType)

    // The welcome text shared by the program's consoles, shown by default.
    static QString defaultWelcomeText();

    // Shows `welcomeText` and an empty prompt; forms build it with the parent only.
    explicit QConsole(QWidget *parent = nullptr, const QString &welcomeText = defaultWelcomeText());
    ~QConsole() override;

    // Sets the prompt text; with `display` it is shown at once on a line of its own.
    void setPrompt(const QString &newPrompt, bool display);
    // The prompt text as last set.
    QString prompt() const { return m_prompt; }

    // Colour of the prompt and of what the operator types, from the next prompt on.
    void setCommandColor(const QColor &color) { commandColor = color; }
    // Colour of `Error` results printed from now on.
    void setErrorColor(const QColor &color) { errorColor = color; }
    // Colour of `Partial` and `Complete` results printed from now on.
    void setOutputColor(const QColor &color);

    // Wipes the screen down to the welcome text and an empty line; shows no
    // prompt and keeps the lock and the history (the caller prompts next).
    void clear();

    // The completion candidates; matched whatever the case, kept as given.
    void setCommandList(const QStringList &commands);
    // The completion candidates in the order completion offers them.
    QStringList commandList() const { return m_commands; }

    // True from Return until a result ends the command (`Error` or `Complete`),
    // and while a reply goes on under a prompt it took back.
    bool isLocked() const { return m_lock != Lock::Open; }

    // How the log shows a printed result: `secret_mask::forLog` unless the
    // owner sets its own, because it knows of passwords in its results that
    // lack their word (its line client does).
    void setLogMask(std::function<QString(const QString &)> mask) { m_logMask = std::move(mask); }

    // Prints `reply` line by line as it goes onto the screen, each line as
    // `read` shows it (a refusal in the error colour, a paragraph of its
    // own): however many lines it holds, they are read and printed in
    // passes. `t` is how the whole ends the command.
    void printReply(const QString &reply, PrintQueue::LineClassifier read, QConsole::ResultType t);

    // What is printed next goes on with the result printed last, under the
    // same command: a result still queued no longer ends the command, and
    // when it has ended it already, with nothing typed or printed since, its
    // prompt goes again and the command runs on. Otherwise the next result is
    // printed as usual.
    void continueLastResult();

    // Prints `line` (one line, without its line end) in `color` right above
    // the line of the command that runs, while that command has printed
    // nothing yet: what came for the commands before it, read just before it
    // went out, stands with them and not under it. Otherwise the line is
    // printed as a result that goes on with the last one.
    void printAboveCommand(const QString &line, const QColor &color);
    // The colours the prompt and results are drawn in.
    QColor promptColor() const { return commandColor; }
    QColor resultColor() const { return outputColor; }
    QColor failureColor() const { return errorColor; }

    // True while a long result is still going onto the screen.
    bool isPrinting() const;

    // True while a long paste or recalled command is still going into the
    // edit zone; keys, clicks and prints wait until it is in.
    bool isInserting() const;

    // A line of a command or of a result is shown in paragraphs of at most
    // this many characters (see folds).
    static constexpr int LongestParagraph = folds::LongestParagraph;

signals:
    // A command was stored in the history (line feeds shown as backslash + n).
    void commandAddedToHistory(const QString &command);
    // The operator entered `command`; the owner runs it and prints its result.
    void execCommand(const QString &command);

public slots:
    // Cuts the selection when it lies in the edit zone, otherwise only copies it.
    void cut();
    // Deletes the selection (or the next character) when it lies in the edit zone.
    void del();
    // Shows the prompt at the end of the document and starts a new edit zone.
    void displayPrompt();
    // Prints `result` as plain text in a new paragraph; `Error` and `Complete`
    // unlock the widget and show a new prompt. Of a result longer than the
    // screen keeps, its end shows under a note of what was left out (see
    // PrintQueue).
    void printCommandExecutionResults(const QString &result, QConsole::ResultType t);
    // The same with `Complete`.
    void printCommandExecutionResults(const QString &result);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dropEvent(QDropEvent *e) override;
    void insertFromMimeData(const QMimeData *source) override;
    // Text an input method commits (a dead key, a composed character) is
    // typed text: it follows a typed letter's rules.
    void inputMethodEvent(QInputMethodEvent *e) override;
    // A copy or drag of text across the paragraphs of one long line carries
    // the line as it was typed, without breaks.
    QMimeData *createMimeDataFromSelection() const override;

    // Whether Return executes `command` (always) or only starts a new line.
    virtual bool isCommandComplete(const QString &command);
    // Stores an executed command in the history; the result is not used.
    virtual QString addCommandToHistory(const QString &command);
    // The completion candidates for `command`; `prefix` goes in front of the
    // chosen one (left empty here).
    virtual QStringList suggestCommand(const QString &command, QString &prefix);

private:
    void reset();
    QString getCurrentCommand() const;
    void handleReturnKeyPress();
    void pExecCommand(const QString &command);
    void handleTabKeyPress();
    void handleUpKeyPress();
    void handleDownKeyPress();
    void replaceCurrentCommand(const QString &newCommand);
    void insertIntoZone(QTextCursor cursor, const QString &text);
    void printParagraph(const QString &text, const QColor &color);
    void logPrint(const char *what, const QString &text);
    void resultPrinted(PrintQueue::Type type, bool endsWithLineFeed);
    PrintQueue::Screen printScreen();

    // Input that comes while a paste still goes in waits for it, so it acts
    // on the whole paste and the window is not held to put it in at once.
    bool deferWhileInserting(QEvent *e);
    // Typing that comes while the prompt it was typed at is not at the end
    // of the screen (output prints under it) waits for the prompt to come
    // back, behind any input already waiting.
    bool waitForPrompt(QEvent *e);
    bool defer(QEvent *e);
    void replayDeferred();
    void scheduleReplay();

    // What typing does now.
    enum class Typing {
        AtPrompt, // it lands in the edit zone
        Waits,    // it waits for the prompt (see waitForPrompt)
        Dropped,  // the operator's command runs: keys are dropped
    };
    Typing typing() const;
    // Output begins under the prompt: what was typed there goes out of the
    // way, to come back at the next prompt.
    void outputStarts();
    void restoreTypedAhead();

    QColor commandColor;
    QColor errorColor = Qt::red;
    QColor outputColor = Qt::white;
    int m_pressPosition = 0;
    QString m_prompt;
    QStringList m_history;
    int m_historyIndex = 0;
    // Why the widget is locked: the operator's command runs (keys are
    // dropped), or a reply goes on under the prompt it took back (keys typed
    // meanwhile wait for the prompt to return).
    enum class Lock { Open, Command, ReplyGoesOn };
    Lock m_lock = Lock::Open;
    // How the screen ends: with the prompt, where typing lands, or with
    // output printed under the prompt, which has still to come back.
    enum class ScreenEnd { Prompt, Output };
    ScreenEnd m_screenEnd = ScreenEnd::Prompt;
    // What the operator had typed at an open prompt when output began under
    // it; it is put in at the next prompt, the cursor where it stood.
    struct TypedAhead {
        QString text;
        int cursor = -1; // in `text`; -1: at its end
    };
    std::optional<TypedAhead> m_typedAhead;
    QStringList m_commands;
    QString m_welcomeText;
    EditZone m_zone;
    PrintQueue *m_printer;
    ZoneInserter *m_inserter;
    std::deque<std::unique_ptr<QEvent>> m_deferred;
    bool m_replaying = false;
    std::function<QString(const QString &)> m_logMask;
    // Where the result printed last ended, before its prompt, while that
    // prompt may still be taken back (see continueLastResult).
    struct EndedResult {
        bool valid = false;
        int end = 0;
        int promptParagraph = 0;
        int revision = 0;
    };
    EndedResult m_ended;
};
