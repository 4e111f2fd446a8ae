#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include "console/epics_widgets.h"
#include "device/ps_data.h"

class ErrorCodes;
class QProgressDialog;
class QShowEvent;
class QTimer;
class TcpSocketManager;
class Ui_EPICSDialog;
class ps_thread;

// The supply's EPICS files (protocols, database, startup script), read,
// edited, saved and restored through the worker, and a console on the IOC
// shell over a connection of the window's own. It uses the worker its
// creator hands it (the main window's own).
class EPICSDialog : public QDialog
{
    Q_OBJECT

public:
    explicit EPICSDialog(ps_thread *thread, QWidget *parent = nullptr);
    ~EPICSDialog() override;

    // Hides the window and opens a new IOC console connection; the content
    // of the console stays.
    void connectToServer(QString IP, QString port, int timeout);

    // Length of one of the restart wait's steps; tests shorten it.
    static int restartStepMs;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void on_pushButtonProtocolsSave_clicked();
    void on_pushButtonProtocolsRestore_clicked();
    void on_pushButtonDbSave_clicked();
    void on_pushButtonStartupSave_clicked();
    void on_pushButtonDbRestore_clicked();
    void on_pushButtonProtocolsRefresh_clicked();
    void on_pushButtonDbRefresh_clicked();
    void on_pushButtonStartupRefresh_clicked();
    void on_pushButtonStartupRestore_clicked();
    void on_pushButtonOPI_clicked();
    void onEPICS_db_ready(ps_data data);
    void onEPICS_protocols_ready(ps_data data);
    void onEPICS_startup_ready(ps_data data);
    void commandReady(QString command);
    void onConnected();
    void onError(QString error);
    void onMessageReady(QString message);
    void updateLog(bool isEPICSRestarting = true);
    void on_pushButton_clicked();
    void on_pushButtonConsoleRefresh_clicked();
    void onNoReply();
    void onReplyError(QString command, int error);
    void onSaveSettled(QString marker);

private:
    // Stores an editor's text as one of the EPICS files. The read-back and
    // the restart follow only once the supply has accepted it; a refused or
    // unanswered save leaves the editor's text as it is.
    void startSave(int writeTask, int readTask, const QString &commandPrefix,
                   const QString &fileName, const QString &text);
    void queueTask(int id, const QString &text = QString());
    void requestLog();
    void restartWaitStep();
    void endRestartWait();
    // Unlocks the console when it still waits for a result.
    void unlockConsole();
    // Shows the IOC log in place of what the console showed; a command the
    // operator entered and the supply has not answered yet keeps waiting.
    void showLog(const QString &log, bool continued);

    int restartTime;
    // Where the operator's IOC command stands: none, or gone out with its
    // "#AK" or refusal still to come (after the "#AK" the console waits for
    // the log like any log request).
    enum class IocCommand { Idle, AwaitingAnswer };
    IocCommand iocCommand = IocCommand::Idle;
    Ui_EPICSDialog *ui;
    ps_thread *psThread = nullptr;
    TcpSocketManager *socketManager;
    ErrorCodes *errorCodes;

    // The restart wait runs on a timer so the program stays responsive.
    QTimer *restartTimer;
    QPointer<QProgressDialog> restartProgress;
    int restartStep = 0;

    EditorFiller *dbFiller = nullptr;
    EditorFiller *protocolsFiller = nullptr;
    EditorFiller *startupFiller = nullptr;

    // The save under way: the start of its command, the file's name, the
    // read that follows it, and the supply's refusal once one came.
    struct PendingSave {
        bool active = false;
        QString commandPrefix;
        QString fileName;
        int readTask = 0;
        // Sent with the save's sync, which settles it.
        QString marker;
        bool refused = false;
        QString refusal;
    } pendingSave;
    int saveCount = 0;
};
