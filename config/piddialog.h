#ifndef PIDDIALOG_H
#define PIDDIALOG_H

#include <QDialog>

namespace Ui {
class PIDdialog;
}

// The supply's two regulation loops.
enum EnumPIDType { CC = 0, CV = 1 };

// Non-modal window with the block diagram of one regulation loop, single or
// double ("fast").
class PIDdialog : public QDialog
{
    Q_OBJECT

public:
    explicit PIDdialog(QWidget* parent);
    ~PIDdialog() override;

    void setTypeAndMode(EnumPIDType PIDType, bool isFast);
    void setType(EnumPIDType PIDType);
    // Changes the fast flag only when PIDType is the loop shown.
    void setMode(EnumPIDType PIDType, bool isFast);
    // Rebuilds title and picture and shows the window.
    void update();

private:
    // Start from a defined loop so that setMode before the first
    // setTypeAndMode reads no indeterminate value.
    EnumPIDType PIDType = CC;
    bool isFast = false;
    Ui::PIDdialog* ui;
};

#endif // PIDDIALOG_H
