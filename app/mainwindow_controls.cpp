/*
 * Turns the main window's buttons, spin boxes and mode combos into tasks queued on psThread, and
 * keeps the slew-rate spin boxes' ranges in step with what the supply reports. Set and ramp slots
 * queue their set-point task and then a slew-rate task that carries the matching spin box's rate
 * as text. Mode combos act only while connected; each queues its change, then a memory save, then
 * a read of that mode back. The flags maxSlewRateIKnown and maxSlewRateVKnown decide whether a
 * start rate may still widen a spin box's maximum.
 */
#include "app/mainwindow.h"

#include <QAbstractSocket>
#include <QMessageBox>

#include "widgets/worker_state.h"
#include "widgets/message_box.h"
#include "device/ps_task.h"
#include "device/ps_thread.h"
#include "logging/loggers.h"
#include "ui_mainwindow.h"

namespace {

QString rateText(double rate)
{
    // Six significant digits in the shortest form: 0.5 gives "0.5" and 1234567.0 gives
    // "1.23457e+06".
    return QString::number(rate, 'g', 6);
}

// Reads a slew rate the supply reported; false when it is no number.
bool readRate(const QString &text, double *rate)
{
    bool ok = false;
    *rate = text.toDouble(&ok);
    return ok;
}

} // namespace

void MainWindow::on_on_button_clicked()
{
    mainWindowLogger->trace("on_on_button_clicked called");
    psThread->set_task(TASK_MODULE_ON);
}

void MainWindow::on_off_button_clicked()
{
    mainWindowLogger->trace("on_off_button_clicked called");
    const ps_data data = worker_state::snapshot(psThread);
    if (data.status_reg & 0x2000) {
        // The supply is already bringing its output down; forcing it off now
        // may damage it, so the operator must confirm.
        const auto answer = message_box::warning(
            this, "DANGER, FORCED OFF",
            "Are you sure to force OFF? The power supply is regulating output to put module in "
            "OFF, this can DAMAGE the unit.",
            QMessageBox::Yes | QMessageBox::No);
        // Any answer other than Yes queues nothing, so the supply keeps winding down by itself.
        if (answer != QMessageBox::Yes)
            return;
    }
    psThread->set_task(TASK_MODULE_OFF);
}

void MainWindow::on_reset_button_clicked()
{
    mainWindowLogger->trace("on_reset_button_clicked called");
    psThread->set_task(TASK_MODULE_RESET);
}

void MainWindow::on_set_current_button_clicked()
{
    mainWindowLogger->trace("on_set_current_button_clicked called");
    psThread->set_task(TASK_SET_CURRENT);
    // The set-point task is queued first, then the slew rate taken from the spin box at the moment
    // of the click.
    psThread->set_task(TASK_SET_SLEW_RATE_I, rateText(ui->doubleSpinBoxSlewRateCurrent->value()));
}

void MainWindow::on_ramp_current_button_clicked()
{
    mainWindowLogger->trace("on_ramp_current_button_clicked called");
    // Ramp stores the spin value itself before queueing, rather than relying only on the
    // value-changed handler having run.
    psThread->set_current(ui->current_spin->value());
    psThread->set_task(TASK_RAMP_CURRENT);
    psThread->set_task(TASK_SET_SLEW_RATE_I, rateText(ui->doubleSpinBoxSlewRateCurrent->value()));
}

void MainWindow::on_set_voltage_button_clicked()
{
    mainWindowLogger->trace("on_set_voltage_button_clicked called");
    psThread->set_task(TASK_SET_VOLTAGE);
    psThread->set_task(TASK_SET_SLEW_RATE_V, rateText(ui->doubleSpinBoxSlewRateVoltage->value()));
}

void MainWindow::on_ramp_voltage_button_clicked()
{
    mainWindowLogger->trace("on_ramp_voltage_button_clicked called");
    psThread->set_voltage(ui->voltage_spin->value());
    psThread->set_task(TASK_RAMP_VOLTAGE);
    psThread->set_task(TASK_SET_SLEW_RATE_V, rateText(ui->doubleSpinBoxSlewRateVoltage->value()));
}

void MainWindow::on_current_spin_valueChanged(double value)
{
    mainWindowLogger->trace("on_current_spin_valueChanged called");
    psThread->set_current(value);
}

void MainWindow::on_voltage_spin_valueChanged(double value)
{
    mainWindowLogger->trace("on_voltage_spin_valueChanged called, voltage_set = {}", value);
    psThread->set_voltage(value);
}

void MainWindow::on_comboBox_Loop_currentIndexChanged(int index)
{
    mainWindowLogger->trace("regulation_mode_changed called, index = {}", index);
    if (!isModeChangeAllowed())
        return;
    const ps_data data = worker_state::snapshot(psThread);
    const bool voltageLoop = data.loop_mode == "V";
    // Index 0 stands for the current loop and index 1 for the voltage loop; choosing the loop the
    // supply already reports queues nothing.
    if ((index == 0 && !voltageLoop) || (index == 1 && voltageLoop)) {
        mainWindowLogger->debug("Index is not set for loop mode V or I");
        return;
    }
    if (index == 0) {
        mainWindowLogger->debug("Set LOOP_I_INDEX");
        psThread->set_task(TASK_SET_LOOP_CURRENT);
    } else if (index == 1) {
        mainWindowLogger->debug("Set LOOP_V_INDEX");
        psThread->set_task(TASK_SET_LOOP_VOLTAGE);
    } else {
        mainWindowLogger->error("Invalid index for loop mode");
    }
    // Save and read are queued even after an invalid index, so the combo is reset to the mode the
    // supply actually holds.
    psThread->set_task(TASK_SAVE_MEMORY);
    psThread->set_task(TASK_READ_LOOP_MODE);
}

void MainWindow::on_comboBox_Upmode_currentIndexChanged(int index)
{
    mainWindowLogger->trace("upmode_changed called, index = {}", index);
    if (!isModeChangeAllowed())
        return;
    switch (index) {
    case 0:
        mainWindowLogger->debug("Set UPMODE_NORMAL_INDEX");
        psThread->set_task(TASK_SET_UPMODE_NORMAL);
        break;
    case 1:
        mainWindowLogger->debug("Set UPMODE_AIN_INDEX");
        psThread->set_task(TASK_SET_UPMODE_ANALOG);
        break;
    case 2:
        mainWindowLogger->debug("Set UPMOD_WAVEFORM_INDEX");
        psThread->set_task(TASK_SET_UPMODE_WAVEFORM);
        break;
    case 3:
        mainWindowLogger->debug("Set UPMOD_SFP_INDEX");
        psThread->set_task(TASK_SET_UPMODE_SFP);
        break;
    // An unknown index queues no change, but the save and the read still follow.
    default:
        break;
    }
    psThread->set_task(TASK_SAVE_MEMORY);
    psThread->set_task(TASK_READ_UPDATE_MODE);
}

void MainWindow::on_comboBox_TriggerMode_currentIndexChanged(int index)
{
    mainWindowLogger->trace("on_comboBox_TriggerMode_currentIndexChanged called, index = {}",
                            index);
    if (!isModeChangeAllowed())
        return;
    const ps_data data = worker_state::snapshot(psThread);
    if (!supportsTrigger(data))
        return;
    // The combo index selects the word sent: index 2 sends "NEG". Any index outside 0 to 3 sends
    // none, and the save and read still run.
    static const char *const modes[] = {"OFF", "POS", "NEG", "BOTH"};
    if (index >= 0 && index <= 3)
        psThread->set_task(TASK_SET_TRIGGER, modes[index]);
    psThread->set_task(TASK_SAVE_MEMORY);
    psThread->set_task(TASK_READ_TRIGGER);
}

void MainWindow::on_comboBoxFloatMode_currentIndexChanged(int index)
{
    mainWindowLogger->trace("on_comboBoxFloatMode_currentIndexChanged called, index = {}", index);
    if (!isModeChangeAllowed())
        return;
    // Index 0 sends "N"; any other index sends "F".
    psThread->set_task(TASK_SET_FLOAT_MODE, index == 0 ? "N" : "F");
    psThread->set_task(TASK_SAVE_MEMORY);
    psThread->set_task(TASK_READ_FLOAT_MODE);
}

// The supply's maxima arrive with the poll, after the start rates that are
// read once at connect. A start rate above the spin box's maximum therefore
// raises that maximum until the supply's own arrives, so the rate shown (and
// sent back by Set) is never a clamped one.

void MainWindow::updateMaxSlewRateI(ps_data data)
{
    double maximum = 0.0;
    // A reply that is not a number leaves the known flag false, so a start rate can still widen
    // the range.
    if (!readRate(data.max_slew_rate_I, &maximum))
        return;
    maxSlewRateIKnown = true;
    // Setting the maximum only on a change avoids touching the spin box on every poll that repeats
    // the same value.
    if (maximum != ui->doubleSpinBoxSlewRateCurrent->maximum())
        ui->doubleSpinBoxSlewRateCurrent->setMaximum(maximum);
}

void MainWindow::updateMaxSlewRateV(ps_data data)
{
    double maximum = 0.0;
    if (!readRate(data.max_slew_rate_V, &maximum))
        return;
    maxSlewRateVKnown = true;
    if (maximum != ui->doubleSpinBoxSlewRateVoltage->maximum())
        ui->doubleSpinBoxSlewRateVoltage->setMaximum(maximum);
}

void MainWindow::updateInitialSlewRateI(ps_data data)
{
    double rate = 0.0;
    if (!readRate(data.slew_rate_I, &rate))
        return;
    // Before the supply's maximum is known, a start rate of 25 with a spin maximum of 10 raises
    // the maximum to 25. Once the maximum is known, setValue clamps the rate to it instead.
    if (!maxSlewRateIKnown && rate > ui->doubleSpinBoxSlewRateCurrent->maximum())
        ui->doubleSpinBoxSlewRateCurrent->setMaximum(rate);
    ui->doubleSpinBoxSlewRateCurrent->setValue(rate);
}

void MainWindow::updateInitialSlewRateV(ps_data data)
{
    double rate = 0.0;
    if (!readRate(data.slew_rate_V, &rate))
        return;
    // The same rule as for current: for example, a start rate of 25 over a maximum of 10 widens
    // the range only while the voltage maximum is still unknown.
    if (!maxSlewRateVKnown && rate > ui->doubleSpinBoxSlewRateVoltage->maximum())
        ui->doubleSpinBoxSlewRateVoltage->setMaximum(rate);
    ui->doubleSpinBoxSlewRateVoltage->setValue(rate);
}

bool MainWindow::isModeChangeAllowed() const
{
    // A mode changed with no supply is not kept for the next one: the
    // operator sets it again once connected.
    return socketState == QAbstractSocket::ConnectedState;
}

void MainWindow::enableRegulationMode(bool isEnabled)
{
    // update_window passes false while the output is on, so the loop and float modes can change
    // only with the output off.
    ui->comboBox_Loop->setEnabled(isEnabled);
    ui->comboBoxFloatMode->setEnabled(isEnabled);
    ui->comboBox_Upmode->setEnabled(true);
}
