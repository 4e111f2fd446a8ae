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
    show();
    suggested_file = info.fileName;
    const QString path = QDir::cleanPath(firmware_path + "/" + suggested_file);
    if (info.isValid && !suggested_file.isEmpty())
        ui->filepath_lineEdit->setText(path);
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
    if (messageBoxHook)
        return messageBoxHook(this, icon, title, text, buttons);
    QMessageBox box(icon, title, text, buttons, this);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void FirmwareUpdateDialog::setControlsEnabled(bool enabled)
{
    ui->browse_Button->setEnabled(enabled);
    ui->update_firwmare_button->setEnabled(enabled);
    ui->buttonBox->setEnabled(enabled);
}

void FirmwareUpdateDialog::on_update_firwmare_button_clicked()
{
    firmwareUpdateDialogLogger->trace("on_update_firwmare_button_clicked called");
    // The run waits with the event loop going, and prepare_dialog may enable
    // the Upload button meanwhile: one run at a time.
    if (running) {
        firmwareUpdateDialogLogger->warn("A firmware upload is already running, the new start is refused");
        return;
    }
    running = true;
    quitting = false;
    runUpload();
    running = false;
}

bool FirmwareUpdateDialog::waitOn(QTcpSocket *socket, int ms, const std::function<bool()> &done)
{
    if (quitting)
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
    // The loop turns at least once, even when `done` already holds, so that
    // a supply that never pauses cannot starve the program's events. Once
    // the program quits, every event loop started returns at once with -1:
    // the run must end then, or it would spin here and the program would
    // never exit.
    for (bool first = true;; first = false) {
        const bool finished =
            done() || !timer.isActive() || socket->state() == QAbstractSocket::UnconnectedState;
        if (finished && !first)
            break;
        if (finished)
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        if (loop.exec() < 0) {
            quitting = true;
            return false;
        }
    }
    return done();
}

bool FirmwareUpdateDialog::waitConnected(QTcpSocket *socket, int ms)
{
    return waitOn(socket, ms, [socket] { return socket->state() == QAbstractSocket::ConnectedState; });
}

bool FirmwareUpdateDialog::abandoned(QTcpSocket *check, QTcpSocket *upload)
{
    if (!quitting)
        return false;
    check->abort();
    if (upload)
        upload->abort();
    emit updateText(QStringLiteral("\nUPDATE ABORTED!"));
    firmwareUpdateDialogLogger->error("The program is closing during the firmware upload: UPDATE ABORTED!");
    setControlsEnabled(true);
    return true;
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
    std::unique_ptr<QTcpSocket> check(new QTcpSocket(this));
    std::unique_ptr<QTcpSocket> upload;

    // --- the output must be off ---------------------------------------------
    emit clearText();
    emit updateText(QStringLiteral("Checking if module is in ON mode...\n"));
    firmwareUpdateDialogLogger->debug("ip_address = {}, ip_port = {}", ip_address, ip_port);
    bool portOk = false;
    const quint16 checkPort = ip_port.toUShort(&portOk, 10);
    check->connectToHost(QHostAddress(ip_address), portOk ? checkPort : 0, QIODevice::ReadWrite);

    const bool checkConnected = waitConnected(check.get(), timeouts.checkConnectMs);
    if (abandoned(check.get(), nullptr))
        return;
    if (checkConnected) {
        check->readAll();
        check->write("MST\r\n");
        check->flush();
        QString reply = collectCheckReply(check.get());
        if (abandoned(check.get(), nullptr))
            return;
        reply.remove(QStringLiteral("#MST:"));
        reply.remove(QStringLiteral("\r\n"));
        bool statusOk = false;
        const uint status = reply.toUInt(&statusOk, 16);
        if (statusOk && (status & 1u)) {
            emit updateText(ON_MODE_WARNING + "\n");
            firmwareUpdateDialogLogger->warn("{}", ON_MODE_WARNING);
            ask(QMessageBox::Critical, QStringLiteral("Module is in ON mode"), ON_MODE_WARNING,
                QMessageBox::Ok);
            check->close();
            return;
        }
        if (!statusOk) {
            // Without a readable status word nobody knows whether the output
            // is on: the operator decides, as for a check connection that
            // failed.
            const auto answer = ask(QMessageBox::Warning, QStringLiteral("Module status unknown"),
                                    QStringLiteral("Cannot read the module status, would you like to "
                                                   "continue anyway?"),
                                    QMessageBox::Yes | QMessageBox::No);
            if (answer != QMessageBox::Yes) {
                emit updateText(QStringLiteral("exit\n"));
                firmwareUpdateDialogLogger->warn(
                    "Status reply missing or unreadable while checking ON status, user decided to exit");
                check->close();
                return;
            }
            firmwareUpdateDialogLogger->warn(
                "Status reply missing or unreadable while checking ON status, user decided to continue");
        }
    } else {
        const auto answer = ask(QMessageBox::Warning, QStringLiteral("Socket timeout"),
                                QStringLiteral("Cannot estabilish a connection with tcp-server, would you "
                                               "like to continue anyway?"),
                                QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            emit updateText(QStringLiteral("exit\n"));
            firmwareUpdateDialogLogger->warn("Socket timeout during checking ON status, user decided to exit");
            check->abort();
            return;
        }
        firmwareUpdateDialogLogger->warn("Socket timeout during checking ON status, user decided to continue");
    }

    // --- the upload -----------------------------------------------------------
    setControlsEnabled(false);
    const QString path = ui->filepath_lineEdit->text();
    emit updateText(QStringLiteral("KORV-MX/KORV-MX-Q FIRMWARE UPDATE....\n"));
    emit updateText(QStringLiteral("Selected Firmware File: \""));
    emit updateText(path);
    emit updateText(QStringLiteral("\"\n"));
    ui->progressBar->setValue(0);

    emit updateText(QStringLiteral("Firmware File Opening....\n"));
    QFile file(path);
    QString refusal = imageRefusal(path);
    if (refusal.isEmpty() && !file.open(QIODevice::ReadOnly))
        refusal = file.errorString();
    // The path may have been replaced between the look and the open.
    if (refusal.isEmpty() && file.isSequential())
        refusal = QStringLiteral("Not a regular file");
    if (refusal.isEmpty() && file.size() > MAX_IMAGE_BYTES)
        refusal = QStringLiteral("File larger than 256 MiB");
    if (!refusal.isEmpty()) {
        error_popup(QStringLiteral("Error in File Opening"), refusal);
        firmwareUpdateDialogLogger->error("Error in File Opening {}", refusal);
        check->abort();
        return;
    }
    emit updateText(QStringLiteral("File Opened\n"));
    ui->progressBar->setValue(1);
    firmwareUpdateDialogLogger->debug("File Opened");

    upload.reset(new QTcpSocket(this));
    // The report is taken in bounded passes; what the supply sends beyond
    // waits in the network, not in memory.
    upload->setReadBufferSize(REPORT_READ_BYTES);
    upload->connectToHost(ip_address, uploadPort, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    emit updateText(QStringLiteral("Socket Connection to "));
    emit updateText(ip_address + "\n");
    const bool uploadConnected = waitConnected(upload.get(), timeouts.uploadConnectMs);
    if (abandoned(check.get(), upload.get()))
        return;
    if (!uploadConnected) {
        const QString error = socketErrorText(upload.get());
        upload->abort();
        error_popup(QStringLiteral("Socket Error"), error);
        firmwareUpdateDialogLogger->error("Socket Error, {}", error);
        check->abort();
        return;
    }
    emit updateText(QStringLiteral("Socket Opened\n"));
    ui->progressBar->setValue(2);
    firmwareUpdateDialogLogger->debug("Socket Opened");
    emit updateText(QStringLiteral("Firmware Upload\n"));
    upload->readAll();

    QByteArray buffer(UPLOAD_PIECE_SIZE, Qt::Uninitialized);
    qint64 sent = 0;
    for (qint64 k = 0;; ++k) {
        const qint64 n = file.read(buffer.data(), UPLOAD_PIECE_SIZE);
        sent += qMax<qint64>(n, 0);
        // A file that grows while it is read is cut off at the image limit.
        if (n < 0 || sent > MAX_IMAGE_BYTES) {
            // A piece that cannot be read must not end the upload like the
            // end of the file: the supply would install a truncated image.
            const QString error = n < 0 ? file.errorString() : QStringLiteral("File larger than 256 MiB");
            upload->abort();
            error_popup(QStringLiteral("Error in File Reading"), error);
            firmwareUpdateDialogLogger->error("Error in File Reading {}", error);
            check->abort();
            return;
        }
        if (n == 0)
            break;
        upload->write(buffer.constData(), n);
        if (k % PIECES_PER_STEP == 0) {
            emit updateText(QStringLiteral("."));
            if (ui->progressBar->value() <= 7)
                ui->progressBar->setValue(ui->progressBar->value() + 1);
        }
        QTcpSocket *socket = upload.get();
        const bool written =
            waitOn(socket, timeouts.uploadWriteMs, [socket] { return socket->bytesToWrite() == 0; });
        if (abandoned(check.get(), upload.get()))
            return;
        if (!written) {
            const QString error = socketErrorText(socket);
            error_popup(QStringLiteral("Socket Error"), error);
            firmwareUpdateDialogLogger->error("Socket Error, {}", error);
            check->abort();
            upload->abort();
            return;
        }
    }
    emit updateText(QStringLiteral("\nFiwmware uploaded"));
    ui->progressBar->setValue(8);
    file.close();
    firmwareUpdateDialogLogger->debug("Firmware uploaded");

    // --- the installation report ---------------------------------------------
    emit updateText(QStringLiteral("\nFiwmware Installation (this procedure may take several minutes)\n"));
    firmwareUpdateDialogLogger->info("Fiwmware Installation (this procedure may take several minutes)");

    // The verdict starts at the first "#" and runs to its line end, or to
    // the connection's close, however the reads split it; each piece is
    // searched for the line end once, and the verdict is bounded.
    QString verdict;
    bool verdictStarted = false;
    bool verdictTooLong = false;
    for (;;) {
        QTcpSocket *socket = upload.get();
        waitOn(socket, timeouts.reportWaitMs, [socket] { return socket->bytesAvailable() > 0; });
        if (abandoned(check.get(), upload.get()))
            return;
        QString piece = readPiece(socket, REPORT_READ_BYTES);
        const bool quiet = piece.isEmpty(); // the wait ran out
        const bool closed = socket->state() == QAbstractSocket::UnconnectedState;
        const bool failed = closed || (socket->error() != QAbstractSocket::UnknownSocketError
                                       && socket->error() != QAbstractSocket::SocketTimeoutError);

        QString verdictPart;
        if (!verdictStarted) {
            const int hash = piece.indexOf('#');
            if (hash >= 0) {
                verdictPart = piece.mid(hash);
                piece.truncate(hash);
                verdictStarted = true;
            }
            if (!piece.isEmpty()) {
                const QString rest = takeProgressLines(piece);
                if (!rest.isEmpty())
                    emit updateText(rest);
            } else if (!verdictStarted && !failed) {
                emit updateText(QStringLiteral("."));
            }
        } else {
            verdictPart = piece;
        }

        if (verdictStarted) {
            const int lineEnd = verdictPart.indexOf('\n');
            if (lineEnd >= 0)
                verdictPart.truncate(lineEnd);
            verdict += verdictPart.left(MAX_VERDICT_CHARS + 1 - verdict.size());
            if (verdict.size() > MAX_VERDICT_CHARS) {
                verdict.truncate(MAX_VERDICT_CHARS);
                verdictTooLong = true;
                break;
            }
            if (lineEnd >= 0)
                break;
            // A verdict without a line end is complete once the supply closes
            // the connection or says nothing more for a whole wait; the rest
            // of a split verdict comes long before that.
            if (failed || quiet)
                break;
        } else if (failed) {
            const QString error = socket->errorString();
            upload->abort();
            error_popup(QStringLiteral("Socket Error"), error);
            firmwareUpdateDialogLogger->error("Socket Error, {}", error);
            check->abort();
            return;
        }
        QCoreApplication::processEvents();
    }
    while (verdict.endsWith('\r'))
        verdict.chop(1);
    // A supply that goes on sending must not keep the connection busy.
    if (verdictTooLong)
        upload->abort();
    else
        upload->close();
    emit updateText(QStringLiteral("\nSocket closed\n"));

    if (!verdictTooLong && verdict.contains(QLatin1String("#ACK"))) {
        QCoreApplication::processEvents();
        ui->progressBar->setValue(100);
        if (ui->checkBoxReboot->isChecked()) {
            QString reply;
            const bool connected = waitConnected(check.get(), timeouts.checkConnectMs);
            if (abandoned(check.get(), nullptr))
                return;
            if (connected) {
                check->readAll();
                check->write("MREBOOT\r\n");
                check->flush();
                reply = collectCheckReply(check.get());
                if (abandoned(check.get(), nullptr))
                    return;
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
        QString details = verdict;
        details.remove(QStringLiteral("#NAK:"));
        details.truncate(MAX_SHOWN_VERDICT_CHARS);
        if (verdictTooLong)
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
