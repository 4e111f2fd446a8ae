#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QTextEdit>

#include <deque>
#include <functional>

class QTextCursor;

// A terminal-like text widget: it shows a welcome text and a prompt, lets the
// operator edit one command after the prompt and hands it to its owner on
// Return through `execCommand`. It then stays locked, dropping every key, until
// the owner prints the result with `printCommandExecutionResults`. Everything
// before the prompt is read-only: typing, Backspace, pasting, cutting and
// dropping act only in the edit zone that begins right after the prompt.
// Up and Down recall earlier commands, Tab completes from the command list.
// The widget knows nothing of sockets; it runs in the GUI thread only.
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
    void setOutputColor(const QColor &color) { outputColor = color; }

    // Wipes the screen down to the welcome text and an empty line; shows no
    // prompt and keeps the lock and the history (the caller prompts next).
    void clear();

    // The completion candidates; matched whatever the case, kept as given.
    void setCommandList(const QStringList &commands);
    // The completion candidates in the order completion offers them.
    QStringList commandList() const { return m_commands; }

    // True from Return until a result ends the command (`Error` or `Complete`).
    bool isLocked() const { return m_isLocked; }

    // Prints one part of a result in a new paragraph, in the error colour
    // when `asError`, keeping the command running (no prompt).
    void printResultPart(const QString &text, bool asError);

    // How the log shows a printed result: `secret_mask::forLog` unless the
    // owner sets its own, because it knows of passwords in its results that
    // lack their word (its line client does).
    void setLogMask(std::function<QString(const QString &)> mask) { m_logMask = std::move(mask); }

    // True while a long result is still going onto the screen.
    bool isPrinting() const { return !m_printQueue.empty(); }

    // How much of one result is shown at most, in UTF-8 bytes; the rest is
    // named by a line "... N more bytes not shown".
    static constexpr int MaxShownBytes = 1024 * 1024;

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
    // unlock the widget and show a new prompt.
    void printCommandExecutionResults(const QString &result, QConsole::ResultType t);
    // The same with `Complete`.
    void printCommandExecutionResults(const QString &result);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dropEvent(QDropEvent *e) override;
    void insertFromMimeData(const QMimeData *source) override;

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
    void setHome(bool select);
    bool handleBackspaceKeyPress() const;
    void deleteWordBeforeCursor();
    void handleTabKeyPress();
    void handleUpKeyPress();
    void handleDownKeyPress();
    void replaceCurrentCommand(const QString &newCommand);
    bool isInEditionZone() const;
    bool isInEditionZone(int pos) const;
    bool isSelectionInEditionZone() const;
    void printParagraph(const QString &text, const QColor &color);

    // A result waiting to be printed, or printed up to `done` characters.
    struct PrintJob {
        QString text;
        QColor color;
        int type = Complete; // a ResultType; Partial keeps the command running
        int done = 0;
        int lineLength = 0; // characters since the last paragraph break
        bool started = false;
    };
    void queuePrint(const QString &text, const QColor &color, int type);
    // Prints queued results until they are done or this pass has used its
    // time; then the rest goes on in a later pass of the event loop.
    void printPending();
    void printSlice(PrintJob &job, int chars);
    void finishPrint(const PrintJob &job);
    QTextCursor commandCursor() const;

    QColor commandColor;
    QColor errorColor = Qt::red;
    QColor outputColor = Qt::white;
    int m_pressPosition = 0;
    int m_promptLength = 0;
    QString m_prompt;
    QStringList m_history;
    int m_historyIndex = 0;
    int m_promptParagraph = 0;
    bool m_isLocked = false;
    QStringList m_commands;
    QString m_welcomeText;
    std::deque<PrintJob> m_printQueue;
    bool m_printScheduled = false;
    std::function<QString(const QString &)> m_logMask;
};
