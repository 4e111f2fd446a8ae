#include "console/firmwareupdatedialog.h"
#include "ui_firmwareupdatedialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHostAddress>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <memory>

#include "logging/loggers.h"

FirmwareUpdateDialog::MessageBoxHook FirmwareUpdateDialog::messageBoxHook;
FirmwareUpdateDialog::OpenFileHook FirmwareUpdateDialog::openFileHook;

namespace {

constexpr qint64 UPLOAD_PIECE_SIZE = 16384;
// One dot and one bar step per this many pieces of the image.
constexpr qint64 PIECES_PER_STEP = 300;
// A reply on the check connection that has not ended after this many pieces
// counts as missing.
constexpr int MAX_REPLY_PIECES = 8;

// The report keeps its last characters only: a supply that floods the upload
// port would otherwise grow it without end. Trimmed by a quarter more than
// needed, so that the front is cut once in many pieces, not for each one.
constexpr int MAX_REPORT_CHARS = 2 * 1024 * 1024;
// A line of the report longer than this goes on in the next line of the
// browser: the browser lays out a whole line again at each append, and a
// line of a million characters would hold the window for seconds.
constexpr int MAX_REPORT_LINE_CHARS = 2000;
// How much of the installation report is taken in one pass: the GUI thread
// handles its events between two passes.
constexpr qint64 REPORT_READ_BYTES = 16 * 1024;
// What the supply says while the image goes out is kept up to this many
// characters; the rest waits in the network until the report is read.
constexpr int MAX_EARLY_CHARS = 64 * 1024 + int(REPORT_READ_BYTES);
// A verdict line that has not ended after this many characters ends the run
// as an error; a box or the report shows at most its first
// MAX_SHOWN_VERDICT_CHARS characters.
constexpr int MAX_VERDICT_CHARS = 64 * 1024;
constexpr int MAX_SHOWN_VERDICT_CHARS = 2000;
// Largest image that is uploaded; the supply's images are a few MiB.
constexpr qint64 MAX_IMAGE_BYTES = 256 * 1024 * 1024;

const QString ON_MODE_WARNING = QStringLiteral(
    "CRITICAL: module is in ON mode! PLEASE PUT IT IN OFF BEFORE TO PERFORM A FIRMWARE UPDATE");
const QString SUCCESS_TEXT = QStringLiteral("FIRMWARE SUCCESSFULLY UPDATED!!!");
const QString CANNOT_REBOOT_TEXT = QStringLiteral("CANNOT REBOOT!!! PLEASE REBOOT MANUALLY");
const QString REBOOT_MANUALLY_TEXT = QStringLiteral("PLEASE REBOOT MANUALLY");
const QString UNEXPECTED_ERROR_TEXT = QStringLiteral("Unexpected Error");

// Everything received so far (at most `maxBytes`), as text up to its first
// NUL byte.
QString readPiece(QTcpSocket *socket, qint64 maxBytes = -1)
{
    QByteArray bytes = maxBytes < 0 ? socket->readAll() : socket->read(maxBytes);
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromLatin1(bytes);
}

// The socket's own error text, or a plain one when a wait simply ran out.
QString socketErrorText(QTcpSocket *socket)
{
    if (socket->error() == QAbstractSocket::UnknownSocketError)
        return QStringLiteral("Socket operation timed out");
    return socket->errorString();
}

// The supply's verdict is a line of its installation report that begins with
// "#ACK" (installed) or "#NAK" (refused, its reason after "#NAK:"); a "#"
// anywhere else, in a progress line or in plain text, is no verdict.
const QString ACK_LINE = QStringLiteral("#ACK");
const QString NAK_LINE = QStringLiteral("#NAK");

// Where a verdict line starts in a stretch of the report, and where the start
// of its last line is held back because more of it may still make it one ("#",
// "#A", "#NA"...); -1 for none.
struct LineScan
{
    int verdictAt = -1;
    int holdAt = -1;
};

LineScan scanForVerdict(const QString &text, bool atLineStart)
{
    LineScan scan;
    int pos = 0;
    if (!atLineStart) {
        pos = text.indexOf(QLatin1Char('\n'));
        if (pos < 0)
            return scan;
        ++pos;
    }
    while (pos < text.size()) {
        const QStringRef head = text.midRef(pos, ACK_LINE.size());
        if (head == ACK_LINE || head == NAK_LINE) {
            scan.verdictAt = pos;
            return scan;
        }
        const int lineEnd = text.indexOf(QLatin1Char('\n'), pos);
        if (lineEnd < 0) {
            if (head.size() < ACK_LINE.size() && (ACK_LINE.startsWith(head) || NAK_LINE.startsWith(head)))
                scan.holdAt = pos;
            return scan;
        }
        pos = lineEnd + 1;
    }
    return scan;
}

// A version text's first three "."-separated numbers; a part that is not a
// decimal integer counts as 0.
struct Version
{
    int major = 0;
    int minor = 0;
    int patch = 0;

    bool operator>(const Version &o) const
    {
        if (major != o.major)
            return major > o.major;
        if (minor != o.minor)
            return minor > o.minor;
        return patch > o.patch;
    }
};

Version versionOf(const QStringList &parts)
{
    return Version{parts.at(0).toInt(nullptr, 10), parts.at(1).toInt(nullptr, 10),
                   parts.at(2).toInt(nullptr, 10)};
}

} // namespace

FirmwareUpdateDialog::FirmwareUpdateDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::FirmwareUpdateDialog)
{
    firmware_path = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../Firmware_PS");
    ui->setupUi(this);
    firmwareUpdateDialogLogger->info("Default firmware path set to {}", firmware_path);
    ui->progressBar->setMinimum(0);
    ui->progressBar->setMaximum(100);
    connect(this, &FirmwareUpdateDialog::clearText, this, &FirmwareUpdateDialog::clear_text_browser,
            Qt::DirectConnection);
    connect(this, &FirmwareUpdateDialog::updateText, this, &FirmwareUpdateDialog::update_text_browser,
            Qt::DirectConnection);
    firmwareUpdateDialogLogger->info("FirmwareUpdateDialog initialized");
}

FirmwareUpdateDialog::~FirmwareUpdateDialog()
{
    delete ui;
    firmwareUpdateDialogLogger->info("FirmwareUpdateDialog destroyed");
}

void FirmwareUpdateDialog::prepare_dialog(QString ip, QString port)
{
    firmwareUpdateDialogLogger->trace("prepare_dialog called, ip_add = {}, ip_port = {}", ip, port);
    // A run under way keeps its target, its report and its buttons; the new
    // target is taken when it ends (the window only comes forward now, see
    // show_dialog).
    if (running) {
        firmwareUpdateDialogLogger->warn(
            "A firmware upload is running, the new target {} takes effect when it ends", ip);
        pending.prepared = true;
        pending.ip = ip;
        pending.port = port;
        return;
    }
    ip_address = ip;
    ip_port = port;
    ui->textBrowser->clear();
    firmwareUpdateDialogLogger->debug("Firmware update dialog, IP = {}", ip_address);
    setControlsEnabled(true);
    ui->progressBar->setValue(0);
}

FirmwareVersionInfo FirmwareUpdateDialog::firmwareInfo(const ps_data &data)
{
    firmwareUpdateDialogLogger->trace("firmwareInfo called");
    FirmwareVersionInfo info;

    const QString version = data.fw_version;
    const QStringList parts = version.split('.');
    firmwareUpdateDialogLogger->debug("Detected firmware version = {}", version);
    if (parts.size() < 3) {
        firmwareUpdateDialogLogger->debug("The detected remote firmware version is wrong, the size is {}",
                                          parts.size());
        return info;
    }

    const Version remote = versionOf(parts);
    info.isValid = true;
    info.major = remote.major;
    info.minor = remote.minor;
    info.patch = remote.patch;

    // Listing order as the folder delivers it: the first newer image wins.
    const QFileInfoList entries = QDir(firmware_path).entryInfoList(
        QStringList{QStringLiteral("*.updt")}, QDir::Files, QDir::Unsorted);
    QString candidate;
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (!entry.isFile() || !name.contains(QLatin1String("FIRMWARE-PS-")))
            continue;
        QString versionText = name;
        versionText.remove(QStringLiteral("FIRMWARE-PS-"));
        versionText.remove(QStringLiteral("-FULL"));
        versionText.remove(QStringLiteral("-STANDARD"));
        versionText.remove(QStringLiteral(".updt"));
        const QStringList fileParts = versionText.split('.');
        if (fileParts.size() < 3)
            continue;
        const Version local = versionOf(fileParts);
        candidate = "FIRMWARE-PS-" + versionText + "-STANDARD.updt";
        if (local > remote) {
            firmwareUpdateDialogLogger->info("Detected local firmware version = {}", candidate);
            info.isUpdateAvailable = true;
            info.fileName = candidate;
            return info;
        }
    }
    info.fileName = candidate;
    return info;
}

void FirmwareUpdateDialog::show_dialog(const FirmwareVersionInfo &info)
{
    if (running) {
        pending.shown = true;
        pending.info = info;
        bringForward();
        return;
    }
    show();
    takeSuggestion(info);
}

void FirmwareUpdateDialog::takeSuggestion(const FirmwareVersionInfo &info)
{
    suggested_file = info.fileName;
    if (info.isValid && !suggested_file.isEmpty())
        ui->filepath_lineEdit->setText(QDir::cleanPath(firmware_path + "/" + suggested_file));
}

void FirmwareUpdateDialog::on_browse_Button_clicked()
{
    firmwareUpdateDialogLogger->trace("on_browse_Button_clicked called");
    const QString start = QDir::cleanPath(firmware_path + "/" + suggested_file);
    const QString caption = QStringLiteral("Choose Power Supply firmware to upload");
    const QString filter = QStringLiteral("Power Supply Firmware (*.updt)");
    const QString chosen = openFileHook ? openFileHook(this, caption, start, filter)
                                        : QFileDialog::getOpenFileName(this, caption, start, filter);
    if (chosen.isEmpty())
        return;
    ui->filepath_lineEdit->setText(chosen);
    firmwareUpdateDialogLogger->debug("firmware_file = {}", chosen);
}

void FirmwareUpdateDialog::update_text_browser(QString str)
{
    firmwareUpdateDialogLogger->trace("update_text_browser called, str = {}", str);
    QTextDocument *report = ui->textBrowser->document();

    // Long lines go on in the next line of the browser, which looks the same
    // as its own wrapping but keeps each append's layout short. Every
    // character that QTextCursor takes as a line end counts as one.
    QString text;
    text.reserve(str.size() + str.size() / MAX_REPORT_LINE_CHARS + 1);
    int lineLength = report->lastBlock().length() - 1;
    for (const QChar c : qAsConst(str)) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator) {
            lineLength = 0;
        } else if (lineLength >= MAX_REPORT_LINE_CHARS) {
            text += QLatin1Char('\n');
            lineLength = 1;
        } else {
            ++lineLength;
        }
        text += c;
    }

    // The report always grows at its end, even if the operator clicked
    // somewhere into it.
    ui->textBrowser->moveCursor(QTextCursor::End);
    ui->textBrowser->insertPlainText(text);
    const int excess = report->characterCount() - MAX_REPORT_CHARS;
    if (excess > 0) {
        // Whole lines go from the front.
        const int target = qMin(excess + MAX_REPORT_CHARS / 4, report->characterCount() - 1);
        const QTextBlock cut = report->findBlock(target);
        QTextCursor front(report);
        front.setPosition(cut.isValid() && cut.position() > 0 ? cut.position() : target,
                          QTextCursor::KeepAnchor);
        front.removeSelectedText();
    }
    QScrollBar *bar = ui->textBrowser->verticalScrollBar();
    bar->setValue(bar->maximum());
    ui->textBrowser->repaint();
}

void FirmwareUpdateDialog::clear_text_browser()
{
    firmwareUpdateDialogLogger->trace("clear_text_browser called");
    ui->textBrowser->setText(QString());
}

void FirmwareUpdateDialog::error_popup(QString name, QString details)
{
    firmwareUpdateDialogLogger->error("error_popup called, error_name = {}, error_details = {}", name,
                                      details);
    ask(QMessageBox::Critical, name, details, QMessageBox::Ok);
    emit updateText(name);
    emit updateText(QStringLiteral(": "));
    emit updateText(details);
    emit updateText(QStringLiteral("\nUPDATE ABORTED!"));
    ui->progressBar->setValue(0);
    setControlsEnabled(true);
}

QMessageBox::StandardButton FirmwareUpdateDialog::ask(QMessageBox::Icon icon, const QString &title,
                                                      const QString &text,
                                                      QMessageBox::StandardButtons buttons)
{
    // A box would hold a run that the program's or the window's closing
    // ends: its nested event loop also drops the program's pending quit.
    if (abortReason != Abort::None)
        return QMessageBox::NoButton;
    if (messageBoxHook)
        return messageBoxHook(this, icon, title, text, buttons);
    QMessageBox box(icon, title, text, buttons, this);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

bool FirmwareUpdateDialog::continueAnyway(const QString &title, const QString &text, const char *situation)
{
    const bool goOn =
        ask(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    if (!goOn)
        emit updateText(QStringLiteral("exit\n"));
    firmwareUpdateDialogLogger->warn("{}, user decided to {}", situation, goOn ? "continue" : "exit");
    return goOn;
}

void FirmwareUpdateDialog::setControlsEnabled(bool enabled)
{
    ui->browse_Button->setEnabled(enabled);
    ui->update_firwmare_button->setEnabled(enabled);
    ui->buttonBox->setEnabled(enabled);
}

// One upload run: its target, read once when it starts, and what it holds
// until it ends. Dropping it drops both connections.
struct FirmwareUpdateDialog::Run
{
    QString address;
    QString checkPort;
    QString path;
    std::unique_ptr<QTcpSocket> check;
    std::unique_ptr<QTcpSocket> upload;
    QFile file;
    // What the supply said while the image went out, taken off the
    // connection as it came: a refusal followed by a close would otherwise
    // go with the connection. The installation report starts with it.
    QString early;
    // Where a refusal line starts in `early`, -1 while there is none; the
    // first verdict line decides.
    int earlyRefusalAt = -1;
    bool earlyVerdictSeen = false;
    // The supply refused the image before all of it went out.
    bool imageCut = false;
    // The report stands at the start of a line, or holds back the start of
    // one that may still become the verdict.
    bool atLineStart = true;
    QString heldLine;
    // The verdict line, from its "#ACK" or "#NAK" to its line end.
    bool verdictStarted = false;
    QString verdict;
    bool verdictTooLong = false;

    // The supply has refused the image: its refusal line has ended, or the
    // connection has.
    bool refusedEarly() const
    {
        return earlyRefusalAt >= 0
               && (early.indexOf(QLatin1Char('\n'), earlyRefusalAt) >= 0
                   || upload->state() != QAbstractSocket::ConnectedState);
    }
};

void FirmwareUpdateDialog::on_update_firwmare_button_clicked()
{
    firmwareUpdateDialogLogger->trace("on_update_firwmare_button_clicked called");
    // The run waits with the event loop going: one run at a time.
    if (running) {
        firmwareUpdateDialogLogger->warn("A firmware upload is already running, the new start is refused");
        return;
    }
    running = true;
    abortReason = Abort::None;
    runUpload();
    running = false;
    applyPending();
    // The quit that closing the program posted may have been dropped by an
    // event loop started after it (Qt drops posted quits when a loop
    // starts): the program's loop is ended directly.
    if (abortReason == Abort::ProgramCloses)
        QCoreApplication::quit();
}

void FirmwareUpdateDialog::applyPending()
{
    // The ended run's report and bar stay for the operator to read; the next
    // Upload starts a fresh report for the new target.
    if (pending.prepared) {
        ip_address = pending.ip;
        ip_port = pending.port;
        firmwareUpdateDialogLogger->debug("Firmware update dialog, IP = {}", ip_address);
    }
    if (pending.shown)
        takeSuggestion(pending.info);
    pending = Pending();
}

void FirmwareUpdateDialog::abortForShutdown()
{
    requestAbort(Abort::ProgramCloses);
}

void FirmwareUpdateDialog::done(int result)
{
    // Closing the window (its title bar, Escape, Close) ends a run under way.
    requestAbort(Abort::WindowClosed);
    QDialog::done(result);
}

void FirmwareUpdateDialog::requestAbort(Abort reason)
{
    if (!running || abortReason != Abort::None)
        return;
    abortReason = reason;
    // The run leaves the wait it is in at once; it starts no other.
    if (activeWait)
        activeWait->quit();
}

void FirmwareUpdateDialog::bringForward()
{
    show();
    raise();
    activateWindow();
}

bool FirmwareUpdateDialog::waitOn(QTcpSocket *socket, int ms, const std::function<bool()> &done)
{
    if (abortReason != Abort::None)
        return false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(socket, &QAbstractSocket::connected, &loop, &QEventLoop::quit);
    connect(socket, &QIODevice::readyRead, &loop, &QEventLoop::quit);
    connect(socket, &QIODevice::bytesWritten, &loop, &QEventLoop::quit);
    connect(socket, &QAbstractSocket::stateChanged, &loop, &QEventLoop::quit);
    connect(socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    timer.start(ms);
    activeWait = &loop;
    // The loop turns at least once, even when `done` already holds, so that
    // a supply that never pauses cannot starve the program's events. An
    // event loop started after the program has quit returns at once with
    // -1: the run ends then too.
    for (bool first = true;; first = false) {
        const bool finished =
            done() || !timer.isActive() || socket->state() == QAbstractSocket::UnconnectedState;
        if (finished && !first)
            break;
        if (finished)
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        if (loop.exec() < 0 && abortReason == Abort::None)
            abortReason = Abort::ProgramCloses;
        if (abortReason != Abort::None)
            break;
    }
    activeWait = nullptr;
    return abortReason == Abort::None && done();
}

bool FirmwareUpdateDialog::waitConnected(QTcpSocket *socket, int ms)
{
    return waitOn(socket, ms, [socket] { return socket->state() == QAbstractSocket::ConnectedState; });
}

bool FirmwareUpdateDialog::stopped(Run &run)
{
    if (abortReason == Abort::None)
        return false;
    run.check->abort();
    if (run.upload)
        run.upload->abort();
    emit updateText(QStringLiteral("\nUPDATE ABORTED!"));
    firmwareUpdateDialogLogger->error(abortReason == Abort::ProgramCloses
                                          ? "The program is closing during the firmware upload: UPDATE ABORTED!"
                                          : "The firmware window was closed during the firmware upload: UPDATE ABORTED!");
    setControlsEnabled(true);
    return true;
}

void FirmwareUpdateDialog::fail(Run &run, const QString &name, const QString &details)
{
    if (run.upload)
        run.upload->abort();
    error_popup(name, details);
    firmwareUpdateDialogLogger->error("{}, {}", name, details);
    run.check->abort();
}

QString FirmwareUpdateDialog::collectCheckReply(QTcpSocket *socket)
{
    QString reply;
    for (int i = 0; i < MAX_REPLY_PIECES; ++i) {
        if (!waitOn(socket, timeouts.checkReplyMs, [socket] { return socket->bytesAvailable() > 0; }))
            break;
        reply += readPiece(socket);
        if (reply.contains(QLatin1String("\r\n")))
            break;
    }
    return reply;
}

QString FirmwareUpdateDialog::takeProgressLines(const QString &piece)
{
    static const QRegularExpression progressLine(QStringLiteral("\\$\\:([^\\n]+)\\n"));
    QRegularExpressionMatchIterator it = progressLine.globalMatch(piece);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const int value = match.captured(1).toInt(nullptr, 10) + 8;
        ui->progressBar->setValue(value);
        firmwareUpdateDialogLogger->info("%: {}", value);
    }
    QString rest = piece;
    rest.remove(progressLine);
    return rest;
}

QString FirmwareUpdateDialog::imageRefusal(const QString &path)
{
    // A pipe or a device would block the window in the open, or never end;
    // only a regular file of a bounded size is an image. A path that does
    // not exist is left to the open, which names the reason.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return QStringLiteral("Not a regular file");
    if (info.isFile() && info.size() > MAX_IMAGE_BYTES)
        return QStringLiteral("File larger than 256 MiB");
    return QString();
}

void FirmwareUpdateDialog::runUpload()
{
    Run run;
    run.address = ip_address;
    run.checkPort = ip_port;
    run.path = ui->filepath_lineEdit->text();
    run.check.reset(new QTcpSocket(this));
    if (!checkStatus(run))
        return;
    const Sent sent = sendImage(run);
    if (sent == Sent::Failed)
        return;
    run.imageCut = sent == Sent::Refused;
    if (!awaitVerdict(run))
        return;
    deliverVerdict(run);
}

bool FirmwareUpdateDialog::checkStatus(Run &run)
{
    emit clearText();
    emit updateText(QStringLiteral("Checking if module is in ON mode...\n"));
    firmwareUpdateDialogLogger->debug("ip_address = {}, ip_port = {}", run.address, run.checkPort);
    bool portOk = false;
    const quint16 checkPort = run.checkPort.toUShort(&portOk, 10);
    QTcpSocket *check = run.check.get();
    check->connectToHost(QHostAddress(run.address), portOk ? checkPort : 0, QIODevice::ReadWrite);

    const bool checkConnected = waitConnected(check, timeouts.checkConnectMs);
    if (stopped(run))
        return false;
    if (!checkConnected) {
        const bool goOn = continueAnyway(QStringLiteral("Socket timeout"),
                                         QStringLiteral("Cannot estabilish a connection with tcp-server, "
                                                        "would you like to continue anyway?"),
                                         "Socket timeout during checking ON status");
        if (!goOn)
            check->abort();
        return goOn;
    }

    check->readAll();
    check->write("MST\r\n");
    check->flush();
    QString reply = collectCheckReply(check);
    if (stopped(run))
        return false;
    reply.remove(QStringLiteral("#MST:"));
    reply.remove(QStringLiteral("\r\n"));
    bool statusOk = false;
    const uint status = reply.toUInt(&statusOk, 16);
    if (statusOk && (status & 1u)) {
        emit updateText(ON_MODE_WARNING + "\n");
        firmwareUpdateDialogLogger->warn("{}", ON_MODE_WARNING);
        ask(QMessageBox::Critical, QStringLiteral("Module is in ON mode"), ON_MODE_WARNING, QMessageBox::Ok);
        check->close();
        return false;
    }
    if (!statusOk) {
        // Without a readable status word nobody knows whether the output is
        // on: the operator decides, as for a check connection that failed.
        if (!continueAnyway(QStringLiteral("Module status unknown"),
                            QStringLiteral("Cannot read the module status, would you like to "
                                           "continue anyway?"),
                            "Status reply missing or unreadable while checking ON status")) {
            check->close();
            return false;
        }
    }
    return true;
}

FirmwareUpdateDialog::Sent FirmwareUpdateDialog::sendImage(Run &run)
{
    setControlsEnabled(false);
    emit updateText(QStringLiteral("KORV-MX/KORV-MX-Q FIRMWARE UPDATE....\n"));
    emit updateText(QStringLiteral("Selected Firmware File: \""));
    emit updateText(run.path);
    emit updateText(QStringLiteral("\"\n"));
    ui->progressBar->setValue(0);

    emit updateText(QStringLiteral("Firmware File Opening....\n"));
    run.file.setFileName(run.path);
    QString refusal = imageRefusal(run.path);
    if (refusal.isEmpty() && !run.file.open(QIODevice::ReadOnly))
        refusal = run.file.errorString();
    // The path may have been replaced between the look and the open.
    if (refusal.isEmpty() && run.file.isSequential())
        refusal = QStringLiteral("Not a regular file");
    if (refusal.isEmpty() && run.file.size() > MAX_IMAGE_BYTES)
        refusal = QStringLiteral("File larger than 256 MiB");
    if (!refusal.isEmpty()) {
        error_popup(QStringLiteral("Error in File Opening"), refusal);
        firmwareUpdateDialogLogger->error("Error in File Opening {}", refusal);
        run.check->abort();
        return Sent::Failed;
    }
    emit updateText(QStringLiteral("File Opened\n"));
    ui->progressBar->setValue(1);
    firmwareUpdateDialogLogger->debug("File Opened");

    run.upload.reset(new QTcpSocket(this));
    QTcpSocket *upload = run.upload.get();
    // The report is taken in bounded passes; what the supply sends beyond
    // waits in the network, not in memory.
    upload->setReadBufferSize(REPORT_READ_BYTES);
    upload->connectToHost(run.address, uploadPort, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    emit updateText(QStringLiteral("Socket Connection to "));
    emit updateText(run.address + "\n");
    const bool uploadConnected = waitConnected(upload, timeouts.uploadConnectMs);
    if (stopped(run))
        return Sent::Failed;
    // What came before the image is dropped, but for a refusal: a supply that
    // refuses at once and closes has still given its reason.
    const QString before = readPiece(upload, MAX_EARLY_CHARS);
    const int refusalAt = scanForVerdict(before, true).verdictAt;
    if (refusalAt >= 0 && before.midRef(refusalAt).startsWith(NAK_LINE)) {
        run.early = before.mid(refusalAt);
        run.earlyRefusalAt = 0;
        run.earlyVerdictSeen = true;
    }
    upload->readAll();
    if (!uploadConnected && !run.refusedEarly()) {
        fail(run, QStringLiteral("Socket Error"), socketErrorText(upload));
        return Sent::Failed;
    }
    emit updateText(QStringLiteral("Socket Opened\n"));
    ui->progressBar->setValue(2);
    firmwareUpdateDialogLogger->debug("Socket Opened");
    emit updateText(QStringLiteral("Firmware Upload\n"));
    if (run.refusedEarly()) {
        firmwareUpdateDialogLogger->warn("The supply refused the image before it went out");
        run.file.close();
        return Sent::Refused;
    }

    // While the image goes out, whatever the supply says is taken at once and
    // kept for the report; a refusal stops the upload.
    struct Disconnect
    {
        QMetaObject::Connection connection;
        ~Disconnect() { QObject::disconnect(connection); }
    } keepEarly{connect(upload, &QIODevice::readyRead, this, [&run, upload] {
        if (run.early.size() >= MAX_EARLY_CHARS)
            return;
        run.early += readPiece(upload, MAX_EARLY_CHARS - run.early.size());
        if (!run.earlyVerdictSeen) {
            const int at = scanForVerdict(run.early, true).verdictAt;
            run.earlyVerdictSeen = at >= 0;
            if (at >= 0 && run.early.midRef(at).startsWith(NAK_LINE))
                run.earlyRefusalAt = at;
        }
    })};

    QByteArray buffer(UPLOAD_PIECE_SIZE, Qt::Uninitialized);
    qint64 sent = 0;
    for (qint64 k = 0;; ++k) {
        const qint64 n = run.file.read(buffer.data(), UPLOAD_PIECE_SIZE);
        sent += qMax<qint64>(n, 0);
        // A file that grows while it is read is cut off at the image limit.
        if (n < 0 || sent > MAX_IMAGE_BYTES) {
            // A piece that cannot be read must not end the upload like the
            // end of the file: the supply would install a truncated image.
            const QString error = n < 0 ? run.file.errorString() : QStringLiteral("File larger than 256 MiB");
            upload->abort();
            error_popup(QStringLiteral("Error in File Reading"), error);
            firmwareUpdateDialogLogger->error("Error in File Reading {}", error);
            run.check->abort();
            return Sent::Failed;
        }
        if (n == 0)
            break;
        // A connection that has closed takes nothing more.
        const bool queued = upload->write(buffer.constData(), n) == n;
        if (k % PIECES_PER_STEP == 0) {
            emit updateText(QStringLiteral("."));
            if (ui->progressBar->value() <= 7)
                ui->progressBar->setValue(ui->progressBar->value() + 1);
        }
        const bool written = queued && waitOn(upload, timeouts.uploadWriteMs, [&run, upload] {
            return upload->bytesToWrite() == 0 || run.refusedEarly();
        });
        if (stopped(run))
            return Sent::Failed;
        if (run.refusedEarly()) {
            firmwareUpdateDialogLogger->warn("The supply refused the image after {} of {} bytes had gone out",
                                             sent - upload->bytesToWrite(), run.file.size());
            run.file.close();
            return Sent::Refused;
        }
        // A written piece counts only while the connection stands: a closed
        // one has dropped what it held.
        if (!written || upload->state() != QAbstractSocket::ConnectedState) {
            fail(run, QStringLiteral("Socket Error"), socketErrorText(upload));
            return Sent::Failed;
        }
    }
    emit updateText(QStringLiteral("\nFiwmware uploaded"));
    ui->progressBar->setValue(8);
    run.file.close();
    firmwareUpdateDialogLogger->debug("Firmware uploaded");
    return Sent::All;
}

bool FirmwareUpdateDialog::awaitVerdict(Run &run)
{
    // After a refusal on the way there is no installation to wait for: the
    // report shows what the supply said, up to its refusal.
    if (!run.imageCut) {
        emit updateText(QStringLiteral("\nFiwmware Installation (this procedure may take several minutes)\n"));
        firmwareUpdateDialogLogger->info("Fiwmware Installation (this procedure may take several minutes)");
    }

    // The verdict is the first line that begins with "#ACK" or "#NAK",
    // however the reads split the report; it runs to its line end, or to the
    // connection's close. Each piece is searched once, and the verdict is
    // bounded.
    QTcpSocket *upload = run.upload.get();
    for (;;) {
        QString piece;
        bool quiet = false; // a wait ran out
        if (!run.early.isEmpty()) {
            piece = run.early.left(int(REPORT_READ_BYTES));
            run.early.remove(0, piece.size());
        } else {
            waitOn(upload, timeouts.reportWaitMs, [upload] { return upload->bytesAvailable() > 0; });
            if (stopped(run))
                return false;
            piece = readPiece(upload, REPORT_READ_BYTES);
            quiet = piece.isEmpty();
        }
        // The connection counts as ended once all it brought has been read.
        const bool drained = run.early.isEmpty() && upload->bytesAvailable() == 0;
        const bool closed = upload->state() == QAbstractSocket::UnconnectedState;
        const bool failed = drained
                            && (closed
                                || (upload->error() != QAbstractSocket::UnknownSocketError
                                    && upload->error() != QAbstractSocket::SocketTimeoutError));

        QString verdictPart;
        if (!run.verdictStarted) {
            QString text = run.heldLine + piece;
            const bool lineStart = run.heldLine.isEmpty() ? run.atLineStart : true;
            run.heldLine.clear();
            const LineScan scan = scanForVerdict(text, lineStart);
            if (scan.verdictAt >= 0) {
                verdictPart = text.mid(scan.verdictAt);
                text.truncate(scan.verdictAt);
                run.verdictStarted = true;
            } else if (scan.holdAt >= 0) {
                run.heldLine = text.mid(scan.holdAt);
                text.truncate(scan.holdAt);
            }
            if (!text.isEmpty()) {
                run.atLineStart = text.endsWith(QLatin1Char('\n'));
                const QString rest = takeProgressLines(text);
                if (!rest.isEmpty())
                    emit updateText(rest);
            } else if (quiet && !failed) {
                emit updateText(QStringLiteral("."));
            }
            if (!run.verdictStarted && failed) {
                if (!run.heldLine.isEmpty())
                    emit updateText(run.heldLine);
                fail(run, QStringLiteral("Socket Error"), upload->errorString());
                return false;
            }
        } else {
            verdictPart = piece;
        }

        if (run.verdictStarted) {
            const int lineEnd = verdictPart.indexOf('\n');
            if (lineEnd >= 0)
                verdictPart.truncate(lineEnd);
            run.verdict += verdictPart.left(MAX_VERDICT_CHARS + 1 - run.verdict.size());
            if (run.verdict.size() > MAX_VERDICT_CHARS) {
                run.verdict.truncate(MAX_VERDICT_CHARS);
                run.verdictTooLong = true;
                break;
            }
            if (lineEnd >= 0)
                break;
            // A verdict without a line end is complete once the supply closes
            // the connection or says nothing more for a whole wait; the rest
            // of a split verdict comes long before that.
            if (failed || quiet)
                break;
        }
        QCoreApplication::processEvents();
        if (stopped(run))
            return false;
    }
    while (run.verdict.endsWith('\r'))
        run.verdict.chop(1);
    // A supply that goes on sending must not keep the connection busy.
    if (run.verdictTooLong)
        upload->abort();
    else
        upload->close();
    emit updateText(QStringLiteral("\nSocket closed\n"));
    return true;
}

void FirmwareUpdateDialog::deliverVerdict(Run &run)
{
    // The installation is over: a run cut short now still reports it, with
    // the reboot counted as not sent, and shows no box (see `ask`).
    QTcpSocket *check = run.check.get();
    if (!run.verdictTooLong && run.verdict.startsWith(ACK_LINE)) {
        QCoreApplication::processEvents();
        ui->progressBar->setValue(100);
        if (ui->checkBoxReboot->isChecked()) {
            QString reply;
            if (waitConnected(check, timeouts.checkConnectMs)) {
                check->readAll();
                check->write("MREBOOT\r\n");
                check->flush();
                reply = collectCheckReply(check);
            }
            emit updateText("\n" + SUCCESS_TEXT + "\n");
            firmwareUpdateDialogLogger->info("{}", SUCCESS_TEXT);
            check->close();
            if (!reply.contains(QLatin1String("#AK"))) {
                emit updateText(CANNOT_REBOOT_TEXT + "\n");
                firmwareUpdateDialogLogger->info("{}", CANNOT_REBOOT_TEXT);
            }
            ask(QMessageBox::Information, QStringLiteral("Fimrware Updated"),
                QStringLiteral("Firmware Successfully Updated!!!"), QMessageBox::Ok);
        } else {
            emit updateText(REBOOT_MANUALLY_TEXT + "\n");
            firmwareUpdateDialogLogger->info("{}", REBOOT_MANUALLY_TEXT);
            ask(QMessageBox::Information, QStringLiteral("Fimrware Updated"),
                QStringLiteral("Firmware Successfully Updated!!! Please, reboot manually"), QMessageBox::Ok);
        }
    } else {
        // The supply's reason follows "#NAK:"; any other line is shown whole.
        const QString refusalHead = NAK_LINE + QLatin1Char(':');
        QString details = run.verdict.startsWith(refusalHead) ? run.verdict.mid(refusalHead.size()) : run.verdict;
        details.truncate(MAX_SHOWN_VERDICT_CHARS);
        if (run.verdictTooLong)
            firmwareUpdateDialogLogger->error("The verdict has no line end after {} characters",
                                              MAX_VERDICT_CHARS);
        error_popup(QStringLiteral("Update Error"), details);
        firmwareUpdateDialogLogger->error("Update Error, {}", details);
        if (ui->checkBoxReboot->isChecked()) {
            emit updateText(UNEXPECTED_ERROR_TEXT + "\n");
            firmwareUpdateDialogLogger->error("{}", UNEXPECTED_ERROR_TEXT);
            ask(QMessageBox::Critical, QStringLiteral("Fimrware Updated"), UNEXPECTED_ERROR_TEXT,
                QMessageBox::Ok);
        }
    }

    check->close();
    setControlsEnabled(true);
}
