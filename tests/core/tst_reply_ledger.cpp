// Which request each line from the supply settles, given the requests sent
// and not yet settled.

#include "device/reply_ledger.h"

#include <QtTest>

namespace {

// The names a supply echoes, as the control connection knows them.
bool knownName(QStringView name)
{
    static const char *const names[] = {"MRI", "MRV", "MRT", "MRG", "MSRI", "MST", "MWI", "VER", "MRID", "MEM"};
    for (const char *n : names) {
        if (name == QLatin1String(n))
            return true;
    }
    return false;
}

// "V:MRI" a query of MRI, "A" an acknowledged command, "F" a file read,
// "C:MRI" a console line MRI; a trailing "!" marks it owed.
ReplyLedger::Id openCodedRequest(ReplyLedger &ledger, QString spec)
{
    const bool owed = spec.endsWith(QLatin1Char('!'));
    if (owed)
        spec.chop(1);
    const QChar kind = spec.at(0);
    const QString echo = spec.mid(2);
    ReplyLedger::Expect expect = ReplyLedger::Expect::Value;
    if (kind == QLatin1Char('A'))
        expect = ReplyLedger::Expect::Acknowledge;
    else if (kind == QLatin1Char('F'))
        expect = ReplyLedger::Expect::FileText;
    else if (kind == QLatin1Char('C'))
        expect = ReplyLedger::Expect::Anything;
    const ReplyLedger::Id id = ledger.open(echo, expect);
    if (owed)
        ledger.markOwed(id, 100, 1000);
    return id;
}

} // namespace

class TestReplyLedger : public QObject
{
    Q_OBJECT

private slots:
    void settles_data();
    void settles();
    void owedRequestsExpireByTime();
    void resyncOnlyForEcholessRepliesBehindOwedOnes();
    void resyncQueryAvoidsOpenEchoes();
};

void TestReplyLedger::settles_data()
{
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("lines");
    // Per line: "<index of the request it answers>/<how many earlier ones it
    // proved lost>", "-" for a stray line.
    QTest::addColumn<QStringList>("expected");

    using L = QStringList;
    QTest::newRow("in order") << L{"V:MRI", "V:MRV"} << L{"#MRI:1", "#MRV:2"} << L{"0/0", "1/0"};
    QTest::newRow("a later echo proves the earlier lost")
        << L{"V:MRI", "V:MRV", "V:MRT"} << L{"#MRT:3", "#MRI:1"} << L{"2/2", "-"};
    QTest::newRow("AK cannot answer a query") << L{"V:MRI!", "A"} << L{"#AK"} << L{"1/1"};
    QTest::newRow("AK settles the owed command first") << L{"A!", "A"} << L{"#AK", "#AK"} << L{"0/0", "1/0"};
    QTest::newRow("a refusal settles the oldest, owed or not")
        << L{"V:MRT!", "A"} << L{"#NAK:12", "#NAK:-2"} << L{"0/0", "1/0"};
    QTest::newRow("a refusal answers a query") << L{"V:MRI"} << L{"#NAK:5"} << L{"0/0"};
    QTest::newRow("another command's echo is stray") << L{"V:MRI"} << L{"#MRV:1", "#MRI:1"} << L{"-", "0/0"};
    QTest::newRow("another argument is stray") << L{"V:MRG:130"} << L{"#MRG:131:5", "#MRG:130:7"}
                                               << L{"-", "0/0"};
    QTest::newRow("an echo to an acknowledged command is stray") << L{"A"} << L{"#MRI:1", "#AK"}
                                                                 << L{"-", "0/0"};
    QTest::newRow("an unknown name is a text a query takes") << L{"V:MRI"} << L{"#FOO:bar"} << L{"0/0"};
    QTest::newRow("a bad acknowledge still settles its command") << L{"A"} << L{"#OK"} << L{"0/0"};
    QTest::newRow("the longer echo wins") << L{"V:MSRI", "V:MSRI:MAX"} << L{"#MSRI:5", "#MSRI:MAX:9"}
                                          << L{"0/0", "1/0"};
    QTest::newRow("the longer echo proves the shorter lost") << L{"V:MSRI", "V:MSRI:MAX"} << L{"#MSRI:MAX:9"}
                                                             << L{"1/1"};
    QTest::newRow("a padded echo") << L{"V:MRI"} << L{"# MRI :1"} << L{"0/0"};
    QTest::newRow("equal echoes in order") << L{"V:MRI!", "V:MRI"} << L{"#MRI:1", "#MRI:2"} << L{"0/0", "1/0"};
    QTest::newRow("a blank line answers no query") << L{"V:MRI"} << L{"", "#MRI:1"} << L{"-", "0/0"};
    QTest::newRow("a blank line is an empty file") << L{"F"} << L{""} << L{"0/0"};
    QTest::newRow("a file text may start with #") << L{"F"} << L{"#!../../bin/x"} << L{"0/0"};
    QTest::newRow("a file text may start like an echo") << L{"F"} << L{"#MRI:text"} << L{"0/0"};
    QTest::newRow("AK is no file text") << L{"F"} << L{"#AK", "\nrec\n"} << L{"-", "0/0"};
    QTest::newRow("a file read refused") << L{"F"} << L{"#NAK:3"} << L{"0/0"};
    QTest::newRow("an echo after a lost file read") << L{"F!", "V:MRI"} << L{"#MRI:1"} << L{"1/1"};
    QTest::newRow("nothing open: stray") << L{} << L{"#AK", "#NAK:1", "text", "#MRI:1"}
                                         << L{"-", "-", "-", "-"};
    QTest::newRow("console lines in order") << L{"C:MRI!", "C:MRI"} << L{"#MRI:1", "#MRI:2"} << L{"0/0", "1/0"};
    QTest::newRow("console: an unknown echo names nothing")
        << L{"C:MRI"} << L{"#MRV:5", "#MRI:2"} << L{"-", "0/0"};
    QTest::newRow("console: an echo by name only")
        << L{"C:MRI!", "C:MEM:0x10:R:UINT"} << L{"#MEM:0x10:123"} << L{"1/1"};
    QTest::newRow("a query needs its whole echo") << L{"V:MEM:0x10:R:UINT"} << L{"#MEM:0x10:123"} << L{"-"};
    QTest::newRow("console: echo-less lines settle the oldest")
        << L{"C:MRI!", "C:EPICS"} << L{"#NAK:07", "plain"} << L{"0/0", "1/0"};
    QTest::newRow("console: ten owed, all answered in order")
        << L{"C:MRI!", "C:MRI!", "C:MRI!", "C:MRI!", "C:MRI!", "C:MRI!", "C:MRI!", "C:MRI!", "C:MRI!", "C:MRI"}
        << L{"#MRI:0", "#MRI:1", "#MRI:2", "#MRI:3", "#MRI:4", "#MRI:5", "#MRI:6", "#MRI:7", "#MRI:8", "#MRI:9"}
        << L{"0/0", "1/0", "2/0", "3/0", "4/0", "5/0", "6/0", "7/0", "8/0", "9/0"};
}

void TestReplyLedger::settles()
{
    QFETCH(QStringList, requests);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, expected);

    ReplyLedger ledger(knownName);
    QVector<ReplyLedger::Id> ids;
    for (const QString &spec : requests)
        ids.append(openCodedRequest(ledger, spec));

    QStringList got;
    for (const QString &line : lines) {
        const ReplyLedger::Settlement s = ledger.offer(line);
        if (s.answered == 0) {
            got << QStringLiteral("-");
            continue;
        }
        got << QStringLiteral("%1/%2").arg(ids.indexOf(s.answered)).arg(s.lost);
        // The lost ones are exactly those sent before it and still open.
        QCOMPARE(ledger.lostIds().size(), s.lost);
        for (ReplyLedger::Id lost : ledger.lostIds()) {
            QVERIFY(ids.indexOf(lost) < ids.indexOf(s.answered));
            QVERIFY(!ledger.isOpen(lost));
        }
        QVERIFY(!ledger.isOpen(s.answered));
    }
    QCOMPARE(got, expected);
}

void TestReplyLedger::owedRequestsExpireByTime()
{
    ReplyLedger ledger(knownName);
    const auto a = ledger.open(QStringLiteral("MRI"), ReplyLedger::Expect::Value);
    const auto b = ledger.open(QString(), ReplyLedger::Expect::Acknowledge);
    const auto c = ledger.open(QStringLiteral("MRV"), ReplyLedger::Expect::Value);
    ledger.markOwed(a, 100, 500);
    ledger.markOwed(b, 200, 500);
    QCOMPARE(ledger.state(a), ReplyLedger::State::Owed);
    QCOMPARE(ledger.state(c), ReplyLedger::State::Awaiting);

    // Many owed entries are kept: the bound is time, not number.
    QCOMPARE(ledger.expire(599), 0);
    QCOMPARE(ledger.expire(600), 1);
    QCOMPARE(ledger.lostIds(), QVector<ReplyLedger::Id>{a});
    // One still awaiting its reply never expires.
    QCOMPARE(ledger.expire(100000), 1);
    QCOMPARE(ledger.lostIds(), QVector<ReplyLedger::Id>{b});
    QVERIFY(ledger.isOpen(c));
    QCOMPARE(ledger.owedCount(), 0);

    // An expired entry no longer takes a line: "#AK" for it is stray.
    QCOMPARE(ledger.offer(QStringLiteral("#AK")).answered, ReplyLedger::Id(0));
    QCOMPARE(ledger.offer(QStringLiteral("#MRV:1")).answered, c);
}

void TestReplyLedger::resyncOnlyForEcholessRepliesBehindOwedOnes()
{
    ReplyLedger ledger(knownName);
    QVERIFY(!ledger.resyncNeeded(ReplyLedger::Expect::Acknowledge));
    const auto a = ledger.open(QStringLiteral("MRT"), ReplyLedger::Expect::Value);
    // Awaiting is not owed: the caller is still reading its reply.
    QVERIFY(!ledger.resyncNeeded(ReplyLedger::Expect::FileText));
    ledger.markOwed(a, 100, 1000);
    QVERIFY(ledger.resyncNeeded(ReplyLedger::Expect::Acknowledge));
    QVERIFY(ledger.resyncNeeded(ReplyLedger::Expect::FileText));
    QVERIFY(ledger.resyncNeeded(ReplyLedger::Expect::Anything));
    QVERIFY(!ledger.resyncNeeded(ReplyLedger::Expect::Value));

    // The resync's echo settles everything before it.
    const QString q = ledger.resyncQuery();
    const auto r = ledger.open(q, ReplyLedger::Expect::Value);
    const auto s = ledger.offer(QStringLiteral("#%1:0").arg(q));
    QCOMPARE(s.answered, r);
    QCOMPARE(ledger.lostIds(), QVector<ReplyLedger::Id>{a});
    QVERIFY(!ledger.resyncNeeded(ReplyLedger::Expect::Acknowledge));
}

void TestReplyLedger::resyncQueryAvoidsOpenEchoes()
{
    ReplyLedger ledger(knownName);
    const QString first = ledger.resyncQuery();
    QVERIFY(!first.isEmpty());
    ledger.open(first, ReplyLedger::Expect::Value);
    const QString second = ledger.resyncQuery();
    QVERIFY(!second.isEmpty());
    QVERIFY(second != first);
    ledger.open(second, ReplyLedger::Expect::Value);
    const QString third = ledger.resyncQuery();
    QVERIFY(third != first && third != second);
}

QTEST_APPLESS_MAIN(TestReplyLedger)
#include "tst_reply_ledger.moc"
