#include "console/epicsdialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>

#include "widgets/message_box.h"
#include "console/console_reply.h"
#include "console/ioc_shell_commands.h"
#include "device/error_codes.h"
#include "device/ps_task.h"
#include "device/ps_thread.h"
#include "device/secret_mask.h"
#include "device/tcp_socket_manager.h"
#include "logging/loggers.h"
#include "ui_epicsdialog.h"
#include "widgets/open_url.h"

int EPICSDialog::restartStepMs = 100;

EPICSDialog::EPICSDialog(ps_thread *thread, QWidget *parent)
    : QDialog(parent)
    , restartTime(8000)
    , ui(new Ui_EPICSDialog)
    , psThread(thread)
    , restartTimer(new QTimer(this))
{
    ui->setupUi(this);

    QConsole *console = ui->textEditConsole;
    console->setCommandColor(QColor(0, 0, 0));
    console->setErrorColor(QColor(255, 0, 0));
    console->setOutputColor(QColor(0, 128, 0));
    console->setPrompt(QStringLiteral("epics>"), true);
    connect(console, &QConsole::execCommand, this, &EPICSDialog::commandReady);

    socketManager = new TcpSocketManager(this);
    connect(socketManager, &TcpSocketManager::connected, this, &EPICSDialog::onConnected);
    connect(socketManager, &TcpSocketManager::errorReady, this, &EPICSDialog::onError);
    connect(socketManager, &TcpSocketManager::messageReady, this, &EPICSDialog::onMessageReady);
    console->setLogMask([this](const QString &text) { return socketManager->forLog(text); });

    if (psThread) {
        connect(psThread, &ps_thread::EPICS_db_ready, this, &EPICSDialog::onEPICS_db_ready);
        connect(psThread, &ps_thread::EPICS_protocols_ready, this,
                &EPICSDialog::onEPICS_protocols_ready);
        connect(psThread, &ps_thread::EPICS_startup_ready, this,
                &EPICSDialog::onEPICS_startup_ready);
    } else {
        epicsDialogLogger->error("EPICSDialog has no worker");
    }

    console->setCommandList(iocShellCommandNames());

    errorCodes = new ErrorCodes(this);

    restartTimer->setSingleShot(true);
    connect(restartTimer, &QTimer::timeout, this, &EPICSDialog::restartWaitStep);

    connect(socketManager, &TcpSocketManager::noReply, this, &EPICSDialog::onNoReply);
    // The operator's command may end unanswered while the console waits for
    // something else (a log asked for later answered first, the command's
    // wait run out behind it): it ends as "No reply" all the same.
    connect(socketManager, &TcpSocketManager::lineUnanswered, this, [this](const QString &command) {
        if (iocCommand == IocCommand::AwaitingAnswer && command.startsWith(QLatin1String("EPICS:CONSOLE:")))
            onNoReply();
    });
    if (psThread) {
        connect(psThread, &ps_thread::replyErrorSignal, this, &EPICSDialog::onReplyError);
        connect(psThread, &ps_thread::syncReached, this, &EPICSDialog::onSaveSettled);
    }
    dbFiller = new EditorFiller(ui->plainTextEditDb, ui->pushButtonDbSave, this);
    protocolsFiller = new EditorFiller(ui->plainTextEditProtocols, ui->pushButtonProtocolsSave, this);
    startupFiller = new EditorFiller(ui->plainTextEditStartup, ui->pushButtonStartupSave, this);

    epicsDialogLogger->info("EPICSDialog initialized");
}

EPICSDialog::~EPICSDialog()
{
    delete ui;
    epicsDialogLogger->info("EPICSDialog destroyed");
}

void EPICSDialog::queueTask(int id, const QString &text)
{
    if (psThread)
        psThread->set_task(id, text);
}

// Every show reads the three files anew, the database first.
void EPICSDialog::showEvent(QShowEvent *)
{
    queueTask(TASK_READ_EPICS_DB);
    queueTask(TASK_READ_EPICS_PROTOCOLS);
    queueTask(TASK_READ_EPICS_STARTUP);
}

// ---- the file tabs: store or restore, read back, restart the IOC ----------

void EPICSDialog::on_pushButtonProtocolsSave_clicked()
{
    epicsDialogLogger->trace("on_pushButtonProtocolsSave_clicked called");
    if (protocolsFiller->isFilling() || protocolsFiller->isCut())
        return;
    startSave(TASK_WRITE_EPICS_PROTOCOLS, TASK_READ_EPICS_PROTOCOLS, QStringLiteral("EPICS:PROTOCOLS:"),
              QStringLiteral("protocol file"), ui->plainTextEditProtocols->toPlainText());
}

void EPICSDialog::on_pushButtonProtocolsRestore_clicked()
{
    epicsDialogLogger->trace("on_pushButtonProtocolsRestore_clicked called");
    queueTask(TASK_RESTORE_EPICS_PROTOCOLS);
    queueTask(TASK_READ_EPICS_PROTOCOLS);
    queueTask(TASK_RESTART_EPICS);
    updateLog(true);
}

void EPICSDialog::on_pushButtonDbSave_clicked()
{
    epicsDialogLogger->trace("on_pushButtonDbSave_clicked called");
    if (dbFiller->isFilling() || dbFiller->isCut())
        return;
    startSave(TASK_WRITE_EPICS_DB, TASK_READ_EPICS_DB, QStringLiteral("EPICS:DB:"),
              QStringLiteral("database"), ui->plainTextEditDb->toPlainText());
}

void EPICSDialog::on_pushButtonStartupSave_clicked()
{
    epicsDialogLogger->trace("on_pushButtonStartupSave_clicked called");
    if (startupFiller->isFilling() || startupFiller->isCut())
        return;
    startSave(TASK_WRITE_EPICS_STARTUP, TASK_READ_EPICS_STARTUP, QStringLiteral("EPICS:STARTUP:"),
              QStringLiteral("startup script"), ui->plainTextEditStartup->toPlainText());
}

void EPICSDialog::startSave(int writeTask, int readTask, const QString &commandPrefix,
                            const QString &fileName, const QString &text)
{
    // The restart wait keeps the operator away while a save runs.
    if (pendingSave.active || restartProgress)
        return;
    pendingSave = PendingSave();
    pendingSave.active = true;
    pendingSave.commandPrefix = commandPrefix;
    pendingSave.fileName = fileName;
    pendingSave.readTask = readTask;
    pendingSave.marker = QStringLiteral("EPICS save %1").arg(++saveCount);
    queueTask(writeTask, text);
    // Its signal comes after whatever the write reported; another window's
    // sync queued before the write is not it.
    queueTask(TASK_SYNC, pendingSave.marker);
    updateLog(true);
}

void EPICSDialog::onReplyError(QString command, int error)
{
    if (!pendingSave.active || !command.startsWith(pendingSave.commandPrefix))
        return;
    pendingSave.refused = true;
    pendingSave.refusal = error == -1 ? QStringLiteral("no valid reply")
                                      : QStringLiteral("error %1, %2").arg(error).arg(errorCodes->codes.value(error));
    epicsDialogLogger->warn("Command {} failed: {}", console_reply::shownCommand(command),
                            pendingSave.refusal);
}

void EPICSDialog::onSaveSettled(QString marker)
{
    if (!pendingSave.active || marker != pendingSave.marker)
        return;
    const PendingSave save = pendingSave;
    pendingSave = PendingSave();
    if (save.refused) {
        // The operator's edits stay in the editor; nothing is read back and
        // the IOC goes on with the file it has.
        endRestartWait();
        message_box::warning(this, QStringLiteral("EPICS"),
                             QStringLiteral("The %1 was not saved: %2. The editor keeps your text.")
                                 .arg(save.fileName, save.refusal));
        return;
    }
    queueTask(save.readTask);
    queueTask(TASK_RESTART_EPICS);
    // The IOC's time to come up counts from its restart.
    restartStep = 0;
}

void EPICSDialog::on_pushButtonDbRestore_clicked()
{
    epicsDialogLogger->trace("on_pushButtonDbRestore_clicked called");
    queueTask(TASK_RESTORE_EPICS_DB);
    queueTask(TASK_READ_EPICS_DB);
    queueTask(TASK_RESTART_EPICS);
    updateLog(true);
}

void EPICSDialog::on_pushButtonProtocolsRefresh_clicked()
{
    epicsDialogLogger->trace("on_pushButtonProtocolsRefresh_clicked called");
    queueTask(TASK_READ_EPICS_PROTOCOLS);
}

void EPICSDialog::on_pushButtonDbRefresh_clicked()
{
    epicsDialogLogger->trace("on_pushButtonDbRefresh_clicked called");
    queueTask(TASK_READ_EPICS_DB);
}

void EPICSDialog::on_pushButtonStartupRefresh_clicked()
{
    epicsDialogLogger->trace("on_pushButtonStartupRefresh_clicked called");
    queueTask(TASK_READ_EPICS_STARTUP);
}

void EPICSDialog::on_pushButtonStartupRestore_clicked()
{
    epicsDialogLogger->trace("on_pushButtonStartupRestore_clicked called");
    queueTask(TASK_RESTORE_EPICS_STARTUP);
    queueTask(TASK_READ_EPICS_STARTUP);
    queueTask(TASK_RESTART_EPICS);
    updateLog(true);
}

void EPICSDialog::on_pushButton_clicked()
{
    epicsDialogLogger->trace("on_pushButton_clicked called");
    queueTask(TASK_RESTART_EPICS);
    updateLog(true);
}

// The operator interface files ship in the program's own folder, whatever the
// current folder is.
void EPICSDialog::on_pushButtonOPI_clicked()
{
    epicsDialogLogger->trace("on_pushButtonOPI_clicked called");
    const QString folder =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/Examples/EPICS/opi"));
    if (!QFileInfo(folder).isDir()) {
        epicsDialogLogger->warn("OPI folder {} not found", folder);
        message_box::warning(this, QStringLiteral("OPI"),
                             QStringLiteral("The folder ") + QDir::toNativeSeparators(folder)
                                 + QStringLiteral(" was not found"));
        return;
    }
    if (!open_url::openUrl(QUrl::fromLocalFile(folder)))
        epicsDialogLogger->warn("The desktop could not open {}", folder);
}

void EPICSDialog::onEPICS_db_ready(ps_data data)
{
    epicsDialogLogger->trace("onEPICS_db_ready called");
    dbFiller->setText(data.epics_db);
}

void EPICSDialog::onEPICS_protocols_ready(ps_data data)
{
    epicsDialogLogger->trace("onEPICS_protocols_ready called");
    protocolsFiller->setText(data.epics_protocols);
}

void EPICSDialog::onEPICS_startup_ready(ps_data data)
{
    epicsDialogLogger->trace("onEPICS_startup_ready called");
    startupFiller->setText(data.epics_startup);
}

// ---- the restart wait -------------------------------------------------------

// With a restart the IOC log is asked for only once the IOC had time to come
// up again; the wait runs on a timer, so replies and the rest of the program
// go on meanwhile, while the window-modal progress keeps the operator's input
// away from this window and its parents.
void EPICSDialog::updateLog(bool isEPICSRestarting)
{
    if (!isEPICSRestarting) {
        requestLog();
        return;
    }
    // A wait that runs already asks for the log when it ends.
    if (restartProgress)
        return;

    // The wait cannot be cancelled: Escape does nothing there.
    restartProgress = new UncancellableProgress(QStringLiteral("Restarting EPICS"), QString(), 0, 100, this);
    restartProgress->setCancelButton(nullptr);
    // The window stays up until the wait ends, which may be long after the
    // bar is full while a save is still pending: a progress dialog would
    // otherwise hide itself when its value reaches the maximum.
    restartProgress->setAutoReset(false);
    restartProgress->setAutoClose(false);
    restartProgress->setWindowModality(Qt::WindowModal);
    restartProgress->show();
    restartProgress->setMaximum(restartTime / 100);
    restartStep = 0;
    restartTimer->start(restartStepMs);
}

void EPICSDialog::restartWaitStep()
{
    // The main window closes this window when the control connection drops:
    // the IOC cannot be asked for its log then.
    if (!restartProgress || !isVisible()) {
        endRestartWait();
        return;
    }
    // A modal progress lets pending events run while it takes the value; an
    // error among them may have ended the wait.
    restartProgress->setValue(restartStep);
    if (!restartProgress)
        return;
    restartProgress->update();
    if (restartStep >= restartProgress->maximum() && pendingSave.active) {
        // The save has not settled yet: its outcome decides what follows.
        restartTimer->start(restartStepMs);
        return;
    }
    if (restartStep >= restartProgress->maximum()) {
        endRestartWait();
        requestLog();
        return;
    }
    ++restartStep;
    restartTimer->start(restartStepMs);
}

void EPICSDialog::endRestartWait()
{
    restartTimer->stop();
    pendingSave = PendingSave();
    if (restartProgress) {
        restartProgress->hide();
        restartProgress->deleteLater();
        restartProgress = nullptr;
    }
}

// ---- the IOC console --------------------------------------------------------

void EPICSDialog::connectToServer(QString IP, QString port, int timeout)
{
    consoleLogger->trace("connectToServer called, ip = {}, port = {}, timeout = {}", IP, port,
                         timeout);
    close();
    // A command left unanswered on the old connection must not keep the
    // console locked on the new one.
    unlockConsole();
    socketManager->connect(IP, port, timeout);
}

void EPICSDialog::unlockConsole()
{
    iocCommand = IocCommand::Idle;
    if (ui->textEditConsole->isLocked())
        ui->textEditConsole->printCommandExecutionResults(QString(), QConsole::Complete);
}

void EPICSDialog::showLog(const QString &log, bool continued)
{
    QConsole *console = ui->textEditConsole;
    // A log asked for before the operator's command (on connect, by Refresh
    // or after a restart) may come while that command waits: it is shown,
    // and the command's own answer still ends the command under it.
    const QConsole::ResultType end =
        iocCommand == IocCommand::AwaitingAnswer ? QConsole::Partial : QConsole::Complete;
    if (continued) {
        console->continueLastResult();
        console->printCommandExecutionResults(log, end);
        return;
    }
    if (iocCommand == IocCommand::Idle)
        console->printCommandExecutionResults(QString(), QConsole::Complete);
    console->clear();
    console->printCommandExecutionResults(log, end);
}

void EPICSDialog::requestLog()
{
    socketManager->send(QStringLiteral("EPICS:LOG"));
}

void EPICSDialog::onConnected()
{
    epicsDialogLogger->trace("onConnected called");
    requestLog();
    show();
}

void EPICSDialog::commandReady(QString command)
{
    epicsDialogLogger->trace("commandReady called, command = {}", secret_mask::forLog(command));
    iocCommand = IocCommand::AwaitingAnswer;
    socketManager->send(QStringLiteral("EPICS:CONSOLE:") + command);
}

void EPICSDialog::on_pushButtonConsoleRefresh_clicked()
{
    epicsDialogLogger->trace("on_pushButtonConsoleRefresh_clicked called");
    updateLog(false);
}

void EPICSDialog::onMessageReady(QString message)
{
    if (epicsDialogLogger->should_log(spdlog::level::trace))
        epicsDialogLogger->trace("onMessageReady called, message = {}", socketManager->forLog(message));

    QConsole *console = ui->textEditConsole;
    // Acknowledgements and refusals in front are read line by line; what
    // follows them is the log.
    QString reply = console_reply::withoutLeadingLineEnds(message);
    if (reply.isEmpty()) {
        // An empty answer ends the command; a blank line of a log, or an
        // empty answer of the log request while a command waits, shows
        // nothing.
        const bool logWhileCommandWaits =
            iocCommand == IocCommand::AwaitingAnswer
            && !socketManager->answeredCommand().startsWith(QLatin1String("EPICS:CONSOLE:"));
        if (!socketManager->continuesReply() && !logWhileCommandWaits)
            unlockConsole();
        return;
    }
    // The rest of a long log goes on under what it continues, without
    // clearing the screen again.
    if (socketManager->continuesReply() && socketManager->answeredCommand() == QLatin1String("EPICS:LOG")) {
        showLog(reply, true);
        return;
    }
    // A line that answers nothing sent, while the operator's command waits:
    // shown, without wiping the screen, and the command still waits.
    if (iocCommand == IocCommand::AwaitingAnswer && socketManager->answeredCommand().isEmpty()
        && !socketManager->continuesReply()) {
        console->printCommandExecutionResults(reply, QConsole::Partial);
        return;
    }
    // The one command the message answers, if any.
    bool answersCommand = socketManager->answeredCommand().startsWith(QLatin1String("EPICS:CONSOLE:"));
    while (!reply.isEmpty()) {
        const console_reply::Line line = console_reply::firstLine(reply);
        const QString bare = console_reply::withoutStrayBytes(line.text);
        if (bare.startsWith(QLatin1String("#AK"))) {
            // The console stays locked until the log arrives. Only the "#AK"
            // of a command sent to the IOC shell asks for it (one to the log
            // request itself must not ask again, or a supply answering so is
            // asked forever).
            if (answersCommand) {
                answersCommand = false;
                iocCommand = IocCommand::Idle;
                updateLog(false);
            } else {
                epicsDialogLogger->warn("The log request was answered with #AK, no log shown");
                if (iocCommand == IocCommand::Idle)
                    unlockConsole();
            }
        } else if (line.refusal) {
            // A refusal of the log request while the operator's command
            // waits is shown, and that command's own answer still ends it.
            const bool endsCommand = answersCommand || iocCommand == IocCommand::Idle;
            answersCommand = false;
            if (endsCommand)
                iocCommand = IocCommand::Idle;
            console->printCommandExecutionResults(console_reply::refusalLine(line.text, *errorCodes),
                                                  endsCommand ? QConsole::Error : QConsole::Partial);
        } else {
            break;
        }
        reply = console_reply::withoutLeadingLineEnds(reply.mid(line.length));
    }
    if (reply.isEmpty())
        return;

    // The log replaces what the console showed.
    reply.remove(QStringLiteral("#EPICS:LOG:"));
    showLog(reply, false);
}

void EPICSDialog::onNoReply()
{
    epicsDialogLogger->trace("onNoReply called");
    epicsDialogLogger->warn("No reply on the IOC console connection");
    iocCommand = IocCommand::Idle;
    ui->textEditConsole->printCommandExecutionResults(QStringLiteral("No reply"), QConsole::Error);
}

void EPICSDialog::onError(QString error)
{
    epicsDialogLogger->trace("onError called");
    epicsDialogLogger->error("{}", error);
    // Asking for the log at the end of a restart wait would only fail again.
    endRestartWait();
    iocCommand = IocCommand::Idle;
    ui->textEditConsole->printCommandExecutionResults(error, QConsole::Error);
    message_box::warning(this, QStringLiteral("Socket error"), error);
}
