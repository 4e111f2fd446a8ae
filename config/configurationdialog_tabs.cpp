// The Debug tab.

#include "config/configurationdialog.h"

#include "ui_configurationdialog.h"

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
