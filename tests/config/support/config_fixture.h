#pragma once

// Shared fixture of the configuration-window tests: a simulated supply with a
// connected worker, captured log lines of the window, and answered prompts.

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "device/ps_data.h"

class SimulatedSupply;
class ps_thread;

// Answers "PASSWORD:?" with the privilege text of the simulated supply's
// level (0 "USER", 1 "ADMIN", 2 "SUPERADMIN"), as a real supply does.
void answerPrivilegesAsText(SimulatedSupply &sim);

// A worker connected over loopback to a simulated supply of `model`, with
// short reply waits. `start` returns once the poll has read the model.
class LiveSupply
{
public:
    explicit LiveSupply(const QString &model = QStringLiteral("KORV-MX"));
    ~LiveSupply();

    bool start();
    void stop();
    ps_data data();

    std::unique_ptr<SimulatedSupply> sim;
    std::unique_ptr<ps_thread> thread;
    // The worker's reply wait, set before `start`: short for tests that
    // leave requests unanswered, long where every request is answered, so
    // that a busy machine never turns a late reply into a missing one.
    int replyWaitMs = 300;
};

// Collects the lines the "ConfigurationDialog" logger writes (all levels)
// while it exists; `onLine` runs synchronously for every line.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();

    QStringList lines() const;
    int count(const QString &line) const;
    void clear();
    std::function<void(const QString &)> onLine;

    struct Impl;

private:
    std::shared_ptr<Impl> d;
};

// Answers every message box of the configuration window (and of the PID
// configuration record) with OK, recording "title|text".
class PromptCapture
{
public:
    PromptCapture();
    ~PromptCapture();

    QStringList boxes;
    QString saveFileAnswer;
    QString openFileAnswer;
    QString textAnswer;
    bool textAccepted = true;
    QString lastOpenFolder;
};

// Sets the application-folder seam of the window to a fresh temporary folder.
class TempAppFolder
{
public:
    TempAppFolder();
    ~TempAppFolder();
    QString path() const { return dir.path(); }
    QString configFile() const { return dir.path() + QStringLiteral("/Pelmora.config"); }

private:
    QTemporaryDir dir;
};
