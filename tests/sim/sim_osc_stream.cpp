#include "sim_osc_stream.h"

#include "sim_server.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <cmath>
#include <cstring>

void SimOscCapture::apply(const QString &command)
{
    const QString name = command.section(QLatin1Char(':'), 0, 0);
    const QString arg = command.section(QLatin1Char(':'), 1);
    if (name == QLatin1String("START")) {
        running = true;
        ++generation;
    } else if (name == QLatin1String("STOP")) {
        running = false;
    } else if (name == QLatin1String("RESET_DMA")) {
        ++generation;
    } else if (name == QLatin1String("BLOCK_DIM")) {
        blockDim = arg.toUInt();
        ++generation;
    } else if (name == QLatin1String("PRESCALER")) {
        prescaler = arg.toUInt();
        ++generation;
    } else if (name == QLatin1String("TRIG_MODE")) {
        triggerMode = arg;
    } else if (name == QLatin1String("MUX")) {
        const int channel = arg.section(QLatin1Char(':'), 0, 0).toInt();
        if (channel >= 0 && channel < 4)
            mux[channel] = arg.section(QLatin1Char(':'), 1).toInt();
    }
}

namespace {

// One data connection; a child of its socket, so it goes with the connection.
class OscStream : public QObject
{
public:
    OscStream(SimConnection &connection, std::shared_ptr<SimulatedSupply::Shared> shared)
        : QObject(connection.socket()), conn(&connection), d(std::move(shared)), pace(new QTimer(this))
    {
        pace->setSingleShot(true);
        connect(pace, &QTimer::timeout, this, &OscStream::send);
        QByteArray leading;
        {
            QMutexLocker lock(&d->mutex);
            d->state.osc.records[conn->id()];
            leading = d->state.osc.knobs.leadingBytes;
        }
        if (!leading.isEmpty())
            conn->write(leading);
        kick();
    }

    int id() const { return conn->id(); }

    void acknowledged()
    {
        {
            QMutexLocker lock(&d->mutex);
            ++d->state.osc.records[conn->id()].acks;
        }
        inFlight = false;
        kick();
    }

    // The capture may have changed: send when a block is due.
    void kick()
    {
        if (inFlight || pace->isActive() || stalled)
            return;
        QMutexLocker lock(&d->mutex);
        const SimState &s = d->state;
        if (!s.osc.capture.running)
            return;
        if (!s.osc.knobs.realTime) {
            lock.unlock();
            pace->start(0);
            return;
        }
        // Real time: the capture runs on its own clock; the next block is the
        // window in progress, sent when it ends.
        const double rate = s.model == QLatin1String("TELU") ? 39062.5 : 100000.0;
        const double samplesPerChannel = double(s.osc.capture.blockDim) * 256 / 16;
        const double windowMs = samplesPerChannel * s.osc.capture.prescaler / rate * 1000.0;
        if (generation != s.osc.capture.generation || !clock.isValid()) {
            generation = s.osc.capture.generation;
            clock.start();
            lastWindow = -1;
        }
        const qint64 window = windowMs > 0 ? qint64(clock.elapsed() / windowMs) : lastWindow + 1;
        if (window > lastWindow + 1)
            d->state.osc.records[conn->id()].missedWindows += int(window - lastWindow - 1);
        lastWindow = window;
        const double due = (window + 1) * windowMs - clock.elapsed();
        pace->start(int(std::max(0.0, std::ceil(due))));
    }

private:
    void send()
    {
        if (!conn->socket() || conn->socket()->state() != QAbstractSocket::ConnectedState)
            return;
        SimOscCapture capture;
        SimOscKnobs knobs;
        {
            QMutexLocker lock(&d->mutex);
            SimOsc &osc = d->state.osc;
            SimOscRecord &record = osc.records[conn->id()];
            if (!osc.capture.running
                || (osc.knobs.blockLimit >= 0 && record.blocks >= osc.knobs.blockLimit))
                return;
            capture = osc.capture;
            knobs = osc.knobs;
            ++record.blocks;
            // SINGLE captures one block and stops.
            if (osc.capture.triggerMode == QLatin1String("SINGLE"))
                osc.capture.running = false;
            osc.knobs.stallAfter = -1;
            osc.knobs.closeAfter = -1;
        }

        const qint64 announced = qint64(capture.blockDim) * 256;
        const int payloadBytes = knobs.payloadBytes >= 0 ? knobs.payloadBytes : int(announced);
        QByteArray block(8 + payloadBytes, '\0');
        char *out = block.data();
        qToLittleEndian<qint32>(knobs.overrideCount ? knobs.count : qint32(announced), out);
        const qint32 trigger = knobs.overrideTrigger ? knobs.trigger
                               : capture.triggerMode == QLatin1String("AUTO") ? -1
                                                                              : 0;
        qToLittleEndian<qint32>(trigger, out + 4);
        const int floats = payloadBytes / 4;
        const int perChannel = floats / 4;
        QVector<float> values(floats, 0.0f);
        for (int k = 0; perChannel > 0 && k < perChannel * 4; ++k) {
            const int channel = k / perChannel;
            values[k] = SimOsc::sampleValue(channel, capture.mux[channel], k % perChannel);
        }
        for (const auto &patch : knobs.patches) {
            if (patch.first >= 0 && patch.first < floats)
                values[patch.first] = patch.second;
        }
        for (int k = 0; k < floats; ++k) {
            quint32 bits;
            std::memcpy(&bits, &values[k], sizeof bits);
            qToLittleEndian<quint32>(bits, out + 8 + qint64(k) * 4);
        }

        inFlight = true;
        if (knobs.stallAfter >= 0 || knobs.closeAfter >= 0) {
            const int keep = knobs.closeAfter >= 0 ? knobs.closeAfter : knobs.stallAfter;
            conn->write(block.left(keep));
            stalled = knobs.stallAfter >= 0;
            if (knobs.closeAfter >= 0)
                conn->close();
            return;
        }
        int start = 0;
        int delay = 0;
        for (int cut : knobs.cuts) {
            if (cut <= start || cut >= block.size())
                continue;
            conn->write(block.mid(start, cut - start), delay);
            start = cut;
            delay += knobs.cutGapMs;
        }
        conn->write(block.mid(start), delay);
    }

    SimConnection *conn;
    std::shared_ptr<SimulatedSupply::Shared> d;
    QTimer *pace;
    QElapsedTimer clock;
    int generation = -1;
    qint64 lastWindow = -1;
    bool inFlight = false;
    bool stalled = false;
};

// Keeps the open data connections, so capture commands arriving on the
// control connection can wake them.
class OscHub : public QObject
{
public:
    OscHub(std::shared_ptr<SimulatedSupply::Shared> shared, QObject *parent)
        : QObject(parent), d(std::move(shared))
    {
    }

    bool handle(SimConnection &connection, const QString &line)
    {
        if (line == QLatin1String("OSC:SYNC")) {
            bool refuse = false;
            {
                QMutexLocker lock(&d->mutex);
                refuse = d->state.osc.knobs.refuse;
                if (refuse)
                    d->state.osc.refusedConnections << connection.id();
            }
            if (refuse)
                connection.close();
            else
                streams << new OscStream(connection, d);
            return true;
        }
        if (line == QLatin1String("#AK:RECEIVED")) {
            for (const QPointer<OscStream> &stream : qAsConst(streams)) {
                if (stream && stream->id() == connection.id()) {
                    stream->acknowledged();
                    return true;
                }
            }
            return false;
        }
        if (line.startsWith(QLatin1String("OSC:"))) {
            // The interpreter applies the command after this returns.
            QTimer::singleShot(0, this, [this] {
                streams.removeAll(nullptr);
                for (const QPointer<OscStream> &stream : qAsConst(streams))
                    stream->kick();
            });
        }
        return false;
    }

private:
    std::shared_ptr<SimulatedSupply::Shared> d;
    QList<QPointer<OscStream>> streams;
};

} // namespace

SimCommandHandler installOscStream(const std::shared_ptr<SimulatedSupply::Shared> &shared,
                                   QObject *context)
{
    QPointer<OscHub> hub = new OscHub(shared, context);
    return [hub](SimConnection &connection, const QString &line) {
        return hub && hub->handle(connection, line);
    };
}
