#include "config/configurationdialog.h"

#include "widgets/message_box.h"
#include "widgets/worker_state.h"
#include "config/memory_map.h"
#include "device/document_file.h"
#include "device/ps_task.h"
#include "device/ps_thread.h"
#include "logging/loggers.h"
#include "regmap/modeltableip.h"
#include "ui_configurationdialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <cstdio>

namespace {

// The register table's editors open empty (the model gives no edit text)
// and keep what the operator types: a round that brings the cell a value
// while its editor is open must not clear the text half typed, or Return
// would write only what was typed after the round.
class RegisterValueDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void setEditorData(QWidget *, const QModelIndex &) const override {}
};

} // namespace

ConfigurationDialog::ConfigurationDialog(ps_thread *thread, QWidget *parent)
    : QDialog(parent),
      ui(new Ui::ConfigurationDialog),
      pidDialog(nullptr),
      psThread(thread),
      ps_mem_table(nullptr),
      privilegeLevel(0),
      modelTableIP(nullptr)
{
    ui->setupUi(this);
    // The form leaves the memory tables empty; their captions come from the
    // memory map of each model series.
    memory_map::fillTable(ui->table_korvMX_series, memory_map::Series::KorvMx);
    memory_map::fillTable(ui->table_TELU_series, memory_map::Series::Telu);
    memory_map::fillTable(ui->table_KORVMX_3T4_series, memory_map::Series::KorvMx3t4);

    const QString appDir = applicationFolderOverride().isEmpty()
                               ? QCoreApplication::applicationDirPath()
                               : applicationFolderOverride();
    psmPath = QDir::cleanPath(appDir + QStringLiteral("/../Firmware_PS/psm"));
    configFilePath = QDir::cleanPath(appDir + QStringLiteral("/Pelmora.config"));
    configurationDialogLogger->info("PSM directory path is set to {}", psmPath);
    configurationDialogLogger->info("config file path is set to {}", configFilePath);

    connect(ui->refresh_button, &QPushButton::released, this,
            &ConfigurationDialog::on_refresh_button_clicked);
    connect(ui->close_button, &QPushButton::clicked, this, &QDialog::close);
    if (psThread) {
        // The worker's signals are emitted in its own thread; everything
        // below touches widgets, so each delivery is queued into this one.
        connect(psThread, &QThread::finished, this, &ConfigurationDialog::on_threadFinished,
                Qt::QueuedConnection);
        connect(psThread, &ps_thread::memory_data_read, this, &ConfigurationDialog::read_mem_field);
        connect(psThread, &ps_thread::status_read, this, &ConfigurationDialog::write_access);
        connect(psThread, &ps_thread::void_sync_signal, this,
                &ConfigurationDialog::update_visualization);
        connect(psThread, &ps_thread::password_set, this, &ConfigurationDialog::password_set_slot);
        connect(psThread, &ps_thread::privileges_read, this,
                &ConfigurationDialog::update_privileges_visualization);
    }

    initGeneralTabs();
    ui->tabWidget->setCurrentIndex(0);

    for (QTableWidget *table :
         {ui->table_TELU_series, ui->table_korvMX_series, ui->table_KORVMX_3T4_series}) {
        for (int row = 0; row < table->rowCount(); ++row) {
            if (QTableWidgetItem *captionItem = table->item(row, 0))
                captionItem->setFlags(Qt::ItemIsEnabled);
        }
    }
    ui->table_korvMX_series->verticalHeader()->setFixedWidth(40);
    ui->table_KORVMX_3T4_series->verticalHeader()->setFixedWidth(40);
    ui->table_TELU_series->verticalHeader()->setFixedWidth(40);

    editableBrush = QBrush(Qt::green, Qt::Dense4Pattern);
    lockedBrush = QBrush(Qt::lightGray, Qt::FDiagPattern);

    modelTableIP = new ModelTableIP(this, psThread);
    ui->tableViewReg->setModel(modelTableIP);
    ui->tableViewReg->setItemDelegate(new RegisterValueDelegate(ui->tableViewReg));
    ui->tableViewReg->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Why an edited register was not written, under the table.
    connect(modelTableIP, &ModelTableIP::editStatusChanged, ui->labelRegisterStatus,
            &QLabel::setText);

    // PID tab and JSON PID configurations
    ui->save_PID_button->setEnabled(false);
    if (psThread) {
        // Connected after write_access, so it runs after it for each status.
        connect(psThread, &ps_thread::status_read, this, &ConfigurationDialog::holdPidSaveUntilFilled);
        connect(psThread, &QThread::finished, this, &ConfigurationDialog::forgetPidTabContents,
                Qt::QueuedConnection);
    }

    pidConfigFileName = QStringLiteral("pid.json");
    readConfigFile();
}

QString &ConfigurationDialog::applicationFolderOverride()
{
    static QString folder;
    return folder;
}

ConfigurationDialog::~ConfigurationDialog()
{
    // The window is being torn down: a failure is logged rather than shown.
    // Every change of the list was written (or reported) when it was made.
    QString reason;
    const bool saved = writeConfigFile(&reason);
    if (!saved) {
        configurationDialogLogger->error("Cannot save file {}, error code = {}", configFilePath, 0);
        std::fprintf(stderr, "Pelmora: cannot save the configuration file %s: %s\n",
                     qUtf8Printable(configFilePath), qUtf8Printable(reason));
    }
    delete ui;
    ui = nullptr;
    if (saved)
        configurationDialogLogger->info("ConfigurationDialog destroyed");
}

void ConfigurationDialog::readConfigFile()
{
    QByteArray bytes;
    const document_file::Result read =
        document_file::read(configFilePath, document_file::MAX_DOCUMENT_BYTES, &bytes);
    if (!read.ok()) {
        configFileUnreadable = QFileInfo::exists(configFilePath);
        configurationDialogLogger->warn(
            "Cannot open in read mode the file {}, if it is the first startup time then it is OK",
            configFilePath);
        if (configFileUnreadable)
            configurationDialogLogger->warn("The file {} is not read: {}", configFilePath, read.reason);
        return;
    }

    // CR, LF and CR LF all end a line: a list written on any platform, or
    // edited by hand, reads back as the paths it holds. A line that is not a
    // path this program could have written (a NUL byte, bytes that are not
    // UTF-8) is not listed; writing the list back would drop it or replace
    // its bytes, so the file is then left as it is and the operator told.
    QStringList paths;
    constexpr int SHOWN_BAD_LINES = 5;
    QStringList badLines;
    int badLineCount = 0;
    int lineNumber = 0;
    // A byte order mark (an editor's, on a list edited by hand) is no part
    // of the first path.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    bytes.replace("\r\n", "\n").replace('\r', '\n');
    for (const QByteArray &line : bytes.split('\n')) {
        ++lineNumber;
        if (line.isEmpty())
            continue;
        const QString path = QString::fromUtf8(line);
        if (line.contains('\0') || path.toUtf8() != line) {
            configurationDialogLogger->warn("Line {} of the file {} is not a path: it holds a NUL byte or bytes "
                                            "that are not UTF-8",
                                            lineNumber, configFilePath);
            if (badLines.size() < SHOWN_BAD_LINES)
                badLines << QString::number(lineNumber);
            ++badLineCount;
            continue;
        }
        paths << path;
    }
    if (badLineCount > 0) {
        configFileUnreadable = true;
        if (badLineCount > SHOWN_BAD_LINES)
            badLines << tr("... (%1 in all)").arg(badLineCount);
        message_box::warning(
            this, QStringLiteral("Config"),
            tr("The configuration file %1 holds lines that are not file paths (a NUL byte or bytes that are "
               "not UTF-8): line %2. They are not listed, and the file is left as it is: changes to the list "
               "are not saved until it is mended.")
                .arg(QDir::toNativeSeparators(configFilePath), badLines.join(QStringLiteral(", "))));
    }
    loadConfigList(paths);
    configurationDialogLogger->info("ConfigurationDialog initialized");
}

bool ConfigurationDialog::writeConfigFile(QString *reason)
{
    if (configFileUnreadable) {
        // Rewriting it would replace the operator's list with what this run
        // happened to hold.
        *reason = tr("it could not be read at start and is left as it is");
        return false;
    }
    QByteArray text;
    for (const QString &path : pidConfigListToWrite())
        text += path.toUtf8() + '\n';
    const document_file::Result written = document_file::write(configFilePath, text, true);
    *reason = written.reason;
    return written.ok();
}

QStringList ConfigurationDialog::pidConfigListToWrite() const
{
    QStringList list;
    const auto addHeldAfter = [&](const QString &shown) {
        for (const HeldPidConfig &held : heldPidConfigFiles) {
            if (held.after == shown)
                list << held.path;
        }
    };
    addHeldAfter(QString());
    for (const QString &path : pidConfigFiles) {
        list << path;
        addHeldAfter(path);
    }
    return list;
}

void ConfigurationDialog::saveConfigList()
{
    QString reason;
    if (writeConfigFile(&reason))
        return;
    configurationDialogLogger->error("Cannot save file {}, error code = {}", configFilePath, 0);
    message_box::warning(this, QStringLiteral("Config"), QStringLiteral("Cannot save config file, ") + reason);
}

void ConfigurationDialog::refresh_visualization()
{
    configurationDialogLogger->trace("refresh_visualization called");
    refresh_table_parameters();
    read_module_information();
}

void ConfigurationDialog::read_module_information()
{
    configurationDialogLogger->trace("read_module_information called");
    if (!psThread)
        return;
    psThread->set_task(TASK_READ_STATUS);
    psThread->set_task(TASK_READ_PRIVILEGES);
    psThread->set_task(TASK_SYNC);
}

void ConfigurationDialog::update_visualization()
{
    configurationDialogLogger->trace("update_visualization called");
    update_general_tab();
    update_interlocks_limits_tab();
    update_pid_tab();
}

void ConfigurationDialog::on_refresh_button_clicked()
{
    configurationDialogLogger->trace("on_refresh_button_clicked called");
    refresh_visualization();
}

void ConfigurationDialog::on_ConfigurationDialog_finished(int result)
{
    configurationDialogLogger->trace("on_ConfigurationDialog_finished called, result = {}", result);
    closePidDialog();
}

int ConfigurationDialog::PCONNECTIONS()
{
    const ps_data data = worker_state::snapshot(psThread);
    bool ok = false;
    const int connections = data.parallel_connections.toInt(&ok, 10);
    if (ok)
        return connections;
    message_box::warning(this, tr("Error default PID's limits"),
                            tr("Cannot set limits because PCONNECTIONS is invalid ")
                                + data.parallel_connections);
    return -1;
}
