// The firmware window's report view: however the reads cut the supply's
// text, a line end is one line end.

#include <QtTest>
#include <QTextBrowser>

#include "console/firmware_report.h"

class TestFirmwareReport : public QObject
{
    Q_OBJECT

private slots:
    // Each row's pieces are appended in order, as separate reads, and the browser's plain text
    // must equal the shown string.
    void lineEnds_data()
    {
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QString>("shown");

        QTest::newRow("CR LF split across reads") << QStringList{"step one\r", "\nstep two\r\n"}
                                                  << "step one\nstep two\n";
        QTest::newRow("CR LF in one read") << QStringList{"step one\r\nstep two\r\n"} << "step one\nstep two\n";
        QTest::newRow("LF alone at a read's start") << QStringList{"step one\n", "\nstep two\n"}
                                                    << "step one\n\nstep two\n";
        QTest::newRow("CR alone ends a line") << QStringList{"step one\r", "step two\r"} << "step one\nstep two\n";
        // The first CR ends "a" and the second ends an empty line; the LF that follows pairs with
        // that second CR, so the result is "a\n\nb".
        QTest::newRow("two CRs then LF") << QStringList{"a\r", "\r", "\nb"} << "a\n\nb";
        // The first LF completes the CR before it; the second LF stands alone and makes the empty
        // line.
        QTest::newRow("LF read alone after CR") << QStringList{"a\r", "\n", "\n", "b"} << "a\n\nb";
        // Text between them breaks the pairing, so the later LF counts as its own line end.
        QTest::newRow("CR then text then LF") << QStringList{"a\r", "b", "\nc"} << "a\nb\nc";
    }

    void lineEnds()
    {
        QFETCH(QStringList, pieces);
        QFETCH(QString, shown);

        QTextBrowser browser;
        for (const QString &piece : pieces)
            appendFirmwareReport(&browser, piece);
        QCOMPARE(browser.toPlainText(), shown);
    }

    // A cleared report forgets a CR that ended the previous run's text.
    void clearedReportStartsAfresh()
    {
        QTextBrowser browser;
        appendFirmwareReport(&browser, "done\r");
        browser.clear();
        // After clear(), this LF has no CR to pair with, so it shows as a leading line end.
        appendFirmwareReport(&browser, "\nnext");
        QCOMPARE(browser.toPlainText(), QString("\nnext"));
    }
};

QTEST_MAIN(TestFirmwareReport)
#include "tst_firmware_report.moc"
