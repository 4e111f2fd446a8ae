#pragma once

// The supply's firmware upload port, simulated for tests: a loopback
// listener in a thread of its own that takes an image, checks its size and
// answers with an installation report (progress lines "$:<n>\n" and a final
// "#ACK" or "#NAK:<description>").
//
// The client sends the image with no length and no terminator, so the server
// is told how large the image is (`setImageSize`, or `setImageFile` with the
// file the client uploads): the image is complete once that many bytes have
// come, however slowly. Only when no size was given (the stand-alone
// simulated supply, which cannot know what the operator picks) does the
// image end after `imageIdleMs` without a byte.
//
// All public methods are thread-safe.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>

#include <memory>

class QThread;

class FirmwareUploadServer : public QObject
{
    Q_OBJECT

public:
    explicit FirmwareUploadServer(QObject *parent = nullptr);
    ~FirmwareUploadServer() override;

    // Port 0 picks any free port.
    bool start(quint16 port = 0, const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    // Stops listening (new connections are refused) and closes every open
    // connection.
    void stop();
    quint16 port() const;

    // ---- knobs ----------------------------------------------------------
    // Size of the images to come: each is complete after this many bytes.
    // -1 (default) falls back to the quiet time below.
    void setImageSize(qint64 bytes);
    // The same, with the size of the file at `path` (the image the client is
    // given); false when there is no such file.
    bool setImageFile(const QString &path);
    // Quiet time after the last byte that ends an image of unknown size
    // (default 150 ms).
    void setImageIdleMs(int ms);
    // An image that grows beyond this many bytes (default 64 MiB) is refused
    // by closing the connection, as a supply with no room left would.
    void setMaxImageBytes(qint64 bytes);
    // Size the image must have; another size is answered with
    // "#NAK:Wrong image size ..." instead of the report. -1 (default)
    // accepts any size.
    void setExpectedSize(qint64 size);
    // The report for a good image, written piece by piece `gapMs` apart
    // after `delayMs`; a piece goes out byte for byte, NULs included.
    // Default: "$:10\n", "$:50\n", "$:92\n", "#ACK\r\n".
    void setReport(const QList<QByteArray> &pieces, int gapMs = 80, int delayMs = 0);
    // Never answer the image; the connection stays open.
    void setSilent(bool silent);
    // Once `afterBytes` bytes of an image have come, write `reply` and close
    // the connection half a second later, the rest of the image dropped, as
    // a supply that finds the image bad while it comes in; 0 answers as soon
    // as the connection is accepted, before any byte. An empty reply
    // switches this off.
    void setRefuseDuringImage(qint64 afterBytes, const QByteArray &reply);
    // Once `afterBytes` bytes of an image have come, write `text` and go on
    // taking the image and answering it as usual, as a loader that greets
    // or chatters while the image comes in; 0 writes it as soon as the
    // connection is accepted. An empty text switches this off.
    void setTextDuringImage(qint64 afterBytes, const QByteArray &text);
    // Close the connection after this many report pieces (0: right after
    // the image, with no report at all). -1 (default) keeps it open.
    void setDropAfterPieces(int pieces);
    // Close every new connection as soon as it is accepted.
    void setCloseOnAccept(bool close);
    // Instead of the report, write `head` and then `pattern` over and over,
    // as fast as the connection takes it, `total` bytes in all (head
    // included); -1 goes on until the connection closes. After a finite
    // flood the connection stays open and silent. An empty pattern switches
    // the flood off.
    void setFlood(const QByteArray &head, const QByteArray &pattern, qint64 total = -1);

    // ---- records ---------------------------------------------------------
    // The bytes of the last connection's image, unchanged.
    QByteArray lastImage() const;
    // Bytes that came on the last connection after its image had ended.
    qint64 bytesAfterImage() const;
    int connectionCount() const;
    // Bytes of the flood written so far on the last connection, and whether
    // that connection has been closed (by either side).
    qint64 floodWritten() const;
    bool lastConnectionClosed() const;
    // Waits (processing the caller's events) until `count` connections were
    // accepted in total.
    bool waitForConnections(int count, int timeoutMs = 5000) const;

    struct Shared;

private:
    std::shared_ptr<Shared> d;
    QThread *thread;
    QObject *context;
};
