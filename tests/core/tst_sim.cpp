// The simulated supply behaves like a supply: state, identity per model,
// several connections, and the connection faults tests rely on.

#include "device/ps_comm.h"
#include "sim/simulated_supply.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

struct Client
{
    QTcpSocket socket;
    std::unique_ptr<PS_Comm> comm;

    bool open(SimulatedSupply &sim, int waitMs = 500)
    {
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), sim.port());
        if (!socket.waitForConnected(2000))
            return false;
        comm = std::make_unique<PS_Comm>(&socket, waitMs);
        return true;
    }
};

} // namespace

class TestSim : public QObject
{
    Q_OBJECT

private slots:
    void identityPerModel_data();
    void identityPerModel();
    void keepsStateLikeASupply();
    void rampFollowsSlewRate();
    void registerReplies_data();
    void registerReplies();
    void severalConnectionsAtOnce();
    void dropsConnectionAfterCommands();
    void refusesConnections();
    void iocShellAndRefusalForms();
};

void TestSim::identityPerModel_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("trigger");
    QTest::addColumn<bool>("polarityInverter");

    QTest::newRow("KORV-MX") << "KORV-MX" << false << false;
    QTest::newRow("KORV-MX-Q") << "KORV-MX-Q" << false << true;
    QTest::newRow("KORV-MX-3T4") << "KORV-MX-3T4" << true << false;
    QTest::newRow("TELU") << "TELU" << true << false;
}

void TestSim::identityPerModel()
{
    QFETCH(QString, model);
    QFETCH(bool, trigger);
    QFETCH(bool, polarityInverter);

    SimulatedSupply sim(model);
    QVERIFY(sim.start());
    Client c;
    QVERIFY(c.open(sim));

    QString ver;
    QCOMPARE(c.comm->readVersion(ver), 0);
    const QString full = ver.section(':', 0, 0);
    const QStringList version = ver.section(':', 1).split('.');
    QVERIFY2(full.contains(model), qPrintable(ver));
    // The longer names contain the shorter ones; the full name must not
    // contain a longer model name than its own.
    for (const QString &longer : {QStringLiteral("KORV-MX-3T4"), QStringLiteral("KORV-MX-Q")}) {
        if (longer != model && longer.contains(model))
            QVERIFY2(!full.contains(longer), qPrintable(ver));
    }
    QCOMPARE(version.size(), 3);

    QString caps;
    QCOMPARE(c.comm->readMemoryCell(QStringLiteral("130"), caps), 0);
    QCOMPARE(caps.contains(QLatin1String("POLARITY_INVERTER")), polarityInverter);
    QString trig;
    QCOMPARE(c.comm->readTriggerMode(trig) == 0, trigger);
    QCOMPARE(c.comm->setPolarity(QStringLiteral("1")) == 0, polarityInverter);
}

void TestSim::keepsStateLikeASupply()
{
    SimulatedSupply sim(QStringLiteral("KORV-MX"));
    QVERIFY(sim.start());
    Client c;
    QVERIFY(c.open(sim));
    QString v;

    // Output and status word.
    QCOMPARE(c.comm->moduleOn(), 0);
    QCOMPARE(c.comm->moduleOn(), 9);
    QCOMPARE(c.comm->writeCurrent(QStringLiteral("2.5000000000")), 0);
    QCOMPARE(c.comm->readCurrentVoltageStatus(v), 0);
    QCOMPARE(v, QStringLiteral("2.500000:0.000000:1"));
    sim.updateState([](SimState &s) { s.localRemoteBits = 1; s.waitForOff = true; });
    QCOMPARE(c.comm->readStatus(v), 0);
    QCOMPARE(v.toUInt(nullptr, 16), 0x2005u);
    QCOMPARE(c.comm->moduleOff(), 0);
    QCOMPARE(c.comm->readCurrent(v), 0);
    QCOMPARE(v.toDouble(), 0.0);

    // Set-point checks.
    QCOMPARE(c.comm->writeCurrent(QStringLiteral("abc")), 12);
    QCOMPARE(c.comm->writeCurrent(QStringLiteral("500")), 11);
    QCOMPARE(c.comm->setSlewRateI(QStringLiteral("1000")), 14);
    QCOMPARE(c.comm->readCurrentSetpoint(v), 0);
    QCOMPARE(v, QStringLiteral("2.5000000000"));

    // Memory, save and privileges.
    QCOMPARE(c.comm->writeMemoryCell(QStringLiteral("34"), QStringLiteral("7.5")), 0);
    QCOMPARE(c.comm->readMemoryCell(QStringLiteral("34"), v), 0);
    QCOMPARE(v, QStringLiteral("7.5"));
    QCOMPARE(c.comm->readMemoryCell(QStringLiteral("200"), v), 3);
    QCOMPARE(c.comm->saveMemory(), 0);
    QCOMPARE(sim.state().savedMemory.at(34), QStringLiteral("7.5"));
    QCOMPARE(c.comm->setPassword(QStringLiteral("wrong")), 7);
    QCOMPARE(c.comm->readPrivileges(v), 0);
    QCOMPARE(v, QStringLiteral("USER"));
    QCOMPARE(c.comm->setPassword(sim.state().password), 0);
    QCOMPARE(c.comm->readPrivileges(v), 0);
    QCOMPARE(v, QStringLiteral("ADMIN"));
    QCOMPARE(c.comm->setPassword(sim.state().superPassword), 0);
    QCOMPARE(c.comm->readPrivileges(v), 0);
    QCOMPARE(v, QStringLiteral("SUPERADMIN"));

    // Modes and limits.
    QCOMPARE(c.comm->setLoopMode(QStringLiteral("V")), 0);
    QCOMPARE(c.comm->readLoopMode(v), 0);
    QCOMPARE(v, QStringLiteral("V"));
    QCOMPARE(c.comm->setUpdateMode(QStringLiteral("SFP")), 0);
    QCOMPARE(c.comm->readUpdateMode(v), 0);
    QCOMPARE(v, QStringLiteral("SFP"));
    QCOMPARE(c.comm->setFloatMode(QStringLiteral("x")), 0);
    QCOMPARE(c.comm->readFloatMode(v), 0);
    QCOMPARE(v, QStringLiteral("F"));
    QCOMPARE(c.comm->readLimits(v), 0);
    QCOMPARE(v.split(':').size(), 4);

    // EPICS files keep their line feeds; restore brings the default back.
    QCOMPARE(c.comm->writeEpicsDb(QStringLiteral("a\nb")), 0);
    QCOMPARE(c.comm->readEpicsDb(v), 0);
    QCOMPARE(v, QStringLiteral("a\nb"));
    QCOMPARE(c.comm->restoreEpicsDb(), 0);
    QCOMPARE(c.comm->readEpicsDb(v), 0);
    QCOMPARE(v, SimState::defaultEpicsDb());
    // Text beyond ASCII goes out and comes back as UTF-8.
    const QString euro = QString::fromUtf8("limit \xe2\x82\xac \xc2\xb5" "A");
    QCOMPARE(c.comm->writeEpicsDb(euro), 0);
    QCOMPARE(sim.state().epicsDb, euro);
    QCOMPARE(c.comm->readEpicsDb(v), 0);
    QCOMPARE(v, euro);

    // Registers.
    sim.setRegister(QStringLiteral("0x40100100"), QStringLiteral("42"));
    QCOMPARE(c.comm->readRegister(QStringLiteral("0X40100100"), QStringLiteral("UINT"), v), 0);
    QCOMPARE(v, QStringLiteral("MEM:0X40100100:42"));

    QString unknown = QStringLiteral("BOGUS");
    QCOMPARE(c.comm->sendCommand(unknown, 0), 1);
}

void TestSim::registerReplies_data()
{
    QTest::addColumn<int>("echo");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("value");

    using E = SimState::MemEcho;
    QTest::newRow("as sent") << int(E::AsSent) << "MEM:0X4010012c:R:FLOAT" << "MEM:0X4010012c:0.8";
    QTest::newRow("lower case") << int(E::LowerCase) << "MEM:0X4010012C:R:FLOAT" << "MEM:0x4010012c:0.8";
    QTest::newRow("no prefix") << int(E::NoPrefix) << "MEM:0X4010012c:R:FLOAT" << "MEM:4010012c:0.8";
    // The command layer takes what follows the echoed request: one field.
    QTest::newRow("whole request") << int(E::WholeRequest) << "MEM:0X4010012c:R:FLOAT" << "0.8";
    QTest::newRow("write, by number") << int(E::AsSent) << "MEM:0x4010012C:W:FLOAT:2.5"
                                      << "MEM:0x4010012C:2.5";
}

void TestSim::registerReplies()
{
    QFETCH(int, echo);
    QFETCH(QString, request);
    QFETCH(QString, value);

    SimulatedSupply sim;
    QVERIFY(sim.start());
    sim.setMemEcho(SimState::MemEcho(echo));
    Client c;
    QVERIFY(c.open(sim));
    QString command = request;
    QString v;
    QCOMPARE(c.comm->queryCommand(command, v, 0), 0);
    QCOMPARE(v, value);
    // One register, whatever the spelling of its address.
    QCOMPARE(sim.registerValue(QStringLiteral("0X4010012c")), value.section(':', -1));
    QCOMPARE(sim.registerValue(QStringLiteral("4010012C")), value.section(':', -1));
    QCOMPARE(sim.requestTimes().size(), sim.requests().size());
}

void TestSim::rampFollowsSlewRate()
{
    SimulatedSupply sim(QStringLiteral("KORV-MX"));
    QVERIFY(sim.start());
    sim.setOutputOn(true);
    Client c;
    QVERIFY(c.open(sim));
    QCOMPARE(c.comm->setSlewRateI(QStringLiteral("10")), 0);
    QCOMPARE(c.comm->rampCurrent(QStringLiteral("5")), 0);

    QString v;
    QCOMPARE(c.comm->readCurrent(v), 0);
    const double early = v.toDouble();
    QVERIFY2(early < 4.0, qPrintable(v)); // 5 A at 10 A/s takes 500 ms
    QTRY_VERIFY_WITH_TIMEOUT((c.comm->readCurrent(v), v.toDouble() == 5.0), 3000);
}

void TestSim::severalConnectionsAtOnce()
{
    SimulatedSupply sim;
    QVERIFY(sim.start());
    Client a, b;
    QVERIFY(a.open(sim));
    QVERIFY(b.open(sim));
    QVERIFY(sim.waitForConnections(2));
    QString v;
    QCOMPARE(a.comm->readId(v), 0);
    QCOMPARE(b.comm->readVersion(v), 0);
    QCOMPARE(a.comm->moduleOn(), 0);
    const QList<int> ids = sim.connectionIds();
    QCOMPARE(sim.requests(ids.at(0)), (QStringList{"MRID", "MON"}));
    QCOMPARE(sim.requests(ids.at(1)), QStringList{"VER"});
    QCOMPARE(sim.requests(), (QStringList{"MRID", "VER", "MON"}));
    QCOMPARE(sim.openConnectionCount(), 2);
}

void TestSim::dropsConnectionAfterCommands()
{
    SimulatedSupply sim;
    QVERIFY(sim.start());
    Client c;
    QVERIFY(c.open(sim));
    sim.dropConnectionAfter(2);
    QString v;
    QCOMPARE(c.comm->readId(v), 0);
    QCOMPARE(c.comm->readId(v), 0);
    QTRY_COMPARE_WITH_TIMEOUT(c.socket.state(), QAbstractSocket::UnconnectedState, 2000);
    QCOMPARE(c.comm->readId(v), -2);
    QTRY_COMPARE_WITH_TIMEOUT(sim.openConnectionCount(), 0, 2000);
}

void TestSim::refusesConnections()
{
    SimulatedSupply sim;
    QVERIFY(sim.start());
    sim.refuseConnections(true);
    QTcpSocket refused;
    refused.connectToHost(QHostAddress(QHostAddress::LocalHost), sim.port());
    QTRY_COMPARE_WITH_TIMEOUT(refused.state(), QAbstractSocket::UnconnectedState, 2000);
    QVERIFY(sim.connectionIds().isEmpty());

    const quint16 port = sim.port();
    sim.stop();
    QTcpSocket closed;
    closed.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(!closed.waitForConnected(1000));
}

void TestSim::iocShellAndRefusalForms()
{
    SimulatedSupply sim(QStringLiteral("KORV-MX"));
    QVERIFY(sim.start());
    Client c;
    QVERIFY(c.open(sim));

    QString known = QStringLiteral("EPICS:CONSOLE:dbl");
    QCOMPARE(c.comm->sendCommand(known, 0), 0);
    QString wrongCase = QStringLiteral("EPICS:CONSOLE:DBL");
    QCOMPARE(c.comm->sendCommand(wrongCase, 0), 0);
    const QStringList log = sim.state().epicsLog.split('\n');
    QCOMPARE(log.mid(log.size() - 4),
             QStringList({"epics> dbl", "dbl: done", "epics> DBL", "Command DBL not found"}));

    sim.setEpicsLogSize(256 * 1024);
    QCOMPARE(sim.state().epicsLog.size(), 256 * 1024);

    // Both refusal forms, from the interpreter and from the knob.
    const auto replyTo = [&c](const QByteArray &line) {
        c.socket.write(line + "\r\n");
        QByteArray reply;
        while (!reply.endsWith("\r\n") && c.socket.waitForReadyRead(2000))
            reply += c.socket.readAll();
        return reply;
    };
    QCOMPARE(replyTo("BOGUS"), QByteArray("#NAK:1\r\n"));
    sim.setTwoDigitRefusalCodes(true);
    sim.refuse(QStringLiteral("MON"), 5);
    QCOMPARE(replyTo("BOGUS"), QByteArray("#NAK:01\r\n"));
    QCOMPARE(replyTo("MON"), QByteArray("#NAK:05\r\n"));
}

QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
