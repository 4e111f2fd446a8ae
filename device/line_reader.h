#pragma once

#include <QByteArray>
#include <QVector>

// The bytes of one line connection, cut into lines at each CR.
//
// A NUL ends the text of its read: what follows it up to the next CR of the
// same read is dropped. A line end is the CR with one LF: the LF right after
// it (even when it comes in a later read), or, when the line's text already
// ends with an LF and nothing follows the CR yet, the LF before it (an LF CR
// end; an LF that comes later then starts the next line). Every other byte
// up to the next CR is the line's, LFs included (the caller trims them
// where they belong to the line end). Positions count bytes of the stream
// since the connection opened, the dropped ones not included.
class LineReader
{
public:
    // Bytes dropped after a NUL, kept on request for the caller that has to
    // know what they held (a password word): they stood in front of the
    // byte at stream position `at`.
    struct Drop
    {
        qint64 at = 0;
        QByteArray bytes;
    };

    // Whether an LF came right after a line's CR.
    enum class LfAfterCr { Unknown, Yes, No };

    struct Line
    {
        QByteArray bytes;        // without its CR (and without the LF after it)
        qint64 start = 0;        // position of its first byte other than LF (of its CR when none)
        qint64 rawStart = 0;     // position of its first byte
        LfAfterCr lfAfterCr = LfAfterCr::Unknown;
        QVector<Drop> drops;     // only when kept (setKeepDrops)
    };

    // Adds the bytes of one read.
    void append(QByteArray chunk);

    // The next complete line; false when none is complete.
    bool takeLine(Line &line);
    // The same, for callers that need only its bytes and positions.
    bool takeLine(QByteArray &line, qint64 &start, qint64 *rawStart = nullptr);

    // The bytes of the line under way (no CR yet) and the drops in it.
    Line pendingLine() const;

    // True when a line has begun (a byte other than LF waits without its CR).
    // Only its memo of the line feeds already looked at moves.
    bool lineStarted() const;
    // The next byte not yet taken; -1 when none has come.
    int nextByte() const { return readPos < buffer.size() ? int(uchar(buffer.at(readPos))) : -1; }

    // Bytes waiting that are not yet taken as lines.
    qint64 pendingBytes() const { return buffer.size() - readPos; }
    // Bytes dropped after NULs and kept, not yet handed out with a line.
    qint64 pendingDroppedBytes() const { return droppedBytes; }

    // Stream position just past the last byte received.
    qint64 end() const { return bufferStart + buffer.size(); }

    // Keeps the bytes dropped after NULs and hands them out with their line.
    void setKeepDrops(bool keep) { keepDrops = keep; }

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
    mutable int blankUpTo = 0; // a memo: lineStarted() never looks at a byte twice
    qint64 bufferStart = 0;
    Boundary boundary = Boundary::LineStart;
    bool keepDrops = false;
    QVector<Drop> drops;
    qint64 droppedBytes = 0;
};
