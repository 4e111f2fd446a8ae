#pragma once

#include <QFile>
#include <QString>

#include <functional>
#include <memory>

class QEventLoop;
class QTcpSocket;

// Port on which the supply takes a firmware image.
constexpr quint16 FIRMWARE_UPLOAD_PORT = 13192;

// How long each step of an upload run may wait, in milliseconds.
struct FirmwareUploadTimeouts
{
    int checkConnectMs = 10000; // the check connection opens
    int checkReplyMs = 10000;   // one wait for the status or reboot reply
    int uploadConnectMs = 4000; // the upload connection opens
    int uploadWriteMs = 4000;   // one piece of the image has gone out
    int reportWaitMs = 4000;    // one wait for the installation report
};

// What an upload run shows and asks: the window it runs in answers.
class FirmwareRunView
{
public:
    enum class Box { Warning, Critical, Information };

    virtual void showText(const QString &text) = 0;
    virtual void clearText() = 0;
    virtual void showProgress(int value) = 0;
    virtual void setControlsEnabled(bool enabled) = 0;
    // A warning the operator answers Yes or No; true for Yes.
    virtual bool askToContinue(const QString &title, const QString &text) = 0;
    // A box with an OK button; returns when the operator has closed it.
    virtual void tell(Box box, const QString &title, const QString &text) = 0;
    // The window's error report: a box, the report line, the bar at 0, the
    // controls enabled.
    virtual void reportError(const QString &name, const QString &details) = 0;
    // Whether the supply is to reboot after a successful installation; asked
    // when the verdict has come.
    virtual bool rebootAsked() = 0;

protected:
    ~FirmwareRunView() = default;
};

// One firmware upload to the supply: the status check on the check
// connection, the image out on the upload connection, the installation
// report with the supply's verdict, and the reboot after a success. The run
// owns both connections and the image file; it touches no widget, showing
// and asking through its view.
class FirmwareUploadRun
{
public:
    struct Target
    {
        QString address;   // the supply's address, for both connections
        QString checkPort; // decimal text
        quint16 uploadPort = FIRMWARE_UPLOAD_PORT;
        QString imagePath;
    };
    enum class Abort { None, ProgramCloses, WindowClosed };

    FirmwareUploadRun(const Target &target, const FirmwareUploadTimeouts &timeouts, FirmwareRunView &view);
    ~FirmwareUploadRun();
    FirmwareUploadRun(const FirmwareUploadRun &) = delete;
    FirmwareUploadRun &operator=(const FirmwareUploadRun &) = delete;

    // Runs the whole upload and returns when it has ended. While it waits for
    // the supply the program's events are handled, so the program stays
    // usable for the minutes an installation takes.
    void exec();
    // Ends the run at once: it leaves the wait it is in, drops its
    // connections and shows no further box. The first reason counts.
    void abort(Abort reason);
    Abort abortReason() const { return abortedFor; }
    // Whether closing the window ends the run. While the supply installs the
    // image it does not: the run goes on to the supply's verdict and shows
    // its box, for the installation goes on in the supply either way.
    bool endsWithItsWindow() const { return phase != Phase::Installing; }
    // What the operator must still be told after a run the window's closing
    // cut short (the firmware installed, the reboot's answer not awaited):
    // the window is gone then, so the run shows no box itself. Empty title:
    // nothing.
    struct Notice
    {
        QString title;
        QString text;
    };
    Notice closingNotice() const { return noticeAfterClose; }

private:
    // Each phase returns whether the run goes on, having reported its own
    // ending.
    bool checkStatus();
    // Whether the whole image went out, the supply refused it on the way
    // (its refusal then waits in `early`), or the run ended.
    enum class Sent { All, Refused, Failed };
    Sent sendImage();
    bool awaitVerdict(bool imageOut);
    void deliverVerdict();
    enum class Reboot { Accepted, NotAccepted, Unanswered };
    Reboot reboot();

    // Takes what the supply says while the image goes out.
    void takeEarlyText();
    // The supply has refused the image on the way: its refusal line has
    // ended, or the connection has.
    bool refusedEarly() const;
    // Judges a stretch of the report: the text before the verdict is shown,
    // the verdict line collected. `imageOut` tells whether the stretch came
    // after the whole image had gone out.
    void judge(QString text, bool imageOut);
    // Shows report text: its progress lines move the bar, the rest is shown.
    void showReport(const QString &text);
    void setProgress(int value);
    bool continueAnyway(const QString &title, const QString &text, const char *situation);
    // A box, unless the run was asked to abort: a box would hold a run that
    // the program's or the window's closing ends.
    void tell(FirmwareRunView::Box box, const QString &title, const QString &text);
    // Reports a failure after the controls were disabled and drops both
    // connections.
    void fail(const QString &name, const QString &details);
    // Ends the run when it was asked to abort: its connections are dropped
    // at once and the report and the log tell the update was aborted.
    bool stopped();

    // Runs the event loop until `done` holds, the socket has gone
    // unconnected or `ms` have passed; returns whether `done` holds. Returns
    // at once, false, when the run is asked to abort.
    bool waitOn(QTcpSocket *socket, int ms, const std::function<bool()> &done);
    bool waitConnected(QTcpSocket *socket, int ms);
    // Collects one reply ended by "\r\n" on the check connection; what came
    // when none did.
    QString collectCheckReply();

    const Target target;
    const FirmwareUploadTimeouts timeouts;
    FirmwareRunView &view;

    std::unique_ptr<QTcpSocket> check;
    std::unique_ptr<QTcpSocket> upload;
    QFile file;
    int progress = 0; // what the bar shows

    // What the supply said while the image went out, taken off the
    // connection as it came (a refusal followed by a close would otherwise
    // go with the connection); the report starts with it.
    QString early;
    // Where a refusal starts in `early`, -1 while there is none, and where
    // the next look for one starts.
    int earlyRefusalAt = -1;
    int earlyScanFrom = 0;
    // The report's last characters, held back because more text may still
    // make them the verdict; how many of them came before the image was out.
    QString held;
    int heldEarly = 0;
    // Where the verdict line stands: not found yet, found and still coming,
    // ended by its line end, or cut off at its bound.
    enum class VerdictState { Searching, Open, Ended, TooLong };
    VerdictState verdictState = VerdictState::Searching;
    // The verdict line, from its "#ACK" or "#NAK" to its line end.
    QString verdict;

    Abort abortedFor = Abort::None;
    // Where the run stands: before the installation wait, in it, or past it.
    enum class Phase { Preparing, Installing, Concluding };
    Phase phase = Phase::Preparing;
    Notice noticeAfterClose;
    // The wait the run is in, left at once on an abort.
    QEventLoop *activeWait = nullptr;
};
