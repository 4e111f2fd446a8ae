#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

class QIODevice;

// The oscilloscope's side of the supply's sample stream, without any widget:
// the capture's arithmetic (sample rate, decimation, block count, trigger
// position in samples) and the reception of blocks from the data connection.
//
// A block is an 8-byte header (payload byte count N and trigger word, both
// signed 32-bit little-endian) followed by N bytes of single-precision floats,
// channel-major: with P = N / 4 / 4 the first P samples belong to CH1, the next
// P to CH2 and so on. The supply sends the next block only after the previous
// one was acknowledged, so at most one block is in flight.
class OscilloscopeStream
{
public:
    static constexpr int nInputs = 4;
    // Size of one capture block of the supply, and the most of them one
    // acquisition holds.
    static constexpr int blockBytes = 256;
    static constexpr int maxBlocks = 8192;
    static constexpr int maxBlockPayload = maxBlocks * blockBytes;

    OscilloscopeStream();

    // ---- acquisition ----------------------------------------------------------

    struct Acquisition
    {
        quint32 prescaler = 1;
        quint64 blockCount = 1;
    };

    // Samples per second of the supply of the given model, for its capture
    // and its waveform player alike. Defined here, so that the simulated
    // supply samples at the same rate without the window code.
    static double samplingRateOf(const QString &model)
    {
        return model == QLatin1String("TELU") ? 39062.5 : 100000.0;
    }
    void setSamplingRate(double rate) { rate_ = rate; }

    // The capture of a window of the given seconds at the current rate; its
    // decimation becomes the one the time base and the trigger position use.
    Acquisition configure(double window);

    // A trigger position in seconds as the supply counts it: in decimated
    // samples, rounded up, within 0 .. INT32_MAX.
    qint32 triggerPosition(float seconds) const;

    // ---- reception ------------------------------------------------------------

    enum class Result {
        NeedMore,      // the block is not complete yet
        BlockComplete, // samples() and timeValues() hold the new block
        BadHeader,     // the header announced no payload of ours
    };

    // Takes from the device what the current block still needs. On a complete
    // block the bytes past its payload are read and dropped (they belong to
    // no block); after BadHeader the stream must be reset before further use.
    Result read(QIODevice &device);

    // Back to waiting for a header; the memory stays for the next block.
    void reset();
    // As reset, and gives the receive memory back.
    void release();

    // The current block: its announced payload (-1: header not read yet),
    // what of it arrived, and that as a percentage 0 to 100.
    int expectedBytes() const { return expected; }
    const QByteArray &buffer() const { return payload; }
    int progress() const;
    // Payload count of the last header read, also when it was rejected.
    qint32 announcedBytes() const { return announced; }

    // The last complete block: one vector per channel (index 0 = CH1), each
    // sample's time in seconds, and whether the block was triggered.
    const QVector<QVector<double>> &samples() const { return channels; }
    const QVector<double> &timeValues() const { return times; }
    bool triggered() const { return wasTriggered; }

private:
    void decode();

    double rate_ = 100000.0;
    quint32 prescaler_ = 1;

    char header[8];
    int headerBytes = 0;
    QByteArray payload;
    int expected = -1;
    qint32 triggerWord = -1;
    qint32 announced = 0;
    bool wasTriggered = false;
    QVector<QVector<double>> channels;
    QVector<double> times;
};
