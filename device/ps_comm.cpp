#include "device/ps_comm.h"

#include <QSet>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>

#include "device/secret_mask.h"
#include "logging/loggers.h"

namespace {

// One exchange ends, whatever the supply drips, after this many wait times,
// and when one line passes this size (far above the largest file the supply
// sends). Either way the stream is out of step and the connection is closed.
constexpr int DeadlineWaits = 4;
constexpr qint64 MaxReplyBytes = 16 * 1024 * 1024;

// Longest stretch a wait for the supply goes without looking for a stop
// request of its thread: a disconnect waits at most this long for it.
constexpr int SliceMs = 5;

// How much of a dropped line the warning shows.
constexpr int ShownDroppedLength = line_text::kQuotedLength;

const QString epicsRawReads[] = {
    QStringLiteral("EPICS:PROTOCOLS"),
    QStringLiteral("EPICS:DB"),
    QStringLiteral("EPICS:STARTUP"),
};

bool isRawTextRead(const QStringRef &commandText)
{
    for (const QString &name : epicsRawReads) {
        if (commandText == name)
            return true;
    }
    return false;
}

// The names the supply echoes in front of a reply, one per command of the
// command set.
const QSet<QString> &replyNames()
{
    static const QSet<QString> names = {
        QStringLiteral("MRI"),      QStringLiteral("MRV"),      QStringLiteral("MRW"),
        QStringLiteral("MRP"),      QStringLiteral("MGC"),      QStringLiteral("MRT"),
        QStringLiteral("MWI"),      QStringLiteral("MWV"),      QStringLiteral("MWIR"),
        QStringLiteral("MWVR"),     QStringLiteral("MSRI"),     QStringLiteral("MSRV"),
        QStringLiteral("MST"),      QStringLiteral("MRID"),     QStringLiteral("PASSWORD"),
        QStringLiteral("LOOP"),     QStringLiteral("UPMODE"),   QStringLiteral("VER"),
        QStringLiteral("MPLST"),    QStringLiteral("TRIG"),     QStringLiteral("SETFLOAT"),
        QStringLiteral("MLIMITS"),  QStringLiteral("POL"),      QStringLiteral("PMODE"),
        QStringLiteral("PCONNECTIONS"), QStringLiteral("EPICS"), QStringLiteral("MRG"),
        QStringLiteral("MEM"),      QStringLiteral("MFT"),      QStringLiteral("MON"),
        QStringLiteral("MOFF"),     QStringLiteral("MRESET"),   QStringLiteral("MREBOOT"),
        QStringLiteral("MSAVE"),    QStringLiteral("WAVE"),     QStringLiteral("MWG"),
        QStringLiteral("OSC"),
    };
    return names;
}

// Queries whose echo begins with the whole echo of a shorter query of the
// same name: "MSRI:?" is answered "#MSRI:<rate>", "MSRI:MAX:?"
// "#MSRI:MAX:<rate>".
const QString longerEchoes[] = {
    QStringLiteral("MSRI:MAX"),
    QStringLiteral("MSRV:MAX"),
};

// The command's name: its text up to the first ":" (or its end).
QStringRef commandName(const QStringRef &text)
{
    const int colon = text.indexOf(QLatin1Char(':'));
    QStringRef name = colon < 0 ? text : text.left(colon);
    if (name.endsWith(QLatin1Char('\r')))
        name.chop(1);
    return name;
}

// What a query's reply echoes in front of its value: the command text
// without its CR and without any ":?".
QString replyNameOf(const QString &command)
{
    QString name = command;
    if (name.endsWith(QLatin1Char('\r')))
        name.chop(1);
    name.remove(QLatin1String(":?"));
    return name;
}

// A register address as hexadecimal text, "0x"/"0X" in front or not.
bool registerAddress(const QStringRef &text, quint32 &address)
{
    QStringRef digits = text;
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    bool ok = false;
    address = digits.toUInt(&ok, 16);
    return ok && !digits.isEmpty();
}

// Whether a MEM echo names the register that `replyName` asks for. The
// supply names it as sent, in another case, without "0X", by its offset in
// its 64 KiB block, or as "0X0"; a full address of another register, or
// another offset, names another register. An address that cannot be read
// tells nothing apart.
bool namesSameRegister(const QStringRef &body, const QString &replyName)
{
    const QVector<QStringRef> echoed = body.split(QLatin1Char(':'));
    const QVector<QStringRef> asked = QStringRef(&replyName).split(QLatin1Char(':'));
    quint32 echoedAddress = 0;
    quint32 askedAddress = 0;
    if (echoed.size() < 2 || asked.size() < 2 || !registerAddress(echoed.at(1), echoedAddress)
        || !registerAddress(asked.at(1), askedAddress))
        return true;
    if (echoedAddress == askedAddress)
        return true;
    return echoedAddress <= 0xFFFFu
           && (echoedAddress == (askedAddress & 0xFFFFu) || echoedAddress == 0);
}

// Whether `body` (a reply without its "#") echoes the command whose reply
// name is `replyName` with that command's own arguments.
bool echoesThisCommand(const QStringRef &body, const QString &replyName)
{
    if (commandName(body) == QLatin1String("MEM"))
        return namesSameRegister(body, replyName);
    if (!(body == replyName
          || (body.startsWith(replyName) && body.at(replyName.size()) == QLatin1Char(':'))))
        return false;
    for (const QString &longer : longerEchoes) {
        if (longer.size() > replyName.size() && longer.startsWith(replyName)
            && (body == longer
                || (body.startsWith(longer) && body.at(longer.size()) == QLatin1Char(':'))))
            return false;
    }
    return true;
}

// A carriage return ends a request and a NUL ends what the supply reads of
// it: either inside a command text would let an argument smuggle in a
// second command. Line feeds are allowed (file texts carry them).
bool breaksLineProtocol(const QString &commandText)
{
    return commandText.contains(QLatin1Char('\r')) || commandText.contains(QChar(0));
}

// The refusal code after "NAK:"; a code that is not a number or is 0 cannot
// be told apart from success, so it is reported as -1.
int refusalCode(const QString &reply)
{
    bool ok = false;
    const int code = reply.mid(4).toInt(&ok);
    return (ok && code != 0) ? code : -1;
}

// Masked as any logged reply: a console's answer may echo a password
// anywhere in its text. Cut to its head, on one log line.
QString shownLine(const QByteArray &line)
{
    QString shown = secret_mask::forLog(line.left(ShownDroppedLength));
    shown.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    shown.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return shown;
}

} // namespace

PS_Comm::PS_Comm(QTcpSocket *socket, int defaultWaitMs, QObject *parent)
    : QObject(parent), socket(socket), defaultWait(defaultWaitMs)
{
}

PS_Comm::~PS_Comm() = default;

bool PS_Comm::answersSomethingElse(const QString &line, const QString &command, Expect expect)
{
    // A file may be empty; every other reply holds at least its "#".
    if (expect != Expect::RawText && line.isEmpty())
        return true;
    if (!line.startsWith(QLatin1Char('#')))
        return false;
    if (expect != Expect::Acknowledge && line == QLatin1String("#AK"))
        return true;
    const QStringRef body = line.midRef(1);
    QStringRef name = commandName(body);
    // Spaces around an echoed name do not make it another name; a file text
    // is taken as it stands.
    if (expect != Expect::RawText)
        name = name.trimmed();
    if (!replyNames().contains(name.toString()))
        return false;
    // An acknowledged command is answered by "#AK" or "#NAK:", never by an
    // echo.
    if (expect == Expect::Acknowledge || name != commandName(QStringRef(&command)))
        return true;
    // The file reads carry no echo: a text that starts like one is theirs.
    if (expect == Expect::RawText)
        return false;
    return !echoesThisCommand(body, replyNameOf(command));
}

bool PS_Comm::namesItself(const QString &line, const QString &command, Expect expect)
{
    // A refusal carries no echo: it may as well be the owed line's.
    if (expect == Expect::Acknowledge)
        return line == QLatin1String("#AK");
    return expect == Expect::Value && line.startsWith(QLatin1Char('#'))
           && commandName(line.midRef(1)) == commandName(QStringRef(&command))
           && echoesThisCommand(line.midRef(1), replyNameOf(command));
}

void PS_Comm::settleOwed(const QString &line)
{
    if (line.isEmpty())
        return;
    for (int i = 0; i < owed.size(); ++i) {
        if (!answersSomethingElse(line, owed.at(i).command, owed.at(i).expect)) {
            owed.erase(owed.begin(), owed.begin() + i + 1);
            return;
        }
    }
}

bool PS_Comm::owedCouldBeTaken(const QString &command, Expect expect) const
{
    for (const Owed &o : owed) {
        // A file text carries no echo: nothing tells it apart.
        if (o.expect == Expect::RawText || expect == Expect::RawText)
            return true;
        const QString typical = o.expect == Expect::Acknowledge
                                    ? QStringLiteral("#AK")
                                    : QLatin1Char('#') + replyNameOf(o.command) + QStringLiteral(":0");
        if (!answersSomethingElse(typical, command, expect))
            return true;
    }
    return false;
}

int PS_Comm::longestOwedWait() const
{
    int longest = 0;
    for (const Owed &o : owed)
        longest = std::max(longest, o.waitMs);
    return longest;
}

void PS_Comm::append(QByteArray chunk)
{
    // A NUL ends the text of its read: what follows it up to the next CR
    // of the same read is dropped.
    if (chunk.contains('\0')) {
        QByteArray kept;
        kept.reserve(chunk.size());
        bool skipping = false;
        for (const char c : qAsConst(chunk)) {
            if (c == '\r')
                skipping = false;
            else if (c == '\0')
                skipping = true;
            if (!skipping)
                kept.append(c);
        }
        chunk.swap(kept);
    }
    // What has been taken goes once it is at least half the buffer, so
    // each byte is moved a bounded number of times.
    if (readPos > 0 && readPos >= buffer.size() - readPos) {
        buffer.remove(0, readPos);
        bufferStart += readPos;
        scanPos -= readPos;
        blankUpTo = std::max(0, blankUpTo - readPos);
        readPos = 0;
    }
    buffer.append(chunk);
}

bool PS_Comm::lineStarted()
{
    // Line feeds alone start no line; those already looked at are skipped.
    blankUpTo = std::max(blankUpTo, readPos);
    while (blankUpTo < buffer.size() && buffer.at(blankUpTo) == '\n')
        ++blankUpTo;
    return blankUpTo < buffer.size();
}

bool PS_Comm::takeLine(QByteArray &line, qint64 &start)
{
    const int cr = buffer.indexOf('\r', scanPos);
    if (cr < 0) {
        scanPos = buffer.size();
        return false;
    }
    // Line feeds before the first character belong to the line end before.
    int from = readPos;
    while (from < cr && buffer.at(from) == '\n')
        ++from;
    start = bufferStart + from;
    line = buffer.mid(from, cr - from);
    readPos = cr + 1;
    if (readPos < buffer.size() && buffer.at(readPos) == '\n')
        ++readPos;
    scanPos = readPos;
    if (readPos == buffer.size()) {
        bufferStart += buffer.size();
        buffer.clear();
        readPos = 0;
        scanPos = 0;
        blankUpTo = 0;
    }
    return true;
}

PS_Comm::Collected PS_Comm::nextLine(int quietMs, bool cutStartedLine, qint64 yieldAfterMs,
                                     const Bounds &bounds, QByteArray &line, qint64 &start)
{
    // Looked at for every line, so that a burst of lines never holds a
    // stop or outlives the exchange's bound.
    if (bounds.thread->isInterruptionRequested())
        return Collected::Stopped;
    if (bounds.clock.elapsed() > bounds.deadlineMs)
        return Collected::Deadline;
    QElapsedTimer sinceData;
    sinceData.start();
    for (;;) {
        if (takeLine(line, start)) {
            // The CR LF counts towards the cap.
            if (line.size() + 2 > MaxReplyBytes)
                return Collected::Overlong;
            return Collected::Line;
        }
        if (buffer.size() - readPos + 2 > MaxReplyBytes)
            return Collected::Overlong;
        if (socket->bytesAvailable() > 0) {
            append(socket->readAll());
            sinceData.restart();
            continue;
        }
        if (socket->state() != QAbstractSocket::ConnectedState)
            return Collected::Closed;
        if (bounds.thread->isInterruptionRequested())
            return Collected::Stopped;
        const qint64 left = bounds.deadlineMs - bounds.clock.elapsed();
        if (left <= 0)
            return Collected::Deadline;
        const bool started = lineStarted();
        if (yieldAfterMs >= 0 && !started && sinceData.elapsed() >= yieldAfterMs && yieldCheck
            && yieldCheck())
            return Collected::Yielded;
        qint64 quiet = quietMs - sinceData.elapsed();
        if (!cutStartedLine && started)
            quiet = left; // a started line is read to its end
        if (quiet <= 0)
            return Collected::Silent;
        // Short slices, so that a stop request is seen while waiting.
        socket->waitForReadyRead(int(std::min({quiet, left, qint64(SliceMs)})));
    }
}

void PS_Comm::dropStale(const QByteArray &line, Drops &drops)
{
    if (line.isEmpty())
        return;
    settleOwed(QString::fromUtf8(line));
    if (drops.stale++ == 0)
        drops.firstStale = shownLine(line);
}

bool PS_Comm::dropWaiting(const QString &shown, const Bounds &bounds, Drops &drops, Outcome &outcome)
{
    // The zero-time wait costs nothing when nothing is there; the time-out
    // it reports on an open connection is not an error of the connection,
    // and the worker passes it over.
    qint64 dropped = 0;
    for (;;) {
        QByteArray line;
        qint64 start = 0;
        while (takeLine(line, start)) {
            dropped += line.size() + 1;
            dropStale(line, drops);
            if (bounds.thread->isInterruptionRequested()) {
                outcome = Outcome::Stopped;
                return false;
            }
        }
        if (bounds.thread->isInterruptionRequested()) {
            outcome = Outcome::Stopped;
            return false;
        }
        if (dropped + buffer.size() - readPos > MaxReplyBytes
            || bounds.clock.elapsed() > bounds.deadlineMs) {
            closeOutOfStep(shown, QStringLiteral("the supply kept sending unasked"));
            outcome = Outcome::Failed;
            return false;
        }
        if (socket->bytesAvailable() <= 0 && !socket->waitForReadyRead(0))
            break;
        append(socket->readAll());
    }
    if (socket->state() != QAbstractSocket::ConnectedState) {
        outcome = Outcome::Failed;
        return false;
    }
    return true;
}

PS_Comm::Outcome PS_Comm::exchange(const QString &command, int waitMs, Expect expect, QString &line)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return Outcome::Failed;
    Bounds bounds;
    bounds.thread = QThread::currentThread();
    // Once the thread is asked to stop, nothing more goes to the supply.
    if (bounds.thread->isInterruptionRequested())
        return Outcome::Stopped;
    const QString text = command.endsWith(QLatin1Char('\r')) ? command.left(command.size() - 1)
                                                             : command;
    // What the log shows of the command: masked and cut (a waveform upload
    // carries megabytes); made only when a line is written.
    const auto shown = [&text] { return secret_mask::forLog(text); };

    // Everything this exchange does, the owed lines of earlier ones
    // included, ends within four waits.
    bounds.clock.start();
    bounds.deadlineMs = qint64(DeadlineWaits) * std::max(waitMs, longestOwedWait());
    Drops drops;
    const auto logDrops = [&] {
        if (drops.stale > 0)
            psCommLogger->warn("Dropped {} line(s) that came before {}, the first: {}", drops.stale,
                               shown(), drops.firstStale);
    };

    // Whatever is waiting already (an unsolicited line, a reply that came
    // after its exchange gave up, the LF of the last reply) must not be
    // taken for this command's reply.
    Outcome outcome = Outcome::Failed;
    if (!dropWaiting(shown(), bounds, drops, outcome)) {
        logDrops();
        return outcome;
    }

    // The supply answers in order: a line still owed comes before this
    // command's reply. When that reply could be taken for it, the owed line
    // is waited for first, with its own exchange's wait, and once started
    // it is read to its end. A file text can be told from nothing: when the
    // owed line does not come, the connection is out of step.
    if (!owed.isEmpty() && owedCouldBeTaken(text, expect)) {
        bool waiting = true;
        while (waiting) {
            QByteArray late;
            qint64 start = 0;
            switch (nextLine(longestOwedWait(), false, 0, bounds, late, start)) {
            case Collected::Line:
                if (late.isEmpty())
                    break;
                if (!drops.lateLogged) {
                    drops.lateLogged = true;
                    psCommLogger->warn("Dropped a late reply before {}: {}", shown(), shownLine(late));
                }
                settleOwed(QString::fromUtf8(late));
                waiting = !owed.isEmpty() && owedCouldBeTaken(text, expect);
                break;
            case Collected::Silent:
                if (expect == Expect::RawText) {
                    closeOutOfStep(shown(), QStringLiteral("a reply still owed did not come, and a file "
                                                           "text cannot be told from it"));
                    logDrops();
                    return Outcome::Failed;
                }
                owed.clear(); // a wait without data: taken as never coming
                waiting = false;
                break;
            case Collected::Yielded:
                // Nothing was sent: the owed line is still owed.
                logDrops();
                ++deferred;
                return Outcome::Deferred;
            case Collected::Deadline:
                closeOutOfStep(shown(), QStringLiteral("a late reply had no line end within %1 ms")
                                            .arg(bounds.deadlineMs));
                logDrops();
                return Outcome::Failed;
            case Collected::Overlong:
                closeOutOfStep(shown(), QStringLiteral("a late reply passed %1 bytes").arg(MaxReplyBytes));
                logDrops();
                return Outcome::Failed;
            case Collected::Stopped:
                return Outcome::Stopped;
            case Collected::Closed:
                logDrops();
                return Outcome::Failed;
            }
        }
        if (!dropWaiting(shown(), bounds, drops, outcome)) {
            logDrops();
            return outcome;
        }
    }

    // Everything received so far, a line under way included, came before
    // the request and is no reply to it.
    const qint64 staleEnd = bufferStart + buffer.size();
    socket->write(command.toUtf8());
    socket->flush();

    // A file may be empty: a blank line is its text only when nothing
    // follows it within the wait, else it was a stray line in front of it.
    bool blankFile = false;
    for (;;) {
        // While a line is owed, it may come first and hold this reply
        // behind it: its wait is added, and a started line is read to its
        // end (it may be the owed one).
        const int quietMs = waitMs + longestOwedWait();
        QByteArray bytes;
        qint64 start = 0;
        switch (nextLine(quietMs, owed.isEmpty(), waitMs, bounds, bytes, start)) {
        case Collected::Line: {
            if (start < staleEnd) {
                dropStale(bytes, drops);
                break;
            }
            QString reply = QString::fromUtf8(bytes);
            if (expect == Expect::RawText && reply.isEmpty()) {
                blankFile = true;
                break;
            }
            if (answersSomethingElse(reply, text, expect)) {
                // A stray line, or one that answers another command: the
                // reply to this one is still to come.
                settleOwed(reply);
                if (!drops.strayLogged) {
                    drops.strayLogged = true;
                    psCommLogger->warn("Dropped a line that does not answer {}: {}", shown(),
                                       shownLine(bytes));
                }
                break;
            }
            if (!owed.isEmpty() && !namesItself(reply, text, expect)) {
                // While a line is owed, a line that does not show itself as
                // this command's reply may be the owed one, or run into it.
                settleOwed(reply);
                if (!drops.lateLogged) {
                    drops.lateLogged = true;
                    psCommLogger->warn("Dropped a late reply before {}: {}", shown(), shownLine(bytes));
                }
                break;
            }
            logDrops();
            // Replies come in order: whatever was owed came before this one
            // or never comes.
            owed.clear();
            line = std::move(reply);
            return Outcome::Reply;
        }
        case Collected::Silent:
        case Collected::Yielded: // after its own whole wait
            logDrops();
            if (blankFile) {
                line.clear();
                return Outcome::Reply;
            }
            if (expect == Expect::RawText) {
                // Its text may still come, and would be taken for the next
                // reply: nothing tells a file text apart.
                closeOutOfStep(shown(), QStringLiteral("no reply within %1 ms, and a file text "
                                                       "cannot be told from the next reply")
                                            .arg(quietMs));
                return Outcome::Failed;
            }
            // What was owed did not come within this whole wait either.
            owed.clear();
            owed.append({text, expect, waitMs});
            ++unanswered;
            return Outcome::NoReply;
        case Collected::Stopped:
            return Outcome::Stopped;
        case Collected::Deadline:
            logDrops();
            closeOutOfStep(shown(), QStringLiteral("no reply line within %1 ms").arg(bounds.deadlineMs));
            return Outcome::Failed;
        case Collected::Overlong:
            logDrops();
            closeOutOfStep(shown(), QStringLiteral("the reply passed %1 bytes").arg(MaxReplyBytes));
            return Outcome::Failed;
        case Collected::Closed:
            logDrops();
            return Outcome::Failed;
        }
    }
}

void PS_Comm::closeOutOfStep(const QString &command, const QString &why)
{
    // Once a reply overruns, nothing tells where the next one starts: only a
    // new connection puts the exchanges back in step.
    psCommLogger->error("No usable reply to {}: {}; closing the connection", command, why);
    owed.clear();
    bufferStart += buffer.size();
    buffer.clear();
    readPos = 0;
    scanPos = 0;
    blankUpTo = 0;
    emit outOfStep();
    socket->abort();
}

bool PS_Comm::exchangeReported(const QString &command, int waitMs, Expect expect, int failureCode,
                               QString &reply)
{
    switch (exchange(command, waitMs, expect, reply)) {
    case Outcome::Reply:
        return true;
    case Outcome::Stopped:
    case Outcome::Deferred:
        // A stop, or a command put off, is no failure of the command:
        // nothing to report.
        return false;
    case Outcome::NoReply:
    case Outcome::Failed:
        emit commandReplyError(command, failureCode);
        return false;
    }
    return false;
}

int PS_Comm::sendCommand(QString &command, int waitMs)
{
    if (waitMs == 0)
        waitMs = defaultWait;
    const bool unsafe = breaksLineProtocol(command);
    command.append(QLatin1Char('\r'));
    if (unsafe) {
        emit commandReplyError(command, -1);
        return -1;
    }

    QString reply;
    if (!exchangeReported(command, waitMs, Expect::Acknowledge, -1, reply))
        return -1;
    // The first character is the reply's "#", whatever it holds.
    const QString body = reply.mid(1);
    if (body == QLatin1String("AK"))
        return 0;
    const int code = body.startsWith(QLatin1String("NAK")) ? refusalCode(body) : -1;
    emit commandReplyError(command, code);
    return code;
}

int PS_Comm::queryCommand(QString &command, QString &value, int waitMs)
{
    if (waitMs == 0)
        waitMs = defaultWait;
    const bool unsafe = breaksLineProtocol(command);
    command.append(QLatin1Char('\r'));
    if (unsafe) {
        emit commandReplyError(command, -2);
        return -2;
    }

    QString reply;
    const bool raw = isRawTextRead(command.leftRef(command.size() - 1));
    if (!exchangeReported(command, waitMs, raw ? Expect::RawText : Expect::Value, -2, reply))
        return -2;

    command.remove(QLatin1Char('\r'));
    // The file reads answer with the bare text, everything else starts with
    // "#". A refusal keeps its "#" on the file reads too, and must not be
    // taken for the file's text.
    if (!raw || reply.startsWith(QLatin1String("#NAK:")))
        reply.remove(0, 1);

    const QString replyName = replyNameOf(command);
    if (reply.startsWith(replyName)) {
        value = reply.mid(replyName.size() + 1);
        return 0;
    }
    if (!reply.startsWith(QLatin1String("NAK"))) {
        value = reply;
        return 0;
    }
    const int code = refusalCode(reply);
    emit commandReplyError(command, code);
    return code;
}

int PS_Comm::send(const QString &text, int waitMs)
{
    QString command = text;
    return sendCommand(command, waitMs);
}

int PS_Comm::query(const QString &text, QString &value, int waitMs)
{
    QString command = text;
    return queryCommand(command, value, waitMs);
}

// ---- queries without argument ---------------------------------------------

int PS_Comm::readCurrent(QString &value) { return query(QStringLiteral("MRI"), value); }
int PS_Comm::readVoltage(QString &value) { return query(QStringLiteral("MRV"), value); }
int PS_Comm::readMrw(QString &value) { return query(QStringLiteral("MRW"), value); }
int PS_Comm::readDcLink(QString &value) { return query(QStringLiteral("MRP"), value); }
int PS_Comm::readLeakageCurrent(QString &value) { return query(QStringLiteral("MGC"), value); }
int PS_Comm::readTemperature(QString &value) { return query(QStringLiteral("MRT"), value); }
int PS_Comm::readCurrentSetpoint(QString &value) { return query(QStringLiteral("MWI:?"), value); }
int PS_Comm::readVoltageSetpoint(QString &value) { return query(QStringLiteral("MWV:?"), value); }
int PS_Comm::readRampCurrentSetpoint(QString &value) { return query(QStringLiteral("MWIR:?"), value); }
int PS_Comm::readRampVoltageSetpoint(QString &value) { return query(QStringLiteral("MWVR:?"), value); }
int PS_Comm::readSlewRateISetpoint(QString &value) { return query(QStringLiteral("MSRI:?"), value); }
int PS_Comm::readSlewRateVSetpoint(QString &value) { return query(QStringLiteral("MSRV:?"), value); }
int PS_Comm::readStatus(QString &value) { return query(QStringLiteral("MST"), value); }
int PS_Comm::readId(QString &value) { return query(QStringLiteral("MRID"), value); }
int PS_Comm::readPrivileges(QString &value) { return query(QStringLiteral("PASSWORD:?"), value); }
int PS_Comm::readLoopMode(QString &value) { return query(QStringLiteral("LOOP:?"), value); }
int PS_Comm::readUpdateMode(QString &value) { return query(QStringLiteral("UPMODE:?"), value); }
int PS_Comm::readVersion(QString &value) { return query(QStringLiteral("VER"), value); }
int PS_Comm::readCurrentVoltageStatus(QString &value) { return query(QStringLiteral("MPLST"), value); }
int PS_Comm::readTriggerMode(QString &value) { return query(QStringLiteral("TRIG"), value); }
int PS_Comm::readFloatMode(QString &value) { return query(QStringLiteral("SETFLOAT:?"), value); }
int PS_Comm::readLimits(QString &value) { return query(QStringLiteral("MLIMITS:?"), value); }
int PS_Comm::readPolarity(QString &value) { return query(QStringLiteral("POL"), value); }
int PS_Comm::readParallelMode(QString &value) { return query(QStringLiteral("PMODE"), value); }
int PS_Comm::readParallelConnections(QString &value) { return query(QStringLiteral("PCONNECTIONS"), value); }
int PS_Comm::readEpicsDb(QString &value) { return query(QStringLiteral("EPICS:DB"), value); }
int PS_Comm::readEpicsStartup(QString &value) { return query(QStringLiteral("EPICS:STARTUP"), value); }
int PS_Comm::readEpicsProtocols(QString &value) { return query(QStringLiteral("EPICS:PROTOCOLS"), value); }
int PS_Comm::readEpicsLog(QString &value) { return query(QStringLiteral("EPICS:LOG"), value); }
int PS_Comm::readMaxSlewRateI(QString &value) { return query(QStringLiteral("MSRI:MAX:?"), value); }
int PS_Comm::readMaxSlewRateV(QString &value) { return query(QStringLiteral("MSRV:MAX:?"), value); }
int PS_Comm::readSlewRateI(QString &value) { return query(QStringLiteral("MSRI:?"), value); }
int PS_Comm::readSlewRateV(QString &value) { return query(QStringLiteral("MSRV:?"), value); }

// ---- queries with arguments ------------------------------------------------

int PS_Comm::readMemoryCell(QString cell, QString &value)
{
    return query(QStringLiteral("MRG:") + cell, value);
}

int PS_Comm::readRegister(QString address, QString type, QString &value)
{
    return query(QStringLiteral("MEM:") + address + QStringLiteral(":R:") + type, value);
}

int PS_Comm::writeRegister(QString address, QString type, QString &value)
{
    return query(QStringLiteral("MEM:") + address + QStringLiteral(":W:") + type
                     + QLatin1Char(':') + value,
                 value);
}

int PS_Comm::readFault(int n, QString &value)
{
    return query(QStringLiteral("MFT:") + QString::number(n), value);
}

int PS_Comm::readFaults(QString faults[5])
{
    int result = 0;
    for (int n = 0; n < 5; ++n) {
        // A stop ends the reads: the rest would go unsent.
        if (QThread::currentThread()->isInterruptionRequested())
            return result != 0 ? result : -2;
        const int rc = readFault(n, faults[n]);
        if (result == 0)
            result = rc;
    }
    return result;
}

// ---- acknowledged commands without argument -------------------------------

int PS_Comm::moduleOn() { return send(QStringLiteral("MON")); }
int PS_Comm::moduleOff() { return send(QStringLiteral("MOFF"), LongWaitMs); }
int PS_Comm::moduleReset() { return send(QStringLiteral("MRESET"), LongWaitMs); }
int PS_Comm::reboot() { return send(QStringLiteral("MREBOOT")); }
int PS_Comm::saveMemory() { return send(QStringLiteral("MSAVE"), LongWaitMs); }
int PS_Comm::waveStart() { return send(QStringLiteral("WAVE:START")); }
int PS_Comm::waveStop() { return send(QStringLiteral("WAVE:STOP")); }
int PS_Comm::waveKeepStart() { return send(QStringLiteral("WAVE:KEEP_START")); }
int PS_Comm::restoreEpicsDb() { return send(QStringLiteral("EPICS:DB:RESTORE")); }
int PS_Comm::restoreEpicsProtocols() { return send(QStringLiteral("EPICS:PROTOCOLS:RESTORE")); }
int PS_Comm::restoreEpicsStartup() { return send(QStringLiteral("EPICS:STARTUP:RESTORE")); }
int PS_Comm::restartEpics() { return send(QStringLiteral("EPICS:RESTART")); }

// ---- acknowledged commands with arguments ---------------------------------

int PS_Comm::writeCurrent(QString value) { return send(QStringLiteral("MWI:") + value); }
int PS_Comm::writeVoltage(QString value) { return send(QStringLiteral("MWV:") + value); }
int PS_Comm::rampCurrent(QString value) { return send(QStringLiteral("MWIR:") + value); }
int PS_Comm::rampVoltage(QString value) { return send(QStringLiteral("MWVR:") + value); }
int PS_Comm::setPassword(QString password) { return send(QStringLiteral("PASSWORD:") + password); }
int PS_Comm::setLoopMode(QString mode) { return send(QStringLiteral("LOOP:") + mode); }
int PS_Comm::setUpdateMode(QString mode) { return send(QStringLiteral("UPMODE:") + mode); }
int PS_Comm::setTriggerMode(QString mode) { return send(QStringLiteral("TRIG:") + mode); }

int PS_Comm::setFloatMode(QString mode)
{
    return send(mode == QLatin1String("N") ? QStringLiteral("SETFLOAT:N")
                                           : QStringLiteral("SETFLOAT:F"));
}

int PS_Comm::writeMemoryCell(QString cell, QString value)
{
    // Cells 3, 4 and 5 make the supply rework its set-up before it answers.
    const bool slowCell = QStringLiteral("3,4,5").contains(cell);
    return send(QStringLiteral("MWG:") + cell + QLatin1Char(':') + value,
                slowCell ? LongWaitMs : 0);
}

int PS_Comm::setPolarity(QString value)
{
    return send(value == QLatin1String("0") ? QStringLiteral("POL:DIRECT")
                                            : QStringLiteral("POL:INVERT"));
}

int PS_Comm::waveNPeriods(QString count) { return send(QStringLiteral("WAVE:N_PERIODS:") + count); }
int PS_Comm::wavePoints(QString points) { return send(QStringLiteral("WAVE:POINTS:") + points); }
int PS_Comm::waveTrigger(QString mode) { return send(QStringLiteral("WAVE:TRIGGER:") + mode); }
int PS_Comm::writeEpicsDb(QString text) { return send(QStringLiteral("EPICS:DB:") + text); }
int PS_Comm::writeEpicsStartup(QString text) { return send(QStringLiteral("EPICS:STARTUP:") + text); }
int PS_Comm::writeEpicsProtocols(QString text) { return send(QStringLiteral("EPICS:PROTOCOLS:") + text); }
int PS_Comm::epicsConsoleCommand(QString command) { return send(QStringLiteral("EPICS:CONSOLE:") + command); }
int PS_Comm::setSlewRateI(QString rate) { return send(QStringLiteral("MSRI:") + rate); }
int PS_Comm::setSlewRateV(QString rate) { return send(QStringLiteral("MSRV:") + rate); }
int PS_Comm::oscCommand(QString command) { return send(QStringLiteral("OSC:") + command); }
