#pragma once

#include <QBrush>
#include <QDialog>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include "config/piddialog.h"
#include "device/ps_data.h"

class ModelTableIP;
class QTableWidget;
class QDragEnterEvent;
class QDropEvent;
class ps_thread;

QT_BEGIN_NAMESPACE
namespace Ui {
class ConfigurationDialog;
}
QT_END_NAMESPACE

// The configuration window: identity, interlocks and limits, PID gains, the
// supply's configuration-memory table with privileges and password, memory
// files and the register browser. It never talks to the supply itself: it
// queues tasks on the worker and reads results from the worker's signals and
// from copies of the worker's state record.
class ConfigurationDialog : public QDialog
{
    Q_OBJECT

public:
    ConfigurationDialog(ps_thread *thread, QWidget *parent = nullptr);
    ~ConfigurationDialog() override;

    // Queues the memory-cell reads of the connected model series, then the
    // status, the privileges and the sync marker that fills the tabs.
    void refresh_visualization();

    // Folder that stands for the application folder when the memory-file and
    // configuration-file paths are built; empty (the default) means the real
    // application folder. Lets tests keep their files in a temporary folder.
    static QString &applicationFolderOverride();

    // Where the list of JSON PID configuration files is kept between runs.
    QString configFile() const { return configFilePath; }
    QStringList pidConfigurationFiles() const { return pidConfigFiles; }
    QString memoryFileFolder() const { return psmPath; }

    // Validates a JSON PID configuration file and adds it to the list.
    void appendPIDJsonFileToCombobox(QString droppedFile);

signals:
    // The Debug tab's Oscilloscope button: the main window shows its one
    // oscilloscope.
    void oscilloscopeRequested();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private slots:
    void read_mem_field(int index);
    void update_privileges_visualization();
    void on_save_ID_button_clicked();
    void update_general_tab();
    void on_save_interlocks_limits_button_clicked();
    void update_interlocks_limits_tab();
    void on_save_PID_button_clicked();
    void update_pid_tab();
    void updatePIDCCMode(int mode);
    void updatePIDCVMode(int mode);
    void refresh_table_parameters();
    void on_save_to_file_button_clicked();
    void on_load_from_file_button_clicked();
    void on_clear_table_button_clicked();
    void on_save_in_ps_memory_button_clicked();
    void read_module_information();
    void update_visualization();
    void on_refresh_button_clicked();
    void on_set_password_button_clicked();
    void password_set_slot(int error);
    void write_access(ps_data data);
    void on_pushButtonPIDCC_clicked();
    void on_pushButtonPIDCV_clicked();
    void on_ConfigurationDialog_finished(int result);
    void showPIDImage(EnumPIDType PIDType, bool isFast);
    void on_checkBoxFastCVLoop_clicked(bool checked);
    void on_checkBoxFastCCLoop_clicked(bool checked);
    void on_pushButtonDefaultPIDLimits_clicked();
    void on_threadFinished();
    int PCONNECTIONS();
    void on_pushButtonPIDRemoveConfig_clicked();
    void on_pushButtonPIDRemoveAllConfig_clicked();
    void on_pushButtonPIDConfigExport_clicked();
    void on_comboBoxPIDConfig_currentIndexChanged(int index);
    void on_groupBoxJSON_clicked();
    void on_comboBoxDriver_activated(int index);
    void on_pushButton_clicked();

private:
    bool loadPIDConfig(QString fileName, bool isToApplt);
    void closePidDialog();
    void readConfigFile();
    bool writeConfigFile(QString *reason);
    // The list as the configuration file keeps it: the shown paths with the
    // held-back ones in their places.
    QStringList pidConfigListToWrite() const;
    void forgetHeldPidConfig(const QString &path);
    // Writes the list after the operator changed it; a failure is shown.
    void saveConfigList();
    // Adds the paths of the configuration file; the problems of all of them
    // are reported together in one box.
    void loadConfigList(const QStringList &paths);
    // Shows a "JSON error" box, or collects its text while the list of the
    // configuration file is being loaded.
    void jsonError(const QString &text);
    QStringList *collectedJsonErrors = nullptr;

    // PID tab and JSON PID configurations
    // The tab's Save writes every field as it stands, so it stays off until a
    // refresh of the current connection has filled the fields from the supply.
    void holdPidSaveUntilFilled();
    void forgetPidTabContents();
    bool pidTabFilled = false;

    Ui::ConfigurationDialog *ui;
    PIDdialog *pidDialog;
    ps_thread *psThread;
    QTableWidget *ps_mem_table;
    int privilegeLevel;
    QBrush editableBrush;
    QBrush lockedBrush;
    QString pidConfigFileName;
    QStringList pidConfigFiles;
    // Paths of the configuration file whose file could not be read when the
    // window was built: not shown, but written back, each after the shown
    // path it followed (`after`, empty for the list's start).
    struct HeldPidConfig
    {
        QString after;
        QString path;
    };
    QVector<HeldPidConfig> heldPidConfigFiles;
    // Set by loadPIDConfig: the file it was last given could not be read.
    bool lastPidConfigUnread = false;
    QString psmPath;
    QString configFilePath;
    // Set when the list exists but could not be read, or holds lines that are
    // not paths: rewriting it would replace the operator's list with what
    // this run happened to hold.
    bool configFileUnreadable = false;
    ModelTableIP *modelTableIP;

    // General information and interlocks tabs
    void initGeneralTabs();
    void gateGeneralTabSaves(bool local);
    QSet<int> cellsReadThisConnection;
    bool generalTabFilled = false;
    bool interlocksTabFilled = false;
};
