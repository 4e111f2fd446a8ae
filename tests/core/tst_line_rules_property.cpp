// The control connection's line rules against a hostile supply: random
// calls of every kind over loopback, each answered by a supply that may be
// late, silent, chatty, split or drip its replies, or refuse. Every value,
// file text and refusal code the supply sends names its request, so each
// call is checked against what the supply really answered it.
//
// CI runs the fixed seeds below. PELMORA_LINE_RULES_CALLS sets the calls per
// seed, PELMORA_LINE_RULES_SEEDS the number of seeds (from the first fixed
// one on, or from PELMORA_LINE_RULES_SEED_BASE on) and
// PELMORA_LINE_RULES_WAIT_MS the reply wait, for longer runs (with
// QTEST_FUNCTION_TIMEOUT raised); PELMORA_LINE_RULES_LOG shows the command
// layer's log.

#include "device/ps_comm.h"
#include "device/ps_thread.h"
#include "device/task_schedule.h"
#include "logging/loggers.h"
#include "sim/simulated_supply.h"

#include <spdlog/sinks/stdout_sinks.h>

#include <QElapsedTimer>
#include <QMutex>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

// Which misbehaviour a run lets the supply show.
enum Fault : unsigned {
    Timing = 1u << 0,    // a reply past its wait by a wait or more, or none at all
    Notices = 1u << 1,   // notices before or after a reply, known names and unknown ones
    BareEnds = 1u << 2,  // a bare line end before or after a reply
    Splits = 1u << 3,    // a reply split at any byte, or dripped byte by byte
    LfCr = 1u << 4,      // LF CR line ends
    Refusals = 1u << 5,  // "#NAK:<code>"
    Repeats = 1u << 6,   // an echo line sent twice
    AllFaults = 0x7Fu,
    // The operator's OFF against such a supply, through the worker's
    // schedule: each a case of its own rounds (see runOffSeed).
    OnAfterOff = 1u << 7,      // ON pressed while an unanswered MOFF waits
    MuteAfterOff = 1u << 8,    // the supply goes mute once MOFF arrives
    DropDuringOff = 1u << 9,   // the connection drops as MOFF arrives, or just before it goes
    OnQueuedThenOff = 1u << 10, // commands, then ON, queued; OFF pressed while the first is out
    OffCases = OnAfterOff | MuteAfterOff | DropDuringOff | OnQueuedThenOff,
    // Queries named as those that prove the step, whose late replies come
    // only once they were given up: after a later request of the same name,
    // or one that such a query goes in front of or behind.
    GivenUp = 1u << 11,
};

enum class Kind { Command, Query, FileRead, SwitchOff };

// The calls the test makes. The queries that put the replies back in step
// are never among them: they are the supply's well-behaved part (the
// simulated supply answers them), so a reply to them never names a call.
struct CallForm
{
    Kind kind;
    const char *text;
    const char *echo; // a query's echo
};

const CallForm callForms[] = {
    {Kind::Command, "MON", ""},
    {Kind::Command, "MWI:1.5", ""},
    {Kind::Command, "LOOP:I", ""},
    {Kind::Command, "UPMODE:ANALOG", ""},
    {Kind::Command, "MWG:113:1", ""},
    {Kind::Command, "MSAVE", ""},
    {Kind::SwitchOff, "MOFF", ""},
    {Kind::Query, "MRI", "MRI"},
    {Kind::Query, "MRV", "MRV"},
    {Kind::Query, "MRT", "MRT"},
    {Kind::Query, "MGC", "MGC"},
    {Kind::Query, "MRP", "MRP"},
    {Kind::Query, "MRG:113", "MRG:113"},
    {Kind::Query, "LOOP:?", "LOOP"},
    {Kind::Query, "UPMODE:?", "UPMODE"},
    {Kind::Query, "MSRI:?", "MSRI"},
    {Kind::Query, "MSRI:MAX:?", "MSRI:MAX"},
    {Kind::Query, "MRG:7", "MRG:7"},
    {Kind::Query, "MRG:130", "MRG:130"},
    {Kind::Query, "MFT:2", "MFT:2"},
    {Kind::FileRead, "EPICS:DB", ""},
    {Kind::FileRead, "EPICS:STARTUP", ""},
    {Kind::FileRead, "EPICS:PROTOCOLS", ""},
};

// Queries of the names the command layer sends to prove the step. The
// simulated supply answers those it sends; the test's own carry its value.
const CallForm sameNameForms[] = {
    {Kind::Query, "VER", "VER"},
    {Kind::Query, "MST", "MST"},
    {Kind::Query, "MPLST", "MPLST"},
    {Kind::Query, "MRID", "MRID"},
};

// Names the supply's notices carry: some the command set knows, some it
// does not. None is a call's or a resync query's, so a notice is never a
// reply that anything could rightly take.
const char *const noticeLines[] = {
    "#STATUS:ALARM", "#EVT:7", "#MWI:0.500000", "#PWR_FAIL", "#WAVE:DONE", "#OSC:READY",
};

// What the supply does with one call's request.
struct Plan
{
    QString request;
    Kind kind = Kind::Query;
    QString echo;
    int refusal = 0;   // > 0: refuse with this code
    QString token;     // the value a query's reply carries
    QString fileText;  // the text a file read's reply carries
    enum class When { InTime, Late, Never } when = When::InTime;
    int delayMs = 0;
    QByteArray before; // a notice or a bare line end just before the reply
    QByteArray after;  // the same just after it
    int splitAt = -1;  // split the reply here (bytes)
    int splitGapMs = 0;
    int dripMs = -1;   // drip the reply, one byte every so many ms
    bool lfCr = false;
    bool repeat = false;
    bool switchOffWaits = false; // an accepted MOFF leaves bit 13 set, bit 0 still on
    bool noEffect = false;       // an unrefused MOFF that leaves the output on
    bool muteAfter = false;      // the supply answers nothing from this request on
    bool dropAt = false;         // the supply drops the connection as this request arrives
};

// What the supply did, for the checks.
struct Record
{
    bool arrived = false;
    qint64 arrivalMs = 0;
    qint64 replyStartMs = -1; // -1: never sent
    qint64 replyEndMs = -1;
};

// Shared by the test's thread and the supply's.
struct Peer
{
    QMutex mutex;
    QElapsedTimer clock;
    QList<Plan> plans;      // not yet matched by a request
    Record current;
    qint64 lastDueMs = 0;   // replies go out in order
    QList<qint64> strayMs;  // when notices and bare line ends went out
    QList<qint64> lateMs;   // when late replies went out
    QStringList unexpected; // request lines no call planned and no resync query
    QString taken;          // the request the current call's plan answered
    int waitMs = 0;
    // The OFF rounds: a request takes the first plan of its text, in any
    // order (OFF overtakes, an ON may never go), and the supply may have
    // gone mute.
    bool anyOrder = false;
    bool mute = false;
};

QByteArray replyBytes(const Plan &p)
{
    QByteArray body;
    if (p.refusal > 0)
        body = "#NAK:" + QByteArray::number(p.refusal);
    else if (p.kind == Kind::Query)
        body = '#' + p.echo.toUtf8() + ':' + p.token.toUtf8();
    else if (p.kind == Kind::FileRead)
        body = p.fileText.toUtf8();
    else
        body = "#AK";
    return body + (p.lfCr ? "\n\r" : "\r\n");
}

// Answers a planned request; runs in the supply's thread.
bool answer(Peer &peer, SimulatedSupply &sim, SimConnection &connection, const QString &line)
{
    QMutexLocker lock(&peer.mutex);
    if (peer.mute)
        return true; // nothing at all, not even to the queries that prove the step
    if (peer.anyOrder) {
        for (int i = 1; i < peer.plans.size(); ++i) {
            if (peer.plans.at(i).request == line && peer.plans.first().request != line) {
                peer.plans.move(i, 0);
                break;
            }
        }
    }
    if (peer.plans.isEmpty() || peer.plans.first().request != line) {
        static const QStringList resync = {"MST", "VER", "MRID", "PMODE", "PCONNECTIONS", "MRW", "MPLST"};
        // A query of the call's own name sent with it: the supply took the
        // first for the call, which may not have been it.
        if (!resync.contains(line) || line == peer.taken)
            peer.unexpected.append(line);
        return false; // the simulated supply's own answer
    }
    const Plan p = peer.plans.takeFirst();
    peer.taken = p.request;
    const qint64 now = peer.clock.elapsed();
    peer.current = Record{};
    peer.current.arrived = true;
    peer.current.arrivalMs = now;
    if (p.kind == Kind::SwitchOff && p.refusal == 0 && !p.noEffect) {
        const bool waits = p.switchOffWaits;
        sim.updateState([waits](SimState &s) {
            s.outputOn = waits;
            s.waitForOff = waits;
        });
    }
    if (p.request == QLatin1String("MON") && p.refusal == 0)
        sim.updateState([](SimState &s) { s.outputOn = true; });
    if (p.muteAfter)
        peer.mute = true;
    if (p.dropAt) {
        connection.close();
        return true;
    }
    if (p.when == Plan::When::Never)
        return true;
    qint64 due = std::max(now + p.delayMs, peer.lastDueMs);
    const auto at = [&](const QByteArray &bytes, qint64 when) {
        connection.write(bytes, int(std::max<qint64>(0, when - peer.clock.elapsed())));
    };
    if (!p.before.isEmpty()) {
        at(p.before, due);
        peer.strayMs.append(due);
        due += 3;
    }
    QByteArray reply = replyBytes(p);
    // The copy goes in the same write, so that it is there before the next
    // request; a late one could come after the next request went out, and
    // nothing tells it from that request's reply when both have one echo.
    if (p.repeat && due - now <= peer.waitMs / 3)
        reply += reply;
    peer.current.replyStartMs = due;
    if (p.dripMs >= 0) {
        for (int i = 0; i < reply.size(); ++i)
            at(reply.mid(i, 1), due + qint64(i) * p.dripMs);
        due += qint64(reply.size() - 1) * p.dripMs;
    } else if (p.splitAt > 0 && p.splitAt < reply.size()) {
        at(reply.left(p.splitAt), due);
        due += p.splitGapMs;
        at(reply.mid(p.splitAt), due);
    } else {
        at(reply, due);
    }
    peer.current.replyEndMs = due;
    if (p.when == Plan::When::Late)
        peer.lateMs.append(due);
    if (!p.after.isEmpty()) {
        at(p.after, due + 2);
        peer.strayMs.append(due + 2);
    }
    peer.lastDueMs = due;
    return true;
}

} // namespace

class TestLineRulesProperty : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hostileSupply_data();
    void hostileSupply();

private:
    Plan makePlan(QRandomGenerator &rng, unsigned faults, int waitMs, int call, quint32 seed, bool bareEndBehind);
    void runSeed(quint32 seed, unsigned faults, int calls, int waitMs);
    void runOffSeed(quint32 seed, unsigned faults, int rounds, int waitMs);
    // Connects `socket` to the simulated supply: the supply's id of the
    // connection, -1 when it did not come about.
    int connectToSupply(QTcpSocket &socket);

    std::unique_ptr<SimulatedSupply> sim;
    std::shared_ptr<Peer> peer = std::make_shared<Peer>();
};

void TestLineRulesProperty::initTestCase()
{
    // The command layer's account of a failing run, on request.
    if (qEnvironmentVariableIsSet("PELMORA_LINE_RULES_LOG")) {
        psCommLogger->sinks().push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
        psCommLogger->set_level(spdlog::level::debug);
    }
    peer->clock.start();
    sim = std::make_unique<SimulatedSupply>(QStringLiteral("KORV-MX"));
    QVERIFY(sim->start());
    sim->addCommandHandler([p = peer, s = sim.get()](SimConnection &connection, const QString &line) {
        return answer(*p, *s, connection, line);
    });
}

// `bareEndBehind`: the last call's reply had a bare line end behind it,
// which may come after this call's request.
Plan TestLineRulesProperty::makePlan(QRandomGenerator &rng, unsigned faults, int waitMs, int call, quint32 seed,
                                     bool bareEndBehind)
{
    const auto chance = [&rng](int percent) { return int(rng.bounded(100)) < percent; };
    const CallForm &form = (faults & GivenUp) && chance(50)
                               ? sameNameForms[rng.bounded(int(sizeof sameNameForms / sizeof sameNameForms[0]))]
                               : callForms[rng.bounded(int(sizeof callForms / sizeof callForms[0]))];
    Plan p;
    p.request = QString::fromLatin1(form.text);
    p.kind = form.kind;
    p.echo = QString::fromLatin1(form.echo);
    const QString tag = QStringLiteral("s%1c%2").arg(seed).arg(call);
    p.token = QStringLiteral("v") + tag;
    if (p.kind == Kind::FileRead) {
        // Blank lines at either end, and the line feeds of a text that ends
        // in one, are the text's own.
        p.fileText = (chance(20) ? QStringLiteral("\n\n") : QString()) + QStringLiteral("record(") + tag
                     + QStringLiteral(")\nfield(") + tag + QLatin1Char(')')
                     + (chance(30) ? QStringLiteral("\n") : QString());
    }
    if ((faults & Refusals) && chance(25))
        p.refusal = 1 + int(rng.bounded(36));
    // A file read's reply lost, with a bare line end in its exchange, is an
    // empty file on the wire: nothing tells them apart, so this supply
    // does not do both.
    const bool mayLose = !(p.kind == Kind::FileRead && bareEndBehind);
    if ((faults & Timing) && mayLose && chance(12)) {
        if (chance(50)) {
            p.when = Plan::When::Late;
            // Given up takes its wait, one more where a line was owed, and
            // two waits owed.
            p.delayMs = (faults & GivenUp) ? 4 * waitMs + int(rng.bounded(waitMs + 1))
                                           : 2 * waitMs + int(rng.bounded(waitMs * 4 / 10 + 1));
        } else {
            p.when = Plan::When::Never;
        }
    } else {
        p.delayMs = int(rng.bounded(waitMs / 10 + 1));
    }
    const auto stray = [&]() -> QByteArray {
        if ((faults & BareEnds) && (!(faults & Notices) || chance(40)))
            return QByteArrayLiteral("\r\n");
        return QByteArray(noticeLines[rng.bounded(int(sizeof noticeLines / sizeof noticeLines[0]))]) + "\r\n";
    };
    if ((faults & (Notices | BareEnds)) && chance(20))
        p.before = stray();
    if (p.kind == Kind::FileRead && p.when != Plan::When::InTime && p.before == "\r\n")
        p.before.clear();
    if ((faults & (Notices | BareEnds)) && chance(15))
        p.after = stray();
    const int replySize = replyBytes(p).size();
    if ((faults & Splits) && chance(30)) {
        if (chance(30)) {
            // Well inside the wait however long the reply.
            p.dripMs = std::min(3, waitMs / (4 * replySize));
        } else {
            p.splitAt = 1 + int(rng.bounded(replySize - 1));
            p.splitGapMs = int(rng.bounded(waitMs / 8 + 1));
        }
    }
    if ((faults & LfCr) && chance(30))
        p.lfCr = true;
    // Only a line with an echo is ever repeated (nothing tells an echo-less
    // copy from the next reply), and only in one piece with its reply.
    if ((faults & Repeats) && p.kind == Kind::Query && p.refusal == 0 && p.splitAt < 0 && p.dripMs < 0
        && chance(20))
        p.repeat = true;
    if (p.kind == Kind::SwitchOff)
        p.switchOffWaits = chance(40);
    return p;
}

void TestLineRulesProperty::hostileSupply_data()
{
    QTest::addColumn<unsigned>("faults");
    QTest::addColumn<int>("seedCount");

    QTest::newRow("late and lost replies") << unsigned(Timing | Refusals) << 1;
    QTest::newRow("notices of any name") << unsigned(Notices | Refusals | Timing) << 1;
    QTest::newRow("bare line ends") << unsigned(BareEnds | Timing) << 1;
    QTest::newRow("split and dripped replies") << unsigned(Splits | LfCr | Timing) << 1;
    QTest::newRow("repeated echo lines") << unsigned(Repeats | Notices) << 1;
    QTest::newRow("everything") << unsigned(AllFaults) << 2;
    QTest::newRow("late lines of queries given up") << unsigned(GivenUp | Timing | Refusals) << 2;
    QTest::newRow("late lines of queries given up, bare line ends")
        << unsigned(GivenUp | Timing | BareEnds) << 2;
    QTest::newRow("late lines of queries given up, everything") << unsigned(GivenUp | AllFaults) << 1;
    QTest::newRow("ON after an unanswered OFF") << unsigned(OnAfterOff) << 1;
    QTest::newRow("a supply that goes mute after MOFF") << unsigned(MuteAfterOff) << 1;
    QTest::newRow("a disconnect while MOFF waits") << unsigned(DropDuringOff) << 1;
    QTest::newRow("ON with commands queued before it, then OFF") << unsigned(OnQueuedThenOff) << 1;
}

void TestLineRulesProperty::hostileSupply()
{
    QFETCH(unsigned, faults);
    QFETCH(int, seedCount);

    const int calls = envInt("PELMORA_LINE_RULES_CALLS", 120);
    const int seeds = envInt("PELMORA_LINE_RULES_SEEDS", seedCount);
    const int waitMs = envInt("PELMORA_LINE_RULES_WAIT_MS", 200);
    // Seeds past the fixed ones start at PELMORA_LINE_RULES_SEED_BASE, so
    // that runs side by side try different ones.
    const int base = envInt("PELMORA_LINE_RULES_SEED_BASE", 1000);
    static const quint32 fixedSeeds[] = {20261215u, 0x5eedu, 977u, 7u};
    for (int s = 0; s < seeds; ++s) {
        const quint32 seed = s < 4 && base == 1000 ? fixedSeeds[s] : quint32(base + s);
        if (faults & OffCases)
            runOffSeed(seed + faults, faults, std::max(4, calls / 15), waitMs);
        else
            runSeed(seed + faults, faults, calls, waitMs);
        if (QTest::currentTestFailed())
            return;
    }
}

int TestLineRulesProperty::connectToSupply(QTcpSocket &socket)
{
    const int before = sim->connectionIds().size();
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), sim->port());
    if (!socket.waitForConnected(5000) || !sim->waitForConnections(before + 1, 5000))
        return -1;
    return sim->lastConnectionId();
}

void TestLineRulesProperty::runSeed(quint32 seed, unsigned faults, int calls, int waitMs)
{
    QRandomGenerator rng(seed);
    QTcpSocket socket;
    const int connection = connectToSupply(socket);
    QVERIFY(connection >= 0);
    PS_Comm comm(&socket, waitMs);
    QSignalSpy closed(&comm, &PS_Comm::outOfStep);
    sim->updateState([](SimState &s) {
        s.outputOn = false;
        s.waitForOff = false;
    });
    {
        QMutexLocker lock(&peer->mutex);
        peer->plans.clear();
        peer->strayMs.clear();
        peer->lateMs.clear();
        peer->unexpected.clear();
        peer->lastDueMs = 0;
        peer->waitMs = waitMs;
    }

    const auto shownBytes = [](const QByteArray &bytes) {
        QString text = QString::fromLatin1(bytes);
        text.replace(QLatin1Char('\r'), QLatin1String("\\r"));
        text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        return text;
    };
    const auto where = [&](int call, const Plan &p, const QString &what) {
        QString text;
        QTextStream(&text) << "seed " << seed << " call " << call << ' ' << p.request << " (refusal " << p.refusal
                           << ", when " << int(p.when) << ", delay " << p.delayMs << ", before \""
                           << shownBytes(p.before) << "\", after \"" << shownBytes(p.after) << "\", split "
                           << p.splitAt << '/' << p.splitGapMs << ", drip " << p.dripMs << ", lfcr " << p.lfCr
                           << ", repeat " << p.repeat << "): " << what;
        return text;
    };

    const int total = calls + 12;
    bool bareEndBehind = false;
    for (int call = 0; call < total; ++call) {
        // The last calls find a supply that behaves again: once what was
        // late has come and gone, every one of them is true.
        const bool calm = call >= calls;
        if (call == calls)
            QThread::msleep(ulong(((faults & GivenUp) ? 6 : 4) * waitMs));
        Plan p = makePlan(rng, calm ? 0u : faults, waitMs, call, seed, bareEndBehind);
        bareEndBehind = p.after == "\r\n";
        if (p.kind == Kind::SwitchOff) {
            sim->updateState([](SimState &s) {
                s.outputOn = true;
                s.waitForOff = false;
            });
        }
        int requestsBefore = 0;
        if (p.kind == Kind::SwitchOff) {
            // Whatever the last call wrote has been taken in by the supply.
            QThread::msleep(3);
            sim->runInSimThread([] {});
            requestsBefore = sim->requests(connection).size();
        }
        {
            QMutexLocker lock(&peer->mutex);
            peer->plans = {p};
            peer->current = Record{};
            peer->taken.clear();
        }
        QString command = p.request;
        QString value = QStringLiteral("untouched");
        const int rc = (p.kind == Kind::Command || p.kind == Kind::SwitchOff)
                           ? comm.sendCommand(command, waitMs)
                           : comm.queryCommand(command, value, waitMs);
        Record r;
        bool strayNear = false;
        {
            QMutexLocker lock(&peer->mutex);
            r = peer->current;
            peer->plans.clear();
            const qint64 from = r.arrivalMs - 3 * waitMs;
            const qint64 to = r.replyEndMs < 0 ? r.arrivalMs + waitMs : r.replyEndMs + 5;
            for (const qint64 t : qAsConst(peer->strayMs))
                strayNear = strayNear || (t >= from && t <= to);
            for (const qint64 t : qAsConst(peer->lateMs))
                strayNear = strayNear || (t >= from && t <= to && t != r.replyEndMs);
        }
        QVERIFY2(socket.state() == QAbstractSocket::ConnectedState && closed.isEmpty(),
                 qPrintable(where(call, p, QStringLiteral("the connection was closed"))));
        QVERIFY2(r.arrived, qPrintable(where(call, p, QStringLiteral("the request never reached the supply"))));

        const bool inTime = r.replyEndMs >= 0 && r.replyEndMs - r.arrivalMs <= waitMs / 3;
        const bool mustSucceed = calm || (inTime && !strayNear);
        const QString got = QStringLiteral("rc %1 value \"%2\"").arg(rc).arg(value);

        if (rc > 0)
            QVERIFY2(rc == p.refusal, qPrintable(where(call, p, QStringLiteral("refusal code not its own, ") + got)));
        // A switch-off goes out at once, with no query in front of it to
        // prove the step: while an earlier reply may still come, a refusal
        // cannot be told from an owed request's, and the status word tells it
        // as failed without a code. Once the supply is calm, the code is its own.
        const bool codeProvable = p.kind != Kind::SwitchOff || calm;
        if (p.refusal > 0 && mustSucceed)
            QVERIFY2(rc == p.refusal || (!codeProvable && rc == -1),
                     qPrintable(where(call, p, QStringLiteral("its refusal was lost, ") + got)));

        switch (p.kind) {
        case Kind::Command:
            if (rc == 0)
                QVERIFY2(p.refusal == 0 && r.replyStartMs >= 0,
                         qPrintable(where(call, p, QStringLiteral("accepted without its own #AK, ") + got)));
            if (p.refusal == 0 && mustSucceed)
                QVERIFY2(rc == 0, qPrintable(where(call, p, QStringLiteral("its #AK came in time, ") + got)));
            break;
        case Kind::SwitchOff: {
            if (rc == 0)
                QVERIFY2(p.refusal == 0,
                         qPrintable(where(call, p, QStringLiteral("a refused switch-off reported accepted, ") + got)));
            if (p.refusal == 0 && mustSucceed)
                QVERIFY2(rc == 0, qPrintable(where(call, p, QStringLiteral("its #AK came in time, ") + got)));
            // Nothing goes in front of a switch-off.
            const QStringList wire = sim->requests(connection).mid(requestsBefore);
            QVERIFY2(!wire.isEmpty() && wire.first() == QLatin1String("MOFF"),
                     qPrintable(where(call, p, QStringLiteral("wire ") + wire.join(QLatin1Char(' ')))));
            break;
        }
        case Kind::Query:
            if (rc == 0) {
                // Its own value, or, when its reply did not come in its
                // wait, a notice that came instead.
                const bool own = value == p.token && p.refusal == 0 && r.replyStartMs >= 0;
                // Only a notice whose name no command has: a known name is
                // some request's answer.
                bool notice = false;
                for (const char *n : {"#STATUS:ALARM", "#EVT:7", "#PWR_FAIL"})
                    notice = notice || value == QString::fromLatin1(n).mid(1);
                QVERIFY2(own || (notice && !inTime),
                         qPrintable(where(call, p, QStringLiteral("value not its own, ") + got)));
            } else {
                QVERIFY2(value == QLatin1String("untouched"),
                         qPrintable(where(call, p, QStringLiteral("value changed on failure, ") + got)));
            }
            if (p.refusal == 0 && mustSucceed)
                QVERIFY2(rc == 0 && value == p.token,
                         qPrintable(where(call, p, QStringLiteral("its value came in time, ") + got)));
            break;
        case Kind::FileRead:
            if (rc == 0)
                QVERIFY2(p.refusal == 0 && value == p.fileText && r.replyStartMs >= 0,
                         qPrintable(where(call, p, QStringLiteral("file text not the supply's, ") + got)));
            if (p.refusal == 0 && mustSucceed)
                QVERIFY2(rc == 0, qPrintable(where(call, p, QStringLiteral("its text came in time, ") + got)));
            break;
        }
    }
    QMutexLocker lock(&peer->mutex);
    QVERIFY2(peer->unexpected.isEmpty(), qPrintable(peer->unexpected.join(QLatin1Char(' '))));
    qInfo("seed %u: %d calls checked", seed, total);
}

// The operator's OFF through the worker's schedule, against a supply whose
// other replies are late, lost or refused. Each round is one connection: a
// few commands are queued, OFF is pressed while the first is out (and, by
// the row, ON before or after it), and the tick runs as the worker runs it,
// one exchange at a time, each press let in before the next exchange. As the
// worker does, the round ends with a poll's status read when the switch-off
// is still undecided, then gives it up, and takes what is left untold as the
// connection ends. For every OFF:
// - MOFF is the first line after the exchange in flight at the press;
// - no MON of a press made before it follows it;
// - its fate is told at most once, and truly: accepted (nothing told) only
//   when the supply switched off, failed (-1) or refused (its code) only
//   when the output stayed on, unanswered (-2) only when MOFF went out and
//   no reply of its own came, not sent only when it never went out; and an
//   output left on is always told.
void TestLineRulesProperty::runOffSeed(quint32 seed, unsigned faults, int rounds, int waitMs)
{
    QRandomGenerator rng(seed);
    const auto chance = [&rng](int percent) { return int(rng.bounded(100)) < percent; };
    static const QStringList stepQueries = {"MST", "VER", "MRID", "PMODE", "PCONNECTIONS", "MRW", "MPLST"};
    // A command of the operator's, answered as the hostile supply may.
    const auto command = [&](const QString &text) {
        Plan p;
        p.request = text;
        p.kind = Kind::Command;
        if (chance(15))
            p.refusal = 1 + int(rng.bounded(36));
        if (chance(35)) {
            p.when = chance(50) ? Plan::When::Never : Plan::When::Late;
            p.delayMs = 2 * waitMs + int(rng.bounded(waitMs / 2 + 1));
        } else {
            p.delayMs = int(rng.bounded(waitMs / 10 + 1));
        }
        if (chance(15))
            p.before = QByteArray(noticeLines[rng.bounded(int(sizeof noticeLines / sizeof noticeLines[0]))]) + "\r\n";
        return p;
    };
    static const char *const commands[] = {"MWI:1.5", "LOOP:I", "MSAVE", "UPMODE:ANALOG"};

    for (int round = 0; round < rounds; ++round) {
        // The case of this round, among the row's.
        QList<unsigned> cases;
        for (unsigned c : {unsigned(OnAfterOff), unsigned(MuteAfterOff), unsigned(DropDuringOff),
                           unsigned(OnQueuedThenOff)}) {
            if (faults & c)
                cases << c;
        }
        const unsigned kase = cases.at(int(rng.bounded(cases.size())));

        QList<ps_task> queue;
        QList<Plan> plans;
        QStringList taskText; // by the task's index (its first parameter)
        const auto queueTask = [&](int id, const QString &text) {
            queue.append(ps_task{id, {QString::number(taskText.size())}});
            taskText << text;
        };
        const int leading = 1 + int(rng.bounded(3));
        for (int n = 0; n < leading; ++n) {
            const QString text = QString::fromLatin1(commands[rng.bounded(4)]);
            Plan p = command(text);
            if (n == 0 && kase == DropDuringOff && chance(40))
                p.dropAt = true; // the connection ends before MOFF can go
            plans << p;
            queueTask(TASK_SET_CURRENT, text);
        }
        // Whether every line before MOFF's own came in time and alone: then
        // nothing owed can be taken for its reply.
        bool calmBefore = true;
        for (const Plan &p : qAsConst(plans))
            calmBefore = calmBefore && p.when == Plan::When::InTime && p.before.isEmpty();
        if (kase == OnQueuedThenOff) {
            plans << command(QStringLiteral("MON"));
            queueTask(TASK_MODULE_ON, QStringLiteral("MON"));
        }
        Plan off;
        off.request = QStringLiteral("MOFF");
        off.kind = Kind::SwitchOff;
        if (chance(20) && kase != DropDuringOff)
            off.refusal = 1 + int(rng.bounded(36));
        off.switchOffWaits = chance(30);
        if (kase == OnAfterOff || kase == DropDuringOff || chance(60))
            off.when = Plan::When::Never;
        else
            off.delayMs = int(rng.bounded(waitMs / 10 + 1));
        // Silent and without effect: only a status word tells. (One that
        // acknowledges MOFF and leaves the output on is beyond telling.)
        off.noEffect = off.refusal == 0 && off.when == Plan::When::Never && chance(30);
        off.muteAfter = kase == MuteAfterOff;
        off.dropAt = kase == DropDuringOff && !plans.first().dropAt;
        plans << off;
        if (kase == OnAfterOff)
            plans << command(QStringLiteral("MON"));

        QTcpSocket socket;
        const int connection = connectToSupply(socket);
        QVERIFY(connection >= 0);
        sim->updateState([](SimState &s) {
            s.outputOn = true;
            s.waitForOff = false;
        });
        {
            QMutexLocker lock(&peer->mutex);
            peer->plans = plans;
            peer->strayMs.clear();
            peer->lateMs.clear();
            peer->unexpected.clear();
            peer->lastDueMs = 0;
            peer->waitMs = waitMs;
            peer->anyOrder = true;
            peer->mute = false;
        }
        const auto restore = qScopeGuard([this] {
            QMutexLocker lock(&peer->mutex);
            peer->anyOrder = false;
            peer->mute = false;
            peer->plans.clear();
        });
        PS_Comm comm(&socket, waitMs);
        QList<int> offTold;
        connect(&comm, &PS_Comm::commandReplyError, &comm, [&offTold](const QString &c, int error) {
            if (c == QLatin1String("MOFF\r"))
                offTold << error;
        });
        int offRc = 0;
        TaskSchedule schedule([&](const ps_task &task) {
            const QString text = taskText.value(task.params.value(0).toInt());
            return QList<TaskSchedule::Exchange>{[&comm, &offRc, text, waitMs] {
                QString line = text;
                const int rc = comm.sendCommand(line, waitMs);
                if (text == QLatin1String("MOFF"))
                    offRc = rc;
            }};
        });
        // What the supply has taken in so far, once what was written has come.
        const auto wire = [&] {
            QThread::msleep(3);
            sim->runInSimThread([] {});
            return sim->requests(connection);
        };

        schedule.startQueued(queue);
        int ran = 0;
        int offAt = -1;       // the wire's length when OFF was pressed
        int onsAfterOff = 0;  // ON presses after it
        TaskSchedule::Step step;
        for (;;) {
            if (ran == 1 && offAt < 0) {
                offAt = wire().size();
                queueTask(TASK_MODULE_OFF, QStringLiteral("MOFF"));
            } else if (kase == OnAfterOff && offAt >= 0 && onsAfterOff == 0 && !schedule.holdsUnsent(TASK_MODULE_OFF)
                       && queue.isEmpty()) {
                // Pressed while MOFF waits: it goes right after it.
                queueTask(TASK_MODULE_ON, QStringLiteral("MON"));
                ++onsAfterOff;
            }
            schedule.admit(queue);
            if (!schedule.next(step)) {
                if (queue.isEmpty())
                    break;
                schedule.startQueued(queue); // the next tick
                continue;
            }
            step.exchange();
            ++ran;
        }
        // The worker's next poll reads the status word; it gives the
        // switch-off up if that brings none, and the connection's end
        // takes what is left.
        if (comm.switchOffUndecided() && socket.state() == QAbstractSocket::ConnectedState) {
            QString value;
            comm.readCurrentVoltageStatus(value);
            comm.giveUpSwitchOff();
        }
        switch (comm.takeUntoldSwitchOff()) {
        case SwitchOffVerdict::Stage::Awaiting:
            offTold << -2;
            break;
        case SwitchOffVerdict::Stage::Unsent:
            offTold << ps_thread::NotSent;
            break;
        default:
            break;
        }

        const QStringList lines = wire();
        const QString where = QStringLiteral("seed %1 round %2 case %3 (MOFF refusal %4, when %5, no effect %6), "
                                             "wire %7, told %8, rc %9")
                                  .arg(seed).arg(round).arg(kase).arg(off.refusal).arg(int(off.when))
                                  .arg(off.noEffect).arg(lines.join(QLatin1Char(' ')))
                                  .arg([&] {
                                      QStringList t;
                                      for (int e : offTold)
                                          t << QString::number(e);
                                      return t.join(QLatin1Char(','));
                                  }())
                                  .arg(offRc);
        const int moff = lines.indexOf(QStringLiteral("MOFF"), offAt);
        const bool reached = moff >= 0;
        if (reached) {
            // The first line after the exchange in flight, the queries that
            // prove the step aside.
            QStringList after = lines.mid(offAt);
            for (const QString &q : stepQueries)
                after.removeAll(q);
            QVERIFY2(after.value(0) == QLatin1String("MOFF"), qPrintable(where + ": MOFF not first"));
            QVERIFY2(lines.mid(moff).count(QStringLiteral("MON")) <= onsAfterOff,
                     qPrintable(where + ": a MON of an earlier press followed MOFF"));
        } else {
            QVERIFY2(socket.state() != QAbstractSocket::ConnectedState,
                     qPrintable(where + ": MOFF never went out on an open connection"));
        }
        QVERIFY2(offTold.size() <= 1, qPrintable(where + ": told more than once"));
        const int told = offTold.isEmpty() ? 0 : offTold.first();
        const bool switchedOff = reached && off.refusal == 0 && !off.noEffect;
        if (!reached)
            QVERIFY2(told == ps_thread::NotSent, qPrintable(where + ": not told as not sent"));
        else if (switchedOff)
            QVERIFY2(told == 0 || told == -2, qPrintable(where + ": a switch-off that was taken told as failed"));
        else
            QVERIFY2(told == -1 || told == -2 || (told > 0 && told == off.refusal),
                     qPrintable(where + ": an output left on not told truly"));
        // (A reply of its own that came while an earlier line was owed may
        // not be told from that one's.)
        if (told == -2)
            QVERIFY2(reached && (off.when != Plan::When::InTime || !calmBefore),
                     qPrintable(where + ": told unanswered although its reply came"));
        if (reached && off.when == Plan::When::InTime && calmBefore)
            QVERIFY2(offRc == off.refusal && told == off.refusal, qPrintable(where + ": its reply came in time"));
        if (QTest::currentTestFailed())
            return;
    }
    qInfo("seed %u: %d OFF rounds checked", seed, rounds);
}

QTEST_GUILESS_MAIN(TestLineRulesProperty)
#include "tst_line_rules_property.moc"
