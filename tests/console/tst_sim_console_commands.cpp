// The simulated supply answers every command the console's completion
// offers, for every model, as a supply would: with a value, an
// acknowledgement, or a refusal that names what is wrong, never as an
// unknown command. Its IOC shell lists its records.

#include <QTcpSocket>
#include <QtTest>

#include "console/consoledialog.h"
#include "sim/simulated_supply.h"

namespace {

// Builds a new simulator state for one model by applying that model's profile and setting
// privilegeLevel to 2 before any command is sent; callers get their own copy each time, so nothing
// carries over between rows.
SimState stateOf(const QString &model)
{
    SimState state;
    state.applyProfile(SimState::profile(model));
    state.privilegeLevel = 2;
    return state;
}

} // namespace

class TestSimConsoleCommands : public QObject
{
    Q_OBJECT

private slots:
    // One row per model, with the model string as the row name, so a failure report says which
    // model left commands unanswered.
    void completionIsAnswered_data()
    {
        QTest::addColumn<QString>("model");
        for (const char *model : {"KORV-MX", "KORV-MX-Q", "KORV-MX-3T4", "TELU"})
            QTest::newRow(model) << QString(model);
    }

    // Each command goes to a fresh state, so one command's side effects cannot change the next
    // one's answer. A command counts as unknown when its answer equals refusal(1), and the failure
    // message lists every such command separated by spaces.
    void completionIsAnswered()
    {
        QFETCH(QString, model);
        QStringList unknown;
        for (const QString &command : ConsoleDialog::commandsForModel(model)) {
            SimState state = stateOf(model);
            if (state.answer(command) == state.refusal(1))
                unknown << command;
        }
        QVERIFY2(unknown.isEmpty(), qPrintable(unknown.join(' ')));
    }

    // What some of them answer, and what they change.
    void answers_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("last");   // the answer to the last command

        QTest::newRow("help") << "KORV-MX" << QStringList{"HELP"} << "#HELP:VER MON MOFF ...";
        QTest::newRow("change log") << "TELU" << QStringList{"CHANGELOG"} << "#CHANGELOG:1.5.2 ...";
        // After MWI:2 and MON, the averaged reading is expected back as 2.000000; numeric answers
        // in these rows are printed with six decimals.
        QTest::newRow("averaged reading") << "KORV-MX" << QStringList{"MWI:2", "MON", "MRIA"}
                                          << "#MRIA:2.000000";
        QTest::newRow("limits") << "KORV-MX" << QStringList{"MLIMITS"}
                                << "#MLIMITS:-80.000000:80.000000:-20.000000:20.000000";
        QTest::newRow("parallel mode") << "KORV-MX" << QStringList{"PMODE:SLAVE", "MSLAVESTATE"}
                                       << "#MSLAVESTATE:1";
        // The refusal code tells the cause: an unrecognised value gives #NAK:2, a missing value
        // #NAK:4, a non-numeric one #NAK:12, and a feature the model lacks #NAK:25.
        QTest::newRow("unknown parallel mode") << "KORV-MX" << QStringList{"PMODE:BOSS"} << "#NAK:2";
        QTest::newRow("watchdog") << "KORV-MX" << QStringList{"MWD:30", "MWD:?"} << "#MWD:30";
        QTest::newRow("watchdog without time") << "KORV-MX" << QStringList{"MWD:"} << "#NAK:4";
        QTest::newRow("display") << "TELU" << QStringList{"TFT:OFF", "TFT"} << "#TFT:OFF";
        // The value sent with MSIGPU is expected to appear in memory cell 74, read back as
        // "#MRG:74:-1".
        QTest::newRow("pull-up in memory") << "KORV-MX" << QStringList{"MSIGPU:-1", "MRG:74"}
                                           << "#MRG:74:-1";
        QTest::newRow("SFP adapter") << "KORV-MX" << QStringList{"SFP:ADAPTER:ENABLE", "SFP:ADAPTER:?"}
                                     << "#SFP:ADAPTER:ENABLED";
        QTest::newRow("SFP on a model without") << "TELU" << QStringList{"SFP:INFO"} << "#NAK:25";
        QTest::newRow("trigger mode") << "TELU" << QStringList{"TRIG:NEG", "TRIG"} << "#TRIG:NEG";
        QTest::newRow("trigger level") << "TELU" << QStringList{"TRIG:LEVEL:1.5", "TRIG:LEVEL"}
                                       << "#TRIG:LEVEL:1.500000";
        QTest::newRow("trigger level no number") << "TELU" << QStringList{"TRIG:LEVEL:x"} << "#NAK:12";
        // The password rows check that a password set with SETPSW is then accepted, and that
        // RESETPSW restores PS-ADMIN so the old one is accepted again.
        QTest::newRow("password changed")
            << "KORV-MX" << QStringList{"SETPSW:NEW-ADMIN", "PASSWORD:NEW-ADMIN"} << "#AK";
        QTest::newRow("password put back")
            << "KORV-MX" << QStringList{"SETPSW:NEW-ADMIN", "RESETPSW", "PASSWORD:PS-ADMIN"} << "#AK";
        QTest::newRow("auxiliary input") << "KORV-MX-3T4" << QStringList{"MRAUX:2"}
                                         << "#MRAUX:2:0.000000";
        QTest::newRow("auxiliary input elsewhere") << "KORV-MX" << QStringList{"MRAUX:1"} << "#NAK:25";
        QTest::newRow("feed-forward") << "TELU" << QStringList{"FF:ON", "FF"} << "#FF:ON";
        // The database text defines two records, dbl in the IOC console lists their names, and
        // EPICS:LOG returns the whole log: the startup line, the echoed prompt and command, then
        // the names in definition order.
        QTest::newRow("IOC records")
            << "KORV-MX"
            << QStringList{"EPICS:DB:record(ai, \"PS:CURRENT\") {}\nrecord(bo,\"PS:ON\") {}",
                           "EPICS:CONSOLE:dbl", "EPICS:LOG"}
            << "#EPICS:LOG:IOC running\nepics> dbl\nPS:CURRENT\nPS:ON";
    }

    // Only the reply to the last command is kept; earlier replies are overwritten and exist only
    // to change the state being checked.
    void answers()
    {
        QFETCH(QString, model);
        QFETCH(QStringList, commands);
        QFETCH(QString, last);
        SimState state = stateOf(model);
        QByteArray reply;
        for (const QString &command : commands)
            reply = state.answer(command);
        // "..." at the end stands for the rest of a long answer.
        if (last.endsWith("..."))
            QVERIFY2(reply.startsWith(last.chopped(3).toUtf8()), reply.constData());
        else
            QCOMPARE(QString::fromUtf8(reply), last);
    }

    // "EXIT" ends the console session after its answer.
    void exitClosesTheSession()
    {
        // A real SimulatedSupply over TCP is used here instead of SimState, because closing the
        // session happens at the socket level.
        SimulatedSupply sim;
        QVERIFY(sim.start());
        QTcpSocket socket;
        socket.connectToHost(sim.address(), sim.port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("EXIT\r\n");
        // QTRY keeps processing events until the peer closes; readAll afterwards must still hold
        // "#AK\r\n", showing the answer was sent before the close.
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 5000);
        QCOMPARE(socket.readAll(), QByteArray("#AK\r\n"));
    }
};

QTEST_MAIN(TestSimConsoleCommands)
#include "tst_sim_console_commands.moc"
