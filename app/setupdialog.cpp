/*
 * Wraps a form with two spin boxes, refresh period and socket time-out, whose values pass to and
 * from callers as text. Nothing here reads or writes the user settings.
 */
#include "app/setupdialog.h"
#include "ui_setupdialog.h"

#include "logging/loggers.h"

SetupDialog::SetupDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::SetupDialog)
{
    ui->setupUi(this);
    setupDialogLogger->info("SetupDialog created");
}

SetupDialog::~SetupDialog()
{
    delete ui;
    setupDialogLogger->info("SetupDialog destroyed");
}

QString SetupDialog::getRefresh()
{
    setupDialogLogger->trace("getRefresh called");
    // Returns the spin box's displayed text rather than its integer value.
    return ui->spinBox_refresh->text();
}

QString SetupDialog::getTimeout()
{
    setupDialogLogger->trace("getTimeout called");
    return ui->spinBox_timeout->text();
}

// A text that is not a number counts as 0; the spin box clamps to its range.
void SetupDialog::setRefresh(QString value)
{
    setupDialogLogger->trace("setRefresh called, value = {}", value);
    ui->spinBox_refresh->setValue(value.toInt(nullptr, 10));
}

void SetupDialog::setTimeout(QString value)
{
    setupDialogLogger->trace("setTimeout called, value = {}", value);
    ui->spinBox_timeout->setValue(value.toInt(nullptr, 10));
}
