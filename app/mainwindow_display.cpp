// The main window's picture of the supply: readings, state indicators, the
// identity panel, the mode combos, set-point ranges and the fault window.
// Every slot here only displays what the worker reported; none of them queues
// a command except the fault button's read of the interlock names.

#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "app/faultdialog.h"
#include "widgets/worker_state.h"
#include "console/consoledialog.h"
#include "device/ps_data.h"
#include "device/ps_task.h"
#include "device/ps_thread.h"
#include "logging/loggers.h"

#include <QAbstractSocket>
#include <QSignalBlocker>

#include <cmath>

namespace {

constexpr char kNeutral[] = "background-color:rgba(235, 235, 255, 255)";
constexpr char kYellow[] = "background-color:rgb(236, 236, 0)";
constexpr char kGreen[] = "background-color:rgba(30, 250, 30, 255)";
constexpr char kRed[] = "background-color:rgba(255, 126, 126, 255)";

// Bits of the status word.
constexpr quint32 kOutputOn = 0x1;
constexpr quint32 kControlPlaceMask = 0xC;
constexpr quint32 kLocalControl = 0x4;
constexpr quint32 kSetpointLock = 0xC0;
constexpr quint32 kPolarityInverted = 0x200;
constexpr quint32 kWaitForOff = 0x2000;

// Update-mode combo items that depend on the supply.
constexpr int kUpmodeAnalogIndex = 1;
constexpr int kUpmodeSfpIndex = 3;
// Item flags live in this role of the combo's model: selectable and enabled,
// or nothing.
constexpr int kItemFlagsRole = Qt::UserRole - 1;
constexpr int kItemEnabled = Qt::ItemIsSelectable | Qt::ItemIsEnabled;

// Set-point pages of stackedWidget_Set.
constexpr int kPageCurrent = 0;
constexpr int kPageVoltage = 1;
constexpr int kPageWaveform = 2;

bool hasPolarityInverter(const ps_data &data)
{
    return data.capabilities.contains(QLatin1String("POLARITY_INVERTER"));
}

// A limit as the spin boxes take it. Text that is no finite number counts as
// 0, so a garbled reply can never put NaN or infinity into a range (and from
// there into a set-point).
double limitValue(const QString &text)
{
    bool ok = false;
    const float value = text.toFloat(&ok);
    return ok && std::isfinite(value) ? double(value) : 0.0;
}

// The integral part of a rating as the supply wrote it: "20.000" gives "20".
QString ratingText(const QString &text)
{
    const int dot = text.indexOf(QLatin1Char('.'));
    return dot < 0 ? text : text.left(dot);
}

QString averageText(const QSharedPointer<MovingAverage> &average, int decimals)
{
    return average ? average->toString(decimals) : QString::number(0.0, 'f', decimals);
}

} // namespace

void MainWindow::update_window(ps_data data)
{
    mainWindowLogger->trace("update_window called");

    // The worker ticks on until the unconnected state has stopped it, so a
    // few readings may arrive after that state; showing them would enable
    // the panels again for a supply that is gone.
    if (socketState != QAbstractSocket::ConnectedState)
        return;

    // Acts once per connection, at its first reading. It may stop the worker.
    checkFirmware();
    if (socketState != QAbstractSocket::ConnectedState)
        return;

    const ps_data current = worker_state::snapshot(psThread);
    if (faultDialog->isVisible())
        faultDialog->setFaults(current.fault_regs);

    // Readings; power is the product of the two numbers as shown. A field
    // this connection's supply has not answered yet keeps what the window
    // showed at connect.
    const bool answered =
        !data.current.isEmpty() || !data.voltage.isEmpty() || !data.status.isEmpty();
    if (answered) {
        const QString currentText = averageText(data.current_avg, 4);
        const QString voltageText = averageText(data.voltage_avg, 4);
        ui->current_display_label->setText(currentText);
        ui->voltage_display_label->setText(voltageText);
        ui->power_display_label->setText(
            QString::number(currentText.toDouble() * voltageText.toDouble(), 'f', 4));
    }

    const quint32 status = data.status_reg;
    const bool outputOn = status & kOutputOn;

    if (answered) {
        if ((status & kControlPlaceMask) == kLocalControl) {
            ui->loc_rem_label->setText(QStringLiteral("Local"));
            ui->loc_rem_label->setStyleSheet(kYellow);
        } else {
            ui->loc_rem_label->setText(QStringLiteral("Remote"));
            ui->loc_rem_label->setStyleSheet(kNeutral);
        }

        if (status & kWaitForOff) {
            ui->on_off_label->setText(QStringLiteral("WAIT FOR OFF"));
            ui->on_off_label->setStyleSheet(kYellow);
        } else if (outputOn) {
            ui->on_off_label->setText(QStringLiteral("ON"));
            ui->on_off_label->setStyleSheet(kGreen);
        } else {
            ui->on_off_label->setText(QStringLiteral("OFF"));
            ui->on_off_label->setStyleSheet(kNeutral);
        }
    }

    // The record starts with "0" in every fault register, so before this
    // connection's supply has answered them that "0" says nothing: the
    // button keeps what it showed at connect until the first fault read.
    if (faultsReadOnConnection) {
        if (data.fault_regs[0] != 0) {
            ui->fault_pushButton->setText(QStringLiteral("YES"));
            ui->fault_pushButton->setStyleSheet(kRed);
        } else {
            ui->fault_pushButton->setText(QStringLiteral("NO"));
            ui->fault_pushButton->setStyleSheet(kNeutral);
        }
    }

    const bool polarityInverter = hasPolarityInverter(data);
    if (isLocalControl(data)) {
        // Local control, or a control place the supply does not allow from here.
        ui->groupBox_Controls->setEnabled(false);
        ui->groupBox_RegulationMode->setEnabled(false);
        ui->stackedWidget_Set->setEnabled(false);
    } else {
        ui->groupBox_Controls->setEnabled(true);
        ui->groupBox_RegulationMode->setEnabled(true);
        enableRegulationMode(!outputOn);
        ui->stackedWidget_Set->setEnabled(outputOn);
        if (polarityInverter) {
            ui->checkBoxDirectPolarity->show();
            ui->labelPolairytInverter->show();
            ui->buttonPolarityInverter->show();
        } else {
            ui->checkBoxDirectPolarity->hide();
            ui->checkBoxDirectPolarity->setChecked(false);
            ui->labelPolairytInverter->hide();
            ui->buttonPolarityInverter->hide();
        }
    }

    if ((status & kSetpointLock) == kSetpointLock)
        ui->stackedWidget_Set->setEnabled(false);

    if (polarityInverter) {
        if (status & kPolarityInverted) {
            ui->buttonPolarityInverter->setText(QStringLiteral("INVERTING"));
            ui->buttonPolarityInverter->setStyleSheet(kGreen);
        } else {
            ui->buttonPolarityInverter->setText(QStringLiteral("NORMAL"));
            ui->buttonPolarityInverter->setStyleSheet(kNeutral);
        }
    }
}

void MainWindow::update_model(ps_data data)
{
    mainWindowLogger->trace("update_model called");

    // Identity and ratings the supply has not given on this connection stay
    // as the window showed them at connect.
    if (!data.model_complete.isEmpty()) {
        ui->model_label->setText(worker_state::supplyText(data.model_complete));
        ui->type_label->setText(data.model_type);
        mainWindowLogger->debug("model_label = {}, type_label = {}",
                                worker_state::supplyText(data.model_complete),
                                data.model_type);
    }

    if (!data.current_max.isEmpty() || !data.voltage_max.isEmpty()) {
        const QString description =
            worker_state::supplyText(ratingText(data.current_max)) + QStringLiteral("A / ")
            + worker_state::supplyText(ratingText(data.voltage_max)) + QStringLiteral("V");
        ui->description_label->setText(description);
        mainWindowLogger->debug("description_label = {}", description);
    }

    // Narrowing a range moves a value outside it to the nearest bound; the
    // spin boxes' change handlers then store that value as the set-point, so
    // what is shown is always what Set sends.
    if (data.model_type == QLatin1String("Monopolar") && !hasPolarityInverter(data)) {
        mainWindowLogger->debug("Monopolar limits are set");
        ui->current_spin->setRange(0.0, limitValue(data.current_max));
        ui->voltage_spin->setMinimum(0.0);
    } else {
        mainWindowLogger->debug("Bipolar limits are set");
        ui->current_spin->setRange(limitValue(data.current_min), limitValue(data.current_max));
        ui->voltage_spin->setMinimum(limitValue(data.voltage_min));
    }
    ui->voltage_spin->setMaximum(limitValue(data.voltage_max));

    faultDialog->setModel(data);
    consoleDialog->updateCommandList(data);

    ui->comboBox_Upmode->setItemData(
        kUpmodeAnalogIndex, data.capabilities.contains(QLatin1String("AIN")) ? kItemEnabled : 0,
        kItemFlagsRole);
    ui->comboBox_Upmode->setItemData(
        kUpmodeSfpIndex, data.model == QLatin1String("KORV-MX") ? kItemEnabled : 0, kItemFlagsRole);
}

void MainWindow::update_upmode(ps_data data)
{
    mainWindowLogger->trace("update_upmode called");

    int index = 0;
    if (data.update_mode == QLatin1String("NORMAL")) {
        mainWindowLogger->debug("Set UPMODE_NORMAL_INDEX");
    } else if (data.update_mode == QLatin1String("ANALOG")) {
        mainWindowLogger->debug("Set UPMODE_AIN_INDEX");
        index = 1;
    } else if (data.update_mode == QLatin1String("WAVEFORM")) {
        mainWindowLogger->debug("Set UPMOD_WAVEFORM_INDEX");
        index = 2;
    } else if (data.update_mode == QLatin1String("SFP")) {
        mainWindowLogger->debug("Set SFP_INDEX");
        index = 3;
    }
    const QSignalBlocker blocker(ui->comboBox_Upmode);
    ui->comboBox_Upmode->setCurrentIndex(index);
}

void MainWindow::update_float_mode(ps_data data)
{
    mainWindowLogger->trace("update_float_mode called");
    const QSignalBlocker blocker(ui->comboBoxFloatMode);
    ui->comboBoxFloatMode->setCurrentIndex(data.float_mode == QLatin1String("N") ? 0 : 1);
}

void MainWindow::update_trigger_mode(ps_data data)
{
    mainWindowLogger->trace("trigger_mode_changed called");

    const QSignalBlocker blocker(ui->comboBox_TriggerMode);
    if (!supportsTrigger(data)) {
        ui->comboBox_TriggerMode->setCurrentIndex(0);
        ui->comboBox_TriggerMode->setEnabled(false);
        return;
    }
    int index = 0;
    if (data.trigger_mode == QLatin1String("POS"))
        index = 1;
    else if (data.trigger_mode == QLatin1String("NEG"))
        index = 2;
    else if (data.trigger_mode == QLatin1String("BOTH"))
        index = 3;
    ui->comboBox_TriggerMode->setEnabled(true);
    ui->comboBox_TriggerMode->setCurrentIndex(index);
}

void MainWindow::update_loop_mode(ps_data data)
{
    mainWindowLogger->trace("update_loop_mode called");
    // Like update_window: a late reading must not enable the set-point panel
    // of a closed connection.
    if (socketState != QAbstractSocket::ConnectedState)
        return;

    const bool voltageLoop = data.loop_mode == QLatin1String("V");
    mainWindowLogger->debug("Set index for loop mode to {}", voltageLoop);
    {
        const QSignalBlocker blocker(ui->comboBox_Loop);
        ui->comboBox_Loop->setCurrentIndex(voltageLoop ? 1 : 0);
    }

    int page = kPageCurrent;
    if (data.update_mode == QLatin1String("WAVEFORM"))
        page = kPageWaveform;
    else if (voltageLoop)
        page = kPageVoltage;
    mainWindowLogger->debug("stackedWidget_Set set to {}", page);
    ui->stackedWidget_Set->setCurrentIndex(page);

    ui->stackedWidget_Set->setEnabled(ui->comboBox_Upmode->currentIndex() != kUpmodeAnalogIndex
                                      && (data.status_reg & kOutputOn));
}

void MainWindow::update_id(ps_data data)
{
    mainWindowLogger->trace("update_id called");
    ui->id_label->setText(worker_state::supplyText(data.ID));
}

void MainWindow::update_temperature(ps_data data)
{
    mainWindowLogger->trace("update_temperature called");
    faultDialog->setTemperature(averageText(data.temperature_avg, 1));
}

void MainWindow::update_leakage_current(ps_data data)
{
    mainWindowLogger->trace("update_leakage_current called");
    faultDialog->setEarthLeak(averageText(data.leakage_current_avg, 2));
}

void MainWindow::update_limits(ps_data)
{
    // The limits take effect through update_model.
    mainWindowLogger->trace("update_limits called");
}

void MainWindow::updateDirectPolarity()
{
    mainWindowLogger->trace("updateDirectPolarity called");
    const ps_data current = worker_state::snapshot(psThread);
    ui->checkBoxDirectPolarity->setChecked(current.polarity == QLatin1String("DIRECT"));
}

void MainWindow::on_fault_pushButton_clicked()
{
    mainWindowLogger->trace("on_fault_pushButton_clicked called");
    if (socketState != QAbstractSocket::ConnectedState)
        return;

    // Refresh the names of external interlocks 1 and 2 (3 and 4 where the
    // model has them); the fault window shows them with the next identity read.
    psThread->set_task(TASK_READ_MEMORY_CELL, QStringLiteral("93"));
    psThread->set_task(TASK_READ_MEMORY_CELL, QStringLiteral("95"));
    const ps_data current = worker_state::snapshot(psThread);
    if (current.model == QLatin1String("TELU") || current.model == QLatin1String("KORV-MX-3T4")) {
        psThread->set_task(TASK_READ_MEMORY_CELL, QStringLiteral("97"));
        psThread->set_task(TASK_READ_MEMORY_CELL, QStringLiteral("99"));
    }
    faultDialog->show();
}
