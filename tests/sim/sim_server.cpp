/*
 * Serves the simulated supply over TCP. SimServer accepts each connection and wraps it in a
 * SimClient. The client splits incoming bytes at CR into request lines, records them in the shared
 * state, and answers each line through the registered command handlers or through
 * SimState::answer. Replies pass through a per-connection queue of Pending entries ordered by due
 * time: flushDue writes what is due and re-arms one single-shot timer for the rest, so delayed,
 * split and trailing pieces leave in the order they were queued. Knobs in the shared state change
 * a reply (refuse, replace, delay, cut, stream) before it is queued.
 */
#include "sim_server.h"

#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

// A knob whose count has reached 0 is spent and matches nothing; the default of -1 never runs out,
// because handleLine only counts down positive values. An empty pattern matches every line.
// Otherwise the line must equal the pattern or start with it followed by a colon, so "MWI" matches
// "MWI:5" but not "MWIR:5".
bool SimKnob::matches(const QString &line) const
{
    if (times == 0)
        return false;
    return pattern.isEmpty() || line == pattern || line.startsWith(pattern + QLatin1Char(':'));
}

// ---- SimClient ---------------------------------------------------------

SimClient::SimClient(int id, QTcpSocket *socket, std::shared_ptr<SimulatedSupply::Shared> shared,
                     QObject *parent)
    : QObject(parent), connectionId(id), sock(socket), d(std::move(shared)), timer(new QTimer(this))
{
    // From here the client owns the socket, so deleting the client deletes the socket too.
    sock->setParent(this);
    // Due times in `pending` are milliseconds on this per-connection clock, counted from the
    // moment the connection was accepted.
    clock.start();
    // One single-shot timer serves the whole queue; flushDue re-arms it for the head entry each
    // time it leaves something unwritten.
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &SimClient::flushDue);
    connect(sock, &QTcpSocket::readyRead, this, &SimClient::onReadyRead);
    // The timer is stopped so no flush runs after the peer has left, the server drops its map
    // entry through `gone`, and deletion is deferred because this runs inside the socket's own
    // signal.
    connect(sock, &QTcpSocket::disconnected, this, [this] {
        timer->stop();
        emit gone(connectionId);
        deleteLater();
    });
}

// Balances the increment in onNewConnection, so openConnections counts clients still alive.
SimClient::~SimClient()
{
    QMutexLocker lock(&d->mutex);
    --d->openConnections;
}

// A write never becomes due before the last queued entry, so bytes leave in call order even when a
// later call asks for a shorter delay. For example, write(A, 100) at t=0 followed by write(B, 0)
// gives both a due time of 100, and A still goes first because takeFirst keeps insertion order. A
// negative delay counts as 0.
void SimClient::write(const QByteArray &bytes, int delayMs)
{
    qint64 due = clock.elapsed() + std::max(0, delayMs);
    if (!pending.isEmpty())
        due = std::max(due, pending.last().dueMs);
    pending.append({due, bytes, false});
    flushDue();
}

// Queued like a write with no delay of its own, so the disconnect happens only after every byte
// queued before it.
void SimClient::close()
{
    qint64 due = clock.elapsed();
    if (!pending.isEmpty())
        due = std::max(due, pending.last().dueMs);
    pending.append({due, QByteArray(), true});
    flushDue();
}

// While holdReplies is set, nothing leaves and no timer is armed; the queue waits for a later call
// such as SimServer::flushAll.
void SimClient::flushDue()
{
    {
        QMutexLocker lock(&d->mutex);
        if (d->holdReplies)
            return;
    }
    // Due times never decrease along the queue, so the loop can stop at the first entry that is
    // not yet due.
    while (!pending.isEmpty() && pending.first().dueMs <= clock.elapsed()) {
        const Pending p = pending.takeFirst();
        if (p.stream) {
            startStream(p.dripMs, p.bytes);
            continue;
        }
        // A close entry drops everything queued behind it, pushes out what was already written,
        // and then disconnects.
        if (p.close) {
            pending.clear();
            sock->flush();
            sock->disconnectFromHost();
            return;
        }
        sock->write(p.bytes);
        sock->flush();
    }
    // The clamp covers a head entry whose time passed while the loop was running, which arms the
    // timer with 0.
    if (!pending.isEmpty())
        timer->start(int(std::max<qint64>(0, pending.first().dueMs - clock.elapsed())));
}

// Follows the same ordering rule as write: the stream starts no earlier than the last entry queued
// before it.
void SimClient::queueStream(int dripMs, qint64 afterMs, const QByteArray &line)
{
    qint64 due = clock.elapsed() + std::max<qint64>(0, afterMs);
    if (!pending.isEmpty())
        due = std::max(due, pending.last().dueMs);
    Pending p{due, line, false};
    p.stream = true;
    p.dripMs = dripMs;
    pending.append(p);
    flushDue();
}

void SimClient::startStream(int dripMs, const QByteArray &line)
{
    // A drip never stops on its own: the repeating timer is a child of the client and lives until
    // the client is deleted.
    if (dripMs > 0) {
        auto *drip = new QTimer(this);
        const QByteArray byte = line.isEmpty() ? QByteArray("x") : line;
        connect(drip, &QTimer::timeout, this, [this, byte] {
            sock->write(byte);
            sock->flush();
        });
        drip->start(dripMs);
        return;
    }
    // Refilled as the peer takes the bytes, so a peer that stops reading
    // does not make the simulator buffer without end.
    // Lines go in bursts of about 3 MB, written whole.
    static const QByteArray bare(256 * 1024, 'x');
    // The chunk is about 3 MiB of whole copies of the line. For example, a 10-byte line is
    // repeated 314572 times, giving 3145720 bytes; a line longer than 3 MiB is sent once. An empty
    // line uses the 256 KiB filler instead.
    const QByteArray chunk =
        line.isEmpty() ? bare : line.repeated(std::max(1, int(3 * 1024 * 1024 / line.size())));
    // Whole chunks are written until the socket's backlog reaches one chunk, and this runs again
    // on every bytesWritten, so the backlog stays below two chunks for as long as the peer keeps
    // reading.
    auto refill = [this, chunk] {
        while (sock->state() == QAbstractSocket::ConnectedState
               && sock->bytesToWrite() < chunk.size())
            sock->write(chunk);
    };
    connect(sock, &QTcpSocket::bytesWritten, this, refill);
    refill();
}

void SimClient::onReadyRead()
{
    // The raw bytes are recorded per connection before splitting, including separators and partial
    // lines.
    const QByteArray bytes = sock->readAll();
    {
        QMutexLocker lock(&d->mutex);
        d->bytesByConnection[connectionId] += bytes;
    }
    // `input` keeps a partial line across reads until its CR arrives.
    input += bytes;
    int cr;
    while ((cr = input.indexOf('\r')) >= 0) {
        QByteArray raw = input.left(cr);
        input.remove(0, cr + 1);
        // A client that ends its lines with CR LF leaves the LF in front of
        // the next line.
        while (raw.startsWith('\n'))
            raw.remove(0, 1);
        // Empty lines, such as a lone CR, are dropped without being recorded or answered.
        if (raw.isEmpty())
            continue;
        handleLine(QString::fromUtf8(raw));
        // Once a line has closed the connection (EXIT or a drop knob with nothing held back), the
        // remaining lines from this read are not handled.
        if (sock->state() != QAbstractSocket::ConnectedState)
            return;
    }
}

void SimClient::handleLine(const QString &line)
{
    // The handlers are copied so that they run with the mutex released. The first handler that
    // returns true takes the line, and then no knob and no default reply apply.
    QList<SimCommandHandler> handlers;
    {
        QMutexLocker lock(&d->mutex);
        d->requests << line;
        d->requestTimes << d->clock.elapsed();
        d->requestsByConnection[connectionId] << line;
        handlers = d->handlers;
    }
    for (const SimCommandHandler &handler : handlers) {
        if (handler(*this, line))
            return;
    }

    QByteArray reply;
    bool silent = false;
    bool dropAfterReply = false;
    int delayMs = 0;
    QList<int> cuts;
    int gapMs = 0;
    bool trickle = false; // every byte alone, `gapMs` after the one before
    QByteArray trailer;
    QByteArray preface;
    QList<QPair<int, QByteArray>> laterTrailers; // (ms after the reply, bytes)
    int streamMs = -1; // >= 0: stream instead of the reply (0 floods)
    QByteArray streamLine;
    bool lfCr = false;
    QList<int> repeatGaps;
    {
        QMutexLocker lock(&d->mutex);
        // dropAfter works as a line counter. At 0 the connection closes on this line with no
        // reply; at n > 0, the nth line is answered and then the connection closes; -1 turns it
        // off. Example: with 2, the first line counts down to 1 and is answered normally, and the
        // second counts down to 0, resets to -1 and closes after its reply.
        if (d->dropAfter == 0) {
            d->dropAfter = -1;
            lock.unlock();
            close();
            return;
        }
        if (d->dropAfter > 0 && --d->dropAfter == 0) {
            d->dropAfter = -1;
            dropAfterReply = true;
        }

        // The state answers every line, even one that a knob later replaces, so the command still
        // changes the state.
        reply = d->state.answer(line) + "\r\n";
        // The console session ends with its answer.
        if (line == QLatin1String("EXIT"))
            dropAfterReply = true;
        bool replaced = false;
        QList<int> nulOffsets;
        // Every matching knob applies, in list order. The first Refuse or Replace decides the
        // reply. Delay and Precede delays add up, and Append and Precede bytes join. For Split,
        // Trickle and the three stream kinds, the last match decides the gap or the stream. Drip
        // leaves streamLine empty, which startStream sends as "x".
        for (SimKnob &k : d->knobs) {
            if (!k.matches(line))
                continue;
            if (k.times > 0)
                --k.times;
            switch (k.kind) {
            case SimKnob::Refuse:
                if (!replaced)
                    reply = d->state.refusal(k.code) + "\r\n";
                replaced = true;
                break;
            case SimKnob::Replace:
                if (!replaced)
                    reply = k.bytes;
                replaced = true;
                break;
            case SimKnob::Silent:
                silent = true;
                break;
            case SimKnob::Delay:
                delayMs += k.delayMs;
                break;
            case SimKnob::Split:
                cuts = k.cuts;
                gapMs = k.delayMs;
                break;
            case SimKnob::Trickle:
                trickle = true;
                gapMs = k.delayMs;
                break;
            case SimKnob::Nul:
                nulOffsets << k.offset;
                break;
            case SimKnob::Append:
                trailer += k.bytes;
                break;
            case SimKnob::Drip:
                streamMs = std::max(1, k.delayMs);
                break;
            case SimKnob::Flood:
                streamMs = 0;
                streamLine = k.bytes;
                break;
            case SimKnob::AppendLater:
                laterTrailers << qMakePair(k.delayMs, k.bytes);
                break;
            case SimKnob::Precede:
                preface += k.bytes;
                delayMs += k.delayMs;
                break;
            case SimKnob::Repeat:
                repeatGaps << k.delayMs;
                break;
            case SimKnob::DelayEveryOther:
                // `matched` counts every match, so the delay lands on the 2nd, 4th, 6th matching
                // request: the post-increment reads 0 the first time.
                if (k.matched++ % 2 == 1)
                    delayMs += k.delayMs;
                break;
            case SimKnob::LfCrEnds:
                lfCr = true;
                break;
            case SimKnob::DripLineFeeds:
                streamMs = std::max(1, k.delayMs);
                streamLine = QByteArray("\n");
                break;
            }
        }
        // Each NUL goes in at its offset in the reply as grown by the NULs before it, clamped to
        // 0..size, so a too-large offset appends.
        for (int offset : nulOffsets)
            reply.insert(std::clamp(offset, 0, int(reply.size())), '\0');
        if (lfCr && reply.endsWith("\r\n"))
            reply.replace(reply.size() - 2, 2, "\n\r");
    }

    // The preface is queued with no delay of its own, ahead of the reply, and goes out even when
    // the reply is silenced.
    if (!preface.isEmpty())
        write(preface);
    // A stream replaces the reply entirely and starts after the summed delay.
    if (!silent && streamMs >= 0) {
        queueStream(streamMs, delayMs, streamLine);
    } else if (!silent) {
        // Cut points relative to the final reply; negative ones from its end.
        QList<int> at;
        // Example: the reply "#AK\r\n" (5 bytes) with cuts {2, -2} gives the positions 2 and 3, so
        // the pieces are "#A", "K" and "\r\n". Positions at or beyond the ends are dropped, and
        // duplicates collapse.
        for (int c : cuts) {
            const int pos = c < 0 ? reply.size() + c : c;
            if (pos > 0 && pos < reply.size())
                at << pos;
        }
        std::sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
        if (trickle) {
            at.clear();
            for (int pos = 1; pos < reply.size(); ++pos)
                at << pos;
        }
        int start = 0;
        // The first piece waits the full delay. Example of a trickle with delay 100 and gap 10 on
        // "#AK": the bytes are due at 100, 110 and 120.
        int wait = delayMs;
        for (int pos : at) {
            write(reply.mid(start, pos - start), wait);
            start = pos;
            // A write's delay counts from now: a trickle adds up its gaps.
            wait = trickle ? wait + gapMs : gapMs;
        }
        write(reply.mid(start), wait);
        // Repeats, the trailer and the later trailers all queue behind the reply, so each is due
        // no earlier than the reply's last piece.
        for (const int gap : qAsConst(repeatGaps))
            write(reply, gap);
        if (!trailer.isEmpty())
            write(trailer, 20);
        for (const auto &later : qAsConst(laterTrailers))
            write(later.second, later.first);
    }
    // The close is queued after every piece and trailer above, so they are all written before the
    // disconnect.
    if (dropAfterReply)
        close();
}

// ---- SimServer ---------------------------------------------------------

SimServer::SimServer(std::shared_ptr<SimulatedSupply::Shared> shared) : d(std::move(shared)) {}

SimServer::~SimServer()
{
    // Listening stops first, so no connection arrives while the open ones are being aborted.
    stopListening();
    closeAll();
}

// This can be called again: a second call closes the previous listener before binding. With port 0
// the system picks the port, and serverPort reports the port actually bound. The result is
// published under the mutex for other threads to read.
bool SimServer::listen(const QHostAddress &address, quint16 port)
{
    if (!tcpServer) {
        tcpServer = new QTcpServer(this);
        connect(tcpServer, &QTcpServer::newConnection, this, &SimServer::onNewConnection);
    }
    if (tcpServer->isListening())
        tcpServer->close();
    const bool ok = tcpServer->listen(address, port);
    QMutexLocker lock(&d->mutex);
    d->listening = ok;
    d->port = ok ? tcpServer->serverPort() : 0;
    d->address = ok ? tcpServer->serverAddress() : QHostAddress();
    return ok;
}

void SimServer::stopListening()
{
    if (tcpServer)
        tcpServer->close();
    QMutexLocker lock(&d->mutex);
    d->listening = false;
}

void SimServer::closeAll()
{
    // Iterates over a copy because aborting a socket can lead to `gone` removing entries from
    // `clients`. abort drops any bytes still queued.
    const auto list = clients.values();
    for (const QPointer<SimClient> &c : list) {
        if (c)
            c->socket()->abort();
    }
}

void SimServer::writeTo(int connectionId, const QByteArray &bytes)
{
    // A negative id writes to every connection. The bytes go through each client's queue, so they
    // line up behind replies already pending there.
    for (auto it = clients.begin(); it != clients.end(); ++it) {
        if ((connectionId < 0 || it.key() == connectionId) && it.value())
            it.value()->write(bytes);
    }
}

void SimServer::flushAll()
{
    for (const QPointer<SimClient> &c : qAsConst(clients)) {
        if (c)
            c->flushDue();
    }
}

void SimServer::repeatNotice(const QByteArray &line, int intervalMs)
{
    // The timer is created once; later calls only change the line or the interval. An empty line
    // or an interval of 0 or less stops it.
    if (!noticeTimer) {
        noticeTimer = new QTimer(this);
        // A notice is no reply: it does not wait behind the replies due.
        connect(noticeTimer, &QTimer::timeout, this, [this] {
            // Writes straight to the socket, bypassing the queue and holdReplies.
            for (const QPointer<SimClient> &c : qAsConst(clients)) {
                if (c && c->socket()->state() == QAbstractSocket::ConnectedState) {
                    c->socket()->write(notice);
                    c->socket()->flush();
                }
            }
        });
    }
    notice = line;
    if (intervalMs > 0 && !line.isEmpty())
        noticeTimer->start(intervalMs);
    else
        noticeTimer->stop();
}

void SimServer::onNewConnection()
{
    // Drains every pending connection. Refused sockets are aborted without getting an id. Ids
    // start at 1 and are never reused, and connectionIds records every connection ever accepted.
    while (QTcpSocket *socket = tcpServer->nextPendingConnection()) {
        int id = 0;
        {
            QMutexLocker lock(&d->mutex);
            if (d->refuseConnections) {
                lock.unlock();
                socket->abort();
                socket->deleteLater();
                continue;
            }
            id = d->nextConnectionId++;
            d->connectionIds << id;
            ++d->openConnections;
        }
        auto *client = new SimClient(id, socket, d, this);
        clients.insert(id, client);
        connect(client, &SimClient::gone, this, [this](int gone) { clients.remove(gone); });
    }
}
