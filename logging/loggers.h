#pragma once

// Named loggers of every component, the one rotating log file they share,
// and their set-up.
//
// Every component logs through its global below, e.g.
//     psThreadLogger->debug("Task {} queued", name);   // QString works with {}
//
// The globals are never null: before `initLoggers` runs they hold quiet
// loggers without any sink (messages go nowhere), so code and tests that
// never call `initLoggers` can log freely. `initLoggers` replaces them with
// the asynchronous loggers that write to the log file; the program calls it
// once at start-up, before any other thread exists.
//
// The loggers are not registered with the logging library, so its drop-all
// operation leaves them working.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

// Lets "{}" placeholders take QString (written as UTF-8).
template <>
struct fmt::formatter<QString> : fmt::formatter<std::string_view>
{
    template <typename FormatContext>
    auto format(const QString &text, FormatContext &ctx) const -> decltype(ctx.out())
    {
        const QByteArray utf8 = text.toUtf8();
        return fmt::formatter<std::string_view>::format(
            std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), ctx);
    }
};

using LoggerPtr = std::shared_ptr<spdlog::logger>;

// Log sub-folder of the temporary folder, a slash, and the stem of every log
// file name.
extern const std::string LOG_BASE_NAME;

extern LoggerPtr sysInfoLogger;
extern LoggerPtr mainWindowLogger;
extern LoggerPtr aboutDialogLogger;
extern LoggerPtr changeLogLogger;
extern LoggerPtr configurationDialogLogger;
extern LoggerPtr epicsDialogLogger;
extern LoggerPtr errorCodesLogger;
extern LoggerPtr faultDialogLogger;
extern LoggerPtr firmwareUpdateDialogLogger;
extern LoggerPtr pidConfigLogger;
extern LoggerPtr pidDialogLogger;
extern LoggerPtr psCommLogger;
extern LoggerPtr psDataLogger;
extern LoggerPtr psThreadLogger;
extern LoggerPtr setIpDialogLogger;
extern LoggerPtr setupDialogLogger;
extern LoggerPtr signalGeneratorLogger;
extern LoggerPtr updatesLogger;
extern LoggerPtr consoleDialogLogger;
extern LoggerPtr consoleLogger;
extern LoggerPtr tcpSocketManagerLogger;
extern LoggerPtr oscilloscopeLogger;

// The 22 loggers above, each once, in creation order.
extern QList<LoggerPtr> allLoggers;

// The shared file sink; null while no log file is open (before
// `initLoggers`, or when the file could not be created).
extern std::shared_ptr<spdlog::sinks::sink> logFileSink;

// Creates the log file "<tempRoot>/Pelmora/Pelmora-<version>-<ms>.log"
// (rotating at 4 MiB, 4 rotations), prunes log files older than 30 days and
// builds the 22 asynchronous loggers, each with its own background thread,
// a queue of `queueSize` messages (a full queue makes the caller wait) and a
// flush every `flushIntervalMs`. `tempRoot` defaults to the system's
// temporary folder; tests pass their own. When the log file cannot be
// created the loggers run without it and the reason goes to standard error.
// Not thread-safe: call it before other threads log.
void initLoggers(std::size_t queueSize, int flushIntervalMs,
                 const QString &tempRoot = QString());

// Path of the log file opened by the last `initLoggers`, empty before.
QString currentLogFilePath();

// Sets the level of every logger: 0 trace, 1 debug, 2 info, 3 warn, 4 err,
// 5 critical (6 turns logging off). Other values are ignored.
void setLogLevel(int level);

// Time stamp of a folder entry that decides its age (creation time where the
// platform keeps one, else the last modification).
using LogFileTimeFn = std::function<QDateTime(const QFileInfo &)>;
QDateTime logFileTime(const QFileInfo &entry);

// True for the names of this program's log files and their rotations.
bool isLogFileName(const QString &fileName);

// Deletes this program's log files in `folder` whose time stamp lies more
// than `days` days before today. Only regular files named as log files are
// touched; links, folders and other files stay. `fileTime` and `today` let
// tests set the clock.
void removeOldLogFiles(const QString &folder, int days);
void removeOldLogFiles(const QString &folder, int days, const LogFileTimeFn &fileTime,
                       const QDate &today);
