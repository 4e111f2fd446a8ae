#include "console/print_queue.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>

#include "console/zone_inserter.h"
#include "device/utf8_size.h"

namespace {

// One pass of printing stops after this time, so the window repaints and
// takes input in between.
constexpr qint64 PrintPassMs = 25;
// Lines of a result put in at once before the pass looks at its time, as
// `PrintQueue::SliceChars` bounds its characters.
constexpr int PrintSliceLines = 256;

QTextCharFormat colorFormat(const QColor &color)
{
    QTextCharFormat format;
    if (color.isValid())
        format.setForeground(color);
    return format;
}

// Marks a paragraph of a result that goes on with the line of the one
// before: a line longer than a paragraph is folded. A user state, not a
// format: setting it costs the text edit no layout.
constexpr int FoldState = 1;

bool foldsLine(const QTextBlock &block)
{
    return block.isValid() && block.userState() == FoldState;
}

// A line ends with CR LF, a line feed or a carriage return alone; the
// character at `i` ends one (of CR LF, the line feed does).
bool endsLineAt(QStringView text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c == QLatin1Char('\n'))
        return true;
    return c == QLatin1Char('\r') && (i + 1 >= text.size() || text.at(i + 1) != QLatin1Char('\n'));
}

bool endsWithLineEnd(QStringView text)
{
    return !text.isEmpty() && endsLineAt(text, text.size() - 1);
}

qint64 countLineEnds(QStringView text)
{
    qint64 count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (endsLineAt(text, i))
            ++count;
    }
    return count;
}

// The lines `text` shows: a last line without its line end counts, and so
// does an empty text (an empty paragraph).
qint64 shownLines(QStringView text, qint64 lineEnds)
{
    return lineEnds + (text.isEmpty() || !endsWithLineEnd(text) ? 1 : 0);
}

} // namespace

QString PrintQueue::cutNote(qint64 lines, qint64 partBytes)
{
    const QString count = lines == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(lines);
    if (partBytes <= 0)
        return QStringLiteral("... %1 not shown").arg(count);
    const QString part = QStringLiteral("the first %1 bytes of the line below").arg(partBytes);
    if (lines <= 0)
        return QStringLiteral("... %1 not shown").arg(part);
    return QStringLiteral("... %1 and %2 not shown").arg(count, part);
}

PrintQueue::PrintQueue(QTextDocument *document, Screen screen, QObject *parent)
    : QObject(parent)
    , m_document(document)
    , m_screen(std::move(screen))
{
}

void PrintQueue::add(const QString &text, const QColor &color, Type type)
{
    Job job;
    job.text = text;
    job.color = color;
    job.type = type;
    push(std::move(job));
}

void PrintQueue::addReply(const QString &reply, LineClassifier read, const QColor &output, const QColor &error,
                          Type type)
{
    Job job;
    job.text = reply;
    job.read = std::move(read);
    job.color = output;
    job.errorColor = error;
    job.type = type;
    push(std::move(job));
}

// A result is printed at once while the event loop's current pass has time
// left; otherwise, and behind results still waiting, in a later pass.
void PrintQueue::push(Job job)
{
    job.continues = m_mode.testFlag(Mode::ContinueNext);
    m_mode.setFlag(Mode::ContinueNext, false);
    job.lineEnds = countLineEnds(job.text);
    if (!mergeIntoLast(job)) {
        m_queuedChars += job.text.size();
        m_queue.push_back(std::move(job));
    }
    limitLast();
    bound();
    if (m_mode.testFlag(Mode::Scheduled) || m_mode.testFlag(Mode::Held))
        return;
    if (m_mode.testFlag(Mode::PassOpen) && m_pass.elapsed() >= PrintPassMs) {
        schedule();
        return;
    }
    beginPass();
    printPending();
}

// A result that goes on with the one queued last, not yet started, of the
// same kind, joins it: a reply in many pieces is one text, which is cut at
// its start as a whole when it outgrows the screen.
bool PrintQueue::mergeIntoLast(Job &job)
{
    if (!job.continues || m_queue.empty())
        return false;
    Job &last = m_queue.back();
    if (last.started || last.droppedResults > 0 || bool(last.read) != bool(job.read) || last.color != job.color
        || last.errorColor != job.errorColor)
        return false;
    // Each result starts a line of its own.
    if (!last.text.isEmpty() && !endsWithLineEnd(last.text)) {
        last.text += QLatin1Char('\n');
        ++last.lineEnds;
        ++m_queuedChars;
    }
    last.text += job.text;
    last.lineEnds += job.lineEnds;
    last.type = job.type;
    m_queuedChars += job.text.size();
    return true;
}

// The result queued last, when larger than what the screen keeps, is cut
// at its start to the lines that fit, whole where one fits at all; what
// stands above it of the same command would go as it is printed, so it goes
// now: the results of the command still queued in front of it, and when it
// starts, the command's output on screen.
void PrintQueue::limitLast()
{
    Job &job = m_queue.back();
    if (job.started)
        return;
    const QString &text = job.text;
    const int size = text.size();
    const qint64 lines = shownLines(text, job.lineEnds);
    if (size <= KeptChars && lines <= KeptLines)
        return;

    // The first line start from which no more than `KeptChars` characters
    // and `KeptLines` lines are left. Only what stays is read: the line ends
    // cut off are those of the whole text less those kept.
    const int charCut = qMax(0, size - KeptChars);
    int cut = charCut;
    while (cut > 0 && cut < size && !endsLineAt(text, cut - 1))
        ++cut;
    qint64 keptEnds = countLineEnds(QStringView(text).mid(cut));
    qint64 keptLines = cut < size ? shownLines(QStringView(text).mid(cut), keptEnds) : 0;
    while (keptLines > KeptLines) {
        while (!endsLineAt(text, cut))
            ++cut;
        ++cut;
        --keptEnds;
        --keptLines;
    }
    int lineStart = cut;
    if (cut >= size) {
        // The last line alone is longer than the screen keeps: its last
        // characters stay, never parted between the halves of a pair.
        cut = charCut;
        if (cut < size && text.at(cut).isLowSurrogate())
            ++cut;
        keptEnds = countLineEnds(QStringView(text).mid(cut));
        lineStart = cut;
        while (lineStart > 0 && !endsLineAt(text, lineStart - 1))
            --lineStart;
    }
    const qint64 ends = job.lineEnds - keptEnds;
    if (cut <= 0)
        return;

    // Bytes of the line the kept part starts in the middle of; a line whose
    // start an earlier cut took counts on from there.
    qint64 partBytes = 0;
    if (lineStart < cut) {
        partBytes = Utf8Size::of(QStringView(text).mid(lineStart, cut - lineStart));
        if (ends == 0)
            partBytes += job.cutPartBytes;
    }
    job.cutLines += ends;
    job.cutPartBytes = partBytes;
    job.lineEnds -= ends;
    job.text = text.mid(cut);
    m_queuedChars -= cut;
    dropOlderOutput(m_queue.size() - 1);
}

// The output of the command above the result at `index` goes: the results
// queued in front of it that ended no command (all of them stand above it),
// and when it starts, what the screen shows of the command. Their lines
// count in its note; a result on screen already stops printing.
void PrintQueue::dropOlderOutput(size_t index)
{
    Job &job = m_queue[index];
    job.dropsOlder = true;
    size_t first = index;
    while (first > 0) {
        Job &older = m_queue[first - 1];
        if (older.type != Partial || older.droppedResults > 0)
            break;
        if (older.started) {
            const QStringView rest = QStringView(older.text).mid(older.done);
            if (!rest.isEmpty()) {
                qint64 lines = shownLines(rest, countLineEnds(rest));
                // The line the screen shows the start of goes on in the rest.
                if (older.done > 0 && !endsLineAt(older.text, older.done - 1))
                    --lines;
                job.cutLines += lines;
                older.done = older.text.size();
            }
            if (older.lineShown < older.line.text.size()) { // its start is on screen
                older.line = Line();
                older.lineShown = 0;
            }
            break;
        }
        // With what it left out at its own start.
        job.cutLines += older.cutLines + shownLines(older.text, older.lineEnds);
        m_queuedChars -= older.text.size();
        --first;
    }
    m_queue.erase(m_queue.begin() + qint64(first), m_queue.begin() + qint64(index));
}

bool PrintQueue::continueLast()
{
    if (m_queue.empty())
        return false;
    m_queue.back().type = Partial;
    m_mode.setFlag(Mode::ContinueNext, true);
    return true;
}

bool PrintQueue::clear()
{
    m_mode.setFlag(Mode::ContinueNext, false);
    bool endsCommand = false;
    for (const Job &job : m_queue)
        endsCommand = endsCommand || job.type != Partial;
    m_queue.clear();
    m_queuedChars = 0;
    m_cut = Cut();
    m_lastEnded = true;
    return endsCommand;
}

void PrintQueue::setHeld(bool held)
{
    m_mode.setFlag(Mode::Held, held);
    if (!held && !m_queue.empty())
        schedule();
}

// Results that come faster than the screen takes them: the oldest that has
// not started yet go, counted in one note that takes their place. The note
// ends the command when one of them did, so the lock and the prompt come as
// they would have. The result on screen and the newest stay. The pieces of
// one reply go from its start instead, counted in the note of its lines.
void PrintQueue::bound()
{
    while (m_queue.size() > 2 && (m_queue.size() > size_t(MaxQueuedResults) || m_queuedChars > MaxQueuedChars)) {
        const size_t note = m_queue.front().started ? 1 : 0;
        // A result that the next one goes on with is the start of one
        // reply: it goes as a reply's start goes, with all above it.
        if (m_queue[note + 1].continues && m_queue[note].type == Partial && m_queue[note].droppedResults == 0) {
            dropOlderOutput(note + 1);
            continue;
        }
        const bool merge = m_queue[note].droppedResults > 0;
        const size_t dropped = merge ? note + 1 : note;
        if (dropped + 1 >= m_queue.size())
            break;
        Job &job = m_queue[note];
        const bool endsCommand = job.type != Partial || m_queue[dropped].type != Partial;
        const int count = job.droppedResults + 1;
        m_queuedChars -= m_queue[dropped].text.size() + (merge ? job.text.size() : 0);
        job.droppedResults = count;
        job.type = endsCommand ? Complete : Partial;
        job.color = m_noteColor;
        job.read = nullptr;
        job.dropsOlder = false;
        job.cutLines = 0;
        job.cutPartBytes = 0;
        job.text = count == 1 ? QStringLiteral("... 1 result not shown")
                              : QStringLiteral("... %1 results not shown").arg(count);
        job.lineEnds = 0;
        m_queuedChars += job.text.size();
        if (merge)
            m_queue.erase(m_queue.begin() + qint64(dropped));
    }
}

// The time of a pass counts from its first print, across every result that
// comes within it.
void PrintQueue::beginPass()
{
    if (m_mode.testFlag(Mode::PassOpen))
        return;
    m_mode.setFlag(Mode::PassOpen, true);
    m_pass.start();
    QTimer::singleShot(0, this, [this] { m_mode.setFlag(Mode::PassOpen, false); });
}

void PrintQueue::schedule()
{
    if (m_mode.testFlag(Mode::Scheduled))
        return;
    m_mode.setFlag(Mode::Scheduled, true);
    QTimer::singleShot(0, this, [this] {
        m_mode.setFlag(Mode::Scheduled, false);
        m_mode.setFlag(Mode::PassOpen, false);
        beginPass();
        printPending();
    });
}

void PrintQueue::printPending()
{
    while (!m_queue.empty() && !m_mode.testFlag(Mode::Held)) {
        // Removing paragraphs costs the text edit a time that grows with the
        // whole document, so a trim step takes a pass of its own: while the
        // screen is trimmed, passes that print and passes that trim take
        // turns, and printing waits while the screen is past its bound.
        if (m_mode.testFlag(Mode::Trimming) && (m_mode.testFlag(Mode::TrimNext) || overBound())) {
            trimStep();
            m_mode.setFlag(Mode::TrimNext, false);
            schedule();
            return;
        }
        Job &job = m_queue.front();
        if (!job.started)
            startJob(job);
        bool sliced = false;
        while (!job.allShown() && (!sliced || m_pass.elapsed() < PrintPassMs)) {
            if (job.read)
                printLines(job, SliceChars);
            else
                printSlice(job, SliceChars);
            sliced = true;
            checkBound();
            // The screen outgrows its bound by one slice at most.
            if (overBound())
                break;
        }
        if (!job.allShown() || (m_mode.testFlag(Mode::Trimming) && overBound())) {
            m_mode.setFlag(Mode::TrimNext, m_mode.testFlag(Mode::Trimming));
            schedule();
            return;
        }
        Job done = std::move(job);
        m_queue.pop_front();
        m_queuedChars -= done.text.size();
        if (!done.read)
            done.endsWithLineFeed = endsWithLineEnd(done.text);
        m_lastEnded = done.type != Partial;
        if (m_screen.printed)
            m_screen.printed(done.type, done.endsWithLineFeed);
        if (!m_queue.empty() && m_pass.elapsed() >= PrintPassMs) {
            m_mode.setFlag(Mode::TrimNext, m_mode.testFlag(Mode::Trimming));
            schedule();
            return;
        }
    }
}

// A result starts a paragraph of its own, or goes on in the empty last line
// of the output it continues. One cut at its start first clears what stands
// above it, and the note under the command's line counts what went.
void PrintQueue::startJob(Job &job)
{
    job.started = true;
    if (m_screen.starting)
        m_screen.starting();
    if (!job.continues && m_lastEnded)
        m_cut = Cut();
    // What was typed before the result is not undone into it.
    m_document->setUndoRedoEnabled(false);
    if (job.dropsOlder) {
        removeOlder();
        m_cut.lines += job.cutLines;
        m_cut.partBytes = job.cutPartBytes;
        showCut();
    }
    QTextCursor cursor(m_document);
    cursor.movePosition(QTextCursor::End);
    if (!m_document->isEmpty() && !(job.continues && !job.dropsOlder && cursor.block().text().isEmpty()))
        cursor.insertBlock(QTextBlockFormat(), colorFormat(job.color));
}

// `text` added to `slice`: each line end a paragraph break, a line folded
// where it outgrows a paragraph.
void PrintQueue::append(Job &job, QStringView text, Slice &slice)
{
    qsizetype at = 0;
    // The end of the line `at` stands in; found once per line, not once per
    // fold, so that a long line costs its length.
    qsizetype lineEnd = -1;
    while (at < text.size()) {
        if (lineEnd < at) {
            lineEnd = at;
            while (lineEnd < text.size() && text.at(lineEnd) != QLatin1Char('\n')
                   && text.at(lineEnd) != QLatin1Char('\r'))
                ++lineEnd;
        }
        const int room = folds::LongestParagraph - job.lineLength;
        if (lineEnd - at > room) {
            int n = room;
            if (n > 1 && text.at(at + n - 1).isHighSurrogate())
                --n;
            slice.text.append(text.data() + at, n);
            slice.folds.push_back(slice.text.size());
            slice.text += QLatin1Char('\n');
            at += n;
            job.lineLength = 0;
            continue;
        }
        slice.text.append(text.data() + at, int(lineEnd - at));
        job.lineLength += int(lineEnd - at);
        at = lineEnd;
        if (at < text.size()) {
            if (text.at(at) == QLatin1Char('\r') && at + 1 < text.size() && text.at(at + 1) == QLatin1Char('\n'))
                ++at;
            ++at;
            slice.text += QLatin1Char('\n');
            job.lineLength = 0;
        }
    }
}

// The slice goes in with one insertion, its line feeds paragraph breaks;
// then the paragraphs its folds began are marked.
void PrintQueue::insert(const Slice &slice, const QColor &color)
{
    QTextCursor cursor(m_document);
    cursor.movePosition(QTextCursor::End);
    QTextBlock block = cursor.block();
    cursor.insertText(slice.text, colorFormat(color));
    if (slice.folds.empty())
        return;
    size_t fold = 0;
    for (int at = slice.text.indexOf(QLatin1Char('\n')); at >= 0 && fold < slice.folds.size();
         at = slice.text.indexOf(QLatin1Char('\n'), at + 1)) {
        block = block.next();
        if (at == slice.folds[fold]) {
            block.setUserState(FoldState);
            ++fold;
        }
    }
}

// One slice of a plain result, of at most `chars` characters and
// `PrintSliceLines` lines.
void PrintQueue::printSlice(Job &job, int chars)
{
    int n = qMin(chars, job.text.size() - job.done);
    for (int lines = 0, at = job.done; lines < PrintSliceLines; ++lines) {
        at = job.text.indexOf(QLatin1Char('\n'), at) + 1;
        if (at <= 0 || at - job.done >= n)
            break;
        if (lines + 1 == PrintSliceLines)
            n = at - job.done;
    }
    // Never between a CR and its LF, nor between the halves of a pair.
    const int end = job.done + n;
    if (end < job.text.size()
        && ((job.text.at(end - 1) == QLatin1Char('\r') && job.text.at(end) == QLatin1Char('\n'))
            || job.text.at(end - 1).isHighSurrogate()))
        ++n;
    Slice slice;
    slice.text.reserve(n + n / folds::LongestParagraph + 1);
    append(job, QStringView(job.text).mid(job.done, n), slice);
    job.done += n;
    insert(slice, job.color);
}

// Lines of a reply, each classified as it is printed: lines of one colour go
// in with one insertion. Every line starts a paragraph: one shown without
// its line end (a refusal) ends where the next begins, and a line end the
// reply holds makes no empty line of its own. A line longer than a slice goes
// in over several, as plain text does: one line never holds a pass longer
// than any slice does.
void PrintQueue::printLines(Job &job, int chars)
{
    Slice slice;
    bool sliceAsError = false;
    const auto flush = [&] {
        if (!slice.text.isEmpty() || !slice.folds.empty())
            insert(slice, sliceAsError ? job.errorColor : job.color);
        slice = Slice();
    };
    for (int read = 0, lines = 0; !job.allShown() && read < chars && lines < PrintSliceLines; ++lines) {
        if (job.lineShown >= job.line.text.size()) {
            Line line = job.read(job.text, job.done);
            if (line.length <= 0) { // never stands still
                line.text = job.text.at(job.done);
                line.length = 1;
            }
            job.done += line.length;
            if (line.asError != sliceAsError) {
                flush();
                sliceAsError = line.asError;
            }
            if (job.anyLine && job.lineLength > 0) {
                slice.text += QLatin1Char('\n');
                job.lineLength = 0;
            }
            job.anyLine = true;
            job.line = std::move(line);
            job.lineShown = 0;
        }
        if (job.line.asError != sliceAsError) {
            flush();
            sliceAsError = job.line.asError;
        }
        // Never between a CR and its LF, nor between the halves of a pair.
        const QString &text = job.line.text;
        int n = qMin(int(text.size()) - job.lineShown, qMax(1, chars - read));
        const int end = job.lineShown + n;
        if (end < text.size()
            && ((text.at(end - 1) == QLatin1Char('\r') && text.at(end) == QLatin1Char('\n'))
                || text.at(end - 1).isHighSurrogate()))
            ++n;
        append(job, QStringView(text).mid(job.lineShown, n), slice);
        job.lineShown += n;
        read += n;
        if (job.lineShown >= text.size()) {
            job.endsWithLineFeed = endsWithLineEnd(text);
            job.line = Line();
            job.lineShown = 0;
        }
    }
    flush();
}

// The paragraphs of the prompt's line as the screen reports them; first 0
// and last -1 (no line) when it reports none.
void PrintQueue::promptLine(int &first, int &last) const
{
    first = 0;
    last = -1;
    if (m_screen.promptLine)
        m_screen.promptLine(first, last);
}

// Everything on screen but the prompt's line goes: the earlier commands and
// what the running one printed, whose lines the note counts. Cheaper than
// removing the paragraphs: the document starts anew from the prompt's line.
void PrintQueue::removeOlder()
{
    QTextDocument *doc = m_document;
    int first, last;
    promptLine(first, last);
    const QTextBlock lastBlock = doc->lastBlock();
    first = qBound(0, first, lastBlock.blockNumber());
    last = qBound(first, last, lastBlock.blockNumber());

    qint64 lines = 0;
    QTextBlock counted;
    for (QTextBlock b = doc->findBlockByNumber(last + 1 + (m_cut.shown ? 1 : 0)); b.isValid(); b = b.next()) {
        if (!foldsLine(b)) {
            ++lines;
            counted = b;
        }
    }
    // An empty last paragraph is the line not begun yet.
    if (lines > 0 && counted == lastBlock && lastBlock.text().isEmpty())
        --lines;
    if (lines > 0) {
        m_cut.lines += lines;
        m_cut.partBytes = 0;
    }

    const QTextBlock firstLine = doc->findBlockByNumber(first);
    const QTextBlock lastLine = doc->findBlockByNumber(last);
    if (first == 0 && lastLine == lastBlock)
        return;
    QTextCursor line(doc);
    line.setPosition(firstLine.position());
    line.setPosition(lastLine.position() + lastLine.length() - 1, QTextCursor::KeepAnchor);
    const QTextDocumentFragment kept = line.selection();
    const int charsBefore = firstLine.position();
    doc->clear();
    QTextCursor cursor(doc);
    cursor.insertFragment(kept);
    m_cut.shown = false;
    if (m_screen.removedBefore)
        m_screen.removedBefore(first, charsBefore);
}

// The note stands in the paragraph right under the command's line.
void PrintQueue::showCut()
{
    QTextDocument *doc = m_document;
    int first, last;
    promptLine(first, last);
    const QTextBlock lastBlock = doc->lastBlock();
    last = qBound(0, last, lastBlock.blockNumber());
    const QTextCharFormat format = colorFormat(m_noteColor);
    const QString note = cutNote(m_cut.lines, m_cut.partBytes);
    QTextCursor cursor(doc);
    const QTextBlock shown = doc->findBlockByNumber(last + 1);
    if (m_cut.shown && shown.isValid()) {
        cursor.setPosition(shown.position());
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.insertText(note, format);
        return;
    }
    const QTextBlock line = doc->findBlockByNumber(last);
    cursor.setPosition(line.position() + line.length() - 1);
    cursor.insertBlock(QTextBlockFormat(), format);
    cursor.insertText(note, format);
    m_cut.shown = true;
}

bool PrintQueue::overBound() const
{
    return m_document->characterCount() > MaxDocumentChars || m_document->blockCount() > MaxDocumentParagraphs;
}

// Past either bound the screen is trimmed, in steps, down to three quarters
// of both: a terminal's scrollback, removed seldom and in bulk.
void PrintQueue::checkBound()
{
    if (overBound())
        m_mode.setFlag(Mode::Trimming, true);
}

// One step of a trim: the oldest paragraphs go, down to what the screen
// keeps, first those before the prompt's line, then, when a running command
// printed that much, the oldest lines of its own output, counted in the note
// under its line; the paragraph being printed into stays. A step takes a pass
// of its own and at most one layout of the screen. False when nothing could
// go.
bool PrintQueue::trimStep()
{
    QTextDocument *doc = m_document;
    int excessChars = 0, excessParagraphs = 0, first = 0, last = -1, lastNumber = 0;
    const auto measure = [&] {
        excessChars = doc->characterCount() - KeptChars;
        excessParagraphs = doc->blockCount() - KeptLines;
        promptLine(first, last);
        lastNumber = doc->lastBlock().blockNumber();
        first = qBound(0, first, lastNumber);
        last = qBound(first - 1, last, lastNumber);
        return excessChars > 0 || excessParagraphs > 0;
    };
    if (!measure()) {
        m_mode.setFlag(Mode::Trimming, false);
        return false;
    }

    // The paragraph (by number) up to which a step from `start` goes, at
    // most up to `limit`: all the excess at once. Whatever goes, the text
    // edit lays out again every paragraph behind it, so a removal costs
    // about the same however little goes: one big step seldom, not many.
    const auto stepEnd = [&](const QTextBlock &start, int limit) {
        const QTextBlock byChars = doc->findBlock(start.position() + qMax(0, excessChars));
        const int end = qMax(byChars.isValid() ? byChars.blockNumber() + 1 : limit,
                             start.blockNumber() + qMax(0, excessParagraphs));
        return qMin(qMax(end, start.blockNumber() + 1), limit);
    };
    // What goes, and the note's new count, are one edit: the text edit lays
    // out what follows them once, not once for each.
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    bool removed = false;
    if (first > 0) {
        const int end = stepEnd(doc->begin(), first);
        const int to = doc->findBlockByNumber(end).position();
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        if (m_screen.removedBefore)
            m_screen.removedBefore(end, to);
        removed = true;
        if (!measure() || first > 0) {
            cursor.endEditBlock();
            return true;
        }
    }
    const int start = last + 1 + (m_cut.shown ? 1 : 0);
    if (start < lastNumber) {
        const QTextBlock from = doc->findBlockByNumber(start);
        // Whole lines: the paragraphs that fold one line go together, and a
        // line that runs into the paragraph being printed stays.
        QTextBlock to = doc->findBlockByNumber(stepEnd(from, lastNumber));
        while (to.blockNumber() < lastNumber && foldsLine(to))
            to = to.next();
        while (foldsLine(to))
            to = to.previous();
        if (to.blockNumber() > start) {
            qint64 lines = 0;
            for (QTextBlock b = from; b != to; b = b.next()) {
                if (!foldsLine(b))
                    ++lines;
            }
            cursor.setPosition(from.position());
            cursor.setPosition(to.position(), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            m_cut.lines += lines;
            m_cut.partBytes = 0;
            showCut();
            removed = true;
        }
    }
    cursor.endEditBlock();
    if (removed)
        return true;
    m_mode.setFlag(Mode::Trimming, false);
    return false;
}
