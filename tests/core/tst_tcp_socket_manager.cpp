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

private:
    // Connects `manager` to the test server and returns the server's side.
    QTcpSocket *connectToServer(TcpSocketManager &manager);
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

QTcpSocket *TestTcpSocketManager::connectToServer(TcpSocketManager &manager)
{
    QSignalSpy connected(&manager, &TcpSocketManager::connected);
    manager.connect(kLoopback, QString::number(m_server->serverPort()), 500);
    if (!connected.wait(2000) && connected.isEmpty())
        return nullptr;
    if (!m_server->hasPendingConnections() && !m_server->waitForNewConnection(2000))
        return nullptr;
    return m_server->nextPendingConnection();
}

QByteArray TestTcpSocketManager::readOnServer(QTcpSocket *peer, int bytes)
{
    // The client writes from the event loop, so keep it running while waiting.
    QByteArray data;
    QElapsedTimer timer;
    timer.start();
    while (data.size() < bytes && timer.elapsed() < 2000) {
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
    QTest::newRow("text after nul dropped")
        << QList<QByteArray>{QByteArray("abc\0\r\n", 6), "def\r\n"} << QStringList{"abcdef\r\n"} << true;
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
        QTRY_VERIFY_WITH_TIMEOUT(reads_seen.size() > before, 2000);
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

    QTcpSocket *second = connectToServer(manager);
    QVERIFY(second);
    QTRY_VERIFY_WITH_TIMEOUT(!firstClosed.isEmpty(), 2000);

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
    QVERIFY(disconnected.wait(2000));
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
    QElapsedTimer clock;
    clock.start();
    manager.connect(ip, port, timeoutMs);

    QVERIFY(errors.wait(3000) || !errors.isEmpty());
    if (!error.isEmpty())
        QCOMPARE(errors.at(0).at(0).toString(), error);
    if (target == "silent")
        QVERIFY(clock.elapsed() >= timeoutMs - 20);
    if (target == "invalid")
        QVERIFY(m_log.str().find("The host supply.local is invalid") != std::string::npos);

    // The attempt is over, not left running in the background.
    QCOMPARE(manager.findChild<QTcpSocket *>()->state(), QAbstractSocket::UnconnectedState);

    // Well past the time-out: still one report and never a connection.
    QTest::qWait(timeoutMs + 300);
    QCOMPARE(errors.size(), 1);
    QVERIFY(connected.isEmpty());
}

QTEST_GUILESS_MAIN(TestTcpSocketManager)
#include "tst_tcp_socket_manager.moc"
