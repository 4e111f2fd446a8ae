/*
 * Support for generator tests: key-press text entry into line edits, a reset of the shared user
 * points, a WorkerParent that connects a ps_thread worker to a SimulatedSupply over loopback and
 * polls its snapshots, and GeneratorPrompts, which records message boxes and save-file prompts
 * through hooks for as long as it exists.
 */
#include "generator_fixture.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

#include "widgets/message_box.h"
#include "widgets/prompts.h"
#include "device/ps_thread.h"
#include "shared/loopback_settings.h"
#include "waveform/signal_descriptor.h"

namespace {

void typeText(QLineEdit *edit, const QString &text)
{
    // Focus, select all and backspace clear the old text, so the typed text replaces it rather
    // than being appended.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

} // namespace

void typeInto(QLineEdit *edit, const QString &text)
{
    typeText(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

void enterText(QLineEdit *edit, const QString &text)
{
    typeText(edit, text);
    // Commits by losing focus, whereas typeInto commits with Return.
    edit->clearFocus();
}

void resetUserPoints()
{
    // Restores the four default points, so one test's edits do not leak into the next.
    pointsX = {0, 0.1, 0.5, 1.0};
    pointsY = {0, 0.5, 0.5, 0};
}

WorkerParent::WorkerParent(const QString &model)
    : sim(model)
    , worker(new ps_thread(50, &window))
{
}

WorkerParent::~WorkerParent()
{
    stop();
}

bool WorkerParent::connect()
{
    // Starts the simulator only if it is not already listening, so connect may be called again
    // after stop.
    if (!sim.isListening() && !sim.start())
        return false;
    worker->set_settings(loopbackSettings(*worker, sim.portText(), replyWaitMs, 3000));
    worker->start();
    const SimState state = sim.state();
    // Ready once the worker reports the simulator's model and a loop mode, plus a trigger mode
    // when the model supports triggers.
    return waitFor([&](const ps_data &d) {
        return d.model == state.model && !d.loop_mode.isEmpty()
               && (!state.supportsTrigger() || !d.trigger_mode.isEmpty());
    });
}

void WorkerParent::stop()
{
    // Interruption is requested before quit. The wait is capped at 5 s, so a stuck worker does not
    // hang the test.
    if (worker->isRunning()) {
        worker->requestInterruption();
        worker->quit();
        worker->wait(5000);
    }
}

ps_data WorkerParent::data() const
{
    return worker->snapshot();
}

bool WorkerParent::waitFor(const std::function<bool(const ps_data &)> &check, int timeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    // Polls the worker's snapshot every 20 ms, processing events between checks.
    while (!check(data())) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

QStringList WorkerParent::waveCommands(int count, int timeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    // After the timeout it returns whatever list exists, which may be shorter than count.
    while (sim.state().waveCommands.size() < count && clock.elapsed() < timeoutMs)
        QTest::qWait(20);
    return sim.state().waveCommands;
}

GeneratorPrompts::GeneratorPrompts()
{
    // Each box is recorded as "title|text" along with its parent. whileOpen runs as if the box
    // were showing, and every box answers Ok.
    message_box::hook() = [this](QWidget *parent, QMessageBox::Icon, const QString &title,
                                 const QString &text, QMessageBox::StandardButtons) {
        boxes << title + "|" + text;
        lastParent = parent;
        if (whileOpen)
            whileOpen();
        return QMessageBox::Ok;
    };
    prompts::saveFileHook() = [this](QWidget *, const QString &caption, const QString &dir,
                                            const QString &filter) {
        savePrompts << caption + "|" + dir + "|" + filter;
        // saveAnswer is handed back as the chosen file name.
        return saveAnswer;
    };
}

GeneratorPrompts::~GeneratorPrompts()
{
    // Both hooks are cleared so neither keeps calling into this destroyed object.
    message_box::hook() = nullptr;
    prompts::saveFileHook() = nullptr;
}
