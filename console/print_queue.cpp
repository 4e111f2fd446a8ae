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
// Characters of a result put in at once before the pass looks at its time.
constexpr int PrintSliceChars = 16 * 1024;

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

bool PrintQueue::clear()
{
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
        Job &job = m_queue.front();
        if (!job.started) {
            job.started = true;
            // What was typed before the result is not undone into it.
            m_document->setUndoRedoEnabled(false);
            QTextCursor cursor(m_document);
            cursor.movePosition(QTextCursor::End);
            if (!m_document->isEmpty())
                cursor.insertBlock(QTextBlockFormat(), colorFormat(job.color));
        }
        while (job.done < job.text.size() && (job.done == 0 || m_pass.elapsed() < PrintPassMs)) {
            if (job.read)
                printLines(job, PrintSliceChars);
            else
                printSlice(job, PrintSliceChars);
        }
        trim();
        if (job.done < job.text.size()) {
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
            schedule();
            return;
        }
    }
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
    const int n = qMin(chars, job.text.size() - job.done);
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
    for (int read = 0; job.done < job.text.size() && read < chars;) {
        const bool first = job.done == 0;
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

// The oldest paragraphs go once the document outgrows its bounds, down to
// three quarters of them: first those before the prompt's line, then, when
// a running command printed that much, the oldest of its own output. The
// paragraph being printed into stays. Removing text in front of the rest
// costs time in proportion to the rest, so it is done seldom.
void PrintQueue::trim()
{
    QTextDocument *doc = m_document;
    const int chars = doc->characterCount();
    const int paragraphs = doc->blockCount();
    if (chars <= MaxDocumentChars && paragraphs <= MaxDocumentParagraphs)
        return;
    const int excessChars = chars - MaxDocumentChars * 3 / 4;
    const int excessParagraphs = paragraphs - MaxDocumentParagraphs * 3 / 4;
    int first = 0;
    int last = -1;
    if (promptLine)
        promptLine(first, last);
    const QTextBlock lastBlock = doc->lastBlock();
    first = qBound(0, first, lastBlock.blockNumber());
    last = qBound(first - 1, last, lastBlock.blockNumber());

    // Before the prompt's line.
    const int beforeBlocks = qMin(first, qMax(doc->findBlock(excessChars).blockNumber(), excessParagraphs));
    const int beforeChars = doc->findBlockByNumber(beforeBlocks).position();

    // After it.
    int afterStart = 0;
    int afterChars = 0;
    int afterBlocks = 0;
    const int moreChars = excessChars - beforeChars;
    const int moreBlocks = excessParagraphs - beforeBlocks;
    const QTextBlock after = doc->findBlockByNumber(last + 1);
    if ((moreChars > 0 || moreBlocks > 0) && after.isValid() && after != lastBlock) {
        const int byChars = doc->findBlock(after.position() + qMax(0, moreChars)).blockNumber();
        const int end = qMin(lastBlock.blockNumber(), qMax(byChars, after.blockNumber() + qMax(0, moreBlocks)));
        afterStart = after.position();
        afterChars = doc->findBlockByNumber(end).position() - afterStart;
        afterBlocks = end - after.blockNumber();
    }

    // A trim that could take only a little is not worth its time.
    if (beforeChars + afterChars < MaxDocumentChars / 4 && beforeBlocks + afterBlocks < MaxDocumentParagraphs / 4)
        return;
    QTextCursor cursor(doc);
    if (afterChars > 0) {
        cursor.setPosition(afterStart);
        cursor.setPosition(afterStart + afterChars, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    if (beforeChars > 0) {
        cursor.setPosition(0);
        cursor.setPosition(beforeChars, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        if (trimmedBefore)
            trimmedBefore(beforeBlocks, beforeChars);
    }
}
