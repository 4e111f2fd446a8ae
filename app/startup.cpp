#include "app/startup.h"

#include <QCoreApplication>
#include <QSysInfo>

#include <spdlog/sinks/base_sink.h>

#include <condition_variable>
#include <mutex>

#include "logging/loggers.h"

namespace {

// Tells when the logger's own thread has carried out a flush request, i.e.
// when everything logged before it has been written.
//
// It stays in the logger's sinks to the end, so the logger's thread may
// reach it until the process ends: the only one there is (flushWaiter())
// is never destroyed, and it signals while holding its lock, so a wait
// that has seen the flush returns only after the signal is done.
class FlushWaiter : public spdlog::sinks::base_sink<std::mutex>
{
public:
    void arm()
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_flushed = false;
    }

    bool wait(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_stateMutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_flushed; });
    }

protected:
    void sink_it_(const spdlog::details::log_msg &) override {}
    void flush_() override
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_flushed = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_stateMutex;
    std::condition_variable m_cv;
    bool m_flushed = false;
};

// The waiter, created on first use and deliberately never destroyed: the
// loggers, and the threads that write for them, end in no set order at
// exit, and none of them must find it gone.
const std::shared_ptr<FlushWaiter> &flushWaiter()
{
    static const auto *waiter = new std::shared_ptr<FlushWaiter>(std::make_shared<FlushWaiter>());
    return *waiter;
}

// The seven options; matched by their hashes, computed at compile time.
constexpr std::uint32_t HASH_HELP = hashString("-help", 0);
constexpr std::uint32_t HASH_TRACE = hashString("-loglevel=trace", 0);
constexpr std::uint32_t HASH_DEBUG = hashString("-loglevel=debug", 0);
constexpr std::uint32_t HASH_INFO = hashString("-loglevel=info", 0);
constexpr std::uint32_t HASH_WARN = hashString("-loglevel=warn", 0);
constexpr std::uint32_t HASH_ERR = hashString("-loglevel=err", 0);
constexpr std::uint32_t HASH_CRITICAL = hashString("-loglevel=critical", 0);

static_assert(HASH_HELP == 187807001u, "hashString must fold the bytes from the end");
static_assert(HASH_ERR == 1249109826u, "hashString must fold the bytes from the end");

void setLevel(int level, const char *name)
{
    setLogLevel(level);
    mainWindowLogger->info("Global log level is set to {}", name);
}

} // namespace

void writeStartHeader()
{
    auto utf8 = [](const QString &text) { return text.toUtf8().toStdString(); };

    // The waiter joins the logger before its first line, while the logger's
    // thread is still idle.
    const std::shared_ptr<FlushWaiter> &waiter = flushWaiter();
    sysInfoLogger->sinks().push_back(waiter);

    sysInfoLogger->info("Started new session\n\r\n\r"
                        "#############################################################");
    sysInfoLogger->info("Started logging with DEFAULT log level");
    sysInfoLogger->info("buildAbi = {}", utf8(QSysInfo::buildAbi()));
    sysInfoLogger->info("buildCpuArchitecture = {}", utf8(QSysInfo::buildCpuArchitecture()));
    sysInfoLogger->info("currentCpuArchitecture = {}", utf8(QSysInfo::currentCpuArchitecture()));
    sysInfoLogger->info("kernelType = {}", utf8(QSysInfo::kernelType()));
    sysInfoLogger->info("kernelVersion = {}", utf8(QSysInfo::kernelVersion()));
    sysInfoLogger->info("prettyProductName = {}", utf8(QSysInfo::prettyProductName()));
    sysInfoLogger->info("Working directory = {}", utf8(QCoreApplication::applicationDirPath()));

    waiter->arm();
    sysInfoLogger->flush();
    // Bounded, so a stuck log file can never keep the program from starting.
    waiter->wait(5000);
}

int processArguments(int argc, char *argv[], QTextStream &out)
{
    mainWindowLogger->info("Detected {} input argument[s]", argc - 1);

    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        mainWindowLogger->info("Parssing input {}", argument);

        const std::uint32_t hash = argument[0] == '\0' ? 0u : hashString(argument, 0);
        if (argument[0] != '\0') {
            if (hash == HASH_HELP) {
                out << "Valid arguments are:\n\r"
                    << "-help to show this help\n\r"
                    << "-loglevel=level to set the loglevel where level can be\n\r"
                    << "\ttrace\n\r"
                    << "\tdebug\n\r"
                    << "\tinfo\n\r"
                    << "\twarn\n\r"
                    << "\terr\n\r"
                    << "\tcritical\n\r";
                out.flush();
                mainWindowLogger->debug("Showed help");
                continue;
            }
            if (hash == HASH_TRACE) { setLevel(0, "TRACE"); continue; }
            if (hash == HASH_DEBUG) { setLevel(1, "DEBUG"); continue; }
            if (hash == HASH_INFO) { setLevel(2, "INFO"); continue; }
            if (hash == HASH_WARN) { setLevel(3, "WARN"); continue; }
            if (hash == HASH_ERR) { setLevel(4, "ERR"); continue; }
            if (hash == HASH_CRITICAL) { setLevel(5, "CRITICAL"); continue; }
        }

        out << "Invalid argument " << QString::fromLocal8Bit(argument)
            << ". Please read help, option -help\n\r";
        out.flush();
        mainWindowLogger->critical("Cannot parse the input argument {}", argument);
        spdlog::drop_all();
        return -1;
    }
    return 0;
}
