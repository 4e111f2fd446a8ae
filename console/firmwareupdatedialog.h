#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>

#include "console/firmware_upload_run.h"
#include "console/firmware_version_info.h"
#include "device/ps_data.h"

namespace Ui {
class FirmwareUpdateDialog;
}

// The window in which the operator picks a firmware image and installs it on
// the supply; it also tells the main window whether a newer image lies in the
// firmware folder. The upload itself is a FirmwareUploadRun, which the window
// shows and answers for.
class FirmwareUpdateDialog : public QDialog
{
    Q_OBJECT

public:
    using Timeouts = FirmwareUploadTimeouts;

    explicit FirmwareUpdateDialog(QWidget *parent = nullptr);
    ~FirmwareUpdateDialog() override;

    void prepare_dialog(QString ip, QString port);
    FirmwareVersionInfo firmwareInfo(const ps_data &data);
    void show_dialog(const FirmwareVersionInfo &info);

    QString ipAddress() const { return ip_address; }
    QString ipPort() const { return ip_port; }
    QString firmwarePath() const { return firmware_path; }
    QString suggestedFile() const { return suggested_file; }
    // True while an upload run is under way.
    bool isRunning() const { return run != nullptr; }

    // The program closes: a run under way ends at once, its connections
    // dropped, with "UPDATE ABORTED!" in the report and the log. Called
    // directly, since a quit posted to the program's event loop would be
    // dropped by the next event loop the run starts.
    void abortForShutdown();
    // Closing the window ends a run under way the same way, but for one in
    // the installation wait: that goes on to the supply's verdict and its box.
    void done(int result) override;

    // Seams for tests: another firmware folder, another upload port, shorter
    // waits.
    void setFirmwarePath(const QString &path) { firmware_path = path; }
    void setUploadPort(quint16 port) { uploadPort = port; }
    void setTimeouts(const Timeouts &t) { timeouts = t; }

signals:
    void updateText(QString str);
    void clearText();

private slots:
    void on_browse_Button_clicked();
    void on_update_firwmare_button_clicked();
    void update_text_browser(QString str);
    void clear_text_browser();
    void error_popup(QString name, QString details);

private:
    class RunView;

    QMessageBox::StandardButton ask(QMessageBox::Icon icon, const QString &title,
                                    const QString &text, QMessageBox::StandardButtons buttons);
    void setControlsEnabled(bool enabled);
    void bringForward();
    // Takes the target and image of a Firmware Update chosen during the run
    // that has just ended.
    void applyPending();
    // Keeps the offered file name and puts its path into the path field.
    void takeSuggestion(const FirmwareVersionInfo &info);

    Ui::FirmwareUpdateDialog *ui;
    QString ip_address;
    QString ip_port;
    QString firmware_path;
    QString suggested_file;

    quint16 uploadPort = FIRMWARE_UPLOAD_PORT;
    Timeouts timeouts;
    // The run under way, null between runs.
    FirmwareUploadRun *run = nullptr;
    // A Firmware Update chosen during a run: its target and image take
    // effect when the run ends, so the next Upload goes there.
    struct Pending
    {
        bool prepared = false;
        QString ip;
        QString port;
        bool shown = false;
        FirmwareVersionInfo info;
    };
    Pending pending;
};
