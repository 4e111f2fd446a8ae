// The General information tab and the Interlocks and Limits tab.

#include "config/configurationdialog.h"

#include "device/ps_task.h"
#include "device/ps_thread.h"
#include "logging/loggers.h"
#include "ui_configurationdialog.h"
#include "widgets/worker_state.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPair>
#include <QSpinBox>
#include <QToolBox>
#include <QVector>

namespace {

// Page of toolBox_Limits that holds the quench parameters.
constexpr int QUENCH_PAGE = 3;

// Memory cells shown on the General tab.
const QVector<int> generalCells = {2, 9, 30, 130};

bool hasFourInterlocks(const QString &model)
{
    return model == QLatin1String("TELU") || model == QLatin1String("KORV-MX-3T4");
}

bool hasQuench(const QString &model)
{
    return model == QLatin1String("KORV-MX-3T4");
}

QString cellText(const ps_data &data, int cell)
{
    return cell >= 0 && cell < data.mem_values.size() ? data.mem_values.at(cell) : QString();
}

// A delay cell as the spin box shows it; text that is no number counts as 0
// and the spin box raises that to its minimum.
int delayOf(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// An interlock mask cell (hexadecimal, no prefix); text that does not parse
// counts as 0, every box cleared.
uint maskOf(const QString &text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    return ok ? value : 0;
}

// Interlock 1 is bit 0; the result is lower-case hexadecimal without leading
// zeros ("0" when no box is ticked).
QString maskText(const QVector<QCheckBox *> &boxes)
{
    uint mask = 0;
    for (int i = 0; i < boxes.size(); ++i) {
        if (boxes.at(i)->isChecked())
            mask |= 1u << i;
    }
    return QString::number(mask, 16);
}

struct Interlock
{
    QLabel *label;
    QLineEdit *name;
    QSpinBox *delay;
    QCheckBox *enable;
    QCheckBox *activeHigh;
    int nameCell;
    int delayCell;
};

QVector<Interlock> interlocksOf(Ui::ConfigurationDialog *ui)
{
    return {
        {ui->label_Int1, ui->lineEdit_Name_Int1, ui->spinBox_Delay_Int1, ui->checkBox_Enable_Int1,
         ui->checkBox_Active_Level_Int1, 93, 92},
        {ui->label_Int2, ui->lineEdit_Name_Int2, ui->spinBox_Delay_Int2, ui->checkBox_Enable_Int2,
         ui->checkBox_Active_Level_Int2, 95, 94},
        {ui->label_Int3, ui->lineEdit_Name_Int3, ui->spinBox_Delay_Int3, ui->checkBox_Enable_Int3,
         ui->checkBox_Active_Level_Int3, 97, 96},
        {ui->label_Int4, ui->lineEdit_Name_Int4, ui->spinBox_Delay_Int4, ui->checkBox_Enable_Int4,
         ui->checkBox_Active_Level_Int4, 99, 98},
    };
}

using CellEdit = QPair<int, QLineEdit *>;

QVector<CellEdit> limitEditsOf(Ui::ConfigurationDialog *ui)
{
    return {{82, ui->lineEdit_max_temperature},         {83, ui->lineEdit_min_dc_link},
            {84, ui->lineEdit_max_earth_current},       {86, ui->lineEdit_regulation_current_limit},
            {87, ui->lineEdit_regulation_voltage_limit}, {88, ui->lineEdit_regulation_int_time}};
}

QVector<CellEdit> quenchEditsOf(Ui::ConfigurationDialog *ui)
{
    return {{100, ui->lineEdit_quench_Rmax},
            {101, ui->lineEdit_quench_Rmin},
            {102, ui->lineEdit_quench_current_thr},
            {103, ui->lineEdit_quench_int_time}};
}

// The cells the Interlocks and Limits tab reads back after a save, in the
// order the supply gets the reads; it is also every cell the tab covers for
// the model.
QVector<int> interlockReadBackCells(const QString &model)
{
    QVector<int> cells = {93, 95, 92, 94};
    if (hasFourInterlocks(model))
        cells << 97 << 99 << 96 << 98;
    cells << 90 << 91 << 82 << 83 << 84 << 86 << 87 << 88;
    if (hasQuench(model))
        cells << 100 << 101 << 102 << 103;
    return cells;
}

} // namespace

// The save buttons of these two tabs write every control as it stands. Until
// a refresh of the current connection has filled a tab, its controls hold
// form defaults (every interlock disabled, delays of 1 ms) or values of an
// earlier connection, so its save button stays disabled until then.
void ConfigurationDialog::initGeneralTabs()
{
    ui->save_ID_button->setEnabled(false);
    ui->save_interlocks_limits_button->setEnabled(false);
    if (!psThread)
        return;

    // Only cells whose read succeeded on this connection count as filled
    // ones: a refused or unanswered read leaves the cell's earlier text (of
    // another supply, or empty) in place.
    connect(psThread, &ps_thread::memory_cell_read_result, this, [this](int cell, int error) {
        if (error == 0)
            cellsReadThisConnection.insert(cell);
    });
    // Runs after write_access, which enables the buttons by local/remote
    // state alone.
    connect(psThread, &ps_thread::status_read, this,
            [this](ps_data data) { gateGeneralTabSaves(isLocalControl(data)); });
    auto forgetConnection = [this]() {
        cellsReadThisConnection.clear();
        generalTabFilled = false;
        interlocksTabFilled = false;
        gateGeneralTabSaves(true);
    };
    connect(psThread, &QThread::started, this, forgetConnection);
    connect(psThread, &QThread::finished, this, forgetConnection);
}

void ConfigurationDialog::gateGeneralTabSaves(bool local)
{
    ui->save_ID_button->setEnabled(generalTabFilled && !local);
    ui->save_interlocks_limits_button->setEnabled(interlocksTabFilled && !local);
}

// ---- General tab

void ConfigurationDialog::update_general_tab()
{
    configurationDialogLogger->trace("update_general_tab called");
    const ps_data data = worker_state::snapshot(psThread);

    ui->id_lineEdit->setText(cellText(data, 30));
    ui->model_lineEdit->setText(data.model_complete);
    ui->serial_lineEdit->setText(cellText(data, 2));
    ui->cal_date_lineEdit->setText(cellText(data, 9));
    ui->firmware_lineEdit->setText(data.fw_version);
    ui->capabilities_lineEdit->setText(cellText(data, 130));

    bool fresh = true;
    for (int cell : generalCells)
        fresh = fresh && cellsReadThisConnection.contains(cell);
    if (fresh)
        generalTabFilled = true;
    gateGeneralTabSaves(isLocalControl(data));
}

void ConfigurationDialog::on_save_ID_button_clicked()
{
    configurationDialogLogger->trace("on_save_ID_button_clicked called");
    if (!psThread || !generalTabFilled)
        return;
    // Sent exactly as typed; the supply judges the name.
    const QString id = ui->id_lineEdit->text();
    const QString cell = QString::number(30);
    psThread->set_task(TASK_WRITE_MEMORY_CELL, cell, id);
    psThread->set_task(TASK_SAVE_MEMORY);
    psThread->set_task(TASK_READ_MEMORY_CELL, cell);
}

// ---- Interlocks and limits tab

void ConfigurationDialog::update_interlocks_limits_tab()
{
    configurationDialogLogger->trace("update_interlocks_limits_tab called");
    const ps_data data = worker_state::snapshot(psThread);
    const bool four = hasFourInterlocks(data.model);
    const QVector<Interlock> interlocks = interlocksOf(ui);

    for (int i = 2; i < 4; ++i) {
        const Interlock &row = interlocks.at(i);
        for (QWidget *widget : {static_cast<QWidget *>(row.label), static_cast<QWidget *>(row.name),
                                static_cast<QWidget *>(row.delay), static_cast<QWidget *>(row.enable),
                                static_cast<QWidget *>(row.activeHigh)})
            widget->setVisible(four);
    }

    const uint enableMask = maskOf(cellText(data, 90));
    const uint activeMask = maskOf(cellText(data, 91));
    const int shown = four ? 4 : 2;
    for (int i = 0; i < shown; ++i) {
        const Interlock &row = interlocks.at(i);
        row.name->setText(cellText(data, row.nameCell));
        row.delay->setValue(delayOf(cellText(data, row.delayCell)));
        row.enable->setChecked((enableMask >> i) & 1u);
        row.activeHigh->setChecked((activeMask >> i) & 1u);
    }

    for (const CellEdit &edit : limitEditsOf(ui))
        edit.second->setText(cellText(data, edit.first));

    const bool quench = hasQuench(data.model);
    ui->toolBox_Limits->setItemEnabled(QUENCH_PAGE, quench);
    if (quench) {
        for (const CellEdit &edit : quenchEditsOf(ui))
            edit.second->setText(cellText(data, edit.first));
    }

    bool fresh = true;
    for (int cell : interlockReadBackCells(data.model))
        fresh = fresh && cellsReadThisConnection.contains(cell);
    if (fresh)
        interlocksTabFilled = true;
    gateGeneralTabSaves(isLocalControl(data));
}

void ConfigurationDialog::on_save_interlocks_limits_button_clicked()
{
    configurationDialogLogger->trace("on_save_interlocks_limits_button_clicked called");
    const ps_data data = worker_state::snapshot(psThread);
    if (!psThread || !interlocksTabFilled)
        return;
    const bool four = hasFourInterlocks(data.model);
    const QVector<Interlock> interlocks = interlocksOf(ui);
    const int count = four ? 4 : 2;

    QVector<QPair<int, QString>> writes;
    for (int i = 0; i < count; ++i)
        writes.append({interlocks.at(i).nameCell, interlocks.at(i).name->text()});

    QVector<QCheckBox *> enableBoxes;
    QVector<QCheckBox *> activeBoxes;
    for (int i = 0; i < count; ++i) {
        enableBoxes.append(interlocks.at(i).enable);
        activeBoxes.append(interlocks.at(i).activeHigh);
    }
    writes.append({90, maskText(enableBoxes)});
    writes.append({91, maskText(activeBoxes)});

    // The spin box's value, so a half-typed (empty) text never goes out.
    for (int i = 0; i < count; ++i)
        writes.append({interlocks.at(i).delayCell, QString::number(interlocks.at(i).delay->value())});

    for (const CellEdit &edit : limitEditsOf(ui))
        writes.append({edit.first, edit.second->text()});
    if (hasQuench(data.model)) {
        for (const CellEdit &edit : quenchEditsOf(ui))
            writes.append({edit.first, edit.second->text()});
    }

    for (const auto &write : qAsConst(writes))
        psThread->set_task(TASK_WRITE_MEMORY_CELL, QString::number(write.first), write.second);
    psThread->set_task(TASK_SAVE_MEMORY);
    for (int cell : interlockReadBackCells(data.model))
        psThread->set_task(TASK_READ_MEMORY_CELL, QString::number(cell));
}
