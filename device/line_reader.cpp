/*
 * Buffers a line connection's bytes and cuts them into CR-ended lines: append() drops NUL runs and
 * compacts the buffer, and takeLine() hands out one line at a time with its stream positions and
 * drops. `boundary` carries the LF-after-CR state across reads. `bufferStart` keeps positions
 * absolute while the taken front of the buffer is removed, so `readPos`, `scanPos` and `blankUpTo`
 * must shift together whenever the buffer does.
 */
#include "device/line_reader.h"

#include <algorithm>

void LineReader::append(QByteArray chunk)
{
    // What has been taken goes once it is at least half the buffer, so
    // each byte is moved a bounded number of times.
    if (readPos > 0 && readPos >= buffer.size() - readPos) {
        // With 100 bytes buffered and readPos 60, 60 >= 40, so 60 bytes go and every index drops
        // by 60; with readPos 30 nothing moves.
        buffer.remove(0, readPos);
        bufferStart += readPos;
        scanPos -= readPos;
        // Clamped at zero because this memo can lag behind readPos.
        blankUpTo = std::max(0, blankUpTo - readPos);
        readPos = 0;
    }
    if (chunk.contains('\0')) {
        QByteArray kept;
        kept.reserve(chunk.size());
        const qint64 base = end();
        int droppedFrom = -1;
        for (int i = 0; i < chunk.size(); ++i) {
            const char c = chunk.at(i);
            // A CR ends a drop and is itself kept, so the line still ends there: "A\0xy\rB" keeps
            // "A\rB" and, with drops kept, records "\0xy" at base+1.
            if (c == '\r' && droppedFrom >= 0) {
                if (keepDrops) {
                    drops.append({base + kept.size(), chunk.mid(droppedFrom, i - droppedFrom)});
                    droppedBytes += i - droppedFrom;
                }
                droppedFrom = -1;
            } else if (c == '\0' && droppedFrom < 0) {
                droppedFrom = i;
            }
            if (droppedFrom < 0)
                kept.append(c);
        }
        // A drop still open when the read ends is closed here: the next read starts with
        // droppedFrom unset, so it keeps its bytes.
        if (droppedFrom >= 0 && keepDrops) {
            drops.append({base + kept.size(), chunk.mid(droppedFrom)});
            droppedBytes += chunk.size() - droppedFrom;
        }
        chunk.swap(kept);
    }
    buffer.append(chunk);
    // An LF in this read may still end the last line, when that line's CR was the last byte of an
    // earlier read.
    skipLineEndLf();
}

void LineReader::skipLineEndLf()
{
    if (boundary != Boundary::AfterCr || readPos >= buffer.size())
        return;
    if (buffer.at(readPos) == '\n') {
        ++readPos;
        scanPos = std::max(scanPos, readPos);
    }
    boundary = Boundary::LineStart;
}

bool LineReader::lineStarted() const
{
    // LFs in front of a line may belong to the last line end, so they do not count as a started
    // line.
    blankUpTo = std::max(blankUpTo, readPos);
    while (blankUpTo < buffer.size() && buffer.at(blankUpTo) == '\n')
        ++blankUpTo;
    return blankUpTo < buffer.size();
}

bool LineReader::takeLine(Line &line)
{
    // Starts at scanPos, so bytes already known to hold no CR are not searched again; with no CR,
    // the next search starts at the new bytes.
    const int cr = buffer.indexOf('\r', scanPos);
    if (cr < 0) {
        scanPos = buffer.size();
        return false;
    }
    // Where the line shows: line feeds in front of its text may be the
    // last line end's.
    int from = readPos;
    while (from < cr && buffer.at(from) == '\n')
        ++from;
    line.start = bufferStart + from;
    line.rawStart = bufferStart + readPos;
    line.bytes = buffer.mid(readPos, cr - readPos);
    line.drops.clear();
    const qint64 crAt = bufferStart + cr;
    int taken = 0;
    // Drops are in stream order, so the first one past the CR's position stops the loop; the ones
    // up to it belong to this line.
    while (taken < drops.size() && drops.at(taken).at <= crAt) {
        droppedBytes -= drops.at(taken).bytes.size();
        line.drops.append(drops.at(taken));
        ++taken;
    }
    drops.remove(0, taken);

    const bool endsWithLf = cr > readPos && buffer.at(cr - 1) == '\n';
    readPos = cr + 1;
    scanPos = readPos;
    if (readPos < buffer.size()) {
        line.lfAfterCr = buffer.at(readPos) == '\n' ? LfAfterCr::Yes : LfAfterCr::No;
        if (line.lfAfterCr == LfAfterCr::Yes) {
            ++readPos;
            scanPos = readPos;
        }
        boundary = Boundary::LineStart;
    } else {
        line.lfAfterCr = LfAfterCr::Unknown;
        // A line whose text ends with an LF had its line end already, if
        // the supply ends lines with LF CR: an LF that comes later starts
        // the next line.
        boundary = endsWithLf ? Boundary::LineStart : Boundary::AfterCr;
    }
    // Everything is taken, so the buffer empties at once instead of waiting for compaction in
    // append().
    if (readPos == buffer.size()) {
        bufferStart += buffer.size();
        buffer.clear();
        readPos = 0;
        scanPos = 0;
        blankUpTo = 0;
    }
    return true;
}

bool LineReader::takeLine(QByteArray &bytes, qint64 &start, qint64 *rawStart)
{
    Line line;
    if (!takeLine(line))
        return false;
    bytes.swap(line.bytes);
    start = line.start;
    if (rawStart)
        *rawStart = line.rawStart;
    return true;
}

LineReader::Line LineReader::pendingLine() const
{
    Line line;
    line.rawStart = bufferStart + readPos;
    line.start = line.rawStart;
    line.bytes = buffer.mid(readPos);
    line.drops = drops;
    return line;
}

void LineReader::clear()
{
    // Positions after a clear go on counting from where the stream stood, not from zero.
    bufferStart += buffer.size();
    buffer.clear();
    readPos = 0;
    scanPos = 0;
    blankUpTo = 0;
    boundary = Boundary::LineStart;
    drops.clear();
    droppedBytes = 0;
}
