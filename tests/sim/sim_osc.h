#pragma once

// The simulated supply's oscilloscope: the capture that the "OSC:" commands of
// the control connection set up, and the data connection on which it streams
// sample blocks. A connection that sends "OSC:SYNC" becomes a data connection:
// nothing is answered there, and each "#AK:RECEIVED" lets the next block go.
//
// Block: int32 N, int32 trigger word, then N bytes of float32 samples,
// channel-major, little-endian. Sample i of channel c, routed to signal s,
// is c * 16 + s + i / 131072, exact in single precision; with the bench's
// `oscSignals` on (SimBench) the samples are signal s itself, triggered on
// the capture's source, edge and level.
//
// Tests change the knobs and read the records through
// SimulatedSupply::updateState / state() (`SimState::osc`).

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVector>

struct SimOscCapture
{
    bool running = false;
    quint32 blockDim = 1875;
    quint32 prescaler = 1;
    int mux[4] = {0, 0, 0, 0};
    QString triggerMode = QStringLiteral("AUTO");
    // Trigger: source channel 0-3, edge "POS", "NEG" or "BOTH", level in
    // the source signal's unit, position in (decimated) samples from the
    // block's start.
    int triggerSource = 0;
    QString triggerEdge = QStringLiteral("POS");
    double triggerLevel = 0.0;
    qint32 triggerPosition = 0;
    // Bumped by every command that restarts or reshapes the capture.
    int generation = 0;

    // One capture command as received, without "OSC:".
    void apply(const QString &command);
};

struct SimOscKnobs
{
    // Blocks as fast as they are acknowledged, or one per capture window in
    // real time (windows that end while a block waits for its
    // acknowledgement are counted as missed).
    bool realTime = false;
    // Replace the header words (N, trigger word) of every block.
    bool overrideCount = false;
    qint32 count = 0;
    bool overrideTrigger = false;
    qint32 trigger = -1;
    // Payload bytes actually sent (-1: BLOCK_DIM x 256).
    int payloadBytes = -1;
    // Write each block in pieces cut at these offsets (header included),
    // `cutGapMs` apart.
    QList<int> cuts;
    int cutGapMs = 20;
    // Send only this many bytes of the next block, then stall or close.
    int stallAfter = -1;
    int closeAfter = -1;
    // Written on the data connection before the first block.
    QByteArray leadingBytes;
    // Blocks sent per data connection before it falls silent (-1: no end).
    int blockLimit = -1;
    // Close a connection that asks to become a data connection.
    bool refuse = false;
    // Sample index (over the whole payload) -> value put there.
    QVector<QPair<int, float>> patches;
};

struct SimOscRecord
{
    int blocks = 0;
    int acks = 0;
    int missedWindows = 0;
};

struct SimOsc
{
    SimOscCapture capture;
    SimOscKnobs knobs;
    // Per data connection id.
    QMap<int, SimOscRecord> records;
    QList<int> refusedConnections;

    // The value a sample carries.
    static float sampleValue(int channel, int signal, int index)
    {
        return float(channel * 16 + signal) + float(index) / 131072.0f;
    }
};
