// The Debug tab.

#include "config/configurationdialog.h"

#include "widgets/message_box.h"
#include "regmap/modeltableip.h"
#include "ui_configurationdialog.h"
#include "widgets/worker_state.h"

void ConfigurationDialog::on_comboBoxDriver_activated(int index)
{
    // Blocks 6 ("ADC_EarthLeak") and 14 ("parallel") do not exist in that
    // model; the table keeps the block it shows.
    if (worker_state::snapshot(psThread).model == QLatin1String("KORV-MX") && (index == 6 || index == 14)) {
        message_box::warning(this, tr("Debug error"),
                                tr("KORV-MX does not support the selected IP driver"));
        return;
    }
    modelTableIP->setDriver(index);
    ui->lineEditStartAddress->setText(modelTableIP->baseAddress());
}

void ConfigurationDialog::on_pushButton_clicked()
{
    emit oscilloscopeRequested();
}

void ConfigurationDialog::on_threadFinished()
{
    ui->comboBoxDriver->setCurrentIndex(-1);
    ui->lineEditStartAddress->clear();
    modelTableIP->setDriver(-1);
}
