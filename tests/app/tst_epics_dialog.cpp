// The EPICS window in a main window connected to the simulated supply: the
// file reads on show, the file buttons with their restart wait, the wait
// itself, the OPI folder, and how the console windows follow the connection.

#include <atomic>
#include <memory>

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include "console/consoledialog.h"
#include "console/epicsdialog.h"
#include "device/ps_thread.h"
#include "console/support/console_window_probe.h"
#include "support/app_fixture.h"

using apptest::action;

namespace {

QStringList epicsLines(const QStringList &requests)
{
    QStringList lines;
    for (const QString &r : requests)
        if (r.startsWith("EPICS:"))
            lines << r;
    return lines;
}

} // namespace

// Receives the desktop's "file" URLs in place of the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls << url; }
};

class TestEpicsDialog : public QObject
{
    Q_OBJECT

private:
    apptest::SettingsScope m_settings;
    std::unique_ptr<SimulatedSupply> sim;
    std::unique_ptr<apptest::MessageBoxAnswers> boxes;
    std::unique_ptr<MainWindow> window;
    EPICSDialog *epics = nullptr;
    int controlId = 0;
    int consoleId = 0;

    QPlainTextEdit *editor(const char *name) { return apptest::widget<QPlainTextEdit>(epics, name); }

    // A main window connected to a fresh supply, with the EPICS window open
    // and its first reads done.
    void openEpics(const QString &model = "KORV-MX", int replyWaitMs = 5000,
                   const std::function<void(SimulatedSupply &)> &beforeShow = {})
    {
        sim = std::make_unique<SimulatedSupply>(model);
        QVERIFY(sim->start());
        apptest::useSupply(m_settings, *sim);
        m_settings.write({{"socket_wait", QString::number(replyWaitMs)}});
        window = std::make_unique<MainWindow>();
        action(window.get(), "actionConnection")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(apptest::isConnected(window.get()), 5000);
        controlId = apptest::acceptedConnectionId(*sim, 1);
        QVERIFY(controlId > 0);

        if (beforeShow)
            beforeShow(*sim);
        action(window.get(), "actionEPICS")->trigger();
        epics = window->findChild<EPICSDialog *>();
        QVERIFY(epics->isVisible());
        QVERIFY(epics->windowFlags() & Qt::Tool);
        consoleId = apptest::acceptedConnectionId(*sim, 2);
        QVERIFY(consoleId > 0);
        QCOMPARE(sim->connectionIds().size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(editor("plainTextEditStartup")->toPlainText(),
                                  SimState::defaultEpicsStartup(), 5000);
    }

    int logRequests() const { return sim->requests(consoleId).count("EPICS:LOG"); }

    // The EPICS window with only its IOC console connected (no control
    // connection, so nothing but the window runs in this thread), after its
    // first log request.
    void openIocConsoleOnly()
    {
        sim = std::make_unique<SimulatedSupply>();
        QVERIFY(sim->start());
        window = std::make_unique<MainWindow>();
        epics = window->findChild<EPICSDialog *>();
        epics->connectToServer("127.0.0.1", sim->portText(), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(epics->isVisible(), 5000);
        consoleId = apptest::acceptedConnectionId(*sim, 1);
        QVERIFY(consoleId > 0);
        QTRY_COMPARE_WITH_TIMEOUT(logRequests(), 1, 5000);
    }

private slots:
    void initTestCase() { initAppTestResources(); }
    void init() { boxes = std::make_unique<apptest::MessageBoxAnswers>(); }
    void cleanup()
    {
        window.reset();
        sim.reset();
        boxes.reset();
        EPICSDialog::restartStepMs = 100;
    }

    // Tabs, editors without wrapping, buttons of one height at the right end
    // of their rows, the IOC console on the last tab.
    void form()
    {
        MainWindow main;
        auto *dialog = main.findChild<EPICSDialog *>();
        QCOMPARE(dialog->size(), QSize(761, 600));
        QCOMPARE(dialog->windowTitle(), QString("EPICS"));
        auto *tabs = apptest::widget<QTabWidget>(dialog, "tabWidget");
        QCOMPARE(tabs->count(), 4);
        QStringList titles;
        for (int i = 0; i < tabs->count(); ++i)
            titles << tabs->tabText(i);
        QCOMPARE(titles, (QStringList{"Protocols", "db", "Startup", "Console"}));
        QCOMPARE(tabs->currentIndex(), 0);
        for (auto *e : dialog->findChildren<QPlainTextEdit *>())
            QCOMPARE(e->lineWrapMode(), QPlainTextEdit::NoWrap);
        const auto buttons = dialog->findChildren<QPushButton *>();
        QCOMPARE(buttons.size(), 12);
        for (auto *b : buttons) {
            QCOMPARE(b->minimumSize(), QSize(100, 25));
            QCOMPARE(b->maximumHeight(), 25);
        }
        auto *console = apptest::widget<QConsole>(dialog, "textEditConsole");
        QCOMPARE(console->parentWidget(), apptest::widget<QWidget>(dialog, "tab_4"));
        QCOMPARE(console->toPlainText(), QConsole::defaultWelcomeText() + "\nepics>");
        QCOMPARE(console->commandList().first(), QString("ClockTime_Report"));
        auto *row = apptest::widget<QHBoxLayout>(dialog, "horizontalLayout_2");
        QCOMPARE(row->itemAt(0)->spacerItem()->sizeHint(), QSize(37, 17));
    }

    // Every show reads the database first, then the protocols, then startup.
    void showReadsTheFiles()
    {
        openEpics();
        QCOMPARE(epicsLines(sim->requests(controlId)),
                 (QStringList{"EPICS:DB", "EPICS:PROTOCOLS", "EPICS:STARTUP"}));
        QCOMPARE(editor("plainTextEditDb")->toPlainText(), SimState::defaultEpicsDb());
        QCOMPARE(editor("plainTextEditProtocols")->toPlainText(), SimState::defaultEpicsProtocols());
        QTRY_COMPARE_WITH_TIMEOUT(logRequests(), 1, 5000);

        // A read the supply refuses leaves the operator's text alone.
        sim->refuse("EPICS:DB", 5);
        editor("plainTextEditDb")->setPlainText("mine");
        const int mark = sim->requests(controlId).size();
        apptest::widget<QPushButton>(epics, "pushButtonDbRefresh")->click();
        QTRY_COMPARE_WITH_TIMEOUT(epicsLines(sim->requests(controlId).mid(mark)),
                                  QStringList{"EPICS:DB"}, 5000);
        QTest::qWait(200);
        QCOMPARE(editor("plainTextEditDb")->toPlainText(), QString("mine"));
    }

    // A line that answers nothing comes shortly before a file's text: each
    // editor shows its own file, and a save could only write it back.
    void strayLineBeforeAFile_data()
    {
        QTest::addColumn<QString>("read");
        QTest::addColumn<QByteArray>("stray");
        QTest::addColumn<int>("leadMs");

        QTest::newRow("a bare line end before the database") << "EPICS:DB" << QByteArray("\r\n") << 100;
        QTest::newRow("a status line before the startup script") << "EPICS:STARTUP" << QByteArray("#MST:0\r\n") << 40;
    }

    void strayLineBeforeAFile()
    {
        QFETCH(QString, read);
        QFETCH(QByteArray, stray);
        QFETCH(int, leadMs);

        openEpics("KORV-MX", 5000, [&](SimulatedSupply &supply) { supply.strayBeforeReply(read, stray, leadMs, 1); });
        QTRY_COMPARE_WITH_TIMEOUT(editor("plainTextEditDb")->toPlainText(), SimState::defaultEpicsDb(), 5000);
        QCOMPARE(editor("plainTextEditProtocols")->toPlainText(), SimState::defaultEpicsProtocols());
        QCOMPARE(editor("plainTextEditStartup")->toPlainText(), SimState::defaultEpicsStartup());
        QCOMPARE(epicsLines(sim->requests(controlId)), (QStringList{"EPICS:DB", "EPICS:PROTOCOLS", "EPICS:STARTUP"}));
        // The poll reads on as before: the model shown is the supply's.
        const int polls = sim->requests(controlId).count("VER");
        QTRY_VERIFY_WITH_TIMEOUT(sim->requests(controlId).count("VER") >= polls + 2, 10000);
        QCOMPARE(window->findChild<QLabel *>("model_label")->text(), sim->state().fullModelName);
        QVERIFY(boxes->asked.isEmpty());
    }

    // Button -> control lines in order, restarts, the editor afterwards and
    // whether the IOC log is asked for after the wait.
    void buttons_data()
    {
        const QString euro = QString::fromUtf8("record(ai, \"\xe2\x82\xac\") {}\n# \xc2\xb5" "A");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("editorName");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("restarts");

        QTest::newRow("protocols save, beyond ASCII")
            << "pushButtonProtocolsSave" << "plainTextEditProtocols" << euro
            << QStringList{"EPICS:PROTOCOLS:" + euro, "EPICS:PROTOCOLS", "EPICS:RESTART"} << euro
            << 1;
        QTest::newRow("protocols restore")
            << "pushButtonProtocolsRestore" << "plainTextEditProtocols" << "x"
            << QStringList{"EPICS:PROTOCOLS:RESTORE", "EPICS:PROTOCOLS", "EPICS:RESTART"}
            << SimState::defaultEpicsProtocols() << 1;
        QTest::newRow("db save, empty") << "pushButtonDbSave" << "plainTextEditDb" << ""
                                        << QStringList{"EPICS:DB:", "EPICS:DB", "EPICS:RESTART"}
                                        << "" << 1;
        QTest::newRow("db restore") << "pushButtonDbRestore" << "plainTextEditDb" << "x"
                                    << QStringList{"EPICS:DB:RESTORE", "EPICS:DB", "EPICS:RESTART"}
                                    << SimState::defaultEpicsDb() << 1;
        QTest::newRow("startup save")
            << "pushButtonStartupSave" << "plainTextEditStartup" << "iocInit()\nepicsEnvShow"
            << QStringList{"EPICS:STARTUP:iocInit()\nepicsEnvShow", "EPICS:STARTUP",
                           "EPICS:RESTART"}
            << "iocInit()\nepicsEnvShow" << 1;
        QTest::newRow("startup restore")
            << "pushButtonStartupRestore" << "plainTextEditStartup" << "x"
            << QStringList{"EPICS:STARTUP:RESTORE", "EPICS:STARTUP", "EPICS:RESTART"}
            << SimState::defaultEpicsStartup() << 1;
        QTest::newRow("restart") << "pushButton" << "plainTextEditDb" << "kept"
                                 << QStringList{"EPICS:RESTART"} << "kept" << 1;
        QTest::newRow("protocols refresh")
            << "pushButtonProtocolsRefresh" << "plainTextEditProtocols" << "x"
            << QStringList{"EPICS:PROTOCOLS"} << SimState::defaultEpicsProtocols() << 0;
        QTest::newRow("db refresh") << "pushButtonDbRefresh" << "plainTextEditDb" << "x"
                                    << QStringList{"EPICS:DB"} << SimState::defaultEpicsDb() << 0;
        QTest::newRow("startup refresh")
            << "pushButtonStartupRefresh" << "plainTextEditStartup" << "x"
            << QStringList{"EPICS:STARTUP"} << SimState::defaultEpicsStartup() << 0;
    }

    void buttons()
    {
        QFETCH(QString, button);
        QFETCH(QString, editorName);
        QFETCH(QString, typed);
        QFETCH(QStringList, lines);
        QFETCH(QString, after);
        QFETCH(int, restarts);

        EPICSDialog::restartStepMs = 5;
        openEpics();
        QTRY_COMPARE_WITH_TIMEOUT(logRequests(), 1, 5000);
        const int mark = sim->requests(controlId).size();
        editor(editorName.toLatin1())->setPlainText(typed);

        apptest::widget<QPushButton>(epics, button.toLatin1())->click();
        const bool waits = restarts > 0;
        QCOMPARE(epics->findChild<QProgressDialog *>() != nullptr, waits);

        // An empty file is told from a stray blank line by the query sent
        // behind its read; the bounds catch a hang.
        const int settleMs = 60000;
        QTRY_COMPARE_WITH_TIMEOUT(epicsLines(sim->requests(controlId).mid(mark)), lines, settleMs);
        QTRY_COMPARE_WITH_TIMEOUT(editor(editorName.toLatin1())->toPlainText(), after, settleMs);
        QTRY_COMPARE_WITH_TIMEOUT(logRequests(), waits ? 2 : 1, settleMs);
        QTRY_VERIFY_WITH_TIMEOUT(!epics->findChild<QProgressDialog *>(), settleMs);
        QTest::qWait(100);
        QCOMPARE(sim->state().epicsRestarts, restarts);
        QCOMPARE(logRequests(), waits ? 2 : 1);
    }

    // The wait: the progress runs through every step to 80 while the program
    // goes on, a second wait does not start meanwhile, and the log is asked
    // for once, at the end. Only the IOC console is connected, so nothing but
    // the wait runs in this thread. That the program goes on is shown by
    // structure: the click returns with the wait at its start, and between
    // any two of its steps a timer of the test runs (due first, it fires
    // first however late the loop comes round). Its length is 81 steps of
    // `restartStepMs`, 100 ms unless a test shortens it.
    void restartWaitKeepsTheProgramResponsive()
    {
        QCOMPARE(EPICSDialog::restartStepMs, 100);
        EPICSDialog::restartStepMs = 10;
        openIocConsoleOnly();
        if (QTest::currentTestFailed())
            return;

        apptest::widget<QPushButton>(epics, "pushButton")->click();
        QPointer<QProgressDialog> progress = epics->findChild<QProgressDialog *>();
        QVERIFY(progress);
        QCOMPARE(progress->labelText(), QString("Restarting EPICS"));
        QCOMPARE(progress->windowModality(), Qt::WindowModal);
        QCOMPARE(progress->maximum(), 80);
        QVERIFY(!progress->findChild<QPushButton *>());
        QVERIFY(progress->isVisible());
        QVERIFY(progress->value() < 1);
        QCOMPARE(logRequests(), 1);

        QList<int> steps;
        int turnsSinceStep = 0;
        QList<int> stepsWithoutATurn;
        int logsWhenFull = -1;
        QTimer pace;
        pace.setTimerType(Qt::PreciseTimer);
        connect(&pace, &QTimer::timeout, [&] { ++turnsSinceStep; });
        connect(progress->findChild<QProgressBar *>(), &QProgressBar::valueChanged, [&](int value) {
            if (!steps.isEmpty() && turnsSinceStep == 0)
                stepsWithoutATurn << value;
            turnsSinceStep = 0;
            steps << value;
            if (value == 80)
                logsWhenFull = logRequests();
        });
        pace.start(1);
        QVERIFY(QMetaObject::invokeMethod(epics, "on_pushButton_clicked"));
        QCOMPARE(epics->findChildren<QProgressDialog *>().size(), 1);

        // A hang detector only: the wait lasts 0.8 s here.
        QTRY_VERIFY_WITH_TIMEOUT(!progress, 10000);
        pace.stop();
        QList<int> every;
        for (int i = 0; i <= 80; ++i)
            every << i;
        QCOMPARE(steps, every);
        QCOMPARE(stepsWithoutATurn, QList<int>());
        QCOMPARE(logsWhenFull, 1);
        QTRY_COMPARE_WITH_TIMEOUT(logRequests(), 2, 5000);
        QTest::qWait(200);
        QCOMPARE(logRequests(), 2);
    }

    // A save the supply acknowledges only after the restart window's bar is
    // full keeps the window up, full, until the acknowledgement; the wait
    // then runs again for the IOC to come up, and the window goes once, at
    // its end. The supply holds its reply until the test releases it, and
    // the window may hide only after the save's end reached it.
    void restartWindowStaysUntilTheSaveEnds_data()
    {
        QTest::addColumn<int>("stepMs");
        QTest::addColumn<bool>("answerWhenFull");
        QTest::newRow("5 ms steps, acknowledged once the bar is full") << 5 << true;
        QTest::newRow("20 ms steps, acknowledged once the bar is full") << 20 << true;
        QTest::newRow("20 ms steps, acknowledged at once") << 20 << false;
    }

    void restartWindowStaysUntilTheSaveEnds()
    {
        QFETCH(int, stepMs);
        QFETCH(bool, answerWhenFull);

        EPICSDialog::restartStepMs = stepMs;
        openEpics("KORV-MX", 30000);
        QTRY_COMPARE_WITH_TIMEOUT(logRequests(), 1, 5000);
        // The handler stays with the supply until the test's end.
        const auto held = std::make_shared<std::atomic<SimConnection *>>(nullptr);
        sim->addCommandHandler([held](SimConnection &connection, const QString &line) {
            if (line != "EPICS:DB:mine" || *held)
                return false;
            *held = &connection;
            return true;
        });
        editor("plainTextEditDb")->setPlainText("mine");

        struct Watch : QObject {
            bool settled = false;
            QList<bool> hidesAfterTheEnd;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::Hide)
                    hidesAfterTheEnd << settled;
                return false;
            }
        } watch;
        bool upWhenSettled = false;
        QPointer<QProgressDialog> progress;
        // Runs right after the window's own slot for the save's end.
        connect(apptest::worker(window.get()), &ps_thread::syncReached, this, [&] {
            watch.settled = true;
            upWhenSettled = progress && progress->isVisible();
        });

        apptest::widget<QPushButton>(epics, "pushButtonDbSave")->click();
        progress = epics->findChild<QProgressDialog *>();
        QVERIFY(progress);
        progress->installEventFilter(&watch);
        QTRY_VERIFY_WITH_TIMEOUT(*held != nullptr, 10000);
        if (answerWhenFull) {
            // Hang detectors only.
            QTRY_VERIFY_WITH_TIMEOUT(progress->value() == 80 || !watch.hidesAfterTheEnd.isEmpty(), 20000);
            QTest::qWait(5 * stepMs);
            QVERIFY(progress && progress->isVisible());
            QCOMPARE(progress->value(), 80);
            QCOMPARE(watch.hidesAfterTheEnd, QList<bool>());
        }
        sim->setEpicsTexts("mine", SimState::defaultEpicsProtocols(), SimState::defaultEpicsStartup());
        sim->runInSimThread([held] { held->load()->write("#AK\r\n"); });

        // A hang detector only.
        QTRY_VERIFY_WITH_TIMEOUT(!progress, 30000);
        QVERIFY(watch.settled);
        QVERIFY(upWhenSettled);
        QCOMPARE(watch.hidesAfterTheEnd, QList<bool>{true});
        QTRY_COMPARE_WITH_TIMEOUT(logRequests(), 2, 5000);
        QCOMPARE(sim->state().epicsRestarts, 1);
        QCOMPARE(editor("plainTextEditDb")->toPlainText(), QString("mine"));
    }

    // A drop of the connections ends the wait without a log request and with
    // one console box at most; destroying the window during a wait is clean.
    void waitEndsWithTheConnection()
    {
        openEpics();
        QTRY_COMPARE_WITH_TIMEOUT(logRequests(), 1, 5000);
        apptest::widget<QPushButton>(epics, "pushButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(sim->state().epicsRestarts, 1, 5000);

        sim->dropAllConnections();
        QTRY_VERIFY_WITH_TIMEOUT(!epics->isVisible(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!epics->findChild<QProgressDialog *>(), 5000);
        QTest::qWait(300);
        QVERIFY(boxes->count("Socket error") <= 1);
        QCOMPARE(logRequests(), 1);

        // A new connection and a wait cut short by the end of the program.
        action(window.get(), "actionConnection")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(apptest::isConnected(window.get()), 5000);
        action(window.get(), "actionEPICS")->trigger();
        QVERIFY(epics->isVisible());
        apptest::widget<QPushButton>(epics, "pushButton")->click();
        QVERIFY(epics->findChild<QProgressDialog *>());
        window.reset();
    }

    // Only the IOC console's connection drops during a wait: the window stays
    // open, its one box is shown, and the wait ends then rather than asking
    // the lost connection for the log (which would bring a second box).
    void consoleDropEndsTheWait()
    {
        openIocConsoleOnly();
        if (QTest::currentTestFailed())
            return;

        apptest::widget<QPushButton>(epics, "pushButton")->click();
        QVERIFY(epics->findChild<QProgressDialog *>());
        sim->dropAllConnections();
        QTRY_COMPARE_WITH_TIMEOUT(boxes->count("Socket error"), 1, 5000);
        // The full wait lasts 8.1 s.
        QTRY_VERIFY_WITH_TIMEOUT(!epics->findChild<QProgressDialog *>(), 5000);
        QVERIFY(epics->isVisible());
        QTest::qWait(200);
        QCOMPARE(boxes->count("Socket error"), 1);
        QCOMPARE(logRequests(), 1);
    }

    // A save the supply refuses or leaves unanswered keeps the operator's
    // text: nothing is read back, the IOC is not restarted, and a box names
    // the file and what went wrong. Another window's sync queued just
    // before the save does not pass for the save's own.
    void failedSave_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("otherSync");
        QTest::newRow("refused") << true << "error 6" << false;
        QTest::newRow("unanswered") << false << "no valid reply" << false;
        QTest::newRow("refused, another sync ahead") << true << "error 6" << true;
    }

    void failedSave()
    {
        QFETCH(bool, refused);
        QFETCH(QString, reason);
        QFETCH(bool, otherSync);

        EPICSDialog::restartStepMs = 5;
        openEpics("KORV-MX", refused ? 5000 : 300);
        QTRY_COMPARE_WITH_TIMEOUT(logRequests(), 1, 5000);
        const int mark = sim->requests(controlId).size();
        if (refused)
            sim->refuse("EPICS:DB", 6, 1);
        else
            sim->beSilent("EPICS:DB", 1);
        editor("plainTextEditDb")->setPlainText("mine");

        if (otherSync)
            apptest::worker(window.get())->set_task(TASK_SYNC);
        apptest::widget<QPushButton>(epics, "pushButtonDbSave")->click();
        QVERIFY(epics->findChild<QProgressDialog *>());
        QTRY_COMPARE_WITH_TIMEOUT(boxes->count("EPICS"), 1, 10000);
        const QString text = boxes->asked.last().text;
        QVERIFY2(text.contains("database") && text.contains(reason), qPrintable(text));
        QTRY_VERIFY_WITH_TIMEOUT(!epics->findChild<QProgressDialog *>(), 5000);

        // The worker has gone on polling since: nothing followed the write.
        const int after = sim->requests(controlId).size();
        QTRY_VERIFY_WITH_TIMEOUT(sim->requests(controlId).size() > after + 10, 5000);
        QCOMPARE(epicsLines(sim->requests(controlId).mid(mark)), QStringList{"EPICS:DB:mine"});
        QCOMPARE(editor("plainTextEditDb")->toPlainText(), QString("mine"));
        QCOMPARE(sim->state().epicsRestarts, 0);
        QCOMPARE(logRequests(), 1);
    }

    // The restart wait cannot be dismissed: Escape and closing do nothing,
    // and the wait still ends on its own with the log request.
    void restartWaitIgnoresEscape()
    {
        EPICSDialog::restartStepMs = 20;
        openIocConsoleOnly();
        if (QTest::currentTestFailed())
            return;
        apptest::widget<QPushButton>(epics, "pushButton")->click();
        QPointer<QProgressDialog> progress = epics->findChild<QProgressDialog *>();
        QVERIFY(progress);
        QTest::keyClick(progress, Qt::Key_Escape);
        QVERIFY(progress && progress->isVisible());
        QVERIFY(!progress->wasCanceled());
        progress->close();
        QVERIFY(progress && progress->isVisible());
        QCOMPARE(logRequests(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!progress, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(logRequests(), 2, 5000);
    }

    // A large file goes into its editor over several passes of the event
    // loop: right after the read result the editor is still being filled,
    // read-only, its Save off. A file with a line too long to lay out is shown
    // cut, with a note, and cannot be saved until it is read again whole.
    void largeFiles_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");
        QString lines;
        for (int n = 0; lines.size() < 3 * 1024 * 1024; ++n)
            lines += QStringLiteral("record(ai, \"PS:%1\") { field(SCAN, \"1 second\") }   # padding to 100\n")
                         .arg(n, 8, 10, QLatin1Char('0'));
        QTest::newRow("3 MiB in lines") << lines << false;
        QTest::newRow("one line of 200000 characters") << QString(200000, QLatin1Char('x')) << true;
    }

    void largeFiles()
    {
        QFETCH(QString, text);
        QFETCH(bool, cut);

        openEpics();
        sim->setEpicsTexts(text, SimState::defaultEpicsProtocols(), SimState::defaultEpicsStartup());
        QPlainTextEdit *db = editor("plainTextEditDb");
        auto *save = apptest::widget<QPushButton>(epics, "pushButtonDbSave");
        bool filling = false;
        bool seen = false;
        // Runs right after the window's own slot for the same result.
        connect(apptest::worker(window.get()), &ps_thread::EPICS_db_ready, this, [&] {
            seen = true;
            filling = db->isReadOnly() && !save->isEnabled() && db->toPlainText().size() < text.size();
        });
        apptest::widget<QPushButton>(epics, "pushButtonDbRefresh")->click();
        QTRY_VERIFY_WITH_TIMEOUT(seen, 10000);
        QVERIFY(filling);

        if (!cut) {
            QTRY_VERIFY_WITH_TIMEOUT(!db->isReadOnly(), 60000);
            QCOMPARE(db->toPlainText(), text);
            QVERIFY(!db->isReadOnly());
            QVERIFY(save->isEnabled());
            return;
        }
        const QString note = "... 134464 more bytes not shown";
        QTRY_VERIFY_WITH_TIMEOUT(db->toPlainText().contains(note), 10000);
        QVERIFY(db->toPlainText().startsWith(text.left(EditorFiller::LongestLine) + "\n"));
        QTest::qWait(50);
        QVERIFY(db->isReadOnly());
        QVERIFY(!save->isEnabled());
        const int mark = sim->requests(controlId).size();
        save->click();
        QVERIFY(!epics->findChild<QProgressDialog *>());

        // Read again whole, the file can be edited and saved again.
        sim->setEpicsTexts("short", SimState::defaultEpicsProtocols(), SimState::defaultEpicsStartup());
        apptest::widget<QPushButton>(epics, "pushButtonDbRefresh")->click();
        QTRY_COMPARE_WITH_TIMEOUT(db->toPlainText(), QString("short"), 10000);
        QVERIFY(!db->isReadOnly());
        QVERIFY(save->isEnabled());
        QCOMPARE(epicsLines(sim->requests(controlId).mid(mark)), QStringList{"EPICS:DB"});
    }

    // Undo works in an editor after every fill, also after a short text that
    // arrives while a large file is still going in (which leaves the large
    // fill unfinished). The texts come through the worker's signal as a read
    // result does.
    void undoAfterEveryFill_data()
    {
        QString large;
        for (int n = 0; large.size() < 4 * 1024 * 1024; ++n)
            large += QStringLiteral("record(ai, \"PS:%1\") {}\n").arg(n, 8, 10, QLatin1Char('0'));
        const QString longLine(200000, QLatin1Char('x'));
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short") << QStringList{"short"} << "short";
        QTest::newRow("large") << QStringList{large} << large;
        QTest::newRow("short while large goes in") << QStringList{large, "short"} << "short";
        QTest::newRow("short after a cut file") << QStringList{longLine, "short"} << "short";
    }

    void undoAfterEveryFill()
    {
        QFETCH(QStringList, texts);
        QFETCH(QString, shown);

        ps_thread worker(50);
        EPICSDialog dialog(&worker);
        dialog.show();
        QPlainTextEdit *db = apptest::widget<QPlainTextEdit>(&dialog, "plainTextEditDb");
        for (int i = 0; i < texts.size(); ++i) {
            ps_data data;
            data.epics_db = texts[i];
            emit worker.EPICS_db_ready(data);
            // The next text comes while this one still goes in.
            if (i + 1 < texts.size())
                QVERIFY(db->isReadOnly());
        }
        // A hang detector only.
        QTRY_VERIFY_WITH_TIMEOUT(!db->isReadOnly(), 30000);
        QCOMPARE(db->toPlainText(), shown);
        QVERIFY(db->document()->isUndoRedoEnabled());
        QVERIFY(!db->document()->isUndoAvailable());

        db->setFocus();
        db->moveCursor(QTextCursor::End);
        QTest::keyClicks(db, "AB");
        QCOMPARE(db->toPlainText(), shown + "AB");
        QTest::keyClick(db, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(db->toPlainText(), shown);
    }

    // The operator interface opens from the program's folder; a missing
    // folder is reported instead.
    void opiFolder_data()
    {
        QTest::addColumn<bool>("present");
        QTest::newRow("missing") << false;
        QTest::newRow("present") << true;
    }

    void opiFolder()
    {
        QFETCH(bool, present);
        const QString root = QCoreApplication::applicationDirPath() + "/Examples";
        const QString folder = root + "/EPICS/opi";
        QDir(root).removeRecursively();
        if (present)
            QVERIFY(QDir().mkpath(folder));
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("file", &catcher, "open");

        MainWindow main;
        apptest::widget<QPushButton>(main.findChild<EPICSDialog *>(), "pushButtonOPI")->click();
        QDesktopServices::unsetUrlHandler("file");
        QDir(root).removeRecursively();

        if (present) {
            QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(QDir::cleanPath(folder))});
            QCOMPARE(boxes->asked.size(), 0);
        } else {
            QVERIFY(catcher.urls.isEmpty());
            QCOMPARE(boxes->count("OPI"), 1);
            QVERIFY(boxes->asked[0].text.contains(QDir::toNativeSeparators(folder)));
        }
    }

    // The main window fills the console's list when it reads the model, opens
    // both console windows, and closes them when the connection drops.
    void mainWindowLinks()
    {
        openEpics("TELU");
        auto *console = window->findChild<ConsoleDialog *>();
        QTRY_COMPARE_WITH_TIMEOUT(
            console->findChild<QConsole *>("textEditConsole")->commandList().size(), 155, 5000);
        QVERIFY(!console->isVisible());
        action(window.get(), "actionConsole")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(console->isVisible(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(sim->connectionIds().size(), 3, 5000);

        sim->refuseConnections(true);
        sim->dropAllConnections();
        QTRY_VERIFY_WITH_TIMEOUT(!apptest::isConnected(window.get()), 5000);
        QVERIFY(!console->isVisible());
        QVERIFY(!epics->isVisible());
    }
};

QTEST_MAIN(TestEpicsDialog)
#include "tst_epics_dialog.moc"
