// How the bytes of a line connection, read by read, are cut into lines.

#include "device/line_reader.h"

#include <QtTest>

class TestLineReader : public QObject
{
    Q_OBJECT

private slots:
    void cutsLines_data();
    void cutsLines();
};

void TestLineReader::cutsLines_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    // Per line: its bytes, "|" and whether an LF came right after its CR
    // ("Y", "N", "?" not yet), then "+<offset>:<bytes>" for what a NUL cut
    // out of it.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("pending");

    using R = QList<QByteArray>;
    using L = QStringList;
    QTest::newRow("CR LF") << R{"#AK\r\n#MRI:1\r\n"} << L{"#AK|Y", "#MRI:1|Y"} << QByteArray();
    QTest::newRow("the LF of CR LF in the next read") << R{"#AK\r", "\n#MRI:1\r"} << L{"#AK|?", "#MRI:1|?"}
                                                       << QByteArray();
    QTest::newRow("CR alone, then text") << R{"#AK\rnext\r"} << L{"#AK|N", "next|?"} << QByteArray();
    QTest::newRow("LF CR") << R{"#AK\n\r", "text\n\r"} << L{"#AK\n|?", "text\n|?"} << QByteArray();
    // After an LF CR end, a later LF is the next line's own.
    QTest::newRow("LF CR, then a line with a blank line in front")
        << R{"text\n\r", "\nnext\r\n"} << L{"text\n|?", "\nnext|Y"} << QByteArray();
    QTest::newRow("a text's own last LF, then CR LF") << R{"text\n\r\n"} << L{"text\n|Y"} << QByteArray();
    QTest::newRow("a NUL ends its read's text up to the CR")
        << R{QByteArray("ab\0cd\r\nef\r\n", 11)} << L{"ab|Y+2:\\0cd", "ef|Y"} << QByteArray();
    QTest::newRow("a NUL without a CR in its read")
        << R{QByteArray("ab\0cd", 5), "ef\r\n"} << L{"abef|Y+2:\\0cd"} << QByteArray();
    QTest::newRow("a line under way") << R{"#AK\r\n#MR", "I:"} << L{"#AK|Y"} << QByteArray("#MRI:");
}

void TestLineReader::cutsLines()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, pending);

    LineReader reader;
    reader.setKeepDrops(true);
    QStringList got;
    qint64 lastEnd = -1;
    for (const QByteArray &read : reads) {
        reader.append(read);
        LineReader::Line line;
        while (reader.takeLine(line)) {
            QString shown = QString::fromLatin1(line.bytes) + QLatin1Char('|');
            shown += line.lfAfterCr == LineReader::LfAfterCr::Yes  ? QLatin1Char('Y')
                     : line.lfAfterCr == LineReader::LfAfterCr::No ? QLatin1Char('N')
                                                                   : QLatin1Char('?');
            for (const LineReader::Drop &drop : line.drops) {
                QString dropped = QString::fromLatin1(drop.bytes.constData(), drop.bytes.size());
                dropped.replace(QChar(0), QLatin1String("\\0"));
                shown += QStringLiteral("+%1:%2").arg(drop.at - line.rawStart).arg(dropped);
            }
            got << shown;
            // Lines follow each other in the stream.
            QVERIFY(line.rawStart > lastEnd);
            lastEnd = line.rawStart + line.bytes.size();
        }
    }
    QCOMPARE(got, lines);
    QCOMPARE(reader.pendingLine().bytes, pending);
    QCOMPARE(reader.lineStarted(), !pending.isEmpty());
    QCOMPARE(reader.pendingDroppedBytes(), qint64(0));
}

QTEST_APPLESS_MAIN(TestLineReader)
#include "tst_line_reader.moc"
