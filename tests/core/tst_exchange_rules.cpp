// How one exchange settles, given the lines that come after its request:
// its own line, a stand-in, a query sent behind it to prove the order, or
// the status word that query reads.

#include "device/exchange_rules.h"
#include "device/line_rules.h"

#include <QtTest>

namespace {

ReplyLedger::Expect expectOf(QChar code)
{
    if (code == QLatin1Char('A'))
        return ReplyLedger::Expect::Acknowledge;
    if (code == QLatin1Char('F'))
        return ReplyLedger::Expect::FileText;
    return ReplyLedger::Expect::Value;
}

} // namespace

class TestExchangeRules : public QObject
{
    Q_OBJECT

private slots:
    void settles_data();
    void settles();
};

void TestExchangeRules::settles_data()
{
    // "V:MRI" a query of MRI, "A:MOFF" a command, "F:EPICS:DB" a file read.
    QTest::addColumn<QString>("request");
    // Value queries owed before it (their echoes); "!": given up by now.
    QTest::addColumn<QStringList>("owed");
    // Query in front of it; "?": the one the ledger chooses.
    QTest::addColumn<QString>("lead");
    QTest::addColumn<QString>("follow");    // query behind it from the start
    QTest::addColumn<bool>("statusDecides");
    // The lines after the request; "<end>": its wait ends; "<lead>" and
    // "<follow>": the echo of the query in front of it, behind it.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("sentBehind"); // queries the rules send behind it
    QTest::addColumn<QString>("outcome");        // "reply:<line>", "none"

    const QStringList none;
    QTest::newRow("own echo") << "V:MRI" << none << "" << "" << false
                              << QStringList{"#MRI:1.5"} << none << "reply:#MRI:1.5";
    QTest::newRow("acknowledge") << "A:MON" << none << "" << "" << false << QStringList{"#AK"} << none
                                 << "reply:#AK";
    QTest::newRow("a notice of an unknown name stands in when the wait ends")
        << "V:MRI" << none << "" << "" << false << QStringList{"#STATUS:ALARM", "<end>"} << none
        << "reply:#STATUS:ALARM";
    QTest::newRow("a line of a command name never stands in")
        << "V:MRI" << none << "" << "" << false << QStringList{"#MRT:3", "<end>"} << none << "none";
    QTest::newRow("a notice loses the step: the query behind proves the acknowledge")
        << "A:MON" << none << "" << "" << false << QStringList{"#STATUS:ALARM", "#AK", "#MST:0"}
        << QStringList{"MST"} << "reply:#AK";
    QTest::newRow("an owed reply is dropped, the own one settles")
        << "V:MRI" << QStringList{"MRT"} << "" << "" << false << QStringList{"#MRT:3", "#MRI:2"} << none
        << "reply:#MRI:2";
    QTest::newRow("behind the query in front")
        << "V:MRI" << QStringList{"MRT"} << "MST" << "" << false << QStringList{"#MST:0", "#MRI:2"} << none
        << "reply:#MRI:2";
    QTest::newRow("an empty file is proven by the query behind")
        << "F:EPICS:DB" << none << "" << "" << false << QStringList{"", "#MST:0"} << QStringList{"MST"}
        << "reply:";
    // An owed query could have taken an echo-less line as well: the last
    // line is the request's only when there is one line more than owed.
    QTest::newRow("one echo-less line behind an owed query tells nothing")
        << "A:MON" << QStringList{"MRT"} << "" << "" << false << QStringList{"#AK", "#MST:0"}
        << QStringList{"MST"} << "none";
    QTest::newRow("one line more than owed: the last is the request's")
        << "A:MON" << QStringList{"MRT"} << "" << "" << false << QStringList{"#NAK:5", "#AK", "#MST:0"}
        << QStringList{"MST"} << "reply:#AK";
    QTest::newRow("switch-off: bit 13 decides an acknowledge that cannot be told apart")
        << "A:MOFF" << QStringList{"MRT"} << "" << "MST" << true << QStringList{"#AK", "#MST:2001"} << none
        << "reply:#AK";
    // The refusal may be the owed query's: the switch-off failed, with no
    // code of its own.
    QTest::newRow("switch-off: output still on, a refusal that may be the owed one's")
        << "A:MOFF" << QStringList{"MRT"} << "" << "MST" << true << QStringList{"#NAK:5", "#MST:1"} << none
        << "reply:";
    QTest::newRow("switch-off: output still on, one refusal more than owed keeps its code")
        << "A:MOFF" << QStringList{"MRT"} << "" << "MST" << true << QStringList{"#AK", "#NAK:5", "#MST:1"} << none
        << "reply:#NAK:5";
    // The owed query's echo comes after the acknowledge: that one is older
    // than the switch-off's reply, and the status word tells (on: failed).
    QTest::newRow("switch-off: a line before an owed query's echo is none of its")
        << "A:MOFF" << QStringList{"MST"} << "" << "MPLST" << true
        << QStringList{"#AK", "#MST:0", "#MPLST:1.0:2.0:1"} << none << "reply:";
    QTest::newRow("switch-off: output still on, no refusal")
        << "A:MOFF" << QStringList{"MRT"} << "" << "MST" << true << QStringList{"#AK", "#MST:1"} << none
        << "reply:";
    // The supply answers in order: a line of the request's name before the
    // echo of the query in front of it is the late line of one given up.
    QTest::newRow("a given-up request's late echo never passes for the new one")
        << "V:VER" << QStringList{"VER!"} << "?" << "" << false
        << QStringList{"#VER:OLD", "<lead>", "#VER:NEW"} << none << "reply:#VER:NEW";
    // A query given up lends its name to no query that proves the step:
    // its late line, and a bare line end behind it, prove no file empty.
    QTest::newRow("a given-up query's late echo proves no file empty")
        << "F:EPICS:DB" << QStringList{"MST!"} << "?" << "" << false
        << QStringList{"#MST:OLD", "", "<lead>", "record", "<follow>"} << none << "reply:record";
    QTest::newRow("nothing comes") << "A:MON" << none << "" << "" << false << QStringList{"<end>"} << none
                                   << "none";
}

void TestExchangeRules::settles()
{
    QFETCH(QString, request);
    QFETCH(QStringList, owed);
    QFETCH(QString, lead);
    QFETCH(QString, follow);
    QFETCH(bool, statusDecides);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, sentBehind);
    QFETCH(QString, outcome);

    ReplyLedger ledger(nullptr, line_rules::echoes, {"MST", "MRID", "VER"});
    for (QString echo : owed) {
        const bool givenUp = echo.endsWith(QLatin1Char('!'));
        if (givenUp)
            echo.chop(1);
        ledger.markOwed(ledger.open(echo, ReplyLedger::Expect::Value), 0, givenUp ? 0 : 1000);
    }
    ledger.expire(0);
    const QString name = request.mid(2);
    if (lead == QLatin1String("?"))
        lead = ledger.resyncQuery(QStringView(), name);
    ExchangeRules rules(ledger, {name, name, expectOf(request.at(0)), lead, follow, statusDecides});
    QStringList sent;
    QString result = QStringLiteral("open");
    for (QString line : qAsConst(lines)) {
        if (line == QLatin1String("<lead>"))
            line = QStringLiteral("#%1:0").arg(lead);
        else if (line == QLatin1String("<follow>"))
            line = QStringLiteral("#%1:0").arg(sent.isEmpty() ? follow : sent.last());
        ExchangeRules::Verdict verdict;
        if (line == QLatin1String("<end>")) {
            verdict = rules.ended(10, 1000, 1000, false);
        } else {
            rules.join();
            verdict = rules.take(ledger.offer(line, 10), line, [line] { return line; });
        }
        if (verdict.kind == ExchangeRules::Verdict::Kind::SendFollow)
            sent << verdict.line;
        if (verdict.kind == ExchangeRules::Verdict::Kind::Reply)
            result = QStringLiteral("reply:") + verdict.line;
        else if (verdict.kind == ExchangeRules::Verdict::Kind::NoReply)
            result = QStringLiteral("none");
        if (result != QLatin1String("open"))
            break;
    }
    QCOMPARE(sent, sentBehind);
    QCOMPARE(result, outcome);
}

QTEST_GUILESS_MAIN(TestExchangeRules)
#include "tst_exchange_rules.moc"
