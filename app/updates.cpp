/*
 * Checks for updates by running the maintenance tool with --checkupdates on a CheckUpdatesThread,
 * then handles the queued result on the owner's thread. run() starts the tool and polls it in 50
 * ms steps against one overall limit and an interruption request. It then emits the process error
 * code with the tool's standard output. checkResult() turns that into a message box or a log line.
 * When the output holds "<updates>" and the operator answers Yes, it starts the tool detached with
 * --updater and quits. isUpdateCheckIdle drops a result that arrives while an earlier one is still
 * being handled.
 */
#include "app/updates.h"

#include "widgets/message_box.h"

#include "logging/loggers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

namespace {

// The tool's file name, looked for in the folder above the application folder.
const char* const MAINTENANCE_TOOL_NAME = "maintenancetool.exe";
const char* const APP_REPOSITORY_URL = "https://updates.norvato.example/pelmora/repository";
const char* const UPDATE_REPOSITORY_URL = "https://updates.norvato.example/pelmora/updates";

// A link for the log that shows its own address.
QString link(const char* url)
{
    return QStringLiteral("<a href=\"%1\">%1</a>").arg(QLatin1String(url));
}

// Process error codes as QProcess numbers them.
constexpr int ERROR_FAILED_TO_START = 0;
constexpr int ERROR_TIMED_OUT = 2;
// QProcess reports UnknownError (5) when no error has occurred, so here 5 means the tool ran to
// its end.
constexpr int ERROR_NONE = 5;

// Output up to its first zero byte, as text.
QString textUpToZero(const QByteArray& data)
{
    // qstrnlen stops at the first zero byte or at size. Output with a zero byte is cut there, and
    // output without one is taken whole.
    return QString::fromUtf8(data.constData(), static_cast<int>(qstrnlen(data.constData(), data.size())));
}

QString processErrorText(int error)
{
    // Cases 0 to 4 follow QProcess::ProcessError. Any other code gets the generic text with its
    // number.
    switch (error) {
    case 0:
        return " The process failed to start. Either the invoked program is missing, or you may have "
               "insufficient permissions to invoke the program.";
    case 1:
        return " The process crashed some time after starting successfully.";
    case 2:
        return " Timeout.";
    case 3:
        return " An error occurred when attempting to read from the process. For example, the process may "
               "not be running.";
    case 4:
        return " An error occurred when attempting to write to the process. For example, the process may not "
               "be running, or it may have closed its input channel.";
    default:
        return " Unknown error, code error " + QString::number(error);
    }
}

} // namespace

// Empty by default, so checkResult falls back to QCoreApplication::quit().
std::function<void()> Updates::quitHook;

// ---------------------------------------------------------------------------

CheckUpdatesThread::CheckUpdatesThread(const QString& program, const QStringList& arguments,
                                       bool isNoUpdatesIgnored, int waitMs, QObject* parent)
    : QThread(parent)
    , m_program(program)
    , m_arguments(arguments)
    , m_isNoUpdatesIgnored(isNoUpdatesIgnored)
    , m_waitMs(waitMs)
{
}

CheckUpdatesThread::~CheckUpdatesThread()
{
    updatesLogger->trace("CheckUpdatesThread destroyed");
}

void CheckUpdatesThread::run()
{
    updatesLogger->trace("run called");

    // One limit covers the whole run, starting the tool included.
    QElapsedTimer clock;
    clock.start();
    // Stays at 5 unless the run timed out or QProcess reported an error of its own.
    int error = ERROR_NONE;
    QByteArray data;
    {
        // The block ends the QProcess before resultReady is emitted; only the code and the output
        // leave it.
        QProcess process;
        // The process's own error: failing to start, crashing, or an error
        // reading from or writing to it. A wait that merely runs out is not
        // reported here, so the short waits below leave it untouched.
        int reported = -1;
        QObject::connect(&process, &QProcess::errorOccurred,
                         [&reported](QProcess::ProcessError e) { reported = int(e); });
        process.setProgram(m_program);
        process.setArguments(m_arguments);
        // open() starts the program and arguments set above, with its channels open for reading
        // and writing.
        process.open(QIODevice::ReadWrite);

        bool timedOut = false;
        if (process.waitForStarted(m_waitMs)) {
            // Wait in short steps so that the owner can stop the check at
            // shut-down instead of waiting out the whole limit.
            while (process.state() != QProcess::NotRunning) {
                // Checked before every wait, so an interruption request is seen within about one
                // 50 ms step.
                if (isInterruptionRequested() || clock.elapsed() >= m_waitMs) {
                    timedOut = true;
                    break;
                }
                process.waitForFinished(50);
            }
            if (timedOut) {
                // After kill, up to one second is spent waiting for the process to end, so the
                // output read below is complete.
                process.kill();
                process.waitForFinished(1000);
            }
            // Read whether the tool ended or was killed, so a killed tool still hands back what it
            // wrote.
            data = process.readAllStandardOutput();
        } else if (reported < 0) {
            timedOut = true; // still starting when the limit ran out
        }

        // A timeout wins over any reported error. For example, a tool killed at the limit also
        // reports Crashed (1), but the code sent is 2. A tool that cannot be found reports
        // FailedToStart, which sends 0.
        if (timedOut)
            error = ERROR_TIMED_OUT;
        else if (reported >= 0)
            error = reported;
    }

    // Emitted on the worker thread. The queued connection made in checkUpdates runs checkResult on
    // the Updates object's thread.
    emit resultReady(error, data, m_isNoUpdatesIgnored);
}

// ---------------------------------------------------------------------------

Updates::Updates(QWidget* parent)
    : QObject(parent)
    , m_parent(parent)
    , m_maintenancetool(defaultMaintenanceToolPath())
{
    updatesLogger->info("Updates created");
    updatesLogger->debug("m_maintenancetool path = {}", m_maintenancetool);
}

Updates::~Updates()
{
    // A check may still be waiting for the tool: stop it before the thread
    // objects go with this one.
    const auto threads = findChildren<CheckUpdatesThread*>(QString(), Qt::FindDirectChildrenOnly);
    // wait() blocks until run() returns, so no check outlives the object that receives its result.
    for (CheckUpdatesThread* thread : threads) {
        thread->requestInterruption();
        thread->wait();
    }
    updatesLogger->info("Updates destroyed");
}

QString Updates::expectedMaintenanceToolPath()
{
    // cleanPath folds the "/../". For example, an application folder /opt/app/bin gives
    // /opt/app/maintenancetool.exe.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../" + MAINTENANCE_TOOL_NAME);
}

QString Updates::defaultMaintenanceToolPath()
{
    const QString folder = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../");
    // canonicalFilePath() is empty when the file does not exist, which checkUpdates reads as the
    // tool being missing.
    return QFileInfo(QDir(folder), MAINTENANCE_TOOL_NAME).canonicalFilePath();
}

void Updates::checkUpdates(bool isAutomaticUpdatesEnabled, bool isNoUpdatesIgnored)
{
    updatesLogger->trace("checkUpdates called, isAutomaticUpdatesEnabled = {}, isNoUpdatesIgnored = {}",
                         isAutomaticUpdatesEnabled, isNoUpdatesIgnored);
    // With this flag false, nothing is checked, even for a call that would have shown boxes.
    if (!isAutomaticUpdatesEnabled)
        return;

    if (m_maintenancetool.isEmpty()) {
        // The missing tool is logged once per Updates object. Later calls only show the box, and
        // only when the operator asked.
        if (!isMissingToolReported) {
            isMissingToolReported = true;
            const QString message = "Cannot start maintancetool " + expectedMaintenanceToolPath()
                + ", please reinstall the application with ONLINE or OFFLINE installer from "
                + link(APP_REPOSITORY_URL) + " and if the issue persists contact the support.";
            updatesLogger->error("{}", message);
        }
        // The operator who asked is told; the automatic check stays silent.
        if (!isNoUpdatesIgnored)
            reportToolCannotRun(expectedMaintenanceToolPath() + " is not there");
        return;
    }

    // Each call makes a new thread, parented to this object so that the destructor finds it. Two
    // checks can run at once, and checkResult's idle flag handles results that overlap.
    auto* thread = new CheckUpdatesThread(m_maintenancetool, QStringList{"--checkupdates"}, isNoUpdatesIgnored,
                                          m_waitMs, this);
    updatesLogger->trace("CheckUpdatesThread created");
    connect(thread, &CheckUpdatesThread::resultReady, this, &Updates::checkResult, Qt::QueuedConnection);
    // The thread deletes itself once run() has returned; resultReady is the last thing run() does.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void Updates::checkResult(int error, QByteArray data, bool isNoUpdatesIgnored)
{
    const QString text = textUpToZero(data);
    updatesLogger->trace("checkResult, error = {}, data = {}, isNoUpdatesIgnored = {}", error, text,
                         isNoUpdatesIgnored);

    // A result that arrives while an earlier one is still being handled is dropped. The operator
    // sees the busy box only for a check they asked for.
    if (!isUpdateCheckIdle) {
        if (!isNoUpdatesIgnored)
            message_box::show(m_parent, QMessageBox::Warning, "Updates", "Maintenancetool is busy, please try in few seconds.",
                    QMessageBox::Ok);
        return;
    }
    isUpdateCheckIdle = false;

    if (error == ERROR_NONE) {
        // Any output containing "<updates>" counts as updates being available; the output is not
        // parsed further.
        if (text.contains("<updates>")) {
            const auto answer = message_box::show(m_parent, QMessageBox::Information, "Updates",
                                        "There are updates, would you like to upgrade (the application will be closed)?",
                                        QMessageBox::Yes | QMessageBox::No);
            if (answer == QMessageBox::Yes) {
                const QStringList arguments{"--updater"};
                // Started detached, so the updater keeps running after this program quits.
                if (QProcess::startDetached(m_maintenancetool, arguments)) {
                    isUpdateCheckIdle = true;
                    if (quitHook)
                        quitHook();
                    else
                        QCoreApplication::quit();
                } else {
                    const QString message =
                        QString("The maintancetool is installed properly but an error occurs, check if you have "
                                "access permission and if ")
                        + link(UPDATE_REPOSITORY_URL)
                        + " is reachable (i.e. firewall or proxy is blocking it) and try again later; if the "
                          "issue persists contact the support.";
                    updatesLogger->error("{}", message);
                }
            } else {
                updatesLogger->debug("User skipped updates");
            }
        } else {
            // Shown only when the operator asked; an automatic check just logs it.
            if (!isNoUpdatesIgnored)
                message_box::show(m_parent, QMessageBox::Information, "Updates", "No updates available.", QMessageBox::Ok);
            updatesLogger->debug("No updates available");
        }
    } else {
        updatesLogger->error("{}", processErrorText(error));
        // Only a tool that failed to start gets a box; every other error is only logged.
        if (error == ERROR_FAILED_TO_START && !isNoUpdatesIgnored)
            reportToolCannotRun(m_maintenancetool + " cannot be started");
    }

    // Reached on every path past the busy check, so the next result is handled.
    isUpdateCheckIdle = true;
}

void Updates::reportToolCannotRun(const QString& why)
{
    // Plain text: the box shows the address, the log has the link.
    message_box::information(m_parent, "Updates",
                             "Cannot check for updates: the maintenance tool " + why
                                 + ". Please reinstall the application with the ONLINE or OFFLINE "
                                   "installer from "
                                 + APP_REPOSITORY_URL + "; if the issue persists contact the support.");
}
