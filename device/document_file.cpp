#include "device/document_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace document_file {

namespace {

QString notRegular()
{
    return QCoreApplication::translate("document_file", "Not a regular file");
}

Result tooLarge(qint64 maxBytes)
{
    return {Status::TooLarge,
            QCoreApplication::translate("document_file", "Larger than %1 bytes").arg(maxBytes)};
}

// Something other than a regular file under this name (following links).
bool isOtherThanRegular(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isFile();
}

} // namespace

Result read(const QString &path, qint64 maxBytes, QByteArray *bytes)
{
    if (isOtherThanRegular(path))
        return {Status::NotOpened, notRegular()};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {Status::NotOpened, file.errorString()};
    // The name may have been swapped for a pipe since the check above.
    if (file.isSequential())
        return {Status::NotOpened, notRegular()};
    const qint64 size = file.size();
    if (size > maxBytes)
        return tooLarge(maxBytes);
    // One byte past the size, in case the file grew since its size was taken;
    // only then on to one byte past the limit. A buffer as large as the limit
    // would cost fresh memory pages for every read (tens of milliseconds for
    // a few megabytes) and slow the parse that follows.
    QByteArray content = file.read(size + 1);
    if (file.error() == QFileDevice::NoError && content.size() > size)
        content += file.read(maxBytes + 1 - content.size());
    if (file.error() != QFileDevice::NoError)
        return {Status::Failed, file.errorString()};
    if (content.size() > maxBytes)
        return tooLarge(maxBytes);
    *bytes = content;
    return {};
}

Result write(const QString &path, const QByteArray &bytes, bool text)
{
    if (isOtherThanRegular(path))
        return {Status::NotOpened, notRegular()};
    // Unbuffered: a buffered save file flushes its last bytes while
    // committing and renames the file into place even when that flush
    // failed, so a full disk would leave a cut file as if it were whole.
    QSaveFile file(path);
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (text)
        mode |= QIODevice::Text;
    if (!file.open(mode))
        return {Status::NotOpened, file.errorString()};
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return {Status::Failed, reason};
    }
    return {};
}

} // namespace document_file
