#include "device/tcp_socket_manager.h"
#include "logging/loggers.h"
#include "sim/silent_listener.h"

#include <QtNetwork>
#include <QtTest>

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

namespace {

const QString kLoopback = QStringLiteral("127.0.0.1");

} // namespace

class TestTcpSocketManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sendWritesOneLine_data();
    void sendWritesOneLine();
    void sendWithoutConnection();
    void repliesAreAssembled_data();
    void repliesAreAssembled();
    void newConnectEndsThePreviousOne();
    void peerCloseEmitsDisconnected();
    void failuresAreReportedOnce_data();
    void failuresAreReportedOnce();
    void unansweredLine_data();
    void unansweredLine();
    void partialReplyDroppedOnClearAndReconnect();
    void replyWithoutLineEndIsCapped();
    void logsMaskThePassword();

private:
    // Connects `manager` to the test server and returns the server's side.
    QTcpSocket *connectToServer(TcpSocketManager &manager, int timeoutMs = 500);
    QByteArray readOnServer(QTcpSocket *peer, int bytes);

    QTcpServer *m_server = nullptr;
    std::ostringstream m_log;
    std::shared_ptr<spdlog::sinks::sink> m_logSink;
};

void TestTcpSocketManager::init()
{
    m_server = new QTcpServer(this);
    QVERIFY(m_server->listen(QHostAddress::LocalHost));

    // Look at what the client logs.
    m_log.str(std::string());
    m_logSink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_log);
    tcpSocketManagerLogger->sinks().push_back(m_logSink);
    tcpSocketManagerLogger->set_level(spdlog::level::trace);
}

void TestTcpSocketManager::cleanup()
{
    auto &sinks = tcpSocketManagerLogger->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), m_logSink), sinks.end());
    tcpSocketManagerLogger->set_level(spdlog::level::info);
    delete m_server;
    m_server = nullptr;
}

QTcpSocket *TestTcpSocketManager::connectToServer(TcpSocketManager &manager, int timeoutMs)
{
    QSignalSpy connected(&manager, &TcpSocketManager::connected);
    manager.connect(kLoopback, QString::number(m_server->serverPort()), timeoutMs);
    if (!connected.wait(5000) && connected.isEmpty())
        return nullptr;
    if (!m_server->hasPendingConnections() && !m_server->waitForNewConnection(5000))
        return nullptr;
    return m_server->nextPendingConnection();
}

QByteArray TestTcpSocketManager::readOnServer(QTcpSocket *peer, int bytes)
{
    // The client writes from the event loop, so keep it running while waiting.
    QByteArray data;
    QElapsedTimer timer;
    timer.start();
    while (data.size() < bytes && timer.elapsed() < 5000) {
        QTest::qWait(5);
        data += peer->readAll();
    }
    // Nothing beyond the expected bytes.
    QTest::qWait(30);
    data += peer->readAll();
    return data;
}

void TestTcpSocketManager::sendWritesOneLine_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("plain") << "MST" << QByteArray("MST\r\n");
    QTest::newRow("empty") << "" << QByteArray("\r\n");
    QTest::newRow("line ends anywhere removed") << "\rM\nW\r\nI:1\n\r" << QByteArray("MWI:1\r\n");
    QTest::newRow("utf-8") << QString::fromUtf8("EPICS:CONSOLE:\xC2\xB5") << QByteArray("EPICS:CONSOLE:\xC2\xB5\r\n");
    QTest::newRow("password goes out as typed") << "PASSWORD:s3cret" << QByteArray("PASSWORD:s3cret\r\n");
}

void TestTcpSocketManager::sendWritesOneLine()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, wire);

    TcpSocketManager manager;
    QTcpSocket *peer = connectToServer(manager);
    QVERIFY(peer);

    QSignalSpy errors(&manager, &TcpSocketManager::errorReady);
    manager.send(command);
    QCOMPARE(readOnServer(peer, wire.size()), wire);
    QVERIFY(errors.isEmpty());

    // The password never reaches the log in clear.
    QVERIFY(m_log.str().find("s3cret") == std::string::npos);
    if (command.startsWith("PASSWORD:"))
        QVERIFY(m_log.str().find("send called, send = PASSWORD:***") != std::string::npos);
}

void TestTcpSocketManager::sendWithoutConnection()
{
    TcpSocketManager manager;
    QSignalSpy errors(&manager, &TcpSocketManager::errorReady);

    manager.send("MST");

    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.at(0).at(0).toString().startsWith("Socket error, "),
             qPrintable(errors.at(0).at(0).toString()));
    QTest::qWait(50);
    QVERIFY(!m_server->hasPendingConnections());
}

void TestTcpSocketManager::repliesAreAssembled_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("incompleteLogged");

    QTest::newRow("one read") << QList<QByteArray>{"#AK\r\n"} << QStringList{"#AK\r\n"} << false;
    QTest::newRow("line end in the next read")
        << QList<QByteArray>{"#MST:0x1", "\r\n"} << QStringList{"#MST:0x1\r\n"} << true;
    QTest::newRow("two replies in one read")
        << QList<QByteArray>{"#AK\r\n#NAK:07\r\n"} << QStringList{"#AK\r\n#NAK:07\r\n"} << false;
    QTest::newRow("nul ends the text of its read, not the line")
        << QList<QByteArray>{QByteArray("abc\0xy\r\n", 8), "def\r\n"} << QStringList{"abc\r\n", "def\r\n"}
        << false;
    QTest::newRow("nul without a line end")
        << QList<QByteArray>{QByteArray("abc\0xy", 6), "def\r\n"} << QStringList{"abcdef\r\n"} << true;
    QTest::newRow("nul, then a lone carriage return")
        << QList<QByteArray>{QByteArray("#AK\0\r", 5)} << QStringList{"#AK\r"} << false;
    QTest::newRow("carriage return alone completes")
        << QList<QByteArray>{"one\r", "two\r"} << QStringList{"one\r", "two\r"} << false;
    QTest::newRow("character split between reads")
        << QList<QByteArray>{"5 \xC2", "\xB5" "A\r\n"} << QStringList{QString::fromUtf8("5 \xC2\xB5" "A\r\n")} << true;
}

void TestTcpSocketManager::repliesAreAssembled()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QStringList, messages);
    QFETCH(bool, incompleteLogged);

    TcpSocketManager manager;
    QTcpSocket *peer = connectToServer(manager);
    QVERIFY(peer);
    auto *clientSocket = manager.findChild<QTcpSocket *>();
    QVERIFY(clientSocket);

    QSignalSpy ready(&manager, &TcpSocketManager::messageReady);
    QSignalSpy reads_seen(clientSocket, &QIODevice::readyRead);
    for (const QByteArray &chunk : reads) {
        const int before = reads_seen.size();
        peer->write(chunk);
        peer->flush();
        // One chunk, one read on the client's side.
        QTRY_VERIFY_WITH_TIMEOUT(reads_seen.size() > before, 5000);
        QCOMPARE(clientSocket->bytesAvailable(), qint64(0));
    }
    QTest::qWait(20);

    QStringList got;
    for (const QList<QVariant> &args : qAsConst(ready))
        got << args.at(0).toString();
    QCOMPARE(got, messages);
    QCOMPARE(m_log.str().find("reply is not complete, m_bufferReply = ") != std::string::npos,
             incompleteLogged);
}

void TestTcpSocketManager::newConnectEndsThePreviousOne()
{
    TcpSocketManager manager;
    QTcpSocket *first = connectToServer(manager);
    QVERIFY(first);
    QSignalSpy firstClosed(first, &QTcpSocket::disconnected);

    // A line still waiting to be written out does not keep the old
    // connection closing and the new connect refused.
    manager.send("MON");
    QTcpSocket *second = connectToServer(manager);
    QVERIFY(second);
    QTRY_VERIFY_WITH_TIMEOUT(!firstClosed.isEmpty(), 5000);

    // Lines now go to the new connection only.
    manager.send("VER");
    QCOMPARE(readOnServer(second, 5), QByteArray("VER\r\n"));
}

void TestTcpSocketManager::peerCloseEmitsDisconnected()
{
    TcpSocketManager manager;
    QTcpSocket *peer = connectToServer(manager);
    QVERIFY(peer);
    QSignalSpy disconnected(&manager, &TcpSocketManager::disconnected);

    peer->close();
    QVERIFY(disconnected.wait(5000));
}

void TestTcpSocketManager::failuresAreReportedOnce_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("error");

    QTest::newRow("refused") << "refused" << "Connection refused";
    QTest::newRow("nothing answers") << "silent" << "Timer timeout";
    QTest::newRow("address is no ip") << "invalid" << "";
}

void TestTcpSocketManager::failuresAreReportedOnce()
{
    QFETCH(QString, target);
    QFETCH(QString, error);

    const int timeoutMs = 300;
    QString ip = kLoopback;
    QString port;
    std::unique_ptr<SilentListener> silent;
    if (target == "refused") {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        port = QString::number(closed.serverPort());
    } else if (target == "silent") {
        silent = std::make_unique<SilentListener>();
        QVERIFY(silent->port() != 0);
        port = QString::number(silent->port());
    } else {
        ip = "supply.local";
        port = QString::number(m_server->serverPort());
    }

    TcpSocketManager manager;
    QSignalSpy errors(&manager, &TcpSocketManager::errorReady);
    QSignalSpy connected(&manager, &TcpSocketManager::connected);
    manager.connect(ip, port, timeoutMs);
    if (target == "silent") {
        // The time-out comes from a timer of the given length, started by
        // the call, not from the call itself.
        QVERIFY(errors.isEmpty());
        bool timerRuns = false;
        for (const QTimer *timer : manager.findChildren<QTimer *>())
            timerRuns = timerRuns || (timer->isActive() && timer->interval() == timeoutMs);
        QVERIFY(timerRuns);
    }

    // A hang detector only (the time-out is 300 ms).
    QVERIFY(errors.wait(5000) || !errors.isEmpty());
    if (!error.isEmpty())
        QCOMPARE(errors.at(0).at(0).toString(), error);
    if (target == "invalid")
        QVERIFY(m_log.str().find("The host supply.local is invalid") != std::string::npos);

    // The attempt is over, not left running in the background.
    QCOMPARE(manager.findChild<QTcpSocket *>()->state(), QAbstractSocket::UnconnectedState);

    // Well past the time-out: still one report and never a connection.
    QTest::qWait(timeoutMs + 300);
    QCOMPARE(errors.size(), 1);
    QVERIFY(connected.isEmpty());
}

// A line the supply leaves unanswered ends with `noReply` after the wait;
// what the supply sends late is dropped, never taken for the next line's
// reply. Steps: "send X" sends a line, "peer X" writes X on the supply's side,
// "timeout" waits for `noReply`, "expect X" waits for the next message.
void TestTcpSocketManager::unansweredLine_data()
{
    QTest::addColumn<QStringList>("steps");

    QTest::newRow("late reply alone")
        << QStringList{"send MRT", "timeout", "peer #MRT:31.5\r\n", "send MGC", "peer #MGC:0.002\r\n",
                       "expect #MGC:0.002\r\n"};
    QTest::newRow("late reply after the next line went out")
        << QStringList{"send MRT", "timeout", "send MGC", "peer #MRT:31.5\r\n", "peer #MGC:0.002\r\n",
                       "expect #MGC:0.002\r\n"};
    QTest::newRow("late reply and the next in one read")
        << QStringList{"send MRT", "timeout", "send MGC", "peer #MRT:31.5\r\n#MGC:0.002\r\n",
                       "expect #MGC:0.002\r\n"};
    // A line never answered costs the next line its reply at most: the wait
    // that dropped a line makes nothing owed when it runs out.
    QTest::newRow("never answered")
        << QStringList{"send MRT", "timeout", "send MGC", "peer #MGC:0.002\r\n", "timeout",
                       "send MST", "peer #MST:0\r\n", "expect #MST:0\r\n"};
    QTest::newRow("answered in time") << QStringList{"send MST", "peer #MST:0\r\n", "expect #MST:0\r\n",
                                                     "send VER", "peer #VER:1\r\n", "expect #VER:1\r\n"};
}

void TestTcpSocketManager::unansweredLine()
{
    QFETCH(QStringList, steps);

    TcpSocketManager manager;
    QTcpSocket *peer = connectToServer(manager, 300);
    QVERIFY(peer);
    QCOMPARE(manager.replyWait(), 300);
    QSignalSpy ready(&manager, &TcpSocketManager::messageReady);
    QSignalSpy noReply(&manager, &TcpSocketManager::noReply);
    QSignalSpy errors(&manager, &TcpSocketManager::errorReady);

    int timeouts = 0;
    int expected = 0;
    for (const QString &step : steps) {
        const QString arg = step.section(QLatin1Char(' '), 1);
        if (step.startsWith("send ")) {
            manager.send(arg);
            QCOMPARE(readOnServer(peer, arg.size() + 2), (arg + "\r\n").toUtf8());
        } else if (step.startsWith("peer ")) {
            peer->write(arg.toUtf8());
            peer->flush();
        } else if (step == "timeout") {
            ++timeouts;
            // A hang detector only: the wait is 300 ms.
            QTRY_COMPARE_WITH_TIMEOUT(noReply.size(), timeouts, 5000);
            QCOMPARE(ready.size(), expected);
        } else if (step.startsWith("expect ")) {
            ++expected;
            QTRY_VERIFY_WITH_TIMEOUT(ready.size() >= expected, 5000);
            // Nothing late came before it.
            QCOMPARE(ready.size(), expected);
            QCOMPARE(ready.at(expected - 1).at(0).toString(), arg);
        }
    }
    QCOMPARE(noReply.size(), timeouts);
    QVERIFY(errors.isEmpty());
}

// The console's Clear and a new connection start with an empty reply: what
// had arrived of a reply is never glued to the next.
void TestTcpSocketManager::partialReplyDroppedOnClearAndReconnect()
{
    TcpSocketManager manager;
    QTcpSocket *peer = connectToServer(manager);
    QVERIFY(peer);
    QSignalSpy ready(&manager, &TcpSocketManager::messageReady);

    // Clear while a reply is half in: its rest is the late end of that reply.
    manager.send("MST");
    QCOMPARE(readOnServer(peer, 5), QByteArray("MST\r\n"));
    peer->write(QByteArray("#MS\0T", 5));
    peer->flush();
    QTRY_VERIFY_WITH_TIMEOUT(m_log.str().find("reply is not complete") != std::string::npos, 5000);
    manager.dropReply();
    peer->write("T:0\r\n");
    peer->flush();
    manager.send("VER");
    QCOMPARE(readOnServer(peer, 5), QByteArray("VER\r\n"));
    peer->write("#VER:1\r\n");
    peer->flush();
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 5000);
    QCOMPARE(ready.at(0).at(0).toString(), QString("#VER:1\r\n"));

    // A new connection while a reply is half in.
    peer->write("#PART");
    peer->flush();
    QTest::qWait(50);
    QTcpSocket *second = connectToServer(manager);
    QVERIFY(second);
    second->write("#AK\r\n");
    second->flush();
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 2, 5000);
    QCOMPARE(ready.at(1).at(0).toString(), QString("#AK\r\n"));
}

// A reply that never ends is cut at the cap: one error, one log line at err,
// the connection closed, nothing delivered.
void TestTcpSocketManager::replyWithoutLineEndIsCapped()
{
    TcpSocketManager manager;
    QTcpSocket *peer = connectToServer(manager);
    QVERIFY(peer);
    QSignalSpy ready(&manager, &TcpSocketManager::messageReady);
    QSignalSpy errors(&manager, &TcpSocketManager::errorReady);
    QSignalSpy closed(peer, &QTcpSocket::disconnected);

    const QByteArray piece(1024 * 1024, 'x');
    qint64 sent = 0;
    while (closed.isEmpty() && sent <= TcpSocketManager::MaxReplyBytes + 4 * piece.size()) {
        if (peer->bytesToWrite() < 4 * piece.size()) {
            peer->write(piece);
            sent += piece.size();
        }
        QTest::qWait(1);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!closed.isEmpty(), 10000);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.at(0).at(0).toString().contains("without a line end"),
             qPrintable(errors.at(0).at(0).toString()));
    QVERIFY(ready.isEmpty());
    const std::string log = m_log.str();
    const std::string needle = "The reply passed";
    QVERIFY(log.find(needle) != std::string::npos);
    QCOMPARE(log.find(needle, log.find(needle) + 1), std::string::npos);
}

// The password never reaches the log in clear, in the request nor in a reply
// that echoes it; long lines are cut.
void TestTcpSocketManager::logsMaskThePassword()
{
    TcpSocketManager manager;
    QTcpSocket *peer = connectToServer(manager);
    QVERIFY(peer);
    QSignalSpy ready(&manager, &TcpSocketManager::messageReady);
    tcpSocketManagerLogger->set_level(spdlog::level::trace);

    manager.send("EPICS:CONSOLE:PASSWORD:s3cret");
    QVERIFY(!readOnServer(peer, 31).isEmpty());
    peer->write("EPICS:CONSOLE:PASSWORD:s3cret");
    peer->flush();
    QTest::qWait(50);
    peer->write("\r\n" + QByteArray(5000, 'y') + "\r\n");
    peer->flush();
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), 5000);

    // An echo split right after the password word: the second piece alone
    // holds the secret and nothing a mask could recognise.
    manager.send("EPICS:CONSOLE:PASSWORD:s3cret");
    QVERIFY(!readOnServer(peer, 31).isEmpty());
    peer->write("EPICS:CONSOLE:PASSWORD:");
    peer->flush();
    QTest::qWait(50);
    peer->write("s3cret\r\n");
    peer->flush();
    QTRY_VERIFY_WITH_TIMEOUT(ready.size() >= 2, 5000);
    tcpSocketManagerLogger->flush();

    const std::string log = m_log.str();
    QVERIFY2(log.find("s3cret") == std::string::npos, log.c_str());
    QVERIFY(log.find("send called, send = EPICS:CONSOLE:PASSWORD:***") != std::string::npos);
    QVERIFY(log.find("m_bufferReply = EPICS:CONSOLE:PASSWORD:***") != std::string::npos);
    QVERIFY(log.find(std::string(300, 'y')) == std::string::npos);
    QVERIFY(log.find("bytes)") != std::string::npos);
}

QTEST_GUILESS_MAIN(TestTcpSocketManager)
#include "tst_tcp_socket_manager.moc"
