#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>

#include <functional>

#include "console/firmware_version_info.h"
#include "device/ps_data.h"

class QEventLoop;
class QTcpSocket;

namespace Ui {
class FirmwareUpdateDialog;
}

// Port on which the supply takes a firmware image.
constexpr quint16 FIRMWARE_UPLOAD_PORT = 13192;

// The window in which the operator picks a firmware image and installs it on
// the supply; it also tells the main window whether a newer image lies in the
// firmware folder.
class FirmwareUpdateDialog : public QDialog
{
    Q_OBJECT

public:
    // Replaces the modal message boxes when set (tests answer them through
    // it); returns the button that "was pressed".
    using MessageBoxHook = std::function<QMessageBox::StandardButton(
        QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons)>;
    // Replaces the file-open dialog when set; returns the chosen path or an
    // empty text for a cancelled dialog.
    using OpenFileHook = std::function<QString(QWidget *parent, const QString &caption,
                                               const QString &dir, const QString &filter)>;
    static MessageBoxHook messageBoxHook;
    static OpenFileHook openFileHook;

    // How long each step of an upload run may wait, in milliseconds.
    struct Timeouts
    {
        int checkConnectMs = 10000; // the check connection opens
        int checkReplyMs = 10000;   // one wait for the status or reboot reply
        int uploadConnectMs = 4000; // the upload connection opens
        int uploadWriteMs = 4000;   // one piece of the image has gone out
        int reportWaitMs = 4000;    // one wait for the installation report
    };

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
    bool isRunning() const { return running; }

    // The program closes: a run under way ends at once, its connections
    // dropped, with "UPDATE ABORTED!" in the report and the log. Called
    // directly, since a quit posted to the program's event loop would be
    // dropped by the next event loop the run starts.
    void abortForShutdown();
    // Closing the window ends a run under way the same way.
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
    struct Run;
    enum class Abort { None, ProgramCloses, WindowClosed };

    QMessageBox::StandardButton ask(QMessageBox::Icon icon, const QString &title,
                                    const QString &text, QMessageBox::StandardButtons buttons);
    // Asks whether the run goes on although the output may be ON; the
    // report says "exit" when it does not, and the log holds `situation`
    // with the operator's choice.
    bool continueAnyway(const QString &title, const QString &text, const char *situation);
    void setControlsEnabled(bool enabled);
    void bringForward();
    // Takes the target and image of a Firmware Update chosen during the run
    // that has just ended.
    void applyPending();
    // Keeps the offered file name and puts its path into the path field.
    void takeSuggestion(const FirmwareVersionInfo &info);
    void requestAbort(Abort reason);

    // One upload run, phase by phase; each phase returns whether the run
    // goes on, having reported its own ending.
    void runUpload();
    bool checkStatus(Run &run);
    // Whether the whole image went out, the supply refused it on the way
    // (its refusal then waits in the run for the verdict), or the run ended.
    enum class Sent { All, Refused, Failed };
    Sent sendImage(Run &run);
    bool awaitVerdict(Run &run);
    void deliverVerdict(Run &run);
    // Reports a failure after the controls were disabled and drops both
    // connections.
    void fail(Run &run, const QString &name, const QString &details);
    // Ends the run when it was asked to abort: its connections are dropped
    // at once and the report and the log tell the update was aborted.
    bool stopped(Run &run);

    // Runs the event loop until `done` holds, the socket has gone
    // unconnected or `ms` have passed, so the program stays usable while the
    // run waits for the supply; returns whether `done` holds. Returns at
    // once, false, when the run is asked to abort.
    bool waitOn(QTcpSocket *socket, int ms, const std::function<bool()> &done);
    bool waitConnected(QTcpSocket *socket, int ms);
    // Why the file at `path` is no image to upload; empty when it may be.
    static QString imageRefusal(const QString &path);
    // Collects one reply ended by "\r\n" on the check connection; empty when
    // none came.
    QString collectCheckReply(QTcpSocket *socket);
    // Takes the progress lines out of a piece of the installation report,
    // moving the bar for each, and returns what is left.
    QString takeProgressLines(const QString &piece);

    Ui::FirmwareUpdateDialog *ui;
    QString ip_address;
    QString ip_port;
    QString firmware_path;
    QString suggested_file;

    quint16 uploadPort = FIRMWARE_UPLOAD_PORT;
    Timeouts timeouts;
    bool running = false;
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
    Abort abortReason = Abort::None;
    // The wait the run is in, left at once on an abort.
    QEventLoop *activeWait = nullptr;
};
