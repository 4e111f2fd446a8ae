#include "app/mainwindow.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QEvent>
#include <QGuiApplication>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include "app/aboutdialog.h"
#include "app/changelog.h"
#include "app/faultdialog.h"
#include "app/setipdialog.h"
#include "app/updates.h"
#include "app/version.h"
#include "config/configurationdialog.h"
#include "console/consoledialog.h"
#include "console/epicsdialog.h"
#include "console/firmwareupdatedialog.h"
#include "device/error_codes.h"
#include "device/ps_thread.h"
#include "logging/loggers.h"
#include "waveform/signalgenerator.h"
#include "ui_mainwindow.h"
#include "waveform/oscilloscope.h"
#include "widgets/open_url.h"
#include "widgets/screen_fit.h"

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui_MainWindow)
{
    mainWindowLogger->trace("MainWindow called");
    ui->setupUi(this);
    initVariables();
    createActions();
    // The live fields as the form shows them before any connection.
    for (QWidget *field : std::initializer_list<QWidget *>{
             ui->current_display_label, ui->voltage_display_label, ui->power_display_label,
             ui->loc_rem_label, ui->on_off_label, ui->fault_pushButton, ui->model_label,
             ui->type_label, ui->description_label, ui->id_label}) {
        QString text;
        if (auto *label = qobject_cast<QLabel *>(field))
            text = label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(field))
            text = button->text();
        liveFieldsAtStart.append({field, text, field->styleSheet()});
    }
    mainWindowLogger->info("Mainwindow initialized");
}

MainWindow::~MainWindow()
{
    mainWindowLogger->trace("~MainWindow called");
    mainWindowLogger->info("Destroying MainWindow and dropping all loggers");

    // The worker may still be talking to the supply: it must end before the
    // form and the windows that receive its signals go.
    psThread->requestInterruption();
    psThread->quit();
    psThread->wait();

    delete ui;
    ui = nullptr;
    spdlog::drop_all();
}

void MainWindow::initVariables()
{
    mainWindowLogger->trace("initVariables called");
    mainWindowLogger->debug("Initializing internal variables");

    setWindowTitle(QString(SW_NAME) + " v." + SW_VERSION);
    qRegisterMetaType<ps_data>("ps_data");
    mainWindowLogger->info("SW_NAME = {}, SW_DATE = {}, SW_VERSION = {}", SW_NAME, SW_DATE,
                           SW_VERSION);

    psThread = new ps_thread(QString("50").toInt(), this);
    // The worker sends its set-point texts as they stand; starting them from
    // the spin boxes means a Set before any change sends the value shown.
    psThread->set_current(ui->current_spin->value());
    psThread->set_voltage(ui->voltage_spin->value());

    // Built once and kept for the whole run; they are only shown and hidden.
    setIpDialog = new SetIpDialog(this);
    configurationDialog = new ConfigurationDialog(psThread, this);
    firmwareUpdateDialog = new FirmwareUpdateDialog(this);
    faultDialog = new FaultDialog(this);
    aboutDialog = new AboutDialog(this);
    changeLog = new ChangeLog(this);
    signalGenerator = new SignalGenerator(this);
    epicsDialog = new EPICSDialog(psThread, this);
    consoleDialog = new ConsoleDialog(this);
    oscilloscope = new Oscilloscope(psThread, this);
    // Every window of the program (the points editor of the generator too)
    // opens inside the screen.
    for (QDialog *window : findChildren<QDialog *>())
        screen_fit::keepInside(window);

    ip_address = setIpDialog->get_ip();
    ip_port = setIpDialog->get_port();
    data_refresh = setIpDialog->getRefresh();
    wait_socket = setIpDialog->getTimeout();
    mainWindowLogger->info(
        "Initial IP_Address = {}, IP_Port = {}, data_refresh = {}, wait_socket = {}", ip_address,
        ip_port, data_refresh, wait_socket);

    socketState = QAbstractSocket::UnconnectedState;
    enableMainWindow(false);

    errorCodes = new ErrorCodes(this);

    ui->groupBox_RegulationMode->setEnabled(false);
    ui->checkBoxDirectPolarity->hide();
    ui->labelPolairytInverter->hide();
    ui->buttonPolarityInverter->hide();
    const QString neutral = "background-color:rgba(235, 235, 255, 255)";
    ui->loc_rem_label->setStyleSheet(neutral);
    ui->on_off_label->setStyleSheet(neutral);
    ui->fault_pushButton->setStyleSheet(neutral);
    ui->stackedWidget_Set->setCurrentIndex(0);
    ui->pushButtonWaveformGenerator->setIcon(QIcon(":/Images/Images/SignalGenerator.png"));
    ui->pushButtonWaveformGenerator->setIconSize(ui->pushButtonWaveformGenerator->size());

    QSettings settings("Norvato", SW_NAME);
    const bool automaticUpdates = settings.contains("automaticUpdatesEnabled")
                                      ? settings.value("automaticUpdatesEnabled").toBool()
                                      : true;
    ui->actionAutomatic_Updates_Enabled->setChecked(automaticUpdates);

    // Looks for the installer's maintenance tool itself and logs where.
    updates = new Updates(this);

    mainWindowLogger->info("Automatic updates enabled = {}", automaticUpdates);
    mainWindowLogger->debug("Completed initialization of internal variables");
}

void MainWindow::createActions()
{
    mainWindowLogger->trace("createActions called");
    mainWindowLogger->debug("Creating actions");

    connect(ui->actionChangelog, SIGNAL(triggered()), changeLog, SLOT(show()));
    connect(ui->actionAbout, SIGNAL(triggered()), aboutDialog, SLOT(show()));
    connect(ui->actionSetIP, SIGNAL(triggered()), this, SLOT(openSetIpDialog()));
    // The supply's own web pages, in any connection state.
    connect(ui->actionWeb_Interface, &QAction::triggered, ui->actionWeb_Interface,
            [this](bool) { open_url::openUrl(QUrl("http://" + ip_address, QUrl::TolerantMode)); },
            Qt::DirectConnection);
    connect(ui->actionConnection, SIGNAL(triggered()), this, SLOT(connect_button_clicked()));
    connect(ui->actionConfiguration, SIGNAL(triggered()), this, SLOT(openConfigurationDialog()));
    connect(configurationDialog, SIGNAL(finished(int)), this, SLOT(closeConfigurationDialog()));
    connect(configurationDialog, &ConfigurationDialog::oscilloscopeRequested, oscilloscope,
            &QWidget::show);
    connect(ui->actionEPICS, SIGNAL(triggered()), this, SLOT(openEPICSDialog()));
    connect(ui->actionActionFirmwareUpdate, SIGNAL(triggered()), this,
            SLOT(openFirmwareUpgradeDialog()));
    // Closing the program ends a firmware upload under way at once. The run
    // is told directly: the quit that closing the last window posts is
    // dropped by the next event loop the run waits in.
    connect(qGuiApp, &QGuiApplication::lastWindowClosed, firmwareUpdateDialog,
            &FirmwareUpdateDialog::abortForShutdown);

    connect(psThread, SIGNAL(current_voltage_status_read(const ps_data &)), this,
            SLOT(update_window(const ps_data &)), Qt::QueuedConnection);
    connect(psThread, SIGNAL(loop_mode_read(const ps_data &)), this,
            SLOT(update_loop_mode(const ps_data &)));
    connect(psThread, SIGNAL(update_mode_read(const ps_data &)), this,
            SLOT(update_upmode(const ps_data &)));
    connect(psThread, SIGNAL(float_mode_read(const ps_data &)), this,
            SLOT(update_float_mode(const ps_data &)));
    connect(psThread, SIGNAL(trigger_mode_read(const ps_data &)), this,
            SLOT(update_trigger_mode(const ps_data &)));
    connect(psThread, SIGNAL(version_model_capabilities_read(const ps_data &)), this,
            SLOT(update_model(const ps_data &)));
    connect(psThread, SIGNAL(id_read(const ps_data &)), this, SLOT(update_id(const ps_data &)));
    connect(psThread, SIGNAL(temperature_read(const ps_data &)), this,
            SLOT(update_temperature(const ps_data &)));
    connect(psThread, SIGNAL(leakage_current_read(const ps_data &)), this,
            SLOT(update_leakage_current(const ps_data &)));
    connect(psThread, SIGNAL(limits_read(const ps_data &)), this,
            SLOT(update_limits(const ps_data &)));
    connect(psThread, SIGNAL(replyErrorSignal(QString, const int &)), this,
            SLOT(replyError(QString, const int &)));
    connect(psThread, SIGNAL(signalStateChanged(QTcpSocket::SocketState)), this,
            SLOT(slotStateChanged(QTcpSocket::SocketState)), Qt::QueuedConnection);
    connect(psThread, SIGNAL(directPolarityRead()), this, SLOT(updateDirectPolarity()));
    // Queued behind the reading of the same tick, so the next reading is the
    // first to carry the registers read.
    connect(psThread, &ps_thread::faults_ready, this, [this] { faultsReadOnConnection = true; });
    connect(psThread, SIGNAL(max_slew_rate_I_ready(ps_data)), this,
            SLOT(updateMaxSlewRateI(ps_data)));
    connect(psThread, SIGNAL(max_slew_rate_V_ready(ps_data)), this,
            SLOT(updateMaxSlewRateV(ps_data)));
    connect(psThread, SIGNAL(slew_rate_I_ready(ps_data)), this,
            SLOT(updateInitialSlewRateI(ps_data)));
    connect(psThread, SIGNAL(slew_rate_V_ready(ps_data)), this,
            SLOT(updateInitialSlewRateV(ps_data)));
}

bool MainWindow::event(QEvent *event)
{
    const bool result = QMainWindow::event(event);
    // The first paint means the window is on screen; some platforms paint it
    // only once, so that one paint starts the check, after the paint is done.
    if (event->type() == QEvent::Paint && !isAutomaticCheckDone) {
        isAutomaticCheckDone = true;
        QTimer::singleShot(0, this, [this]() {
            updates->checkUpdates(ui->actionAutomatic_Updates_Enabled->isChecked(), true);
        });
    }
    return result;
}
