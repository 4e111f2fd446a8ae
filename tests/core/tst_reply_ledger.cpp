// Which request each line from the supply settles, given the requests sent
// and not yet settled.

#include "device/reply_ledger.h"

#include <QtTest>

#include <any>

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
// "C:MRI" a console line MRI, "R:MST" a query sent to prove the step; a
// trailing "!" marks it owed (its wait ran out), a trailing "^" sent right
// behind the request before it (its lead).
ReplyLedger::Id openCodedRequest(ReplyLedger &ledger, QString code, ReplyLedger::Id previous)
{
    bool owed = false;
    bool behind = false;
    while (code.endsWith(QLatin1Char('!')) || code.endsWith(QLatin1Char('^'))) {
        (code.endsWith(QLatin1Char('!')) ? owed : behind) = true;
        code.chop(1);
    }
    const QChar kind = code.at(0);
    const QString echo = code.mid(2);
    ReplyLedger::Expect expect = ReplyLedger::Expect::Value;
    if (kind == QLatin1Char('A'))
        expect = ReplyLedger::Expect::Acknowledge;
    else if (kind == QLatin1Char('F'))
        expect = ReplyLedger::Expect::FileText;
    else if (kind == QLatin1Char('C'))
        expect = ReplyLedger::Expect::Anything;
    else if (kind == QLatin1Char('R'))
        expect = ReplyLedger::Expect::Resync;
    const ReplyLedger::Id id = ledger.openBehind(behind ? previous : 0, echo, expect);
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
    void payloadStaysWithItsRequest();
    void resyncQueryAvoidsOpenEchoesAndStrays();
    void resyncStaysPossible();
};

void TestReplyLedger::settles_data()
{
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("lines"); // "<expire>": the owed ones' hold has passed
    // Per line: "<index of the request it answers>/<how many earlier ones it
    // proved lost>", "-" for none, "e<index>" for a bare line end a file
    // read may take once proven, "+e<index>" behind an answer for a file
    // read proven empty, "x<count>" for requests expired; " lost" when the
    // step is lost after it.
    QTest::addColumn<QStringList>("expected");

    using L = QStringList;
    // In step: echoes and, in order, lines without one.
    QTest::newRow("in order") << L{"V:MRI", "V:MRV"} << L{"#MRI:1", "#MRV:2"} << L{"0/0", "1/0"};
    QTest::newRow("a later echo proves the earlier lost")
        << L{"V:MRI", "V:MRV", "V:MRT"} << L{"#MRT:3", "#MRI:1"} << L{"2/2", "-"};
    QTest::newRow("a refusal answers the oldest") << L{"V:MRI", "A"} << L{"#NAK:5", "#AK"} << L{"0/0", "1/0"};
    QTest::newRow("an unknown name is a text a query takes") << L{"V:MRI"} << L{"#FOO:bar"} << L{"0/0"};
    QTest::newRow("a bad acknowledge still settles its command") << L{"A"} << L{"#OK"} << L{"0/0"};
    QTest::newRow("the longer echo wins") << L{"V:MSRI", "V:MSRI:MAX"} << L{"#MSRI:5", "#MSRI:MAX:9"}
                                          << L{"0/0", "1/0"};
    QTest::newRow("the longer echo proves the shorter lost") << L{"V:MSRI", "V:MSRI:MAX"} << L{"#MSRI:MAX:9"}
                                                             << L{"1/1"};
    QTest::newRow("a padded echo") << L{"V:MRI"} << L{"# MRI :1"} << L{"0/0"};
    QTest::newRow("a file text may start with #") << L{"F"} << L{"#!../../bin/x"} << L{"0/0"};
    QTest::newRow("a file read refused") << L{"F"} << L{"#NAK:3"} << L{"0/0"};
    QTest::newRow("a blank line answers no query and counts for nothing")
        << L{"V:MRI", "A"} << L{"", "#MRI:1", "", "#AK"} << L{"-", "0/0", "-", "1/0"};
    QTest::newRow("nothing open: tied to nothing, nothing out of step")
        << L{} << L{"#AK", "#NAK:1", "text", "#MRI:1"} << L{"-", "-", "-", "-"};

    // Stray lines lose the step; an echo brings it back.
    QTest::newRow("another command's echo") << L{"V:MRI"} << L{"#MRV:1", "#MRI:1"} << L{"- lost", "0/0"};
    QTest::newRow("another argument") << L{"V:MRG:130"} << L{"#MRG:131:5", "#MRG:130:7"} << L{"- lost", "0/0"};
    QTest::newRow("an echo to an acknowledged command")
        << L{"A"} << L{"#MRI:1", "#AK"} << L{"- lost", "- lost"};
    QTest::newRow("an acknowledge to a query") << L{"V:MRI", "A"} << L{"#AK", "#NAK:5", "#MRI:1", "#AK"}
                                               << L{"- lost", "- lost", "0/0", "1/0"};
    QTest::newRow("a stray line, then a refusal") << L{"V:MRI"} << L{"#MRT:1", "#NAK:5"}
                                                  << L{"- lost", "- lost"};
    QTest::newRow("a single echo line is no file text")
        << L{"F"} << L{"#MRI:text", "record"} << L{"- lost", "- lost"};
    QTest::newRow("an acknowledge is no file text") << L{"F"} << L{"#AK"} << L{"- lost"};

    // Owed and expired requests lose the step; the resync query's echo
    // proves it, and only then is a line without an echo tied by order.
    QTest::newRow("an owed query and a command: the acknowledge is nobody's")
        << L{"V:MRI!", "A"} << L{"#AK", "#NAK:5"} << L{"- lost", "- lost"};
    QTest::newRow("a refusal behind the resync query is the next request's")
        << L{"V:MRT!", "R:MST", "V:MGC"} << L{"#NAK:12", "#MST:0", "#NAK:5"} << L{"- lost", "1/1", "2/0"};
    QTest::newRow("the resync query takes its echo alone")
        << L{"V:MRT!", "R:MST", "A"} << L{"plain", "#AK", "#NAK:2", "#MST:1", "#AK"}
        << L{"- lost", "- lost", "- lost", "1/1", "2/0"};
    QTest::newRow("an owed request's late echo") << L{"V:MRT!", "A"} << L{"#MRT:31.5", "#AK"} << L{"0/0", "1/0"};
    QTest::newRow("equal echoes, the owed one first")
        << L{"V:MRI!", "V:MRI"} << L{"#MRI:1", "#MRI:2"} << L{"0/0", "1/0"};
    QTest::newRow("an expired request") << L{"V:MRI!", "A"} << L{"<expire>", "#AK", "#MRI:1"}
                                        << L{"x1 lost", "- lost", "- lost"};

    // The supply answers in order: a line of a request's name that comes
    // before the echo of the query written in front of it is older than
    // that query, the late line of a request given up; it settles nothing
    // from there on.
    QTest::newRow("behind its lead: an older line of its name is stray")
        << L{"R:MST", "V:VER^"} << L{"#VER:OLD", "#MST:0", "#VER:NEW"} << L{"- lost", "0/0", "1/0"};
    // The echo of a query proving the step is its own: everything before
    // it is settled, an unanswered lead too.
    QTest::newRow("behind its lead: a query sent after it still proves the step")
        << L{"R:MST", "V:VER^", "R:MRID"} << L{"#MRID:1", "#VER:1"} << L{"2/2", "-"};
    QTest::newRow("behind an owed lead: a new lead's echo settles it and what is behind it")
        << L{"R:MST!", "V:VER^!", "R:MRID", "V:VER^"} << L{"#MRID:0", "#VER:1"} << L{"2/2", "3/0"};
    QTest::newRow("behind its lead: its own echo before the lead's waits for its own")
        << L{"R:MST", "V:VER^"} << L{"#VER:1", "#NAK:4"} << L{"- lost", "- lost"};
    QTest::newRow("behind an owed lead: the owed request's late line waits for it too")
        << L{"R:MST!", "V:VER^!", "R:MRID", "V:VER^"} << L{"#VER:OLD", "#MST:0", "#VER:1", "#MRID:0", "#VER:2"}
        << L{"- lost", "0/0 lost", "1/0", "2/0", "3/0"};
    QTest::newRow("an owed request not behind a lead takes its late line")
        << L{"V:VER!", "R:MST", "V:VER^"} << L{"#VER:OLD", "#MST:0", "#VER:NEW"} << L{"0/0", "1/0", "2/0"};

    // A bare line end and a file read: the empty file once the query behind
    // it proves that nothing else came.
    QTest::newRow("an empty file, proven") << L{"F", "R:MST"} << L{"", "#MST:0", "#AK"}
                                           << L{"e0 lost", "1/0+e0", "-"};
    QTest::newRow("a text after a bare line end is the file")
        << L{"F", "R:MST"} << L{"", "record", "#MST:0"} << L{"e0 lost", "0/0 lost", "1/0"};
    QTest::newRow("a refusal after a bare line end is the file read's")
        << L{"F", "R:MST"} << L{"", "#NAK:3", "#MST:0"} << L{"e0 lost", "0/0 lost", "1/0"};
    QTest::newRow("an acknowledge after a bare line end is nobody's")
        << L{"F", "R:MST"} << L{"", "#AK", "#MST:0"} << L{"e0 lost", "- lost", "1/0+e0"};

    // Console lines: an empty line answers once proven, like an empty file;
    // an echo by name is enough.
    QTest::newRow("console: an empty line, proven") << L{"C:XYZ", "R:MST"} << L{"", "#MST:0"}
                                                    << L{"e0 lost", "1/0+e0"};
    QTest::newRow("console: a bare line end, then the answer")
        << L{"C:HELP", "R:MST"} << L{"", "help line 1", "#MST:0"} << L{"e0 lost", "0/0 lost", "1/0"};
    QTest::newRow("console: an acknowledge after a bare line end")
        << L{"C:MON", "R:MST"} << L{"", "#AK", "#MST:0"} << L{"e0 lost", "0/0 lost", "1/0"};
    QTest::newRow("console: another line waits, the line after a bare line end is nobody's")
        << L{"C:A", "C:B", "R:MST"} << L{"", "#AK", "#MST:0"} << L{"e0 lost", "- lost", "2/1+e0"};
    QTest::newRow("console: a refusal without its code answers") << L{"C:XYZ", "C:NAKED"} << L{"#NAK", "#NAKED:1"}
                                                                   << L{"0/0", "1/0"};
    QTest::newRow("console: an echo by name only") << L{"C:MEM:0x10:R:UINT"} << L{"#MEM:0x10:123"} << L{"0/0"};
    QTest::newRow("a query needs its whole echo") << L{"V:MEM:0x10:R:UINT"} << L{"#MEM:0x10:123"} << L{"- lost"};
    QTest::newRow("console: an unknown echo is stray") << L{"C:MRI"} << L{"#MRV:5", "#MRI:2"} << L{"- lost", "0/0"};
    QTest::newRow("console: a repeated answer")
        << L{"C:MRV", "C:MRT"} << L{"#MRI:1.5", "#MRV:2.5", "#MRT:3"} << L{"- lost", "0/0", "1/0"};
    QTest::newRow("console: ten owed, all answered in order")
        << L{"C:MRI!", "C:MRI!", "C:MRI!", "C:MRI!", "C:MRI!", "C:MRI!", "C:MRI!", "C:MRI!", "C:MRI!", "C:MRI"}
        << L{"#MRI:0", "#MRI:1", "#MRI:2", "#MRI:3", "#MRI:4", "#MRI:5", "#MRI:6", "#MRI:7", "#MRI:8", "#MRI:9"}
        << L{"0/0 lost", "1/0 lost", "2/0 lost", "3/0 lost", "4/0 lost", "5/0 lost", "6/0 lost", "7/0 lost",
             "8/0", "9/0"};
}

void TestReplyLedger::settles()
{
    QFETCH(QStringList, requests);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, expected);

    ReplyLedger ledger(knownName);
    QVector<ReplyLedger::Id> ids;
    for (const QString &code : requests)
        ids.append(openCodedRequest(ledger, code, ids.isEmpty() ? 0 : ids.last()));

    QStringList got;
    for (const QString &line : lines) {
        QString token;
        if (line == QLatin1String("<expire>")) {
            token = QStringLiteral("x%1").arg(ledger.expire(5000));
        } else {
            const ReplyLedger::Settlement s = ledger.offer(line);
            if (s.emptyFor != 0)
                token = QStringLiteral("e%1").arg(ids.indexOf(s.emptyFor));
            else if (s.answered == 0)
                token = QStringLiteral("-");
            else
                token = QStringLiteral("%1/%2").arg(ids.indexOf(s.answered)).arg(s.lost);
            for (ReplyLedger::Id empty : ledger.emptiedIds())
                token += QStringLiteral("+e%1").arg(ids.indexOf(empty));
            if (s.answered != 0) {
                // The lost ones are exactly those sent before it and still open.
                QCOMPARE(ledger.lostIds().size(), s.lost);
                for (ReplyLedger::Id lost : ledger.lostIds()) {
                    QVERIFY(ids.indexOf(lost) < ids.indexOf(s.answered));
                    QVERIFY(!ledger.isOpen(lost));
                }
                QVERIFY(!ledger.isOpen(s.answered));
            }
            // A line that ties to nothing while requests are open is stray,
            // except a bare line end.
            QCOMPARE(s.stray, s.answered == 0 && s.emptyFor == 0 && !line.isEmpty() && ledger.openCount() > 0
                                  && !ledger.stepKnown());
        }
        if (!ledger.stepKnown())
            token += QStringLiteral(" lost");
        got << token;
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

// The caller's data rides with its request until the request is settled.
void TestReplyLedger::payloadStaysWithItsRequest()
{
    ReplyLedger ledger(knownName);
    const auto a = ledger.open(QStringLiteral("MRI"), ReplyLedger::Expect::Value, QStringLiteral("first"));
    const auto b = ledger.open(QString(), ReplyLedger::Expect::Acknowledge, 7);
    *ledger.payload(b) = 8;
    QCOMPARE(std::any_cast<QString>(*ledger.payload(a)), QStringLiteral("first"));
    QCOMPARE(ledger.openIds(), (QVector<ReplyLedger::Id>{a, b}));
    QCOMPARE(ledger.offer(QStringLiteral("#MRI:1")).answered, a);
    QVERIFY(ledger.payload(a) == nullptr);
    QCOMPARE(std::any_cast<int>(*ledger.payload(b)), 8);
}

void TestReplyLedger::resyncQueryAvoidsOpenEchoesAndStrays()
{
    const QStringList candidates{"MST", "VER", "MRID"};
    ReplyLedger ledger(knownName, nullptr, candidates);
    const QString first = ledger.resyncQuery();
    QVERIFY(candidates.contains(first));
    ledger.open(first, ReplyLedger::Expect::Resync);
    const QString second = ledger.resyncQuery();
    QVERIFY(candidates.contains(second));
    QVERIFY(second != first);
    ledger.open(second, ReplyLedger::Expect::Resync);
    const QString third = ledger.resyncQuery();
    QVERIFY(third != first && third != second);
    // Never the name of the request it goes with.
    QCOMPARE(ledger.resyncQuery(QString(), third), QString());

    // A query whose name came as a stray line lately could be answered by
    // the next such line: another one goes.
    ReplyLedger fresh(knownName, nullptr, candidates);
    QCOMPARE(fresh.resyncQuery(QStringLiteral("VER")), QStringLiteral("VER"));
    QCOMPARE(fresh.resyncQuery(QStringLiteral("MST"), QStringLiteral("MST")), QStringLiteral("VER"));
    fresh.open(QStringLiteral("MRI"), ReplyLedger::Expect::Value);
    fresh.offer(QStringLiteral("#MST:0"));
    QVERIFY(fresh.resyncQuery() != QStringLiteral("MST"));
    QVERIFY(fresh.resyncQuery(QStringLiteral("MST")) != QStringLiteral("MST"));
    fresh.clear();
    QVERIFY(fresh.stepKnown());
    QCOMPARE(fresh.resyncQuery(QStringLiteral("MST")), QStringLiteral("MST"));
    // No candidates given: none to choose.
    QCOMPARE(ReplyLedger(knownName).resyncQuery(), QString());
}

// Stray names keep a candidate out only for the hold; the late answer of a
// query the ledger gave up is no stray name at all. Every candidate seen
// once as a stray line leaves resync possible again after the hold.
void TestReplyLedger::resyncStaysPossible()
{
    const QStringList candidates{"MST", "VER", "MRID"};
    ReplyLedger ledger(knownName, nullptr, candidates);
    ledger.setStrayNameHoldMs(1000);
    ledger.open(QStringLiteral("MRI"), ReplyLedger::Expect::Value);
    ledger.offer(QStringLiteral("#MST:0"), 100);
    ledger.offer(QStringLiteral("#VER:X"), 110);
    ledger.offer(QStringLiteral("#MRID:42"), 120);
    QCOMPARE(ledger.resyncQuery(), QString());
    ledger.expire(1105);
    QCOMPARE(ledger.resyncQuery(), QStringLiteral("MST"));
    ledger.expire(1125);
    QCOMPARE(ledger.resyncQuery(QStringLiteral("MRID")), QStringLiteral("MRID"));

    // The program's own resync query, given up, answers late: its name stays
    // usable.
    ReplyLedger own(knownName, nullptr, candidates);
    own.setStrayNameHoldMs(1000);
    const auto q = own.open(QStringLiteral("MST"), ReplyLedger::Expect::Resync);
    own.markOwed(q, 0, 200);
    QCOMPARE(own.expire(300), 1);
    own.open(QStringLiteral("MRI"), ReplyLedger::Expect::Value);
    // Until its late line comes, no query goes under its name: that line
    // would settle it.
    QCOMPARE(own.resyncQuery(QStringLiteral("MST")), QStringLiteral("VER"));
    QCOMPARE(own.offer(QStringLiteral("#MST:1"), 320).answered, ReplyLedger::Id(0));
    QCOMPARE(own.resyncQuery(QStringLiteral("MST")), QStringLiteral("MST"));

    // A late line that does not come keeps the name out, however long,
    // until an echo that can only be its own request's shows that every
    // older line has come: a proving query's, or a query's whose name no
    // request given up shares. The echo of a name given up proves nothing.
    const QStringList echoes{"#MRID:x", "#MRI:1", "#VER:1"};
    for (const QString &echo : echoes) {
        ReplyLedger given(knownName, nullptr, candidates);
        given.setStrayNameHoldMs(1000);
        given.markOwed(given.open(QStringLiteral("MST"), ReplyLedger::Expect::Value), 0, 200);
        given.markOwed(given.open(QStringLiteral("VER"), ReplyLedger::Expect::Value), 0, 200);
        QCOMPARE(given.expire(300), 2);
        QCOMPARE(given.resyncQuery(QStringLiteral("MST")), QStringLiteral("MRID"));
        QCOMPARE(given.resyncQuery(QStringLiteral("VER"), QStringLiteral("MRID")), QString());
        given.expire(100000);
        QCOMPARE(given.resyncQuery(QStringLiteral("MST")), QStringLiteral("MRID"));
        const QString name = echo.mid(1).section(QLatin1Char(':'), 0, 0);
        const auto id = given.open(name, name == QLatin1String("MRID") ? ReplyLedger::Expect::Resync
                                                                    : ReplyLedger::Expect::Value);
        QCOMPARE(given.offer(echo, 100010).answered, id);
        QCOMPARE(given.resyncQuery(QStringLiteral("MST")),
                 name == QLatin1String("VER") ? QStringLiteral("MRID") : QStringLiteral("MST"));
    }
}

QTEST_APPLESS_MAIN(TestReplyLedger)
#include "tst_reply_ledger.moc"
