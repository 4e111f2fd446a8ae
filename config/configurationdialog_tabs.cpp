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
