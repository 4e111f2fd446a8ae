#pragma once

#include <QList>
#include <QMainWindow>
#include <QString>
#include <QTcpSocket>

#include "device/ps_data.h"

class QEvent;

class ps_thread;
class ErrorCodes;
class SetIpDialog;
class ConfigurationDialog;
class FirmwareUpdateDialog;
class FaultDialog;
class SignalGenerator;
class AboutDialog;
class ChangeLog;
class EPICSDialog;
class ConsoleDialog;
class Oscilloscope;
class Updates;

class Ui_MainWindow;

// The operator's main window. It owns the worker and every other window of
// the program; they are built once here and only shown and hidden afterwards.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The configuration window's Debug tab reaches the oscilloscope here.
    Oscilloscope *oscilloscope = nullptr;

protected:
    // Starts the automatic update check once the window has been painted.
    bool event(QEvent *event) override;

private:
    QString ip_address;
    QString ip_port;
    QString data_refresh;
    QString wait_socket;

    // The one worker, a child of the window: the windows it creates get it
    // in their constructors, and the signal generator finds it as its
    // parent's child while it is built.
    ps_thread *psThread = nullptr;

    ErrorCodes *errorCodes = nullptr;
    Ui_MainWindow *ui = nullptr;
    SetIpDialog *setIpDialog = nullptr;
    ConfigurationDialog *configurationDialog = nullptr;
    FirmwareUpdateDialog *firmwareUpdateDialog = nullptr;
    FaultDialog *faultDialog = nullptr;
    SignalGenerator *signalGenerator = nullptr;
    AboutDialog *aboutDialog = nullptr;
    ChangeLog *changeLog = nullptr;
    EPICSDialog *epicsDialog = nullptr;
    ConsoleDialog *consoleDialog = nullptr;
    int socketState = 0; // a QAbstractSocket::SocketState value
    bool isFirmwareUpdateChecked = false;
    bool isFirmwareVersionChecked = false;
    Updates *updates = nullptr;

    // The automatic update check starts once, after the window's first paint.
    bool isAutomaticCheckDone = false;
    // The firmware upgrade offer is made until the operator declines it once;
    // the main window lives as long as the program, so this holds for the run.
    bool isFirmwareUpdateOfferEnabled = true;

    // Whether the supply's own slew-rate maximum has arrived on this
    // connection; until then a start rate above the spin box's maximum raises
    // the maximum instead of being clamped.
    bool maxSlewRateIKnown = false;
    bool maxSlewRateVKnown = false;
    // Whether the supply's fault registers have been read on this
    // connection; the readings that follow carry them.
    bool faultsReadOnConnection = false;

    // What the live fields (readings, state, identity) show at program start;
    // every connect shows it again until the new supply answers.
    struct StartLook
    {
        QWidget *widget;
        QString text;
        QString styleSheet;
    };
    QList<StartLook> liveFieldsAtStart;
    void resetLiveFields();

    void initVariables();
    void createActions();
    // The mode combos queue a change only while the supply is connected.
    bool isModeChangeAllowed() const;

public slots:
    void startThread();
    void stopThread();

private slots:
    void openSetIpDialog();
    void connect_button_clicked();
    void openConfigurationDialog();
    void closeConfigurationDialog();
    void openSignalGeneratorDialog();
    void openFirmwareUpgradeDialog();
    void openEPICSDialog();
    void on_on_button_clicked();
    void on_off_button_clicked();
    void on_reset_button_clicked();
    void on_fault_pushButton_clicked();
    void on_set_current_button_clicked();
    void on_ramp_current_button_clicked();
    void on_set_voltage_button_clicked();
    void on_ramp_voltage_button_clicked();
    void on_current_spin_valueChanged(double);
    void on_voltage_spin_valueChanged(double);
    void enableMainWindow(bool enable);
    void update_loop_mode(ps_data data);
    void update_upmode(ps_data data);
    void update_model(ps_data data);
    void update_id(ps_data data);
    void update_temperature(ps_data data);
    void update_leakage_current(ps_data data);
    void update_window(ps_data data);
    void update_trigger_mode(ps_data data);
    void update_limits(ps_data data);
    void update_float_mode(ps_data data);
    void slotStateChanged(QTcpSocket::SocketState state);
    void replyError(QString command, int error);
    void on_comboBox_TriggerMode_currentIndexChanged(int index);
    void updateDirectPolarity();
    void on_pushButtonWaveformGenerator_clicked();
    void checkFirmware();
    void on_actionCheck_for_Updates_triggered();
    void on_actionWebsite_Updates_triggered();
    void on_actionAutomatic_Updates_Enabled_changed();
    void on_actionAutomatic_Updates_Enabled_triggered();
    void on_actionConsole_triggered();
    void on_comboBoxFloatMode_currentIndexChanged(int index);
    void on_comboBox_Loop_currentIndexChanged(int index);
    void on_comboBox_Upmode_currentIndexChanged(int index);
    void updateMaxSlewRateI(ps_data data);
    void updateMaxSlewRateV(ps_data data);
    void updateInitialSlewRateI(ps_data data);
    void updateInitialSlewRateV(ps_data data);
    void enableRegulationMode(bool isEnabled);
    void on_checkUpdatesTimeout();
};
