// The simulated supply behaves like a supply: state, identity per model,
// several connections, the connection faults tests rely on, and the bench
// behaviour (load, mirrored registers, waveform playback, oscilloscope).

#include "device/ps_comm.h"
#include "sim/simulated_supply.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

struct Client
{
    QTcpSocket socket;
    std::unique_ptr<PS_Comm> comm;

    bool open(SimulatedSupply &sim, int waitMs = 5000)
    {
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), sim.port());
        if (!socket.waitForConnected(5000))
            return false;
        comm = std::make_unique<PS_Comm>(&socket, waitMs);
        return true;
    }

    // The reply line to `line`, without CR LF.
    QByteArray ask(const QByteArray &line)
    {
        socket.write(line + "\r\n");
        QByteArray reply;
        QDeadlineTimer deadline(5000);
        while (!reply.endsWith("\r\n") && !deadline.hasExpired()) {
            socket.waitForReadyRead(50);
            reply += socket.readAll();
        }
        return reply.left(reply.size() - 2);
    }
    // The value of a reply "#NAME:...:value", as a number.
    double number(const QByteArray &line) { return ask(line).split(':').last().toDouble(); }
};

// A supply on a bench with exact readings and its clock stopped at
// `clockMs`, and a client on it.
struct Bench
{
    SimulatedSupply sim;
    Client c;

    bool open(double loadOhm, double clockMs)
    {
        if (!sim.start())
            return false;
        sim.setBenchBehaviour(true);
        sim.setReadingNoise(0.0);
        sim.setLoadOhm(loadOhm);
        sim.setClockMs(clockMs);
        return c.open(sim);
    }
};

// One block from an oscilloscope data connection; false when none came
// within `waitMs`.
bool readBlock(QTcpSocket &socket, qint32 &trigger, QVector<float> &values, int waitMs)
{
    QByteArray data;
    QDeadlineTimer deadline(waitMs);
    qint32 bytes = -1;
    while (!deadline.hasExpired()) {
        if (data.size() >= 8)
            bytes = qFromLittleEndian<qint32>(data.constData());
        if (bytes >= 0 && data.size() >= 8 + bytes)
            break;
        socket.waitForReadyRead(20);
        data += socket.readAll();
    }
    if (bytes < 0 || data.size() < 8 + bytes)
        return false;
    trigger = qFromLittleEndian<qint32>(data.constData() + 4);
    values.resize(bytes / 4);
    for (int k = 0; k < values.size(); ++k) {
        const quint32 bits = qFromLittleEndian<quint32>(data.constData() + 8 + 4 * k);
        std::memcpy(&values[k], &bits, sizeof bits);
    }
    return true;
}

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
    void benchLoad_data();
    void benchLoad();
    void benchNoiseIsSmall();
    void benchRegistersAndId();
    void benchWaveformPlays();
    void benchOscilloscope_data();
    void benchOscilloscope();
    void configurationMemoryPerModel_data();
    void configurationMemoryPerModel();
    void faultsOnDemand_data();
    void faultsOnDemand();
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

    // On the supply's stopped clock the reading is where the rate puts it,
    // however busy the machine is.
    const double t0 = 1000.0;
    sim.setClockMs(t0);
    QCOMPARE(c.comm->rampCurrent(QStringLiteral("5")), 0);
    QString v;
    const auto currentAt = [&](double ms) {
        sim.setClockMs(t0 + ms);
        return c.comm->readCurrent(v) == 0 ? v.toDouble() : qQNaN();
    };
    QCOMPARE(currentAt(0), 0.0);
    QCOMPARE(currentAt(250), 2.5); // 10 A/s
    QCOMPARE(currentAt(499), 4.99);
    QCOMPARE(currentAt(500), 5.0);
    QCOMPARE(currentAt(800), 5.0);
    // Down again from where it stands.
    QCOMPARE(c.comm->rampCurrent(QStringLiteral("1")), 0);
    QCOMPARE(currentAt(900), 4.0);
    QCOMPARE(currentAt(1200), 1.0);
    // A set-point without ramp applies at once.
    QCOMPARE(c.comm->writeCurrent(QStringLiteral("3")), 0);
    QCOMPARE(currentAt(1200), 3.0);

    // On the running clock a ramp ends too; the time bounds only a hang
    // (about 0.5 s expected).
    sim.setClockMs(-1);
    QCOMPARE(c.comm->rampCurrent(QStringLiteral("-2")), 0);
    QTRY_VERIFY_WITH_TIMEOUT((c.comm->readCurrent(v), v.toDouble() == -2.0), 10000);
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
    QTRY_COMPARE_WITH_TIMEOUT(c.socket.state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(c.comm->readId(v), -2);
    QTRY_COMPARE_WITH_TIMEOUT(sim.openConnectionCount(), 0, 5000);
}

void TestSim::refusesConnections()
{
    SimulatedSupply sim;
    QVERIFY(sim.start());
    sim.refuseConnections(true);
    QTcpSocket refused;
    refused.connectToHost(QHostAddress(QHostAddress::LocalHost), sim.port());
    QTRY_COMPARE_WITH_TIMEOUT(refused.state(), QAbstractSocket::UnconnectedState, 5000);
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
             QStringList({"epics> dbl", "PS:CURRENT", "epics> DBL", "Command DBL not found"}));

    sim.setEpicsLogSize(256 * 1024);
    QCOMPARE(sim.state().epicsLog.size(), 256 * 1024);

    // Both refusal forms, from the interpreter and from the knob.
    const auto replyTo = [&c](const QByteArray &line) {
        c.socket.write(line + "\r\n");
        QByteArray reply;
        while (!reply.endsWith("\r\n") && c.socket.waitForReadyRead(5000))
            reply += c.socket.readAll();
        return reply;
    };
    QCOMPARE(replyTo("BOGUS"), QByteArray("#NAK:1\r\n"));
    sim.setTwoDigitRefusalCodes(true);
    sim.refuse(QStringLiteral("MON"), 5);
    QCOMPARE(replyTo("BOGUS"), QByteArray("#NAK:01\r\n"));
    QCOMPARE(replyTo("MON"), QByteArray("#NAK:05\r\n"));
}

void TestSim::benchLoad_data()
{
    QTest::addColumn<QString>("loop");
    QTest::addColumn<double>("ohm");
    QTest::addColumn<QString>("setpoint");
    QTest::addColumn<double>("current");
    QTest::addColumn<double>("voltage");

    QTest::newRow("1 ohm, current loop") << "I" << 1.0 << "3.5" << 3.5 << 3.5;
    QTest::newRow("2.5 ohm, current loop") << "I" << 2.5 << "2" << 2.0 << 5.0;
    QTest::newRow("4 ohm, voltage loop") << "V" << 4.0 << "10" << 2.5 << 10.0;
    QTest::newRow("held at the voltage limit") << "I" << 10.0 << "20" << 8.0 << 80.0;
    QTest::newRow("negative current") << "I" << 2.0 << "-3" << -3.0 << -6.0;
}

void TestSim::benchLoad()
{
    QFETCH(QString, loop);
    QFETCH(double, ohm);
    QFETCH(QString, setpoint);
    QFETCH(double, current);
    QFETCH(double, voltage);

    Bench bench;
    QVERIFY(bench.open(ohm, 0.0));
    Client &c = bench.c;
    QCOMPARE(c.ask("MON"), QByteArray("#AK"));
    QCOMPARE(c.ask("LOOP:" + loop.toLatin1()), QByteArray("#AK"));
    const QByteArray command = loop == QLatin1String("I") ? "MWI:" : "MWV:";
    QCOMPARE(c.ask(command + setpoint.toLatin1()), QByteArray("#AK"));

    QCOMPARE(c.number("MRI"), current);
    QCOMPARE(c.number("MRV"), voltage);
    QCOMPARE(c.number("MRW"), current * voltage);
    const QList<QByteArray> plst = c.ask("MPLST").split(':');
    QCOMPARE(plst.value(1).toDouble(), current);
    QCOMPARE(plst.value(2).toDouble(), voltage);

    // Output off: nothing flows.
    QCOMPARE(c.ask("MOFF"), QByteArray("#AK"));
    QCOMPARE(c.number("MRI"), 0.0);
    QCOMPARE(c.number("MRV"), 0.0);
}

void TestSim::benchNoiseIsSmall()
{
    SimulatedSupply sim;
    QVERIFY(sim.start());
    Client c;
    QVERIFY(c.open(sim));
    c.ask("MON");
    c.ask("MWI:3");
    // Off the bench the readings are exact and the voltage does not follow.
    QCOMPARE(c.number("MRI"), 3.0);
    QCOMPARE(c.number("MRV"), 0.0);

    sim.setBenchBehaviour(true);
    sim.setReadingNoise(0.01);
    QSet<double> seen;
    for (int i = 0; i < 20; ++i) {
        const double current = c.number("MRI");
        const double voltage = c.number("MRV");
        QVERIFY2(std::abs(current - 3.0) <= 0.01 + 1e-9, qPrintable(QString::number(current)));
        QVERIFY2(std::abs(voltage - 3.0) <= 0.01 + 1e-9, qPrintable(QString::number(voltage)));
        seen << current;
    }
    QVERIFY(seen.size() > 1);
}

void TestSim::benchRegistersAndId()
{
    const double t0 = 2000.0;
    Bench bench;
    QVERIFY(bench.open(1.0, t0));
    SimulatedSupply &sim = bench.sim;
    Client &c = bench.c;
    QCOMPARE(c.ask("MSRI:10"), QByteArray("#AK"));
    QCOMPARE(c.ask("MON"), QByteArray("#AK"));
    QCOMPARE(c.ask("MWIR:5"), QByteArray("#AK"));
    sim.setClockMs(t0 + 250);

    const auto reg = [&c](const char *address, const char *type) {
        return c.ask(QByteArray("MEM:") + address + ":R:" + type).split(':').last();
    };
    QCOMPARE(reg("0x40110080", "FLOAT").toDouble(), 5.0);  // current_sp
    QCOMPARE(reg("0x40110088", "FLOAT").toDouble(), 10.0); // current_slew_rate
    QCOMPARE(reg("0x401100C0", "FLOAT").toDouble(), 2.5);  // CURRENT_SP_OUT
    QCOMPARE(reg("0x40100100", "FLOAT").toDouble(), 2.5);  // SETPT_I
    QCOMPARE(reg("0x40100114", "FLOAT").toDouble(), 2.5);  // MEASURE_I
    QCOMPARE(reg("0x40100110", "FLOAT").toDouble(), 2.5);  // MEASURE_V
    QCOMPARE(reg("0x40110110", "UINT"), QByteArray("00000030")); // ramping current
    QCOMPARE(reg("0x40100214", "UINT"), QByteArray("00000001")); // output on
    sim.setClockMs(t0 + 1000);
    QCOMPARE(reg("0x40110110", "UINT"), QByteArray("00000000"));
    QCOMPARE(reg("0x40100114", "FLOAT").toDouble(), 5.0);

    // Writing a set-point word sets the set-point.
    QCOMPARE(c.ask("MEM:0x40110080:W:FLOAT:1.5").split(':').last().toDouble(), 1.5);
    QCOMPARE(c.number("MRI"), 1.5);
    QCOMPARE(c.ask("MEM:0x40110088:W:FLOAT:4").split(':').last().toDouble(), 4.0);
    QCOMPARE(c.number("MSRI:?"), 4.0);
    QCOMPARE(c.ask("MOFF"), QByteArray("#AK"));
    QCOMPARE(reg("0x40110110", "UINT"), QByteArray("00000001")); // OFF_STATE_FLAG
    // Words that mirror nothing keep what was written.
    QCOMPARE(c.ask("MEM:0x40110100:W:UINT:1F"), QByteArray("#MEM:0x40110100:1F"));
    QCOMPARE(reg("0x40110100", "UINT"), QByteArray("1F"));

    // The ID is the module name in memory cell 30.
    QCOMPARE(c.ask("MRID"), QByteArray("#MRID:PS-00042"));
    QCOMPARE(c.ask("MWG:30:Bench supply 7"), QByteArray("#AK"));
    QCOMPARE(c.ask("MSAVE"), QByteArray("#AK"));
    QCOMPARE(c.ask("MRID"), QByteArray("#MRID:Bench supply 7"));
    QCOMPARE(c.ask("MRG:30"), QByteArray("#MRG:30:Bench supply 7"));

    // Off the bench the registers and the ID stay as tests set them.
    sim.setBenchBehaviour(false);
    QCOMPARE(reg("0x40110080", "FLOAT"), QByteArray("1.5"));
    QCOMPARE(reg("0x40100114", "FLOAT"), QByteArray("0"));
    QCOMPARE(c.ask("MRID"), QByteArray("#MRID:PS-00042"));
}

void TestSim::benchWaveformPlays()
{
    const double t0 = 5000.0;
    Bench bench;
    QVERIFY(bench.open(2.0, t0));
    SimulatedSupply &sim = bench.sim;
    Client &c = bench.c;
    for (const QByteArray &line : {QByteArray("UPMODE:WAVEFORM"), QByteArray("MON"),
                                   QByteArray("MWI:0.5"), QByteArray("WAVE:STOP"),
                                   QByteArray("WAVE:N_PERIODS:2"), QByteArray("WAVE:POINTS:1:2:3:4"),
                                   QByteArray("WAVE:TRIGGER:START"), QByteArray("WAVE:START")})
        QCOMPARE(c.ask(line), QByteArray("#AK"));

    // 100000 samples a second: one point lasts 0.01 ms; two periods, then
    // the set-point again.
    const QList<QPair<double, double>> expected = {
        {0.5, 1.0}, {1.5, 2.0}, {3.5, 4.0}, {4.5, 1.0}, {6.5, 3.0}, {7.5, 4.0}, {8.5, 0.5}, {100, 0.5}};
    for (const auto &e : expected) {
        sim.setClockMs(t0 + e.first * 0.01);
        QCOMPARE(c.number("MRI"), e.second);
        QCOMPARE(c.number("MRV"), 2.0 * e.second);
        QCOMPARE(c.ask("MEM:0x401100D4:R:FLOAT").split(':').last().toDouble(),
                 e.first < 8 ? e.second : 0.0); // SP_WAVE_IN
    }

    // Without end; and only in the waveform update mode.
    QCOMPARE(c.ask("WAVE:N_PERIODS:0"), QByteArray("#AK"));
    QCOMPARE(c.ask("WAVE:START"), QByteArray("#AK"));
    sim.setClockMs(t0 + 100 + 1000.5 * 0.01);
    QCOMPARE(c.number("MRI"), 1.0);
    QCOMPARE(c.ask("UPMODE:NORMAL"), QByteArray("#AK"));
    QCOMPARE(c.number("MRI"), 0.5);
}

void TestSim::benchOscilloscope_data()
{
    QTest::addColumn<QString>("edge");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("level");
    QTest::addColumn<bool>("triggered");

    QTest::newRow("rising") << "POS" << "NORM" << "2" << true;
    QTest::newRow("falling") << "NEG" << "NORM" << "2" << true;
    QTest::newRow("either") << "BOTH" << "NORM" << "2" << true;
    QTest::newRow("rising, auto") << "POS" << "AUTO" << "2" << true;
    QTest::newRow("level not reached, auto") << "POS" << "AUTO" << "10" << false;
    QTest::newRow("level not reached, normal") << "POS" << "NORM" << "10" << false;
}

void TestSim::benchOscilloscope()
{
    QFETCH(QString, edge);
    QFETCH(QString, mode);
    QFETCH(QString, level);
    QFETCH(bool, triggered);

    const double t0 = 3000.0;
    Bench bench;
    QVERIFY(bench.open(2.0, t0));
    SimulatedSupply &sim = bench.sim;
    Client &c = bench.c;
    // A square wave of 8 samples between 0 and 4 A.
    for (const QByteArray &line : {QByteArray("UPMODE:WAVEFORM"), QByteArray("MON"),
                                   QByteArray("MWI:0.5"), QByteArray("WAVE:N_PERIODS:0"),
                                   QByteArray("WAVE:POINTS:0:0:0:0:4:4:4:4"), QByteArray("WAVE:START")})
        QCOMPARE(c.ask(line), QByteArray("#AK"));
    // CH1 current, CH2 voltage, CH3 current set-point, CH4 DC link; 16
    // samples a channel, trigger at sample 3.
    for (const QString &command :
         {QStringLiteral("MUX:0:1"), QStringLiteral("MUX:1:0"), QStringLiteral("MUX:2:3"),
          QStringLiteral("MUX:3:6"), QStringLiteral("TRIG_SOURCE:0"), "TRIG_EDGE:" + edge,
          "TRIG_LEVEL:" + level, QStringLiteral("TRIGGER_POS:3"), "TRIG_MODE:" + mode,
          QStringLiteral("PRESCALER:1"), QStringLiteral("BLOCK_DIM:1"), QStringLiteral("START")})
        QCOMPARE(c.comm->oscCommand(command), 0);
    // The block covers the 16 samples before the clock.
    sim.setClockMs(t0 + 0.30);

    QTcpSocket data;
    data.connectToHost(QHostAddress(QHostAddress::LocalHost), sim.port());
    QVERIFY(data.waitForConnected(5000));
    data.write("OSC:SYNC\r\n");
    qint32 trigger = 0;
    QVector<float> v;
    if (!triggered && mode == QLatin1String("NORM")) {
        // A waiting trigger sends nothing until its level is crossed.
        QVERIFY(!readBlock(data, trigger, v, 300));
        QCOMPARE(sim.state().osc.records.value(sim.lastConnectionId()).blocks, 0);
        QCOMPARE(c.comm->oscCommand(QStringLiteral("TRIG_LEVEL:2")), 0);
        triggered = true;
    }
    QVERIFY(readBlock(data, trigger, v, 10000));
    QCOMPARE(v.size(), 64);
    const auto at = [&v](int channel, int i) { return double(v.at(channel * 16 + i)); };
    for (int i = 0; i < 16; ++i) {
        QVERIFY(at(0, i) == 0.0 || at(0, i) == 4.0);
        QCOMPARE(at(1, i), 2.0 * at(0, i)); // 2 ohm
        QCOMPARE(at(2, i), at(0, i));
        QCOMPARE(at(3, i), 48.0);
    }
    if (!triggered) {
        QCOMPARE(trigger, -1);
        // The window as it is: samples 14 to 29 of the wave.
        QCOMPARE(at(0, 0), 4.0);
        QCOMPARE(at(0, 2), 0.0);
        return;
    }
    QVERIFY(trigger != -1);
    const bool rose = at(0, 2) < 2.0 && at(0, 3) >= 2.0;
    const bool fell = at(0, 2) > 2.0 && at(0, 3) <= 2.0;
    if (edge == QLatin1String("POS"))
        QVERIFY(rose);
    else if (edge == QLatin1String("NEG"))
        QVERIFY(fell);
    else
        QVERIFY(rose || fell);
}

QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"

void TestSim::configurationMemoryPerModel_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("interlocks");

    QTest::newRow("KORV-MX") << "KORV-MX" << 2;
    QTest::newRow("KORV-MX-Q") << "KORV-MX-Q" << 2;
    QTest::newRow("KORV-MX-3T4") << "KORV-MX-3T4" << 4;
    QTest::newRow("TELU") << "TELU" << 4;
}

// Every cell the model's memory table reads holds a value a supply on a
// bench would hold, and the values agree with the readings, the limits and
// the regulation registers.
void TestSim::configurationMemoryPerModel()
{
    QFETCH(QString, model);
    QFETCH(int, interlocks);

    SimulatedSupply sim(model);
    QVERIFY(sim.start());
    Client c;
    QVERIFY(c.open(sim));
    const auto cell = [&c](int n) {
        const QByteArray prefix = "#MRG:" + QByteArray::number(n) + ':';
        const QByteArray reply = c.ask("MRG:" + QByteArray::number(n));
        return reply.startsWith(prefix) ? QString::fromUtf8(reply.mid(prefix.size()))
                                        : QStringLiteral("<") + QString::fromUtf8(reply) + '>';
    };
    const auto value = [&c](const QByteArray &line) { return c.number(line); };

    // The cells the tabs show by number: a value, no ":" (a memory file
    // cuts there), a number where the cell is one. (The memory table's
    // rows, by caption, are checked with the configuration window.)
    QList<int> shown{2, 9, 30, 82, 83, 84, 86, 87, 88, 90, 91, 92, 93, 94, 95, 130};
    for (int n = 40; n <= 50; ++n)
        shown << n << n + 20;
    if (interlocks == 4)
        shown << 96 << 97 << 98 << 99;
    if (model == "KORV-MX-3T4")
        shown << 100 << 101 << 102 << 103;
    const QList<int> text{2, 9, 30, 93, 95, 97, 99, 130};
    for (const int n : shown) {
        const QString v = cell(n);
        const QString where = QStringLiteral("cell %1: \"%2\"").arg(n).arg(v);
        QVERIFY2(!v.isEmpty() && !v.contains(':') && !v.startsWith('<'), qPrintable(where));
        if (!text.contains(n)) {
            bool ok = false;
            v.toDouble(&ok);
            QVERIFY2(ok || n == 90 || n == 91, qPrintable(where)); // masks are hexadecimal
        }
    }

    // Identity as the supply reports it.
    const QList<QByteArray> ver = c.ask("VER").mid(5).split(':');
    QCOMPARE(cell(1), QString::fromUtf8(ver.value(0)));
    QCOMPARE(cell(0), QString::fromUtf8(ver.value(1)));
    QCOMPARE(cell(30), QString::fromUtf8(c.ask("MRID").mid(6)));
    QVERIFY2(cell(2) != "0", qPrintable(cell(2)));
    QVERIFY2(QDate::fromString(cell(9), Qt::ISODate).isValid(), qPrintable(cell(9)));

    // Protections above the readings, below for the DC-link.
    QVERIFY(cell(82).toDouble() > value("MRT"));
    QVERIFY(cell(83).toDouble() < value("MRP"));
    QVERIFY(cell(84).toDouble() > value("MGC"));
    for (int k = 0; k < 4; ++k) {
        const QString name = cell(93 + 2 * k);
        if (k < interlocks) {
            QVERIFY2(name != "0", qPrintable(name));
            QVERIFY(cell(92 + 2 * k).toInt() >= 1);
        }
    }
    const quint32 enabled = cell(90).toUInt(nullptr, 16);
    QCOMPARE(enabled, (1u << interlocks) - 1);

    // Default slew rates as the supply runs them.
    QCOMPARE(cell(31).toDouble(), value("MSRI:?"));
    QCOMPARE(cell(32).toDouble(), value("MSRV:?"));

    // The loops' output limits hold the rated range (MLIMITS: V min, V max,
    // I min, I max) and a little more.
    const QList<QByteArray> limits = c.ask("MLIMITS:?").mid(9).split(':');
    QCOMPARE(limits.size(), 4);
    const double vMin = limits[0].toDouble(), vMax = limits[1].toDouble();
    const double iMin = limits[2].toDouble(), iMax = limits[3].toDouble();
    QVERIFY(vMax > 0 && iMax > 0);
    for (const int base : {46, 68}) {
        QVERIFY2(cell(base).toDouble() > vMax && cell(base).toDouble() < vMax * 1.1 + 1,
                 qPrintable(cell(base)));
        QVERIFY2(cell(base + 1).toDouble() < vMin, qPrintable(cell(base + 1)));
    }
    for (const int base : {48, 66}) {
        QVERIFY2(cell(base).toDouble() > iMax && cell(base).toDouble() < iMax * 1.1 + 1,
                 qPrintable(cell(base)));
        QVERIFY2(cell(base + 1).toDouble() < iMin, qPrintable(cell(base + 1)));
    }
    // The rated range is the one the full model name states.
    QVERIFY2(ver.value(0).contains(QByteArray::number(iMax) + "A " + QByteArray::number(vMax) + "V"),
             ver.value(0).constData());

    // The regulation registers run the constant-current loop's gains and
    // limits: Kp_i, Ki_i, Kd_i, Kp_v, Ki_v, Kd_v, then V max, V min, I max,
    // I min.
    const auto reg = [&c](quint32 address) {
        return c.ask("MEM:0x" + QByteArray::number(address, 16) + ":R:FLOAT").split(':').last();
    };
    const int gainCells[] = {43, 44, 45, 40, 41, 42};
    for (int k = 0; k < 6; ++k)
        QCOMPARE(reg(0x40100120 + 4 * k).toDouble(), cell(gainCells[k]).toDouble());
    for (int k = 0; k < 4; ++k)
        QCOMPARE(reg(0x40100148 + 4 * k).toDouble(), cell(46 + k).toDouble());
    QVERIFY(cell(43).toDouble() > 0 && cell(60).toDouble() > 0 && cell(63).toDouble() > 0);
    // Single loops, as the control word's fast-loop bit says.
    QCOMPARE(cell(50), QStringLiteral("-1"));
    QCOMPARE(reg(0x40100200).toUInt(nullptr, 16) & (1u << 5), 0u);

    // The pull-up setting is the cell the command reads.
    QCOMPARE(QString::fromUtf8(c.ask("MSIGPU").mid(8)), cell(74));
    QCOMPARE(cell(130), sim.state().memory.at(130));
}

void TestSim::faultsOnDemand_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("words"); // MFT:0 to MFT:4

    const QStringList none{"0", "0", "0", "0", "0"};
    QTest::newRow("none") << "" << true << none;
    QTest::newRow("names") << "temperature,interlock2" << true
                           << QStringList{"20001", "0", "0", "0", "0"};
    QTest::newRow("case, blanks, every name kind") << " Earth-Leakage , DC-UNDERVOLTAGE,wrong-ratings"
                                                   << true
                                                   << QStringList{"4000012", "0", "0", "0", "0"};
    QTest::newRow("registers") << "1:10000,4:400,4:4,interlock4" << true
                               << QStringList{"80000", "10000", "0", "0", "404"};
    QTest::newRow("unknown name") << "temperature,door" << false << none;
    QTest::newRow("register 5") << "5:1" << false << none;
    QTest::newRow("bits not hexadecimal") << "0:xyz" << false << none;
    QTest::newRow("two colons") << "0:1:2" << false << none;
}

// The faults pelmora-sim raises on demand show in the fault registers, keep
// the output off through a reset, and move the readings behind them past
// their limits.
void TestSim::faultsOnDemand()
{
    QFETCH(QString, list);
    QFETCH(bool, valid);
    QFETCH(QStringList, words);

    QVector<quint32> parsed;
    QString error;
    QCOMPARE(SimState::parseFaults(list, parsed, &error), valid);
    if (!valid) {
        QVERIFY2(error.startsWith("Unknown fault: "), qPrintable(error));
        return;
    }
    QVERIFY(error.isEmpty());

    SimulatedSupply sim;
    QVERIFY(sim.start());
    Client c;
    QVERIFY(c.open(sim));
    QCOMPARE(c.ask("MON"), QByteArray("#AK"));
    sim.updateState([&parsed](SimState &s) { s.raiseFaults(parsed); });

    const auto faultWords = [&c] {
        QStringList read;
        for (int n = 0; n < 5; ++n)
            read << QString::fromUtf8(c.ask("MFT:" + QByteArray::number(n)).mid(7));
        return read;
    };
    QCOMPARE(faultWords(), words);
    const bool anyFault = words != QStringList{"0", "0", "0", "0", "0"};
    // A tripped supply has its output off and refuses to switch it on,
    // also after a reset, while the cause stands.
    const quint32 status = c.ask("MST").mid(5).toUInt(nullptr, 16);
    QCOMPARE(bool(status & 1u), !anyFault);
    QCOMPARE(c.ask("MRESET"), QByteArray("#AK"));
    QCOMPARE(faultWords(), words);
    if (anyFault)
        QCOMPARE(c.ask("MON"), QByteArray("#NAK:8"));

    const quint32 general = words.at(0).toUInt(nullptr, 16);
    const auto reading = [&c](const QByteArray &line) { return c.ask(line).mid(5).toDouble(); };
    const auto limit = [&c](int n) { return c.ask("MRG:" + QByteArray::number(n)).split(':').last().toDouble(); };
    QCOMPARE(reading("MRT") > limit(82), bool(general & 0x1));
    QCOMPARE(reading("MRP") < limit(83), bool(general & 0x2));
    QCOMPARE(reading("MGC") > limit(84), bool(general & 0x10));

    // A fault a test sets by hand still clears with a reset.
    sim.setFault(2, QStringLiteral("8"));
    QCOMPARE(c.ask("MRESET"), QByteArray("#AK"));
    QCOMPARE(faultWords(), words);
}
