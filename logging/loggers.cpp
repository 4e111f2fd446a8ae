/*
 * Sets up the program's named loggers and the one rotating log file they all share. During static
 * initialisation each global gets a logger with no sinks, and allLoggers is collected from
 * kLoggers. initLoggers then prunes old log files and opens the file sink. It replaces every
 * global with an asynchronous logger that has its own single-thread pool, and starts a
 * PeriodicFlusher on the sink. The pools, the flusher and the current path are file-scope state
 * that a repeated initLoggers call tears down and replaces. At exit the flusher stops first, and
 * then the pools drain.
 */
#include "logging/loggers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Size in bytes at which the rotating sink moves on to a new file; kMaxFiles is how many rotations
// it keeps.
constexpr std::size_t kMaxFileSize = 4194304;
constexpr std::size_t kMaxFiles = 4;
// Files whose time stamp is more than this many days before today are deleted when initLoggers
// runs.
constexpr int kKeepDays = 30;

LoggerPtr quietLogger(const char *name)
{
    // Built directly rather than through the library's factory, so the logger is never registered
    // and has no sinks; nothing it is given is written anywhere.
    return std::make_shared<spdlog::logger>(name);
}

// Writes what reached the shared sink to disk at a fixed interval. The
// logging library only offers this for loggers in its registry, and ours
// stay out of it.
class PeriodicFlusher
{
public:
    // A zero or negative interval becomes 1 ms, so wait_for always gets a positive timeout and the
    // loop still sleeps between flushes.
    PeriodicFlusher(std::shared_ptr<spdlog::sinks::sink> sink, int intervalMs)
        : m_sink(std::move(sink)), m_interval(intervalMs > 0 ? intervalMs : 1)
    {
        // The thread starts in the body, after every other member is initialised, because run()
        // uses the mutex, the condition and the sink at once.
        m_thread = std::thread([this] { run(); });
    }

    // m_stop is set under the mutex so run() cannot miss it between checking its predicate and
    // starting to wait; after join, one last flush writes whatever arrived since the final tick.
    ~PeriodicFlusher()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        m_sink->flush();
    }

    PeriodicFlusher(const PeriodicFlusher &) = delete;
    PeriodicFlusher &operator=(const PeriodicFlusher &) = delete;

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // With a predicate, wait_for returns true only once m_stop is set, which ends the loop; a
        // timeout returns false and leads to a flush, and spurious wake-ups re-check the
        // predicate.
        while (!m_wake.wait_for(lock, m_interval, [this] { return m_stop; })) {
            // The mutex is released during the flush so the destructor can set m_stop without
            // waiting for a slow disk write.
            lock.unlock();
            try {
                m_sink->flush();
            } catch (...) {
                // A failed flush is retried at the next tick.
            }
            lock.lock();
        }
    }

    // Shared ownership keeps the sink alive for the final flush, even after the loggers using it
    // have been replaced.
    std::shared_ptr<spdlog::sinks::sink> m_sink;
    std::chrono::milliseconds m_interval;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Read and written only under m_mutex.
    bool m_stop = false;
    std::thread m_thread;
};

// Each async logger keeps only a weak reference to its thread pool, so the
// pools live here. Defined before the logger globals: at exit the globals go
// first, then each pool writes what is still queued and ends its thread.
std::vector<std::shared_ptr<spdlog::details::thread_pool>> g_threadPools;

// Returned by currentLogFilePath; it stays empty when the sink could not be created.
QString g_currentLogFile;

} // namespace

const std::string LOG_BASE_NAME = "Pelmora/Pelmora-1.5.8-ORLA";

std::shared_ptr<spdlog::sinks::sink> logFileSink;

// Each name here matches its entry in kLoggers, which is where initLoggers takes the name for the
// asynchronous replacement.
LoggerPtr sysInfoLogger = quietLogger("SysInfo");
LoggerPtr mainWindowLogger = quietLogger("MainWindow");
LoggerPtr aboutDialogLogger = quietLogger("AboutDialog");
LoggerPtr changeLogLogger = quietLogger("ChangeLog");
LoggerPtr configurationDialogLogger = quietLogger("ConfigurationDialog");
LoggerPtr epicsDialogLogger = quietLogger("EPICSDialog");
LoggerPtr errorCodesLogger = quietLogger("ErrorCodes");
LoggerPtr faultDialogLogger = quietLogger("FaultDialog");
LoggerPtr firmwareUpdateDialogLogger = quietLogger("FirmwareUpdateDialog");
LoggerPtr pidConfigLogger = quietLogger("PIDConfig");
LoggerPtr pidDialogLogger = quietLogger("PIDDialog");
LoggerPtr psCommLogger = quietLogger("PsComm");
LoggerPtr psDataLogger = quietLogger("PsData");
LoggerPtr psThreadLogger = quietLogger("PsThread");
LoggerPtr setIpDialogLogger = quietLogger("SetIPDialog");
LoggerPtr setupDialogLogger = quietLogger("SetupDialog");
LoggerPtr signalGeneratorLogger = quietLogger("SignalGenerator");
LoggerPtr updatesLogger = quietLogger("Updates");
LoggerPtr consoleDialogLogger = quietLogger("ConsoleDialog");
LoggerPtr consoleLogger = quietLogger("Console");
LoggerPtr tcpSocketManagerLogger = quietLogger("TcpSocketManager");
LoggerPtr oscilloscopeLogger = quietLogger("Oscilloscope");

namespace {

// Pairs a logger name with the global that holds it, so initLoggers can replace each global in
// place.
struct NamedGlobal
{
    const char *name;
    LoggerPtr *global;
};

// Creation order; also the order of `allLoggers`.
const NamedGlobal kLoggers[] = {
    {"SysInfo", &sysInfoLogger},
    {"MainWindow", &mainWindowLogger},
    {"AboutDialog", &aboutDialogLogger},
    {"ChangeLog", &changeLogLogger},
    {"ConfigurationDialog", &configurationDialogLogger},
    {"EPICSDialog", &epicsDialogLogger},
    {"ErrorCodes", &errorCodesLogger},
    {"FaultDialog", &faultDialogLogger},
    {"FirmwareUpdateDialog", &firmwareUpdateDialogLogger},
    {"PIDConfig", &pidConfigLogger},
    {"PIDDialog", &pidDialogLogger},
    {"PsComm", &psCommLogger},
    {"PsData", &psDataLogger},
    {"PsThread", &psThreadLogger},
    {"SetIPDialog", &setIpDialogLogger},
    {"SetupDialog", &setupDialogLogger},
    {"SignalGenerator", &signalGeneratorLogger},
    {"Updates", &updatesLogger},
    {"ConsoleDialog", &consoleDialogLogger},
    {"Console", &consoleLogger},
    {"TcpSocketManager", &tcpSocketManagerLogger},
    {"Oscilloscope", &oscilloscopeLogger},
};

// The globals are defined earlier in this file, so during static initialisation they already hold
// the quiet loggers when allLoggers is built from them.
QList<LoggerPtr> collectLoggers()
{
    QList<LoggerPtr> list;
    for (const NamedGlobal &entry : kLoggers)
        list.append(*entry.global);
    return list;
}

} // namespace

QList<LoggerPtr> allLoggers = collectLoggers();

namespace {
// Stopped before the pools and globals above are released.
std::unique_ptr<PeriodicFlusher> g_flusher;
} // namespace

void initLoggers(std::size_t queueSize, int flushIntervalMs, const QString &tempRoot)
{
    // An empty tempRoot means the system temporary folder; tests pass their own folder to keep
    // their files apart.
    const QString root = tempRoot.isEmpty() ? QDir::tempPath() : tempRoot;
    // Example: root "/tmp" at 123456 ms gives "/tmp/" + LOG_BASE_NAME + "-123456.log"; the
    // millisecond stamp keeps the files of successive runs apart.
    const QString path = QDir::cleanPath(root + QLatin1Char('/')
                                         + QString::fromStdString(LOG_BASE_NAME)
                                         + QLatin1Char('-')
                                         + QString::number(QDateTime::currentMSecsSinceEpoch())
                                         + QStringLiteral(".log"));

    // LOG_BASE_NAME contains a sub-folder, so this is that sub-folder; QDir::mkdir creates only
    // this last level, so root itself must already exist.
    const QDir folder = QFileInfo(path).absoluteDir();
    if (!folder.exists())
        QDir().mkdir(folder.absolutePath());

    // Pruning runs before this run's file exists, so only files from earlier runs are examined.
    removeOldLogFiles(folder.absolutePath(), kKeepDays);

    // A repeated call (tests) starts over with fresh loggers and a new file.
    g_flusher.reset();

    std::shared_ptr<spdlog::sinks::sink> sink;
    try {
        // The rotating sink opens the file in its constructor and reports failure by throwing an
        // exception derived from std::exception, which is caught below.
        sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            path.toStdString(), kMaxFileSize, kMaxFiles);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Pelmora: cannot create the log file %s (%s); running without a log file\n",
                     qPrintable(QDir::toNativeSeparators(path)), e.what());
        sink.reset();
    }
    // logFileSink and g_currentLogFile change together, so after a failure both report that there
    // is no file.
    logFileSink = sink;
    g_currentLogFile = sink ? path : QString();

    // The new pools are gathered here and swapped in only after every global points to its new
    // logger.
    std::vector<std::shared_ptr<spdlog::details::thread_pool>> pools;
    QList<LoggerPtr> list;
    for (const NamedGlobal &entry : kLoggers) {
        // One pool per logger, each with a single worker thread and room for queueSize messages;
        // under the block policy a full queue makes the logging thread wait instead of dropping
        // messages.
        auto pool = std::make_shared<spdlog::details::thread_pool>(queueSize, 1);
        std::vector<spdlog::sink_ptr> sinks;
        // Without a file the loggers get an empty sink list and discard their messages, just as
        // the quiet loggers do.
        if (sink)
            sinks.push_back(sink);
        auto logger = std::make_shared<spdlog::async_logger>(
            entry.name, sinks.begin(), sinks.end(), pool, spdlog::async_overflow_policy::block);
        pools.push_back(pool);
        *entry.global = logger;
        list.append(logger);
    }
    // The list is rebuilt because the old one still points at the replaced loggers. A level set
    // earlier through setLogLevel stayed on those old objects, so setLogLevel has to be called
    // again after this.
    allLoggers = list;
    // Old pools (from an earlier call) drain their queues and end here.
    g_threadPools.swap(pools);
    pools.clear();

    // No flusher is started without a file, since there is nothing to write.
    if (sink)
        g_flusher = std::make_unique<PeriodicFlusher>(sink, flushIntervalMs);
}

QString currentLogFilePath()
{
    return g_currentLogFile;
}

void setLogLevel(int level)
{
    // Accepts the enum values from trace (0) through off (6); for example, -1 or 7 returns without
    // changing anything.
    if (level < spdlog::level::trace || level > spdlog::level::off)
        return;
    // Only the loggers in allLoggers are touched; after initLoggers these are the asynchronous
    // ones.
    for (const LoggerPtr &logger : qAsConst(allLoggers))
        logger->set_level(static_cast<spdlog::level::level_enum>(level));
}

QDateTime logFileTime(const QFileInfo &entry)
{
    // birthTime is invalid where the file system records no creation time, hence the fallback to
    // the last modification.
    const QDateTime born = entry.birthTime();
    return born.isValid() ? born : entry.lastModified();
}

bool isLogFileName(const QString &fileName)
{
    // "<name>-<version>-<ms>.log" and the rotations "<...>.<n>.log".
    static const QRegularExpression pattern(
        QStringLiteral("^Pelmora-[0-9A-Za-z.\\-]+-[0-9]+(\\.[0-9]+)?\\.log$"));
    // Static, so the expression is compiled only once. "Pelmora-x-123.log" and the rotation
    // "Pelmora-x-123.2.log" match, but "Pelmora-x.log" does not, because it lacks the numeric
    // stamp.
    return pattern.match(fileName).hasMatch();
}

void removeOldLogFiles(const QString &folder, int days)
{
    // Uses the real file time stamps and today's local date.
    removeOldLogFiles(folder, days, logFileTime, QDate::currentDate());
}

void removeOldLogFiles(const QString &folder, int days, const LogFileTimeFn &fileTime,
                       const QDate &today)
{
    // The folder lies in the shared temporary folder, where anyone may have
    // put files or links: only our own log files are ever deleted.
    const QDir dir(folder);
    // Hidden and System are included so that log files carrying those attributes are pruned too;
    // the order of entries does not matter.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System
                                                        | QDir::NoDotAndDotDot,
                                                    QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        // A link is skipped even when its name looks like a log file, so a deletion never goes
        // through a link.
        if (entry.isSymLink() || !entry.isFile() || !isLogFileName(entry.fileName()))
            continue;
        // A null fileTime falls back to logFileTime.
        const QDateTime stamp = fileTime ? fileTime(entry) : logFileTime(entry);
        // An entry without a valid time stamp is kept.
        if (!stamp.isValid())
            continue;
        // Compares calendar dates in local time: with days 30, a file dated 31 days before today
        // is removed and one dated 30 days before is kept.
        if (stamp.toLocalTime().date().daysTo(today) > days)
            QFile::remove(entry.absoluteFilePath());
    }
}
