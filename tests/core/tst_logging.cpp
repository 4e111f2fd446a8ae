/*
 * Tests the logging setup through the global loggers, allLoggers, logFileSink and the functions
 * initLoggers, setLogLevel, currentLogFilePath and removeOldLogFiles. Most tests give initLoggers
 * a fresh temporary root, so it opens a file named with a millisecond stamp under a "Pelmora"
 * folder there. They then log through the shared loggers and read the file back, polling with QTRY
 * because lines reach disk only through a periodic flush. The loggers are process-wide and outlive
 * each test, so cleanup() puts the level back to info after every test.
 */
#include "logging/loggers.h"

#include <QtTest>

#include <spdlog/spdlog.h>

namespace {

// Returns an empty string when the file cannot be opened, so a file not yet written counts as
// holding no text and a QTRY poll keeps waiting instead of failing.
QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The expected logger names in the order allLoggers holds them; comparing whole lists checks both
// the order and the count of 22.
const QStringList kNames = {
    "SysInfo", "MainWindow", "AboutDialog", "ChangeLog", "ConfigurationDialog", "EPICSDialog",
    "ErrorCodes", "FaultDialog", "FirmwareUpdateDialog", "PIDConfig", "PIDDialog", "PsComm",
    "PsData", "PsThread", "SetIPDialog", "SetupDialog", "SignalGenerator", "Updates",
    "ConsoleDialog", "Console", "TcpSocketManager", "Oscilloscope"};

} // namespace

class TestLogging : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void fileIsCreatedInItsFolder();
    void eachRunWritesItsOwnFile();
    void levelsApplyToEveryLogger_data();
    void levelsApplyToEveryLogger();
    void loggingGoesOnAfterDropAll();
    void fileRotates();
    void oldLogFilesArePruned_data();
    void oldLogFilesArePruned();
    void unwritableFolderRunsWithoutFile();
};

void TestLogging::cleanup()
{
    // Leave the loggers at their start level for the next test.
    setLogLevel(spdlog::level::info);
}

void TestLogging::fileIsCreatedInItsFolder()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(!QDir(root.path() + "/Pelmora").exists());

    // The stamp in the file name must fall between the milliseconds read before and after
    // initLoggers, so it is the time the file was opened.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    initLoggers(8192, 10, root.path());
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    const QString path = currentLogFilePath();
    const QFileInfo info(path);
    QCOMPARE(info.absolutePath(), QDir(root.path() + "/Pelmora").absolutePath());
    const QRegularExpressionMatch name =
        QRegularExpression("^Pelmora-1\\.5\\.8-ORLA-([0-9]+)\\.log$").match(info.fileName());
    QVERIFY2(name.hasMatch(), qPrintable(info.fileName()));
    const qint64 stamp = name.captured(1).toLongLong();
    QVERIFY(stamp >= before && stamp <= after);
    QVERIFY(info.exists()); // opened at once, before anything is logged

    QStringList names;
    for (const LoggerPtr &logger : qAsConst(allLoggers)) {
        names << QString::fromStdString(logger->name());
        QCOMPARE(logger->level(), spdlog::level::info);
    }
    QCOMPARE(names, kNames);

    // QString arguments, UTF-8 in the file; the periodic flush brings the
    // line to disk without any explicit flush.
    sysInfoLogger->info("Working directory = {}", QString::fromUtf8("/home/j\xC3\xBCrgen"));
    QTRY_VERIFY_WITH_TIMEOUT(readText(path).contains(
                                 QString::fromUtf8("[SysInfo] [info] Working directory = /home/j\xC3\xBCrgen")),
                             5000);
}

void TestLogging::eachRunWritesItsOwnFile()
{
    QTemporaryDir root;
    initLoggers(8192, 10, root.path());
    const QString first = currentLogFilePath();
    mainWindowLogger->info("first run");
    // The file name carries a millisecond stamp; the short wait makes the second run's stamp, and
    // so its path, differ from the first.
    QTest::qWait(5);

    initLoggers(8192, 10, root.path());
    const QString second = currentLogFilePath();
    mainWindowLogger->info("second run");

    QVERIFY(first != second);
    QTRY_VERIFY_WITH_TIMEOUT(readText(second).contains("second run"), 5000);
    // The first file must already hold its line without any poll, and must not hold the second
    // run's line, so the new run writes only to its own file.
    QVERIFY(readText(first).contains("first run"));
    QVERIFY(!readText(first).contains("second run"));
}

void TestLogging::levelsApplyToEveryLogger_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("written");

    const QStringList all = {"trace", "debug", "info", "warning", "error", "critical"};
    // Level numbers 0 to 5 run from trace to critical, and each row expects the names from that
    // level upward; level 3, for example, expects warning, error and critical and none of the
    // lower three.
    for (int level = 0; level <= 5; ++level)
        QTest::addRow("level %d", level) << level << QStringList(all.mid(level));
}

void TestLogging::levelsApplyToEveryLogger()
{
    QFETCH(int, level);
    QFETCH(QStringList, written);

    QTemporaryDir root;
    initLoggers(8192, 10, root.path());
    setLogLevel(level);

    for (const LoggerPtr &logger : qAsConst(allLoggers)) {
        logger->trace("mark trace");
        logger->debug("mark debug");
        logger->info("mark info");
        logger->warn("mark warning");
        logger->error("mark error");
        logger->critical("mark critical");
        logger->info("done");
    }
    // The last line of each logger is the critical one; wait for all of them.
    const QString path = currentLogFilePath();
    // Critical lines are written at every level from 0 to 5, so once one per logger is on disk,
    // each logger's earlier lines are there too.
    QTRY_VERIFY_WITH_TIMEOUT(readText(path).count("mark critical") == kNames.size(), 5000);

    const QString text = readText(path);
    const QStringList levelNames = {"trace", "debug", "info", "warning", "error", "critical"};
    for (const QString &name : kNames) {
        for (const QString &lvl : levelNames) {
            // spdlog names the warn level "warning" in its output, so a single pattern serves for
            // each level and each logger.
            const QString line = QString("[%1] [%2] mark %2").arg(name, lvl);
            QVERIFY2(text.contains(line) == written.contains(lvl), qPrintable(line));
        }
    }
}

void TestLogging::loggingGoesOnAfterDropAll()
{
    QTemporaryDir root;
    initLoggers(8192, 10, root.path());

    // drop_all empties spdlog's registry, but the loggers stay reachable through the global
    // pointers, and lines sent through them must still reach the file.
    spdlog::drop_all();
    psThreadLogger->warn("after drop {}", 1);
    oscilloscopeLogger->error("after drop {}", QStringLiteral("two"));

    const QString path = currentLogFilePath();
    QTRY_VERIFY_WITH_TIMEOUT(readText(path).contains("[PsThread] [warning] after drop 1"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(readText(path).contains("[Oscilloscope] [error] after drop two"), 5000);
}

void TestLogging::fileRotates()
{
    QTemporaryDir root;
    initLoggers(8192, 10, root.path());
    const QFileInfo current(currentLogFilePath());
    // Rotated files are named as the current file's stem plus ".N.log".
    const QString stem = current.completeBaseName(); // without ".log"

    // About six files' worth; every rotated file must stay near 4 MiB.
    const std::string block(1000, 'x');
    // 26000 lines of about 1000 bytes make roughly 26 MB, about six files of 4 MiB (4194304
    // bytes), so rotation runs past .4. The test then expects .1 to .4 to exist and .5 never to
    // exist.
    for (int i = 0; i < 26000; ++i)
        configurationDialogLogger->info("{} {}", i, block);
    configurationDialogLogger->info("last line");

    const QString rotated4 = current.absolutePath() + "/" + stem + ".4.log";
    QTRY_VERIFY_WITH_TIMEOUT(readText(current.absoluteFilePath()).contains("last line"), 10000);
    QVERIFY(QFileInfo::exists(rotated4));
    QVERIFY(!QFileInfo::exists(current.absolutePath() + "/" + stem + ".5.log"));
    for (int n = 1; n <= 4; ++n) {
        const QFileInfo rotated(current.absolutePath() + "/" + stem + QString(".%1.log").arg(n));
        // The lower bound shows each rotated file was filled close to the 4 MiB cap before it
        // rolled over.
        QVERIFY2(rotated.size() > 4000000 && rotated.size() <= 4194304, qPrintable(rotated.fileName()));
    }
    QVERIFY(current.size() <= 4194304);
}

void TestLogging::oldLogFilesArePruned_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("ageDays");
    QTest::addColumn<bool>("kept");

    // With a 30-day limit, a matching log file of 31 days goes and one of 30 stays. Only entries
    // named in the log-file pattern are pruned, and a link or folder with such a name is kept.
    QTest::newRow("log, 31 days") << "Pelmora-1.5.8-ORLA-1600000000000.log" << "file" << 31 << false;
    QTest::newRow("log, 30 days") << "Pelmora-1.5.8-ORLA-1600000000000.log" << "file" << 30 << true;
    QTest::newRow("log, today") << "Pelmora-1.5.8-ORLA-1600000000000.log" << "file" << 0 << true;
    QTest::newRow("rotation, 31 days") << "Pelmora-1.5.8-ORLA-1600000000000.3.log" << "file" << 31 << false;
    QTest::newRow("older version, 90 days") << "Pelmora-1.4.0-ORLA-1500000000000.log" << "file" << 90 << false;
    QTest::newRow("other file, 31 days") << "notes.txt" << "file" << 31 << true;
    QTest::newRow("near miss name") << "Pelmora-1.5.8-ORLA-1600000000000.log.bak" << "file" << 31 << true;
    QTest::newRow("link named as log") << "Pelmora-1.5.8-ORLA-1600000000000.log" << "link" << 31 << true;
    QTest::newRow("folder named as log") << "Pelmora-1.5.8-ORLA-1600000000000.log" << "dir" << 31 << true;
}

void TestLogging::oldLogFilesArePruned()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(int, ageDays);
    QFETCH(bool, kept);

    QTemporaryDir root;
    const QString folder = root.path() + "/Pelmora";
    QVERIFY(QDir().mkpath(folder));
    const QString entry = folder + "/" + name;
    // A file elsewhere that a planted link points to.
    const QString outside = root.path() + "/precious.txt";
    {
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    if (kind == "file") {
        QFile file(entry);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == "link") {
        QVERIFY(QFile::link(outside, entry));
    } else {
        QVERIFY(QDir().mkdir(entry));
    }

    const QDate today(2024, 3, 15);
    // The injected lambda gives every entry the same time, 23:59 on the day ageDays before a fixed
    // today, so the result does not depend on the real clock or file times.
    const QDateTime stamp(today.addDays(-ageDays), QTime(23, 59));
    removeOldLogFiles(folder, 30, [stamp](const QFileInfo &) { return stamp; }, today);

    // exists() follows a link to its target, so isSymLink is checked as well to see whether the
    // link entry itself is still there.
    QCOMPARE(QFileInfo(entry).exists() || QFileInfo(entry).isSymLink(), kept);
    // The file a planted link points to must survive, whatever happens to the link.
    QVERIFY(QFileInfo(outside).isFile());
    QVERIFY(QDir(folder).exists());
}

void TestLogging::unwritableFolderRunsWithoutFile()
{
    QTemporaryDir root;
    // The log folder's name is taken by a file: neither folder nor log file
    // can be made.
    {
        // A plain file with the folder's name makes creating the log folder, and so the log file,
        // fail.
        QFile blocker(root.path() + "/Pelmora");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

    initLoggers(8192, 10, root.path());

    QVERIFY(currentLogFilePath().isEmpty());
    // Without a file there is no file sink and the path is empty, yet every logger exists. Logging
    // at any level, trace included, must go on without a file, and the blocking file must be left
    // as it was.
    QVERIFY(!logFileSink);
    for (const LoggerPtr &logger : qAsConst(allLoggers))
        QVERIFY(logger);
    sysInfoLogger->info("still running");
    setLogLevel(0);
    psCommLogger->trace("sendCommand called");
    QVERIFY(QFileInfo(root.path() + "/Pelmora").isFile());
}

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
