#include "console/print_queue.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include "console/zone_inserter.h"
#include "device/utf8_size.h"

namespace {

// One pass of printing stops after this time, so the window repaints and
// takes input in between.
constexpr qint64 PrintPassMs = 25;
// Characters and lines of a result put in at once before the pass looks at
// its time: each new paragraph costs the text edit a layout.
constexpr int PrintSliceChars = 16 * 1024;
constexpr int PrintSliceLines = 256;
// One step of trimming the screen removes at most this much.
constexpr int TrimStepParagraphs = 2000;
constexpr int TrimStepChars = 256 * 1024;

QTextCharFormat colorFormat(const QColor &color)
{
    QTextCharFormat format;
    if (color.isValid())
        format.setForeground(color);
    return format;
}

} // namespace

QString PrintQueue::shownPart(const QString &result, qint64 &omittedBytes)
{
    omittedBytes = 0;
    const int shown = Utf8Size::charsWithin(result, MaxShownBytes);
    if (shown == result.size())
        return result;
    omittedBytes = Utf8Size::of(QStringView(result).mid(shown));
    return result.left(shown);
}

QString PrintQueue::omittedNote(qint64 bytes)
{
    return QStringLiteral("... %1 more bytes not shown").arg(bytes);
}

PrintQueue::PrintQueue(QTextDocument *document, QObject *parent)
    : QObject(parent)
    , m_document(document)
{
}

void PrintQueue::add(const QString &text, const QColor &color, Type type)
{
    Job job;
    qint64 omitted = 0;
    job.text = shownPart(text, omitted);
    if (omitted > 0)
        job.text += QLatin1Char('\n') + omittedNote(omitted);
    job.color = color;
    job.type = type;
    push(std::move(job));
}

void PrintQueue::addReply(const QString &reply, LineReader read, const QColor &output, const QColor &error,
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
    job.continues = m_continueNext;
    m_continueNext = false;
    m_queuedChars += job.text.size();
    m_queue.push_back(std::move(job));
    bound();
    if (m_scheduled || m_held)
        return;
    if (m_passOpen && m_pass.elapsed() >= PrintPassMs) {
        schedule();
        return;
    }
    beginPass();
    printPending();
}

bool PrintQueue::continueLast()
{
    if (m_queue.empty())
        return false;
    m_queue.back().type = Partial;
    m_continueNext = true;
    return true;
}

bool PrintQueue::clear()
{
    m_continueNext = false;
    bool endsCommand = false;
    for (const Job &job : m_queue)
        endsCommand = endsCommand || job.type != Partial;
    m_queue.clear();
    m_queuedChars = 0;
    return endsCommand;
}

void PrintQueue::setHeld(bool held)
{
    m_held = held;
    if (!held && !m_queue.empty())
        schedule();
}

// Results that come faster than the screen takes them: the oldest that has
// not started yet go, counted in one note that takes their place. The note
// ends the command when one of them did, so the lock and the prompt come as
// they would have. The result on screen and the newest stay.
void PrintQueue::bound()
{
    while (m_queue.size() > 2 && (m_queue.size() > size_t(MaxQueuedResults) || m_queuedChars > MaxQueuedChars)) {
        const size_t note = m_queue.front().started ? 1 : 0;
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
        job.color = noteColor;
        job.read = nullptr;
        job.text = count == 1 ? QStringLiteral("... 1 result not shown")
                              : QStringLiteral("... %1 results not shown").arg(count);
        m_queuedChars += job.text.size();
        if (merge)
            m_queue.erase(m_queue.begin() + dropped);
    }
}

// The time of a pass counts from its first print, across every result that
// comes within it.
void PrintQueue::beginPass()
{
    if (m_passOpen)
        return;
    m_passOpen = true;
    m_pass.start();
    QTimer::singleShot(0, this, [this] { m_passOpen = false; });
}

void PrintQueue::schedule()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_scheduled = false;
        m_passOpen = false;
        beginPass();
        printPending();
    });
}

void PrintQueue::printPending()
{
    while (!m_queue.empty() && !m_held) {
        // Removing paragraphs costs the text edit a time that grows with the
        // whole document, so a trim step takes a pass of its own: while the
        // screen is trimmed, passes that print and passes that trim take
        // turns, and printing waits while the screen is past its bound.
        if (m_trimming && (m_trimNext || overBound())) {
            trimStep();
            m_trimNext = false;
            schedule();
            return;
        }
        Job &job = m_queue.front();
        if (!job.started) {
            job.started = true;
            skipUnseen(job);
            // What was typed before the result is not undone into it.
            m_document->setUndoRedoEnabled(false);
            QTextCursor cursor(m_document);
            cursor.movePosition(QTextCursor::End);
            if (!m_document->isEmpty() && !(job.continues && cursor.block().text().isEmpty()))
                cursor.insertBlock(QTextBlockFormat(), colorFormat(job.color));
        }
        bool sliced = false;
        while (job.done < job.text.size() && (!sliced || m_pass.elapsed() < PrintPassMs)) {
            if (job.read)
                printLines(job, PrintSliceChars);
            else
                printSlice(job, PrintSliceChars);
            sliced = true;
            checkBound();
            // The screen outgrows its bound by one slice at most.
            if (overBound())
                break;
        }
        if (job.done < job.text.size() || (m_trimming && overBound())) {
            m_trimNext = m_trimming;
            schedule();
            return;
        }
        Job done = std::move(job);
        m_queue.pop_front();
        m_queuedChars -= done.text.size();
        if (!done.read)
            done.endsWithLineFeed = done.text.endsWith(QLatin1Char('\n'));
        if (printed)
            printed(done.type, done.endsWithLineFeed);
        if (!m_queue.empty() && m_pass.elapsed() >= PrintPassMs) {
            m_trimNext = m_trimming;
            schedule();
            return;
        }
    }
}

// A result with more lines (or characters) than the screen keeps after a
// trim starts at the line from which on it fits: the lines before would be
// removed as soon as they were printed.
void PrintQueue::skipUnseen(Job &job)
{
    const int keptParagraphs = MaxDocumentParagraphs * 3 / 4;
    const int keptChars = MaxDocumentChars * 3 / 4;
    const QStringView text(job.text);
    qsizetype from = 0;
    if (text.size() > keptChars) {
        from = text.size() - keptChars;
        const qsizetype lineFeed = text.indexOf(QLatin1Char('\n'), from - 1);
        from = lineFeed < 0 ? text.size() : lineFeed + 1;
    }
    qsizetype lines = text.mid(from).count(QLatin1Char('\n'));
    while (lines > keptParagraphs) {
        from = text.indexOf(QLatin1Char('\n'), from) + 1;
        --lines;
    }
    job.done = int(from);
}

// `text` added to `slice`, its line feeds kept as paragraph breaks and its
// lines broken where they outgrow a paragraph.
void PrintQueue::append(Job &job, QStringView text, QString &slice)
{
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), at);
        if (lineEnd < 0)
            lineEnd = text.size();
        const int room = folds::LongestParagraph - job.lineLength;
        if (lineEnd - at > room) {
            slice.append(text.data() + at, room);
            slice += QLatin1Char('\n');
            at += room;
            job.lineLength = 0;
            continue;
        }
        slice.append(text.data() + at, int(lineEnd - at));
        job.lineLength += int(lineEnd - at);
        at = lineEnd;
        if (at < text.size()) {
            slice += QLatin1Char('\n');
            ++at;
            job.lineLength = 0;
        }
    }
}

// The slice goes in with one insertion (its line feeds become paragraph
// breaks).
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
    QString slice;
    slice.reserve(n + n / folds::LongestParagraph + 1);
    append(job, QStringView(job.text).mid(job.done, n), slice);
    job.done += n;
    QTextCursor cursor(m_document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(slice, colorFormat(job.color));
}

// Lines of a reply, each classified as it is printed: lines of one colour go
// in with one insertion; a line shown as an error is a paragraph of its own.
void PrintQueue::printLines(Job &job, int chars)
{
    QTextCursor cursor(m_document);
    cursor.movePosition(QTextCursor::End);
    QString slice;
    bool sliceAsError = job.lastWasError;
    const auto flush = [&] {
        if (!slice.isEmpty())
            cursor.insertText(slice, colorFormat(sliceAsError ? job.errorColor : job.color));
        slice.clear();
    };
    for (int read = 0, lines = 0; job.done < job.text.size() && read < chars && lines < PrintSliceLines; ++lines) {
        const bool first = !job.anyLine;
        job.anyLine = true;
        Line line = job.read(job.text, job.done);
        if (line.length <= 0) { // never stands still
            line.text = job.text.at(job.done);
            line.length = 1;
        }
        job.done += line.length;
        read += line.length;
        if (line.asError != sliceAsError) {
            flush();
            sliceAsError = line.asError;
        }
        if (!first && (line.asError || job.lastWasError)) {
            slice += QLatin1Char('\n');
            job.lineLength = 0;
        }
        append(job, line.text, slice);
        job.lastWasError = line.asError;
        job.endsWithLineFeed = line.text.endsWith(QLatin1Char('\n'));
    }
    flush();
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
        m_trimming = true;
}

// One step of a trim: at most `TrimStepParagraphs` paragraphs and
// `TrimStepChars` characters of the oldest go, first those before the prompt's
// line, then, when a running command printed that much, the oldest of its
// own output; the paragraph being printed into stays. Removing paragraphs
// costs time in proportion to their number (the text edit drops their
// layouts), hence the steps. False when nothing could go.
bool PrintQueue::trimStep()
{
    QTextDocument *doc = m_document;
    const int excessChars = doc->characterCount() - MaxDocumentChars * 3 / 4;
    const int excessParagraphs = doc->blockCount() - MaxDocumentParagraphs * 3 / 4;
    if (excessChars <= 0 && excessParagraphs <= 0) {
        m_trimming = false;
        return false;
    }
    // Whole steps: each removal costs about the same however little goes.
    const int wantChars = TrimStepChars;
    const int wantParagraphs = TrimStepParagraphs;

    int first = 0;
    int last = -1;
    if (promptLine)
        promptLine(first, last);
    const QTextBlock lastBlock = doc->lastBlock();
    first = qBound(0, first, lastBlock.blockNumber());
    last = qBound(first - 1, last, lastBlock.blockNumber());

    // The range [from, to) of whole paragraphs starting at paragraph `start`
    // that takes what is wanted, up to paragraph `limit` (excluded).
    const auto range = [&](const QTextBlock &start, int limit, int &from, int &to) {
        from = start.position();
        const QTextBlock byChars = doc->findBlock(from + wantChars);
        int end = qMin(byChars.isValid() ? byChars.blockNumber() : limit, start.blockNumber() + wantParagraphs);
        end = qMin(qMax(end, start.blockNumber() + 1), limit);
        to = end > start.blockNumber() ? doc->findBlockByNumber(end).position() : from;
    };
    int from = 0;
    int to = 0;
    if (first > 0) {
        range(doc->begin(), first, from, to);
        const int paragraphs = doc->findBlock(to).blockNumber();
        QTextCursor cursor(doc);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        if (trimmedBefore)
            trimmedBefore(paragraphs, to);
        return true;
    }
    const QTextBlock after = doc->findBlockByNumber(last + 1);
    if (after.isValid() && after != lastBlock) {
        range(after, lastBlock.blockNumber(), from, to);
        if (to > from) {
            QTextCursor cursor(doc);
            cursor.setPosition(from);
            cursor.setPosition(to, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            return true;
        }
    }
    m_trimming = false;
    return false;
}
