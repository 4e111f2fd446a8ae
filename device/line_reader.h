#pragma once

#include <QByteArray>

// The bytes of one line connection, cut into lines at each CR.
//
// A NUL ends the text of its read: what follows it up to the next CR of the
// same read is dropped. The one LF of a CR LF line end is dropped even when
// it comes in a later read; every other byte up to the next CR is the
// line's, LFs included (the caller trims them where they belong to the line
// end). Positions count bytes of the stream since the connection opened.
class LineReader
{
public:
    // Adds the bytes of one read.
    void append(QByteArray chunk);

    // The next complete line without its CR; false when none is complete.
    // `start` is the stream position of its first byte other than LF (of
    // its CR when it holds nothing else).
    // `rawStart`, when given, gets the position of its first byte.
    bool takeLine(QByteArray &line, qint64 &start, qint64 *rawStart = nullptr);

    // True when a line has begun (a byte other than LF waits without its CR).
    bool lineStarted();

    // Bytes waiting that are not yet taken as lines.
    qint64 pendingBytes() const { return buffer.size() - readPos; }

    // Stream position just past the last byte received.
    qint64 end() const { return bufferStart + buffer.size(); }

    // Drops everything waiting (the connection is gone or starts over).
    void clear();

private:
    // Where the stream stands between two lines.
    enum class Boundary {
        LineStart, // the next byte begins a line
        AfterCr,   // a CR ended the last line; an LF next is still its end
    };

    void skipLineEndLf();

    // Bytes read and not yet taken: `buffer` from `readPos` on; the search
    // for the next CR goes on from `scanPos`, the one for a byte other than
    // LF from `blankUpTo`. `bufferStart` is the stream position of
    // buffer[0].
    QByteArray buffer;
    int readPos = 0;
    int scanPos = 0;
    int blankUpTo = 0;
    qint64 bufferStart = 0;
    Boundary boundary = Boundary::LineStart;
};
