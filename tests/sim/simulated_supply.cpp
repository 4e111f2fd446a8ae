/*
 * Front end of the simulator: calls either lock the mutex in the Shared block to read or change
 * the state, knobs and records there, or hand work to the SimServer living in a dedicated QThread
 * through runInSimThread, which blocks until that work has run. The constructor applies the model
 * profile, starts the thread and installs the oscilloscope handler before any listening. The
 * destructor stops listening and closes connections while the thread still runs, then joins it.
 * Knob setters only append SimKnob entries for the connections to read. The waits poll with short
 * sleeps and pump events only on the application's main thread.
 */
#include "simulated_supply.h"

#include "sim_osc_stream.h"
#include "sim_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

// d is handed to the SimServer too, so both threads reach one Shared block. The QThread has no
// parent and is deleted in the destructor.
SimulatedSupply::SimulatedSupply(const QString &model, QObject *parent)
    : QObject(parent), d(std::make_shared<Shared>()), thread(new QThread), server(nullptr)
{
    d->state.applyProfile(SimState::profile(model));
    // Keeps a copy of the profile's memory cells taken right after the profile is applied;
    // setModel later does not refresh this copy.
    d->state.savedMemory = d->state.memory;
    d->clock.start();
    thread->setObjectName(QStringLiteral("SimulatedSupply"));
    auto *srv = new SimServer(d);
    // srv is created without a parent because moveToThread refuses objects that have one.
    srv->moveToThread(thread);
    server = srv;
    // The listener and its connections go in their own thread once it ends.
    connect(thread, &QThread::finished, srv, &QObject::deleteLater);
    // The thread's event loop must be running before the first runInSimThread call, or the
    // blocking invoke would wait forever.
    thread->start();
    SimCommandHandler oscilloscope;
    // The oscilloscope stream is installed inside the simulator's thread, so anything it creates
    // there lives in that thread. Capturing by reference is fine because the call blocks until the
    // lambda has run.
    runInSimThread([&] { oscilloscope = installOscStream(d, srv); });
    // Added before any test can add handlers, so the oscilloscope handler is always asked first.
    addCommandHandler(oscilloscope);
}

SimulatedSupply::~SimulatedSupply()
{
    // stop must come before quit: it runs a blocking invoke in the simulator's thread, which would
    // hang once that thread's event loop has ended.
    stop();
    thread->quit();
    thread->wait();
    // Deleted only after wait, since a QThread must not be destroyed while it still runs.
    delete thread;
}

void SimulatedSupply::runInSimThread(const std::function<void()> &fn)
{
    // Called from the simulator's own thread (for instance from a command handler), a blocking
    // queued invoke would deadlock waiting on itself, so fn runs directly.
    if (QThread::currentThread() == thread) {
        fn();
        return;
    }
    // BlockingQueuedConnection makes the caller wait until fn has run in the server's thread,
    // which is what lets callers capture locals by reference.
    QMetaObject::invokeMethod(server, fn, Qt::BlockingQueuedConnection);
}

QObject *SimulatedSupply::context() const { return server; }

bool SimulatedSupply::start(quint16 port, const QHostAddress &address)
{
    bool ok = false;
    // server is the SimServer made in the constructor.
    auto *srv = static_cast<SimServer *>(server);
    // listen's result comes back through ok, captured by reference.
    runInSimThread([&] { ok = srv->listen(address, port); });
    return ok;
}

void SimulatedSupply::stop()
{
    auto *srv = static_cast<SimServer *>(server);
    runInSimThread([srv] {
        srv->stopListening();
        srv->closeAll();
    });
}

bool SimulatedSupply::isListening() const
{
    QMutexLocker lock(&d->mutex);
    return d->listening;
}

quint16 SimulatedSupply::port() const
{
    QMutexLocker lock(&d->mutex);
    return d->port;
}

QHostAddress SimulatedSupply::address() const
{
    QMutexLocker lock(&d->mutex);
    return d->address;
}

// ---- state -------------------------------------------------------------

void SimulatedSupply::setModel(const QString &model)
{
    QMutexLocker lock(&d->mutex);
    // Applies the profile under the lock, but unlike the constructor it leaves savedMemory
    // unchanged.
    d->state.applyProfile(SimState::profile(model));
}

QString SimulatedSupply::model() const
{
    QMutexLocker lock(&d->mutex);
    return d->state.model;
}

SimState SimulatedSupply::state() const
{
    QMutexLocker lock(&d->mutex);
    // Copied under the lock, so the caller gets a consistent snapshot, not a live view.
    return d->state;
}

void SimulatedSupply::updateState(const std::function<void(SimState &)> &change)
{
    // change runs with the mutex held, so it must not call other methods of this class that lock
    // d->mutex. A non-recursive QMutex would deadlock.
    QMutexLocker lock(&d->mutex);
    change(d->state);
}

void SimulatedSupply::setFirmwareVersion(const QString &version)
{
    updateState([&](SimState &s) { s.firmwareVersion = version; });
}

void SimulatedSupply::setFullModelName(const QString &name)
{
    updateState([&](SimState &s) { s.fullModelName = name; });
}

void SimulatedSupply::setCapabilities(const QString &words)
{
    updateState([&](SimState &s) { s.memory[130] = words; });
}

void SimulatedSupply::setMemoryCell(int cell, const QString &value)
{
    updateState([&](SimState &s) {
        // Out-of-range cells are ignored without error, e.g. -1, or any index equal to or above
        // the memory size.
        if (cell >= 0 && cell < s.memory.size())
            s.memory[cell] = value;
    });
}

QString SimulatedSupply::memoryCell(int cell) const
{
    QMutexLocker lock(&d->mutex);
    // QList::value returns an empty string for a cell outside the list.
    return d->state.memory.value(cell);
}

void SimulatedSupply::setFault(int index, const QString &hexValue)
{
    updateState([&](SimState &s) {
        // Out-of-range indices are ignored, as for memory cells.
        if (index >= 0 && index < s.faults.size())
            s.faults[index] = hexValue;
    });
}

void SimulatedSupply::setOutputOn(bool on)
{
    updateState([&](SimState &s) { s.outputOn = on; });
}

void SimulatedSupply::setWavePointsLimit(int count)
{
    updateState([&](SimState &s) { s.wavePointsLimit = count; });
}

void SimulatedSupply::setBenchBehaviour(bool on)
{
    updateState([on](SimState &s) { s.setBench(on); });
}

void SimulatedSupply::setLoadOhm(double ohm)
{
    updateState([ohm](SimState &s) { s.bench.loadOhm = ohm; });
}

void SimulatedSupply::setReadingNoise(double peak)
{
    updateState([peak](SimState &s) { s.bench.noise = peak; });
}

void SimulatedSupply::setClockMs(double ms)
{
    // Any negative value is normalised to -1, e.g. -5 is stored as -1, which lets the clock run.
    updateState([ms](SimState &s) { s.frozenClockMs = ms < 0.0 ? -1.0 : ms; });
}

bool SimulatedSupply::outputOn() const
{
    QMutexLocker lock(&d->mutex);
    return d->state.outputOn;
}

quint32 SimulatedSupply::statusWord() const
{
    QMutexLocker lock(&d->mutex);
    return d->state.statusWord();
}

void SimulatedSupply::setEpicsTexts(const QString &db, const QString &protocols, const QString &startup)
{
    updateState([&](SimState &s) {
        s.epicsDb = db;
        s.epicsProtocols = protocols;
        s.epicsStartup = startup;
    });
}

void SimulatedSupply::setEpicsLogSize(int bytes)
{
    updateState([bytes](SimState &s) { s.fillEpicsLog(bytes); });
}

void SimulatedSupply::setTwoDigitRefusalCodes(bool on)
{
    updateState([on](SimState &s) { s.twoDigitRefusalCodes = on; });
}

void SimulatedSupply::setRegister(const QString &address, const QString &value)
{
    quint32 key = 0;
    // A string registerAddress cannot parse sets nothing.
    if (SimState::registerAddress(address, key))
        updateState([&](SimState &s) { s.registers[key] = value; });
}

QString SimulatedSupply::registerValue(const QString &address) const
{
    quint32 key = 0;
    if (!SimState::registerAddress(address, key))
        return QString();
    QMutexLocker lock(&d->mutex);
    // An unparseable address reads as an empty string, while a valid address that was never set
    // reads "0".
    return d->state.registers.value(key, QStringLiteral("0"));
}

// ---- knobs -------------------------------------------------------------

namespace {
// Fills the fields every knob shares. Each caller then sets its kind's own fields (code, delayMs,
// bytes, cuts, offset).
SimKnob knob(SimKnob::Kind kind, const QString &pattern, int times)
{
    SimKnob k;
    k.kind = kind;
    k.pattern = pattern;
    k.times = times;
    return k;
}

// Knobs are read by the connections' threads as replies go out.
template <typename Shared>
void addKnob(Shared &shared, const SimKnob &k)
{
    QMutexLocker lock(&shared.mutex);
    shared.knobs << k;
}
} // namespace

void SimulatedSupply::refuse(const QString &pattern, int code, int times)
{
    SimKnob k = knob(SimKnob::Refuse, pattern, times);
    k.code = code;
    addKnob(*d, k);
}

void SimulatedSupply::beSilent(const QString &pattern, int times)
{
    addKnob(*d, knob(SimKnob::Silent, pattern, times));
}

void SimulatedSupply::delayReply(const QString &pattern, int delayMs, int times)
{
    SimKnob k = knob(SimKnob::Delay, pattern, times);
    k.delayMs = delayMs;
    addKnob(*d, k);
}

void SimulatedSupply::replaceReply(const QString &pattern, const QByteArray &bytes, int times)
{
    SimKnob k = knob(SimKnob::Replace, pattern, times);
    k.bytes = bytes;
    addKnob(*d, k);
}

void SimulatedSupply::splitReply(const QString &pattern, const QList<int> &cuts, int gapMs, int times)
{
    SimKnob k = knob(SimKnob::Split, pattern, times);
    k.cuts = cuts;
    // For Split, delayMs holds the gap between pieces.
    k.delayMs = gapMs;
    addKnob(*d, k);
}

void SimulatedSupply::trickleReply(const QString &pattern, int gapMs, int times)
{
    SimKnob k = knob(SimKnob::Trickle, pattern, times);
    k.delayMs = gapMs;
    addKnob(*d, k);
}

void SimulatedSupply::insertNul(const QString &pattern, int offset, int times)
{
    SimKnob k = knob(SimKnob::Nul, pattern, times);
    k.offset = offset;
    addKnob(*d, k);
}

void SimulatedSupply::appendAfterReply(const QString &pattern, const QByteArray &bytes, int times)
{
    SimKnob k = knob(SimKnob::Append, pattern, times);
    k.bytes = bytes;
    addKnob(*d, k);
}

void SimulatedSupply::appendAfterReplyIn(const QString &pattern, const QByteArray &bytes,
                                         int delayMs, int times)
{
    SimKnob k = knob(SimKnob::AppendLater, pattern, times);
    k.bytes = bytes;
    k.delayMs = delayMs;
    addKnob(*d, k);
}

void SimulatedSupply::precedeReply(const QString &pattern, const QByteArray &bytes, int times)
{
    SimKnob k = knob(SimKnob::Precede, pattern, times);
    k.bytes = bytes;
    addKnob(*d, k);
}

void SimulatedSupply::strayBeforeReply(const QString &pattern, const QByteArray &bytes, int leadMs, int times)
{
    // Uses the same Precede kind as precedeReply. The two differ only in that this one sets
    // delayMs, which precedeReply leaves at its default.
    SimKnob k = knob(SimKnob::Precede, pattern, times);
    k.bytes = bytes;
    k.delayMs = leadMs;
    addKnob(*d, k);
}

void SimulatedSupply::repeatReply(const QString &pattern, int gapMs, int times)
{
    SimKnob k = knob(SimKnob::Repeat, pattern, times);
    k.delayMs = gapMs;
    addKnob(*d, k);
}

void SimulatedSupply::repeatNotice(const QByteArray &line, int intervalMs)
{
    auto *srv = static_cast<SimServer *>(server);
    // Captures by value. The notice is kept by the server, and an interval of 0 stops it.
    runInSimThread([=] { srv->repeatNotice(line, intervalMs); });
}

void SimulatedSupply::dripReply(const QString &pattern, int intervalMs, int times)
{
    SimKnob k = knob(SimKnob::Drip, pattern, times);
    k.delayMs = intervalMs;
    addKnob(*d, k);
}

void SimulatedSupply::floodReply(const QString &pattern, int times)
{
    addKnob(*d, knob(SimKnob::Flood, pattern, times));
}

void SimulatedSupply::floodLines(const QString &pattern, const QByteArray &line, int times)
{
    // Same Flood kind as floodReply. Here bytes carries the line to repeat, while floodReply
    // leaves bytes empty.
    SimKnob k = knob(SimKnob::Flood, pattern, times);
    k.bytes = line;
    addKnob(*d, k);
}

void SimulatedSupply::delayEveryOther(const QString &pattern, int delayMs, int times)
{
    SimKnob k = knob(SimKnob::DelayEveryOther, pattern, times);
    k.delayMs = delayMs;
    addKnob(*d, k);
}

void SimulatedSupply::endLinesLfCr(const QString &pattern, int times)
{
    addKnob(*d, knob(SimKnob::LfCrEnds, pattern, times));
}

void SimulatedSupply::dripLineFeeds(const QString &pattern, int intervalMs, int times)
{
    SimKnob k = knob(SimKnob::DripLineFeeds, pattern, times);
    k.delayMs = intervalMs;
    addKnob(*d, k);
}

void SimulatedSupply::sendUnsolicited(const QByteArray &bytes, int connectionId)
{
    auto *srv = static_cast<SimServer *>(server);
    // connectionId -1 is passed through unchanged to writeTo.
    runInSimThread([=] { srv->writeTo(connectionId, bytes); });
}

void SimulatedSupply::dropConnectionAfter(int count)
{
    QMutexLocker lock(&d->mutex);
    // -1 switches it off, which is what clearKnobs restores.
    d->dropAfter = count;
}

void SimulatedSupply::refuseConnections(bool refuse)
{
    QMutexLocker lock(&d->mutex);
    d->refuseConnections = refuse;
}

void SimulatedSupply::dropAllConnections()
{
    auto *srv = static_cast<SimServer *>(server);
    runInSimThread([srv] { srv->closeAll(); });
}

void SimulatedSupply::holdReplies()
{
    QMutexLocker lock(&d->mutex);
    d->holdReplies = true;
}

void SimulatedSupply::releaseReplies()
{
    {
        // The lock is released before flushing. The blocking call into the simulator's thread
        // could otherwise wait on a thread that needs this mutex.
        QMutexLocker lock(&d->mutex);
        d->holdReplies = false;
    }
    auto *srv = static_cast<SimServer *>(server);
    // Clearing the flag first means flushAll sees replies as no longer held.
    runInSimThread([srv] { srv->flushAll(); });
}

void SimulatedSupply::setMemEcho(SimState::MemEcho form)
{
    updateState([form](SimState &s) { s.memEcho = form; });
}

void SimulatedSupply::clearKnobs()
{
    {
        QMutexLocker lock(&d->mutex);
        d->knobs.clear();
        // Resets only the knob-like settings. holdReplies, the state and the records stay as they
        // are.
        d->dropAfter = -1;
        d->refuseConnections = false;
    }
    // Called after the lock scope ends, since repeatNotice blocks on the simulator's thread. An
    // interval of 0 stops any running notice.
    repeatNotice(QByteArray(), 0);
}

// ---- records -----------------------------------------------------------

QStringList SimulatedSupply::requests() const
{
    QMutexLocker lock(&d->mutex);
    return d->requests;
}

QList<qint64> SimulatedSupply::requestTimes() const
{
    QMutexLocker lock(&d->mutex);
    return d->requestTimes;
}

QStringList SimulatedSupply::requests(int connectionId) const
{
    QMutexLocker lock(&d->mutex);
    return d->requestsByConnection.value(connectionId);
}

QByteArray SimulatedSupply::receivedBytes(int connectionId) const
{
    QMutexLocker lock(&d->mutex);
    return d->bytesByConnection.value(connectionId);
}

QList<int> SimulatedSupply::connectionIds() const
{
    QMutexLocker lock(&d->mutex);
    return d->connectionIds;
}

int SimulatedSupply::openConnectionCount() const
{
    QMutexLocker lock(&d->mutex);
    return d->openConnections;
}

int SimulatedSupply::lastConnectionId() const
{
    QMutexLocker lock(&d->mutex);
    // -1 until the first connection is recorded. clearRequests does not empty connectionIds, so
    // the last id survives it.
    return d->connectionIds.isEmpty() ? -1 : d->connectionIds.last();
}

void SimulatedSupply::clearRequests()
{
    // Only the request records are cleared. connectionIds and openConnections keep their counts,
    // so waitForConnections still counts earlier connections.
    QMutexLocker lock(&d->mutex);
    d->requests.clear();
    d->requestTimes.clear();
    d->requestsByConnection.clear();
    d->bytesByConnection.clear();
}

namespace {
template <typename Pred>
bool waitUntil(Pred done, int timeoutMs)
{
    // A negative timeout gives a QDeadlineTimer that never expires, so the loop then waits until
    // done holds.
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Events are pumped only on the application's main thread. Other threads just sleep, so
        // one round takes roughly 2 to 7 ms.
        if (QCoreApplication::instance()
            && QThread::currentThread() == QCoreApplication::instance()->thread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}
} // namespace

bool SimulatedSupply::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    // The :: qualification picks the template in the unnamed namespace, not this static member, so
    // the call does not recurse.
    return ::waitUntil(done, timeoutMs);
}

bool SimulatedSupply::waitForRequests(int count, int timeoutMs) const
{
    // Counts every request recorded since the last clearRequests. With 2 already recorded, count 3
    // waits for one more.
    return waitUntil([&] { return requests().size() >= count; }, timeoutMs);
}

bool SimulatedSupply::waitForConnections(int count, int timeoutMs) const
{
    return waitUntil([&] { return connectionIds().size() >= count; }, timeoutMs);
}

// ---- extension ---------------------------------------------------------

void SimulatedSupply::addCommandHandler(const SimCommandHandler &handler)
{
    QMutexLocker lock(&d->mutex);
    // Appended, so handlers are asked in the order added, after the oscilloscope handler from the
    // constructor.
    d->handlers << handler;
}
