// The oscilloscope's block reception and capture arithmetic on their own, fed
// with bytes as the data connection would deliver them.

#include <QBuffer>
#include <QtEndian>
#include <QtTest>

#include <cstring>

#include "waveform/oscilloscope_stream.h"

using Result = OscilloscopeStream::Result;
// Registering Result lets QTest columns and QCOMPARE carry it, including the QList<Result> column
// that blocks_data fills.
Q_DECLARE_METATYPE(OscilloscopeStream::Result)

class TestOscilloscopeBlocks : public QObject
{
    Q_OBJECT

private slots:
    void blocks_data();
    void blocks();
    void timeBase();
    void acquisition_data();
    void acquisition();
};

namespace {

// Header words travel as four little-endian bytes, so the test builds them the same way whatever
// the host's byte order.
QByteArray word(qint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<qint32>(value, bytes.data());
    return bytes;
}

// Sample k of the payload carries k + 0.5.
QByteArray block(qint32 count, qint32 trigger, int payloadBytes)
{
    // The header is the count word, then the trigger word: 8 bytes. The count is never checked
    // against payloadBytes, so a row can declare more or fewer bytes than it sends. For example,
    // block(64, -1, 64) is 8 + 64 = 72 bytes.
    QByteArray bytes = word(count) + word(trigger);
    // payloadBytes / 4 floats are written; any remainder below 4 is dropped.
    for (int k = 0; k < payloadBytes / 4; ++k) {
        const float value = float(k) + 0.5f;
        quint32 bits;
        std::memcpy(&bits, &value, sizeof bits);
        QByteArray sample(4, '\0');
        qToLittleEndian<quint32>(bits, sample.data());
        bytes += sample;
    }
    return bytes;
}

// Each piece as one arrival on the connection.
QList<Result> feed(OscilloscopeStream &stream, const QByteArray &bytes, const QList<int> &cuts)
{
    // Cuts are ascending absolute offsets into bytes, and a final piece always runs to the end.
    // For example, cuts {5, 30, 50} on a 72-byte block give pieces of 5, 25, 20 and 22 bytes. Each
    // piece is a fresh QBuffer, so the stream has to keep partial data between reads itself.
    QList<Result> results;
    int from = 0;
    QList<int> ends = cuts;
    ends << bytes.size();
    for (int end : ends) {
        QBuffer piece;
        piece.setData(bytes.mid(from, end - from));
        piece.open(QIODevice::ReadOnly);
        results << stream.read(piece);
        from = end;
    }
    return results;
}

} // namespace

void TestOscilloscopeBlocks::blocks_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<int>>("cuts");
    QTest::addColumn<QList<Result>>("results");
    QTest::addColumn<int>("perChannel");
    QTest::addColumn<bool>("triggered");

    const auto more = Result::NeedMore;
    const auto done = Result::BlockComplete;
    const auto bad = Result::BadHeader;
    // A count of 64 bytes over four channels of 4-byte samples gives 64 / 16 = 4 samples per
    // channel, the perChannel of these rows.
    const QByteArray whole = block(64, -1, 64);
    QTest::newRow("whole block") << whole << QList<int>{} << QList<Result>{done} << 4 << false;
    QTest::newRow("header split at 3") << whole << QList<int>{3} << QList<Result>{more, done} << 4 << false;
    QTest::newRow("header then payload") << whole << QList<int>{8} << QList<Result>{more, done} << 4 << false;
    QTest::newRow("payload in three") << whole << QList<int>{5, 30, 50}
                                      << QList<Result>{more, more, more, done} << 4 << false;
    // A trigger word of 0 counts as triggered, just as 7 does; only -1 is expected to read as
    // untriggered.
    QTest::newRow("triggered, word 0") << block(64, 0, 64) << QList<int>{} << QList<Result>{done} << 4 << true;
    // A second header and 12 payload bytes follow a complete block in the same arrival. Only one
    // BlockComplete is expected, and the empty buffer checked below shows the extra bytes are
    // discarded.
    QTest::newRow("bytes past the payload dropped") << block(64, 7, 64) + block(64, -1, 64).left(20)
                                                    << QList<int>{} << QList<Result>{done} << 4 << true;
    QTest::newRow("N 0") << block(0, -1, 0) << QList<int>{} << QList<Result>{done} << 0 << false;
    // 20 bytes hold five samples, but 20 / 16 leaves one per channel; the fifth reaches no
    // channel.
    QTest::newRow("N 20, one sample each") << block(20, -1, 20) << QList<int>{} << QList<Result>{done} << 1 << false;
    QTest::newRow("N -16") << block(-16, -1, 64) << QList<int>{} << QList<Result>{bad} << -1 << false;
    QTest::newRow("N past the largest block")
        << block(OscilloscopeStream::maxBlockPayload + 16, -1, 64) << QList<int>{} << QList<Result>{bad} << -1 << false;
    QTest::newRow("text, no header") << QByteArray("#AK\r\n#AK\r\n") << QList<int>{} << QList<Result>{bad} << -1 << false;
}

void TestOscilloscopeBlocks::blocks()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<int>, cuts);
    QFETCH(QList<Result>, results);
    QFETCH(int, perChannel);
    QFETCH(bool, triggered);

    OscilloscopeStream stream;
    QCOMPARE(feed(stream, bytes, cuts), results);
    // A perChannel of -1 marks the rows whose header is refused.
    if (perChannel < 0) {
        // Nothing of a rejected header reaches the buffer.
        QVERIFY(stream.buffer().isEmpty());
        QCOMPARE(stream.samples().value(0).size(), 0);
        return;
    }
    QCOMPARE(stream.samples().size(), 4);
    for (int c = 0; c < 4; ++c) {
        QCOMPARE(stream.samples()[c].size(), perChannel);
        for (int k = 0; k < perChannel; ++k)
            QCOMPARE(stream.samples()[c][k], double(c * perChannel + k) + 0.5);
    }
    QCOMPARE(stream.timeValues().size(), perChannel);
    QCOMPARE(stream.triggered(), triggered);
    // Ready for the next header.
    QCOMPARE(stream.expectedBytes(), -1);
    QVERIFY(stream.buffer().isEmpty());
    // Here 32 bytes give two samples per channel, so channel 3's second sample is payload sample 3
    // × 2 + 1 = 7, carrying 7.5.
    QCOMPARE(feed(stream, block(32, -1, 32), {}), QList<Result>{Result::BlockComplete});
    QCOMPARE(stream.samples()[3].value(1), 7.5);
}

void TestOscilloscopeBlocks::timeBase()
{
    OscilloscopeStream stream;
    // At prescaler 1 the expected spacing of 1 / 39062.5 s is this model's sample period.
    stream.setSamplingRate(OscilloscopeStream::samplingRateOf("TELU"));
    QCOMPARE(stream.configure(0.3).prescaler, 1u);
    feed(stream, block(64, -1, 64), {});
    QCOMPARE(stream.timeValues(), (QVector<double>{0, 1 / 39062.5, 2 / 39062.5, 3 / 39062.5}));

    // Decimated: the samples lie prescaler periods apart.
    stream.setSamplingRate(OscilloscopeStream::samplingRateOf("KORV-MX"));
    // A prescaler of 8 and a spacing of 8e-5 s imply 100000 samples per second for this model.
    QCOMPARE(stream.configure(10).prescaler, 8u);
    feed(stream, block(32, -1, 32), {});
    QCOMPARE(stream.timeValues(), (QVector<double>{0, 8e-5}));

    // Half a block, and the progress the window shows meanwhile.
    QCOMPARE(feed(stream, block(64, -1, 64).left(8 + 16), {}), QList<Result>{Result::NeedMore});
    // 16 of the 64 payload bytes have arrived: 25 %.
    QCOMPARE(stream.progress(), 25);
    // After reset the stream reads from a header again, so the next complete block parses cleanly
    // despite the 24 bytes left over before it.
    stream.reset();
    QCOMPARE(stream.progress(), 0);
    QCOMPARE(feed(stream, block(32, 3, 32), {}), QList<Result>{Result::BlockComplete});
    QVERIFY(stream.triggered());
}

void TestOscilloscopeBlocks::acquisition_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<double>("window");
    QTest::addColumn<uint>("prescaler");
    QTest::addColumn<quint64>("blockCount");
    QTest::addColumn<float>("position");
    QTest::addColumn<int>("triggerPosition");

    // The trigger positions equal position × rate ÷ prescaler rounded up. For example, 0.1 ×
    // 39062.5 = 3906.25 gives 3907, and 1.0 × 100000 ÷ 8 = 12500.
    QTest::newRow("0.3 s") << "KORV-MX" << 0.3 << 1u << quint64(1875) << 0.1f << 10001;
    QTest::newRow("0.3 s TELU") << "TELU" << 0.3 << 1u << quint64(733) << 0.1f << 3907;
    QTest::newRow("10 s") << "KORV-MX" << 10.0 << 8u << quint64(7812) << 1.0f << 12500;
    QTest::newRow("smallest") << "KORV-MX" << 0.00016 << 1u << quint64(1) << 0.0f << 0;
    // Even a zero window asks for one block at prescaler 1.
    QTest::newRow("0 s") << "KORV-MX" << 0.0 << 1u << quint64(1) << 0.0f << 0;
    // The expected prescaler and trigger position are the largest uint and int, so an enormous
    // window and position saturate rather than wrap.
    QTest::newRow("largest") << "KORV-MX" << 3.4e38 << 4294967295u << quint64(8192) << 3.4e38f << 2147483647;
}

void TestOscilloscopeBlocks::acquisition()
{
    QFETCH(QString, model);
    QFETCH(double, window);
    QFETCH(uint, prescaler);
    QFETCH(quint64, blockCount);
    QFETCH(float, position);
    QFETCH(int, triggerPosition);

    OscilloscopeStream stream;
    stream.setSamplingRate(OscilloscopeStream::samplingRateOf(model));
    const OscilloscopeStream::Acquisition acquisition = stream.configure(window);
    QCOMPARE(acquisition.prescaler, prescaler);
    QCOMPARE(acquisition.blockCount, blockCount);
    QCOMPARE(stream.triggerPosition(position), triggerPosition);
}

QTEST_MAIN(TestOscilloscopeBlocks)
#include "tst_oscilloscope_blocks.moc"
