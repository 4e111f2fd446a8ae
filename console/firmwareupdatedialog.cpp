#include "console/firmwareupdatedialog.h"
#include "ui_firmwareupdatedialog.h"

#include <QCoreApplication>
#include <QDir>

#include "console/firmware_report.h"
#include "widgets/message_box.h"
#include "widgets/prompts.h"
#include "logging/loggers.h"

// How a run shows itself in this window and asks its operator.
class FirmwareUpdateDialog::RunView final : public FirmwareRunView
{
public:
    explicit RunView(FirmwareUpdateDialog &window)
        : window(window)
    {
    }

    void showText(const QString &text) override { emit window.updateText(text); }
    void clearText() override { emit window.clearText(); }
    void showProgress(int value) override { window.ui->progressBar->setValue(value); }
    void setControlsEnabled(bool enabled) override { window.setControlsEnabled(enabled); }
    bool askToContinue(const QString &title, const QString &text) override
    {
        return window.ask(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes;
    }
    void tell(Box box, const QString &title, const QString &text) override
    {
        const QMessageBox::Icon icon = box == Box::Warning    ? QMessageBox::Warning
                                       : box == Box::Critical ? QMessageBox::Critical
                                                              : QMessageBox::Information;
        window.ask(icon, title, text, QMessageBox::Ok);
    }
    void reportError(const QString &name, const QString &details) override
    {
        window.error_popup(name, details);
    }
    bool rebootAsked() override { return window.ui->checkBoxReboot->isChecked(); }

private:
    FirmwareUpdateDialog &window;
};

FirmwareUpdateDialog::FirmwareUpdateDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::FirmwareUpdateDialog)
{
    firmware_path = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../Firmware_PS");
    ui->setupUi(this);
    firmwareUpdateDialogLogger->info("Default firmware path set to {}", firmware_path);
    ui->progressBar->setMinimum(0);
    ui->progressBar->setMaximum(100);
    connect(this, &FirmwareUpdateDialog::clearText, this, &FirmwareUpdateDialog::clear_text_browser,
            Qt::DirectConnection);
    connect(this, &FirmwareUpdateDialog::updateText, this, &FirmwareUpdateDialog::update_text_browser,
            Qt::DirectConnection);
    firmwareUpdateDialogLogger->info("FirmwareUpdateDialog initialized");
}

FirmwareUpdateDialog::~FirmwareUpdateDialog()
{
    delete ui;
    firmwareUpdateDialogLogger->info("FirmwareUpdateDialog destroyed");
}

void FirmwareUpdateDialog::prepare_dialog(QString ip, QString port)
{
    firmwareUpdateDialogLogger->trace("prepare_dialog called, ip_add = {}, ip_port = {}", ip, port);
    // A run under way keeps its target, its report and its buttons; the new
    // target is taken when it ends (the window only comes forward now, see
    // show_dialog).
    if (run) {
        firmwareUpdateDialogLogger->warn(
            "A firmware upload is running, the new target {} takes effect when it ends", ip);
        pending.prepared = true;
        pending.ip = ip;
        pending.port = port;
        return;
    }
    ip_address = ip;
    ip_port = port;
    ui->textBrowser->clear();
    firmwareUpdateDialogLogger->debug("Firmware update dialog, IP = {}", ip_address);
    setControlsEnabled(true);
    ui->progressBar->setValue(0);
}

FirmwareVersionInfo FirmwareUpdateDialog::firmwareInfo(const ps_data &data)
{
    firmwareUpdateDialogLogger->trace("firmwareInfo called");
    return findFirmwareUpdate(data.fw_version, firmware_path);
}

void FirmwareUpdateDialog::show_dialog(const FirmwareVersionInfo &info)
{
    if (run) {
        pending.shown = true;
        pending.info = info;
        bringForward();
        return;
    }
    show();
    takeSuggestion(info);
}

void FirmwareUpdateDialog::takeSuggestion(const FirmwareVersionInfo &info)
{
    suggested_file = info.fileName;
    if (info.isValid && !suggested_file.isEmpty())
        ui->filepath_lineEdit->setText(QDir::cleanPath(firmware_path + "/" + suggested_file));
}

void FirmwareUpdateDialog::on_browse_Button_clicked()
{
    firmwareUpdateDialogLogger->trace("on_browse_Button_clicked called");
    const QString start = QDir::cleanPath(firmware_path + "/" + suggested_file);
    const QString caption = QStringLiteral("Choose Power Supply firmware to upload");
    const QString filter = QStringLiteral("Power Supply Firmware (*.updt)");
    const QString chosen = prompts::getOpenFileName(this, caption, start, filter);
    if (chosen.isEmpty())
        return;
    ui->filepath_lineEdit->setText(chosen);
    firmwareUpdateDialogLogger->debug("firmware_file = {}", chosen);
}

void FirmwareUpdateDialog::update_text_browser(QString str)
{
    firmwareUpdateDialogLogger->trace("update_text_browser called, str = {}", str);
    appendFirmwareReport(ui->textBrowser, str);
}

void FirmwareUpdateDialog::clear_text_browser()
{
    firmwareUpdateDialogLogger->trace("clear_text_browser called");
    ui->textBrowser->setText(QString());
}

void FirmwareUpdateDialog::error_popup(QString name, QString details)
{
    firmwareUpdateDialogLogger->error("error_popup called, error_name = {}, error_details = {}", name,
                                      details);
    ask(QMessageBox::Critical, name, details, QMessageBox::Ok);
    emit updateText(name);
    emit updateText(QStringLiteral(": "));
    emit updateText(details);
    emit updateText(QStringLiteral("\nUPDATE ABORTED!"));
    ui->progressBar->setValue(0);
    setControlsEnabled(true);
}

QMessageBox::StandardButton FirmwareUpdateDialog::ask(QMessageBox::Icon icon, const QString &title,
                                                      const QString &text,
                                                      QMessageBox::StandardButtons buttons)
{
    // A box would hold a run that the program's or the window's closing
    // ends: its nested event loop also drops the program's pending quit.
    if (run && run->abortReason() != FirmwareUploadRun::Abort::None)
        return QMessageBox::NoButton;
    return message_box::show(this, icon, title, text, buttons);
}

void FirmwareUpdateDialog::setControlsEnabled(bool enabled)
{
    ui->browse_Button->setEnabled(enabled);
    ui->update_firwmare_button->setEnabled(enabled);
    ui->buttonBox->setEnabled(enabled);
}

void FirmwareUpdateDialog::on_update_firwmare_button_clicked()
{
    firmwareUpdateDialogLogger->trace("on_update_firwmare_button_clicked called");
    // The run waits with the event loop going: one run at a time.
    if (run) {
        firmwareUpdateDialogLogger->warn("A firmware upload is already running, the new start is refused");
        return;
    }
    RunView view(*this);
    FirmwareUploadRun current({ip_address, ip_port, uploadPort, ui->filepath_lineEdit->text()}, timeouts,
                              view);
    run = &current;
    current.exec();
    run = nullptr;
    applyPending();
    // The window was closed while the reboot's answer was awaited: the
    // installation succeeded, and the operator is told so even though the
    // report went out of sight with the window.
    const FirmwareUploadRun::Notice notice = current.closingNotice();
    if (!notice.title.isEmpty())
        ask(QMessageBox::Information, notice.title, notice.text, QMessageBox::Ok);
    // The quit that closing the program posted may have been dropped by an
    // event loop started after it (Qt drops posted quits when a loop
    // starts): the program's loop is ended directly.
    if (current.abortReason() == FirmwareUploadRun::Abort::ProgramCloses)
        QCoreApplication::quit();
}

void FirmwareUpdateDialog::applyPending()
{
    // The ended run's report and bar stay for the operator to read; the next
    // Upload starts a fresh report for the new target.
    if (pending.prepared) {
        ip_address = pending.ip;
        ip_port = pending.port;
        firmwareUpdateDialogLogger->debug("Firmware update dialog, IP = {}", ip_address);
    }
    if (pending.shown)
        takeSuggestion(pending.info);
    pending = Pending();
}

void FirmwareUpdateDialog::abortForShutdown()
{
    if (run)
        run->abort(FirmwareUploadRun::Abort::ProgramCloses);
}

void FirmwareUpdateDialog::done(int result)
{
    // Closing the window (its title bar, Escape, Close) ends a run under way,
    // but for the installation wait: that run goes on to its verdict box.
    if (run && run->endsWithItsWindow())
        run->abort(FirmwareUploadRun::Abort::WindowClosed);
    QDialog::done(result);
}

void FirmwareUpdateDialog::bringForward()
{
    show();
    raise();
    activateWindow();
}
