#include "waveform/oscilloscope_stream.h"

#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

OscilloscopeStream::OscilloscopeStream()
    : channels(nInputs)
{
}

OscilloscopeStream::Acquisition OscilloscopeStream::configure(double window)
{
    // In 64 bits and capped at the largest block count a 32-bit prescaler can
    // reach: a window of 1e6 s needs more than 32 bits, and the field accepts
    // up to 3.4e38 s.
    const double cap = 4294967295.0 * maxBlocks;
    const double wanted = std::ceil(nInputs * window * rate_ * 4 / blockBytes);
    quint64 blocks = wanted > 0 ? quint64(std::min(wanted, cap)) : 0;
    if (blocks == 0)
        blocks = 1;
    Acquisition acquisition;
    acquisition.prescaler = quint32((blocks + maxBlocks - 1) / maxBlocks);
    acquisition.blockCount = blocks / acquisition.prescaler;
    prescaler_ = acquisition.prescaler;
    return acquisition;
}

qint32 OscilloscopeStream::triggerPosition(float seconds) const
{
    // Taken in single precision, as the supply's own tools do: 0.1 s is a
    // hair above 0.1 and rounds up to the next sample.
    const double samplesAfter = std::ceil(double(seconds) * rate_ / prescaler_);
    const double clamped = samplesAfter > 0 ? std::min(samplesAfter, 2147483647.0) : 0.0;
    return qint32(clamped);
}

OscilloscopeStream::Result OscilloscopeStream::read(QIODevice &device)
{
    if (expected < 0) {
        // A header may arrive in pieces; nothing is read from it before all
        // eight bytes are there.
        const qint64 got = device.read(header + headerBytes, sizeof header - headerBytes);
        headerBytes += int(qMax<qint64>(0, got));
        if (headerBytes < int(sizeof header))
            return Result::NeedMore;
        headerBytes = 0;
        announced = qFromLittleEndian<qint32>(header);
        // A block never holds more than the largest capture; anything else is
        // no header of ours and would make the buffer grow without end.
        if (announced < 0 || announced > maxBlockPayload)
            return Result::BadHeader;
        // Blocks of one acquisition are all alike: the memory of the first
        // serves every later one.
        payload.resize(0);
        if (payload.capacity() < announced)
            payload.reserve(announced);
        expected = announced;
        triggerWord = qFromLittleEndian<qint32>(header + 4);
    }

    // Straight into the block's buffer, never past the announced payload.
    const int received = payload.size();
    const int wanted = int(qMin<qint64>(expected - received, device.bytesAvailable()));
    if (wanted > 0) {
        payload.resize(received + wanted);
        const qint64 got = device.read(payload.data() + received, wanted);
        payload.resize(received + int(qMax<qint64>(0, got)));
    }
    if (payload.size() < expected)
        return Result::NeedMore;
    // Bytes past the announced payload belong to no block and are dropped.
    device.readAll();
    decode();
    wasTriggered = triggerWord != -1;
    reset();
    return Result::BlockComplete;
}

void OscilloscopeStream::decode()
{
    // Channel-major floats; a payload that does not split evenly into four
    // channels keeps P samples per channel and drops the rest.
    const int perChannel = expected / 4 / nInputs;
    const char *bytes = payload.constData();
    for (int c = 0; c < nInputs; ++c) {
        QVector<double> &values = channels[c];
        values.resize(perChannel);
        const char *from = bytes + qint64(c) * perChannel * 4;
        for (int k = 0; k < perChannel; ++k) {
            const quint32 bits = qFromLittleEndian<quint32>(from + qint64(k) * 4);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            values[k] = value;
        }
    }
    times.resize(perChannel);
    for (int i = 0; i < perChannel; ++i)
        times[i] = double(quint64(prescaler_) * quint64(i)) / rate_;
}

void OscilloscopeStream::reset()
{
    headerBytes = 0;
    // Emptied, not freed: the next block reuses the memory.
    payload.resize(0);
    expected = -1;
    triggerWord = -1;
}

void OscilloscopeStream::release()
{
    reset();
    payload = QByteArray();
}

int OscilloscopeStream::progress() const
{
    if (expected <= 0)
        return 0;
    const qint64 percent = qint64(payload.size()) * 100 / expected;
    return int(qBound<qint64>(0, percent, 100));
}
