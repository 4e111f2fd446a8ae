#pragma once

// Test support for the waveform generator: a parent window that holds the
// worker as its child, as the main window does, talking over loopback to a
// simulated supply; and an answering machine for the generator's boxes and
// file prompts.

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

#include "device/ps_data.h"
#include "sim/simulated_supply.h"

class QLineEdit;
class ps_thread;

// A named child widget; a name the form lacks stops the test at once.
template <typename T>
T *child(QObject *parent, const char *name)
{
    T *w = parent->findChild<T *>(name);
    if (!w)
        qFatal("no widget %s", name);
    return w;
}

// Types `text` into a field and presses Return, as the operator does (in
// the generator this also presses Apply).
void typeInto(QLineEdit *edit, const QString &text);
// Types `text` and leaves the field: the edit ends without Return.
void enterText(QLineEdit *edit, const QString &text);
// The user points as the program starts with them.
void resetUserPoints();

class WorkerParent
{
public:
    explicit WorkerParent(const QString &model = QStringLiteral("KORV-MX"));
    ~WorkerParent();

    // Starts the supply and the worker; returns once the worker's record
    // holds the model, the loop mode and, where the supply has one, the
    // trigger mode.
    bool connect();
    void stop();
    ps_data data() const;
    // Waits until `check` holds for the worker's record.
    bool waitFor(const std::function<bool(const ps_data &)> &check, int timeoutMs = 5000) const;
    // Waits until the supply got `count` WAVE commands in total and returns
    // them.
    QStringList waveCommands(int count, int timeoutMs = 10000) const;

    // The worker's reply time, taken when connect() starts it.
    int replyWaitMs = 1000;
    SimulatedSupply sim;
    QWidget window;
    ps_thread *worker = nullptr;
};

// Answers every message box ("title|text" recorded) and the save prompt.
class GeneratorPrompts
{
public:
    GeneratorPrompts();
    ~GeneratorPrompts();

    QStringList boxes;
    QWidget *lastParent = nullptr;
    // What the save prompt answers ("" = cancelled); the prompt's caption,
    // start and filter are recorded.
    QString saveAnswer;
    QStringList savePrompts;
    // Runs inside a box, while it is "open".
    std::function<void()> whileOpen;
};
