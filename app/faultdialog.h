#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class ps_data;

namespace Ui {
class FaultDialog;
}

// "Fault Detail": one lamp per fault bit for the supply as a whole and for each
// unit of a parallel set. The window never talks to the supply; the main window
// feeds it from its copies of the worker's state.
class FaultDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int FAULT_WORDS = 5;

    explicit FaultDialog(QWidget *parent = nullptr);
    ~FaultDialog() override;

    // Restyles all lamps from the five fault registers (word k drives group k).
    void setFaults(const quint32 (&faults)[FAULT_WORDS]);
    // Shows the value inside the temperature caption of "General" and "Master".
    void setTemperature(const QString &value);
    // Shows the value inside the earth-leakage caption of "General" and "Master".
    void setEarthLeak(const QString &value);
    // Interlock names and the number of unit groups shown (and the width).
    void setModel(const ps_data &data);

    static QString extInterlockName(const QString &name, const QString &defaultName);
    static void setFaultLed(bool fault, QLabel *lamp);

private:
    Ui::FaultDialog *ui;
};
