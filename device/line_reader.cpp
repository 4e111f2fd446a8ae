#include "device/line_reader.h"

#include <algorithm>

void LineReader::append(QByteArray chunk)
{
    if (chunk.contains('\0')) {
        QByteArray kept;
        kept.reserve(chunk.size());
        bool skipping = false;
        for (const char c : qAsConst(chunk)) {
            if (c == '\r')
                skipping = false;
            else if (c == '\0')
                skipping = true;
            if (!skipping)
                kept.append(c);
        }
        chunk.swap(kept);
    }
    // What has been taken goes once it is at least half the buffer, so
    // each byte is moved a bounded number of times.
    if (readPos > 0 && readPos >= buffer.size() - readPos) {
        buffer.remove(0, readPos);
        bufferStart += readPos;
        scanPos -= readPos;
        blankUpTo = std::max(0, blankUpTo - readPos);
        readPos = 0;
    }
    buffer.append(chunk);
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

bool LineReader::lineStarted()
{
    blankUpTo = std::max(blankUpTo, readPos);
    while (blankUpTo < buffer.size() && buffer.at(blankUpTo) == '\n')
        ++blankUpTo;
    return blankUpTo < buffer.size();
}

bool LineReader::takeLine(QByteArray &line, qint64 &start, qint64 *rawStart)
{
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
    start = bufferStart + from;
    if (rawStart)
        *rawStart = bufferStart + readPos;
    line = buffer.mid(readPos, cr - readPos);
    readPos = cr + 1;
    scanPos = readPos;
    boundary = Boundary::AfterCr;
    skipLineEndLf();
    if (readPos == buffer.size()) {
        bufferStart += buffer.size();
        buffer.clear();
        readPos = 0;
        scanPos = 0;
        blankUpTo = 0;
    }
    return true;
}

void LineReader::clear()
{
    bufferStart += buffer.size();
    buffer.clear();
    readPos = 0;
    scanPos = 0;
    blankUpTo = 0;
    boundary = Boundary::LineStart;
}
