// Application update check against stub maintenance tools: small shell
// scripts written into a temporary folder and run the way the real tool is.
#include <QtTest>

#include <QTemporaryDir>
#include <QWidget>

#include <spdlog/sinks/ostream_sink.h>
#include <algorithm>
#include <memory>
#include <sstream>

#include "widgets/message_box.h"
#include "app/updates.h"
#include "logging/loggers.h"

namespace {

// One message box request as the hook received it. When the parent is not the test window, the
// title is replaced by "wrong parent" so that the title checks fail.
struct Box
{
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
};

} // namespace

class TestUpdates : public QObject
{
    Q_OBJECT

    std::ostringstream logText;
    // This sink copies updatesLogger output into logText, which log() reads back.
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> logSink;
    // The logger's own levels are saved here and restored in cleanupTestCase, because the test
    // raises them for its whole run.
    spdlog::level::level_enum previousLevel = spdlog::level::info;
    spdlog::level::level_enum previousFlushLevel = spdlog::level::off;
    // Recreated in init, so each test gets an empty folder with no calls.txt, and resetting the
    // pointer removes the previous folder.
    std::unique_ptr<QTemporaryDir> dir;
    QList<Box> boxes;
    // The button the hook returns when the box offers it; otherwise the hook returns Ok.
    QMessageBox::StandardButton answer = QMessageBox::No;
    // Runs once from inside the next message box, which lets a test act while a box is open.
    std::function<void()> duringBox;
    // Counts calls to Updates::quitHook in place of closing the application.
    int quits = 0;
    // The parent passed to every Updates, and the hook checks that boxes are opened on it.
    QWidget window;

    QString toolPath() const { return dir->filePath("maintenancetool.exe"); }

    // Writes the stub tool. It records each call's arguments, acts as the
    // updater when started with "--updater" and runs `body` otherwise.
    void writeTool(const QString& body)
    {
        QFile f(toolPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Each call appends "$#:$*" to calls.txt, for example "1:--checkupdates" for one argument.
        // With --updater as the first argument the script only touches a marker file and exits 0.
        f.write("#!/bin/sh\n"
                "here=$(dirname \"$0\")\n"
                "echo \"$#:$*\" >> \"$here/calls.txt\"\n"
                "if [ \"$1\" = \"--updater\" ]; then touch \"$here/updater-started\"; exit 0; fi\n");
        f.write(body.toUtf8() + "\n");
        f.close();
        // The execute bits are needed so the process can start the script through its "#!" line.
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }

    // Returns an empty list while no call has created calls.txt yet.
    QStringList calls() const
    {
        QFile f(dir->filePath("calls.txt"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QStringList boxTexts() const
    {
        QStringList texts;
        for (const Box& b : boxes)
            texts << b.text;
        return texts;
    }

// Waits until every check thread has finished and its result was handled.
#define WAIT_FOR_CHECKS(updates) \
    QTRY_VERIFY_WITH_TIMEOUT((updates).findChildren<CheckUpdatesThread*>().isEmpty(), 10000)

    QString log() const { return QString::fromStdString(logText.str()); }

private slots:
    void initTestCase()
    {
        logSink = std::make_shared<spdlog::sinks::ostream_sink_mt>(logText);
        // The "%l %v" pattern writes the level name, a space and the message, so lines read like
        // "debug No updates available".
        logSink->set_pattern("%l %v");
        updatesLogger->sinks().push_back(logSink);
        previousLevel = updatesLogger->level();
        previousFlushLevel = updatesLogger->flush_level();
        // Trace level and flush-on-trace send every message to the stream at once, so log() sees
        // it right after the call.
        updatesLogger->set_level(spdlog::level::trace);
        updatesLogger->flush_on(spdlog::level::trace);
    }

    void cleanupTestCase()
    {
        auto& sinks = updatesLogger->sinks();
        // The erase-remove idiom takes out only this test's sink.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), logSink), sinks.end());
        updatesLogger->set_level(previousLevel);
        updatesLogger->flush_on(previousFlushLevel);
    }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        boxes.clear();
        // Clearing logText keeps each test's log checks limited to its own messages.
        logText.str("");
        answer = QMessageBox::No;
        duringBox = nullptr;
        quits = 0;
        // Replaces the real message box. duringBox is cleared before it runs, so a box opened from
        // inside it does not run it again.
        message_box::hook() = [this](QWidget* parent, QMessageBox::Icon, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons) {
            if (parent != &window)
                boxes << Box{"wrong parent", text, buttons};
            else
                boxes << Box{title, text, buttons};
            if (duringBox) {
                auto f = duringBox;
                duringBox = nullptr;
                f();
            }
            return buttons.testFlag(answer) ? answer : QMessageBox::Ok;
        };
        Updates::quitHook = [this] { ++quits; };
    }

    void cleanup()
    {
        // Both hooks capture this, so they are reset after each test rather than left pointing
        // into the test object.
        message_box::hook() = nullptr;
        Updates::quitHook = nullptr;
    }

    void toolPathIsNextToInstallation()
    {
        // No tool beside the test binary's folder: the path is empty.
        QCOMPARE(Updates::defaultMaintenanceToolPath(), QString());
        // The expected path is one folder above the application folder, and the default path stays
        // empty while no tool is there.
        QCOMPARE(Updates::expectedMaintenanceToolPath(),
                 QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../maintenancetool.exe"));
        Updates updates(&window);
        QCOMPARE(updates.maintenanceTool(), QString());
    }

    void outcome_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("expectedBoxes");
        QTest::addColumn<bool>("updaterStarted");
        QTest::addColumn<QString>("logLine");

        const QString question = "There are updates, would you like to upgrade (the application will be closed)?";
        // Prints a small XML document containing "<updates>", the text the result handling looks
        // for.
        const QString marker = "printf '<?xml version=\"1.0\"?>\\n<updates>\\n <update name=\"Pelmora\" version=\"9.9.9\"/>\\n</updates>\\n'";

        QTest::newRow("updates, operator declines") << marker << true << int(QMessageBox::No) << QStringList{question} << false << "debug User skipped updates";
        QTest::newRow("updates, operator agrees") << marker << false << int(QMessageBox::Yes) << QStringList{question} << true << "";
        // The marker counts even when surrounded by other bytes.
        QTest::newRow("marker anywhere in the output") << "printf 'noise<updates>noise'" << false << int(QMessageBox::No) << QStringList{question} << false << "";
        QTest::newRow("nothing printed, manual") << "exit 0" << true << 0 << QStringList{"No updates available."} << false << "debug No updates available";
        QTest::newRow("nothing printed, automatic") << "exit 0" << false << 0 << QStringList{} << false << "debug No updates available";
        // Prints bytes that do not contain "<updates>", then 20000 zero bytes, which a manual
        // check must answer with "No updates available."
        QTest::newRow("garbage printed") << "printf '\\377\\376<update\\001s>\\n'; head -c 20000 /dev/zero" << true << 0 << QStringList{"No updates available."} << false << "";
        // The marker placed after a zero byte is not found, so this ends like a check with no
        // updates.
        QTest::newRow("marker after a zero byte") << "printf 'abc\\000<updates>'" << true << 0 << QStringList{"No updates available."} << false << "";
        QTest::newRow("tool exits with an error code") << "exit 3" << true << 0 << QStringList{"No updates available."} << false << "";
        // A crash or a time-out shows no box, not even for a manual check, and is only logged at
        // error level.
        QTest::newRow("tool crashes") << "kill -SEGV $$" << true << 0 << QStringList{} << false << "error  The process crashed some time after starting successfully.";
        QTest::newRow("tool hangs") << "exec sleep 30" << true << 0 << QStringList{} << false << "error  Timeout.";
        // The script prints the marker and then deletes itself, so after Yes the updater cannot
        // start; an error is logged and quitHook is not called.
        QTest::newRow("updater cannot start") << QString(marker + "; rm -f \"$0\"") << true << int(QMessageBox::Yes) << QStringList{question} << false
                                              << "error The maintancetool is installed properly but an error occurs";
    }
    void outcome()
    {
        QFETCH(QString, body);
        QFETCH(bool, manual);
        QFETCH(int, answer);
        QFETCH(QStringList, expectedBoxes);
        QFETCH(bool, updaterStarted);
        QFETCH(QString, logLine);

        writeTool(body);
        // this-> selects the member, because the fetched local variable of the same name hides it.
        this->answer = QMessageBox::StandardButton(answer);
        Updates updates(&window);
        updates.setMaintenanceTool(toolPath());
        // Only the hanging tool is meant to run out of time; every other tool
        // ends at once, and a loaded machine must not turn it into a time-out.
        updates.setCheckTimeout(QTest::currentDataTag() == QLatin1String("tool hangs") ? 400 : 30000);

        // The check never blocks the GUI thread: a timer queued right after
        // it fires before the (hanging or slow) tool is done.
        bool timerRan = false;
        bool resultBeforeTimer = false;
        // Judging from the rows, the first argument enables the check and the second is true for
        // an automatic one.
        updates.checkUpdates(true, !manual);
        QTimer::singleShot(0, this, [&] { timerRan = true; resultBeforeTimer = !boxes.isEmpty(); });
        WAIT_FOR_CHECKS(updates);
        QVERIFY(timerRan);
        // If a box already existed when the zero-delay timer ran, the result would have been
        // handled synchronously inside checkUpdates.
        QVERIFY(!resultBeforeTimer);

        QCOMPARE(boxTexts(), expectedBoxes);
        for (const Box& b : boxes)
            QCOMPARE(b.title, QString("Updates"));
        QVERIFY(updates.isIdle());
        // The first recorded call must be the check alone, with exactly one argument.
        QVERIFY(calls().value(0) == "1:--checkupdates");
        if (updaterStarted) {
            // The updater only leaves a marker file, so the test polls for it instead of assuming
            // it already exists.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir->filePath("updater-started")), 5000);
            QCOMPARE(calls().value(1), QString("1:--updater"));
            QCOMPARE(quits, 1);
        } else {
            QCOMPARE(quits, 0);
            QVERIFY(!QFile::exists(dir->filePath("updater-started")));
        }
        if (!logLine.isEmpty())
            QVERIFY2(log().contains(logLine), qPrintable(log()));
        // When no box is expected and the row expects no error, no log line may start with "error
        // ".
        if (expectedBoxes.isEmpty() && !logLine.startsWith("error"))
            QVERIFY(!log().contains(QRegularExpression("(^|\\n)error ")));
    }

    void toolThatCannotStartIsLogged()
    {
        Updates updates(&window);
        // The file is created empty and without execute permission, so starting the process fails.
        updates.setMaintenanceTool(dir->filePath("not-executable"));
        QFile f(dir->filePath("not-executable"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // Automatic: logged only.
        updates.checkUpdates(true, true);
        WAIT_FOR_CHECKS(updates);
        QVERIFY(boxes.isEmpty());
        QVERIFY2(log().contains("error  The process failed to start."), qPrintable(log()));

        // Asked for by the operator: logged and shown.
        updates.checkUpdates(true, false);
        WAIT_FOR_CHECKS(updates);
        QCOMPARE(boxTexts(),
                 QStringList{"Cannot check for updates: the maintenance tool "
                             + dir->filePath("not-executable")
                             + " cannot be started. Please reinstall the application with the "
                               "ONLINE or OFFLINE installer from "
                               "https://updates.norvato.example/pelmora/repository; if the issue "
                               "persists contact the support."});
        QCOMPARE(boxes.first().title, QString("Updates"));
    }

    // A missing tool starts no thread. Both manual checks are answered, the automatic one is not,
    // and the log line appears once across all three calls.
    void missingToolIsReportedOncePerRun()
    {
        Updates updates(&window);
        updates.setMaintenanceTool(QString());
        updates.checkUpdates(true, false);
        updates.checkUpdates(true, true);
        updates.checkUpdates(true, false);
        QCOMPARE(updates.findChildren<CheckUpdatesThread*>().size(), 0);
        // Each check the operator asked for is answered; the automatic one
        // stays silent.
        const QString missing = "Cannot check for updates: the maintenance tool "
            + Updates::expectedMaintenanceToolPath() + " is not there. Please reinstall the "
            "application with the ONLINE or OFFLINE installer from "
            "https://updates.norvato.example/pelmora/repository; if the issue persists contact the support.";
        QCOMPARE(boxTexts(), (QStringList{missing, missing}));
        QCOMPARE(log().count("Cannot start maintancetool " + Updates::expectedMaintenanceToolPath()), 1);
    }

    void disabledAutomaticUpdatesRunNothing()
    {
        writeTool("printf '<updates>'");
        Updates updates(&window);
        updates.setMaintenanceTool(toolPath());
        updates.checkUpdates(false, false);
        QCOMPARE(updates.findChildren<CheckUpdatesThread*>().size(), 0);
        // The short wait gives a process that was started by mistake time to write calls.txt.
        QTest::qWait(50);
        QVERIFY(calls().isEmpty());
        QVERIFY(boxes.isEmpty());
    }

    // A second result while the first one's box is open: a manual check gets
    // the busy box, an automatic one nothing; the first handling goes on.
    void resultWhileBoxOpen_data()
    {
        QTest::addColumn<bool>("secondIgnoresNoUpdates");
        QTest::addColumn<QStringList>("expectedBoxes");
        QTest::newRow("manual") << false << QStringList{"No updates available.", "Maintenancetool is busy, please try in few seconds."};
        QTest::newRow("automatic") << true << QStringList{"No updates available."};
    }
    void resultWhileBoxOpen()
    {
        QFETCH(bool, secondIgnoresNoUpdates);
        QFETCH(QStringList, expectedBoxes);
        Updates updates(&window);
        // Starts at true, so the check after the box shows that isIdle returned false while the
        // box was open.
        bool idleDuringBox = true;
        duringBox = [&] {
            idleDuringBox = updates.isIdle();
            // checkResult takes a QProcess::ProcessError-style code. These rows treat 5
            // (QProcess::UnknownError, which QProcess::error() reports when nothing failed) as a
            // finished check, and 3 and 4 match ReadError and WriteError.
            updates.checkResult(5, QByteArray("<updates>"), secondIgnoresNoUpdates);
        };
        // Empty output from a manual check opens "No updates available.", and duringBox delivers
        // the second result from inside that box.
        updates.checkResult(5, QByteArray(), false);
        QVERIFY(!idleDuringBox);
        QCOMPARE(boxTexts(), expectedBoxes);
        QVERIFY(updates.isIdle());
    }

    void otherErrorCodesAreLogged_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("read error") << 3 << " An error occurred when attempting to read from the process.";
        QTest::newRow("write error") << 4 << " An error occurred when attempting to write to the process.";
        QTest::newRow("unknown") << 7 << " Unknown error, code error 7";
    }
    void otherErrorCodesAreLogged()
    {
        QFETCH(int, error);
        QFETCH(QString, text);
        Updates updates(&window);
        // Even with the marker present, an error code shows no box and is only logged.
        updates.checkResult(error, QByteArray("<updates>"), false);
        QVERIFY(boxes.isEmpty());
        QVERIFY2(log().contains("error " + text), qPrintable(log()));
        QVERIFY(updates.isIdle());
    }

    // Closing the program while the tool hangs must neither crash nor wait
    // out the tool's whole time limit.
    void destroyedWhileToolHangs()
    {
        writeTool("exec sleep 30");
        auto* updates = new Updates(&window);
        updates->setMaintenanceTool(toolPath());
        updates->checkUpdates(true, false);
        // Waits until the script has recorded its call, so the process is really running when
        // Updates is deleted.
        QTRY_VERIFY_WITH_TIMEOUT(!calls().isEmpty(), 5000);
        QElapsedTimer clock;
        clock.start();
        delete updates;
        // Deleting must not wait for the 30-second sleep.
        QVERIFY(clock.elapsed() < 10000);
        // Lets queued events run, so a result delivered late would show up as a box.
        QTest::qWait(20);
        QVERIFY(boxes.isEmpty());
    }
};

QTEST_MAIN(TestUpdates)
#include "tst_updates.moc"
