// The console's reply rules on their own: lines sent, lines received and
// waits that run out, with no socket and no clock, against what each line
// received is delivered as and what goes on the wire.

#include "device/console_rules.h"

#include <QtTest>

class TestConsoleRules : public QObject
{
    Q_OBJECT

private slots:
    void linesSettle_data();
    void linesSettle();
};

void TestConsoleRules::linesSettle_data()
{
    // Steps: "send CMD" (the owner sends), "line TEXT" (a line received,
    // without its CR LF), "wait" (the reply wait passes and the waits that
    // ran out end), "cut" (the reply under way got no line end in time),
    // "drop" (the owner stops waiting).
    QTest::addColumn<QStringList>("steps");
    // What happened, in order: "> LINE" written, "CMD <= TEXT" the answer
    // of CMD, "CMD += TEXT" more of its reply, "own TEXT" a line of nothing
    // sent, "unanswered CMD", "no reply". Lines of one message joined by
    // "|".
    QTest::addColumn<QStringList>("events");

    QTest::newRow("answered in time") << QStringList{"send MRI", "line #MRI:1.5"}
                                      << QStringList{"> MRI", "MRI <= #MRI:1.5"};
    QTest::newRow("answered in lower case")
        << QStringList{"send mri", "line #MRI:1.5"} << QStringList{"> mri", "mri <= #MRI:1.5"};
    QTest::newRow("a reply of several lines, then a notice")
        << QStringList{"send HELP", "line #HELP:VER", "line MRT MGC", "line #STATUS:ALARM", "line sensor 3"}
        << QStringList{"> HELP", "HELP <= #HELP:VER", "HELP += MRT MGC", "own #STATUS:ALARM", " += sensor 3"};
    // A line that names nothing sent costs the waiting line none of its
    // answer, whatever comes behind it.
    QTest::newRow("a notice before an acknowledgement")
        << QStringList{"send MWI:15", "line #STATUS:ALARM", "line #AK"}
        << QStringList{"> MWI:15", "own #STATUS:ALARM", "MWI:15 <= #AK"};
    QTest::newRow("a reading of no query sent before a refusal")
        << QStringList{"send MWV:90", "line #MST:1", "line #NAK:05"}
        << QStringList{"> MWV:90", "own #MST:1", "MWV:90 <= #NAK:05"};
    QTest::newRow("notices before a text answer")
        << QStringList{"send XYZ", "line #HELP:VER", "line #HELP:VER", "line text 1", "line text 2"}
        << QStringList{"> XYZ", "own #HELP:VER", "own #HELP:VER", "XYZ <= text 1", "XYZ += text 2"};
    QTest::newRow("a notice before a bare line end")
        << QStringList{"send XYZ", "line #STATUS:ALARM", "line ", "line #MST:0"}
        << QStringList{"> XYZ", "own #STATUS:ALARM", "> MST", "XYZ <= "};
    // A bare line end answers once the query behind it comes back with
    // nothing before its echo; a line the command takes before that echo
    // is its answer instead.
    QTest::newRow("a bare line end proven") << QStringList{"send XYZ", "line ", "line #MST:0"}
                                            << QStringList{"> XYZ", "> MST", "XYZ <= "};
    QTest::newRow("a bare line end, then the answer")
        << QStringList{"send MON", "line ", "line #AK", "line #MST:0"}
        << QStringList{"> MON", "> MST", "MON <= #AK"};
    // Out of step, a query goes in front of the next line; it is never the
    // line's own name nor an open line's, whatever the case.
    QTest::newRow("no reply, then the next line behind a query")
        << QStringList{"send MRT", "wait", "send MGC", "line #MRT:1", "line #MST:0", "line #MGC:0.5"}
        << QStringList{"> MRT", "no reply", "> MST", "> MGC", "MGC <= #MGC:0.5"};
    QTest::newRow("a lower-case query unanswered, then typed again")
        << QStringList{"send mst", "wait", "send mst", "line #MST:1", "line #VER:1", "line #MST:2"}
        << QStringList{"> mst", "no reply", "> VER", "> mst", "mst <= #MST:2"};
    QTest::newRow("a lower-case notice keeps its name out of the query")
        << QStringList{"send MRT", "wait", "line #mst:1", "send MGC", "line #VER:1", "line #MGC:0.5"}
        << QStringList{"> MRT", "no reply", "own #mst:1", "> VER", "> MGC", "MGC <= #MGC:0.5"};
    QTest::newRow("out of step, an answer without an echo is dropped")
        << QStringList{"send MON", "wait", "line #AK", "send MRT", "line #MST:0", "line #MRT:3"}
        << QStringList{"> MON", "no reply", "> MST", "> MRT", "MRT <= #MRT:3"};
    // The query in front goes unanswered: the line behind it goes out, and
    // the query's late echo later settles nothing shown.
    QTest::newRow("the query in front unanswered")
        << QStringList{"send MRT", "wait", "send MGC", "wait", "line #MGC:0.5"}
        << QStringList{"> MRT", "no reply", "> MST", "> MGC", "MGC <= #MGC:0.5"};
    QTest::newRow("a later line's answer ends the line before")
        << QStringList{"send EPICS:CONSOLE:dbl", "send EPICS:LOG", "line #EPICS:LOG:up", "line IOC running"}
        << QStringList{"> EPICS:CONSOLE:dbl", "> EPICS:LOG", "unanswered EPICS:CONSOLE:dbl",
                       "EPICS:LOG <= #EPICS:LOG:up", "EPICS:LOG += IOC running"};
    QTest::newRow("a reply without its line end in time")
        << QStringList{"send MRI", "cut", "send MRV", "line #MRV:2"}
        << QStringList{"> MRI", "no reply", "> MRV", "MRV <= #MRV:2"};
    // A late reply's rest is dropped; a line that names nothing sent after
    // it is no part of it.
    QTest::newRow("a notice after a late reply")
        << QStringList{"send HELP", "wait", "line #HELP:VER", "line MRT MGC", "line #STATUS:ALARM", "line sensor 3"}
        << QStringList{"> HELP", "no reply", "own #STATUS:ALARM", " += sensor 3"};
    QTest::newRow("dropped by the owner")
        << QStringList{"send HELP", "line #HELP:VER", "drop", "line more help", "line #STATUS:ALARM", "send MRI",
                       "line #MRI:1"}
        << QStringList{"> HELP", "HELP <= #HELP:VER", "own #STATUS:ALARM", "> MRI", "MRI <= #MRI:1"};
}

void TestConsoleRules::linesSettle()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, events);

    const int waitMs = 1000;
    ConsoleRules rules(waitMs);
    qint64 now = 0;
    QStringList happened;
    const auto wrote = [&](const QStringList &lines) {
        for (const QString &line : lines)
            happened << "> " + line;
    };
    const auto outcome = [&](const ConsoleRules::Outcome &o) {
        for (const QString &command : o.unanswered)
            happened << "unanswered " + command;
        if (o.owner == ConsoleRules::Outcome::Owner::NoReply)
            happened << "no reply";
    };
    for (const QString &step : steps) {
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        const QString arg = step.section(QLatin1Char(' '), 1);
        now += 10;
        QStringList writes;
        if (verb == "send") {
            wrote(rules.send(arg, now));
        } else if (verb == "line") {
            QVector<ConsoleRules::Message> messages;
            writes = rules.take(arg + "\r\n", {}, now, messages);
            for (const ConsoleRules::Message &m : messages) {
                QString text = m.text;
                text.chop(2);
                text.replace("\r\n", "|");
                switch (m.place) {
                case ConsoleRules::Message::Place::Answers:
                    happened << m.command + " <= " + text;
                    break;
                case ConsoleRules::Message::Place::Continues:
                    happened << m.command + " += " + text;
                    break;
                case ConsoleRules::Message::Place::OnItsOwn:
                    happened << "own " + text;
                    break;
                case ConsoleRules::Message::Place::Unanswered:
                    happened << "unanswered " + m.command;
                    break;
                }
            }
            wrote(writes);
        } else if (verb == "wait") {
            now += waitMs;
            QVERIFY(rules.nextDueMs() >= 0 && rules.nextDueMs() <= now);
            const ConsoleRules::Outcome o = rules.waitsRunOut(now, writes);
            outcome(o);
            wrote(writes);
        } else if (verb == "cut") {
            const ConsoleRules::Outcome o = rules.cutReply(ConsoleRules::Cut::Overdue, now, writes);
            outcome(o);
            wrote(writes);
        } else if (verb == "drop") {
            rules.dropReplies(now);
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }
    QCOMPARE(happened, events);
}

QTEST_GUILESS_MAIN(TestConsoleRules)
#include "tst_console_rules.moc"
