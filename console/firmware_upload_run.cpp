#include "console/firmware_upload_run.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include "console/firmware_verdict.h"
#include "device/line_rules.h"
#include "logging/loggers.h"

namespace {

constexpr qint64 UPLOAD_PIECE_SIZE = 16384;
// One dot and one bar step per this many pieces of the image.
constexpr qint64 PIECES_PER_STEP = 300;
// A reply on the check connection that has not ended after this many pieces
// counts as missing.
constexpr int MAX_REPLY_PIECES = 8;
// How much of the installation report is taken in one pass: the GUI thread
// handles its events between two passes.
constexpr qint64 REPORT_READ_BYTES = 16 * 1024;
// What the supply says while the image goes out is kept up to this many
// characters; past them it is still read and looked through for a refusal,
// and only the newest text that holds none is kept.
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
const QString UPDATED_TITLE = QStringLiteral("Fimrware Updated");

// A reply on the check connection, as text up to its first NUL byte.
QString checkReplyText(QByteArray bytes)
{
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

// Why the file at `path` is no image to upload; empty when it may be. A pipe
// or a device would block the window in the open, or never end; only a
// regular file of a bounded size is an image. A path that does not exist is
// left to the open, which names the reason.
QString imageRefusal(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return QStringLiteral("Not a regular file");
    if (info.isFile() && info.size() > MAX_IMAGE_BYTES)
        return QStringLiteral("File larger than 256 MiB");
    return QString();
}

} // namespace

FirmwareUploadRun::FirmwareUploadRun(const Target &target, const FirmwareUploadTimeouts &timeouts,
                                     FirmwareRunView &view)
    : target(target)
    , timeouts(timeouts)
    , view(view)
{
}

FirmwareUploadRun::~FirmwareUploadRun() = default;

void FirmwareUploadRun::exec()
{
    check = std::make_unique<QTcpSocket>();
    if (!checkStatus())
        return;
    const Sent sent = sendImage();
    if (sent == Sent::Failed)
        return;
    phase = Phase::Installing;
    const bool verdictRead = awaitVerdict(sent == Sent::All);
    phase = Phase::Concluding;
    if (!verdictRead)
        return;
    deliverVerdict();
}

void FirmwareUploadRun::abort(Abort reason)
{
    if (abortedFor != Abort::None)
        return;
    abortedFor = reason;
    // The run leaves the wait it is in at once; it starts no other.
    if (activeWait)
        activeWait->quit();
}

bool FirmwareUploadRun::checkStatus()
{
    view.clearText();
    view.showText(QStringLiteral("Checking if module is in ON mode...\n"));
    firmwareUpdateDialogLogger->debug("ip_address = {}, ip_port = {}", target.address, target.checkPort);
    bool portOk = false;
    const quint16 checkPort = target.checkPort.toUShort(&portOk, 10);
    check->connectToHost(QHostAddress(target.address), portOk ? checkPort : 0, QIODevice::ReadWrite);

    const bool checkConnected = waitConnected(check.get(), timeouts.checkConnectMs);
    if (stopped())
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
    QString reply = collectCheckReply();
    if (stopped())
        return false;
    reply.remove(QStringLiteral("#MST:"));
    reply.remove(QStringLiteral("\r\n"));
    const auto status = line_rules::StatusWord::parse(reply);
    const bool statusOk = status.has_value();
    if (statusOk && status->outputOn()) {
        view.showText(ON_MODE_WARNING + "\n");
        firmwareUpdateDialogLogger->warn("{}", ON_MODE_WARNING);
        tell(FirmwareRunView::Box::Critical, QStringLiteral("Module is in ON mode"), ON_MODE_WARNING);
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

FirmwareUploadRun::Sent FirmwareUploadRun::sendImage()
{
    view.setControlsEnabled(false);
    view.showText(QStringLiteral("KORV-MX/KORV-MX-Q FIRMWARE UPDATE....\n"));
    view.showText(QStringLiteral("Selected Firmware File: \""));
    view.showText(target.imagePath);
    view.showText(QStringLiteral("\"\n"));
    setProgress(0);

    view.showText(QStringLiteral("Firmware File Opening....\n"));
    file.setFileName(target.imagePath);
    QString refusal = imageRefusal(target.imagePath);
    if (refusal.isEmpty() && !file.open(QIODevice::ReadOnly))
        refusal = file.errorString();
    // The path may have been replaced between the look and the open.
    if (refusal.isEmpty() && file.isSequential())
        refusal = QStringLiteral("Not a regular file");
    if (refusal.isEmpty() && file.size() > MAX_IMAGE_BYTES)
        refusal = QStringLiteral("File larger than 256 MiB");
    if (!refusal.isEmpty()) {
        view.reportError(QStringLiteral("Error in File Opening"), refusal);
        firmwareUpdateDialogLogger->error("Error in File Opening {}", refusal);
        check->abort();
        return Sent::Failed;
    }
    view.showText(QStringLiteral("File Opened\n"));
    setProgress(1);
    firmwareUpdateDialogLogger->debug("File Opened");

    upload = std::make_unique<QTcpSocket>();
    // The report is taken in bounded passes; what the supply sends beyond
    // waits in the network, not in memory.
    upload->setReadBufferSize(REPORT_READ_BYTES);
    upload->connectToHost(target.address, target.uploadPort, QIODevice::ReadWrite,
                          QAbstractSocket::AnyIPProtocol);
    view.showText(QStringLiteral("Socket Connection to "));
    view.showText(target.address + "\n");
    const bool uploadConnected = waitConnected(upload.get(), timeouts.uploadConnectMs);
    if (stopped())
        return Sent::Failed;
    // What came before the image is dropped, but for a refusal: a supply that
    // refuses at once and closes has still given its reason.
    const QString before = reportText(upload->read(MAX_EARLY_CHARS));
    const VerdictScan refusalBefore = scanForVerdict(before, 0, ACK_NEVER);
    if (refusalBefore.kind == VerdictKind::Refused) {
        early = before.mid(refusalBefore.at);
        earlyRefusalAt = 0;
    }
    upload->readAll();
    if (!uploadConnected && !refusedEarly()) {
        fail(QStringLiteral("Socket Error"), socketErrorText(upload.get()));
        return Sent::Failed;
    }
    view.showText(QStringLiteral("Socket Opened\n"));
    setProgress(2);
    firmwareUpdateDialogLogger->debug("Socket Opened");
    view.showText(QStringLiteral("Firmware Upload\n"));
    if (refusedEarly()) {
        firmwareUpdateDialogLogger->warn("The supply refused the image before it went out");
        file.close();
        return Sent::Refused;
    }

    // While the image goes out, whatever the supply says is taken at once and
    // kept for the report; a refusal stops the upload.
    struct Disconnect
    {
        QMetaObject::Connection connection;
        ~Disconnect() { QObject::disconnect(connection); }
    } keepEarly{QObject::connect(upload.get(), &QIODevice::readyRead, upload.get(),
                                 [this] { takeEarlyText(); })};

    QTcpSocket *socket = upload.get();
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
            socket->abort();
            view.reportError(QStringLiteral("Error in File Reading"), error);
            firmwareUpdateDialogLogger->error("Error in File Reading {}", error);
            check->abort();
            return Sent::Failed;
        }
        if (n == 0)
            break;
        // A connection that has closed takes nothing more.
        const bool queued = socket->write(buffer.constData(), n) == n;
        if (k % PIECES_PER_STEP == 0) {
            view.showText(QStringLiteral("."));
            if (progress <= 7)
                setProgress(progress + 1);
        }
        const bool written = queued && waitOn(socket, timeouts.uploadWriteMs, [this, socket] {
            return socket->bytesToWrite() == 0 || refusedEarly();
        });
        if (stopped())
            return Sent::Failed;
        if (refusedEarly()) {
            firmwareUpdateDialogLogger->warn("The supply refused the image after {} of {} bytes had gone out",
                                             sent - socket->bytesToWrite(), file.size());
            file.close();
            return Sent::Refused;
        }
        // A written piece counts only while the connection stands: a closed
        // one has dropped what it held.
        if (!written || socket->state() != QAbstractSocket::ConnectedState) {
            fail(QStringLiteral("Socket Error"), socketErrorText(socket));
            return Sent::Failed;
        }
    }
    view.showText(QStringLiteral("\nFiwmware uploaded"));
    setProgress(8);
    file.close();
    firmwareUpdateDialogLogger->debug("Firmware uploaded");
    return Sent::All;
}

void FirmwareUploadRun::takeEarlyText()
{
    while (upload->bytesAvailable() > 0) {
        if (early.size() >= MAX_EARLY_CHARS) {
            if (earlyRefusalAt >= 0)
                return;
            // Text left on the connection would be read as the report after
            // the image, where an "#ACK" installs: all of it is taken now.
            // What holds no refusal is dropped, but for a tail that the next
            // text may still make one.
            early.remove(0, earlyScanFrom);
            earlyScanFrom = 0;
        }
        early += reportText(upload->read(MAX_EARLY_CHARS - early.size()));
        if (earlyRefusalAt >= 0)
            continue;
        const VerdictScan scan = scanForVerdict(early, earlyScanFrom, ACK_NEVER);
        if (scan.kind == VerdictKind::Refused)
            earlyRefusalAt = scan.at;
        else
            earlyScanFrom = scan.holdAt >= 0 ? scan.holdAt : early.size();
    }
}

bool FirmwareUploadRun::refusedEarly() const
{
    return earlyRefusalAt >= 0
           && (lineEndIn(early, earlyRefusalAt) >= 0 || upload->state() != QAbstractSocket::ConnectedState);
}

bool FirmwareUploadRun::awaitVerdict(bool imageOut)
{
    // After a refusal on the way there is no installation to wait for: the
    // report shows what the supply said, up to its refusal.
    if (imageOut) {
        view.showText(QStringLiteral("\nFiwmware Installation (this procedure may take several minutes)\n"));
        firmwareUpdateDialogLogger->info("Fiwmware Installation (this procedure may take several minutes)");
    }
    judge(early, false);
    early.clear();

    // The verdict runs to its line end, or to the connection's close; each
    // piece is searched once, and the verdict is bounded.
    QTcpSocket *socket = upload.get();
    while (verdictState == VerdictState::Searching || verdictState == VerdictState::Open) {
        waitOn(socket, timeouts.reportWaitMs, [socket] { return socket->bytesAvailable() > 0; });
        if (stopped())
            return false;
        const QByteArray bytes = socket->read(REPORT_READ_BYTES);
        const bool quiet = bytes.isEmpty(); // a wait ran out
        // The connection counts as ended once all it brought has been read.
        const bool drained = socket->bytesAvailable() == 0;
        const bool closed = socket->state() == QAbstractSocket::UnconnectedState;
        const bool failed = drained
                            && (closed
                                || (socket->error() != QAbstractSocket::UnknownSocketError
                                    && socket->error() != QAbstractSocket::SocketTimeoutError));
        judge(reportText(bytes), true);
        if (verdictState == VerdictState::Searching) {
            if (quiet && !failed)
                view.showText(QStringLiteral("."));
            if (failed) {
                if (!held.isEmpty())
                    view.showText(held);
                fail(QStringLiteral("Socket Error"), socket->errorString());
                return false;
            }
        } else if (failed || quiet) {
            // A verdict without a line end is complete once the supply closes
            // the connection or says nothing more for a whole wait; the rest
            // of a split verdict comes long before that.
            break;
        }
        QCoreApplication::processEvents();
        if (stopped())
            return false;
    }
    // A supply that goes on sending must not keep the connection busy.
    if (verdictState == VerdictState::TooLong)
        socket->abort();
    else
        socket->close();
    view.showText(QStringLiteral("\nSocket closed\n"));
    return true;
}

void FirmwareUploadRun::judge(QString text, bool imageOut)
{
    if (verdictState == VerdictState::Searching) {
        text.prepend(held);
        // What the supply said before the image was out can refuse it, never
        // install it.
        const VerdictScan scan = scanForVerdict(text, 0, imageOut ? heldEarly : ACK_NEVER);
        int shown = text.size();
        if (scan.kind != VerdictKind::None)
            shown = scan.at;
        else if (scan.holdAt >= 0)
            shown = scan.holdAt;
        if (scan.kind != VerdictKind::None)
            verdictState = VerdictState::Open;
        held = verdictState == VerdictState::Open ? QString() : text.mid(shown);
        heldEarly = imageOut ? qMax(0, heldEarly - shown) : held.size();
        showReport(text.left(shown));
        if (verdictState == VerdictState::Searching)
            return;
        text.remove(0, shown);
    }
    const int lineEnd = lineEndIn(text);
    if (lineEnd >= 0) {
        text.truncate(lineEnd);
        verdictState = VerdictState::Ended;
    }
    verdict += text.leftRef(MAX_VERDICT_CHARS + 1 - verdict.size());
    if (verdict.size() > MAX_VERDICT_CHARS) {
        verdict.truncate(MAX_VERDICT_CHARS);
        verdictState = VerdictState::TooLong;
    }
}

void FirmwareUploadRun::showReport(const QString &text)
{
    if (text.isEmpty())
        return;
    static const QRegularExpression progressLine(QStringLiteral("\\$\\:([^\\n]+)\\n"));
    QRegularExpressionMatchIterator it = progressLine.globalMatch(text);
    if (!it.hasNext()) {
        view.showText(text);
        return;
    }
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const int value = match.captured(1).toInt(nullptr, 10) + 8;
        setProgress(value);
        firmwareUpdateDialogLogger->info("%: {}", value);
    }
    QString rest = text;
    rest.remove(progressLine);
    if (!rest.isEmpty())
        view.showText(rest);
}

void FirmwareUploadRun::deliverVerdict()
{
    // The installation is over: a run cut short now still reports it, and
    // shows no box.
    if (verdictState != VerdictState::TooLong && verdict.startsWith(QLatin1String("#ACK"))) {
        QCoreApplication::processEvents();
        setProgress(100);
        if (view.rebootAsked()) {
            const Reboot rebooted = reboot();
            view.showText("\n" + SUCCESS_TEXT + "\n");
            firmwareUpdateDialogLogger->info("{}", SUCCESS_TEXT);
            check->close();
            if (rebooted == Reboot::Unanswered) {
                // The run was ended while the supply's answer was awaited:
                // the command went out, whether it was taken is not known.
                const QString unanswered =
                    abortedFor == Abort::ProgramCloses
                        ? QStringLiteral("REBOOT SENT (MREBOOT), NO ANSWER BEFORE THE PROGRAM WAS CLOSED")
                        : QStringLiteral("REBOOT SENT (MREBOOT), NO ANSWER BEFORE THE WINDOW WAS CLOSED");
                view.showText(unanswered + "\n");
                firmwareUpdateDialogLogger->warn("{}", unanswered);
                if (abortedFor == Abort::WindowClosed)
                    noticeAfterClose = {UPDATED_TITLE,
                                        QStringLiteral("Firmware Successfully Updated!!!\n") + unanswered};
            } else if (rebooted == Reboot::NotAccepted) {
                view.showText(CANNOT_REBOOT_TEXT + "\n");
                firmwareUpdateDialogLogger->info("{}", CANNOT_REBOOT_TEXT);
            }
            tell(FirmwareRunView::Box::Information, UPDATED_TITLE,
                 QStringLiteral("Firmware Successfully Updated!!!"));
        } else {
            view.showText(REBOOT_MANUALLY_TEXT + "\n");
            firmwareUpdateDialogLogger->info("{}", REBOOT_MANUALLY_TEXT);
            tell(FirmwareRunView::Box::Information, UPDATED_TITLE,
                 QStringLiteral("Firmware Successfully Updated!!! Please, reboot manually"));
        }
    } else {
        QString details = refusalReason(verdict);
        details.truncate(MAX_SHOWN_VERDICT_CHARS);
        if (verdictState == VerdictState::TooLong)
            firmwareUpdateDialogLogger->error("The verdict has no line end after {} characters",
                                              MAX_VERDICT_CHARS);
        view.reportError(QStringLiteral("Update Error"), details);
        firmwareUpdateDialogLogger->error("Update Error, {}", details);
        if (view.rebootAsked()) {
            view.showText(UNEXPECTED_ERROR_TEXT + "\n");
            firmwareUpdateDialogLogger->error("{}", UNEXPECTED_ERROR_TEXT);
            tell(FirmwareRunView::Box::Critical, UPDATED_TITLE, UNEXPECTED_ERROR_TEXT);
        }
    }

    check->close();
    view.setControlsEnabled(true);
}

FirmwareUploadRun::Reboot FirmwareUploadRun::reboot()
{
    if (!waitConnected(check.get(), timeouts.checkConnectMs))
        return Reboot::NotAccepted;
    check->readAll();
    check->write("MREBOOT\r\n");
    check->flush();
    const QString reply = collectCheckReply();
    if (reply.contains(QLatin1String("#AK")))
        return Reboot::Accepted;
    if (abortedFor != Abort::None && !reply.contains(QLatin1String("\r\n")))
        return Reboot::Unanswered;
    return Reboot::NotAccepted;
}

void FirmwareUploadRun::setProgress(int value)
{
    // The bar's range is 0 to 100; it keeps its value for any other.
    if (value >= 0 && value <= 100)
        progress = value;
    view.showProgress(value);
}

bool FirmwareUploadRun::continueAnyway(const QString &title, const QString &text, const char *situation)
{
    const bool goOn = abortedFor == Abort::None && view.askToContinue(title, text);
    if (!goOn)
        view.showText(QStringLiteral("exit\n"));
    firmwareUpdateDialogLogger->warn("{}, user decided to {}", situation, goOn ? "continue" : "exit");
    return goOn;
}

void FirmwareUploadRun::tell(FirmwareRunView::Box box, const QString &title, const QString &text)
{
    if (abortedFor == Abort::None)
        view.tell(box, title, text);
}

void FirmwareUploadRun::fail(const QString &name, const QString &details)
{
    if (upload)
        upload->abort();
    view.reportError(name, details);
    firmwareUpdateDialogLogger->error("{}, {}", name, details);
    check->abort();
}

bool FirmwareUploadRun::stopped()
{
    if (abortedFor == Abort::None)
        return false;
    check->abort();
    if (upload)
        upload->abort();
    view.showText(QStringLiteral("\nUPDATE ABORTED!"));
    firmwareUpdateDialogLogger->error(abortedFor == Abort::ProgramCloses
                                          ? "The program is closing during the firmware upload: UPDATE ABORTED!"
                                          : "The firmware window was closed during the firmware upload: UPDATE ABORTED!");
    view.setControlsEnabled(true);
    return true;
}

bool FirmwareUploadRun::waitOn(QTcpSocket *socket, int ms, const std::function<bool()> &done)
{
    if (abortedFor != Abort::None)
        return false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(socket, &QAbstractSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(socket, &QIODevice::readyRead, &loop, &QEventLoop::quit);
    QObject::connect(socket, &QIODevice::bytesWritten, &loop, &QEventLoop::quit);
    QObject::connect(socket, &QAbstractSocket::stateChanged, &loop, &QEventLoop::quit);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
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
        if (loop.exec() < 0 && abortedFor == Abort::None)
            abortedFor = Abort::ProgramCloses;
        if (abortedFor != Abort::None)
            break;
    }
    activeWait = nullptr;
    return abortedFor == Abort::None && done();
}

bool FirmwareUploadRun::waitConnected(QTcpSocket *socket, int ms)
{
    return waitOn(socket, ms, [socket] { return socket->state() == QAbstractSocket::ConnectedState; });
}

QString FirmwareUploadRun::collectCheckReply()
{
    QTcpSocket *socket = check.get();
    QString reply;
    for (int i = 0; i < MAX_REPLY_PIECES; ++i) {
        if (!waitOn(socket, timeouts.checkReplyMs, [socket] { return socket->bytesAvailable() > 0; }))
            break;
        reply += checkReplyText(socket->readAll());
        if (reply.contains(QLatin1String("\r\n")))
            break;
    }
    return reply;
}
