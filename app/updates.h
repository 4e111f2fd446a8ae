#ifndef UPDATES_H
#define UPDATES_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWidget>

#include <functional>

// Runs the installer's maintenance tool once with fixed arguments and hands
// back its process error code and standard output. The tool is started
// directly through QProcess, never through a shell.
class CheckUpdatesThread : public QThread
{
    Q_OBJECT

public:
    CheckUpdatesThread(const QString& program, const QStringList& arguments, bool isNoUpdatesIgnored,
                       int waitMs, QObject* parent);
    ~CheckUpdatesThread() override;

signals:
    void resultReady(int error, QByteArray data, bool isNoUpdatesIgnored);

protected:
    void run() override;

private:
    QString m_program;
    QStringList m_arguments;
    bool m_isNoUpdatesIgnored;
    int m_waitMs;
};

// Asks the maintenance tool whether a newer release exists and, when the
// operator agrees, starts the tool's updater and quits.
class Updates : public QObject
{
    Q_OBJECT

public:
    // Looks for the tool one folder above the application folder.
    explicit Updates(QWidget* parent);
    ~Updates() override;

    // Canonical path of the tool next to the installation, empty when the
    // file does not exist.
    static QString defaultMaintenanceToolPath();
    // Where the tool is expected (also when it is missing), for messages.
    static QString expectedMaintenanceToolPath();

    QString maintenanceTool() const { return m_maintenancetool; }
    // Test seams: another tool path, a shorter wait for the tool.
    void setMaintenanceTool(const QString& path) { m_maintenancetool = path; }
    void setCheckTimeout(int ms) { m_waitMs = ms; }
    bool isIdle() const { return isUpdateCheckIdle; }

    // Test seam: when set it replaces the quit of the application (message
    // boxes go through message_box, which has its own hook).
    static std::function<void()> quitHook;

public slots:
    void checkUpdates(bool isAutomaticUpdatesEnabled, bool isNoUpdatesIgnored = true);
    void checkResult(int error, QByteArray data, bool isNoUpdatesIgnored);

private:
    // Tells the operator that a check they asked for cannot run, and why.
    void reportToolCannotRun(const QString& why);

    QWidget* m_parent;
    QString m_maintenancetool;
    int m_waitMs = 30000;
    bool isUpdateCheckIdle = true;
    bool isMissingToolReported = false;
};

#endif // UPDATES_H
