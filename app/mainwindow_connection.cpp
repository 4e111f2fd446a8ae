#include "app/mainwindow.h"

#include <QAbstractButton>
#include <QLabel>

#include "widgets/worker_state.h"
#include "widgets/message_box.h"
#include "config/configurationdialog.h"
#include "console/consoledialog.h"
#include "console/epicsdialog.h"
#include "device/error_codes.h"
#include "device/line_text.h"
#include "device/ps_thread.h"
#include "device/secret_mask.h"
#include "logging/loggers.h"
#include "waveform/signalgenerator.h"
#include "ui_mainwindow.h"
#include "waveform/oscilloscope.h"

namespace {

// Set while the "Socket connection error" box is open, so that the state
// changes arriving meanwhile do not stack further boxes on top of it.
bool isSocketErrorBoxOpen = false;

QString socketStateName(int state)
{
    switch (state) {
    case QAbstractSocket::UnconnectedState: return QStringLiteral("UnconnectedState");
    case QAbstractSocket::HostLookupState: return QStringLiteral("HostLookupState");
    case QAbstractSocket::ConnectingState: return QStringLiteral("ConnectingState");
    case QAbstractSocket::ConnectedState: return QStringLiteral("ConnectedState");
    case QAbstractSocket::BoundState: return QStringLiteral("BoundState");
    case QAbstractSocket::ListeningState: return QStringLiteral("ListeningState");
    case QAbstractSocket::ClosingState: return QStringLiteral("ClosingState");
    default: return QString();
    }
}

} // namespace

void MainWindow::connect_button_clicked()
{
    mainWindowLogger->trace("connect_button_clicked called, socketState = {}", socketState);
    if (socketState == QAbstractSocket::ConnectedState) {
        mainWindowLogger->debug("socketState = ConnectedState");
        stopThread();
    } else if (psThread->isRunning()) {
        // Still looking up or connecting (or started, with no state heard
        // yet): Connect cancels the attempt as Disconnect would. The socket's
        // unconnected state follows; the tick is set right here in case the
        // attempt ended before the socket reported anything.
        mainWindowLogger->debug("Connection attempt cancelled");
        stopThread();
        ui->actionConnection->setChecked(false);
    } else if (socketState == QAbstractSocket::UnconnectedState) {
        mainWindowLogger->debug("socketState = UnconnectedState");
        isFirmwareUpdateChecked = false;
        isFirmwareVersionChecked = false;
        startThread();
    }
    // Otherwise a state change of a run that has ended is still on its way;
    // it sets the action's tick right again.
}

void MainWindow::resetLiveFields()
{
    for (const StartLook &look : qAsConst(liveFieldsAtStart)) {
        if (auto *label = qobject_cast<QLabel *>(look.widget))
            label->setText(look.text);
        else if (auto *button = qobject_cast<QAbstractButton *>(look.widget))
            button->setText(look.text);
        look.widget->setStyleSheet(look.styleSheet);
    }
}

void MainWindow::startThread()
{
    mainWindowLogger->trace("startThread called");
    // A second Connect before the first state change arrives would rewrite
    // the settings under a running worker; one run at a time.
    if (psThread->isRunning())
        return;

    ps_settings settings = psThread->settings();
    settings.task_refresh = data_refresh.toInt();
    settings.wait_time = wait_socket.toInt();
    settings.ip_address = ip_address;
    settings.ip_port = ip_port;
    psThread->set_settings(settings);
    ui->labelIP->setText(ip_address);
    mainWindowLogger->info(
        "Thread is called with task_refresh = {}, wait_time = {}, ip_address = {}, ip_port = {}",
        settings.task_refresh, settings.wait_time, settings.ip_address, settings.ip_port);

    // The supply's slew-rate maxima are read anew on every connection.
    maxSlewRateIKnown = false;
    maxSlewRateVKnown = false;
    // Nothing of the previous supply passes for this one's state.
    resetLiveFields();

    psThread->start();
}

void MainWindow::stopThread()
{
    mainWindowLogger->trace("stopThread called");
    // Lets a tick in progress give up its remaining exchanges, so stopping
    // never waits for a whole poll of a silent supply.
    psThread->requestInterruption();
    psThread->quit();
    psThread->wait();
}

void MainWindow::slotStateChanged(QTcpSocket::SocketState state)
{
    mainWindowLogger->trace("slotStateChanged called, state = {}", static_cast<int>(state));
    socketState = state;
    // Every signal of an earlier run arrived before this state change, every
    // fault read of the new connection arrives after it.
    if (state == QAbstractSocket::ConnectedState || state == QAbstractSocket::UnconnectedState)
        faultsReadOnConnection = false;

    const QString errorText = psThread->last_socket_error() == QAbstractSocket::UnknownSocketError
                                  ? QStringLiteral("None")
                                  : psThread->last_socket_error_text();

    if (state == QAbstractSocket::UnconnectedState) {
        mainWindowLogger->info("Socket state = UnconnectedState, socket error = {}", errorText);
        ui->actionConnection->setChecked(false);
        ui->actionConfiguration->setEnabled(false);
        ui->actionConsole->setEnabled(false);
        ui->actionSetIP->setEnabled(true);
        ui->actionEPICS->setEnabled(false);
        ui->statusBar->showMessage("Socket:Unconnected", 2000);
        // Windows that need the connection close with it; the firmware
        // window stays open for its upload.
        configurationDialog->close();
        consoleDialog->close();
        signalGenerator->close();
        oscilloscope->close();
        epicsDialog->close();
        enableMainWindow(false);
        if (psThread->isRunning()) {
            psThread->requestInterruption();
            psThread->quit();
            psThread->wait();
        }
    } else if (state == QAbstractSocket::ConnectedState) {
        mainWindowLogger->info("Socket state = ConnectedState, socket error = {}", errorText);
        ui->actionConnection->setChecked(true);
        ui->actionConfiguration->setEnabled(true);
        ui->actionConsole->setEnabled(true);
        ui->actionSetIP->setEnabled(false);
        ui->actionEPICS->setEnabled(true);
        ui->statusBar->showMessage("Socket:Connected", 2000);
        enableMainWindow(true);
    }

    mainWindowLogger->debug("Socket state detected is {}", socketStateName(state));

    if (errorText != "None" && !isSocketErrorBoxOpen) {
        isSocketErrorBoxOpen = true;
        message_box::warning(this, "Socket connection error", errorText);
        mainWindowLogger->error("Cannot connect to socket, error = {}", errorText);
        isSocketErrorBoxOpen = false;
    }
}

void MainWindow::enableMainWindow(bool enable)
{
    mainWindowLogger->trace("enableMainWindow called, enable = {}", enable);
    ui->groupBox_Controls->setEnabled(enable);
    ui->stackedWidget_Set->setEnabled(enable);
    ui->groupBox_Infos->setEnabled(enable);
    ui->groupBox_Status->setEnabled(enable);
    ui->groupBox_Output->setEnabled(enable);
    // The mode combos command the supply like the other panels: without one
    // they are off. Once connected the status word decides (local control
    // keeps them off), so connecting leaves them to the first reading.
    if (!enable)
        ui->groupBox_RegulationMode->setEnabled(false);

    if (!supportsTrigger(worker_state::snapshot(psThread))) {
        // Not blocked on purpose: the combo's handler sees no trigger support
        // and queues nothing.
        ui->comboBox_TriggerMode->setCurrentIndex(0);
        ui->comboBox_TriggerMode->setEnabled(false);
    }
}

void MainWindow::replyError(QString command, int error)
{
    // A command comes with its terminating carriage return when the supply
    // refused or ignored it; that control character is no part of what the
    // operator reads. The password must not reach the log or the status bar
    // in clear.
    if (command.endsWith('\r'))
        command.chop(1);
    // A refused waveform upload carries megabytes of points: the status bar
    // and the log get only its head, or painting and logging it would hold
    // up the window. The head is cut before masking, which then never scans
    // the rest; a password cut there is hidden or gone either way.
    const bool cut = command.size() > line_text::kQuotedLength;
    QString shown = secret_mask::maskCommand(cut ? command.left(line_text::kQuotedLength) : command);
    if (cut)
        shown += QStringLiteral("...");
    mainWindowLogger->trace("replyError called, command = {}, error = {}", shown, error);
    // A query the supply left unanswered, and a command the connection's end
    // kept from going out, have no code of the supply's.
    const QString message = error == ps_thread::NotSent ? QStringLiteral("not sent, the connection closed")
                            : error == -2 && !errorCodes->codes.contains(error)
                                ? QStringLiteral("no reply")
                                : errorCodes->codes.value(error);
    mainWindowLogger->error("Command {}, {}", shown, message);
    ui->statusBar->showMessage("Command " + shown + ", " + message, 2000);
}
