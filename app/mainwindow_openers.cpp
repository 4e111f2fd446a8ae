// The firmware compatibility check and the openers of the other windows.

#include "app/mainwindow.h"

#include <QAbstractSocket>
#include <QSettings>
#include <QStringList>
#include <QUrl>

#include "widgets/worker_state.h"
#include "widgets/message_box.h"
#include "widgets/open_url.h"
#include "app/setipdialog.h"
#include "app/updates.h"
#include "app/version.h"
#include "config/configurationdialog.h"
#include "console/consoledialog.h"
#include "console/epicsdialog.h"
#include "console/firmwareupdatedialog.h"
#include "device/ps_task.h"
#include "device/ps_thread.h"
#include "logging/loggers.h"
#include "waveform/signalgenerator.h"
#include "ui_mainwindow.h"

namespace {

// The firmware dialog talks to the supply on this port, whatever port the
// connection settings hold.
const QString kFirmwareDialogPort = QStringLiteral("10001");

const QString kConnectFirst = QStringLiteral("Connect to the Power Supply first");

// Where the maker publishes the program's releases.
const QString kReleasePage = QStringLiteral("https://updates.norvato.example/pelmora/releases");

// Major and minor number of this program's version ("1.5.8-ORLA" gives 1, 5).
int programVersionPart(int index)
{
    return QString(SW_VERSION).split('.').value(index).toInt();
}

} // namespace

void MainWindow::openSetIpDialog()
{
    mainWindowLogger->trace("openSetIpDialog called");
    if (setIpDialog->exec() != QDialog::Accepted)
        return;

    ip_address = setIpDialog->get_ip();
    ip_port = setIpDialog->get_port();
    data_refresh = QString::number(setIpDialog->getRefresh().toDouble(), 'g', 6);
    wait_socket = setIpDialog->getTimeout();
    mainWindowLogger->info(
        "Read data from ui_SetIp, IP_Address = {}, IP_Port = {}, data_refresh = {}, "
        "wait_socket = {}",
        ip_address, ip_port, data_refresh, wait_socket);
}

void MainWindow::openConfigurationDialog()
{
    mainWindowLogger->trace("openConfigurationDialog called");
    if (socketState != QAbstractSocket::ConnectedState) {
        message_box::warning(this, "Configuration Dialog", kConnectFirst);
        return;
    }
    configurationDialog->refresh_visualization();
    configurationDialog->setWindowFlags(configurationDialog->windowFlags() | Qt::Tool);
    configurationDialog->show();
}

void MainWindow::closeConfigurationDialog()
{
    mainWindowLogger->trace("closeConfigurationDialog called");
    // The configuration may have changed the identity; the ID panel reads it
    // anew.
    psThread->set_task(TASK_READ_ID);
}

// The generator uploads to a running output only.
void MainWindow::openSignalGeneratorDialog()
{
    mainWindowLogger->trace("openSignalGeneratorDialog called");
    if (socketState != QAbstractSocket::ConnectedState) {
        message_box::warning(this, "Signal Generator Dialog", kConnectFirst);
        return;
    }
    const ps_data data = worker_state::snapshot(psThread);
    if (!(data.status_reg & 0x1)) {
        message_box::warning(this, "Signal Generator Dialog", "Switch ON the Power Supply first");
        return;
    }
    signalGenerator->show();
}

void MainWindow::on_pushButtonWaveformGenerator_clicked()
{
    mainWindowLogger->trace("on_pushButtonWaveformGenerator_clicked called");
    openSignalGeneratorDialog();
}

void MainWindow::openFirmwareUpgradeDialog()
{
    mainWindowLogger->trace("openFirmwareUpgradeDialog called");
    // Without a connection the copy holds the last state read.
    const ps_data data = worker_state::snapshot(psThread);
    // The upload needs the supply to itself: no poll may run meanwhile.
    stopThread();
    firmwareUpdateDialog->prepare_dialog(ip_address, kFirmwareDialogPort);
    const FirmwareVersionInfo info = firmwareUpdateDialog->firmwareInfo(data);
    firmwareUpdateDialog->show_dialog(info);
}

void MainWindow::openEPICSDialog()
{
    mainWindowLogger->trace("openEPICSDialog called");
    if (socketState != QAbstractSocket::ConnectedState) {
        message_box::warning(this, "Configuration Dialog", kConnectFirst);
        return;
    }
    epicsDialog->connectToServer(ip_address, ip_port, wait_socket.toInt());
    epicsDialog->setWindowFlags(epicsDialog->windowFlags() | Qt::Tool);
    epicsDialog->show();
}

// The action is enabled only while connected; the console shows itself once
// its own connection stands.
void MainWindow::on_actionConsole_triggered()
{
    mainWindowLogger->trace("on_actionConsole_triggered called");
    consoleDialog->connectToServer(ip_address, ip_port, wait_socket.toInt());
}

void MainWindow::checkFirmware()
{
    mainWindowLogger->trace("checkFirmware called");
    if (isFirmwareUpdateChecked && isFirmwareVersionChecked)
        return;

    mainWindowLogger->debug("Checking firmware");
    isFirmwareUpdateChecked = true;
    isFirmwareVersionChecked = true;

    const ps_data data = worker_state::snapshot(psThread);
    mainWindowLogger->info(
        "Detected firmware: ID = {}, fw_version = {}, model_complete = {}, model = {}, "
        "model_type = {}, capabilities = {}",
        worker_state::supplyText(data.ID), worker_state::supplyText(data.fw_version),
        worker_state::supplyText(data.model_complete), data.model, data.model_type,
        worker_state::supplyText(data.capabilities));

    const FirmwareVersionInfo info = firmwareUpdateDialog->firmwareInfo(data);

    // A version text that does not name major, minor and patch tells nothing
    // to compare with: neither an upgrade is offered nor a mismatch reported.
    if (!info.isValid) {
        mainWindowLogger->warn("Firmware version {} not recognised, compatibility not checked",
                               worker_state::supplyText(data.fw_version));
        return;
    }

    if (isFirmwareUpdateOfferEnabled && info.isUpdateAvailable) {
        mainWindowLogger->info("There are updates for remote firmware");
        const auto answer = message_box::warning(
            this, "Firmware updates", "There are firmware updates. Would you like to upgrade?",
            QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes) {
            stopThread();
            mainWindowLogger->debug("User wants to upgrade remote firmware");
            firmwareUpdateDialog->prepare_dialog(ip_address, kFirmwareDialogPort);
            firmwareUpdateDialog->show_dialog(info);
            return;
        }
        isFirmwareUpdateOfferEnabled = false;
        mainWindowLogger->info("User skipped the firmware updates");
    }

    // The patch number does not matter for compatibility.
    if (programVersionPart(0) != info.major || programVersionPart(1) != info.minor) {
        mainWindowLogger->warn("Stopping thread because the firmware version is not compatible "
                               "with current version of Pelmora");
        // No command may reach the supply while the operator decides.
        stopThread();
        const auto answer = message_box::warning(
            this, "Error firmware release",
            "This release of Pelmora is not compatible with remote firmware version "
                + worker_state::supplyText(data.fw_version)
                + ". Would you like to continue anyway?",
            QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes) {
            mainWindowLogger->warn("Restarting thread because user wants to use the current "
                                   "version of Pelmora with no compatible firmware");
            startThread();
        }
    }
}

void MainWindow::on_actionCheck_for_Updates_triggered()
{
    mainWindowLogger->trace("on_actionCheck_for_Updates_triggered called");
    updates->checkUpdates(ui->actionAutomatic_Updates_Enabled->isChecked(), false);
}

void MainWindow::on_actionWebsite_Updates_triggered()
{
    mainWindowLogger->trace("on_actionWebsite_Updates_triggered called");
    open_url::openUrl(QUrl(kReleasePage));
}

void MainWindow::on_actionAutomatic_Updates_Enabled_changed()
{
    mainWindowLogger->trace("on_actionAutomatic_Updates_Enabled_changed called");
    ui->actionCheck_for_Updates->setEnabled(ui->actionAutomatic_Updates_Enabled->isChecked());
}

void MainWindow::on_actionAutomatic_Updates_Enabled_triggered()
{
    mainWindowLogger->trace("on_actionAutomatic_Updates_Enabled_triggered called");
    const bool enabled = ui->actionAutomatic_Updates_Enabled->isChecked();
    QSettings settings("Norvato", SW_NAME);
    settings.setValue("automaticUpdatesEnabled", enabled);
    mainWindowLogger->debug("automaticUpdatesEnabled = {}", enabled);
}

// Matches no object of the form; kept as part of the window's slot set.
void MainWindow::on_checkUpdatesTimeout()
{
}
