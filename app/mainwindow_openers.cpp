#include "app/mainwindow.h"

#include "app/setipdialog.h"
#include "device/ps_thread.h"
#include "logging/loggers.h"
#include "ui_mainwindow.h"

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

// The windows below join the main window with their own issues; until then
// their openers only log.

void MainWindow::openConfigurationDialog()
{
    mainWindowLogger->trace("openConfigurationDialog called");
}

void MainWindow::closeConfigurationDialog()
{
    mainWindowLogger->trace("closeConfigurationDialog called");
}

void MainWindow::openSignalGeneratorDialog()
{
    mainWindowLogger->trace("openSignalGeneratorDialog called");
}

void MainWindow::on_pushButtonWaveformGenerator_clicked()
{
    mainWindowLogger->trace("on_pushButtonWaveformGenerator_clicked called");
    openSignalGeneratorDialog();
}

void MainWindow::openFirmwareUpgradeDialog()
{
    mainWindowLogger->trace("openFirmwareUpgradeDialog called");
}

void MainWindow::openEPICSDialog()
{
    mainWindowLogger->trace("openEPICSDialog called");
}

void MainWindow::on_actionConsole_triggered()
{
    mainWindowLogger->trace("on_actionConsole_triggered called");
}

void MainWindow::checkFirmware()
{
    mainWindowLogger->trace("checkFirmware called");
}

void MainWindow::on_actionCheck_for_Updates_triggered()
{
}

void MainWindow::on_actionWebsite_Updates_triggered()
{
}

void MainWindow::on_actionAutomatic_Updates_Enabled_changed()
{
}

void MainWindow::on_actionAutomatic_Updates_Enabled_triggered()
{
}

// Matches no object of the form; kept as part of the window's slot set.
void MainWindow::on_checkUpdatesTimeout()
{
}
