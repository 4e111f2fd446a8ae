#pragma once

#include <QByteArray>
#include <QString>

// Reading and writing the operator's documents (memory files, PID and
// waveform configurations, the configuration file, exports).
//
// Only regular files are documents: a pipe, a device or a directory under a
// document's name is refused before it is opened, so that reading never waits
// on a pipe or drains a device, and writing never replaces a device node.
// A write replaces the file as a whole or not at all: every byte goes to the
// disk unbuffered and is checked, so a full disk fails the write and the
// former file stays.
namespace document_file {

// What the configuration file and the memory files may hold at most: far
// more than either ever does.
constexpr qint64 MAX_DOCUMENT_BYTES = 4 * 1024 * 1024;

enum class Status {
    Ok,
    NotOpened, // missing, not a regular file, or no access
    TooLarge,  // read: larger than the limit given
    Failed,    // the read or write itself failed; nothing was committed
};

struct Result
{
    Status status = Status::Ok;
    QString reason; // the platform's error text, empty when Ok
    bool ok() const { return status == Status::Ok; }
};

// Reads the whole regular file at `path`, refusing one of more than
// `maxBytes`. Bytes come unchanged (line ends included).
Result read(const QString &path, qint64 maxBytes, QByteArray *bytes);

// Replaces the regular file at `path` (or creates it) with `bytes`. With
// `text`, line feeds become the platform's text line end.
Result write(const QString &path, const QByteArray &bytes, bool text = false);

} // namespace document_file
