#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "device/ps_data.h"

class ErrorCodes;
class TcpSocketManager;
class Ui_ConsoleDialog;

// The command console: the operator types the supply's commands as plain text
// on a connection of the window's own (not the worker's) and reads the raw
// replies. Completion offers the commands of the connected model. The window
// shows itself once its connection stands; closing it only hides it.
class ConsoleDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ConsoleDialog(QWidget *parent = nullptr);
    ~ConsoleDialog() override;

    // Rebuilds the completion list for the model in `data`; nothing happens
    // while the model stays the one of the previous call.
    void updateCommandList(const ps_data &data);

    // The common commands followed by the extras of `model`.
    static QStringList commandsForModel(const QString &model);

public slots:
    // Hides and clears the window, then opens a new console connection; the
    // window shows itself when it stands.
    void connectToServer(QString IP, QString port, int timeout);

private slots:
    void commandReady(QString command);
    void on_pushButtonClear_clicked();
    void onConnected();
    void onError(QString error);
    void onMessageReady(QString message);
    void onNoReply();

private:
    Ui_ConsoleDialog *ui;
    TcpSocketManager *socketManager;
    ErrorCodes *errorCodes;
    // The model of the last completion list built in this window.
    QString lastModel;
    // Whether the operator's command is going out: what the line client
    // delivers meanwhile came before it.
    enum class Sending { Idle, Command };
    Sending sending = Sending::Idle;
};
