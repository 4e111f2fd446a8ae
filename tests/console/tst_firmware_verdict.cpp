// The firmware verdict scanner: where the supply's verdict stands in a
// stretch of its report, and the text of the bytes it sends.

#include <QtTest>

#include "console/firmware_verdict.h"

// Registers VerdictKind with Qt's meta-type system so it can be a data column and be read back by
// QFETCH.
Q_DECLARE_METATYPE(VerdictKind)

class TestFirmwareVerdict : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the report text and the position from which #ACK counts. It then gives the
    // expected scan: the verdict found, the index of its '#', the index of the first CR or LF
    // ending its line (-1 while that line is still open), and the index from which a possible
    // verdict that is not yet complete is held back (-1 when nothing is held).
    void scan_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("ackFrom");
        QTest::addColumn<VerdictKind>("kind");
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("lineEnd");
        QTest::addColumn<int>("holdAt");

        const VerdictKind none = VerdictKind::None, ok = VerdictKind::Installed, nak = VerdictKind::Refused;
        QTest::newRow("#ACK alone") << "#ACK\r\n" << 0 << ok << 0 << 4 << -1;
        // "$:50\n" is 5 characters and "installation done " is 18 more, so the '#' sits at 23 and
        // the CR at 27.
        QTest::newRow("#ACK at the end of a line") << "$:50\ninstallation done #ACK\r\n" << 0 << ok << 23 << 27
                                                   << -1;
        QTest::newRow("line not ended yet") << "done #ACK" << 0 << ok << 5 << -1 << -1;
        // The refusal wins although its reason names #ACK; its line ends at 5 + 9 + 4 + 6 + 6 =
        // 30.
        QTest::newRow("refusal naming #ACK") << "#NAK:expected #ACK from loader\r\n" << 0 << nak << 0 << 30
                                             << -1;
        QTest::newRow("a hash in plain text") << "writing block #3 of 3\n" << 0 << none << -1 << -1 << -1;
        QTest::newRow("CR alone on both sides") << "$:10\r#ACK\r" << 0 << ok << 5 << 9 << -1;
        QTest::newRow("hash at the end held") << "$:40\n#" << 0 << none << -1 << -1 << 5;
        QTest::newRow("#AC held") << "erasing #AC" << 0 << none << -1 << -1 << 8;
        QTest::newRow("#NA held") << "erasing #NA" << 0 << none << -1 << -1 << 8;
        // The "#A" at 0 is followed by '#', so it can no longer grow into a verdict; only the "#N"
        // at 2 is held.
        QTest::newRow("only the tail is held") << "#A#N" << 0 << none << -1 << -1 << 2;
        // While the image goes out only a refusal counts.
        QTest::newRow("early #ACK is text") << "#ACK\r\n" << ACK_NEVER << none << -1 << -1 << -1;
        // With ACK_NEVER, "#AC" could only become an #ACK that would not count, so nothing is
        // held; "#N" in the next row may still become #NAK.
        QTest::newRow("early #AC not held") << "ready #AC" << ACK_NEVER << none << -1 << -1 << -1;
        QTest::newRow("early #N held") << "ready #N" << ACK_NEVER << none << -1 << -1 << 6;
        QTest::newRow("early refusal after a greeting")
            << "loader #ACK then #NAK:bad\n" << ACK_NEVER << nak << 17 << 25 << -1;
        // ackFrom is 1, past the '#' at 0, so that #ACK is plain text. The refusal at 5 is found
        // although its line has not ended.
        QTest::newRow("#ACK begun before the image was out") << "#ACK #NAK:x" << 1 << nak << 5 << -1 << -1;
    }

    void scan()
    {
        QFETCH(QString, text);
        QFETCH(int, ackFrom);
        QFETCH(VerdictKind, kind);
        QFETCH(int, at);
        QFETCH(int, lineEnd);
        QFETCH(int, holdAt);

        const VerdictScan scan = scanForVerdict(text, 0, ackFrom);
        QCOMPARE(scan.kind, kind);
        QCOMPARE(scan.at, at);
        QCOMPARE(scan.lineEnd, lineEnd);
        QCOMPARE(scan.holdAt, holdAt);
    }

    // A NUL ends its text like a line end; nothing after it is lost, and
    // no read carries anything over to the next.
    void reportText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");

        QTest::newRow("no NUL") << QByteArray("$:10\nok\r\n") << "$:10\nok\r\n";
        QTest::newRow("NUL-ended message") << QByteArray("installing\0", 11) << "installing\n";
        QTest::newRow("verdict after a NUL") << QByteArray("abc\0#ACK\r\n", 10) << "abc\n#ACK\r\n";
        QTest::newRow("NUL ends a refusal's reason") << QByteArray("#NAK:bad block\0", 15) << "#NAK:bad block\n";
        // "x\r\n" already ends a line, so the NUL after it is dropped. In "y\0\0z" the first NUL
        // ends the line and the second follows it, so only one '\n' appears.
        QTest::newRow("NUL after a line end adds none") << QByteArray("x\r\n\0y\0\0z", 8) << "x\r\ny\nz";
        // A NUL at the start of a read still becomes '\n', since no line end from an earlier read
        // is remembered.
        QTest::newRow("NUL first in a read") << QByteArray("\0#ACK\r\n", 7) << "\n#ACK\r\n";
    }

    void reportText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(::reportText(bytes), text);
    }
};

QTEST_MAIN(TestFirmwareVerdict)
#include "tst_firmware_verdict.moc"
