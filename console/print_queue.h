#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QFlags>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

class QTextDocument;

// Results going onto a console's screen, in order, in passes of the event
// loop that each stop after a short time: the window repaints and takes input
// in between, however much comes at once.
//
// The screen keeps the newest text, as a terminal's scrollback does: past its
// bound the oldest paragraphs go, those of earlier commands first, and the
// prompt's line always stays. What the output of the running command loses is
// always its oldest part, right under the command's line, where one note
// counts the lines left out ("... 35000 lines not shown"); a line never goes
// from the middle. Output that could never stay on screen is not printed at
// all: a result (or a reply going on over several results) larger than what
// the screen keeps is cut at its start, and whatever stands above it of the
// same command goes with it. Past the queue's bound the oldest results not yet
// started that are not part of one reply give way to a note counting them.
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
    using LineClassifier = std::function<Line(const QString &reply, int from)>;

    // The screen's bound, in characters and in paragraphs.
    static constexpr int MaxDocumentChars = 2 * 1024 * 1024;
    static constexpr int MaxDocumentParagraphs = 100000;
    // Past either bound the screen is trimmed down to this much: all that a
    // single result or reply shows at most, its newest part.
    static constexpr int KeptChars = MaxDocumentChars * 3 / 4;
    static constexpr int KeptLines = MaxDocumentParagraphs * 3 / 4;
    // Characters of a result put in at once before a pass looks at its time:
    // each new paragraph costs the text edit a layout. A line longer than
    // this goes in over several slices.
    static constexpr int SliceChars = 16 * 1024;
    // Results waiting to be printed; past either bound the oldest go, named
    // by a line "... N results not shown".
    static constexpr int MaxQueuedChars = MaxDocumentChars;
    static constexpr int MaxQueuedResults = 10000;

    // The note under a command's line for the start of its output left out:
    // `lines` whole lines, and `partBytes` UTF-8 bytes of the line that the
    // shown part starts in the middle of.
    static QString cutNote(qint64 lines, qint64 partBytes);

    // What the queue asks of the screen's owner and tells it.
    struct Screen {
        // The first and the last paragraph of the prompt's line, which
        // stays on screen and heads the output of the running command.
        std::function<void(int &first, int &last)> promptLine;
        // A result is about to go onto the screen, under what stands there.
        std::function<void()> starting;
        // Paragraphs and characters removed in front of the prompt's line.
        std::function<void(int paragraphs, int chars)> removedBefore;
        // A result is on screen: `endsWithLineFeed` tells whether its shown
        // text ended with a line end.
        std::function<void(Type type, bool endsWithLineFeed)> printed;
    };

    PrintQueue(QTextDocument *document, Screen screen, QObject *parent = nullptr);

    // Queues `text` in `color`; printed at once while this pass of the
    // event loop has time left.
    void add(const QString &text, const QColor &color, Type type);
    // Queues a reply whose lines `read` classifies, as they are printed.
    void addReply(const QString &reply, LineClassifier read, const QColor &output, const QColor &error,
                  Type type);
    bool isPrinting() const { return !m_queue.empty(); }
    // The result queued last goes on with the next one: it no longer ends
    // the command. False when nothing is queued.
    bool continueLast();
    // The next result added goes on with the output printed last, under the
    // same command: in the line where the screen ends, when that line is
    // empty, instead of a paragraph of its own.
    void continueNext() { m_mode.setFlag(Mode::ContinueNext, true); }
    // Drops what is not on screen yet; true when a dropped result would have
    // ended the command.
    bool clear();
    // While held nothing is printed; results keep queueing.
    void setHeld(bool held);
    // The colour of the notes.
    void setNoteColor(const QColor &color) { m_noteColor = color; }

private:
    struct Job {
        QString text;
        QColor color;
        QColor errorColor;
        LineClassifier read;
        Type type = Complete;
        int done = 0;
        qint64 lineEnds = 0; // line ends in `text`
        int lineLength = 0;  // characters since the last paragraph break
        bool started = false;
        bool anyLine = false; // a line of the reply is on screen
        bool endsWithLineFeed = false;
        int droppedResults = 0; // a note standing for results dropped unprinted
        bool continues = false; // goes on with the output printed before it
        // The start of the output was cut in front of `text`: all that the
        // screen shows of the command's output above it goes when it starts,
        // and the note counts it with what was cut.
        bool dropsOlder = false;
        qint64 cutLines = 0;
        qint64 cutPartBytes = 0;
        // The line of a reply read last, while it goes in over several
        // slices, and how much of its text is in.
        Line line;
        int lineShown = 0;
        bool allShown() const { return done >= text.size() && lineShown >= line.text.size(); }
    };
    // Text on its way into the document: line ends already made paragraph
    // breaks, and the places where a long line is folded.
    struct Slice {
        QString text;
        std::vector<int> folds;
    };

    void push(Job job);
    bool mergeIntoLast(Job &job);
    void limitLast();
    void dropOlderOutput(size_t index);
    void bound();
    void beginPass();
    void schedule();
    void printPending();
    void startJob(Job &job);
    void printSlice(Job &job, int chars);
    void printLines(Job &job, int chars);
    void append(Job &job, QStringView text, Slice &slice);
    void insert(const Slice &slice, const QColor &color);
    void promptLine(int &first, int &last) const;
    void removeOlder();
    void showCut();
    bool overBound() const;
    void checkBound();
    bool trimStep();

    QTextDocument *m_document;
    Screen m_screen;
    QColor m_noteColor;
    std::deque<Job> m_queue;
    qint64 m_queuedChars = 0;
    // Where the queue stands, each a part of one state:
    enum class Mode {
        Scheduled = 0x1,    // a pass is posted to the event loop
        Held = 0x2,         // nothing is printed; results keep queueing
        Trimming = 0x4,     // the screen is over its bound and being trimmed
        TrimNext = 0x8,     // the next pass trims first
        PassOpen = 0x10,    // this turn of the event loop has a pass running
        ContinueNext = 0x20 // the next result goes on with the output before it
    };
    Q_DECLARE_FLAGS(Modes, Mode)
    Modes m_mode;
    QElapsedTimer m_pass;
    // What the running command's output lost at its start, and whether the
    // note saying so stands under the command's line.
    struct Cut {
        qint64 lines = 0;
        qint64 partBytes = 0;
        bool shown = false;
    };
    Cut m_cut;
    // The result printed last ended its command: the next one that does not
    // go on with it starts another command's output.
    bool m_lastEnded = true;
};
