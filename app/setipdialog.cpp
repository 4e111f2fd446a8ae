/*
 * Edits the connection settings (address, port, refresh period and socket wait). The constructor
 * loads them from the user settings, and they are written back only when the save button is
 * clicked. The getters return what the widgets hold now, so callers see edits that were never
 * saved. The setters change only the widgets, not the stored values.
 */
#include "app/setipdialog.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSettings>

#include "app/version.h"
#include "logging/loggers.h"
#include "ui_setipdialog.h"

namespace {

// Organisation name for QSettings. The constructor and the save slot both pair it with SW_NAME, so
// they read and write the same store.
const char *const SETTINGS_ORGANISATION = "Norvato";

// Accepts 0 to 255 with up to two leading zeros. For example, "7", "07", "007" and "255" match.
// "256" fails because the first branch allows only 0 or 1 in front, and the two other branches cap
// the tens and units.
const QString OCTET = QStringLiteral("(?:[0-1]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])");

QString addressPattern()
{
    // Anchored at both ends, so the whole field must be four octets joined by three dots.
    return "^" + OCTET + "\\." + OCTET + "\\." + OCTET + "\\." + OCTET + "$";
}

// Whole port numbers from 1000 to 65535 without leading zeros.
const QString PORT_PATTERN = QStringLiteral(
    "^([1-9]\\d\\d\\d|[1-5]\\d\\d\\d\\d|6[0-4]\\d\\d\\d|65[0-4]\\d\\d|655[0-2]\\d|6553[0-5])$");

} // namespace

SetIpDialog::SetIpDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::SetIpDialog)
{
    ui->setupUi(this);

    // A QLineEdit also keeps text that the validator rates as Intermediate, so a half-typed
    // address such as "192.168." can stay in the field.
    ui->ip_lineEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(addressPattern()), this));
    ui->ip_port_lineEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(PORT_PATTERN), this));

    // Stored texts are shown as stored, even where the validators would refuse
    // them; the spin boxes clamp to their ranges.
    QSettings settings(SETTINGS_ORGANISATION, SW_NAME);
    ui->ip_lineEdit->setText(settings.value("ip_address", "192.168.0.10").toString());
    ui->ip_port_lineEdit->setText(settings.value("port", "10001").toString());
    ui->spinBox_refresh->setValue(settings.value("data_refresh", "50").toString().toInt());
    ui->spinBox_timeout->setValue(settings.value("socket_wait", "5000").toString().toInt());

    setIpDialogLogger->info("SetIpDialog initialized");
}

SetIpDialog::~SetIpDialog()
{
    delete ui;
    setIpDialogLogger->info("SetIpDialog destroyed");
}

QString SetIpDialog::get_ip()
{
    setIpDialogLogger->trace("get_ip called");
    const QString ip = ui->ip_lineEdit->text();
    setIpDialogLogger->debug("ip = {}", ip);

    // Drops one leading zero per octet and turns empty octets into 0.
    QString parsed;
    for (const QString &part : ip.split('.', Qt::KeepEmptyParts)) {
        if (part.isEmpty())
            parsed += "0.";
        else if (part.size() >= 2 && part.startsWith('0'))
            parsed += part.mid(1) + ".";
        else
            parsed += part + ".";
    }
    // Removes the dot added after the last part. Empty text splits into one empty part and comes
    // back as "0".
    parsed.chop(1);

    setIpDialogLogger->debug("parsedIP = {}", parsed);
    return parsed;
}

QString SetIpDialog::get_port()
{
    setIpDialogLogger->trace("get_port called");
    return ui->ip_port_lineEdit->text();
}

QString SetIpDialog::getRefresh()
{
    setIpDialogLogger->trace("getRefresh called");
    return ui->spinBox_refresh->text();
}

QString SetIpDialog::getTimeout()
{
    setIpDialogLogger->trace("getTimeout called");
    return ui->spinBox_timeout->text();
}

void SetIpDialog::set_ip(QString address)
{
    setIpDialogLogger->trace("set_ip called, address = {}", address);
    ui->ip_lineEdit->setText(address);
}

void SetIpDialog::set_port(QString port)
{
    setIpDialogLogger->trace("set_port called, port = {}", port);
    ui->ip_port_lineEdit->setText(port);
}

void SetIpDialog::setRefresh(QString value)
{
    setIpDialogLogger->trace("setRefresh called, value = {}", value);
    ui->spinBox_refresh->setValue(value.toInt());
}

void SetIpDialog::setTimeout(QString value)
{
    setIpDialogLogger->trace("setTimeout called, value = {}", value);
    ui->spinBox_timeout->setValue(value.toInt());
}

void SetIpDialog::on_save_pushButton_clicked()
{
    setIpDialogLogger->trace("on_save_pushButton_clicked called");
    // Uses the same organisation and application name as the constructor, so the next dialog reads
    // back these values. The texts are stored without any check.
    QSettings settings(SETTINGS_ORGANISATION, SW_NAME);
    settings.setValue("ip_address", ui->ip_lineEdit->text());
    settings.setValue("port", ui->ip_port_lineEdit->text());
    settings.setValue("data_refresh", ui->spinBox_refresh->text());
    settings.setValue("socket_wait", ui->spinBox_timeout->text());
}
