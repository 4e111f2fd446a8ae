#include "console/consoledialog.h"

#include "widgets/message_box.h"
#include "console/console_reply.h"
#include "device/error_codes.h"
#include "device/secret_mask.h"
#include "device/tcp_socket_manager.h"
#include "logging/loggers.h"
#include "ui_consoledialog.h"

// The window's icons live in a resource file of a static library: make sure
// its registration is linked in and run.
static void initImageResources()
{
    Q_INIT_RESOURCE(images);
}

namespace {

const QStringList &commonCommands()
{
    static const QStringList names = {
        "VER", "CLEAR", "CHANGELOG", "EPICS:DB", "EPICS:PROTOCOLS", "EPICS:STARTUP", "EPICS:DB:",
        "EPICS:PROTOCOLS:", "EPICS:STARTUP:", "EPICS:DB:RESTORE", "EPICS:PROTOCOLS:RESTORE",
        "EPICS:STARTUP:RESTORE", "EPICS:RESTART", "EPICS:LOG", "EPICS:CONSOLE:", "MON", "MOFF",
        "WAVE:START", "WAVE:STOP", "WAVE:POINTS:", "WAVE:N_PERIODS:", "WAVE:TRIGGER:START",
        "WAVE:TRIGGER:POINT", "WAVE:KEEP_START", "POL", "POL:DIRECT", "POL:INVERT", "PMODE",
        "PMODE:MASTER", "PMODE:OFF", "PMODE:SLAVE", "PCONNECTIONS", "MSLAVESTATE", "MLIMITS",
        "LOOP:?", "LOOP:V", "LOOP:I", "UPMODE:?", "UPMODE:NORMAL", "UPMODE:WAVEFORM",
        "UPMODE:ANALOG", "SETFLOAT:?", "SETFLOAT:F", "SETFLOAT:N", "MST", "MRESET", "MRI", "MRV",
        "MRW", "MRIA", "MRVA", "MRWA", "MRIO", "MRVO", "MRT", "MRP", "MGC", "MWV:", "MWVR:",
        "MWI:", "MWIR:", "MSRI:?", "MSRI:MAX:?", "MSRI:", "MSRV:?", "MSRV:MAX:?", "MSRV:",
        "MWD:?", "MWD:", "MPLST", "MPLSTA", "MRID", "HELP", "EXIT", "HWRESET", "PASSWORD:?",
        "PASSWORD:", "MRG:", "MWG:", "MSAVE", "TFT", "TFT:ON", "TFT:OFF", "#_LOCAL",
        "MEM:0x40100000:R:UINT", "MEM:0x40100000:R:INT", "MEM:0x40100000:R:FLOAT",
        "MEM:0x40100000:W:UINT:", "MEM:0x40100000:W:INT:", "MEM:0x40100000:W:FLOAT:", "TRIG",
        "TRIG:LEVEL", "TRIG:OFF", "TRIG:POS", "TRIG:NEG", "TRIG:BOTH", "MSIG", "MSIG:0", "MSIG:1",
        "MSIGPU", "MSIGPU:0", "MSIGPU:1", "MSIGPU:-1", "OSC:TRIG_SOURCE:0", "OSC:TRIG_SOURCE:1",
        "OSC:TRIG_SOURCE:2", "OSC:TRIG_SOURCE:3", "OSC:TRIG_EDGE:POS", "OSC:TRIG_EDGE:NEG",
        "OSC:TRIG_EDGE:BOTH", "OSC:TRIG_MODE:AUTO", "OSC:TRIG_MODE:NORM", "OSC:TRIG_MODE:SINGLE",
        "OSC:TRIG_LEVEL:", "OSC:BLOCK_DIM:", "OSC:BLOCKED", "OSC:N_INPUTS:", "OSC:TRIGGER_POS:",
        "OSC:PRESCALER:", "OSC:START", "OSC:STOP", "OSC:RESET_DMA", "OSC:CHANNEL:", "OSC:MUX:0:V",
        "OSC:MUX:0:I", "OSC:MUX:0:DC_LINK", "OSC:MUX:1:V", "OSC:MUX:1:I", "OSC:MUX:1:DC_LINK",
        "OSC:MUX:2:V", "OSC:MUX:2:I", "OSC:MUX:2:DC_LINK", "OSC:MUX:3:V", "OSC:MUX:3:I",
        "OSC:MUX:3:DC_LINK", "MREBOOT", "MFT:0", "MFT:1", "MFT:2", "MFT:3", "SFP:ADAPTER:?",
        "SFP:ADAPTER:ENABLE", "SFP:ADAPTER:DISABLE", "SFP:INFO", "SFP:LINK", "SFP:LAST_CMD",
        "SETPSW", "RESETPSW"};
    return names;
}

} // namespace

ConsoleDialog::ConsoleDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_ConsoleDialog)
{
    initImageResources();
    ui->setupUi(this);

    ui->textEditConsole->setCommandColor(QColor(0, 0, 0));
    ui->textEditConsole->setErrorColor(QColor(255, 0, 0));
    ui->textEditConsole->setOutputColor(QColor(0, 128, 0));
    ui->textEditConsole->setPrompt(QStringLiteral(">"), true);
    connect(ui->textEditConsole, &QConsole::execCommand, this, &ConsoleDialog::commandReady);

    socketManager = new TcpSocketManager(this);
    connect(socketManager, &TcpSocketManager::connected, this, &ConsoleDialog::onConnected);
    connect(socketManager, &TcpSocketManager::errorReady, this, &ConsoleDialog::onError);
    connect(socketManager, &TcpSocketManager::messageReady, this, &ConsoleDialog::onMessageReady);
    connect(socketManager, &TcpSocketManager::noReply, this, &ConsoleDialog::onNoReply);
    // Only the operator's command waits unanswered while the console is
    // locked: a line that will not be answered then is that command.
    connect(socketManager, &TcpSocketManager::lineUnanswered, this, [this] {
        if (sending == Sending::Idle && ui->textEditConsole->isLocked())
            onNoReply();
    });
    ui->textEditConsole->setLogMask([this](const QString &text) { return socketManager->forLog(text); });

    errorCodes = new ErrorCodes(this);

    consoleDialogLogger->info("ConsoleDialog initialized");
}

ConsoleDialog::~ConsoleDialog()
{
    delete ui;
    consoleDialogLogger->info("ConsoleDialog destroyed");
}

QStringList ConsoleDialog::commandsForModel(const QString &model)
{
    QStringList commands = commonCommands();
    if (model == QLatin1String("KORV-MX-3T4")) {
        commands << QStringLiteral("MRAUX:1") << QStringLiteral("MRAUX:2");
    } else if (model == QLatin1String("TELU")) {
        commands << QStringLiteral("SETPC:0") << QStringLiteral("SETPC:1") << QStringLiteral("FF")
                 << QStringLiteral("FF:ON") << QStringLiteral("FF:OFF") << QStringLiteral("MGPC")
                 << QStringLiteral("MRAUX");
    }
    return commands;
}

void ConsoleDialog::updateCommandList(const ps_data &data)
{
    // The main window calls this on every identity read: the list is built
    // only when the model changes. A model not read yet (empty) equals the
    // start value.
    if (data.model == lastModel)
        return;
    lastModel = data.model;
    ui->textEditConsole->setCommandList(commandsForModel(data.model));
}

void ConsoleDialog::connectToServer(QString IP, QString port, int timeout)
{
    consoleLogger->trace("connectToServer called, ip = {}, port = {}, timeout = {}", IP, port,
                         timeout);
    close();
    on_pushButtonClear_clicked();
    socketManager->connect(IP, port, timeout);
}

void ConsoleDialog::commandReady(QString command)
{
    consoleDialogLogger->trace("commandReady called, command = {}", secret_mask::forLog(command));

    QConsole *console = ui->textEditConsole;
    if (command.toUpper() == QLatin1String("CLEAR")) {
        // The empty result ends the command that Return started.
        console->printCommandExecutionResults(QString(), QConsole::Complete);
        console->clear();
        console->displayPrompt();
        return;
    }
    // The console stays locked until the reply or an error is printed. What
    // has come before the command goes out is read first, and stands above
    // it (see onMessageReady).
    sending = Sending::Command;
    socketManager->send(command);
    sending = Sending::Idle;
}

void ConsoleDialog::on_pushButtonClear_clicked()
{
    consoleDialogLogger->trace("on_pushButtonClear_clicked called");

    QConsole *console = ui->textEditConsole;
    // What has come of a reply, and the reply still owed, would otherwise be
    // printed under the next command.
    socketManager->dropReply();
    // A command the supply never answered would otherwise keep every key
    // dropped after the clear.
    if (console->isLocked())
        console->printCommandExecutionResults(QString(), QConsole::Complete);
    console->clear();
    console->displayPrompt();
    console->setFocus(Qt::OtherFocusReason);
}

void ConsoleDialog::onConnected()
{
    consoleLogger->trace("onConnected called");
    show();
}

void ConsoleDialog::onError(QString error)
{
    consoleLogger->trace("onError called");
    consoleLogger->error("{}", error);
    ui->textEditConsole->printCommandExecutionResults(error, QConsole::Error);
    message_box::warning(this, QStringLiteral("Socket error"), error);
}

void ConsoleDialog::onMessageReady(QString message)
{
    if (consoleLogger->should_log(spdlog::level::trace))
        consoleLogger->trace("onMessageReady called, message = {}", socketManager->forLog(message));

    // Each line on its own: a refusal in the error colour wherever it stands,
    // the other lines as they came. Only what the console shows is read, and
    // its lines are classified as they are printed, in the console's passes;
    // of a reply too long to show, the console keeps the end.
    QConsole *console = ui->textEditConsole;
    // Read just before the operator's command went out: it answers or goes
    // on with what came before that command, and stands above it. A line
    // that answers nothing sent, while the command waits, stands above it
    // too, under an empty prompt of its own, as it would have had it come
    // before the command: the command's answer still comes under it.
    // (While earlier output still goes onto the screen, the line is printed
    // after it, as before.)
    const bool onItsOwnWhileWaiting = sending == Sending::Idle && console->isLocked() && !console->isPrinting()
                                      && !console->isInserting() && socketManager->answeredCommand().isEmpty()
                                      && !socketManager->continuesReply();
    if (sending == Sending::Command || onItsOwnWhileWaiting) {
        if (onItsOwnWhileWaiting)
            console->printAboveCommand(console->prompt(), console->promptColor());
        const QString shown = console_reply::withoutLeadingLineEnds(message);
        // Each line is read in place: the rest is never copied per line.
        for (int from = 0; from < shown.size();) {
            const console_reply::Line line =
                console_reply::firstLine(QString::fromRawData(shown.constData() + from, shown.size() - from));
            QString text = line.refusal ? console_reply::refusalLine(line.text, *errorCodes) : line.text;
            while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
                text.chop(1);
            console->printAboveCommand(text, line.refusal ? console->failureColor() : console->resultColor());
            from += qMax(1, line.length);
        }
        return;
    }
    // A long reply comes in several messages: all of it stands under its
    // command, which ends once.
    if (socketManager->continuesReply())
        console->continueLastResult();
    const QString shown = console_reply::withoutLeadingLineEnds(message);
    if (shown.contains(QLatin1String("#NAK"))) {
        const ErrorCodes *codes = errorCodes;
        console->printReply(
            shown,
            [codes](const QString &reply, int from) {
                // The line is read in place, without copying the rest.
                const console_reply::Line line =
                    console_reply::firstLine(QString::fromRawData(reply.constData() + from, reply.size() - from));
                return PrintQueue::Line{line.refusal ? console_reply::refusalLine(line.text, *codes) : line.text,
                                        line.refusal, line.length};
            },
            QConsole::Complete);
    } else {
        console->printCommandExecutionResults(shown, QConsole::Complete);
    }
}

void ConsoleDialog::onNoReply()
{
    consoleLogger->trace("onNoReply called");
    consoleLogger->warn("No reply to the console command");
    ui->textEditConsole->printCommandExecutionResults(QStringLiteral("No reply"), QConsole::Error);
}
