#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>

#include <deque>
#include <functional>

class QTextBlock;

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

    // True while a long paste or recalled command is still going into the
    // edit zone; any key, click or print first puts in the rest.
    bool isInserting() const { return m_insert.done < m_insert.text.size(); }

    // How much of one result is shown at most, in UTF-8 bytes; the rest is
    // named by a line "... N more bytes not shown".
    static constexpr int MaxShownBytes = 1024 * 1024;
    // What of `result` is shown: at most `MaxShownBytes` of its UTF-8, cut
    // between characters; `omittedBytes` receives the size of the rest.
    static QString shownPart(const QString &result, qint64 &omittedBytes);
    // The line that names the bytes a result left out.
    static QString omittedNote(qint64 bytes);

    // The screen keeps the newest text, as a terminal's scrollback does: past
    // either bound the oldest paragraphs go, never the current prompt's line
    // or what was printed after it.
    static constexpr int MaxDocumentChars = 2 * MaxShownBytes;
    static constexpr int MaxDocumentParagraphs = 100000;
    // Results waiting to be printed; past either bound the oldest go, named
    // by a line "... N results not shown".
    static constexpr int MaxQueuedChars = MaxDocumentChars;
    static constexpr int MaxQueuedResults = 10000;
    // A line of a command or of a result is shown in paragraphs of at most
    // this many characters: Qt lays out and edits a paragraph in a time that
    // grows with its length (with the square of it when it has no blank).
    // The paragraphs of one command line are joined again wherever its text
    // is read, copied or sent.
    static constexpr int LongestParagraph = 1024;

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
    void setHome(bool select);
    bool handleBackspaceKeyPress() const;
    void deleteWordBeforeCursor();
    void deleteAcrossBreak(bool forward);
    void stepOverBreak(int from);
    void splitLongParagraph();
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
        int droppedResults = 0; // a note standing for results dropped unprinted
    };
    void queuePrint(const QString &text, const QColor &color, int type);
    // Prints queued results until they are done or this pass has used its
    // time; then the rest goes on in a later pass of the event loop.
    void printPending();
    void printSlice(PrintJob &job, int chars);
    void finishPrint(const PrintJob &job);
    void boundPrintQueue();
    void trimDocument();
    QTextCursor commandCursor() const;
    QTextBlock lineStart(QTextBlock block) const;

    // Text going into the edit zone (a paste, a recalled command): a long one
    // goes in over several passes of the event loop, each of a bounded size;
    // a key, a click, a print or a new prompt first puts in the rest, a
    // clear drops it.
    struct PendingInsert {
        QString text;
        int done = 0;
        int lineEnd = -1; // where the line being put in ends
        QTextCursor cursor;
        QTextCharFormat format;
    };
    void insertIntoZone(QTextCursor cursor, const QString &text);
    void insertPiece();
    void insertPass(bool all);
    void finishInsert();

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
    qint64 m_queuedChars = 0;
    bool m_printScheduled = false;
    PendingInsert m_insert;
    bool m_insertScheduled = false;
    std::function<QString(const QString &)> m_logMask;
};
