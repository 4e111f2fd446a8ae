/*
 * Simulates the supply's oscilloscope. Capture commands update SimOscCapture, and each connection
 * that sends "OSC:SYNC" gets an OscStream that builds and writes sample blocks. installOscStream
 * returns a command handler bound to an OscHub, which creates streams, routes "#AK:RECEIVED" to
 * the stream on the same connection, and kicks every stream after other "OSC:" lines. A stream
 * keeps one block outstanding: kick arms the pace timer, send writes a block and sets inFlight,
 * and acknowledged clears it and kicks again. Capture, knobs and records live in the shared state
 * under its mutex.
 */
#include "sim_osc_stream.h"

#include "sim_server.h"
#include "waveform/oscilloscope_stream.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <cmath>
#include <cstring>

// Splits at the first colon, so "MUX:2:5" gives name MUX and arg "2:5". START, RESET_DMA,
// BLOCK_DIM and PRESCALER bump generation, which restarts a real-time stream's window clock; STOP
// and the trigger settings do not. Unknown names are ignored.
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
    } else if (name == QLatin1String("TRIG_SOURCE")) {
        // Out-of-range sources are clamped, e.g. TRIG_SOURCE:7 gives 3.
        triggerSource = qBound(0, arg.toInt(), 3);
    } else if (name == QLatin1String("TRIG_EDGE")) {
        triggerEdge = arg;
    } else if (name == QLatin1String("TRIG_LEVEL")) {
        triggerLevel = arg.toDouble();
    } else if (name == QLatin1String("TRIGGER_POS")) {
        triggerPosition = arg.toInt();
    } else if (name == QLatin1String("MUX")) {
        // MUX:<channel>:<signal>; a channel outside 0-3 leaves mux untouched.
        const int channel = arg.section(QLatin1Char(':'), 0, 0).toInt();
        if (channel >= 0 && channel < 4)
            mux[channel] = arg.section(QLatin1Char(':'), 1).toInt();
    }
}

namespace {

// A block as a supply on a bench sends it: the signals routed to the
// channels over the capture window that just ended, shifted so that a
// trigger found in it lies at the trigger position. A waiting trigger (NORM,
// SINGLE) lets a window without its edge pass unsent.
struct BenchBlock
{
    // Set when the bench's oscSignals is on, so values replace the synthetic ramp.
    bool on = false;
    // False when a NORM or SINGLE trigger found no edge in the window.
    bool send = true;
    // -1 unless an edge was found, then the trigger position.
    qint32 triggerWord = -1;
    QVector<float> values; // channel-major, `perChannel` values a channel
};

// Samples the window ending now, perChannel samples per channel, dt ms apart, where dt is the
// prescaler over the model's sampling rate; prescaler 2 at 100000 Hz gives dt 0.02 ms.
BenchBlock benchBlock(const SimState &s, int perChannel)
{
    BenchBlock block;
    if (!s.bench.oscSignals)
        return block;
    block.on = true;
    const SimOscCapture &capture = s.osc.capture;
    const double dt = double(std::max<quint32>(capture.prescaler, 1)) / OscilloscopeStream::samplingRateOf(s.model) * 1000.0;
    const double end = s.nowMs();
    const double start = end - perChannel * dt;

    const int source = qBound(0, capture.triggerSource, 3);
    const double level = capture.triggerLevel;
    // Any edge other than POS or NEG, such as BOTH, allows both directions.
    const bool rising = capture.triggerEdge != QLatin1String("NEG");
    const bool falling = capture.triggerEdge != QLatin1String("POS");
    int found = -1;
    double previous = s.signalAt(capture.mux[source], start);
    // The scan starts at 1 because each crossing compares a sample with the one before it; found
    // is the first crossing's index.
    for (int j = 1; j < perChannel && found < 0; ++j) {
        const double value = s.signalAt(capture.mux[source], start + j * dt);
        if ((rising && previous < level && value >= level)
            || (falling && previous > level && value <= level))
            found = j;
        previous = value;
    }
    double first = start;
    if (found >= 0) {
        // The position is clamped into the window.
        const int position = qBound(0, int(capture.triggerPosition), std::max(perChannel - 1, 0));
        // Shifts the window so the crossing lands at the position: found 100 and position 20 start
        // it 80 samples later.
        first = start + (found - position) * dt;
        block.triggerWord = position;
    } else if (capture.triggerMode == QLatin1String("NORM")
               || capture.triggerMode == QLatin1String("SINGLE")) {
        block.send = false;
        return block;
    }
    block.values.resize(perChannel * 4);
    for (int c = 0; c < 4; ++c) {
        for (int i = 0; i < perChannel; ++i)
            block.values[c * perChannel + i] = float(s.withNoise(s.signalAt(capture.mux[c], first + i * dt)));
    }
    return block;
}

// One data connection; a child of its socket, so it goes with the connection.
class OscStream : public QObject
{
public:
    // Parented to the socket so it goes with it; writes the leading bytes, then kicks so a running
    // capture streams at once.
    OscStream(SimConnection &connection, std::shared_ptr<SimulatedSupply::Shared> shared)
        : QObject(connection.socket()), conn(&connection), d(std::move(shared)), pace(new QTimer(this))
    {
        pace->setSingleShot(true);
        // A coarse timer may fire a little early, inside the window it waits
        // for.
        pace->setTimerType(Qt::PreciseTimer);
        connect(pace, &QTimer::timeout, this, &OscStream::send);
        QByteArray leading;
        {
            QMutexLocker lock(&d->mutex);
            // operator[] inserts a zeroed record, so the connection appears in records before its
            // first block.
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
        // Cleared before kicking, as kick returns early while a block is unacknowledged.
        inFlight = false;
        // The reader's delay counts from when the block was due, so a late
        // timer of the simulator is not taken for a slow reader.
        kick(sentAtMs >= 0 ? dueAtMs + (clock.elapsed() - sentAtMs) : -1.0);
    }

    // The capture may have changed: send when a block is due. `nowMs` is the
    // moment to schedule from on the capture clock (-1: now).
    void kick(double nowMs = -1.0)
    {
        // Nothing is scheduled while a block awaits its ack, the timer already runs, or a stall
        // knob froze the stream; stalled stays set for the connection's life.
        if (inFlight || pace->isActive() || stalled)
            return;
        QMutexLocker lock(&d->mutex);
        const SimState &s = d->state;
        // A stopped capture sends nothing until a later command kicks the stream through the hub.
        if (!s.osc.capture.running)
            return;
        // Outside real time the next block goes out on the next event-loop turn.
        if (!s.osc.knobs.realTime) {
            lock.unlock();
            pace->start(0);
            return;
        }
        // Real time: the capture fills one window after the other on its own
        // clock. The next block is the window in progress, sent when it ends;
        // windows that ended while the previous block waited for its
        // acknowledgement are lost.
        const double rate = s.model == QLatin1String("TELU") ? 39062.5 : 100000.0;
        // BLOCK_DIM x 256 bytes spread over 4 channels of 4-byte floats: 1875 gives 30000 samples,
        // a 300 ms window at 100000 Hz and prescaler 1.
        const double samplesPerChannel = double(s.osc.capture.blockDim) * 256 / 16;
        const double windowMs = samplesPerChannel * s.osc.capture.prescaler / rate * 1000.0;
        // A new generation restarts the clock at window 0 and discards the acknowledgement timing.
        if (generation != s.osc.capture.generation || !clock.isValid()) {
            generation = s.osc.capture.generation;
            clock.start();
            lastWindow = -1;
            sentAtMs = -1;
            nowMs = -1.0;
        }
        const double at = nowMs >= 0 ? nowMs : double(clock.elapsed());
        // With 300 ms windows, at 750 ms window 2 is in progress.
        const qint64 inProgress = windowMs > 0 ? qint64(at / windowMs) : 0;
        // At least the window after the last one sent, so a prompt ack never sends the same window
        // twice.
        const qint64 window = std::max(lastWindow + 1, inProgress);
        // Windows skipped since the last one sent are counted missed: last 0 and chosen 3 add 2.
        if (lastWindow >= 0)
            d->state.osc.records[conn->id()].missedWindows += int(window - lastWindow - 1);
        lastWindow = window;
        // Window 2 of 300 ms is due at 900 ms.
        dueAtMs = double(window + 1) * windowMs;
        // Rounded up so the timer does not fire before the window ends.
        pace->start(int(std::max(0.0, std::ceil(dueAtMs - clock.elapsed()))));
    }

private:
    // Writes one block: two little-endian header words, then bench samples or the sampleValue
    // ramp, with patches applied, as little-endian floats.
    void send()
    {
        // A closed socket ends the stream without a block in flight.
        if (!conn->socket() || conn->socket()->state() != QAbstractSocket::ConnectedState)
            return;
        BenchBlock bench;
        {
            QMutexLocker lock(&d->mutex);
            if (d->state.bench.oscSignals) {
                // The whole state is copied and the lock dropped, so evaluating signals runs
                // unlocked.
                const SimState copy = d->state;
                lock.unlock();
                const qint64 bytes = copy.osc.knobs.payloadBytes >= 0
                                         ? copy.osc.knobs.payloadBytes
                                         : qint64(copy.osc.capture.blockDim) * 256;
                // Samples per channel follow the payload actually sent: 480000 bytes give 30000.
                bench = benchBlock(copy, int(bytes / 4 / 4));
                if (!bench.send) {
                    // Wait for the next window (or a little, when not in real time).
                    if (copy.osc.knobs.realTime)
                        kick();
                    else
                        pace->start(10);
                    return;
                }
            }
        }
        SimOscCapture capture;
        SimOscKnobs knobs;
        {
            QMutexLocker lock(&d->mutex);
            SimOsc &osc = d->state.osc;
            SimOscRecord &record = osc.records[conn->id()];
            // Checked again under the lock, as the capture may have stopped meanwhile; a reached
            // limit returns without sending.
            if (!osc.capture.running
                || (osc.knobs.blockLimit >= 0 && record.blocks >= osc.knobs.blockLimit))
                return;
            capture = osc.capture;
            knobs = osc.knobs;
            ++record.blocks;
            // SINGLE captures one block and stops.
            if (osc.capture.triggerMode == QLatin1String("SINGLE"))
                osc.capture.running = false;
            // The stall and close knobs apply to one block only; the local copy still carries
            // them.
            osc.knobs.stallAfter = -1;
            osc.knobs.closeAfter = -1;
        }

        // The announced count stays BLOCK_DIM x 256 whatever payloadBytes actually sends.
        const qint64 announced = qint64(capture.blockDim) * 256;
        const int payloadBytes = knobs.payloadBytes >= 0 ? knobs.payloadBytes : int(announced);
        QByteArray block(8 + payloadBytes, '\0');
        char *out = block.data();
        qToLittleEndian<qint32>(knobs.overrideCount ? knobs.count : qint32(announced), out);
        // Order: the override, else the bench trigger word, else -1 for AUTO and 0 for other
        // modes.
        const qint32 trigger = knobs.overrideTrigger ? knobs.trigger
                               : bench.on                                     ? bench.triggerWord
                               : capture.triggerMode == QLatin1String("AUTO") ? -1
                                                                              : 0;
        qToLittleEndian<qint32>(trigger, out + 4);
        const int floats = payloadBytes / 4;
        const int perChannel = floats / 4;
        QVector<float> values(floats, 0.0f);
        // Channel-major; floats beyond perChannel x 4 stay 0, and a payload under 16 bytes is all
        // zeros.
        for (int k = 0; perChannel > 0 && k < perChannel * 4; ++k) {
            const int channel = k / perChannel;
            // value(k) gives 0 past the end of the bench values.
            values[k] = bench.on ? bench.values.value(k)
                                 : SimOsc::sampleValue(channel, capture.mux[channel], k % perChannel);
        }
        // Patch indices cover the whole payload; out-of-range ones are skipped.
        for (const auto &patch : knobs.patches) {
            if (patch.first >= 0 && patch.first < floats)
                values[patch.first] = patch.second;
        }
        for (int k = 0; k < floats; ++k) {
            quint32 bits;
            // memcpy takes the float's bit pattern for the endian conversion.
            std::memcpy(&bits, &values[k], sizeof bits);
            qToLittleEndian<quint32>(bits, out + 8 + qint64(k) * 4);
        }

        // Set before writing, so no other block is scheduled until this one is acknowledged.
        inFlight = true;
        // Used by acknowledged; -1 when the clock never started, as outside real time.
        sentAtMs = clock.isValid() ? clock.elapsed() : -1;
        if (knobs.stallAfter >= 0 || knobs.closeAfter >= 0) {
            // closeAfter wins when both are set; stallAfter 5 writes only five header bytes and
            // freezes the stream.
            const int keep = knobs.closeAfter >= 0 ? knobs.closeAfter : knobs.stallAfter;
            conn->write(block.left(keep));
            stalled = knobs.stallAfter >= 0;
            if (knobs.closeAfter >= 0)
                conn->close();
            return;
        }
        // Cuts that do not advance or fall outside the block are skipped; cuts 4 and 100 with gap
        // 20 send bytes 0-3 at once, 4-99 after 20 ms, the rest after 40 ms.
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
    // Capture generation the clock was started for.
    int generation = -1;
    // Index of the last window scheduled; -1 before the first.
    qint64 lastWindow = -1;
    qint64 sentAtMs = -1;
    // End of the window being sent, on the capture clock, in ms.
    double dueAtMs = 0;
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

    // True means the line was handled here; other OSC: lines return false so the interpreter still
    // applies them.
    bool handle(SimConnection &connection, const QString &line)
    {
        if (line == QLatin1String("OSC:SYNC")) {
            bool refuse = false;
            {
                QMutexLocker lock(&d->mutex);
                refuse = d->state.osc.knobs.refuse;
                // A refused connection is recorded by id before being closed.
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
            // Without a stream on this connection the ack is left to the interpreter.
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
                // Dead streams are pruned before the rest are kicked.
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

// The hub lives under context; the handler holds a QPointer and answers false once the hub is
// gone.
SimCommandHandler installOscStream(const std::shared_ptr<SimulatedSupply::Shared> &shared,
                                   QObject *context)
{
    QPointer<OscHub> hub = new OscHub(shared, context);
    return [hub](SimConnection &connection, const QString &line) {
        return hub && hub->handle(connection, line);
    };
}
