// The oscilloscope's data connection: blocks as the supply sends them (whole,
// split anywhere, malformed), and the connection's life with the window.

#include <QCheckBox>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include "support/osc_rig.h"

class TestOscilloscopeStream : public QObject
{
    Q_OBJECT

private slots:
    void reception_data();
    void reception();
    void triggerIndicator_data();
    void triggerIndicator();
    void stalledBlockWaitsUntilClosed();
    void missingSamplesLeaveGaps();
    void closeStopsAndShowReconnects_data();
    void closeStopsAndShowReconnects();
    void fieldWithFocusDoesNotReopenOnClose();
    void droppedMidBlockClosesWindow();
    void refusedConnectionClosesWindow();
    void destroyedWhileStreamingQueuesNothing();
};

namespace {

// Looks up the acquisition progress bar by its object name; the checks below read its value and
// the spy watches its valueChanged signal.
QProgressBar *progress(Oscilloscope &scope)
{
    return scope.findChild<QProgressBar *>("progressBarInfoAcquisition");
}

} // namespace

void TestOscilloscopeStream::reception_data()
{
    // overrideCount makes the simulated supply announce count in place of the true payload size,
    // payload is the number of bytes it really sends, cuts are the byte offsets where the stream
    // is split, leading is sent ahead of the header, and accepted, perChannel and partialShown
    // describe the expected outcome.
    QTest::addColumn<bool>("overrideCount");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("payload");     // -1: as announced by BLOCK_DIM
    QTest::addColumn<QList<int>>("cuts");
    QTest::addColumn<QByteArray>("leading");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("perChannel");
    QTest::addColumn<bool>("partialShown");

    const QList<int> none;
    // A whole block is an 8-byte header plus 480000 payload bytes, four channels of 30000
    // four-byte values each, so 480000 / 4 / 4 gives the 30000 expected per channel.
    QTest::newRow("480000 in one write") << false << 0 << -1 << none << QByteArray() << true << 30000 << false;
    // Cuts at 3 and 5 split the header itself and a cut at 8 falls exactly on its end; the block
    // must still assemble into one.
    QTest::newRow("cut at 3") << false << 0 << -1 << QList<int>{3} << QByteArray() << true << 30000 << false;
    QTest::newRow("cut at 5") << false << 0 << -1 << QList<int>{5} << QByteArray() << true << 30000 << false;
    QTest::newRow("cut at 8") << false << 0 << -1 << QList<int>{8} << QByteArray() << true << 30000 << false;
    // Cutting after the header and 240000 payload bytes leaves half the block pending, which the
    // longer gap keeps on screen long enough for the bar to be caught between 0 and 100.
    QTest::newRow("cut mid-payload") << false << 0 << -1 << QList<int>{8 + 240000} << QByteArray() << true << 30000 << true;
    // An announced count is shared across four channels of four-byte values: 8 bytes give two
    // values and none per channel, 20 bytes give five values and one per channel with the rest
    // dropped, and 2097152 bytes give 131072 per channel; each of these blocks is still
    // acknowledged.
    QTest::newRow("N 0") << true << 0 << 0 << none << QByteArray() << true << 0 << false;
    QTest::newRow("N 8") << true << 8 << 8 << none << QByteArray() << true << 0 << false;
    QTest::newRow("N 20") << true << 20 << 20 << none << QByteArray() << true << 1 << false;
    QTest::newRow("N 2097152") << true << 2097152 << 2097152 << none << QByteArray() << true << 131072 << false;
    // Negative counts and counts of 2097168, 16 bytes above the accepted 2097152, are refused
    // while the supply still sends 64 payload bytes; the window must close without acknowledging.
    QTest::newRow("N -1") << true << -1 << 64 << none << QByteArray() << false << 0 << false;
    QTest::newRow("N -16") << true << -16 << 64 << none << QByteArray() << false << 0 << false;
    QTest::newRow("N 2097168") << true << 2097168 << 64 << none << QByteArray() << false << 0 << false;
    QTest::newRow("N 0x7FFFFFFF") << true << 0x7FFFFFFF << 64 << none << QByteArray() << false << 0 << false;
    // Bytes ahead of the header make the block refused just as a bad count does.
    QTest::newRow("#AK before the block") << false << 0 << -1 << none << QByteArray("#AK\r\n") << false << 0 << false;
}

void TestOscilloscopeStream::reception()
{
    QFETCH(bool, overrideCount);
    QFETCH(int, count);
    QFETCH(int, payload);
    QFETCH(QList<int>, cuts);
    QFETCH(QByteArray, leading);
    QFETCH(bool, accepted);
    QFETCH(int, perChannel);
    QFETCH(bool, partialShown);

    OscRig rig;
    QVERIFY(rig.ready);
    // The supply sends a single block, so the one acknowledgement counted below belongs to it.
    rig.knobs([&](SimOscKnobs &k) {
        k.blockLimit = 1;
        k.overrideCount = overrideCount;
        k.count = count;
        k.payloadBytes = payload;
        k.cuts = cuts;
        // The bar follows a block only while it takes its time.
        k.cutGapMs = partialShown ? 400 : 20;
        k.leadingBytes = leading;
    });
    Oscilloscope &scope = *rig.scope;
    QSignalSpy progressSpy(progress(scope), &QProgressBar::valueChanged);
    QVERIFY(rig.showAndConnect());

    // A refused block closes the window; the extra wait lets a stray acknowledgement arrive before
    // acks is read, and the receive buffer must not have grown past maxBlockPayload for an
    // oversized count.
    if (!accepted) {
        QVERIFY(OscRig::waitFor([&] { return !scope.isVisible(); }));
        QTest::qWait(100);
        QCOMPARE(rig.lastRecord().acks, 0);
        QCOMPARE(OscilloscopeTestAccess::socket(scope)->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(OscilloscopeTestAccess::buffer(scope).size() <= Oscilloscope::maxBlockPayload);
        // Closing stopped the capture.
        QVERIFY(rig.commandsAfter(0, 0).contains("STOP"));
        return;
    }

    // For an accepted block each channel is checked at both ends against the simulator's sample
    // formula, the time axis must match the channel length, and the bar and receive buffer must
    // both be back to empty.
    QVERIFY(rig.waitForBlocks(1));
    QTest::qWait(50);
    QCOMPARE(rig.lastRecord().acks, 1);
    QVERIFY(scope.isVisible());
    const auto &samples = OscilloscopeTestAccess::samples(scope);
    QCOMPARE(samples.size(), 4);
    for (int c = 0; c < 4; ++c) {
        QCOMPARE(samples[c].size(), perChannel);
        if (perChannel > 0) {
            QCOMPARE(samples[c].first(), double(SimOsc::sampleValue(c, 0, 0)));
            QCOMPARE(samples[c].last(), double(SimOsc::sampleValue(c, 0, perChannel - 1)));
        }
    }
    QCOMPARE(OscilloscopeTestAccess::timeValues(scope).size(), perChannel);
    QCOMPARE(progress(scope)->value(), 0);
    QVERIFY(OscilloscopeTestAccess::buffer(scope).isEmpty());
    // Any value strictly between 0 and 100 seen while the block was split shows that the bar
    // tracked the partial block.
    if (partialShown) {
        bool between = false;
        for (const QList<QVariant> &args : progressSpy)
            between = between || (args.at(0).toInt() > 0 && args.at(0).toInt() < 100);
        QVERIFY(between);
    }
}

void TestOscilloscopeStream::triggerIndicator_data()
{
    QTest::addColumn<int>("word");
    QTest::addColumn<bool>("shown");
    // A trigger word of -1 means no trigger; any non-negative word, 0 included, ticks the
    // indicator.
    QTest::newRow("-1, not triggered") << -1 << false;
    QTest::newRow("0, triggered") << 0 << true;
    QTest::newRow("7, triggered") << 7 << true;
}

void TestOscilloscopeStream::triggerIndicator()
{
    QFETCH(int, word);
    QFETCH(bool, shown);
    OscRig rig;
    rig.knobs([&](SimOscKnobs &k) {
        k.overrideTrigger = true;
        k.trigger = word;
    });
    QVERIFY(rig.showWithBlocks(1));
    QTest::qWait(50);
    QCOMPARE(rig.scope->findChild<QCheckBox *>("checkBoxInfoTrigger")->isChecked(), shown);
}

void TestOscilloscopeStream::stalledBlockWaitsUntilClosed()
{
    OscRig rig;
    QVERIFY(rig.ready);
    // Header and half of the payload, then nothing.
    rig.knobs([](SimOscKnobs &k) { k.stallAfter = 8 + 240000; });
    Oscilloscope &scope = *rig.scope;
    QVERIFY(rig.showAndConnect());
    // Half of the 480000-byte payload has arrived, so the bar reads 50 and the buffer holds
    // exactly those 240000 bytes, with no acknowledgement sent and the window left open.
    QTRY_COMPARE_WITH_TIMEOUT(progress(scope)->value(), 50, 10000);
    QTest::qWait(300);
    QVERIFY(scope.isVisible());
    QCOMPARE(rig.lastRecord().acks, 0);
    QCOMPARE(OscilloscopeTestAccess::buffer(scope).size(), 240000);

    // Closed with the block half there: the new connection's first block
    // starts afresh, its header not taken for the rest of the old payload.
    scope.close();
    // With the stall lifted and one block allowed, the new connection must give a clean 30000
    // values per channel whose first and last samples match the simulator.
    rig.knobs([](SimOscKnobs &k) {
        k.stallAfter = -1;
        k.blockLimit = 1;
    });
    QVERIFY(rig.showAndConnect());
    QVERIFY(rig.waitForBlocks(1));
    QTest::qWait(50);
    QCOMPARE(rig.lastRecord().acks, 1);
    const auto &samples = OscilloscopeTestAccess::samples(scope);
    QCOMPARE(samples.value(3).size(), 30000);
    QCOMPARE(samples[0].first(), double(SimOsc::sampleValue(0, 0, 0)));
    QCOMPARE(samples[3].last(), double(SimOsc::sampleValue(3, 0, 29999)));
}

void TestOscilloscopeStream::missingSamplesLeaveGaps()
{
    OscRig rig;
    QVERIFY(rig.ready);
    // Samples 10, 11 and 12 of channel 0 are replaced with NaN, +inf and -inf; all three must come
    // out as NaN, sample 13 keeps its value and the window stays open.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    rig.knobs([&](SimOscKnobs &k) {
        k.blockLimit = 1;
        k.patches = {{10, nan}, {11, inf}, {12, -inf}};
    });
    QVERIFY(rig.showAndConnect());
    QVERIFY(rig.waitForBlocks(1));
    QTest::qWait(50);
    const QVector<double> y = OscilloscopeTestAccess::yValues(*rig.scope).value(0);
    QCOMPARE(y.size(), 30000);
    for (int k : {10, 11, 12})
        QVERIFY2(std::isnan(y[k]), qPrintable(QString::number(k)));
    QCOMPARE(y[13], double(SimOsc::sampleValue(0, 0, 13)));
    QVERIFY(rig.scope->isVisible());
}

void TestOscilloscopeStream::closeStopsAndShowReconnects_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("close") << false;
    QTest::newRow("Escape") << true;
}

void TestOscilloscopeStream::closeStopsAndShowReconnects()
{
    QFETCH(bool, escape);
    OscRig rig;
    QVERIFY(rig.showWithBlocks(2));
    Oscilloscope &scope = *rig.scope;
    QTest::qWait(100);

    // mark counts the commands already sent, so only those caused by closing are compared.
    const int mark = rig.oscCommands().size();
    if (escape)
        QTest::keyClick(&scope, Qt::Key_Escape);
    else
        scope.close();
    QVERIFY(!scope.isVisible());
    // Escape and close give the same STOP, RESET_DMA, STOP sequence; the wait then holds until the
    // simulator counts a single open connection before the window is shown again.
    QCOMPARE(rig.commandsAfter(mark, 3), (QStringList{"STOP", "RESET_DMA", "STOP"}));
    QTRY_COMPARE(rig.sim.openConnectionCount(), 1);

    // Shown again: a new data connection with its own handshake.
    QVERIFY(rig.showAndConnect());
    // Showing again opens a second data connection, and its first request is the OSC:SYNC
    // handshake.
    QCOMPARE(rig.dataConnections().size(), 2);
    QVERIFY(rig.waitForBlocks(1));
    const int second = rig.dataConnections().last();
    QCOMPARE(rig.sim.requests(second).first(), QString("OSC:SYNC"));
}

void TestOscilloscopeStream::fieldWithFocusDoesNotReopenOnClose()
{
    OscRig rig;
    QVERIFY(rig.showWithBlocks(1));
    Oscilloscope &scope = *rig.scope;

    // A digit typed but not confirmed in the window field must neither be sent nor reopen the data
    // connection when Escape closes the window: only the close sequence goes out, one data
    // connection was ever made and the socket stays unconnected.
    auto *window = scope.findChild<QLineEdit *>("lineEditHorizontalWindow");
    QApplication::setActiveWindow(&scope);
    window->setFocus();
    QTest::keyClicks(window, "2");
    QTest::qWait(50);
    const int mark = rig.oscCommands().size();
    QTest::keyClick(&scope, Qt::Key_Escape);
    QVERIFY(!scope.isVisible());
    QTest::qWait(300);
    QCOMPARE(rig.oscCommands().mid(mark), (QStringList{"STOP", "RESET_DMA", "STOP"}));
    QCOMPARE(rig.dataConnections().size(), 1);
    QCOMPARE(OscilloscopeTestAccess::socket(scope)->state(), QAbstractSocket::UnconnectedState);
}

void TestOscilloscopeStream::droppedMidBlockClosesWindow()
{
    OscRig rig;
    QVERIFY(rig.ready);
    // The simulator drops the data connection 1000 bytes into the payload, after the 8-byte
    // header.
    rig.knobs([](SimOscKnobs &k) { k.closeAfter = 8 + 1000; });
    Oscilloscope &scope = *rig.scope;
    QVERIFY(rig.showAndConnect());
    QVERIFY(OscRig::waitFor([&] { return !scope.isVisible(); }));
    QCOMPARE(rig.lastRecord().acks, 0);
    QVERIFY(OscilloscopeTestAccess::buffer(scope).isEmpty());
    // The lost connection and the close both stop the capture.
    QTest::qWait(300);
    const QStringList sent = rig.oscCommands();
    // The last three commands are STOP, STOP, RESET_DMA, and the partial block left nothing in the
    // buffer and no acknowledgement.
    QCOMPARE(sent.mid(sent.size() - 3), (QStringList{"STOP", "STOP", "RESET_DMA"}));
}

void TestOscilloscopeStream::refusedConnectionClosesWindow()
{
    OscRig rig;
    QVERIFY(rig.ready);
    // The supply refuses the data connection; showing the window must end with it closed and one
    // refusal recorded by the simulator.
    rig.knobs([](SimOscKnobs &k) { k.refuse = true; });
    Oscilloscope &scope = *rig.scope;
    scope.show();
    QVERIFY(OscRig::waitFor([&] { return !scope.isVisible(); }));
    QCOMPARE(rig.sim.state().osc.refusedConnections.size(), 1);
}

void TestOscilloscopeStream::destroyedWhileStreamingQueuesNothing()
{
    OscRig rig;
    QVERIFY(rig.ready);
    QVERIFY(rig.showAndConnect());
    QVERIFY(rig.waitForBlocks(3));
    // The main window's worker is destroyed before this window, so the
    // destructor queues nothing, not even through the lost connection.
    QTest::qWait(100);
    // before counts the commands sent so far; resetting the pointer destroys the window while it
    // streams, and no command may follow even after its data connection is gone.
    const int before = rig.oscCommands().size();
    rig.scope.reset();
    QTRY_COMPARE(rig.sim.openConnectionCount(), 1);
    QTest::qWait(200);
    QCOMPARE(rig.oscCommands().size(), before);
}

QTEST_MAIN(TestOscilloscopeStream)
#include "tst_oscilloscope_stream.moc"
