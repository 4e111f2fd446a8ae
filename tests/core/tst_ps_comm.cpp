// The command layer against the simulated supply over loopback TCP.

#include "device/ps_comm.h"
#include "logging/loggers.h"
#include "sim/simulated_supply.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <sys/socket.h>

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <utility>

using Call = std::function<int(PS_Comm &, QString &)>;
Q_DECLARE_METATYPE(Call)

namespace {

// Collects what the command layer logs at warn and above for one test, and
// puts the logger back as it found it.
class WarnCapture
{
public:
    WarnCapture()
        : sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream)),
          level(psCommLogger->level())
    {
        psCommLogger->sinks().push_back(sink);
        psCommLogger->set_level(spdlog::level::warn);
    }
    ~WarnCapture()
    {
        auto &sinks = psCommLogger->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
        psCommLogger->set_level(level);
    }
    WarnCapture(const WarnCapture &) = delete;
    WarnCapture &operator=(const WarnCapture &) = delete;

    QString text() const { return QString::fromStdString(stream.str()); }

private:
    std::ostringstream stream;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;
    spdlog::level::level_enum level;
};

// One control connection with its command layer.
struct Link
{
    QTcpSocket socket;
    std::unique_ptr<PS_Comm> comm;
    std::unique_ptr<QSignalSpy> errors;
    int simConnection = -1;

    bool open(SimulatedSupply &sim, int waitMs)
    {
        const int before = sim.connectionIds().size();
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), sim.port());
        if (!socket.waitForConnected(5000) || !sim.waitForConnections(before + 1, 5000))
            return false;
        simConnection = sim.lastConnectionId();
        comm = std::make_unique<PS_Comm>(&socket, waitMs);
        errors = std::make_unique<QSignalSpy>(comm.get(), &PS_Comm::commandReplyError);
        return true;
    }
};

// Waits, without running the event loop (which would let Qt read them),
// until bytes wait on the socket in the system's buffers.
bool waitInSystemBuffers(QTcpSocket &socket, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    char byte = 0;
    while (::recv(int(socket.socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// A socket whose first wait for data sleeps for `holdMs` and reads nothing:
// the thread of a busy machine that wakes long after its time.
class HeldUpSocket : public QTcpSocket
{
public:
    int holdMs = 0;

    bool waitForReadyRead(int msecs) override
    {
        if (holdMs > 0 && msecs > 0) {
            QThread::msleep(ulong(std::exchange(holdMs, 0)));
            return false;
        }
        return QTcpSocket::waitForReadyRead(msecs);
    }
};

// Sends `text` through the primitive of its kind and times the call.
int timedCall(Link &link, bool isQuery, const QString &text, QString &value, qint64 &elapsedMs)
{
    QString command = text;
    QElapsedTimer clock;
    clock.start();
    const int rc = isQuery ? link.comm->queryCommand(command, value, 0)
                           : link.comm->sendCommand(command, 0);
    elapsedMs = clock.elapsed();
    return rc;
}

Call query(int (PS_Comm::*fn)(QString &))
{
    return [fn](PS_Comm &c, QString &v) { return (c.*fn)(v); };
}

Call command(int (PS_Comm::*fn)())
{
    return [fn](PS_Comm &c, QString &) { return (c.*fn)(); };
}

Call command1(int (PS_Comm::*fn)(QString), const QString &arg)
{
    return [fn, arg](PS_Comm &c, QString &) { return (c.*fn)(arg); };
}

} // namespace

class TestPsComm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void replyForms_data();
    void replyForms();
    void brokenUpReplies_data();
    void brokenUpReplies();
    void unansweredEndsAfterOneWait_data();
    void unansweredEndsAfterOneWait();
    void strayLinesAreDropped_data();
    void strayLinesAreDropped();
    void droppedLineHidesPassword();
    void wholeEchoDecides_data();
    void wholeEchoDecides();
    void lineFeedsBelongToTheLineEnd();
    void lateRefusalShowsInTheLog();
    void fileReadAfterAnOwedLineResyncs_data();
    void fileReadAfterAnOwedLineResyncs();
    void switchOffWhileALineIsOwed_data();
    void switchOffWhileALineIsOwed();
    void refusalOutOfStepKeepsItsCode_data();
    void refusalOutOfStepKeepsItsCode();
    void strayLineBeforeAFileText_data();
    void strayLineBeforeAFileText();
    void strayLinesEndNoWait();
    void noticesOfAnyNameAnswerNothing_data();
    void noticesOfAnyNameAnswerNothing();
    void resyncStaysPossible();
    void givenUpLineNeverSettlesALaterRequest_data();
    void givenUpLineNeverSettlesALaterRequest();
    void tricklingReplyYieldsToSwitchOff();
    void heldUpThreadStillTakesTheReply_data();
    void heldUpThreadStillTakesTheReply();
    void silentSwitchOffDecidedByNextStatusWord_data();
    void silentSwitchOffDecidedByNextStatusWord();
    void fileTextAsSent_data();
    void fileTextAsSent();
    void fileTextKeepsItsSizeOverSaves();
    void burstBeforeTheReply_data();
    void burstBeforeTheReply();
    void owedReplyWaits_data();
    void owedReplyWaits();
    void outOfStepClosesConnection_data();
    void outOfStepClosesConnection();
    void staleBytesAreNotTheReply();
    void lateReplyIsNotTheNextOne_data();
    void lateReplyIsNotTheNextOne();
    void endlessReplyClosesConnection_data();
    void endlessReplyClosesConnection();
    void replySizeCap_data();
    void replySizeCap();
    void controlCharactersInArguments_data();
    void controlCharactersInArguments();
    void wrapperWireAndWait_data();
    void wrapperWireAndWait();
    void writeRegisterReturnsReplyValue();
    void closedSocketFailsAtOnce();

private:
    std::unique_ptr<SimulatedSupply> sim;
    std::shared_ptr<QByteArray> offWithoutEffect = std::make_shared<QByteArray>();
    // Bytes the supply still owes from earlier: they go out in front of the
    // reply to the next request line, whatever it is.
    struct Owed
    {
        QMutex mutex;
        QByteArray bytes;
    };
    std::shared_ptr<Owed> owedInFront = std::make_shared<Owed>();
};

void TestPsComm::initTestCase()
{
    qRegisterMetaType<Call>();
    sim = std::make_unique<SimulatedSupply>(QStringLiteral("KORV-MX"));
    QVERIFY(sim->start());
    // A switch-off that answers as set here and leaves the output as it is.
    sim->addCommandHandler([override = offWithoutEffect](SimConnection &connection, const QString &line) {
        if (line != QLatin1String("MOFF") || override->isEmpty())
            return false;
        connection.write(*override);
        override->clear();
        return true;
    });
    sim->addCommandHandler([owed = owedInFront](SimConnection &connection, const QString &) {
        QMutexLocker lock(&owed->mutex);
        if (!owed->bytes.isEmpty())
            connection.write(owed->bytes);
        owed->bytes.clear();
        return false;
    });
}

void TestPsComm::init()
{
    sim->clearKnobs();
    sim->clearRequests();
    sim->updateState([](SimState &s) {
        s.id = QStringLiteral("PS-00042");
        s.outputOn = false;
    });
}

// ---- reply forms and return codes ----------------------------------------

void TestPsComm::replyForms_data()
{
    QTest::addColumn<bool>("isQuery");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("rc");
    QTest::addColumn<QString>("value");       // after the call; starts as "old"
    QTest::addColumn<QString>("signalCommand"); // empty: no signal expected

    const QString old = QStringLiteral("old");
    QTest::newRow("ack") << false << "MON" << QByteArray("#AK\r\n") << 0 << old << "";
    QTest::newRow("refused") << false << "MON" << QByteArray("#NAK:5\r\n") << 5 << old << "MON\r";
    QTest::newRow("refusal code not a number") << false << "MON" << QByteArray("#NAK:abc\r\n") << -1 << old << "MON\r";
    QTest::newRow("refusal code zero") << false << "MON" << QByteArray("#NAK:0\r\n") << -1 << old << "MON\r";
    QTest::newRow("refusal code negative") << false << "MON" << QByteArray("#NAK:-2\r\n") << -1 << old << "MON\r";
    QTest::newRow("neither ack nor refusal") << false << "MON" << QByteArray("#OK\r\n") << -1 << old << "MON\r";
    QTest::newRow("ack in lower case") << false << "MON" << QByteArray("#ak\r\n") << -1 << old << "MON\r";
    QTest::newRow("ack without terminator") << false << "MON" << QByteArray("#AK") << -1 << old << "MON\r";
    QTest::newRow("ack judged after its first character") << false << "MON" << QByteArray("!AK\r\n") << 0 << old << "";
    // The NUL ends the text, the CR behind it in the same read the reply.
    QTest::newRow("NUL then CR in one read") << false << "MON" << QByteArray("#AK\0junk\r\n", 10) << 0 << old << "";
    QTest::newRow("query NUL then CR in one read") << true << "MRI" << QByteArray("#MRI:1.5\0\x7f\r\n", 12) << 0 << "1.5" << "";

    QTest::newRow("query echo") << true << "LOOP:?" << QByteArray("#LOOP:V\r\n") << 0 << "V" << "";
    QTest::newRow("query echo with sub-name") << true << "MSRI:MAX:?" << QByteArray("#MSRI:MAX:12.5\r\n") << 0 << "12.5" << "";
    QTest::newRow("query echo with argument") << true << "MRG:130" << QByteArray("#MRG:130:AIN,TRIG\r\n") << 0 << "AIN,TRIG" << "";
    QTest::newRow("query value without echo") << true << "MRI" << QByteArray("#HELLO:1\r\n") << 0 << "HELLO:1" << "";
    QTest::newRow("query empty value") << true << "MRI" << QByteArray("#MRI:\r\n") << 0 << "" << "";
    QTest::newRow("query refused") << true << "MRI" << QByteArray("#NAK:7\r\n") << 7 << old << "MRI";
    QTest::newRow("query refusal code not a number") << true << "MRI" << QByteArray("#NAK:abc\r\n") << -1 << old << "MRI";
    QTest::newRow("query refusal code zero") << true << "MRI" << QByteArray("#NAK:0\r\n") << -1 << old << "MRI";
    QTest::newRow("query refusal code negative") << true << "MRI" << QByteArray("#NAK:-2\r\n") << -1 << old << "MRI";
    QTest::newRow("query without terminator") << true << "MRI" << QByteArray("#MRI:1.5") << -2 << old << "MRI\r";
    QTest::newRow("query utf-8 value") << true << "MRID" << QByteArray("#MRID:\xce\xa9-7\r\n") << 0 << QString::fromUtf8("\xce\xa9-7") << "";

    QTest::newRow("file read keeps first character") << true << "EPICS:DB" << QByteArray("record(a)\nfield(b)\r\n") << 0 << "record(a)\nfield(b)" << "";
    QTest::newRow("file read starting with #") << true << "EPICS:STARTUP" << QByteArray("#!../bin\r\n") << 0 << "#!../bin" << "";
    QTest::newRow("file read refused") << true << "EPICS:DB" << QByteArray("#NAK:5\r\n") << 5 << old << "EPICS:DB";
    QTest::newRow("file read refusal code not a number") << true << "EPICS:PROTOCOLS" << QByteArray("#NAK:x\r\n") << -1 << old << "EPICS:PROTOCOLS";
    QTest::newRow("file read refusal without #") << true << "EPICS:STARTUP" << QByteArray("NAK:4\r\n") << 4 << old << "EPICS:STARTUP";
    QTest::newRow("file read echoing its name") << true << "EPICS:DB" << QByteArray("EPICS:DB:abc\r\n") << 0 << "abc" << "";
    // A text of several lines is a file, whatever its first line looks like.
    QTest::newRow("file read whose first line looks like a notice")
        << true << "EPICS:STARTUP" << QByteArray("#Author:me\nrecord(a)\r\n") << 0 << "#Author:me\nrecord(a)" << "";
}

void TestPsComm::replyForms()
{
    QFETCH(bool, isQuery);
    QFETCH(QString, text);
    QFETCH(QByteArray, reply);
    QFETCH(int, rc);
    QFETCH(QString, value);
    QFETCH(QString, signalCommand);

    Link link;
    QVERIFY(link.open(*sim, 300));
    sim->replaceReply(text, reply);

    QString command = text;
    QString got = QStringLiteral("old");
    const int result = isQuery ? link.comm->queryCommand(command, got, 0)
                               : link.comm->sendCommand(command, 0);
    QCOMPARE(result, rc);
    QCOMPARE(got, value);
    QCOMPARE(sim->receivedBytes(link.simConnection), text.toLatin1() + '\r');
    if (signalCommand.isEmpty()) {
        QCOMPARE(link.errors->count(), 0);
    } else {
        QCOMPARE(link.errors->count(), 1);
        QCOMPARE(link.errors->at(0).at(0).toString(), signalCommand);
        QCOMPARE(link.errors->at(0).at(1).toInt(), rc);
    }
}

// ---- replies that arrive in pieces, late or with a NUL --------------------

void TestPsComm::brokenUpReplies_data()
{
    QTest::addColumn<QString>("knob");
    QTest::addColumn<QList<int>>("args");
    QTest::addColumn<int>("rc");
    QTest::addColumn<QString>("value");

    // The supply answers MRID with "#MRID:" + id + CR LF; id is 6 bytes of
    // "#MRID:", then "\xce\xa9" (one character) and "-00042".
    QTest::newRow("CR and LF in two writes") << "split" << QList<int>{-1} << 0 << QString::fromUtf8("\xce\xa9-00042");
    QTest::newRow("three writes") << "split" << QList<int>{3, 10} << 0 << QString::fromUtf8("\xce\xa9-00042");
    QTest::newRow("split inside a character") << "split" << QList<int>{7} << 0 << QString::fromUtf8("\xce\xa9-00042");
    QTest::newRow("every CR LF byte alone") << "split" << QList<int>{-2, -1} << 0 << QString::fromUtf8("\xce\xa9-00042");
    QTest::newRow("late but within the wait") << "delay" << QList<int>{150} << 0 << QString::fromUtf8("\xce\xa9-00042");
    // A NUL ends what is taken from its read; the CR behind it in the same
    // read still ends the reply.
    QTest::newRow("NUL before the CR in one read") << "nul" << QList<int>{10} << 0 << QString::fromUtf8("\xce\xa9-0");
    QTest::newRow("NUL right after the name") << "nul" << QList<int>{6} << 0 << QString();
    // Bytes of the next read count again.
    QTest::newRow("NUL ends its read only") << "nul" << QList<int>{10, 11} << 0 << QString::fromUtf8("\xce\xa9-00042");
}

void TestPsComm::brokenUpReplies()
{
    QFETCH(QString, knob);
    QFETCH(QList<int>, args);
    QFETCH(int, rc);
    QFETCH(QString, value);

    sim->updateState([](SimState &s) { s.id = QString::fromUtf8("\xce\xa9-00042"); });
    Link link;
    QVERIFY(link.open(*sim, 500));
    if (knob == QLatin1String("split"))
        sim->splitReply(QStringLiteral("MRID"), args, 40, 1);
    else if (knob == QLatin1String("delay"))
        sim->delayReply(QStringLiteral("MRID"), args.first(), 1);
    else
        sim->insertNul(QStringLiteral("MRID"), args.first(), 1);
    if (knob == QLatin1String("nul") && args.size() > 1)
        sim->splitReply(QStringLiteral("MRID"), args.mid(1), 40, 1);

    QString got = QStringLiteral("old");
    QCOMPARE(link.comm->readId(got), rc);
    QCOMPARE(got, value);

    // Whatever trailed the reply must not disturb the next exchange.
    QString next;
    QCOMPARE(link.comm->readId(next), 0);
    QCOMPARE(next, QString::fromUtf8("\xce\xa9-00042"));
    QCOMPARE(link.comm->moduleOff(), 0);
    QCOMPARE(link.errors->count(), rc == 0 ? 0 : 1);
}

// ---- no reply -------------------------------------------------------------

void TestPsComm::unansweredEndsAfterOneWait_data()
{
    QTest::addColumn<bool>("isQuery");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("partial"); // what the supply says in time, if anything
    QTest::addColumn<int>("rc");

    QTest::newRow("silent command") << false << "MON" << QByteArray() << -1;
    QTest::newRow("silent query") << true << "MRI" << QByteArray() << -2;
    QTest::newRow("query reply never ended") << true << "MRI" << QByteArray("#MRI:1.2") << -2;
    QTest::newRow("command reply never ended") << false << "MON" << QByteArray("#A") << -1;
}

// The reply (or its end) comes three waits late: an exchange that gives up
// after one wait without data reports no reply, and the late bytes do not
// disturb the next exchange. (A reply within the wait is taken: see
// brokenUpReplies.)
void TestPsComm::unansweredEndsAfterOneWait()
{
    QFETCH(bool, isQuery);
    QFETCH(QString, text);
    QFETCH(QByteArray, partial);
    QFETCH(int, rc);

    const int waitMs = 200;
    Link link;
    QVERIFY(link.open(*sim, waitMs));
    if (partial.isEmpty()) {
        sim->delayReply(text, 3 * waitMs, 1);
    } else {
        sim->replaceReply(text, partial + "\r\n", 1);
        sim->splitReply(text, {partial.size()}, 3 * waitMs, 1);
    }

    QString value = QStringLiteral("old");
    qint64 elapsed = 0;
    QCOMPARE(timedCall(link, isQuery, text, value, elapsed), rc);
    QCOMPARE(value, QStringLiteral("old"));
    QCOMPARE(link.errors->count(), 1);
    QCOMPARE(link.errors->at(0).at(0).toString(), text + '\r');
    QCOMPARE(link.errors->at(0).at(1).toInt(), rc);
    // Hang detector only: the proof is the rc above.
    QVERIFY2(elapsed < 10 * waitMs + 5000, qPrintable(QString::number(elapsed)));

    // The supply holds the next reply behind the late one, so the next
    // query is given time for both.
    QString command = QStringLiteral("MRID");
    QString id;
    QCOMPARE(link.comm->queryCommand(command, id, 10 * waitMs), 0);
    QCOMPARE(id, QStringLiteral("PS-00042"));
    QCOMPARE(link.errors->count(), 1);
    QCOMPARE(link.socket.state(), QAbstractSocket::ConnectedState);
}

// Lines that plainly answer nothing of this exchange: an empty line, a
// second "#AK", the echo of another command. Each is dropped and the
// exchange collects on; the next three queries get their own values.
void TestPsComm::strayLinesAreDropped_data()
{
    QTest::addColumn<QString>("after");     // the command the stray line follows
    QTest::addColumn<QByteArray>("stray");
    QTest::addColumn<int>("delayMs");       // after that command's reply

    QTest::newRow("blank line 20 ms after a reply") << "MRID" << QByteArray("\r\n") << 20;
    QTest::newRow("CR alone") << "MRID" << QByteArray("\r") << 5;
    QTest::newRow("second #AK at once") << "MON" << QByteArray("#AK\r\n") << 0;
    QTest::newRow("second #AK 5 ms later") << "MON" << QByteArray("#AK\r\n") << 5;
    QTest::newRow("second #AK 30 ms later") << "MON" << QByteArray("#AK\r\n") << 30;
    QTest::newRow("echo of another command") << "MRID" << QByteArray("#MPLST:9:9:1\r\n") << 10;
}

void TestPsComm::strayLinesAreDropped()
{
    QFETCH(QString, after);
    QFETCH(QByteArray, stray);
    QFETCH(int, delayMs);

    Link link;
    QVERIFY(link.open(*sim, 300));
    sim->appendAfterReplyIn(after, stray, delayMs, 1);
    QString value;
    if (after == QLatin1String("MON"))
        QCOMPARE(link.comm->moduleOn(), 0);
    else
        QCOMPARE(link.comm->readId(value), 0);

    const SimState state = sim->state();
    const auto num = [](double v) { return QString::number(v, 'f', 6); };
    QCOMPARE(link.comm->readTemperature(value), 0);
    QCOMPARE(value, num(state.temperature));
    QCOMPARE(link.comm->readLeakageCurrent(value), 0);
    QCOMPARE(value, num(state.leakageCurrent));
    QCOMPARE(link.comm->readId(value), 0);
    QCOMPARE(value, QStringLiteral("PS-00042"));
    QCOMPARE(link.errors->count(), 0);
    QCOMPARE(link.socket.state(), QAbstractSocket::ConnectedState);
    sim->setOutputOn(false);
}

// A dropped line goes to the log; a password echoed inside it (an IOC
// console's answer to a late console command) is hidden there.
void TestPsComm::droppedLineHidesPassword()
{
    WarnCapture log;

    Link link;
    QVERIFY(link.open(*sim, 300));
    sim->replaceReply(QStringLiteral("MRT"),
                      QByteArray("#EPICS:CONSOLE:Command PASSWORD:hunter2 not found\r\n"
                                 "#MRT:12.500000\r\n"),
                      1);
    QString value;
    QCOMPARE(link.comm->readTemperature(value), 0);
    QCOMPARE(value, QStringLiteral("12.500000"));
    QCOMPARE(link.errors->count(), 0);
    const QString written = log.text();
    QVERIFY2(written.contains(QStringLiteral("PASSWORD:***")), qPrintable(written));
    QVERIFY2(!written.contains(QStringLiteral("hunter2")), qPrintable(written));
}

// ---- the whole echo -------------------------------------------------------

// A line that echoes another command, or this command with another
// argument, is dropped and the exchange collects on; the echo forms of a
// register read that name the same register are the reply.
void TestPsComm::wholeEchoDecides_data()
{
    QTest::addColumn<bool>("isQuery");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("before");  // written just before the reply
    QTest::addColumn<QByteArray>("reply");   // instead of the supply's own, if any
    QTest::addColumn<int>("rc");
    QTest::addColumn<QString>("value");

    const QByteArray own;
    QTest::newRow("another fault register first")
        << true << "MFT:0" << QByteArray("#MFT:1:0\r\n") << own << 0 << "4";
    QTest::newRow("another memory cell first")
        << true << "MRG:30" << QByteArray("#MRG:29:cell-29\r\n") << own << 0 << "cell-30";
    QTest::newRow("a cell number that starts like this one")
        << true << "MRG:13" << QByteArray("#MRG:130:AIN\r\n") << own << 0 << "cell-13";
    QTest::newRow("maximum to the slew-rate query")
        << true << "MSRI:?" << QByteArray("#MSRI:MAX:100.000000\r\n") << own << 0 << "1.000000";
    QTest::newRow("slew rate to the maximum query")
        << true << "MSRI:MAX:?" << QByteArray("#MSRI:1.000000\r\n") << own << 0 << "100.000000";
    QTest::newRow("a query's echo to a command")
        << false << "MOFF" << QByteArray("#MRID:ID-7311\r\n") << own << 0 << "";
    QTest::newRow("the command's own name to a command")
        << false << "MSRI:5" << QByteArray("#MSRI:1.000000\r\n") << own << 0 << "";
    QTest::newRow("another register's address first")
        << true << "MEM:0X40100104:R:FLOAT" << QByteArray("#MEM:0X40100100:7\r\n") << own << 0
        << "MEM:0X40100104:2.5";
    QTest::newRow("another register's offset first")
        << true << "MEM:0X40100104:R:FLOAT" << QByteArray("#MEM:0X100:7\r\n") << own << 0
        << "MEM:0X40100104:2.5";
    QTest::newRow("same register, lower case")
        << true << "MEM:0X40100104:R:FLOAT" << QByteArray() << QByteArray("#MEM:0x40100104:2.5\r\n") << 0
        << "MEM:0x40100104:2.5";
    QTest::newRow("same register, without 0X")
        << true << "MEM:0X40100104:R:FLOAT" << QByteArray() << QByteArray("#MEM:40100104:2.5\r\n") << 0
        << "MEM:40100104:2.5";
    QTest::newRow("same register, offset only")
        << true << "MEM:0X40100104:R:FLOAT" << QByteArray() << QByteArray("#MEM:0X104:2.5\r\n") << 0
        << "MEM:0X104:2.5";
    QTest::newRow("same register, 0X0")
        << true << "MEM:0X40100104:R:FLOAT" << QByteArray() << QByteArray("#MEM:0X0:2.5\r\n") << 0
        << "MEM:0X0:2.5";
    QTest::newRow("same register, whole request")
        << true << "MEM:0X40100104:R:FLOAT" << QByteArray() << QByteArray("#MEM:0X40100104:R:FLOAT:2.5\r\n")
        << 0 << "2.5";
    // Spaces around an echoed name do not make it another name.
    QTest::newRow("another command's echo with spaces after its name")
        << true << "MRID" << QByteArray("#MPLST  :9:9:1\r\n") << own << 0 << "PS-00042";
    QTest::newRow("another fault register's echo with a space after the name")
        << true << "MFT:0" << QByteArray("#MFT :1:0\r\n") << own << 0 << "4";
    // Nothing but another argument's echo comes: no reply (it is plainly
    // the answer of another request of the same command).
    QTest::newRow("only another register's echo")
        << true << "MEM:0X40100104:R:FLOAT" << QByteArray() << QByteArray("#MEM:0X40110104:2.5\r\n") << -2
        << "old";
    QTest::newRow("only another fault register's echo")
        << true << "MFT:0" << QByteArray() << QByteArray("#MFT:1:0\r\n") << -2 << "old";
    // Nothing but a line of another name: the query takes it whole when its
    // wait ends, as any reply without its echo.
    QTest::newRow("only a notice of an unknown name")
        << true << "MRT" << QByteArray() << QByteArray("#STATUS:ALARM\r\n") << 0 << "STATUS:ALARM";
}

void TestPsComm::wholeEchoDecides()
{
    QFETCH(bool, isQuery);
    QFETCH(QString, text);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, reply);
    QFETCH(int, rc);
    QFETCH(QString, value);

    sim->setFault(0, QStringLiteral("4"));
    sim->setMemoryCell(13, QStringLiteral("cell-13"));
    sim->setMemoryCell(30, QStringLiteral("cell-30"));
    sim->setRegister(QStringLiteral("0x40100104"), QStringLiteral("2.5"));
    const auto restore = qScopeGuard([this] { sim->setFault(0, QStringLiteral("0")); });
    Link link;
    QVERIFY(link.open(*sim, 300));
    if (!before.isEmpty())
        sim->precedeReply(text, before, 1);
    if (!reply.isEmpty())
        sim->replaceReply(text, reply, 1);

    QString command = text;
    QString got = QStringLiteral("old");
    const int result = isQuery ? link.comm->queryCommand(command, got, 0)
                               : link.comm->sendCommand(command, 0);
    QCOMPARE(result, rc);
    if (isQuery)
        QCOMPARE(got, value);
    QCOMPARE(link.errors->count(), rc == 0 ? 0 : 1);
    // A command's acknowledge carries no echo: after a stray line it is told
    // apart by a query sent behind it.
    const QStringList wire = isQuery || before.isEmpty() ? QStringList{text} : QStringList{text, "MST"};
    QCOMPARE(sim->requests(link.simConnection), wire);
    QCOMPARE(link.socket.state(), QAbstractSocket::ConnectedState);
}

// A supply that ends every line with one LF more, a little after the CR LF:
// the LF starts no line, so every reply of a run of exchanges is its own.
void TestPsComm::lineFeedsBelongToTheLineEnd()
{
    Link link;
    QVERIFY(link.open(*sim, 300));
    // A file text is kept as sent: an LF that comes after the file read went
    // out is a blank line of its text. So in front of the file reads the
    // extra LF comes with the reply it follows, elsewhere a little later.
    for (const char *late : {"VER", "MRID", "MON", "MOFF"})
        sim->appendAfterReplyIn(QString::fromLatin1(late), "\n", 5);
    sim->replaceReply(QStringLiteral("MPLST"), "#MPLST:1.000000:2.000000:0\r\n\n");
    sim->replaceReply(QStringLiteral("EPICS:DB"), "record(a)\nfield(b)\r\n\n");
    sim->replaceReply(QStringLiteral("EPICS:PROTOCOLS"), "proto\r\n\n");
    const SimState state = sim->state();
    for (int round = 0; round < 3; ++round) {
        QString value;
        QCOMPARE(link.comm->readVersion(value), 0);
        QCOMPARE(value, state.fullModelName + ':' + state.firmwareVersion);
        QCOMPARE(link.comm->readId(value), 0);
        QCOMPARE(value, QStringLiteral("PS-00042"));
        QCOMPARE(link.comm->moduleOn(), 0);
        QCOMPARE(link.comm->readCurrentVoltageStatus(value), 0);
        QCOMPARE(value.count(QLatin1Char(':')), 2);
        QVERIFY2(!value.contains(QLatin1Char('\n')), qPrintable(value));
        QCOMPARE(link.comm->readEpicsDb(value), 0);
        QCOMPARE(value, QStringLiteral("record(a)\nfield(b)"));
        QCOMPARE(link.comm->readEpicsProtocols(value), 0);
        QCOMPARE(value, QStringLiteral("proto"));
        QCOMPARE(link.comm->moduleOff(), 0);
    }
    QCOMPARE(link.errors->count(), 0);
}

// A refusal that comes after the acknowledge its exchange took is dropped
// before the next command, and the log says so.
void TestPsComm::lateRefusalShowsInTheLog()
{
    WarnCapture log;

    Link link;
    QVERIFY(link.open(*sim, 300));
    sim->replaceReply(QStringLiteral("MON"), "#AK\r\n#NAK:7\r\n", 1);
    QCOMPARE(link.comm->moduleOn(), 0);
    QString value;
    QCOMPARE(link.comm->readId(value), 0);
    QCOMPARE(value, QStringLiteral("PS-00042"));
    psCommLogger->flush();
    const QString written = log.text();
    QVERIFY2(written.contains(QStringLiteral("came before MRID, the first: #NAK:7")),
             qPrintable(written));
    sim->setOutputOn(false);
}

// The file reads carry no echo: while a line is owed, a text that comes
// could be it. One query without effect ("MST") goes first and settles
// everything before its reply; the file read then gets its own text, and the
// connection stays open whether the owed line comes late or never.
void TestPsComm::fileReadAfterAnOwedLineResyncs_data()
{
    QTest::addColumn<QString>("first");   // a read that goes unanswered
    QTest::addColumn<int>("lateMs");      // when its reply comes; -1 never

    // With a 600 ms wait, a reply at 900 ms misses its own wait and comes
    // 300 ms into the resync's: room on both sides for a busy machine.
    QTest::newRow("database late, then protocols") << "EPICS:DB" << 900;
    QTest::newRow("owed line never comes") << "MRT" << -1;
    QTest::newRow("owed line comes within the resync") << "MRT" << 900;
}

void TestPsComm::fileReadAfterAnOwedLineResyncs()
{
    QFETCH(QString, first);
    QFETCH(int, lateMs);

    sim->setEpicsTexts(QStringLiteral("the database"), QStringLiteral("the protocols"),
                       QStringLiteral("the startup"));
    const auto restore = qScopeGuard([this] { sim->setEpicsTexts(QString(), QString(), QString()); });
    Link link;
    QVERIFY(link.open(*sim, 600));
    QSignalSpy closed(link.comm.get(), &PS_Comm::outOfStep);
    if (lateMs < 0)
        sim->beSilent(first, 1);
    else
        sim->delayReply(first, lateMs, 1);

    QString command = first;
    QString value = QStringLiteral("old");
    QCOMPARE(link.comm->queryCommand(command, value, 0), -2);
    QCOMPARE(link.comm->readEpicsProtocols(value), 0);
    QCOMPARE(value, QStringLiteral("the protocols"));
    QCOMPARE(link.comm->readEpicsStartup(value), 0);
    QCOMPARE(value, QStringLiteral("the startup"));
    QCOMPARE(closed.count(), 0);
    QCOMPARE(link.errors->count(), 1);
    QCOMPARE(link.socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(sim->requests(link.simConnection),
             (QStringList{first, "MST", "EPICS:PROTOCOLS", "EPICS:STARTUP"}));
}

// A switch-off goes out at once while a line is owed, with one query without
// effect ("MST") right behind it: the query's echo tells within one round
// trip whether the switch-off's own reply came, instead of a long wait for
// it. Where its "#AK" cannot be told from the owed one, the status word
// that query reads decides: output off is success, output on a failure.
void TestPsComm::switchOffWhileALineIsOwed_data()
{
    QTest::addColumn<int>("lateMs");          // when MON's reply comes; -1 never
    QTest::addColumn<QByteArray>("offReply"); // MOFF's reply, leaving the output on; empty: the supply's own
    QTest::addColumn<bool>("slowOff");        // the supply's MOFF only starts bringing the output down
    QTest::addColumn<int>("offResult");

    QTest::newRow("MON never answered") << -1 << QByteArray() << false << 0;
    QTest::newRow("MON never answered, the output stays on") << -1 << QByteArray("#AK\r\n") << false << -1;
    // The refusal cannot be told from MON's own: a failed switch-off,
    // without a code that may be another command's.
    QTest::newRow("MON never answered, MOFF refused") << -1 << QByteArray("#NAK:5\r\n") << false << -1;
    // Bit 13 with bit 0 still set: the output is on its way down.
    QTest::newRow("MON never answered, the output being brought down") << -1 << QByteArray() << true << 0;
    // With a 600 ms wait, MON's reply at 900 ms comes after MOFF went out:
    // two acknowledgements, the second is the switch-off's.
    QTest::newRow("MON answered late") << 900 << QByteArray() << false << 0;
}

void TestPsComm::switchOffWhileALineIsOwed()
{
    QFETCH(int, lateMs);
    QFETCH(QByteArray, offReply);
    QFETCH(bool, slowOff);
    QFETCH(int, offResult);

    sim->updateState([slowOff](SimState &s) { s.slowSwitchOff = slowOff; });
    const auto restore = qScopeGuard([this] {
        sim->updateState([](SimState &s) {
            s.slowSwitchOff = false;
            s.waitForOff = false;
        });
    });
    Link link;
    QVERIFY(link.open(*sim, 600));
    QSignalSpy closed(link.comm.get(), &PS_Comm::outOfStep);
    if (lateMs < 0)
        sim->beSilent(QStringLiteral("MON"), 1);
    else
        sim->delayReply(QStringLiteral("MON"), lateMs, 1);
    *offWithoutEffect = offReply;

    QCOMPARE(link.comm->moduleOn(), -1);
    QElapsedTimer hang;
    hang.start();
    QCOMPARE(link.comm->moduleOff(), offResult);
    // Hang detector only: a wait for the switch-off's own reply would be
    // its whole long wait.
    QVERIFY(hang.elapsed() < PS_Comm::LongWaitMs);
    QCOMPARE(link.errors->count(), offResult == 0 ? 1 : 2);
    if (offResult != 0)
        QCOMPARE(link.errors->at(1).at(1).toInt(), offResult);
    QCOMPARE(closed.count(), 0);
    QCOMPARE(sim->requests(link.simConnection), (QStringList{"MON", "MOFF", "MST"}));
    // The query's reply is taken: the next command is in step.
    QString value;
    QCOMPARE(link.comm->readId(value), 0);
    QCOMPARE(value, QStringLiteral("PS-00042"));
    sim->setOutputOn(false);
    QCOMPARE(link.comm->moduleOn(), 0);
    QCOMPARE(sim->requests(link.simConnection), (QStringList{"MON", "MOFF", "MST", "MRID", "MON"}));
    QCOMPARE(link.socket.state(), QAbstractSocket::ConnectedState);
    sim->setOutputOn(false);
}

// The lines are out of step (a query's wait ran out, or a command's reply
// came after its hold), and the next request is refused: the query sent in
// front of it proves that the refusal is its own, and it is reported with
// its code; the request after it is in step again.
void TestPsComm::refusalOutOfStepKeepsItsCode_data()
{
    QTest::addColumn<QString>("lost");      // its reply comes after the next request went out, or never
    QTest::addColumn<int>("replyMs");       // when; -1 never
    QTest::addColumn<int>("pauseMs");       // before the next request, after the first gave up
    QTest::addColumn<QString>("next");
    QTest::addColumn<int>("nextRc");

    // Wait 200 ms: a reply at 800 ms is past the first request's hold (two
    // waits after it gave up) when the next request goes out at 700 ms.
    QTest::newRow("query never answered, then a refused query") << "MRT" << -1 << 0 << "MGC" << 5;
    QTest::newRow("command answered past its hold, then a refused command") << "LOOP" << 800 << 500 << "MON" << 5;
    QTest::newRow("query answered late, then a refused command") << "MRT" << 300 << 0 << "MON" << 5;
}

void TestPsComm::refusalOutOfStepKeepsItsCode()
{
    QFETCH(QString, lost);
    QFETCH(int, replyMs);
    QFETCH(int, pauseMs);
    QFETCH(QString, next);
    QFETCH(int, nextRc);

    Link link;
    QVERIFY(link.open(*sim, 200));
    if (replyMs < 0)
        sim->beSilent(lost, 1);
    else
        sim->delayReply(lost, replyMs, 1);
    sim->refuse(next, nextRc, 1);

    QString value = QStringLiteral("old");
    if (lost == QLatin1String("LOOP")) {
        QCOMPARE(link.comm->setLoopMode(QStringLiteral("I")), -1);
    } else {
        QString command = lost;
        QCOMPARE(link.comm->queryCommand(command, value, 0), -2);
    }
    QThread::msleep(pauseMs);
    QString command = next;
    if (next == QLatin1String("MON"))
        QCOMPARE(link.comm->sendCommand(command, 0), nextRc);
    else
        QCOMPARE(link.comm->queryCommand(command, value, 0), nextRc);
    QCOMPARE(value, QStringLiteral("old"));
    QCOMPARE(link.errors->count(), 2);
    QCOMPARE(link.errors->at(1).at(1).toInt(), nextRc);
    const QStringList wire = sim->requests(link.simConnection);
    QCOMPARE(wire.mid(1), (QStringList{"MST", next}));

    // In step again: the next query gets its own value, no refusal.
    QCOMPARE(link.comm->readStatus(value), 0);
    QCOMPARE(value, QString::number(sim->statusWord(), 16).toUpper());
    QCOMPARE(sim->requests(link.simConnection).size(), 4);
    QCOMPARE(link.errors->count(), 2);
    sim->setOutputOn(false);
}

// A line that answers nothing comes shortly before a file read's text: a
// bare line end (an empty file or a stray blank line?) or another
// command's echo. The query sent behind the read tells: the text is the
// file, and the next request gets its own reply.
void TestPsComm::strayLineBeforeAFileText_data()
{
    QTest::addColumn<QString>("read");
    QTest::addColumn<QByteArray>("stray");
    QTest::addColumn<int>("leadMs");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("query"); // the query sent behind the read

    QTest::newRow("a bare line end before the database") << "EPICS:DB" << QByteArray("\r\n") << 100
                                                          << "the database" << "MST";
    QTest::newRow("a status line before the startup script")
        << "EPICS:STARTUP" << QByteArray("#MST:0\r\n") << 40 << "#!../../bin/ioc\n< envPaths" << "VER";
}

void TestPsComm::strayLineBeforeAFileText()
{
    QFETCH(QString, read);
    QFETCH(QByteArray, stray);
    QFETCH(int, leadMs);
    QFETCH(QString, text);
    QFETCH(QString, query);

    sim->setEpicsTexts(QStringLiteral("the database"), QStringLiteral("the protocols"),
                       QStringLiteral("#!../../bin/ioc\n< envPaths"));
    const auto restore = qScopeGuard([this] { sim->setEpicsTexts(QString(), QString(), QString()); });
    Link link;
    QVERIFY(link.open(*sim, 300));
    sim->strayBeforeReply(read, stray, leadMs, 1);

    QString command = read;
    QString value = QStringLiteral("old");
    QCOMPARE(link.comm->queryCommand(command, value, 0), 0);
    QCOMPARE(value, text);
    QCOMPARE(link.comm->readEpicsProtocols(value), 0);
    QCOMPARE(value, QStringLiteral("the protocols"));
    const SimState state = sim->state();
    QCOMPARE(link.comm->readVersion(value), 0);
    QCOMPARE(value, state.fullModelName + ':' + state.firmwareVersion);
    QCOMPARE(link.errors->count(), 0);
    QCOMPARE(sim->requests(link.simConnection), (QStringList{read, query, "EPICS:PROTOCOLS", "VER"}));
}

// Lines that answer nothing keep coming (a supply's status notices) while a
// command's reply is lost. They end no wait and restart none: the command
// gives up after its own wait, although its reply would come eight waits
// later, and the switch-off after it gets its own acknowledge.
void TestPsComm::strayLinesEndNoWait()
{
    const int waitMs = 300;
    Link link;
    QVERIFY(link.open(*sim, waitMs));
    sim->delayReply(QStringLiteral("MON"), 8 * waitMs, 1);
    sim->repeatNotice("#MST:0\r\n", 50);

    QCOMPARE(link.comm->moduleOn(), -1);
    QCOMPARE(link.comm->moduleOff(), 0);
    sim->repeatNotice(QByteArray(), 0);
    QCOMPARE(link.errors->count(), 1);
    // The notices named "MST": the query that tells the acknowledges apart
    // is the other one that reads the status word.
    QCOMPARE(sim->requests(link.simConnection), (QStringList{"MON", "MOFF", "MPLST"}));
    QCOMPARE(link.socket.state(), QAbstractSocket::ConnectedState);
}

// A line whose name the command set does not know, or that names no request
// sent, answers nothing: a command behind it gets its own acknowledge or
// refusal, and the refusal its own code.
void TestPsComm::noticesOfAnyNameAnswerNothing_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("noticeBefore"); // the command whose reply the notice precedes by 100 ms
    QTest::addColumn<QByteArray>("notice");
    QTest::addColumn<QString>("refused");      // refused with code 5
    QTest::addColumn<QList<int>>("results");

    const QStringList task{"UPMODE:ANALOG", "MWG:113:1", "MSAVE"};
    QTest::newRow("unknown name before an acknowledge, then a refusal")
        << task << "UPMODE" << QByteArray("#STATUS:ALARM\r\n") << "MWG" << QList<int>{0, 5, 0};
    QTest::newRow("unknown name before a refusal")
        << task << "MWG" << QByteArray("#STATUS:ALARM\r\n") << "MWG" << QList<int>{0, 5, 0};
    QTest::newRow("known name before a refusal")
        << task << "MWG" << QByteArray("#VER:KORV:1.0\r\n") << "MWG" << QList<int>{0, 5, 0};
    QTest::newRow("unknown name before a refused switch-off")
        << QStringList{"MON", "MOFF"} << "MOFF" << QByteArray("#STATUS:ALARM\r\n") << "MOFF" << QList<int>{0, 5};
}

void TestPsComm::noticesOfAnyNameAnswerNothing()
{
    QFETCH(QStringList, commands);
    QFETCH(QString, noticeBefore);
    QFETCH(QByteArray, notice);
    QFETCH(QString, refused);
    QFETCH(QList<int>, results);

    Link link;
    QVERIFY(link.open(*sim, 400));
    sim->strayBeforeReply(noticeBefore, notice, 100, 1);
    sim->refuse(refused, 5, 1);
    QList<int> got;
    for (const QString &text : commands) {
        QString command = text;
        got << (text == QLatin1String("MSAVE") ? link.comm->sendCommand(command, 0) : link.comm->sendCommand(command, 0));
    }
    QCOMPARE(got, results);
    QCOMPARE(link.socket.state(), QAbstractSocket::ConnectedState);
    sim->setOutputOn(false);
}

// Stray lines with every usual resync query's name, then a lost reply: a
// query to prove the step is still found, never one of the request's own
// name, and the switch-off behind the lost reply goes out at once and is
// acknowledged.
void TestPsComm::resyncStaysPossible()
{
    const int waitMs = 300;
    Link link;
    QVERIFY(link.open(*sim, waitMs));
    sim->strayBeforeReply(QStringLiteral("MRI"), "#MST:0\r\n#VER:X:1\r\n#MRID:42\r\n", 20, 1);
    QString value;
    QCOMPARE(link.comm->readCurrent(value), 0);
    sim->beSilent(QStringLiteral("MRT"), 1);
    QCOMPARE(link.comm->readTemperature(value), -2);
    QElapsedTimer hang;
    hang.start();
    QCOMPARE(link.comm->moduleOff(), 0);
    QVERIFY(hang.elapsed() < 10 * waitMs + 5000);
    QStringList wire = sim->requests(link.simConnection);
    QCOMPARE(wire.mid(0, 3), (QStringList{"MRI", "MRT", "MOFF"}));
    QCOMPARE(wire.size(), 4);
    QVERIFY2(!QStringList({"MST", "VER", "MRID"}).contains(wire.at(3)), qPrintable(wire.join(' ')));

    // Lost again, then the status query: the query in front of it is not
    // of its name, and it gets its own value.
    sim->beSilent(QStringLiteral("MRT"), 1);
    QCOMPARE(link.comm->readTemperature(value), -2);
    QCOMPARE(link.comm->readStatus(value), 0);
    QCOMPARE(value, QString::number(sim->statusWord(), 16).toUpper());
    wire = sim->requests(link.simConnection);
    QCOMPARE(wire.size(), 7);
    QCOMPARE(wire.at(4), QStringLiteral("MRT"));
    QVERIFY(wire.at(5) != QLatin1String("MST"));
    QCOMPARE(wire.at(6), QStringLiteral("MST"));
    QCOMPARE(link.errors->count(), 2);
    QCOMPARE(link.socket.state(), QAbstractSocket::ConnectedState);
}

// A query given up may still answer, in front of everything asked later (the
// supply answers in order). Its late line never settles a later request of
// its name while the query in front of that request is unanswered, and no
// query that proves the step is sent under its name, so that it never
// proves a file empty whose text is still to come.
void TestPsComm::givenUpLineNeverSettlesALaterRequest_data()
{
    QTest::addColumn<QString>("givenUp");  // a query that goes unanswered and is given up
    QTest::addColumn<QByteArray>("late");  // what it sends late, in front of the next reply
    QTest::addColumn<Call>("next");

    QTest::newRow("the same query") << "VER" << QByteArray("#VER:OLD\r\n") << query(&PS_Comm::readVersion);
    // A bare line end behind it, as if the file were empty.
    QTest::newRow("the status query, then a file read")
        << "MST" << QByteArray("#MST:0\r\n\r\n") << query(&PS_Comm::readEpicsDb);
}

void TestPsComm::givenUpLineNeverSettlesALaterRequest()
{
    QFETCH(QString, givenUp);
    QFETCH(QByteArray, late);
    QFETCH(Call, next);

    sim->setEpicsTexts(QStringLiteral("the database"), QString(), QString());
    const auto restore = qScopeGuard([this] { sim->setEpicsTexts(QString(), QString(), QString()); });
    const int waitMs = 200;
    Link link;
    QVERIFY(link.open(*sim, waitMs));
    sim->beSilent(givenUp, 1);
    QString command = givenUp;
    QString value;
    QCOMPARE(link.comm->queryCommand(command, value, 0), -2);
    // Past the time it stays owed (two waits): it is given up.
    QThread::msleep(3 * waitMs);
    {
        QMutexLocker lock(&owedInFront->mutex);
        owedInFront->bytes = late;
    }
    QCOMPARE(next(*link.comm, value), 0);
    // The same call, in step by now, tells what its own reply holds.
    QString again;
    QCOMPARE(next(*link.comm, again), 0);
    QCOMPARE(value, again);
    QVERIFY(!again.isEmpty());
    const QStringList wire = sim->requests(link.simConnection);
    QCOMPARE(wire.size(), 4);
    QCOMPARE(wire.at(0), givenUp);
    QVERIFY2(wire.at(1) != givenUp, qPrintable(wire.join(' ')));
    QCOMPARE(link.errors->count(), 1);
    QCOMPARE(link.socket.state(), QAbstractSocket::ConnectedState);
}

// A switch-off that gets no reply at all is not reported at once: the first
// status word read after it decides, and only an output still on is
// reported. Whatever goes next (a read, or an ON the operator pressed), the
// status query in front of it is that word; an ON that goes out behind it
// never decides it, nor does anything read after that ON. Without a status
// word, giving up tells it as unanswered, once.
void TestPsComm::silentSwitchOffDecidedByNextStatusWord_data()
{
    QTest::addColumn<QString>("outcome"); // what the silent switch-off did
    QTest::addColumn<QString>("next");    // what goes out after it
    QTest::addColumn<bool>("mute");       // the supply answers nothing after MOFF
    QTest::addColumn<int>("reported");    // MOFF's one report; 0: none (accepted)

    QTest::newRow("output off, then a read") << "off" << "MRID" << false << 0;
    QTest::newRow("output being brought down, then a read") << "slow" << "MPLST" << false << 0;
    QTest::newRow("output still on, then a read") << "none" << "MRID" << false << -1;
    // The supply switched off without a word; the operator's ON goes out
    // behind the status query and is acknowledged, so every later status
    // word shows the output on.
    QTest::newRow("output off, then ON") << "off" << "MON" << false << 0;
    QTest::newRow("output still on, then ON") << "none" << "MON" << false << -1;
    QTest::newRow("the supply goes mute after MOFF") << "off" << "MRID" << true << -2;
    // A second press: the first can no longer be told apart and is told as
    // unanswered; the second is decided by the status word behind it.
    QTest::newRow("output off, then OFF again") << "off" << "MOFF" << false << -2;
}

void TestPsComm::silentSwitchOffDecidedByNextStatusWord()
{
    QFETCH(QString, outcome);
    QFETCH(QString, next);
    QFETCH(bool, mute);
    QFETCH(int, reported);

    sim->setOutputOn(true);
    sim->updateState([outcome](SimState &s) { s.slowSwitchOff = outcome == QLatin1String("slow"); });
    const auto restore = qScopeGuard([this] {
        sim->updateState([](SimState &s) {
            s.slowSwitchOff = false;
            s.waitForOff = false;
            s.outputOn = false;
        });
    });
    Link link;
    QVERIFY(link.open(*sim, 200));
    if (outcome == QLatin1String("none"))
        *offWithoutEffect = "\n"; // no line, no effect
    else
        sim->beSilent(QStringLiteral("MOFF"), 1);
    if (mute)
        sim->beSilent(QString());

    QString command = QStringLiteral("MOFF");
    QCOMPARE(link.comm->sendCommand(command, 200), -1);
    QCOMPARE(link.errors->count(), 0);
    QVERIFY(link.comm->switchOffUndecided());

    command = next;
    QString value;
    if (next == QLatin1String("MON"))
        QCOMPARE(link.comm->sendCommand(command, 0), outcome == QLatin1String("off") ? 0 : 9); // 9: already on
    else if (next == QLatin1String("MOFF"))
        QCOMPARE(link.comm->sendCommand(command, 0), 0);
    else
        QCOMPARE(link.comm->queryCommand(command, value, 0), mute ? -2 : 0);
    // The status query went in front of it, and decided; a switch-off
    // waits for none, so it goes behind that one.
    QCOMPARE(sim->requests(link.simConnection),
             next == QLatin1String("MOFF") ? QStringList({"MOFF", "MOFF", "MST"}) : QStringList({"MOFF", "MST", next}));
    QCOMPARE(link.comm->switchOffUndecided(), mute);
    if (mute) {
        // What the owner does once its poll brought no status word.
        link.comm->giveUpSwitchOff();
        QVERIFY(!link.comm->switchOffUndecided());
        sim->clearKnobs();
    }
    // Decided once: the status word after it reports nothing more, even
    // with the output on.
    command = QStringLiteral("MPLST");
    QCOMPARE(link.comm->queryCommand(command, value, 0), 0);
    link.comm->giveUpSwitchOff();
    QList<int> moffReports;
    for (const QList<QVariant> &error : qAsConst(*link.errors)) {
        if (error.at(0).toString() == QLatin1String("MOFF\r"))
            moffReports << error.at(1).toInt();
    }
    QCOMPARE(moffReports, reported == 0 ? QList<int>() : QList<int>{reported});
    QCOMPARE(link.comm->takeUntoldSwitchOff(), SwitchOffVerdict::Stage::Told);
}

// A reply that keeps trickling in, a byte at a time, while a switch-off
// waits: the exchange ends one wait after its request instead of holding
// the switch-off for its whole bound, the connection stays open, and the
// switch-off goes out behind it and gets its own acknowledge.
// A reply that came in time is taken, however late the thread wakes to
// look: past its wait, and past the exchange's bound.
void TestPsComm::heldUpThreadStillTakesTheReply_data()
{
    QTest::addColumn<int>("heldWaits"); // how long the thread sleeps, in waits

    QTest::newRow("past its wait") << 2;
    QTest::newRow("past the exchange's bound") << 5;
}

void TestPsComm::heldUpThreadStillTakesTheReply()
{
    QFETCH(int, heldWaits);

    const int waitMs = 100;
    HeldUpSocket socket;
    const int before = sim->connectionIds().size();
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), sim->port());
    QVERIFY(socket.waitForConnected(5000));
    QVERIFY(sim->waitForConnections(before + 1, 5000));
    PS_Comm comm(&socket, waitMs);
    QSignalSpy errors(&comm, &PS_Comm::commandReplyError);

    socket.holdMs = heldWaits * waitMs;
    QString value;
    QCOMPARE(comm.readId(value), 0);
    QCOMPARE(value, QStringLiteral("PS-00042"));
    QCOMPARE(socket.holdMs, 0); // the thread was held up
    QCOMPARE(errors.count(), 0);
    // And the next exchange is in step.
    QCOMPARE(comm.readId(value), 0);
    QCOMPARE(sim->requests(sim->lastConnectionId()), (QStringList{"MRID", "MRID"}));
}

void TestPsComm::tricklingReplyYieldsToSwitchOff()
{
    const int waitMs = 300;
    Link link;
    QVERIFY(link.open(*sim, waitMs));
    QSignalSpy closed(link.comm.get(), &PS_Comm::outOfStep);
    // One byte every 100 ms: the line ends only after more than four waits.
    sim->replaceReply(QStringLiteral("MRT"), "#MRT:3123456789012\r\n", 1);
    sim->trickleReply(QStringLiteral("MRT"), 100, 1);
    link.comm->setYieldCheck([] { return true; });

    QString value = QStringLiteral("old");
    QCOMPARE(link.comm->readTemperature(value), -2);
    QCOMPARE(value, QStringLiteral("old"));
    QCOMPARE(link.comm->moduleOff(), 0);
    QCOMPARE(closed.count(), 0);
    QCOMPARE(link.socket.state(), QAbstractSocket::ConnectedState);
    // In step again.
    QCOMPARE(link.comm->readId(value), 0);
    QCOMPARE(value, QStringLiteral("PS-00042"));
    // The switch-off right behind the given-up read, a status query behind
    // it, and nothing in front of the next read.
    QCOMPARE(sim->requests(link.simConnection), (QStringList{"MRT", "MOFF", "MST", "MRID"}));
}

// A file text is the text the supply holds: blank lines in front stay, line
// feeds of the line end (CR LF or LF CR) and a line feed that ends the reply
// before it are no part of it; a bare line end is the empty file once the
// query behind it proves that nothing else came (a wait of a minute would
// show).
void TestPsComm::fileTextAsSent_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("before"); // written alone, 50 ms before the reply
    QTest::addColumn<QList<int>>("cuts");   // the reply split there, 150 ms apart
    QTest::addColumn<QString>("database");

    const QByteArray alone;
    const QList<int> whole;
    QTest::newRow("leading blank lines") << QByteArray("\n\nrecord(a)\nfield(b)\n\r\n") << alone << whole
                                         << "\n\nrecord(a)\nfield(b)\n";
    QTest::newRow("empty file") << QByteArray("\r\n") << alone << whole << "";
    QTest::newRow("empty file, LF CR end") << QByteArray("\n\r") << alone << whole << "";
    QTest::newRow("LF CR end") << QByteArray("record(a)\nfield(b)\n\r") << alone << whole << "record(a)\nfield(b)";
    QTest::newRow("own last line feed, LF CR end") << QByteArray("record(a)\n\n\r") << alone << whole << "record(a)\n";
    // Whatever the reads, the text is the same.
    QTest::newRow("a line feed alone in front of the text")
        << QByteArray("\nrecord(a)\r\n") << QByteArray("\n") << whole << "\n\nrecord(a)";
    QTest::newRow("own last line feed, its CR and LF in two reads")
        << QByteArray("record(a)\n\r\n") << alone << QList<int>{-1} << "record(a)\n";
    QTest::newRow("two blank lines in a read of their own")
        << QByteArray("\n\nrecord(a)\r\n") << alone << QList<int>{2} << "\n\nrecord(a)";
    QTest::newRow("own last line feed, LF CR end, cut before the CR")
        << QByteArray("record(a)\n\n\r") << alone << QList<int>{-1} << "record(a)\n";
}

void TestPsComm::fileTextAsSent()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, before);
    QFETCH(QList<int>, cuts);
    QFETCH(QString, database);

    sim->setEpicsTexts(QStringLiteral("the database"), QStringLiteral("the protocols"),
                       QStringLiteral("the startup"));
    const auto restore = qScopeGuard([this] { sim->setEpicsTexts(QString(), QString(), QString()); });
    Link link;
    // An LF CR end is told by the byte after the CR: the text waits up to
    // one wait for it.
    QVERIFY(link.open(*sim, 600));
    sim->replaceReply(QStringLiteral("EPICS:DB"), reply, 1);
    if (!before.isEmpty())
        sim->strayBeforeReply(QStringLiteral("EPICS:DB"), before, 50, 1);
    if (!cuts.isEmpty())
        sim->splitReply(QStringLiteral("EPICS:DB"), cuts, 150, 1);

    QString value = QStringLiteral("old");
    QCOMPARE(link.comm->readEpicsDb(value), 0);
    QCOMPARE(value, database);
    QCOMPARE(link.comm->readEpicsProtocols(value), 0);
    QCOMPARE(value, QStringLiteral("the protocols"));
    QCOMPARE(link.errors->count(), 0);
}

// A supply that ends its lines with LF CR: a file read back, saved and read
// back again is the same text each time.
void TestPsComm::fileTextKeepsItsSizeOverSaves()
{
    const QString text = QStringLiteral("record(a)\nfield(b)\n");
    sim->setEpicsTexts(text, QString(), QString());
    const auto restore = qScopeGuard([this] { sim->setEpicsTexts(QString(), QString(), QString()); });
    Link link;
    QVERIFY(link.open(*sim, 300));
    sim->endLinesLfCr(QString());

    for (int round = 0; round < 3; ++round) {
        QString value;
        QCOMPARE(link.comm->readEpicsDb(value), 0);
        QCOMPARE(value, text);
        QCOMPARE(link.comm->writeEpicsDb(value), 0);
    }
    QCOMPARE(sim->state().epicsDb, text);
    QCOMPARE(link.errors->count(), 0);
}

// A burst of lines that answer nothing, written whole in front of the reply:
// every line is dropped and the reply is taken.
void TestPsComm::burstBeforeTheReply_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("count");

    QTest::newRow("200000 #AK") << QByteArray("#AK\r\n") << 200000;
    QTest::newRow("1000000 blank lines") << QByteArray("\r\n") << 1000000;
    QTest::newRow("1000000 bare CR") << QByteArray("\r") << 1000000;
}

void TestPsComm::burstBeforeTheReply()
{
    QFETCH(QByteArray, line);
    QFETCH(int, count);

    Link link;
    QVERIFY(link.open(*sim, 2000));
    sim->precedeReply(QStringLiteral("MRID"), line.repeated(count), 1);
    QString value;
    QCOMPARE(link.comm->readId(value), 0);
    QCOMPARE(value, QStringLiteral("PS-00042"));
    QCOMPARE(link.comm->moduleOn(), 0);
    QCOMPARE(link.errors->count(), 0);
    sim->setOutputOn(false);
}

// An owed reply is waited for with its own exchange's wait, and one that has
// started is read to its line end, however slowly its rest comes within the
// bounds of the exchange.
void TestPsComm::owedReplyWaits_data()
{
    QTest::addColumn<int>("replyMs");  // -1: never answered
    QTest::addColumn<int>("restMs");   // -1: in one piece

    QTest::newRow("reply after two waits") << 500 << -1;
    QTest::newRow("owed line in pieces more than a wait apart") << 300 << 650;
    QTest::newRow("never answered") << -1 << -1;
}

void TestPsComm::owedReplyWaits()
{
    QFETCH(int, replyMs);
    QFETCH(int, restMs);

    const int waitMs = 200;
    Link link;
    QVERIFY(link.open(*sim, waitMs));
    if (replyMs < 0)
        sim->beSilent(QStringLiteral("MRT"), 1);
    else
        sim->delayReply(QStringLiteral("MRT"), replyMs, 1);
    if (restMs >= 0)
        sim->splitReply(QStringLiteral("MRT"), {5}, restMs, 1);

    QString value = QStringLiteral("old");
    QCOMPARE(link.comm->readTemperature(value), -2);
    const SimState state = sim->state();
    QCOMPARE(link.comm->readLeakageCurrent(value), 0);
    QCOMPARE(value, QString::number(state.leakageCurrent, 'f', 6));
    QCOMPARE(link.comm->readId(value), 0);
    QCOMPARE(value, QStringLiteral("PS-00042"));
    QCOMPARE(link.comm->readCurrentVoltageStatus(value), 0);
    QVERIFY2(value.count(QLatin1Char(':')) == 2, qPrintable(value));
    QCOMPARE(link.errors->count(), 1);
    QCOMPARE(link.socket.state(), QAbstractSocket::ConnectedState);

    // A 10000 ms command after an unanswered read waits for the owed line
    // with the read's wait, not its own: it goes out long before 10 s.
    sim->beSilent(QStringLiteral("MRT"), 1);
    QCOMPARE(link.comm->readTemperature(value), -2);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(link.comm->moduleOff(), 0);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

// The supply never ends an owed reply. The next query goes out at once,
// behind a query that proves where the lines stand; its own reply, which
// the supply sends before the drip goes on, is taken. The command after it
// finds the owed line still dripping: the exchange gives up within its
// bounds and closes the connection with the out-of-step signal (nothing
// tells where a reply would start).
void TestPsComm::outOfStepClosesConnection_data()
{
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("wire");

    QTest::newRow("same query") << "MRT" << "31.500000" << QStringList{"MRT", "MST", "MRT", "MRID"};
    QTest::newRow("another query") << "MGC" << "0.002000" << QStringList{"MRT", "MST", "MGC", "MRID"};
}

void TestPsComm::outOfStepClosesConnection()
{
    QFETCH(QString, next);
    QFETCH(QString, value);
    QFETCH(QStringList, wire);

    // The owed reply starts dripping soon after its exchange gave up, well
    // within the owed wait of the next exchange.
    const int owedWaitMs = 600;
    Link link;
    QVERIFY(link.open(*sim, 200));
    QSignalSpy closed(link.comm.get(), &PS_Comm::outOfStep);
    sim->delayReply(QStringLiteral("MRT"), owedWaitMs + 50, 1);
    sim->dripReply(QStringLiteral("MRT"), 20, 1);

    QString command = QStringLiteral("MRT");
    QString got = QStringLiteral("old");
    QCOMPARE(link.comm->queryCommand(command, got, owedWaitMs), -2);
    command = next;
    QCOMPARE(link.comm->queryCommand(command, got, 0), 0);
    QCOMPARE(got, value);
    got = QStringLiteral("old");
    // The drip has begun, so the next reply runs into it.
    QTRY_VERIFY_WITH_TIMEOUT(link.socket.bytesAvailable() > 0, 5000);
    QCOMPARE(link.comm->readId(got), -2);
    QCOMPARE(got, QStringLiteral("old"));
    QCOMPARE(closed.count(), 1);
    QCOMPARE(link.socket.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(sim->requests(link.simConnection), wire);
}

// ---- stale bytes ----------------------------------------------------------

void TestPsComm::staleBytesAreNotTheReply()
{
    Link link;
    QVERIFY(link.open(*sim, 300));

    // Unsolicited bytes waiting before the request.
    sim->sendUnsolicited(QByteArray("#NAK:9\r\n"), link.simConnection);
    QTRY_VERIFY_WITH_TIMEOUT(link.socket.bytesAvailable() > 0, 5000);
    QCOMPARE(link.comm->moduleOn(), 0);
    // The same, still in the system's buffers: Qt has not read them yet.
    sim->sendUnsolicited(QByteArray("#NAK:9\r\n"), link.simConnection);
    QVERIFY(waitInSystemBuffers(link.socket, 5000));
    QCOMPARE(link.socket.bytesAvailable(), qint64(0));
    QString id;
    QCOMPARE(link.comm->readId(id), 0);
    QCOMPARE(id, QStringLiteral("PS-00042"));

    // Junk trailing a reply, then a reply that came too late for its query.
    sim->appendAfterReply(QStringLiteral("MRI"), QByteArray("#MRT:99\r\n"), 1);
    QString value;
    QCOMPARE(link.comm->readCurrent(value), 0);
    QCOMPARE(value, QStringLiteral("0.000000"));
    QTRY_VERIFY_WITH_TIMEOUT(link.socket.bytesAvailable() > 0, 5000);
    sim->delayReply(QStringLiteral("MRT"), 500, 1);
    QCOMPARE(link.comm->readTemperature(value), -2);
    QTRY_VERIFY_WITH_TIMEOUT(link.socket.bytesAvailable() > 0, 5000);

    QCOMPARE(link.comm->readId(value), 0);
    QCOMPARE(value, QStringLiteral("PS-00042"));
    QCOMPARE(link.errors->count(), 1); // only the late MRT
}

// A reply that comes after its exchange gave up (the supply answers in
// order, holding the next replies behind it) is dropped; the next command
// gets its own reply, whether the late one comes during its wait or never,
// and also when the late one comes in pieces that straddle the end of a wait.
void TestPsComm::lateReplyIsNotTheNextOne_data()
{
    QTest::addColumn<QString>("late");     // request whose reply is late
    QTest::addColumn<int>("delayMs");      // -1: never answered
    QTest::addColumn<Call>("first");
    QTest::addColumn<int>("firstRc");
    QTest::addColumn<Call>("next");
    QTest::addColumn<QString>("nextValue");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<QList<int>>("pieces"); // cut offset and gap of a late reply in two
    QTest::addColumn<int>("refusal");       // the late reply is this refusal; 0: the value

    const Call mgc = query(&PS_Comm::readLeakageCurrent);
    const Call readCell = [](PS_Comm &c, QString &v) { return c.readMemoryCell("20", v); };
    const Call writeCell = [](PS_Comm &c, QString &) { return c.writeMemoryCell("20", "7"); };
    const QList<int> whole;
    QTest::newRow("late query, then a query")
        << "MRT" << 300 << query(&PS_Comm::readTemperature) << -2 << mgc << "0.002000" << 200
        << whole << 0;
    QTest::newRow("late acknowledge, then a read-back")
        << "MWG" << 300 << writeCell << -1 << readCell << "7" << 200 << whole << 0;
    QTest::newRow("late query, then a command")
        << "MRID" << 300 << query(&PS_Comm::readId) << -2 << command(&PS_Comm::moduleOn) << ""
        << 200 << whole << 0;
    QTest::newRow("reply that never comes")
        << "MRT" << -1 << query(&PS_Comm::readTemperature) << -2 << mgc << "0.002000" << 200
        << whole << 0;
    // The late reply starts coming within the next command's first wait
    // (0.6 of a wait after it began) and ends 0.6 of a wait later, after
    // that first wait is over: it is still one line, dropped whole.
    QTest::newRow("late query in two pieces, then a query")
        << "MRT" << 2400 << query(&PS_Comm::readTemperature) << -2 << mgc << "0.002000" << 1500
        << QList<int>{5, 900} << 0;
    // A refusal names no command: while a line is owed it is the owed one,
    // and the next command's own reply is still to come.
    QTest::newRow("late refusal of a query, then a query")
        << "MRT" << 300 << query(&PS_Comm::readTemperature) << -2 << mgc << "0.002000" << 200
        << whole << 5;
    QTest::newRow("late refusal of a query, then a memory write")
        << "MRID" << 300 << query(&PS_Comm::readId) << -2 << writeCell << "" << 200 << whole << 5;
}

void TestPsComm::lateReplyIsNotTheNextOne()
{
    QFETCH(QString, late);
    QFETCH(int, delayMs);
    QFETCH(Call, first);
    QFETCH(int, firstRc);
    QFETCH(Call, next);
    QFETCH(QString, nextValue);
    QFETCH(int, waitMs);
    QFETCH(QList<int>, pieces);
    QFETCH(int, refusal);

    Link link;
    QVERIFY(link.open(*sim, waitMs));
    if (refusal != 0)
        sim->refuse(late, refusal, 1);
    if (delayMs < 0)
        sim->beSilent(late, 1);
    else
        sim->delayReply(late, delayMs, 1);
    // The simulator counts a piece's gap from the request, like the delay.
    if (!pieces.isEmpty())
        sim->splitReply(late, {pieces.at(0)}, delayMs + pieces.at(1), 1);

    QString value;
    QCOMPARE(first(*link.comm, value), firstRc);
    value.clear();
    QCOMPARE(next(*link.comm, value), 0);
    QCOMPARE(value, nextValue);
    // And the one after that is in step too.
    QCOMPARE(link.comm->readId(value), 0);
    QCOMPARE(value, QStringLiteral("PS-00042"));
    QCOMPARE(link.errors->count(), 1);
    QCOMPARE(link.socket.state(), QAbstractSocket::ConnectedState);
}

// A reply that never ends (bytes dripping in, or streaming without a CR)
// ends within a few waits as no reply, and the connection is closed because
// nothing tells where the next reply would start.
void TestPsComm::endlessReplyClosesConnection_data()
{
    QTest::addColumn<bool>("flood");
    QTest::addColumn<bool>("isQuery");

    QTest::newRow("drip, query") << false << true;
    QTest::newRow("drip, command") << false << false;
    QTest::newRow("flood, query") << true << true;
    QTest::newRow("flood, command") << true << false;
}

void TestPsComm::endlessReplyClosesConnection()
{
    QFETCH(bool, flood);
    QFETCH(bool, isQuery);

    // A stall of the simulator's thread as long as one wait would end the
    // exchange as merely unanswered; the wait leaves room for a loaded
    // machine.
    const int waitMs = 500;
    Link link;
    QVERIFY(link.open(*sim, waitMs));
    const QString text = isQuery ? QStringLiteral("MRI") : QStringLiteral("MON");
    if (flood)
        sim->floodReply(text, 1);
    else
        sim->dripReply(text, 20, 1);

    QString value = QStringLiteral("old");
    qint64 elapsed = 0;
    QCOMPARE(timedCall(link, isQuery, text, value, elapsed), isQuery ? -2 : -1);
    // The drip never ends, so returning at all shows the exchange's bound;
    // the clock only catches a hang (ten times the four waits).
    QVERIFY2(elapsed < 10 * 4 * waitMs, qPrintable(QString::number(elapsed)));
    QCOMPARE(value, QStringLiteral("old"));
    QCOMPARE(link.errors->count(), 1);
    QCOMPARE(link.socket.state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE_WITH_TIMEOUT(sim->openConnectionCount(), 0, 5000);
    QCOMPARE(link.comm->readId(value), -2);
}

// The largest files the supply sends stay well under 16 MiB: a reply of
// that size in all is taken, one byte more ends the exchange as no reply
// and closes the connection.
void TestPsComm::replySizeCap_data()
{
    QTest::addColumn<int>("bytes"); // the whole reply, CR LF included
    QTest::addColumn<int>("rc");

    const int cap = 16 * 1024 * 1024;
    QTest::newRow("16 MiB") << cap << 0;
    QTest::newRow("one byte more") << cap + 1 << -2;
}

void TestPsComm::replySizeCap()
{
    QFETCH(int, bytes);
    QFETCH(int, rc);

    Link link;
    QVERIFY(link.open(*sim, 2000));
    sim->replaceReply(QStringLiteral("EPICS:DB"), QByteArray(bytes - 2, 'x') + "\r\n", 1);

    QString value = QStringLiteral("old");
    QCOMPARE(link.comm->readEpicsDb(value), rc);
    if (rc == 0) {
        QCOMPARE(value.size(), bytes - 2);
        QCOMPARE(link.socket.state(), QAbstractSocket::ConnectedState);
    } else {
        QCOMPARE(value, QStringLiteral("old"));
        QCOMPARE(link.socket.state(), QAbstractSocket::UnconnectedState);
    }
}

// ---- arguments that would break the line protocol ------------------------

void TestPsComm::controlCharactersInArguments_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<int>("rc");
    QTest::addColumn<QByteArray>("wire"); // what reaches the supply

    QTest::newRow("CR in a set-point") << command1(&PS_Comm::writeCurrent, "1\rMON") << -1 << QByteArray();
    QTest::newRow("NUL in a password") << command1(&PS_Comm::setPassword, QString("a") + QChar(0) + "MON") << -1 << QByteArray();
    QTest::newRow("CR in a memory cell query")
        << Call([](PS_Comm &c, QString &v) { return c.readMemoryCell("1\rMON", v); }) << -2 << QByteArray();
    QTest::newRow("CR in a register write")
        << Call([](PS_Comm &c, QString &) { QString v = "1\rMOFF"; return c.writeRegister("0x1", "INT", v); })
        << -2 << QByteArray();
    QTest::newRow("line feeds in a file text") << command1(&PS_Comm::writeEpicsDb, "a\nb\n") << 0 << QByteArray("EPICS:DB:a\nb\n\r");
}

void TestPsComm::controlCharactersInArguments()
{
    QFETCH(Call, call);
    QFETCH(int, rc);
    QFETCH(QByteArray, wire);

    Link link;
    QVERIFY(link.open(*sim, 300));
    QString value = QStringLiteral("old");
    QCOMPARE(call(*link.comm, value), rc);
    QCOMPARE(value, QStringLiteral("old"));
    if (rc != 0) {
        QCOMPARE(link.errors->count(), 1);
        QCOMPARE(link.errors->at(0).at(1).toInt(), rc);
    }
    // A harmless follow-up marks the end of what was sent.
    QCOMPARE(link.comm->readId(value), 0);
    QCOMPARE(sim->receivedBytes(link.simConnection), wire + "MRID\r");
}

// ---- every wrapper: wire bytes and wait ----------------------------------

void TestPsComm::wrapperWireAndWait_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<bool>("isQuery");
    QTest::addColumn<bool>("longWait");

    auto q = [](const char *name, int (PS_Comm::*fn)(QString &), const char *wire) {
        QTest::newRow(name) << query(fn) << QByteArray(wire) << true << false;
    };
    q("readCurrent", &PS_Comm::readCurrent, "MRI\r");
    q("readVoltage", &PS_Comm::readVoltage, "MRV\r");
    q("readMrw", &PS_Comm::readMrw, "MRW\r");
    q("readDcLink", &PS_Comm::readDcLink, "MRP\r");
    q("readLeakageCurrent", &PS_Comm::readLeakageCurrent, "MGC\r");
    q("readTemperature", &PS_Comm::readTemperature, "MRT\r");
    q("readCurrentSetpoint", &PS_Comm::readCurrentSetpoint, "MWI:?\r");
    q("readVoltageSetpoint", &PS_Comm::readVoltageSetpoint, "MWV:?\r");
    q("readRampCurrentSetpoint", &PS_Comm::readRampCurrentSetpoint, "MWIR:?\r");
    q("readRampVoltageSetpoint", &PS_Comm::readRampVoltageSetpoint, "MWVR:?\r");
    q("readSlewRateISetpoint", &PS_Comm::readSlewRateISetpoint, "MSRI:?\r");
    q("readSlewRateVSetpoint", &PS_Comm::readSlewRateVSetpoint, "MSRV:?\r");
    q("readStatus", &PS_Comm::readStatus, "MST\r");
    q("readId", &PS_Comm::readId, "MRID\r");
    q("readPrivileges", &PS_Comm::readPrivileges, "PASSWORD:?\r");
    q("readLoopMode", &PS_Comm::readLoopMode, "LOOP:?\r");
    q("readUpdateMode", &PS_Comm::readUpdateMode, "UPMODE:?\r");
    q("readVersion", &PS_Comm::readVersion, "VER\r");
    q("readCurrentVoltageStatus", &PS_Comm::readCurrentVoltageStatus, "MPLST\r");
    q("readTriggerMode", &PS_Comm::readTriggerMode, "TRIG\r");
    q("readFloatMode", &PS_Comm::readFloatMode, "SETFLOAT:?\r");
    q("readLimits", &PS_Comm::readLimits, "MLIMITS:?\r");
    q("readPolarity", &PS_Comm::readPolarity, "POL\r");
    q("readParallelMode", &PS_Comm::readParallelMode, "PMODE\r");
    q("readParallelConnections", &PS_Comm::readParallelConnections, "PCONNECTIONS\r");
    q("readEpicsDb", &PS_Comm::readEpicsDb, "EPICS:DB\r");
    q("readEpicsStartup", &PS_Comm::readEpicsStartup, "EPICS:STARTUP\r");
    q("readEpicsProtocols", &PS_Comm::readEpicsProtocols, "EPICS:PROTOCOLS\r");
    q("readEpicsLog", &PS_Comm::readEpicsLog, "EPICS:LOG\r");
    q("readMaxSlewRateI", &PS_Comm::readMaxSlewRateI, "MSRI:MAX:?\r");
    q("readMaxSlewRateV", &PS_Comm::readMaxSlewRateV, "MSRV:MAX:?\r");
    q("readSlewRateI", &PS_Comm::readSlewRateI, "MSRI:?\r");
    q("readSlewRateV", &PS_Comm::readSlewRateV, "MSRV:?\r");

    QTest::newRow("readMemoryCell")
        << Call([](PS_Comm &c, QString &v) { return c.readMemoryCell("130", v); }) << QByteArray("MRG:130\r") << true << false;
    QTest::newRow("readRegister")
        << Call([](PS_Comm &c, QString &v) { return c.readRegister("0X40100100", "FLOAT", v); })
        << QByteArray("MEM:0X40100100:R:FLOAT\r") << true << false;
    QTest::newRow("writeRegister")
        << Call([](PS_Comm &c, QString &v) { v = "1.5"; return c.writeRegister("0X40100120", "FLOAT", v); })
        << QByteArray("MEM:0X40100120:W:FLOAT:1.5\r") << true << false;

    auto c = [](const char *name, int (PS_Comm::*fn)(), const char *wire, bool longWait) {
        QTest::newRow(name) << command(fn) << QByteArray(wire) << false << longWait;
    };
    c("moduleOn", &PS_Comm::moduleOn, "MON\r", false);
    c("moduleOff", &PS_Comm::moduleOff, "MOFF\r", true);
    c("moduleReset", &PS_Comm::moduleReset, "MRESET\r", true);
    c("reboot", &PS_Comm::reboot, "MREBOOT\r", false);
    c("saveMemory", &PS_Comm::saveMemory, "MSAVE\r", true);
    c("waveStart", &PS_Comm::waveStart, "WAVE:START\r", false);
    c("waveStop", &PS_Comm::waveStop, "WAVE:STOP\r", false);
    c("waveKeepStart", &PS_Comm::waveKeepStart, "WAVE:KEEP_START\r", false);
    c("restoreEpicsDb", &PS_Comm::restoreEpicsDb, "EPICS:DB:RESTORE\r", false);
    c("restoreEpicsProtocols", &PS_Comm::restoreEpicsProtocols, "EPICS:PROTOCOLS:RESTORE\r", false);
    c("restoreEpicsStartup", &PS_Comm::restoreEpicsStartup, "EPICS:STARTUP:RESTORE\r", false);
    c("restartEpics", &PS_Comm::restartEpics, "EPICS:RESTART\r", false);

    auto c1 = [](const char *name, int (PS_Comm::*fn)(QString), const char *arg, const char *wire) {
        QTest::newRow(name) << command1(fn, QString::fromLatin1(arg)) << QByteArray(wire) << false << false;
    };
    c1("writeCurrent", &PS_Comm::writeCurrent, "2.5000000000", "MWI:2.5000000000\r");
    c1("writeVoltage", &PS_Comm::writeVoltage, "12", "MWV:12\r");
    c1("rampCurrent", &PS_Comm::rampCurrent, "1.25", "MWIR:1.25\r");
    c1("rampVoltage", &PS_Comm::rampVoltage, "3", "MWVR:3\r");
    c1("setPassword", &PS_Comm::setPassword, "secret", "PASSWORD:secret\r");
    c1("setLoopMode", &PS_Comm::setLoopMode, "V", "LOOP:V\r");
    c1("setUpdateMode", &PS_Comm::setUpdateMode, "WAVEFORM", "UPMODE:WAVEFORM\r");
    c1("setTriggerMode", &PS_Comm::setTriggerMode, "POS", "TRIG:POS\r");
    c1("setFloatMode N", &PS_Comm::setFloatMode, "N", "SETFLOAT:N\r");
    c1("setFloatMode lower-case n", &PS_Comm::setFloatMode, "n", "SETFLOAT:F\r");
    c1("setFloatMode F", &PS_Comm::setFloatMode, "F", "SETFLOAT:F\r");
    c1("setPolarity 0", &PS_Comm::setPolarity, "0", "POL:DIRECT\r");
    c1("setPolarity 1", &PS_Comm::setPolarity, "1", "POL:INVERT\r");
    c1("setPolarity 00", &PS_Comm::setPolarity, "00", "POL:INVERT\r");
    c1("waveNPeriods", &PS_Comm::waveNPeriods, "3", "WAVE:N_PERIODS:3\r");
    c1("wavePoints", &PS_Comm::wavePoints, "0.1:0.2", "WAVE:POINTS:0.1:0.2\r");
    c1("waveTrigger", &PS_Comm::waveTrigger, "START", "WAVE:TRIGGER:START\r");
    c1("writeEpicsDb", &PS_Comm::writeEpicsDb, "x", "EPICS:DB:x\r");
    c1("writeEpicsStartup", &PS_Comm::writeEpicsStartup, "y", "EPICS:STARTUP:y\r");
    c1("writeEpicsProtocols", &PS_Comm::writeEpicsProtocols, "z", "EPICS:PROTOCOLS:z\r");
    c1("epicsConsoleCommand", &PS_Comm::epicsConsoleCommand, "dbl", "EPICS:CONSOLE:dbl\r");
    c1("setSlewRateI", &PS_Comm::setSlewRateI, "5", "MSRI:5\r");
    c1("setSlewRateV", &PS_Comm::setSlewRateV, "6", "MSRV:6\r");
    c1("oscCommand", &PS_Comm::oscCommand, "START", "OSC:START\r");

    auto mwg = [](const char *name, const char *cell, const char *wire, bool longWait) {
        const QString cellText = QString::fromLatin1(cell);
        QTest::newRow(name) << Call([cellText](PS_Comm &c, QString &) { return c.writeMemoryCell(cellText, "12"); })
                            << QByteArray(wire) << false << longWait;
    };
    mwg("writeMemoryCell 3", "3", "MWG:3:12\r", true);
    mwg("writeMemoryCell 4", "4", "MWG:4:12\r", true);
    mwg("writeMemoryCell 5", "5", "MWG:5:12\r", true);
    mwg("writeMemoryCell 34", "34", "MWG:34:12\r", false);
    mwg("writeMemoryCell 113", "113", "MWG:113:12\r", false);
    mwg("writeMemoryCell 0", "0", "MWG:0:12\r", false);
    mwg("writeMemoryCell 4,5", "4,5", "MWG:4,5:12\r", false);
    mwg("writeMemoryCell empty", "", "MWG::12\r", false);
}

void TestPsComm::wrapperWireAndWait()
{
    QFETCH(Call, call);
    QFETCH(QByteArray, wire);
    QFETCH(bool, isQuery);
    QFETCH(bool, longWait);

    // Every reply comes later than the default wait but well within the long
    // one: the default-wait wrappers give up, the long-wait ones get it.
    const int defaultWait = 20;
    sim->delayReply(QString(), 150);
    Link link;
    QVERIFY(link.open(*sim, defaultWait));

    QString value;
    const int rc = call(*link.comm, value);
    if (longWait) {
        QCOMPARE(rc, 0);
        QCOMPARE(link.errors->count(), 0);
    } else {
        QCOMPARE(rc, isQuery ? -2 : -1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(sim->receivedBytes(link.simConnection), wire, 5000);
}

void TestPsComm::writeRegisterReturnsReplyValue()
{
    Link link;
    QVERIFY(link.open(*sim, 300));
    QString value = QStringLiteral("1.5");
    QCOMPARE(link.comm->writeRegister(QStringLiteral("0X40100120"), QStringLiteral("FLOAT"), value), 0);
    QCOMPARE(value, QStringLiteral("MEM:0X40100120:1.5"));
    QCOMPARE(sim->registerValue(QStringLiteral("0x40100120")), QStringLiteral("1.5"));
}

// With a wait of a minute, both calls returning at all shows that they did
// not wait; the clock is a hang detector. Nothing reaches the supply.
void TestPsComm::closedSocketFailsAtOnce()
{
    Link link;
    QVERIFY(link.open(*sim, 60000));
    link.socket.abort();
    QElapsedTimer clock;
    clock.start();
    QString value = QStringLiteral("old");
    QCOMPARE(link.comm->moduleOn(), -1);
    QCOMPARE(link.comm->readCurrent(value), -2);
    QVERIFY(clock.elapsed() < 10000);
    QCOMPARE(value, QStringLiteral("old"));
    QCOMPARE(link.errors->count(), 2);
    QCOMPARE(sim->receivedBytes(link.simConnection), QByteArray());
}

QTEST_GUILESS_MAIN(TestPsComm)
#include "tst_ps_comm.moc"
