/*
 * Provides the shared test support for the configuration-window tests: a simulated supply reached
 * over loopback by a polling worker thread, a spdlog sink that copies the configuration dialog
 * logger's lines, hooks that answer the window's prompts, and a temporary application folder. Each
 * piece installs itself in its constructor and undoes that in its destructor, so a test's scope
 * bounds its effect. LiveSupply must be started before data() shows anything, since the worker's
 * settings are only set in start().
 */
#include "config_fixture.h"

#include "widgets/message_box.h"
#include "widgets/prompts.h"
#include "config/configurationdialog.h"
#include "device/ps_thread.h"
#include "logging/loggers.h"
#include "shared/loopback_settings.h"
#include "sim/simulated_supply.h"

#include <QMutexLocker>
#include <QTest>

#include <algorithm>
#include <mutex>
#include <spdlog/sinks/base_sink.h>

void answerPrivilegesAsText(SimulatedSupply &sim)
{
    // The handler reads the state through this pointer on each request, so a level changed later
    // with updateState shows in the next reply.
    SimulatedSupply *supply = &sim;
    sim.addCommandHandler([supply](SimConnection &connection, const QString &line) {
        // Every other line is declined with false.
        if (line != QLatin1String("PASSWORD:?"))
            return false;
        static const char *const names[] = {"USER", "ADMIN", "SUPERADMIN"};
        // Clamping keeps the index inside names: a level of 5 answers SUPERADMIN, and -1 answers
        // USER.
        const int level = qBound(0, supply->state().privilegeLevel, 2);
        connection.write(QByteArray("#PASSWORD:") + names[level] + "\r\n");
        return true;
    });
}

LiveSupply::LiveSupply(const QString &model)
    : sim(new SimulatedSupply(model)), thread(new ps_thread(50))
{
    // The handler is added before start() connects the worker, so the first privilege query
    // already gets text.
    answerPrivilegesAsText(*sim);
}

LiveSupply::~LiveSupply()
{
    stop();
}

bool LiveSupply::start()
{
    // The simulator is started only when it is not listening, so start() can run again after
    // stop(); it fails if the simulator cannot listen.
    if (!sim->isListening() && !sim->start())
        return false;
    // replyWaitMs is read only here, so it must be set before start() to take effect.
    ps_settings settings = loopbackSettings(*thread, sim->portText(), replyWaitMs, 2000);
    settings.task_refresh = 50;
    thread->set_settings(settings);
    thread->start();
    // The model is taken from the simulator so the wait below compares against what the supply
    // will report.
    const QString model = sim->model();
    // A hang detector only: the first poll reads the model.
    return QTest::qWaitFor([&] { return data().model == model; }, 20000);
}

void LiveSupply::stop()
{
    // The destructor calls stop(), so a test that returns early still stops the worker; quit is
    // followed by a bounded wait of 5 s.
    if (thread && thread->isRunning()) {
        thread->quit();
        thread->wait(5000);
    }
}

ps_data LiveSupply::data()
{
    return thread->snapshot();
}

// ---- log capture

struct LogCapture::Impl : public spdlog::sinks::base_sink<std::mutex>
{
    // Guards lines apart from the sink's own mutex, because lines() and clear() read and reset
    // them from the test thread without going through spdlog.
    QMutex linesMutex;
    QStringList lines;
    // Points at the owning LogCapture's onLine, so an onLine assigned after construction is still
    // seen.
    std::function<void(const QString &)> *callback = nullptr;
    spdlog::level::level_enum previousLevel = spdlog::level::off;

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override
    {
        // Only the payload is kept, without level or time, so lines equal plain message text such
        // as "update_visualization called".
        const QString line = QString::fromUtf8(msg.payload.data(), static_cast<int>(msg.payload.size()));
        {
            QMutexLocker locker(&linesMutex);
            lines.append(line);
        }
        // The callback runs after linesMutex is released, so it may call lines() or count()
        // without locking the non-recursive mutex twice.
        if (callback && *callback)
            (*callback)(line);
    }
    void flush_() override {}
};

LogCapture::LogCapture() : d(std::make_shared<Impl>())
{
    d->callback = &onLine;
    // The old level is saved before raising it to trace, so every level is captured and the
    // destructor can restore it.
    d->previousLevel = configurationDialogLogger->level();
    configurationDialogLogger->sinks().push_back(d);
    configurationDialogLogger->set_level(spdlog::level::trace);
}

LogCapture::~LogCapture()
{
    auto &sinks = configurationDialogLogger->sinks();
    // Removing by shared_ptr equality takes out only this capture's sink.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), d), sinks.end());
    d->callback = nullptr;
    configurationDialogLogger->set_level(d->previousLevel);
}

QStringList LogCapture::lines() const
{
    QMutexLocker locker(&d->linesMutex);
    return d->lines;
}

int LogCapture::count(const QString &line) const
{
    // Counts whole-line exact matches only.
    return lines().count(line);
}

void LogCapture::clear()
{
    QMutexLocker locker(&d->linesMutex);
    d->lines.clear();
}

// ---- prompts

PromptCapture::PromptCapture()
{
    // Every box is answered with Ok and recorded as "title|text".
    auto record = [this](QWidget *, QMessageBox::Icon, const QString &title, const QString &text,
                         QMessageBox::StandardButtons) {
        boxes.append(title + QLatin1Char('|') + text);
        return QMessageBox::Ok;
    };
    message_box::hook() = record;
    message_box::hook() = record;
    // The hooks read the answer fields when called, so a test may set them after construction.
    prompts::saveFileHook() = [this](QWidget *, const QString &, const QString &, const QString &) {
        return saveFileAnswer;
    };
    prompts::openFileHook() = [this](QWidget *, const QString &, const QString &dir,
                                            const QString &) {
        lastOpenFolder = dir;
        return openFileAnswer;
    };
    prompts::textHook() = [this](QWidget *, const QString &, const QString &,
                                        QLineEdit::EchoMode, bool *ok) {
        if (ok)
            *ok = textAccepted;
        return textAnswer;
    };
}

PromptCapture::~PromptCapture()
{
    // The hooks capture this, so they are cleared before the object goes.
    message_box::hook() = nullptr;
    message_box::hook() = nullptr;
    prompts::saveFileHook() = nullptr;
    prompts::openFileHook() = nullptr;
    prompts::textHook() = nullptr;
}

TempAppFolder::TempAppFolder()
{
    // The temporary dir member is built before this body runs, so its path is valid here.
    ConfigurationDialog::applicationFolderOverride() = dir.path();
}

TempAppFolder::~TempAppFolder()
{
    ConfigurationDialog::applicationFolderOverride().clear();
}
