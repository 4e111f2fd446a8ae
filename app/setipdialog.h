#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class SetIpDialog;
}

// The operator's connection settings: the supply's address and port, the
// poll period and the reply time. The only place that reads and writes them
// in the user settings.
class SetIpDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SetIpDialog(QWidget *parent = nullptr);
    ~SetIpDialog() override;

    QString get_ip();
    QString get_port();
    QString getRefresh();
    QString getTimeout();
    void set_ip(QString address);
    void set_port(QString port);
    void setRefresh(QString value);
    void setTimeout(QString value);

private slots:
    void on_save_pushButton_clicked();

private:
    Ui::SetIpDialog *ui;
};
