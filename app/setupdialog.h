#ifndef SETUPDIALOG_H
#define SETUPDIALOG_H

#include <QDialog>
#include <QString>

namespace Ui {
class SetupDialog;
}

// Small fixed-size window with the reading refresh period and the socket
// time-out. Kept in the program although no window opens it; the connection
// settings in use are edited in the IP settings dialog.
class SetupDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SetupDialog(QWidget* parent = nullptr);
    ~SetupDialog() override;

    QString getRefresh();
    QString getTimeout();
    void setRefresh(QString value);
    void setTimeout(QString value);

private:
    Ui::SetupDialog* ui;
};

#endif // SETUPDIALOG_H
