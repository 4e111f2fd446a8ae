#pragma once

// Test support for the main window's tests: a private settings scope, an
// answering machine for message boxes and small widget look-ups.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>
#include <QVector>

#include "widgets/message_box.h"
#include "config/configurationdialog.h"
#include "console/firmwareupdatedialog.h"

// Every test of a main window calls this first: the embedded images, and a
// temporary folder in place of the application folder, so the configuration
// window's files never land next to the test binary.
inline void initAppTestResources()
{
    Q_INIT_RESOURCE(images);
    Q_INIT_RESOURCE(pid);
    static QTemporaryDir applicationFolder;
    ConfigurationDialog::applicationFolderOverride() = applicationFolder.path();
}

namespace apptest {

// Points the user settings at a temporary folder, so tests never read or
// write an operator's settings.
class SettingsScope
{
public:
    SettingsScope()
    {
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path() + "/user");
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope,
                           m_dir.path() + "/system");
    }

    void clear()
    {
        QSettings settings("Norvato", "Pelmora");
        settings.clear();
        settings.sync();
    }

    void write(const QVariantMap &values)
    {
        QSettings settings("Norvato", "Pelmora");
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings.setValue(it.key(), it.value());
        settings.sync();
    }

    QVariant read(const QString &key)
    {
        QSettings settings("Norvato", "Pelmora");
        return settings.value(key);
    }

    QString folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

struct AskedBox
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
};

// Answers every message box in place of the operator and remembers it. While
// "open" it keeps the event loop running for `openMs`, as a modal box would.
class MessageBoxAnswers
{
public:
    explicit MessageBoxAnswers(QMessageBox::StandardButton answer = QMessageBox::Ok, int openMs = 0)
        : m_answer(answer)
        , m_openMs(openMs)
    {
        auto reply = [this](QWidget *, QMessageBox::Icon icon, const QString &title,
                            const QString &text, QMessageBox::StandardButtons buttons) {
            asked.append({icon, title, text, buttons});
            if (m_openMs > 0)
                QTest::qWait(m_openMs);
            return queued.isEmpty() ? m_answer : queued.takeFirst();
        };
        // Every window's boxes go through this one seam.
        message_box::hook() = reply;
    }
    ~MessageBoxAnswers()
    {
        message_box::hook() = nullptr;
    }

    void setAnswer(QMessageBox::StandardButton answer) { m_answer = answer; }
    int count(const QString &title) const
    {
        int n = 0;
        for (const AskedBox &box : asked)
            n += box.title == title ? 1 : 0;
        return n;
    }

    QVector<AskedBox> asked;
    // Answers for the next boxes, in order; the default answer after them.
    QList<QMessageBox::StandardButton> queued;

private:
    QMessageBox::StandardButton m_answer;
    int m_openMs;
};

} // namespace apptest

// ---- a main window talking to a simulated supply --------------------------

#include <QAction>
#include <QMutexLocker>
#include <QStatusBar>

#include "app/mainwindow.h"
#include "device/ps_thread.h"
#include "shared/ps_thread_access.h"
#include "sim/simulated_supply.h"

namespace apptest {

// Points the settings at the simulated supply, the way an operator would.
inline void useSupply(SettingsScope &settings, const SimulatedSupply &sim)
{
    settings.clear();
    settings.write({{"ip_address", "127.0.0.1"},
                    {"port", sim.portText()},
                    {"data_refresh", "50"},
                    {"socket_wait", "5000"}});
}

// A named child widget; a test that looks up a name the form lacks stops
// at once rather than crashing on a null pointer later.
template <typename T>
T *widget(QObject *parent, const char *name)
{
    T *w = parent->findChild<T *>(name);
    if (!w)
        qFatal("no widget %s", name);
    return w;
}

inline QAction *action(QWidget *window, const char *name)
{
    return window->findChild<QAction *>(name);
}

// The window's worker: its one ps_thread child.
inline ps_thread *worker(MainWindow *window)
{
    return window->findChild<ps_thread *>(QString(), Qt::FindDirectChildrenOnly);
}

inline ps_thread *worker(MainWindow &window)
{
    return worker(&window);
}

inline ps_data workerData(MainWindow *window)
{
    return worker(window)->snapshot();
}

// Changes the worker's record under its lock, as a tick stores a value, so
// a test sets up the state the window then reads.
template <typename Change>
inline void changeRecord(MainWindow *window, Change change)
{
    ps_thread &thread = *worker(window);
    QMutexLocker lock(&PsThreadTestAccess::mutex(thread));
    change(PsThreadTestAccess::record(thread));
}

inline bool isConnected(MainWindow *window)
{
    return action(window, "actionConnection")->isChecked()
           && !action(window, "actionSetIP")->isEnabled();
}

// The id the simulator gave the `count`-th connection it accepted, once it
// has: a client sees its connection stand as soon as the system completes
// it, which may be before the simulator's thread has taken it. -1 when that
// does not happen within 5 s.
inline int acceptedConnectionId(const SimulatedSupply &sim, int count)
{
    if (!sim.waitForConnections(count, 5000))
        return -1;
    return sim.connectionIds().value(count - 1, -1);
}

// Requests that arrived after `mark`.
inline QStringList requestsSince(const SimulatedSupply &sim, int mark)
{
    return sim.requests().mid(mark);
}

} // namespace apptest
