#include "device/tcp_socket_manager.h"
#include "device/line_rules.h"
#include "logging/loggers.h"
#include "shared/secret_leak.h"
#include "sim/silent_listener.h"

#include <QtNetwork>
#include <QtTest>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <spdlog/sinks/ostream_sink.h>

#include <deque>
#include <map>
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
    void drippingReplyEndsAsNoReply();
    void lineFeedsDoNotKeepALineWaiting();
    void passwordsNeverReachTheLog_data();
    void passwordsNeverReachTheLog();
    void passwordsNeverReachTheLogWhateverTheSplit();
    void longRepliesAreCutInTheLog();
    void floodIsReadInSlices();
    void everyLineStandsUnderItsOwnCommand_data();
    void everyLineStandsUnderItsOwnCommand();

private:
    // Connects `manager` to the test server and returns the server's side.
    QTcpSocket *connectToServer(TcpSocketManager &manager, int timeoutMs = 500);
    QByteArray readOnServer(QTcpSocket *peer, int bytes);
    // Writes each piece on the supply's side and waits until the client has
    // read it, so that each piece comes as a read of its own.
    bool writeReads(TcpSocketManager &manager, QTcpSocket *peer, const QList<QByteArray> &pieces);
    QString log() const;

    QTcpServer *m_server = nullptr;
    std::ostringstream m_log;
    std::shared_ptr<spdlog::sinks::sink> m_logSink;
    spdlog::level::level_enum m_previousLevel = spdlog::level::info;
};

namespace {

// The letters of the passwords below; no other text of these tests holds
// them.
const QString kSecretLetters = QStringLiteral("ZQXJVY");

QString leakIn(const QString &text) { return secretLeak(text, kSecretLetters); }

} // namespace

void TestTcpSocketManager::init()
{
    m_server = new QTcpServer(this);
    QVERIFY(m_server->listen(QHostAddress::LocalHost));

    // Look at what the client logs.
    m_log.str(std::string());
    m_logSink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_log);
    tcpSocketManagerLogger->sinks().push_back(m_logSink);
    m_previousLevel = tcpSocketManagerLogger->level();
    tcpSocketManagerLogger->set_level(spdlog::level::trace);
}

void TestTcpSocketManager::cleanup()
{
    auto &sinks = tcpSocketManagerLogger->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), m_logSink), sinks.end());
    tcpSocketManagerLogger->set_level(m_previousLevel);
    delete m_server;
    m_server = nullptr;
}

QString TestTcpSocketManager::log() const
{
    m_logSink->flush();
    return QString::fromStdString(m_log.str());
}

bool TestTcpSocketManager::writeReads(TcpSocketManager &manager, QTcpSocket *peer,
                                      const QList<QByteArray> &pieces)
{
    auto *client = manager.findChild<QTcpSocket *>();
    if (!client)
        return false;
    QSignalSpy reads(client, &QIODevice::readyRead);
    for (const QByteArray &piece : pieces) {
        const int before = reads.size();
        peer->write(piece);
        peer->flush();
        // Nothing is read before the event loop runs; a hang detector only.
        while (reads.size() == before || client->bytesAvailable() > 0) {
            if (!reads.wait(5000))
                return false;
        }
    }
    return true;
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
    // The call returns while the attempt still waits: the time-out is
    // reported later, from the event loop.
    if (target == "silent")
        QVERIFY(errors.isEmpty());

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
// its answer coming late is told by its echo or its place and dropped, never
// taken for a later line's reply. A line sent while one is owed goes out
// after "MST", a query whose answer settles everything before it. Steps:
// "send X" sends a line, "wire X" waits for X as the next line on the wire,
// "peer X" writes X on the supply's side, "timeout" waits for `noReply`,
// "expect X" waits for the next message, "drop" is the console's Clear.
void TestTcpSocketManager::unansweredLine_data()
{
    QTest::addColumn<QStringList>("steps");

    QTest::newRow("late reply alone")
        << QStringList{"send MRT", "wire MRT", "timeout", "peer #MRT:31.5\r\n", "send MGC", "wire MGC",
                       "peer #MGC:0.002\r\n", "expect #MGC:0.002\r\n"};
    QTest::newRow("late reply after the next line was asked for")
        << QStringList{"send MRT", "wire MRT", "timeout", "send MRID", "wire MST", "peer #MRT:ok-1\r\n",
                       "peer #MST:0x0\r\n", "wire MRID", "peer #MRID:12\r\n", "expect #MRID:12\r\n"};
    QTest::newRow("late reply and the query's in one read")
        << QStringList{"send MRT", "wire MRT", "timeout", "send MGC", "wire MST", "peer #MRT:31.5\r\n#MST:0x0\r\n",
                       "wire MGC", "peer #MGC:0.002\r\n", "expect #MGC:0.002\r\n"};
    QTest::newRow("late reply typed in lower case")
        << QStringList{"send mrt", "wire mrt", "timeout", "send MGC", "wire MST", "peer #MRT:31.5\r\n",
                       "peer #MST:0x0\r\n", "wire MGC", "peer #MGC:0.002\r\n", "expect #MGC:0.002\r\n"};
    // The query's answer proves the line before it lost; then nothing is
    // owed and the line after goes out at once.
    QTest::newRow("never answered, the next one is")
        << QStringList{"send MRT", "wire MRT", "timeout", "send VER", "wire MST", "peer #MST:0x0\r\n", "wire VER",
                       "peer #VER:ok-2\r\n", "expect #VER:ok-2\r\n", "send MRI", "wire MRI", "peer #MRI:1\r\n",
                       "expect #MRI:1\r\n"};
    QTest::newRow("never answered, the next one refused")
        << QStringList{"send MRT", "wire MRT", "timeout", "send VER", "wire MST", "peer #MST:0x0\r\n", "wire VER",
                       "peer #NAK:07\r\n", "expect #NAK:07\r\n"};
    QTest::newRow("never answered, the next one acknowledged")
        << QStringList{"send MRT", "wire MRT", "timeout", "send MON", "wire MST", "peer #MST:0x0\r\n", "wire MON",
                       "peer #AK\r\n", "expect #AK\r\n"};
    // A file text may start like an echo; it is the file read's answer.
    QTest::newRow("never answered, then a file text")
        << QStringList{"send MRT", "wire MRT", "timeout", "send EPICS:STARTUP", "wire MST", "peer #MST:0x0\r\n",
                       "wire EPICS:STARTUP", "peer #!../../bin/ioc\n< envPaths\r\n",
                       "expect #!../../bin/ioc\n< envPaths\r\n"};
    // An answer without an echo comes late while the next line is asked
    // for: it is the owed line's.
    QTest::newRow("late refusal")
        << QStringList{"send PASSWORD:x", "wire PASSWORD:x", "timeout", "send MRI", "wire MST", "peer #NAK:07\r\n",
                       "peer #MST:0x0\r\n", "wire MRI", "peer #MRI:2\r\n", "expect #MRI:2\r\n"};
    QTest::newRow("same command, another argument")
        << QStringList{"send MRG:5", "wire MRG:5", "timeout", "send MRG:6", "wire MST", "peer #MRG:5:1.5\r\n",
                       "peer #MST:0x0\r\n", "wire MRG:6", "peer #MRG:6:2.5\r\n", "expect #MRG:6:2.5\r\n"};
    QTest::newRow("query with its question mark")
        << QStringList{"send MSRI:?", "wire MSRI:?", "timeout", "send MSRV:?", "wire MST", "peer #MSRI:12\r\n",
                       "peer #MST:0x0\r\n", "wire MSRV:?", "peer #MSRV:3\r\n", "expect #MSRV:3\r\n"};
    // An echo of no line sent comes in the owed line's place: it names
    // nothing sent, so it is shown on its own.
    QTest::newRow("echo of another command")
        << QStringList{"send MRT", "wire MRT", "timeout", "send MGC", "wire MST", "peer #MRP:48.1\r\n",
                       "expect-own #MRP:48.1\r\n", "peer #MST:0x0\r\n", "wire MGC", "peer #MGC:0.002\r\n",
                       "expect #MGC:0.002\r\n"};
    // The owed line is the query itself: another query puts the replies
    // back in step.
    QTest::newRow("the owed line is the query")
        << QStringList{"send MST", "wire MST", "timeout", "send MON", "wire VER", "peer #MST:0x1\r\n",
                       "peer #VER:1\r\n", "wire MON", "peer #AK\r\n", "expect #AK\r\n"};
    // While nothing waits, a line without an echo after "No reply" may be
    // late or stray: it is shown nowhere, and the next line goes behind the
    // query.
    QTest::newRow("late acknowledgement while nothing waits")
        << QStringList{"send MON", "wire MON", "timeout", "peer #AK\r\n", "send MRT", "wire MST",
                       "peer #MST:0x0\r\n", "wire MRT", "peer #MRT:31.5\r\n", "expect #MRT:31.5\r\n"};
    // The same command again: the first answer is the first line's.
    QTest::newRow("same command again")
        << QStringList{"send MRT", "wire MRT", "timeout", "send MRT", "wire MST", "peer #MRT:1\r\n",
                       "peer #MST:0x0\r\n", "wire MRT", "peer #MRT:2\r\n", "expect #MRT:2\r\n"};
    // The query goes unanswered too: the line goes out after its wait. The
    // next line goes behind another query, whose echo settles everything
    // before it, so that its answer without an echo is its own.
    QTest::newRow("the query unanswered")
        << QStringList{"send MRT", "wire MRT", "timeout", "send MGC", "wire MST", "peer #MRT:1\r\n", "wire MGC",
                       "timeout", "send MON", "wire VER", "peer #MGC:0.002\r\n", "peer #VER:1\r\n",
                       "wire MON", "peer #AK\r\n", "expect #AK\r\n"};
    QTest::newRow("the query never answered, the next line refused")
        << QStringList{"send MRT", "wire MRT", "timeout", "send MGC", "wire MST", "wire MGC", "timeout",
                       "send MON", "wire VER", "peer #VER:1\r\n", "wire MON", "peer #NAK:05\r\n",
                       "expect #NAK:05\r\n"};
    QTest::newRow("same command again, then another")
        << QStringList{"send MRT", "wire MRT", "timeout", "send MRT", "wire MST", "peer #MRT:1\r\n",
                       "peer #MST:0x0\r\n", "wire MRT", "timeout", "send VER", "wire MST", "peer #MRT:2\r\n",
                       "peer #MST:0x0\r\n", "wire VER", "peer #VER:1\r\n", "expect #VER:1\r\n"};
    // Cleared while the line waits behind the query: it still goes out, and
    // its answer is not shown.
    QTest::newRow("cleared behind the query")
        << QStringList{"send MRT", "wire MRT", "timeout", "send MGC", "wire MST", "drop", "peer #MST:0x0\r\n",
                       "wire MGC", "peer #MGC:0.002\r\n", "send VER", "wire VER", "peer #VER:1\r\n",
                       "expect #VER:1\r\n"};
    QTest::newRow("answered in time")
        << QStringList{"send MST", "wire MST", "peer #MST:0\r\n", "expect #MST:0\r\n", "send VER", "wire VER",
                       "peer #VER:1\r\n", "expect #VER:1\r\n"};
    // An answer that repeats only part of its command is still its answer.
    QTest::newRow("partial echo") << QStringList{"send MEM:0x40100000:R:UINT", "wire MEM:0x40100000:R:UINT",
                                                 "peer #MEM:0x40100000:5\r\n", "expect #MEM:0x40100000:5\r\n"};
    // Nothing sent and nothing owed: what the supply sends is delivered.
    QTest::newRow("unasked line") << QStringList{"peer #EPICS:LOG:up\r\n", "expect-own #EPICS:LOG:up\r\n"};
    // An echo of no line open names nothing sent: it is shown on its own,
    // never as another line's answer, and the answers behind it keep their
    // order.
    QTest::newRow("a repeated answer")
        << QStringList{"send MRI", "wire MRI", "peer #MRI:1.5\r\n", "expect #MRI:1.5\r\n", "send MRV", "wire MRV",
                       "peer #MRI:1.5\r\n", "expect-own #MRI:1.5\r\n", "peer #MRV:2.5\r\n", "expect #MRV:2.5\r\n",
                       "send MRT", "wire MRT", "peer #MRT:3\r\n", "expect #MRT:3\r\n"};
    QTest::newRow("a notice before the answer")
        << QStringList{"send MRI", "wire MRI", "peer #STATUS:ALARM\r\n", "expect-own #STATUS:ALARM\r\n",
                       "peer #MRI:1.5\r\n", "expect #MRI:1.5\r\n", "send MRV", "wire MRV", "peer #MRV:2.5\r\n",
                       "expect #MRV:2.5\r\n"};
    // A line that names nothing sent costs no answer without an echo its
    // place: the answer behind it is still the waiting line's.
    QTest::newRow("a notice before an acknowledgement")
        << QStringList{"send MWI:15", "wire MWI:15", "peer #STATUS:ALARM\r\n", "expect-own #STATUS:ALARM\r\n",
                       "peer #AK\r\n", "expect #AK\r\n", "send MRT", "wire MRT", "peer #MRT:3\r\n",
                       "expect #MRT:3\r\n"};
    QTest::newRow("a notice before a refusal")
        << QStringList{"send MWV:90", "wire MWV:90", "peer #MGC:0.5\r\n", "expect-own #MGC:0.5\r\n",
                       "peer #NAK:05\r\n", "expect #NAK:05\r\n"};
    QTest::newRow("a status line of no query sent before an acknowledgement")
        << QStringList{"send MON", "wire MON", "peer #MST:0x1\r\n", "expect-own #MST:0x1\r\n", "peer #AK\r\n",
                       "expect #AK\r\n"};
    QTest::newRow("repeated notices before a reply of several lines")
        << QStringList{"send HELP", "wire HELP", "peer #HELP:VER MRI\r\n", "expect #HELP:VER MRI\r\n",
                       "send MWI:15", "wire MWI:15", "peer #HELP:VER MRI\r\n#HELP:VER MRI\r\n",
                       "expect-own #HELP:VER MRI\r\n#HELP:VER MRI\r\n", "peer #AK\r\n", "expect #AK\r\n"};
    QTest::newRow("a notice before a text answer")
        << QStringList{"send XYZ", "wire XYZ", "peer #STATUS:ALARM\r\n", "expect-own #STATUS:ALARM\r\n",
                       "peer line 1\r\n", "expect line 1\r\n", "peer line 2\r\n", "expect-more line 2\r\n"};
    // One name rule: a command typed in lower case is the same command. The
    // query that puts the lines back in step is never the name of a line
    // open or of the line it goes with, whatever their case.
    QTest::newRow("a lower-case query unanswered, then typed again")
        << QStringList{"send mst", "wire mst", "timeout", "send mst", "wire VER", "peer #MST:1\r\n",
                       "peer #VER:1\r\n", "wire mst", "peer #MST:2\r\n", "expect #MST:2\r\n"};
    QTest::newRow("a lower-case notice keeps its name out of the query")
        << QStringList{"send MRT", "wire MRT", "timeout", "peer #mst:1\r\n", "expect-own #mst:1\r\n", "send MGC",
                       "wire VER", "peer #VER:1\r\n", "wire MGC", "peer #MGC:0.5\r\n", "expect #MGC:0.5\r\n"};
    // A bare line end answers only once proven: the query behind it comes
    // back with nothing before its echo. Before that it may be a stray one.
    QTest::newRow("an empty line answers once proven")
        << QStringList{"send XYZ", "wire XYZ", "peer \r\n", "wire MST", "peer #MST:0\r\n", "expect \r\n"};
    QTest::newRow("a bare line end before the answer")
        << QStringList{"send HELP", "wire HELP", "peer \r\n", "wire MST", "peer help line 1\r\n",
                       "expect help line 1\r\n", "peer help line 2\r\n", "expect-more help line 2\r\n",
                       "peer #MST:0\r\n", "send MRV", "wire MRV", "peer #MRV:2.5\r\n", "expect #MRV:2.5\r\n"};
    QTest::newRow("a bare line end before an acknowledgement")
        << QStringList{"send MON", "wire MON", "peer \r\n", "wire MST", "peer #AK\r\n#MST:0\r\n",
                       "expect #AK\r\n"};
    // While nothing waits, a line of the supply's own stands on its own,
    // and only plain text goes on with the reply before it.
    QTest::newRow("lines after an answer")
        << QStringList{"send MRV", "wire MRV", "peer #MRV:2.5\r\nmore\r\n", "expect #MRV:2.5\r\nmore\r\n",
                       "peer #MRI:1.5\r\n", "expect-own #MRI:1.5\r\n", "peer #STATUS:ALARM\r\nsensor 3\r\n",
                       "expect-own #STATUS:ALARM\r\nsensor 3\r\n", "peer sensor 4\r\n", "expect-more sensor 4\r\n",
                       "send MWI:1", "wire MWI:1",
                       "peer #AK\r\n", "expect #AK\r\n", "peer #NAK:05\r\n", "expect-own #NAK:05\r\n"};
    // A later line's answer proves an earlier one unanswered: the owner
    // hears of it at once, not only in the log.
    QTest::newRow("a later line's answer ends the line before")
        << QStringList{"send EPICS:CONSOLE:dbl", "wire EPICS:CONSOLE:dbl", "send EPICS:LOG", "wire EPICS:LOG",
                       "peer #EPICS:LOG:up\r\n", "unanswered EPICS:CONSOLE:dbl", "expect #EPICS:LOG:up\r\n"};
    QTest::newRow("its wait runs out behind a later line")
        << QStringList{"send EPICS:CONSOLE:dbl", "wire EPICS:CONSOLE:dbl", "send EPICS:LOG", "wire EPICS:LOG",
                       "unanswered EPICS:CONSOLE:dbl", "timeout"};
    // What has come before a line goes out is placed first: the rest of a
    // reply is that reply's, never the new line's answer.
    QTest::newRow("the rest of a reply on the socket as the next line goes")
        << QStringList{"send HELP", "wire HELP", "peer help line 1\r\n", "expect help line 1\r\n",
                       "peer-now help line 2\r\n", "send MRI", "expect-more help line 2\r\n", "wire MRI",
                       "peer #MRI:1\r\n", "expect #MRI:1\r\n"};
    // The late answer of several lines comes while the next line waits
    // behind the query: none of it, nor the query's answer, is delivered.
    QTest::newRow("late answer of several lines, then the query's")
        << QStringList{"send HELP", "wire HELP", "timeout", "send MRI", "wire MST", "peer #HELP:VER MRI\r\nMRT MGC\r\n",
                       "peer #MST:0\r\n", "wire MRI", "peer #MRI:1\r\n", "expect #MRI:1\r\n"};
    // A reply of several lines keeps its lines; a line whose form answers
    // the line sent after it goes to that line.
    QTest::newRow("a reply of several lines, then the next line's refusal")
        << QStringList{"send EPICS:LOG", "wire EPICS:LOG", "send EPICS:CONSOLE:dbl", "wire EPICS:CONSOLE:dbl",
                       "peer #EPICS:LOG:up\r\nIOC running\r\nepics>dbl\r\n",
                       "expect #EPICS:LOG:up\r\nIOC running\r\nepics>dbl\r\n", "peer #NAK:05\r\n",
                       "expect #NAK:05\r\n"};
}

void TestTcpSocketManager::unansweredLine()
{
    QFETCH(QStringList, steps);

    TcpSocketManager manager;
    QTcpSocket *peer = connectToServer(manager, 300);
    QVERIFY(peer);
    QCOMPARE(manager.replyWait(), 300);
    // Each message with where the client placed it: "answers", "more" (goes
    // on with the reply before) or "own" (answers nothing sent).
    QStringList ready;
    QStringList placed;
    connect(&manager, &TcpSocketManager::messageReady, this, [&](const QString &message) {
        ready << message;
        placed << (manager.continuesReply() ? "more" : manager.answeredCommand().isEmpty() ? "own" : "answers");
    });
    QSignalSpy noReply(&manager, &TcpSocketManager::noReply);
    QSignalSpy unanswered(&manager, &TcpSocketManager::lineUnanswered);
    QSignalSpy errors(&manager, &TcpSocketManager::errorReady);

    int timeouts = 0;
    int expected = 0;
    int expectedUnanswered = 0;
    for (const QString &step : steps) {
        const QString arg = step.section(QLatin1Char(' '), 1);
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        if (verb == "send") {
            manager.send(arg);
        } else if (step == "drop") {
            manager.dropReply();
        } else if (verb == "wire") {
            QCOMPARE(readOnServer(peer, arg.size() + 2), (arg + "\r\n").toUtf8());
        } else if (verb == "peer") {
            QVERIFY(writeReads(manager, peer, {arg.toUtf8()}));
        } else if (verb == "peer-now") {
            // On the client's side of the connection, not read yet.
            peer->write(arg.toUtf8());
            QVERIFY(peer->waitForBytesWritten(5000));
            QThread::msleep(50);
        } else if (step == "timeout") {
            ++timeouts;
            // A hang detector only: the wait is 300 ms.
            QTRY_COMPARE_WITH_TIMEOUT(noReply.size(), timeouts, 5000);
            QCOMPARE(ready.size(), expected);
        } else if (verb == "unanswered") {
            ++expectedUnanswered;
            QTRY_COMPARE_WITH_TIMEOUT(unanswered.size(), expectedUnanswered, 5000);
            QCOMPARE(unanswered.last().at(0).toString(), arg);
        } else if (verb.startsWith("expect")) {
            ++expected;
            QTRY_VERIFY_WITH_TIMEOUT(ready.size() >= expected, 5000);
            // Nothing late came before it.
            QCOMPARE(ready.size(), expected);
            QCOMPARE(ready.at(expected - 1), arg);
            const QString place = verb == "expect" ? "answers" : verb.mid(7);
            QCOMPARE(placed.at(expected - 1), place);
        }
    }
    QCOMPARE(noReply.size(), timeouts);
    QCOMPARE(unanswered.size(), expectedUnanswered);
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
    while (closed.isEmpty() && sent <= line_protocol::kMaxReplyBytes + 4 * piece.size()) {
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

// A reply that keeps coming without its carriage return ends after its bound,
// counted from its first byte, even while bytes keep arriving; the rest of
// it is dropped when it ends, and the next line gets its own reply.
void TestTcpSocketManager::drippingReplyEndsAsNoReply()
{
    const int waitMs = 150;
    TcpSocketManager manager;
    QTcpSocket *peer = connectToServer(manager, waitMs);
    QVERIFY(peer);
    QSignalSpy ready(&manager, &TcpSocketManager::messageReady);
    QSignalSpy noReply(&manager, &TcpSocketManager::noReply);

    manager.send("VER");
    QCOMPARE(readOnServer(peer, 5), QByteArray("VER\r\n"));
    // A byte every 20 ms, well within one wait: only the bound ends it.
    int dripped = 0;
    QTimer drip;
    connect(&drip, &QTimer::timeout, peer, [&] {
        peer->write("x");
        ++dripped;
    });
    drip.start(20);
    // A hang detector only: the bound is 12 waits of 150 ms. A reply wait
    // that each byte started anew would never end here.
    QVERIFY(noReply.wait(10 * line_protocol::kConsoleReplyWaits * waitMs));
    QTest::qWait(60);
    drip.stop();
    QVERIFY(dripped > 0);
    QCOMPARE(noReply.size(), 1);
    QVERIFY(ready.isEmpty());

    // Its end comes; then the next line's reply.
    peer->write("tail\r\n");
    peer->flush();
    manager.send("MGC");
    QCOMPARE(readOnServer(peer, 5), QByteArray("MGC\r\n"));
    peer->write("#MGC:0.002\r\n");
    peer->flush();
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 5000);
    QCOMPARE(ready.at(0).at(0).toString(), QString("#MGC:0.002\r\n"));
    QCOMPARE(noReply.size(), 1);
}

// Line feeds alone, one every 20 ms while a line waits, neither start its
// reply nor keep it waiting: it ends as "No reply" after its own wait, not
// as a reply cut at its bound, and the next line gets its reply.
void TestTcpSocketManager::lineFeedsDoNotKeepALineWaiting()
{
    const int waitMs = 150;
    TcpSocketManager manager;
    QTcpSocket *peer = connectToServer(manager, waitMs);
    QVERIFY(peer);
    QSignalSpy ready(&manager, &TcpSocketManager::messageReady);
    QSignalSpy noReply(&manager, &TcpSocketManager::noReply);

    manager.send("VER");
    QCOMPARE(readOnServer(peer, 5), QByteArray("VER\r\n"));
    QTimer drip;
    connect(&drip, &QTimer::timeout, peer, [&] { peer->write("\n"); });
    drip.start(20);
    // A hang detector only.
    QVERIFY(noReply.wait(10 * line_protocol::kConsoleReplyWaits * waitMs));
    drip.stop();
    const QString text = log();
    QVERIFY(text.contains("No reply within 150 ms"));
    QVERIFY(!text.contains("no line end in time"));

    manager.send("MGC");
    QCOMPARE(readOnServer(peer, 5), QByteArray("MST\r\n"));
    peer->write("#MST:0x0\r\n");
    QCOMPARE(readOnServer(peer, 5), QByteArray("MGC\r\n"));
    peer->write("#MGC:0.002\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 5000);
    QCOMPARE(ready.at(0).at(0).toString(), QString("#MGC:0.002\r\n"));
    QCOMPARE(noReply.size(), 1);
}

// However the reads cut the stream, no log line at any level holds a
// password; the owners' log lines of a message (`forLog`) neither. Each row
// is the reads of one reply; the password is "ZQXJ".
void TestTcpSocketManager::passwordsNeverReachTheLog_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("whole") << QList<QByteArray>{"PASSWORD:ZQXJ\r\n"} << QStringList{"PASSWORD:ZQXJ\r\n"};
    QTest::newRow("cut after the word") << QList<QByteArray>{"PASSWORD:", "ZQXJ\r\n"}
                                        << QStringList{"PASSWORD:ZQXJ\r\n"};
    QTest::newRow("an earlier reply before the word")
        << QList<QByteArray>{"#AK\r\nPASSWORD:", "ZQXJ\r\n"} << QStringList{"#AK\r\n", "PASSWORD:ZQXJ\r\n"};
    QTest::newRow("a NUL before the word")
        << QList<QByteArray>{QByteArray("\0PASSWORD:", 10), "ZQXJ\r\n"} << QStringList{"ZQXJ\r\n"};
    QTest::newRow("the word after a NUL, cut inside")
        << QList<QByteArray>{QByteArray("ok\0PASSW", 8), "ORD:ZQXJ\r\n"} << QStringList{"okORD:ZQXJ\r\n"};
    QTest::newRow("a NUL inside the password")
        << QList<QByteArray>{QByteArray("PASSWORD:ZQ\0junk", 16), "XJ\r\n"} << QStringList{"PASSWORD:ZQXJ\r\n"};
    QTest::newRow("the prompt form")
        << QList<QByteArray>{"#AK\r\nepics> PASSWORD:", "ZQXJ\r\n"}
        << QStringList{"#AK\r\n", "epics> PASSWORD:ZQXJ\r\n"};
    QTest::newRow("cut inside the word") << QList<QByteArray>{"PASSW", "ORD:ZQXJ\r\n"}
                                         << QStringList{"PASSWORD:ZQXJ\r\n"};
    QTest::newRow("cut inside the password") << QList<QByteArray>{"EPICS:CONSOLE:PASSWORD:ZQ", "XJ", "\r\n"}
                                             << QStringList{"EPICS:CONSOLE:PASSWORD:ZQXJ\r\n"};
    QTest::newRow("a line end split before")
        << QList<QByteArray>{"#AK\r", "\npassword:ZQ", "XJ\r\n"} << QStringList{"#AK\r", "password:ZQXJ\r\n"};
    QTest::newRow("set password, blank") << QList<QByteArray>{"setpsw", " ZQXJ\r\n"}
                                         << QStringList{"setpsw ZQXJ\r\n"};
    QTest::newRow("reset password") << QList<QByteArray>{"#AK\r\nRESETPSW:", "ZQXJ\r\n"}
                                    << QStringList{"#AK\r\n", "RESETPSW:ZQXJ\r\n"};
    QTest::newRow("a query that goes on") << QList<QByteArray>{"PASSWORD:?", "ZQXJ\r\n"}
                                          << QStringList{"PASSWORD:?ZQXJ\r\n"};
    QTest::newRow("inside a log of several lines")
        << QList<QByteArray>{"#EPICS:LOG:up\nepics> PASSWORD:ZQ", "XJ\nepics> dbl\r\n"}
        << QStringList{"#EPICS:LOG:up\nepics> PASSWORD:ZQXJ\nepics> dbl\r\n"};
    QList<QByteArray> bytes;
    for (const char c : QByteArray("PASSWORD:ZQXJ\r\n"))
        bytes << QByteArray(1, c);
    // The line feed that comes after the reply's carriage return belongs to
    // it, and is dropped.
    QTest::newRow("a byte a read") << bytes << QStringList{"PASSWORD:ZQXJ\r"};
}

void TestTcpSocketManager::passwordsNeverReachTheLog()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QStringList, messages);

    TcpSocketManager manager;
    QTcpSocket *peer = connectToServer(manager);
    QVERIFY(peer);
    QSignalSpy ready(&manager, &TcpSocketManager::messageReady);
    QString ownersLog;
    connect(&manager, &TcpSocketManager::messageReady, this,
            [&](const QString &message) { ownersLog += manager.forLog(message) + "\n"; });

    manager.send("EPICS:CONSOLE:PASSWORD:ZQXJ");
    QVERIFY(!readOnServer(peer, 29).isEmpty());
    QVERIFY(writeReads(manager, peer, reads));
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), messages.size(), 5000);

    // The owners get the replies as they came.
    QStringList got;
    for (const QList<QVariant> &args : qAsConst(ready))
        got << args.at(0).toString();
    QCOMPARE(got, messages);
    const QString text = log();
    QVERIFY(text.contains("reply"));
    QVERIFY2(leakIn(text).isEmpty(), qPrintable(leakIn(text)));
    QVERIFY2(leakIn(ownersLog).isEmpty(), qPrintable(ownersLog));
}

// The same over seeded random streams: prompts, earlier replies, NULs, line
// ends and password words in any case, cut into reads at random places.
void TestTcpSocketManager::passwordsNeverReachTheLogWhateverTheSplit()
{
    TcpSocketManager manager;
    QTcpSocket *peer = connectToServer(manager);
    QVERIFY(peer);
    QString ownersLog;
    connect(&manager, &TcpSocketManager::messageReady, this,
            [&](const QString &message) { ownersLog += manager.forLog(message) + "\n"; });

    const QList<QByteArray> before = {"#AK\r\n", "epics> ", "EPICS:CONSOLE:", QByteArray("\0", 1), "\r",
                                      "\n", "#NAK:07\r\n", "ok ", "#EPICS:LOG:up\n", ""};
    const QList<QByteArray> words = {"PASSWORD:", "password:", "PassWord:", "SETPSW:", "setpsw ",
                                     "RESETPSW:", "PASSWORD:?"};
    QRandomGenerator random(3301);
    for (int round = 0; round < 150; ++round) {
        QByteArray stream;
        for (int i = random.bounded(3); i >= 0; --i)
            stream += before.at(random.bounded(before.size()));
        stream += words.at(random.bounded(words.size()));
        for (int i = random.bounded(2, 9); i > 0; --i)
            stream += kSecretLetters.at(random.bounded(kSecretLetters.size())).toLatin1();
        stream += random.bounded(2) ? "\r\n" : "\n\r\n";
        QList<QByteArray> reads;
        for (int at = 0; at < stream.size();) {
            const int length = random.bounded(1, 6);
            reads << stream.mid(at, length);
            at += length;
        }
        QVERIFY(writeReads(manager, peer, reads));
    }
    const QString text = log();
    QVERIFY2(leakIn(text).isEmpty(), qPrintable(leakIn(text)));
    QVERIFY2(leakIn(ownersLog).isEmpty(), qPrintable(leakIn(ownersLog)));
}

// One log line never outgrows the log file: a long reply is cut.
void TestTcpSocketManager::longRepliesAreCutInTheLog()
{
    TcpSocketManager manager;
    QTcpSocket *peer = connectToServer(manager);
    QVERIFY(peer);
    QSignalSpy ready(&manager, &TcpSocketManager::messageReady);
    QVERIFY(writeReads(manager, peer, {QByteArray(5000, 'y'), "\r\n"}));
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 5000);
    QCOMPARE(ready.at(0).at(0).toString().size(), 5002);
    const QString text = log();
    QVERIFY(!text.isEmpty());
    for (const QString &line : text.split('\n'))
        QVERIFY2(line.size() < 600, qPrintable(line.left(100)));
}

QTEST_GUILESS_MAIN(TestTcpSocketManager)
// A supply that floods lines as fast as the connection takes them: the
// client reads a bounded slice per turn of the event loop, so the loop runs
// between the slices, and its socket buffers no more than its bound.
void TestTcpSocketManager::floodIsReadInSlices()
{
    // The log of every line read is no part of what is measured here.
    tcpSocketManagerLogger->set_level(spdlog::level::info);
    TcpSocketManager manager;
    QTcpSocket *peer = connectToServer(manager);
    QVERIFY(peer);
    auto *client = manager.findChild<QTcpSocket *>();
    QVERIFY(client);
    QCOMPARE(client->readBufferSize(), TcpSocketManager::ReadBufferBytes);
    manager.send("HELP");
    QCOMPARE(readOnServer(peer, 6), QByteArray("HELP\r\n"));

    const QByteArray line("a line of the help text\r\n");
    const QByteArray flood = line.repeated(int(4 * 1024 * 1024 / line.size()));
    int turns = 0;
    QTimer ticker;
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, this, [&] { ++turns; });
    QList<int> turnAtMessage;
    int received = 0; // lines
    int largest = 0;
    connect(&manager, &TcpSocketManager::messageReady, this, [&](const QString &message) {
        turnAtMessage << turns;
        received += message.count(QStringLiteral("a line of the help text"));
        largest = qMax(largest, int(message.size()));
    });
    ticker.start();
    peer->write(flood);
    // A hang detector only.
    const int lines = flood.size() / line.size();
    QTRY_COMPARE_WITH_TIMEOUT(received, lines, 60000);
    ticker.stop();

    // No message holds more than a slice (and the line the slice before
    // left unfinished), and the event loop turned between
    // (almost) every two of them: a read of the whole socket at once would
    // show neither.
    QVERIFY2(largest <= TcpSocketManager::ReadSliceBytes + line.size(), qPrintable(QString::number(largest)));
    QVERIFY(turnAtMessage.size() >= flood.size() / TcpSocketManager::ReadSliceBytes);
    int turnedBetween = 0;
    for (int i = 1; i < turnAtMessage.size(); ++i)
        turnedBetween += turnAtMessage.at(i) > turnAtMessage.at(i - 1) ? 1 : 0;
    QVERIFY2(turnedBetween >= (turnAtMessage.size() - 1) * 9 / 10,
             qPrintable(QStringLiteral("%1 of %2").arg(turnedBetween).arg(turnAtMessage.size() - 1)));
}

namespace {

// One command of the property test below, and what the supply does with it.
struct Planned
{
    enum class Kind { Query, Lines, Acknowledged, Refused, Empty };
    enum class Fate { InTime, Split, Late, Never };
    Kind kind = Kind::Query;
    Fate fate = Fate::InTime;
    QString command;
    QString name;            // what its answer echoes; empty for none
    QByteArray answer;       // its whole answer
    QList<QByteArray> noise; // lines of no command's, before and after the answer
};

// The lines of `text`, without their line ends (CR LF, or a CR alone).
QStringList linesOf(const QString &text)
{
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

void TestTcpSocketManager::everyLineStandsUnderItsOwnCommand_data()
{
    QTest::addColumn<quint32>("seed");
    // Fixed seeds keep CI fast and repeatable; PELMORA_PROPERTY_RUNS asks
    // for more, from seeds of its own.
    const QList<quint32> fixed{1, 2, 3};
    for (const quint32 seed : fixed)
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    const int extra = qEnvironmentVariableIntValue("PELMORA_PROPERTY_RUNS");
    for (int i = 0; i < extra; ++i) {
        const quint32 seed = QRandomGenerator::global()->generate();
        QTest::newRow(qPrintable(QStringLiteral("random seed %1").arg(seed))) << seed;
    }
}

// Random commands, each sent as soon as the one before has ended (as an
// operator types them when the console unlocks), against a supply that
// sends lines of no command between a command and its answer (notices of
// unknown names, lines named like other commands or like the queries that
// prove the step, repeats of earlier answers in either case, blank lines),
// answers in several reads, late or never, and answers the queries that put
// the lines back in step in order behind everything before them. The truth
// is what the supply wrote for which command:
//  - a line delivered as a command's answer (or the rest of it) is that
//    command's, except what the protocol cannot tell (an answer of the same
//    name repeated, a blank line where the answer never came, an echo-less
//    line still on its way when the command went out);
//  - an answer written well within the wait, with nothing of earlier
//    commands still on its way, is shown under its own command;
//  - a line of no command is shown on its own, unless it names a line still
//    open (the command that waits, one owed, a query that proves the step);
//  - the supply reads each command once, in order, and nothing else but the
//    queries that prove the step;
//  - every command ends, by its answer, "No reply" or as unanswered.
void TestTcpSocketManager::everyLineStandsUnderItsOwnCommand()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    const int waitMs = 150;
    const int commands = 40;

    static const char *const queryNames[] = {"MRI", "MRV", "MRT"};
    QVector<Planned> plan;
    QStringList answered; // query answers written so far, to repeat
    for (int k = 0; k < commands; ++k) {
        Planned p;
        p.kind = Planned::Kind(random.bounded(5));
        p.fate = Planned::Fate(random.bounded(8) < 4 ? 0 : random.bounded(4));
        switch (p.kind) {
        case Planned::Kind::Query:
            p.name = QString::fromLatin1(queryNames[random.bounded(3)]);
            p.command = p.name;
            p.answer = QStringLiteral("#%1:%2.5\r\n").arg(p.name).arg(k).toUtf8();
            break;
        case Planned::Kind::Lines:
            p.name = QStringLiteral("HELP");
            p.command = p.name;
            p.answer = QStringLiteral("#HELP:%1 a\r\nhelp %1 b\r\nhelp %1 c\r\n").arg(k).toUtf8();
            break;
        case Planned::Kind::Acknowledged:
            p.command = QStringLiteral("MWI:%1").arg(k);
            p.answer = "#AK\r\n";
            break;
        case Planned::Kind::Refused:
            p.command = QStringLiteral("MWV:%1").arg(k);
            p.answer = "#NAK:05\r\n";
            break;
        case Planned::Kind::Empty:
            p.command = QStringLiteral("MSAVE:%1").arg(k);
            p.answer = "\r\n";
            break;
        }
        for (int n = random.bounded(3); n > 0; --n) {
            switch (random.bounded(6)) {
            case 0:
                p.noise << "#STATUS:ALARM\r\n";
                break;
            case 1:
                p.noise << "\r\n";
                break;
            case 2:
                // A reading of a command never sent.
                p.noise << "#MGC:0.5\r\n";
                break;
            case 3:
                // Named like the queries that prove the step.
                p.noise << (random.bounded(2) ? QByteArray("#MST:1\r\n") : QByteArray("#VER:9\r\n"));
                break;
            case 4:
                // An earlier answer repeated in lower case.
                p.noise << (answered.isEmpty() ? QByteArray("#status:ok\r\n")
                                               : answered.at(random.bounded(answered.size())).toLower().toUtf8());
                break;
            default:
                p.noise << (answered.isEmpty() ? QByteArray("#STATUS:OK\r\n")
                                               : answered.at(random.bounded(answered.size())).toUtf8());
            }
        }
        if (p.kind == Planned::Kind::Query)
            answered << QString::fromUtf8(p.answer);
        plan << p;
    }

    TcpSocketManager manager;
    QTcpSocket *peer = connectToServer(manager, waitMs);
    QVERIFY(peer);
    // What the supply writes is on the wire at once, not held back for an
    // acknowledgement: the time it is written is the time it can be read.
    peer->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    // The supply: what it writes, when, in order. It notes which lines went
    // out while each command was the last sent, and which of them repeated
    // an earlier answer.
    QElapsedTimer clock;
    clock.start();
    struct Write
    {
        qint64 at;
        QByteArray bytes;
        bool repeat;
        int answerOf;  // the command whose answer this write begins; -1: none
        int completes; // the command whose answer this write ends; -1: none
    };
    std::deque<Write> queue;
    qint64 tail = 0; // the supply answers in order
    const auto schedule = [&](qint64 at, const QByteArray &bytes, bool repeat, int answerOf, int completes) {
        tail = qMax(tail, at);
        queue.push_back({tail, bytes, repeat, answerOf, completes});
    };
    const QStringList proofQueries = line_rules::resyncQueries();
    // When the supply read each query that proves the step, by name.
    std::map<QString, QVector<qint64>> proofReads;
    // The lines of no command the supply wrote, when, and which command was
    // the last sent then.
    struct Noise
    {
        QString line;
        qint64 at;
        int open;
    };
    QVector<Noise> noiseWritten;
    QVector<qint64> sentAt(commands, -1);
    QVector<qint64> answerDoneAt(commands, -1);
    // Nothing of earlier commands was still to come when it went out.
    QVector<bool> clean(commands, false);
    // A line named like it came while it waited, before its answer ended.
    QVector<bool> sameNameBefore(commands, false);
    int current = -1; // the command last sent
    std::map<int, QSet<QString>> writtenWhileOpen;
    std::map<int, QSet<QString>> repeatedWhileOpen;
    QSet<int> answerWritten;
    QByteArray unfinished; // the line the writes so far have not ended
    QStringList faults;
    QStringList trace; // what happened, to explain a fault
    const auto note = [&](const QString &what) {
        trace << QStringLiteral("%1 %2").arg(clock.elapsed()).arg(what);
        if (trace.size() > 40)
            trace.removeFirst();
    };
    QTimer writer;
    writer.setInterval(2);
    connect(&writer, &QTimer::timeout, this, [&] {
        while (!queue.empty() && queue.front().at <= clock.elapsed()) {
            const Write w = queue.front();
            queue.pop_front();
            QByteArray text = unfinished + w.bytes;
            const int end = text.lastIndexOf("\r\n");
            unfinished = end < 0 ? text : text.mid(end + 2);
            if (current >= 0 && end >= 0) {
                for (const QString &line : linesOf(QString::fromUtf8(text.left(end + 2)))) {
                    writtenWhileOpen[current].insert(line);
                    if (w.repeat)
                        repeatedWhileOpen[current].insert(line);
                }
            }
            if (w.answerOf >= 0)
                answerWritten.insert(w.answerOf);
            if (w.completes >= 0)
                answerDoneAt[w.completes] = clock.elapsed();
            if (w.repeat) {
                for (const QString &line : linesOf(QString::fromUtf8(w.bytes))) {
                    noiseWritten.append({line, clock.elapsed(), current});
                    if (current >= 0 && answerDoneAt[current] < 0 && !plan.at(current).name.isEmpty()
                        && line_rules::nameOf(QStringView(line).mid(1)).compare(plan.at(current).name,
                                                                                 Qt::CaseInsensitive) == 0)
                        sameNameBefore[current] = true;
                }
            }
            peer->write(w.bytes);
            peer->flush();
            note(QStringLiteral("supply writes %1").arg(QString::fromUtf8(w.bytes).toHtmlEscaped().replace("\r\n", "|")));
        }
    });
    writer.start();
    int received = 0; // operator commands the supply has read
    QByteArray inbox;
    connect(peer, &QIODevice::readyRead, this, [&] {
        inbox += peer->readAll();
        for (int end = inbox.indexOf("\r\n"); end >= 0; end = inbox.indexOf("\r\n")) {
            const QString line = QString::fromUtf8(inbox.left(end));
            inbox.remove(0, end + 2);
            const qint64 now = clock.elapsed();
            if (proofQueries.contains(line)) {
                proofReads[line].append(now);
                schedule(now, QStringLiteral("#%1:0\r\n").arg(line).toUtf8(), false, -1, -1);
                continue;
            }
            if (received >= plan.size() || line != plan.at(received).command) {
                faults << QStringLiteral("the supply read \"%1\"").arg(line);
                continue;
            }
            const int k = received++;
            const Planned &p = plan.at(k);
            const int half = p.noise.size() / 2;
            // Every line of no command but a blank one is named.
            const auto isNamed = [](const QByteArray &line) { return line.startsWith('#'); };
            for (int i = 0; i < half; ++i)
                schedule(now, p.noise.at(i), isNamed(p.noise.at(i)), -1, -1);
            switch (p.fate) {
            case Planned::Fate::InTime:
                schedule(now + 5, p.answer, false, k, k);
                break;
            case Planned::Fate::Split: {
                const int cut = 1 + int(random.bounded(quint32(p.answer.size() - 1)));
                schedule(now + 5, p.answer.left(cut), false, k, -1);
                schedule(now + 25, p.answer.mid(cut), false, -1, k);
                break;
            }
            case Planned::Fate::Late:
                schedule(now + waitMs + 80, p.answer, false, k, k);
                break;
            case Planned::Fate::Never:
                break;
            }
            for (int i = half; i < p.noise.size(); ++i)
                schedule(now, p.noise.at(i), isNamed(p.noise.at(i)), -1, -1);
        }
    });

    // The operator: what each command showed, and how it ended.
    enum class End { Open, Answered, NoReply, Unanswered };
    QStringList shownOnItsOwn;
    QSet<int> answerShown;
    QVector<End> ended(commands, End::Open);
    const auto lineBelongs = [&](int k, const QString &line) {
        const Planned &p = plan.at(k);
        if (linesOf(QString::fromUtf8(p.answer)).contains(line))
            return p.kind == Planned::Kind::Acknowledged || p.kind == Planned::Kind::Refused
                       ? answerWritten.contains(k)
                       : true;
        // What the protocol cannot tell apart from the answer.
        if (line.isEmpty())
            return p.fate == Planned::Fate::Never;
        if (!p.name.isEmpty() && line.startsWith('#' + p.name + ':', Qt::CaseInsensitive)
            && repeatedWhileOpen[k].contains(line))
            return true;
        return !line.startsWith('#') && writtenWhileOpen[k].contains(line);
    };
    connect(&manager, &TcpSocketManager::messageReady, this, [&](const QString &message) {
        note(QStringLiteral("delivered %1 %2: %3")
                 .arg(manager.answeredCommand(), manager.continuesReply() ? "more" : "")
                 .arg(QString(message).replace("\r\n", "|")));
        if (manager.answeredCommand().isEmpty()) {
            shownOnItsOwn << linesOf(message);
            return;
        }
        if (current < 0 || manager.answeredCommand() != plan.at(current).command) {
            faults << QStringLiteral("under %1 while %2 waits: %3")
                          .arg(manager.answeredCommand(), plan.value(current).command, message.trimmed());
            return;
        }
        const QStringList lines = linesOf(message);
        for (int i = 0; i < lines.size(); ++i) {
            const QString &line = lines.at(i);
            // A blank line going on with a reply shows nothing under it.
            const bool answer = i == 0 && !manager.continuesReply();
            if (line.isEmpty() && !answer)
                continue;
            if (!lineBelongs(current, line)) {
                if (faults.isEmpty())
                    faults << trace;
                faults << QStringLiteral("under command %1 (%2): \"%3\"").arg(current).arg(plan.at(current).command, line);
            }
        }
        if (!manager.continuesReply() && !lines.isEmpty() == !linesOf(QString::fromUtf8(plan.at(current).answer)).isEmpty()
            && lines.value(0) == linesOf(QString::fromUtf8(plan.at(current).answer)).value(0))
            answerShown.insert(current);
        if (!manager.continuesReply() && ended[current] == End::Open)
            ended[current] = End::Answered;
    });
    connect(&manager, &TcpSocketManager::noReply, this, [&] {
        note(QStringLiteral("no reply"));
        if (current >= 0 && ended[current] == End::Open)
            ended[current] = End::NoReply;
    });
    connect(&manager, &TcpSocketManager::lineUnanswered, this, [&](const QString &command) {
        if (current >= 0 && command == plan.at(current).command && ended[current] == End::Open)
            ended[current] = End::Unanswered;
    });

    for (int k = 0; k < commands; ++k) {
        QTest::qWait(int(random.bounded(20)));
        note(QStringLiteral("send %1").arg(plan.at(k).command));
        sentAt[k] = clock.elapsed();
        clean[k] = queue.empty() && unfinished.isEmpty();
        manager.send(plan.at(k).command);
        current = k;
        // A hang detector only: a command ends within its wait, or within
        // the reply's bound.
        QVERIFY2(QTest::qWaitFor([&] { return ended[k] != End::Open; },
                                 qMax(5000, 10 * line_protocol::kConsoleReplyWaits * waitMs)),
                 qPrintable(QStringLiteral("command %1 (%2) never ended").arg(k).arg(plan.at(k).command)));
    }
    // What is still on its way comes.
    QTest::qWait(waitMs * 2);
    writer.stop();

    // Nothing went out in place of a command.
    if (received != commands)
        faults << QStringLiteral("the supply read %1 of %2 commands").arg(received).arg(commands);
    // An answer written well within its wait, with nothing earlier still to
    // come and no line of its name before it, is shown under its command.
    for (int k = 0; k < commands; ++k) {
        const Planned &p = plan.at(k);
        if ((p.fate != Planned::Fate::InTime && p.fate != Planned::Fate::Split) || !clean[k] || sameNameBefore[k]
            || answerDoneAt[k] < 0 || answerDoneAt[k] - sentAt[k] > waitMs / 3)
            continue;
        if (!answerShown.contains(k)) {
            if (faults.isEmpty())
                faults << trace;
            faults << QStringLiteral("command %1 (%2): its answer came in time and was not shown under it")
                          .arg(k)
                          .arg(p.command);
        }
    }
    // Every line of no command is shown on its own, unless it names a line
    // that may still have been open: the command that waited, one owed, a
    // query that proved the step.
    QMap<QString, int> mustShow;
    for (const Noise &n : qAsConst(noiseWritten)) {
        const QStringView name = line_rules::nameOf(QStringView(n.line).mid(1));
        bool mayBeOpen = false;
        for (int j = 0; j <= n.open && j < commands && !mayBeOpen; ++j) {
            const Planned &p = plan.at(j);
            const bool open = j == n.open || p.fate == Planned::Fate::Late || p.fate == Planned::Fate::Never;
            mayBeOpen = open && !p.name.isEmpty() && name.compare(p.name, Qt::CaseInsensitive) == 0;
        }
        for (const QString &query : proofQueries) {
            if (name.compare(query, Qt::CaseInsensitive) != 0)
                continue;
            for (const qint64 read : proofReads[query])
                mayBeOpen = mayBeOpen || qAbs(read - n.at) <= 2 * waitMs;
        }
        if (!mayBeOpen)
            ++mustShow[n.line];
    }
    for (auto it = mustShow.cbegin(); it != mustShow.cend(); ++it) {
        if (shownOnItsOwn.count(it.key()) < it.value())
            faults << QStringLiteral("\"%1\" written %2 times unasked, shown on its own %3 times")
                          .arg(it.key())
                          .arg(it.value())
                          .arg(shownOnItsOwn.count(it.key()));
    }
    for (const QString &fault : qAsConst(faults))
        qWarning("%s", qPrintable(fault));
    QVERIFY2(faults.isEmpty(), "the console showed what the supply sent wrongly (see above)");
}

#include "tst_tcp_socket_manager.moc"
