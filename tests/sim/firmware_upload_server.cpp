/*
 * A TCP server for tests that stands in for a device receiving an uploaded image: it takes the
 * bytes a client sends, then answers with a scripted report, a size refusal, a flood or silence.
 * The listener and its sockets live on a private thread and are reached through a context object
 * with blocking queued calls, while the test's thread changes behaviour through setters that lock
 * the Shared block's mutex. handleConnection copies the connection settings under that lock when a
 * client is accepted, so changes to them apply from the next connection on. answerImage rereads
 * the answer settings once the image is complete. Getters report what the latest connection
 * received and whether it has closed.
 */
#include "firmware_upload_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

struct FirmwareUploadServer::Shared
{
    // The mutex is mutable so that the const getters can lock it.
    mutable QMutex mutex;
    // A value of -1 means the size is unknown, so the image ends after imageIdleMs of quiet
    // instead.
    qint64 imageSize = -1;
    int imageIdleMs = 150;
    qint64 maxImageBytes = 64 * 1024 * 1024;
    qint64 expectedSize = -1;
    QList<QByteArray> report{QByteArrayLiteral("$:10\n"), QByteArrayLiteral("$:50\n"),
                             QByteArrayLiteral("$:92\n"), QByteArrayLiteral("#ACK\r\n")};
    int gapMs = 80;
    int delayMs = 0;
    bool silent = false;
    int dropAfterPieces = -1;
    bool closeOnAccept = false;
    qint64 refuseAfterBytes = -1;
    QByteArray refuseReply;
    qint64 textAfterBytes = -1;
    QByteArray text;
    QByteArray floodHead;
    QByteArray floodPattern;
    qint64 floodTotal = -1;

    // These results describe the latest connection; handleConnection resets them on each accept.
    QByteArray lastImage;
    qint64 bytesAfterImage = 0;
    // Counts every accept and is never reset. It also numbers connections, so that a late
    // disconnect of an older one cannot set lastClosed.
    int connections = 0;
    qint64 floodWritten = 0;
    bool lastClosed = false;

    // The server is created, closed and deleted only inside calls run on the context's thread.
    QTcpServer *server = nullptr; // lives in the server's thread
};

namespace {

// Writes the answer to one image, piece by piece, on the server's thread.
void sendReport(QPointer<QTcpSocket> socket, QList<QByteArray> pieces, int gapMs, int dropAfter,
                int index)
{
    // The QPointer is null once the socket has been deleted after a disconnect, which ends the
    // chain.
    if (!socket)
        return;
    // With dropAfter at 2 and four pieces, pieces 0 and 1 go out and the close replaces piece 2. A
    // value of 0 closes before any piece is sent.
    if (dropAfter >= 0 && index >= dropAfter) {
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    if (index >= pieces.size())
        return;
    socket->write(pieces.at(index));
    socket->flush();
    // Each step copies the piece list. The timer's context is the socket, so no step fires after
    // the socket is destroyed.
    QTimer::singleShot(gapMs, socket, [socket, pieces, gapMs, dropAfter, index] {
        sendReport(socket, pieces, gapMs, dropAfter, index + 1);
    });
}

// Writes a flood: `head`, then `pattern` over and over, keeping only a little
// queued in the socket so the writer follows the reader's pace.
void startFlood(const std::shared_ptr<FirmwareUploadServer::Shared> &d, QTcpSocket *socket,
                const QByteArray &head, const QByteArray &pattern, qint64 total)
{
    // Keeps at most about 64 KiB pending in the socket.
    constexpr qint64 QUEUED = 64 * 1024;
    QByteArray chunk;
    // The pattern must not be empty or this never ends; answerImage only calls with a non-empty
    // one.
    while (chunk.size() < 16 * 1024)
        chunk += pattern;
    // The written count is shared by every call of feed.
    auto written = std::make_shared<qint64>(0);
    auto feed = [d, socket, head, chunk, total, written] {
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        // A negative total means the flood never ends.
        while (socket->bytesToWrite() < QUEUED && (total < 0 || *written < total)) {
            // The head goes first: with a 10-byte head, the first write is the whole head and
            // every later write is a chunk.
            QByteArray next = *written < head.size() ? head.mid(int(*written)) : chunk;
            // The last write is cut so that exactly total bytes go out. With a 10-byte head and a
            // total of 20000, the second write is cut to 19990 bytes.
            if (total >= 0 && *written + next.size() > total)
                next.truncate(int(total - *written));
            socket->write(next);
            *written += next.size();
        }
        QMutexLocker lock(&d->mutex);
        d->floodWritten = *written;
    };
    // Each time the socket drains, feed refills it. The socket as context ends this with the
    // socket.
    QObject::connect(socket, &QIODevice::bytesWritten, socket, feed);
    feed();
}

// Refuses the image: the reply goes out and the connection closes a little
// later. Until then what the client still sends is read and dropped: a close
// with unread bytes resets the connection, and a reset that reaches the
// client together with the reply can take the reply with it.
void refuseImage(QTcpSocket *socket, const QByteArray &reply)
{
    constexpr int LINGER_MS = 500;
    socket->write(reply);
    socket->flush();
    // The socket is the timer's context, so the close never runs on a socket already deleted after
    // the client hung up.
    QTimer::singleShot(LINGER_MS, socket, [socket] { socket->disconnectFromHost(); });
}

// Answers a complete image: the report, a flood, or a refusal of its size.
void answerImage(const std::shared_ptr<FirmwareUploadServer::Shared> &d, QTcpSocket *socket)
{
    QList<QByteArray> pieces;
    int gapMs = 0, delayMs = 0, dropAfter = -1;
    QByteArray floodHead, floodPattern;
    qint64 floodTotal = -1;
    {
        // Settings are copied under the lock so that nothing is written to the socket while the
        // mutex is held.
        QMutexLocker lock(&d->mutex);
        // When silent, the client gets no answer at all and the connection stays open.
        if (d->silent)
            return;
        floodHead = d->floodHead;
        floodPattern = d->floodPattern;
        floodTotal = d->floodTotal;
        gapMs = d->gapMs;
        delayMs = d->delayMs;
        dropAfter = d->dropAfterPieces;
        // With expectedSize 100 and 90 bytes kept, the answer is a single refusal piece naming
        // both sizes. lastImage excludes any bytes past imageSize.
        if (d->expectedSize >= 0 && d->lastImage.size() != d->expectedSize) {
            pieces << QByteArray("#NAK:Wrong image size, expected " + QByteArray::number(d->expectedSize)
                                 + " bytes, received " + QByteArray::number(d->lastImage.size()) + "\r\n");
        } else {
            pieces = d->report;
        }
    }
    // A flood replaces both the report and the size check.
    if (!floodPattern.isEmpty()) {
        startFlood(d, socket, floodHead, floodPattern, floodTotal);
        return;
    }
    QPointer<QTcpSocket> guarded(socket);
    // The first piece waits delayMs, and the later ones wait gapMs each.
    QTimer::singleShot(delayMs, socket, [guarded, pieces, gapMs, dropAfter] {
        sendReport(guarded, pieces, gapMs, dropAfter, 0);
    });
}

void handleConnection(const std::shared_ptr<FirmwareUploadServer::Shared> &d, QTcpSocket *socket)
{
    bool closeNow = false;
    int idleMs = 0;
    int number = 0;
    qint64 imageSize = -1;
    qint64 refuseAfter = -1;
    QByteArray refuseReply;
    qint64 textAfter = -1;
    QByteArray text;
    {
        // Numbers this connection, clears the previous results and copies the per-connection
        // settings.
        QMutexLocker lock(&d->mutex);
        number = ++d->connections;
        d->lastImage.clear();
        d->bytesAfterImage = 0;
        d->floodWritten = 0;
        d->lastClosed = false;
        closeNow = d->closeOnAccept;
        idleMs = d->imageIdleMs;
        imageSize = d->imageSize;
        refuseAfter = d->refuseAfterBytes;
        refuseReply = d->refuseReply;
        textAfter = d->textAfterBytes;
        text = d->text;
    }
    // Only the latest connection may mark the last one as closed.
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, [d, number] {
        QMutexLocker lock(&d->mutex);
        if (d->connections == number)
            d->lastClosed = true;
    });
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    // Closes at once, without reading anything.
    if (closeNow) {
        socket->disconnectFromHost();
        return;
    }

    // The image ends at its size; only when that is unknown, after a quiet
    // time.
    auto done = std::make_shared<bool>(false);
    QTimer *idle = nullptr;
    if (imageSize < 0) {
        idle = new QTimer(socket);
        idle->setSingleShot(true);
        idle->setInterval(idleMs);
        QObject::connect(idle, &QTimer::timeout, socket, [d, socket, done] {
            *done = true;
            answerImage(d, socket);
        });
    }
    auto received = std::make_shared<qint64>(0);
    // The text due while the image comes in, until it has been written.
    auto textDue = std::make_shared<QByteArray>(text);
    if (!textDue->isEmpty() && textAfter <= 0) {
        socket->write(*textDue);
        socket->flush();
        textDue->clear();
    }
    QObject::connect(socket, &QIODevice::readyRead, socket,
                     [d, socket, idle, done, received, imageSize, refuseAfter, refuseReply, textDue,
                      textAfter] {
        const QByteArray bytes = socket->readAll();
        // Once the image is done, whatever else arrives is only counted.
        if (*done) {
            QMutexLocker lock(&d->mutex);
            d->bytesAfterImage += bytes.size();
            return;
        }
        // With a known size, the bytes taken are capped at what is still due: with imageSize 100
        // and 90 received, 30 bytes arriving give 10 to the image and 20 to bytesAfterImage.
        const qint64 take = imageSize < 0 ? bytes.size() : qMin<qint64>(bytes.size(), imageSize - *received);
        *received += take;
        bool tooLarge = false;
        {
            QMutexLocker lock(&d->mutex);
            // maxImageBytes is read on every read. The read that goes over the limit is not
            // stored, and the connection is reset.
            tooLarge = *received > d->maxImageBytes;
            if (!tooLarge)
                d->lastImage += bytes.left(int(take));
            d->bytesAfterImage += bytes.size() - take;
        }
        if (tooLarge) {
            *done = true;
            if (idle)
                idle->stop();
            socket->abort();
            return;
        }
        if (!textDue->isEmpty() && *received >= textAfter) {
            socket->write(*textDue);
            socket->flush();
            textDue->clear();
        }
        // The refusal is checked before completion, so a refusal at the image's full size wins
        // over the report.
        if (!refuseReply.isEmpty() && *received >= refuseAfter) {
            *done = true;
            if (idle)
                idle->stop();
            refuseImage(socket, refuseReply);
            return;
        }
        if (imageSize >= 0 && *received == imageSize) {
            *done = true;
            answerImage(d, socket);
        } else if (idle) {
            // Each read restarts the quiet time.
            idle->start();
        }
    });
    // A refusal threshold of 0 or less refuses on accept, before any byte.
    if (!refuseReply.isEmpty() && refuseAfter <= 0) {
        *done = true;
        refuseImage(socket, refuseReply);
    } else if (imageSize == 0) {
        *done = true;
        answerImage(d, socket);
    } else if (idle) {
        idle->start(); // an empty image is complete after the quiet time too
    }
}

} // namespace

FirmwareUploadServer::FirmwareUploadServer(QObject *parent)
    : QObject(parent)
    , d(std::make_shared<Shared>())
    , thread(new QThread)
    , context(new QObject)
{
    // Moving context onto the thread makes every call aimed at it run there. The thread has no
    // parent and is deleted by the destructor.
    context->moveToThread(thread);
    thread->start();
}

FirmwareUploadServer::~FirmwareUploadServer()
{
    auto shared = d;
    QObject *ctx = context;
    // Sockets and listener go in their own thread; the bare context after it
    // has stopped.
    QMetaObject::invokeMethod(
        context,
        [shared, ctx] {
            delete shared->server;
            shared->server = nullptr;
            // Sockets are direct children of the context, as the accept handler sets them, so they
            // too are deleted on their own thread.
            qDeleteAll(ctx->findChildren<QTcpSocket *>(QString(), Qt::FindDirectChildrenOnly));
        },
        Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
    delete context;
    delete thread;
}

bool FirmwareUploadServer::start(quint16 port, const QHostAddress &address)
{
    // The call blocks until the lambda has run on the server's thread, so ok is set before it is
    // read.
    bool ok = false;
    auto shared = d;
    QObject *ctx = context;
    QMetaObject::invokeMethod(
        context,
        [shared, ctx, port, address, &ok] {
            // The server is created once and reused. A call while it is already listening keeps
            // the current port and returns true.
            if (!shared->server) {
                shared->server = new QTcpServer;
                QObject::connect(shared->server, &QTcpServer::newConnection, ctx, [shared, ctx] {
                    while (QTcpSocket *socket = shared->server->nextPendingConnection()) {
                        socket->setParent(ctx);
                        handleConnection(shared, socket);
                    }
                });
            }
            ok = shared->server->isListening() || shared->server->listen(address, port);
        },
        Qt::BlockingQueuedConnection);
    return ok;
}

void FirmwareUploadServer::stop()
{
    auto shared = d;
    QObject *ctx = context;
    QMetaObject::invokeMethod(
        context,
        [shared, ctx] {
            // Closing stops new accepts and abort resets every socket, but the server object
            // stays, so start can listen again.
            if (shared->server)
                shared->server->close();
            const auto sockets = ctx->findChildren<QTcpSocket *>();
            for (QTcpSocket *socket : sockets)
                socket->abort();
        },
        Qt::BlockingQueuedConnection);
}

quint16 FirmwareUploadServer::port() const
{
    // Gives 0 until start has created a server.
    quint16 p = 0;
    auto shared = d;
    QMetaObject::invokeMethod(
        context, [shared, &p] { p = shared->server ? shared->server->serverPort() : 0; },
        Qt::BlockingQueuedConnection);
    return p;
}

void FirmwareUploadServer::setImageSize(qint64 bytes)
{
    // Connection settings such as this one are copied on each accept, so they take effect for the
    // next connection.
    QMutexLocker lock(&d->mutex);
    d->imageSize = bytes;
}

bool FirmwareUploadServer::setImageFile(const QString &path)
{
    // Only the file's size is used. A path that is not a regular file returns false and leaves the
    // size unchanged.
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    setImageSize(info.size());
    return true;
}

void FirmwareUploadServer::setRefuseDuringImage(qint64 afterBytes, const QByteArray &reply)
{
    QMutexLocker lock(&d->mutex);
    d->refuseAfterBytes = afterBytes;
    d->refuseReply = reply;
}

void FirmwareUploadServer::setTextDuringImage(qint64 afterBytes, const QByteArray &text)
{
    QMutexLocker lock(&d->mutex);
    d->textAfterBytes = afterBytes;
    d->text = text;
}

void FirmwareUploadServer::setImageIdleMs(int ms)
{
    QMutexLocker lock(&d->mutex);
    d->imageIdleMs = ms;
}

void FirmwareUploadServer::setMaxImageBytes(qint64 bytes)
{
    QMutexLocker lock(&d->mutex);
    d->maxImageBytes = bytes;
}

void FirmwareUploadServer::setExpectedSize(qint64 size)
{
    QMutexLocker lock(&d->mutex);
    d->expectedSize = size;
}

void FirmwareUploadServer::setReport(const QList<QByteArray> &pieces, int gapMs, int delayMs)
{
    QMutexLocker lock(&d->mutex);
    d->report = pieces;
    d->gapMs = gapMs;
    d->delayMs = delayMs;
}

void FirmwareUploadServer::setSilent(bool silent)
{
    QMutexLocker lock(&d->mutex);
    d->silent = silent;
}

void FirmwareUploadServer::setDropAfterPieces(int pieces)
{
    QMutexLocker lock(&d->mutex);
    d->dropAfterPieces = pieces;
}

void FirmwareUploadServer::setCloseOnAccept(bool close)
{
    QMutexLocker lock(&d->mutex);
    d->closeOnAccept = close;
}

void FirmwareUploadServer::setFlood(const QByteArray &head, const QByteArray &pattern, qint64 total)
{
    QMutexLocker lock(&d->mutex);
    d->floodHead = head;
    d->floodPattern = pattern;
    d->floodTotal = total;
}

qint64 FirmwareUploadServer::floodWritten() const
{
    QMutexLocker lock(&d->mutex);
    return d->floodWritten;
}

bool FirmwareUploadServer::lastConnectionClosed() const
{
    QMutexLocker lock(&d->mutex);
    return d->lastClosed;
}

qint64 FirmwareUploadServer::bytesAfterImage() const
{
    QMutexLocker lock(&d->mutex);
    return d->bytesAfterImage;
}

QByteArray FirmwareUploadServer::lastImage() const
{
    QMutexLocker lock(&d->mutex);
    return d->lastImage;
}

int FirmwareUploadServer::connectionCount() const
{
    QMutexLocker lock(&d->mutex);
    return d->connections;
}

bool FirmwareUploadServer::waitForConnections(int count, int timeoutMs) const
{
    // A negative timeout never expires.
    QDeadlineTimer deadline(timeoutMs);
    while (connectionCount() < count) {
        if (deadline.hasExpired())
            return false;
        // Events on the calling thread keep being processed while it polls the count every few
        // milliseconds.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}
