// Program start: the command line, in process and as the real program.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "app/startup.h"
#include "logging/loggers.h"

// Runs the command line through processArguments in-process and also starts the built program,
// then checks the printed text, the logger levels and the log file.
class TestStartup : public QObject
{
    Q_OBJECT

private:
    // This one folder holds the log files of every case, and it is deleted when the test object is
    // destroyed.
    QTemporaryDir m_logRoot;

    // Returns an empty string while the current log file cannot be opened, which the polling check
    // reads as the marker not being written yet.
    QString logText() const
    {
        QFile file(currentLogFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(file.readAll());
    }

    // Builds a C-style argv with the program name first, then each argument in local 8-bit
    // encoding, ending in a null pointer. storage owns the bytes that argv points into, so it must
    // outlive the call. For example, {"-help"} gives argv {name, "-help", nullptr} and argc 2,
    // because the trailing null is not counted.
    int run(const QStringList &args, QString *printed)
    {
        QList<QByteArray> storage;
        storage.append("Pelmora");
        for (const QString &a : args)
            storage.append(a.toLocal8Bit());
        QVector<char *> argv;
        for (QByteArray &b : storage)
            argv.append(b.data());
        argv.append(nullptr);
        QString out;
        QTextStream stream(&out);
        const int rc = processArguments(argv.size() - 1, argv.data(), stream);
        // Flushing moves all buffered text into out before it is copied to the caller.
        stream.flush();
        *printed = out;
        return rc;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_logRoot.isValid());
    }

    void init()
    {
        // A fresh log file per case, at the default level.
        initLoggers(8192, 10, m_logRoot.path());
        // initLoggers must have opened a log file, or logText would have nothing to read.
        QVERIFY(!currentLogFilePath().isEmpty());
    }

    void arguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("printed");
        // finalLevel is compared as an int with every logger's level(). The rows use 0 after
        // trace, 2 when nothing changed the level, 3 after warn and 5 after critical.
        QTest::addColumn<int>("finalLevel");
        QTest::addColumn<QStringList>("logged");
        QTest::addColumn<QStringList>("notLogged");

        // The help and error texts end each line with "\n\r", and the comparison is exact.
        const QString help = "Valid arguments are:\n\r-help to show this help\n\r"
                             "-loglevel=level to set the loglevel where level can be\n\r"
                             "\ttrace\n\r\tdebug\n\r\tinfo\n\r\twarn\n\r\terr\n\r\tcritical\n\r";
        auto invalid = [](const QString &a) {
            return "Invalid argument " + a + ". Please read help, option -help\n\r";
        };

        QTest::newRow("no argument") << QStringList() << 0 << QString() << 2
                                     << QStringList{"Detected 0 input argument[s]"} << QStringList();
        QTest::newRow("help") << QStringList{"-help"} << 0 << help << 2
                              << QStringList{"Detected 1 input argument[s]", "Parssing input -help"}
                              << QStringList();
        // When the level is set twice the last value wins, and the notice of the second setting
        // must not appear in the log.
        QTest::newRow("debug then warn")
            << QStringList{"-loglevel=debug", "-loglevel=warn"} << 0 << QString() << 3
            << QStringList{"Global log level is set to DEBUG"}
            << QStringList{"Global log level is set to WARN"};
        QTest::newRow("critical") << QStringList{"-loglevel=critical"} << 0 << QString() << 5
                                  << QStringList() << QStringList{"Global log level is set to"};
        // An unknown level name is rejected as a whole argument: the result is -1, the error is
        // printed and logged at critical, and the level stays at 2.
        QTest::newRow("unknown level")
            << QStringList{"-loglevel=verbose"} << -1 << invalid("-loglevel=verbose") << 2
            << QStringList{"[critical] Cannot parse the input argument -loglevel=verbose"}
            << QStringList();
        // Matching is case-sensitive, so "-Help" is not the help option.
        QTest::newRow("other letter case") << QStringList{"-Help"} << -1 << invalid("-Help") << 2
                                           << QStringList{"Cannot parse the input argument -Help"}
                                           << QStringList();
        // A double dash is rejected, and the INFO level it names is never applied.
        QTest::newRow("two dashes") << QStringList{"--loglevel=info"} << -1
                                    << invalid("--loglevel=info") << 2 << QStringList()
                                    << QStringList{"Global log level is set to INFO"};
        // An empty argument is still counted and rejected, and the printed message has nothing
        // between "argument" and the full stop.
        QTest::newRow("empty") << QStringList{""} << -1 << invalid("") << 2
                               << QStringList{"Cannot parse the input argument "} << QStringList();
        // Arguments are handled in order and processing stops at the first invalid one. Trace is
        // already applied (level 0), "abc" fails, and -help after it is never parsed.
        QTest::newRow("trace then text")
            << QStringList{"-loglevel=trace", "abc", "-help"} << -1 << invalid("abc") << 0
            << QStringList{"Global log level is set to TRACE", "Cannot parse the input argument abc"}
            << QStringList{"Parssing input -help"};
    }

    void arguments()
    {
        QFETCH(QStringList, args);
        QFETCH(int, result);
        QFETCH(QString, printed);
        QFETCH(int, finalLevel);
        QFETCH(QStringList, logged);
        QFETCH(QStringList, notLogged);

        QString out;
        QCOMPARE(run(args, &out), result);
        QCOMPARE(out, printed);
        // Every logger in allLoggers must end at the same level.
        for (const LoggerPtr &logger : qAsConst(allLoggers))
            QCOMPARE(int(logger->level()), finalLevel);

        // A closing marker above every level in use tells when all is written.
        mainWindowLogger->critical("end of case");
        // Polls for up to 5000 ms, because the log is read back from the file rather than from
        // memory.
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("end of case"), 5000);
        const QString log = logText();
        for (const QString &line : logged)
            QVERIFY2(log.contains(line), qPrintable(line));
        for (const QString &line : notLogged)
            QVERIFY2(!log.contains(line), qPrintable(line));
    }

    // The real program: an invalid argument ends it with -1 before any
    // window, and the start header is complete in its log.
    void program_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("printed");
        QTest::newRow("unknown level") << QStringList{"-loglevel=loud"}
                                       << "Invalid argument -loglevel=loud. Please read help, "
                                          "option -help\n\r";
        // The output only has to end with this text, so the full help printed before the error is
        // allowed; its last line comes right before the message for the empty argument.
        QTest::newRow("help then empty")
            << QStringList{"-help", ""}
            << "\tcritical\n\rInvalid argument . Please read help, option -help\n\r";
    }

    void program()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, printed);

        // The program is expected one folder above the test binary's folder.
        const QString binary = QCoreApplication::applicationDirPath() + "/../Pelmora";
        if (!QFile::exists(binary))
            QFAIL("the Pelmora program is not built next to the tests (build target Pelmora)");

        QTemporaryDir temp;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Pointing TMPDIR at the temporary folder moves the program's log into a subfolder of it,
        // which is read below. The offscreen platform lets the program start without a display,
        // and XDG_CONFIG_HOME keeps its settings inside the temporary folder.
        env.insert("TMPDIR", temp.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", temp.path() + "/config");
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(binary, args);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 255); // -1 as the process's exit status
        // endsWith allows for any output printed before the error text.
        QVERIFY(QString::fromLocal8Bit(process.readAllStandardOutput()).endsWith(printed));

        const QStringList logs = QDir(temp.path() + "/Pelmora").entryList({"*.log"}, QDir::Files);
        // Exactly one log file must exist, so all of this run's lines are in that file.
        QCOMPARE(logs.size(), 1);
        QFile file(temp.path() + "/Pelmora/" + logs.first());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(file.readAll());
        // The first entry covers the session line, two "\n\r" pairs and a line of 61 '#'
        // characters.
        const QStringList header = {
            "[SysInfo] [info] Started new session\n\r\n\r" + QString(61, '#') + "\n",
            "[SysInfo] [info] Started logging with DEFAULT log level",
            "[SysInfo] [info] buildAbi = ",
            "[SysInfo] [info] buildCpuArchitecture = ",
            "[SysInfo] [info] currentCpuArchitecture = ",
            "[SysInfo] [info] kernelType = ",
            "[SysInfo] [info] kernelVersion = ",
            "[SysInfo] [info] prettyProductName = ",
            "[SysInfo] [info] Working directory = " + QFileInfo(binary).canonicalPath(),
        };
        // Each search starts at the previous match, so the header lines must appear in this order.
        int at = 0;
        for (const QString &line : header) {
            const int found = log.indexOf(line, at);
            QVERIFY2(found >= 0, qPrintable("missing or out of order: " + line));
            at = found;
        }
        QVERIFY(log.contains("Cannot parse the input argument"));
        // The main-window message must be missing, which shows the program ended before building
        // its window.
        QVERIFY(!log.contains("Mainwindow initialized"));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
