// The PID tab (gains and output limits of the constant-current and
// constant-voltage loops, default limits, loop diagrams) and the list of JSON
// PID configuration files that can be loaded into it and sent to the supply.

#include "config/configurationdialog.h"

#include "widgets/prompts.h"
#include "widgets/screen_fit.h"
#include "config/pidconfig.h"
#include "config/piddialog.h"
#include "device/document_file.h"
#include "device/ps_task.h"
#include "device/ps_thread.h"
#include "logging/loggers.h"
#include "ui_configurationdialog.h"
#include "widgets/worker_state.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <array>

namespace {

using EditField = QLineEdit *Ui_ConfigurationDialog::*;

struct PidCell
{
    int cell;
    EditField edit;
};

// The supply's memory cells of the two loops, in cell order. The two blocks
// are not laid out alike: the CC block starts with the voltage-loop gains,
// the CV block with the current-loop gains.
const std::array<PidCell, 20> &pidCells()
{
    static const std::array<PidCell, 20> cells = {{
        {40, &Ui_ConfigurationDialog::lineEdit_PIDI_Kp_v},
        {41, &Ui_ConfigurationDialog::lineEdit_PIDI_Ki_v},
        {42, &Ui_ConfigurationDialog::lineEdit_PIDI_Kd_v},
        {43, &Ui_ConfigurationDialog::lineEdit_PIDI_Kp_i},
        {44, &Ui_ConfigurationDialog::lineEdit_PIDI_Ki_i},
        {45, &Ui_ConfigurationDialog::lineEdit_PIDI_Kd_i},
        {46, &Ui_ConfigurationDialog::lineEdit_PIDI_V_max},
        {47, &Ui_ConfigurationDialog::lineEdit_PIDI_V_min},
        {48, &Ui_ConfigurationDialog::lineEdit_PIDI_I_max},
        {49, &Ui_ConfigurationDialog::lineEdit_PIDI_I_min},
        {60, &Ui_ConfigurationDialog::lineEdit_PIDV_Kp_i},
        {61, &Ui_ConfigurationDialog::lineEdit_PIDV_Ki_i},
        {62, &Ui_ConfigurationDialog::lineEdit_PIDV_Kd_i},
        {63, &Ui_ConfigurationDialog::lineEdit_PIDV_Kp_v},
        {64, &Ui_ConfigurationDialog::lineEdit_PIDV_Ki_v},
        {65, &Ui_ConfigurationDialog::lineEdit_PIDV_Kd_v},
        {66, &Ui_ConfigurationDialog::lineEdit_PIDV_I_max},
        {67, &Ui_ConfigurationDialog::lineEdit_PIDV_I_min},
        {68, &Ui_ConfigurationDialog::lineEdit_PIDV_V_max},
        {69, &Ui_ConfigurationDialog::lineEdit_PIDV_V_min},
    }};
    return cells;
}

constexpr int CC_LOOP_MODE_CELL = 50;
constexpr int CV_LOOP_MODE_CELL = 70;

// The line edits in the key order of a PID configuration.
std::array<QLineEdit *, PIDConfig::KEY_COUNT> configEdits(Ui_ConfigurationDialog *ui)
{
    return {ui->lineEdit_PIDI_Kp_v,  ui->lineEdit_PIDI_Ki_v,  ui->lineEdit_PIDI_Kd_v,
            ui->lineEdit_PIDI_Kp_i,  ui->lineEdit_PIDI_Ki_i,  ui->lineEdit_PIDI_Kd_i,
            ui->lineEdit_PIDI_V_max, ui->lineEdit_PIDI_V_min, ui->lineEdit_PIDI_I_max,
            ui->lineEdit_PIDI_I_min, ui->lineEdit_PIDV_Kp_v,  ui->lineEdit_PIDV_Ki_v,
            ui->lineEdit_PIDV_Kd_v,  ui->lineEdit_PIDV_Kp_i,  ui->lineEdit_PIDV_Ki_i,
            ui->lineEdit_PIDV_Kd_i,  ui->lineEdit_PIDV_I_max, ui->lineEdit_PIDV_I_min,
            ui->lineEdit_PIDV_V_max, ui->lineEdit_PIDV_V_min};
}

// A PID configuration is a few hundred bytes. Anything far larger is not
// one, and reading it whole could stall the window or exhaust memory.
constexpr qint64 MAX_PID_CONFIG_BYTES = 1024 * 1024;

const QString JSON_ERROR = QStringLiteral("JSON error");

} // namespace

// ---- PID tab

void ConfigurationDialog::update_pid_tab()
{
    configurationDialogLogger->trace("update_pid_tab called");
    const ps_data data = worker_state::snapshot(psThread);
    for (const PidCell &row : pidCells())
        (ui->*row.edit)->setText(data.mem_values.value(row.cell));
    ui->checkBoxFastCCLoop->setChecked(data.mem_values.value(CC_LOOP_MODE_CELL) == QLatin1String("2"));
    ui->checkBoxFastCVLoop->setChecked(data.mem_values.value(CV_LOOP_MODE_CELL) == QLatin1String("1"));

    // Once every field holds a value read from the supply on this
    // connection, Save may write them back, unless the supply is in local
    // mode or a JSON configuration drives the tab.
    bool fresh = cellsReadThisConnection.contains(CC_LOOP_MODE_CELL)
                 && cellsReadThisConnection.contains(CV_LOOP_MODE_CELL);
    for (const PidCell &row : pidCells())
        fresh = fresh && cellsReadThisConnection.contains(row.cell);
    if (fresh)
        pidTabFilled = true;
    const bool local = isLocalControl(data);
    ui->save_PID_button->setEnabled(pidTabFilled && !local && !ui->groupBoxJSON->isChecked());
}

void ConfigurationDialog::holdPidSaveUntilFilled()
{
    if (!pidTabFilled)
        ui->save_PID_button->setEnabled(false);
}

void ConfigurationDialog::forgetPidTabContents()
{
    // A new connection may reach another supply: its values must be read
    // before the tab can be saved again.
    pidTabFilled = false;
    ui->save_PID_button->setEnabled(false);
}

void ConfigurationDialog::on_save_PID_button_clicked()
{
    configurationDialogLogger->trace("on_save_PID_button_clicked called");
    if (!psThread)
        return;
    for (const PidCell &row : pidCells())
        psThread->set_task(TASK_WRITE_MEMORY_CELL, QString::number(row.cell), (ui->*row.edit)->text());
    psThread->set_task(TASK_SAVE_MEMORY);
    for (const PidCell &row : pidCells())
        psThread->set_task(TASK_READ_MEMORY_CELL, QString::number(row.cell));
    psThread->set_task(TASK_READ_MEMORY_CELL, QString::number(CC_LOOP_MODE_CELL));
    psThread->set_task(TASK_READ_MEMORY_CELL, QString::number(CV_LOOP_MODE_CELL));
}

void ConfigurationDialog::updatePIDCCMode(int mode)
{
    configurationDialogLogger->trace("updatePIDCCMode called, mode = {}", mode);
    ui->checkBoxFastCCLoop->setChecked(mode != 0);
}

void ConfigurationDialog::updatePIDCVMode(int mode)
{
    configurationDialogLogger->trace("updatePIDCVMode called, mode = {}", mode);
    ui->checkBoxFastCVLoop->setChecked(mode != 0);
}

void ConfigurationDialog::on_pushButtonPIDCC_clicked()
{
    configurationDialogLogger->trace("on_pushButtonPIDCC_clicked called");
    showPIDImage(CC, ui->checkBoxFastCCLoop->isChecked());
}

void ConfigurationDialog::on_pushButtonPIDCV_clicked()
{
    configurationDialogLogger->trace("on_pushButtonPIDCV_clicked called");
    showPIDImage(CV, ui->checkBoxFastCVLoop->isChecked());
}

void ConfigurationDialog::showPIDImage(EnumPIDType PIDType, bool isFast)
{
    configurationDialogLogger->trace("showPIDImage called, PIDType = {}, isFast = {}",
                                     static_cast<int>(PIDType), isFast);
    if (pidDialog) {
        pidDialog->setTypeAndMode(PIDType, isFast);
        return;
    }
    pidDialog = new PIDdialog(this);
    pidDialog->setWindowModality(Qt::NonModal);
    pidDialog->setTypeAndMode(PIDType, isFast);
    connect(pidDialog, &QDialog::finished, this, &ConfigurationDialog::on_ConfigurationDialog_finished);
    // Beside this window, or as near to it as keeps it on the screen.
    screen_fit::moveInside(pidDialog, QPoint(pos().x() + width() + 10, pos().y()));
    pidDialog->raise();
    pidDialog->show();
}

void ConfigurationDialog::on_checkBoxFastCVLoop_clicked(bool checked)
{
    configurationDialogLogger->trace("on_checkBoxFastCVLoop_clicked called, checked = {}", checked);
    if (pidDialog)
        pidDialog->setMode(CV, checked);
}

void ConfigurationDialog::on_checkBoxFastCCLoop_clicked(bool checked)
{
    configurationDialogLogger->trace("on_checkBoxFastCCLoop_clicked called, checked = {}", checked);
    if (pidDialog)
        pidDialog->setMode(CC, checked);
}

void ConfigurationDialog::on_pushButtonDefaultPIDLimits_clicked()
{
    configurationDialogLogger->trace("on_pushButtonDefaultPIDLimits_clicked called");
    const int connections = PCONNECTIONS();
    if (connections < 1)
        return;

    const ps_data data = worker_state::snapshot(psThread);
    const double ratedVmin = data.voltage_min.toDouble();
    const double ratedVmax = data.voltage_max.toDouble();
    const double ratedImin = data.current_min.toDouble();
    const double ratedImax = data.current_max.toDouble();

    double vmin = 0.0;
    double imin = 0.0;
    if (data.model_type == QLatin1String("Monopolar")) {
        vmin = -1.1;
        imin = -1.1;
    } else {
        vmin = ratedVmin - 0.1;
        imin = ratedImin - 0.1;
    }
    const double vmax = ratedVmax + 0.1;
    double imax = ratedImax + 0.1;
    // Parallel units share the current; the voltage is the same on each.
    imin = imin / connections;
    imax = imax / connections;

    const QString vminText = QString::number(vmin, 'g', 6);
    const QString vmaxText = QString::number(vmax, 'g', 6);
    const QString iminText = QString::number(imin, 'g', 6);
    const QString imaxText = QString::number(imax, 'g', 6);
    ui->lineEdit_PIDI_V_min->setText(vminText);
    ui->lineEdit_PIDI_V_max->setText(vmaxText);
    ui->lineEdit_PIDI_I_min->setText(iminText);
    ui->lineEdit_PIDI_I_max->setText(imaxText);
    ui->lineEdit_PIDV_V_min->setText(vminText);
    ui->lineEdit_PIDV_V_max->setText(vmaxText);
    ui->lineEdit_PIDV_I_min->setText(iminText);
    ui->lineEdit_PIDV_I_max->setText(imaxText);
}

void ConfigurationDialog::closePidDialog()
{
    // This also runs from the diagram window's own finished(): the window is
    // released once that signal has returned, never from inside it. The
    // member is cleared first so that the close below, which can finish the
    // window again, finds nothing left to close.
    PIDdialog *dialog = pidDialog;
    pidDialog = nullptr;
    if (dialog) {
        dialog->close();
        dialog->deleteLater();
    }
}

// ---- JSON PID configuration list

bool ConfigurationDialog::loadPIDConfig(QString fileName, bool isToApplt)
{
    configurationDialogLogger->trace("loadPIDConfig called, fileName = {}, isToApplt = {}", fileName,
                                     isToApplt);
    lastPidConfigUnread = false;
    if (fileName.isEmpty()) {
        jsonError(fileName + QStringLiteral(" is empty."));
        return false;
    }
    pidConfigFileName = fileName;
    QByteArray bytes;
    const document_file::Result read = document_file::read(fileName, MAX_PID_CONFIG_BYTES, &bytes);
    lastPidConfigUnread = read.status == document_file::Status::NotOpened
                          || read.status == document_file::Status::Failed;
    if (read.status == document_file::Status::NotOpened) {
        configurationDialogLogger->warn("Cannot open the PID configuration {}: {}", fileName, read.reason);
        jsonError(QStringLiteral("Couldn't open ") + fileName + QStringLiteral("."));
        return false;
    }
    if (!read.ok())
        configurationDialogLogger->warn("Cannot read the PID configuration {}: {}", fileName, read.reason);
    const QJsonDocument doc = read.ok() ? QJsonDocument::fromJson(bytes) : QJsonDocument();
    if (doc.isNull()) {
        jsonError(QStringLiteral("Couldn't parse ") + fileName + QStringLiteral("."));
        return false;
    }

    PIDConfig config(std::array<QString, PIDConfig::KEY_COUNT>{});
    QString problem;
    if (!config.read(doc.object(), isToApplt, collectedJsonErrors ? &problem : nullptr)) {
        if (collectedJsonErrors)
            jsonError(problem);
        return false;
    }
    if (isToApplt) {
        const auto edits = configEdits(ui);
        const auto values = config.values();
        for (size_t i = 0; i < edits.size(); ++i)
            edits[i]->setText(values[i]);
    }
    return true;
}

void ConfigurationDialog::appendPIDJsonFileToCombobox(QString droppedFile)
{
    configurationDialogLogger->trace("appendPIDJsonFileToCombobox called, droppedFile = {}", droppedFile);
    if (!loadPIDConfig(droppedFile, false))
        return;
    if (pidConfigFiles.contains(droppedFile)) {
        jsonError(QStringLiteral("File ") + droppedFile + QStringLiteral(" already exists."));
        return;
    }
    pidConfigFiles.append(droppedFile);
    // Readable again: from now on it is written where it is shown.
    forgetHeldPidConfig(droppedFile);
    QString shown = droppedFile;
    shown.remove(QStringLiteral(".json"));
    ui->comboBoxPIDConfig->addItem(QFileInfo(shown).fileName());
    ui->comboBoxPIDConfig->setCurrentIndex(ui->comboBoxPIDConfig->count() - 1);
    // The list read at start is already in the configuration file.
    if (!collectedJsonErrors)
        saveConfigList();
}

void ConfigurationDialog::forgetHeldPidConfig(const QString &path)
{
    heldPidConfigFiles.erase(std::remove_if(heldPidConfigFiles.begin(), heldPidConfigFiles.end(),
                                            [&](const HeldPidConfig &held) { return held.path == path; }),
                             heldPidConfigFiles.end());
}

void ConfigurationDialog::jsonError(const QString &text)
{
    if (collectedJsonErrors)
        collectedJsonErrors->append(text);
    else
        message_box::warning(this, JSON_ERROR, text);
}

void ConfigurationDialog::loadConfigList(const QStringList &paths)
{
    QStringList errors;
    collectedJsonErrors = &errors;
    QSet<QString> held;
    for (const QString &path : paths) {
        configurationDialogLogger->info("Trying to append file {}", path);
        appendPIDJsonFileToCombobox(path);
        // A file that cannot be read now (a drive not mounted, a file moved)
        // is not shown, but its path stays in the list written back, in its
        // place, so one start without it does not erase it.
        if (lastPidConfigUnread && !pidConfigFiles.contains(path) && !held.contains(path)) {
            held.insert(path);
            configurationDialogLogger->info("The file {} cannot be read now; it stays in the list", path);
            heldPidConfigFiles.append({pidConfigFiles.isEmpty() ? QString() : pidConfigFiles.last(), path});
        }
    }
    collectedJsonErrors = nullptr;
    if (errors.isEmpty())
        return;

    // A long broken list must not open one box per line before the program
    // even shows its window: the first few, then how many there are.
    constexpr int SHOWN = 5;
    QStringList text = errors.mid(0, SHOWN);
    if (errors.size() > SHOWN)
        text << tr("... and %1 more (%2 in all).").arg(errors.size() - SHOWN).arg(errors.size());
    message_box::warning(this, JSON_ERROR, text.join(QLatin1Char('\n')));
}

void ConfigurationDialog::on_comboBoxPIDConfig_currentIndexChanged(int index)
{
    configurationDialogLogger->trace("on_comboBoxPIDConfig_currentIndexChanged called, indexx = {}", index);
    if (!ui->groupBoxJSON->isChecked() || index < 0 || index >= pidConfigFiles.size())
        return;
    if (loadPIDConfig(pidConfigFiles.at(index), true))
        on_save_PID_button_clicked();
}

void ConfigurationDialog::on_groupBoxJSON_clicked()
{
    configurationDialogLogger->trace("on_groupBoxJSON_clicked called");
    const bool ticked = ui->groupBoxJSON->isChecked();
    setAcceptDrops(ticked);

    ui->comboBoxPIDConfig->setEnabled(ticked);
    ui->pushButtonPIDRemoveConfig->setEnabled(ticked);
    ui->pushButtonPIDRemoveAllConfig->setEnabled(ticked);

    ui->PID_I->setEnabled(!ticked);
    ui->PID_V->setEnabled(!ticked);
    ui->pushButtonDefaultPIDLimits->setEnabled(!ticked);
    ui->pushButtonPIDConfigExport->setEnabled(!ticked);
    // Manual saving comes back only for fields that hold the supply's values.
    ui->save_PID_button->setEnabled(!ticked && pidTabFilled);

    if (ticked)
        on_comboBoxPIDConfig_currentIndexChanged(ui->comboBoxPIDConfig->currentIndex());
}

void ConfigurationDialog::on_pushButtonPIDRemoveConfig_clicked()
{
    configurationDialogLogger->trace("on_pushButtonPIDRemoveConfig_clicked called");
    const int index = ui->comboBoxPIDConfig->currentIndex();
    if (index < 0 || index >= pidConfigFiles.size())
        return;
    // The paths held back after the removed entry move up behind the one
    // before it.
    const QString removed = pidConfigFiles.at(index);
    const QString before = index > 0 ? pidConfigFiles.at(index - 1) : QString();
    for (HeldPidConfig &held : heldPidConfigFiles) {
        if (held.after == removed)
            held.after = before;
    }
    pidConfigFiles.removeAt(index);
    ui->comboBoxPIDConfig->removeItem(index);
    if (!pidConfigFiles.isEmpty())
        ui->comboBoxPIDConfig->setCurrentIndex(0);
    saveConfigList();
}

void ConfigurationDialog::on_pushButtonPIDRemoveAllConfig_clicked()
{
    configurationDialogLogger->trace("on_pushButtonPIDRemoveAllConfig_clicked called");
    // All means the paths held back as well.
    pidConfigFiles.clear();
    heldPidConfigFiles.clear();
    ui->comboBoxPIDConfig->clear();
    saveConfigList();
}

void ConfigurationDialog::on_pushButtonPIDConfigExport_clicked()
{
    configurationDialogLogger->trace("on_pushButtonPIDConfigExport_clicked called");
    const QString name = prompts::getSaveFileName(this, tr("Save PID's config"), pidConfigFileName,
                                                         QStringLiteral("*.json"));
    if (name.isEmpty())
        return;
    pidConfigFileName = name;

    std::array<QString, PIDConfig::KEY_COUNT> values;
    const auto edits = configEdits(ui);
    for (size_t i = 0; i < edits.size(); ++i)
        values[i] = edits[i]->text();
    QJsonObject object;
    PIDConfig(values).write(object);
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);

    // Written as a whole or not at all, so a failed export never leaves a
    // truncated file that would later be offered as a configuration.
    const document_file::Result written = document_file::write(name, text);
    if (!written.ok()) {
        configurationDialogLogger->error("Cannot write the PID configuration {}: {}", name, written.reason);
        const QString what = written.status == document_file::Status::NotOpened ? QStringLiteral("Couldn't open ")
                                                                                 : QStringLiteral("Couldn't write ");
        message_box::warning(this, JSON_ERROR, what + name + QStringLiteral("."));
        return;
    }
    appendPIDJsonFileToCombobox(name);
}

void ConfigurationDialog::dragEnterEvent(QDragEnterEvent *event)
{
    configurationDialogLogger->trace("dragEnterEvent called");
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty()) {
        event->ignore();
        return;
    }
    for (const QUrl &url : urls) {
        if (!url.toString().endsWith(QLatin1String(".json"))) {
            event->ignore();
            return;
        }
    }
    event->accept();
}

void ConfigurationDialog::dropEvent(QDropEvent *event)
{
    configurationDialogLogger->trace("dropEvent called");
    // A URL that is not a local file gives an empty path, which the load
    // refuses with its message.
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl &url : urls)
        appendPIDJsonFileToCombobox(url.toLocalFile());
    event->acceptProposedAction();
}
