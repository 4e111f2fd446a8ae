// The General, Interlocks and Limits, PID and Debug tabs, and the list of
// JSON PID configuration files.

#include "config/configurationdialog.h"

#include "config/config_prompts.h"
#include "device/ps_task.h"
#include "device/ps_thread.h"
#include "logging/loggers.h"
#include "ui_configurationdialog.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMimeData>
#include <QUrl>

#include "config/pidconfig.h"
#include "config/piddialog.h"

#include <QLineEdit>

// ---- General tab

void ConfigurationDialog::update_general_tab()
{
    configurationDialogLogger->trace("update_general_tab called");
}

void ConfigurationDialog::on_save_ID_button_clicked()
{
    configurationDialogLogger->trace("on_save_ID_button_clicked called");
}

// ---- Interlocks and limits tab

void ConfigurationDialog::update_interlocks_limits_tab()
{
    configurationDialogLogger->trace("update_interlocks_limits_tab called");
}

void ConfigurationDialog::on_save_interlocks_limits_button_clicked()
{
    configurationDialogLogger->trace("on_save_interlocks_limits_button_clicked called");
}

// ---- PID tab

void ConfigurationDialog::update_pid_tab()
{
    configurationDialogLogger->trace("update_pid_tab called");
}

void ConfigurationDialog::on_save_PID_button_clicked()
{
    configurationDialogLogger->trace("on_save_PID_button_clicked called");
}

void ConfigurationDialog::updatePIDCCMode(int mode)
{
    configurationDialogLogger->trace("updatePIDCCMode called, mode = {}", mode);
}

void ConfigurationDialog::updatePIDCVMode(int mode)
{
    configurationDialogLogger->trace("updatePIDCVMode called, mode = {}", mode);
}

void ConfigurationDialog::on_pushButtonPIDCC_clicked()
{
    configurationDialogLogger->trace("on_pushButtonPIDCC_clicked called");
}

void ConfigurationDialog::on_pushButtonPIDCV_clicked()
{
    configurationDialogLogger->trace("on_pushButtonPIDCV_clicked called");
}

void ConfigurationDialog::showPIDImage(EnumPIDType PIDType, bool isFast)
{
    configurationDialogLogger->trace("showPIDImage called, PIDType = {}, isFast = {}",
                                     static_cast<int>(PIDType), isFast);
}

void ConfigurationDialog::on_checkBoxFastCVLoop_clicked(bool checked)
{
    configurationDialogLogger->trace("on_checkBoxFastCVLoop_clicked called, checked = {}", checked);
}

void ConfigurationDialog::on_checkBoxFastCCLoop_clicked(bool checked)
{
    configurationDialogLogger->trace("on_checkBoxFastCCLoop_clicked called, checked = {}", checked);
}

void ConfigurationDialog::on_pushButtonDefaultPIDLimits_clicked()
{
    configurationDialogLogger->trace("on_pushButtonDefaultPIDLimits_clicked called");
}

void ConfigurationDialog::closePidDialog()
{
    if (pidDialog) {
        pidDialog->close();
        delete pidDialog;
        pidDialog = nullptr;
    }
}

// ---- JSON PID configuration list

bool ConfigurationDialog::loadPIDConfig(QString fileName, bool isToApplt)
{
    configurationDialogLogger->trace("loadPIDConfig called, fileName = {}, isToApplt = {}", fileName,
                                     isToApplt);
    if (fileName.isEmpty()) {
        config_prompts::warning(this, QStringLiteral("JSON error"), fileName + QStringLiteral(" is empty."));
        return false;
    }
    pidConfigFileName = fileName;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        config_prompts::warning(this, QStringLiteral("JSON error"),
                                QStringLiteral("Couldn't open ") + fileName + QStringLiteral("."));
        return false;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (doc.isNull()) {
        config_prompts::warning(this, QStringLiteral("JSON error"),
                                QStringLiteral("Couldn't parse ") + fileName + QStringLiteral("."));
        return false;
    }

    PIDConfig config(std::array<QString, PIDConfig::KEY_COUNT>{});
    if (!config.read(doc.object(), isToApplt))
        return false;
    if (isToApplt) {
        const std::array<QLineEdit *, PIDConfig::KEY_COUNT> edits = {
            ui->lineEdit_PIDI_Kp_v, ui->lineEdit_PIDI_Ki_v, ui->lineEdit_PIDI_Kd_v,
            ui->lineEdit_PIDI_Kp_i, ui->lineEdit_PIDI_Ki_i, ui->lineEdit_PIDI_Kd_i,
            ui->lineEdit_PIDI_V_max, ui->lineEdit_PIDI_V_min, ui->lineEdit_PIDI_I_max,
            ui->lineEdit_PIDI_I_min, ui->lineEdit_PIDV_Kp_v, ui->lineEdit_PIDV_Ki_v,
            ui->lineEdit_PIDV_Kd_v, ui->lineEdit_PIDV_Kp_i, ui->lineEdit_PIDV_Ki_i,
            ui->lineEdit_PIDV_Kd_i, ui->lineEdit_PIDV_I_max, ui->lineEdit_PIDV_I_min,
            ui->lineEdit_PIDV_V_max, ui->lineEdit_PIDV_V_min};
        const auto values = config.values();
        for (int i = 0; i < PIDConfig::KEY_COUNT; ++i)
            edits[static_cast<size_t>(i)]->setText(values[static_cast<size_t>(i)]);
    }
    return true;
}

void ConfigurationDialog::appendPIDJsonFileToCombobox(QString droppedFile)
{
    configurationDialogLogger->trace("appendPIDJsonFileToCombobox called, droppedFile = {}", droppedFile);
    if (!loadPIDConfig(droppedFile, false))
        return;
    if (pidConfigFiles.contains(droppedFile)) {
        config_prompts::warning(this, QStringLiteral("JSON error"),
                                QStringLiteral("File ") + droppedFile + QStringLiteral(" already exists."));
        return;
    }
    pidConfigFiles.append(droppedFile);
    QString shown = droppedFile;
    shown.remove(QStringLiteral(".json"));
    ui->comboBoxPIDConfig->addItem(QFileInfo(shown).fileName());
    ui->comboBoxPIDConfig->setCurrentIndex(ui->comboBoxPIDConfig->count() - 1);
}

void ConfigurationDialog::on_comboBoxPIDConfig_currentIndexChanged(int index)
{
    configurationDialogLogger->trace("on_comboBoxPIDConfig_currentIndexChanged called, indexx = {}", index);
}

void ConfigurationDialog::on_groupBoxJSON_clicked()
{
    configurationDialogLogger->trace("on_groupBoxJSON_clicked called");
}

void ConfigurationDialog::on_pushButtonPIDRemoveConfig_clicked()
{
    configurationDialogLogger->trace("on_pushButtonPIDRemoveConfig_clicked called");
}

void ConfigurationDialog::on_pushButtonPIDRemoveAllConfig_clicked()
{
    configurationDialogLogger->trace("on_pushButtonPIDRemoveAllConfig_clicked called");
}

void ConfigurationDialog::on_pushButtonPIDConfigExport_clicked()
{
    configurationDialogLogger->trace("on_pushButtonPIDConfigExport_clicked called");
}

void ConfigurationDialog::dragEnterEvent(QDragEnterEvent *event)
{
    configurationDialogLogger->trace("dragEnterEvent called");
    QDialog::dragEnterEvent(event);
}

void ConfigurationDialog::dropEvent(QDropEvent *event)
{
    configurationDialogLogger->trace("dropEvent called");
    QDialog::dropEvent(event);
}

// ---- Debug tab

void ConfigurationDialog::on_comboBoxDriver_activated(int index)
{
    (void)index;
}

void ConfigurationDialog::on_pushButton_clicked()
{
}

void ConfigurationDialog::on_threadFinished()
{
    ui->comboBoxDriver->setCurrentIndex(-1);
    ui->lineEditStartAddress->clear();
}
