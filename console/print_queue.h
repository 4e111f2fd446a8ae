#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

class QTextDocument;

// Results going onto a console's screen, in order, in passes of the event
// loop that each stop after a short time: the window repaints and takes input
// in between, however much comes at once. Past the queue's bound the oldest
// results not yet started give way to a note counting them; past the screen's
// bound the oldest paragraphs go, as a terminal's scrollback does, all but
// the prompt's line, and the lines of a result that the screen could not
// keep are not printed at all.
class PrintQueue : public QObject
{
    Q_OBJECT

public:
    // How a printed result ends the command, as `QConsole::ResultType`.
    enum Type { Error = 0, Partial = 1, Complete = 2 };

    // One line of a reply as its owner shows it: `length` characters of the
    // reply make `text`, drawn in the error colour when `asError`.
    struct Line {
        QString text;
        bool asError = false;
        int length = 0;
    };
    // Reads the line of `reply` that starts at `from`.
    using LineReader = std::function<Line(const QString &reply, int from)>;

    // How much of one result is shown at most, in UTF-8 bytes.
    static constexpr int MaxShownBytes = 1024 * 1024;
    static constexpr int MaxDocumentChars = 2 * MaxShownBytes;
    static constexpr int MaxDocumentParagraphs = 100000;
    static constexpr int MaxQueuedChars = MaxDocumentChars;
    static constexpr int MaxQueuedResults = 10000;

    // What of `result` is shown: at most `MaxShownBytes` of its UTF-8, cut
    // between characters; `omittedBytes` receives the size of the rest.
    static QString shownPart(const QString &result, qint64 &omittedBytes);
    static QString omittedNote(qint64 bytes);

    explicit PrintQueue(QTextDocument *document, QObject *parent = nullptr);

    // Queues `text` in `color`; printed at once while this pass of the
    // event loop has time left.
    void add(const QString &text, const QColor &color, Type type);
    // Queues a reply whose lines `read` classifies, as they are printed.
    void addReply(const QString &reply, LineReader read, const QColor &output, const QColor &error,
                  Type type);
    bool isPrinting() const { return !m_queue.empty(); }
    // The result queued last goes on with the next one: it no longer ends
    // the command. False when nothing is queued.
    bool continueLast();
    // The next result added goes on in the line where the screen ends, when
    // that line is empty, instead of starting a paragraph of its own.
    void continueNext() { m_continueNext = true; }
    // Drops what is not on screen yet; true when a dropped result would have
    // ended the command.
    bool clear();
    // While held nothing is printed; results keep queueing.
    void setHeld(bool held);

    // The colour of the notes for dropped results.
    QColor noteColor;
    // The first and the last paragraph of the prompt's line, kept on screen.
    std::function<void(int &first, int &last)> promptLine;
    // Paragraphs and characters removed in front of the prompt's line.
    std::function<void(int paragraphs, int chars)> trimmedBefore;
    // A result is on screen: `endsWithLineFeed` tells whether its shown text
    // ended with one.
    std::function<void(Type type, bool endsWithLineFeed)> printed;

private:
    struct Job {
        QString text;
        QColor color;
        QColor errorColor;
        LineReader read;
        Type type = Complete;
        int done = 0;
        int lineLength = 0; // characters since the last paragraph break
        bool started = false;
        bool anyLine = false; // a line of the reply is on screen
        bool lastWasError = false;
        bool endsWithLineFeed = false;
        int droppedResults = 0; // a note standing for results dropped unprinted
        bool continues = false; // goes on in the screen's last line when it is empty
    };
    void push(Job job);
    void bound();
    void beginPass();
    void schedule();
    void printPending();
    void printSlice(Job &job, int chars);
    void printLines(Job &job, int chars);
    void append(Job &job, QStringView text, QString &slice);
    void skipUnseen(Job &job);
    bool overBound() const;
    void checkBound();
    bool trimStep();

    QTextDocument *m_document;
    std::deque<Job> m_queue;
    qint64 m_queuedChars = 0;
    bool m_scheduled = false;
    bool m_held = false;
    bool m_trimming = false;
    bool m_trimNext = false; // the next pass trims
    bool m_passOpen = false;
    bool m_continueNext = false;
    QElapsedTimer m_pass;
};
