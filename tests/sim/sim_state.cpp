/*
 * Holds the simulated supply's state and answers its text protocol. answer parses one request line
 * at its colons and either changes the state and returns "#AK", returns a "#NAME:value" echo, or
 * returns a "#NAK:" refusal. Readings are computed from set-points and ramps at the current or
 * frozen time through outputAt; with the bench's resistive load, the other quantity is derived
 * from the load, and a running waveform overrides the quantity the loop controls. The constructor
 * seeds hardware registers and applies a model profile that fills the configuration memory and the
 * regulation registers so that they agree. Faults latch in standingFaults and are reported through
 * `faults`.
 */
#include "sim_state.h"

#include "console/ioc_shell_commands.h"
#include "waveform/oscilloscope_stream.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtNumeric>

#include <algorithm>
#include <cmath>

namespace {

QByteArray ack() { return QByteArrayLiteral("#AK"); }

// Builds "#NAME:value"; every echo reply has this shape.
QByteArray echo(const QString &name, const QString &value)
{
    return ('#' + name + ':' + value).toUtf8();
}

// Always six decimals: 1.5 becomes "1.500000".
QString number(double v) { return QString::number(v, 'f', 6); }

// Set-point text as a number; false for anything that is not one.
bool parseNumber(const QString &text, double &out)
{
    bool ok = false;
    // The text is trimmed first. "inf" and "nan" parse as doubles but fail the finiteness check,
    // so they count as non-numbers.
    out = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(out);
}

} // namespace

// A linear ramp from `from` toward `to` at `rate` units per second that stops once it reaches
// `to`. An inactive ramp or one with a rate of 0 or less is already at `to`. Example: from 0 to 5
// at rate 2 gives 3 after 1500 ms and 5 from 2500 ms on. Times before startMs count as 0 elapsed,
// so the value stays at `from`.
double SimRamp::valueAt(double nowMs) const
{
    if (!active || rate <= 0.0)
        return to;
    const double elapsed = std::max(0.0, nowMs - startMs) / 1000.0;
    const double step = rate * elapsed;
    if (std::abs(to - from) <= step)
        return to;
    return from + (to > from ? step : -step);
}

bool SimRamp::movingAt(double nowMs) const
{
    // True only while an active ramp has not yet reached its target.
    return active && rate > 0.0 && valueAt(nowMs) != to;
}

SimState::SimState()
    : memory(MemoryCells, QStringLiteral("0")),
      faults({QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"),
              QStringLiteral("0")}),
      standingFaults(FaultWords, 0u),
      epicsDb(defaultEpicsDb()),
      epicsProtocols(defaultEpicsProtocols()),
      epicsStartup(defaultEpicsStartup())
{
    // nowMs counts from here unless the clock is frozen.
    clock.start();

    static const struct
    {
        quint32 address;
        const char *value;
    } seeds[] = {
        // Regulation block: duty-loop gains (floats; the current and
        // voltage loops' gains and limits come from the configuration
        // memory, see applyProfile), version and identity.
        {0x40100138, "0.1"}, {0x4010013C, "0.005"}, {0x40100140, "0"},
        {0x40100170, "1"},
        {0x40100218, "00010502"}, {0x4010021C, "C0FFEE01"},
        // Hardware information: version, identity, build time stamp
        // (2024-03-01 12:00 UTC), revision, tool version "2019", hardware
        // version and machine name "KRVX" (four characters per word).
        {0x40010000, "00010000"}, {0x40010004, "48570001"}, {0x40010008, "65E1C340"},
        {0x4001000C, "3A7F9C21"}, {0x40010010, "32303139"}, {0x40010014, "00000003"},
        {0x40010018, "4B525658"},
    };
    // Registers hold their values as text, just as MEM requests write them.
    for (const auto &seed : seeds)
        registers.insert(seed.address, QString::fromLatin1(seed.value));
    // The profile overwrites the regulation registers it maps, and savedMemory starts equal to
    // memory.
    applyProfile(profile(QStringLiteral("KORV-MX")));
    savedMemory = memory;
}

bool SimState::registerAddress(const QString &text, quint32 &address)
{
    bool ok = false;
    // The address is read as hexadecimal; a failure makes a MEM request fail with refusal 2.
    address = text.toUInt(&ok, 16);
    return ok;
}

SimModelProfile SimState::profile(const QString &model)
{
    // Fields that are not set here keep SimModelProfile's defaults (ratings, bipolar, MAC suffix);
    // an unknown model gets the generic identity with those defaults. Every model gets the same
    // firmware.
    SimModelProfile p;
    p.model = model;
    p.firmware = QStringLiteral("1.5.2");
    if (model == QLatin1String("KORV-MX")) {
        p.fullName = QStringLiteral("KORV-MX 20A 80V");
        p.capabilities = QStringLiteral("AIN");
        p.bipolar = true;
        p.serialNumber = QStringLiteral("KMX-2311-0117");
        p.calibrationDate = QStringLiteral("2024-02-27");
        p.macSuffix = 0x4117;
    } else if (model == QLatin1String("KORV-MX-Q")) {
        p.fullName = QStringLiteral("KORV-MX-Q 10A 50V");
        p.capabilities = QStringLiteral("AIN,POLARITY_INVERTER");
        p.ratedCurrent = 10.0;
        p.ratedVoltage = 50.0;
        p.serialNumber = QStringLiteral("KMQ-2207-0458");
        p.calibrationDate = QStringLiteral("2023-11-08");
        p.macSuffix = 0x2C58;
    } else if (model == QLatin1String("KORV-MX-3T4")) {
        p.fullName = QStringLiteral("KORV-MX-3T4 30A 100V");
        p.capabilities = QStringLiteral("AIN,TRIG");
        p.bipolar = true;
        p.ratedCurrent = 30.0;
        p.ratedVoltage = 100.0;
        p.serialNumber = QStringLiteral("K3T-2402-0031");
        p.calibrationDate = QStringLiteral("2024-05-14");
        p.macSuffix = 0x6031;
    } else if (model == QLatin1String("TELU")) {
        p.fullName = QStringLiteral("TELU 5A 20V");
        p.capabilities = QStringLiteral("TRIG");
        p.ratedCurrent = 5.0;
        p.ratedVoltage = 20.0;
        p.serialNumber = QStringLiteral("TLU-2305-0206");
        p.calibrationDate = QStringLiteral("2023-09-19");
        p.macSuffix = 0x7206;
    } else {
        p.fullName = QStringLiteral("GENERIC SUPPLY");
        p.capabilities = QString();
        p.serialNumber = QStringLiteral("GEN-0000-0001");
        p.calibrationDate = QStringLiteral("2023-01-01");
    }
    return p;
}

void SimState::applyProfile(const SimModelProfile &p)
{
    // A bipolar model gets limits symmetric about zero; the others have limits from 0 up to the
    // rating.
    model = p.model;
    fullModelName = p.fullName;
    firmwareVersion = p.firmware;
    voltageMax = p.ratedVoltage;
    currentMax = p.ratedCurrent;
    voltageMin = p.bipolar ? -p.ratedVoltage : 0.0;
    currentMin = p.bipolar ? -p.ratedCurrent : 0.0;

    // The configuration memory of a unit that left calibration and was set
    // up on a bench: every cell its model series uses holds a value that
    // agrees with the readings, limits and registers; cells the series
    // leaves unused hold 0. No value holds a ":", which a memory file
    // would cut.
    const bool telu = p.model == QLatin1String("TELU");
    const bool fourQuadrant = p.model == QLatin1String("KORV-MX-3T4");
    const bool fourInterlocks = telu || fourQuadrant;
    // Every cell is reset first, so nothing from a previous profile is left behind.
    memory.fill(QStringLiteral("0"));
    const auto set = [this](int cell, const QString &value) { memory[cell] = value; };
    const auto real = [](double v) { return QString::number(v, 'g', 6); };
    // Locally administered MAC addresses, which belong to no maker's range.
    const auto mac = [&p](int port) {
        // The low 16 bits are the suffix plus the port, wrapping at 0xFFFF. Example: suffix 0x4117
        // with port 2 gives 0x4119, so the address ends "41-19".
        const int low = (p.macSuffix + port) & 0xFFFF;
        return QStringLiteral("02-00-00-8E-%1-%2")
            .arg(low >> 8, 2, 16, QLatin1Char('0'))
            .arg(low & 0xFF, 2, 16, QLatin1Char('0'))
            .toUpper();
    };

    // Identity and calibration.
    set(0, p.firmware);
    set(1, p.fullName);
    set(2, p.serialNumber);
    set(3, mac(0));
    set(4, mac(1));
    set(5, mac(2));
    set(9, p.calibrationDate);
    static const char *const calibration[][2] = {
        {"1.000214", "-0.00087"},  // 10, 11 current a, b
        {"3.1e-06", "0"},          // 12, 13 current c, d
        {"0.999873", "0.00125"},   // 14, 15 voltage a, b
        {"-1.8e-06", "0"},         // 16, 17 voltage c, d
        {"1.0021", "-0.035"},      // 18, 19 DC-link
        {"0.9987", "0.012"},       // 20, 21 AC-link
        {"1.01", "-5e-05"},        // 22, 23 earth leakage
        {"1.00035", "-0.0021"},    // 24, 25 analog input
        {"1.0008", "0.0004"},      // 26, 27 primary current 1 or AUX input 1
        {"0.9995", "0.0001"},      // 28, 29 AUX input 2
    };
    // Pair k fills cells 10+2k and 11+2k. Every model uses the pairs below cell 26 except the pair
    // at 20 and 21; four-interlock models use all ten pairs. Example: k = 5 is cell 20, which
    // stays "0" unless fourInterlocks is set.
    for (int k = 0; k < 10; ++k) {
        const int cell = 10 + 2 * k;
        const bool used = (cell != 20 && cell < 26) || fourInterlocks;
        if (used) {
            set(cell, QLatin1String(calibration[k][0]));
            set(cell + 1, QLatin1String(calibration[k][1]));
        }
    }

    // Operation: name, default slew rates, display, loop modes.
    set(30, id);
    set(31, real(slewRateI));
    set(32, real(slewRateV));
    set(35, QStringLiteral("10"));
    // Only the model for which `telu` is set keeps its feed-forward setting in cell 36; for the
    // others that cell stays "0".
    if (telu)
        set(36, feedForwardOn ? QStringLiteral("1") : QStringLiteral("0"));
    set(50, QStringLiteral("-1"));
    set(55, QStringLiteral("0"));
    set(70, QStringLiteral("-1"));
    set(74, QStringLiteral("0"));

    // PID gains of both loops and their output limits, a little beyond
    // the ratings as the window's default limits put them. The regulation
    // block's registers hold the gains and limits of the constant-current
    // loop, the one the supply starts in.
    const double vMax = p.ratedVoltage + 0.1;
    const double iMax = p.ratedCurrent + 0.1;
    const double vMin = p.bipolar ? -p.ratedVoltage - 0.1 : -1.1;
    const double iMin = p.bipolar ? -p.ratedCurrent - 0.1 : -1.1;
    static const char *const ccGains[] = {"0.8", "0.02", "0", "0.5", "0.01", "0"};   // 40-45
    static const char *const cvGains[] = {"0.4", "0.008", "0", "0.9", "0.03", "0"};  // 60-65
    for (int k = 0; k < 6; ++k) {
        set(40 + k, QLatin1String(ccGains[k]));
        set(60 + k, QLatin1String(cvGains[k]));
    }
    set(46, real(vMax));
    set(47, real(vMin));
    set(48, real(iMax));
    set(49, real(iMin));
    set(66, real(iMax));
    set(67, real(iMin));
    set(68, real(vMax));
    set(69, real(vMin));
    // Kp_i, Ki_i, Kd_i at 0x120, Kp_v, Ki_v, Kd_v at 0x12C; limits from 0x148.
    static const int registerCells[] = {43, 44, 45, 40, 41, 42};
    // The six words from 0x40100120 take cells 43, 44 and 45 and then 40, 41 and 42, in that
    // order; the four words from 0x40100148 take cells 46 to 49.
    for (int k = 0; k < 6; ++k)
        registers.insert(0x40100120 + 4 * k, memory.at(registerCells[k]));
    for (int k = 0; k < 4; ++k)
        registers.insert(0x40100148 + 4 * k, memory.at(46 + k));

    // Protections, above today's readings: temperature, DC-link, leakage.
    if (telu) {
        set(75, QStringLiteral("90"));
        set(76, QStringLiteral("5"));
        set(77, QStringLiteral("70"));
        set(78, real(p.ratedCurrent * 1.1));
        set(89, QStringLiteral("8"));
        set(115, QStringLiteral("0.5"));
        set(116, QStringLiteral("200"));
    }
    set(82, QStringLiteral("65"));
    set(83, QStringLiteral("40"));
    set(84, QStringLiteral("0.03"));
    set(86, real(p.ratedCurrent * 0.05));
    set(87, real(p.ratedVoltage * 0.05));
    set(88, QStringLiteral("2"));

    // External interlocks, all enabled and active low.
    set(90, fourInterlocks ? QStringLiteral("f") : QStringLiteral("3"));
    set(91, QStringLiteral("0"));
    set(92, QStringLiteral("10"));
    set(93, QStringLiteral("DOOR"));
    set(94, QStringLiteral("10"));
    set(95, QStringLiteral("WATER FLOW"));
    // Cells 96 to 99 describe the third and fourth interlocks, matching the "f" mask in cell 90;
    // the two-interlock models get "3".
    if (fourInterlocks) {
        set(96, QStringLiteral("50"));
        set(97, QStringLiteral("MAGNET TEMP"));
        set(98, QStringLiteral("100"));
        set(99, QStringLiteral("EMERGENCY STOP"));
    }
    if (fourQuadrant) {
        // Quench detection of the magnet on the output.
        set(100, QStringLiteral("0.25"));
        set(101, QStringLiteral("0.05"));
        set(102, real(p.ratedCurrent * 0.1));
        set(103, QStringLiteral("0.5"));
    }

    // Network and identity words.
    set(113, QStringLiteral("0"));
    set(123, QStringLiteral("192.168.10.20"));
    set(129, QStringLiteral("1"));
    set(130, p.capabilities);
}

quint32 SimState::statusWord() const
{
    // Bit layout: extraStatusBits form the base, then bit 0 is the output, bits 2-3 the
    // local/remote bits, bits 6-7 the set-point lock, bit 9 the inverted polarity and bit 13 the
    // wait for switch-off. Example: output on with localRemoteBits 1 gives 0x5.
    quint32 word = extraStatusBits;
    if (outputOn)
        word |= 1u << 0;
    word |= quint32(localRemoteBits & 3) << 2;
    word |= quint32(setpointLockBits & 3) << 6;
    if (polarityInverted)
        word |= 1u << 9;
    if (waitForOff)
        word |= 1u << 13;
    return word;
}

// Readings add noise only when the bench sets an amplitude.
double SimState::currentReading() const { return withNoise(currentAt(nowMs())); }
double SimState::voltageReading() const { return withNoise(voltageAt(nowMs())); }

double SimState::nowMs() const
{
    // A frozen clock at 0 or above pins every time-dependent value; otherwise the time is
    // milliseconds since construction, with fractions.
    return frozenClockMs >= 0.0 ? frozenClockMs : clock.nsecsElapsed() / 1e6;
}

// One switch turns every bench behaviour on or off together. The id is written into cell 30 of
// both memory and savedMemory, so MRID read from memory gives the id and the saved copy still
// matches the live one.
void SimState::setBench(bool on)
{
    bench.resistiveLoad = on;
    bench.mirrorRegisters = on;
    bench.idFromMemory = on;
    bench.playWaveform = on;
    bench.oscSignals = on;
    bench.noise = on ? 0.001 : 0.0;
    if (on) {
        memory[30] = id;
        savedMemory[30] = id;
    }
}

namespace {

struct SimOutput
{
    double current = 0.0;
    double voltage = 0.0;
};

// With the output off, both quantities are 0. Without a load, the set-points are reported as they
// are. With a load, the loop's quantity drives the other through Ohm's law, and the result is
// clamped to the limits. Example: in the V loop at 15 V into 0.5 ohm with currentMax 20, the
// current is 30 A clamped to 20 A, so the voltage reads 10 V. The 1e-9 floor keeps a zero load
// from dividing by zero.
SimOutput outputAt(const SimState &s, double tMs)
{
    SimOutput out;
    if (!s.outputOn)
        return out;
    out.current = s.setpointAt(true, tMs);
    out.voltage = s.setpointAt(false, tMs);
    if (!s.bench.resistiveLoad)
        return out;
    const double ohm = std::max(s.bench.loadOhm, 1e-9);
    if (s.loopMode == QLatin1String("V")) {
        out.current = qBound(s.currentMin, out.voltage / ohm, s.currentMax);
        out.voltage = out.current * ohm;
    } else {
        out.voltage = qBound(s.voltageMin, out.current * ohm, s.voltageMax);
        out.current = out.voltage / ohm;
    }
    return out;
}

} // namespace

double SimState::currentAt(double tMs) const { return outputAt(*this, tMs).current; }
double SimState::voltageAt(double tMs) const { return outputAt(*this, tMs).voltage; }

double SimState::setpointAt(bool current, double tMs) const
{
    if (!outputOn)
        return 0.0;
    double wave = 0.0;
    const bool loopQuantity = current != (loopMode == QLatin1String("V"));
    if (bench.playWaveform && loopQuantity && waveValueAt(tMs, wave))
        return wave;
    return (current ? currentRamp : voltageRamp).valueAt(tMs);
}

double SimState::withNoise(double value) const
{
    if (bench.noise <= 0.0)
        return value;
    // bounded(2.0) lies in [0, 2), so the added noise lies in [-noise, +noise).
    return value + (QRandomGenerator::global()->bounded(2.0) - 1.0) * bench.noise;
}

bool SimState::waveValueAt(double tMs, double &value) const
{
    if (!waveRunning || waveStartMs < 0.0 || wavePoints.isEmpty() || !outputOn
        || updateMode != QLatin1String("WAVEFORM"))
        return false;
    // The sample index is the elapsed seconds times the model's sampling rate, so the waveform
    // plays one point per sample.
    const double samples = (tMs - waveStartMs) / 1000.0 * OscilloscopeStream::samplingRateOf(model);
    if (samples < 0.0)
        return false;
    // The small margin keeps a time that lands on a sample from falling
    // into the one before by rounding.
    const qint64 k = qint64(std::floor(samples + 1e-6));
    const qint64 n = wavePoints.size();
    const int periods = waveNPeriods.toInt();
    // With a positive period count, playback ends after that many passes. Example: 4 points and
    // N_PERIODS 2 play k = 0..7, and at k = 8 the check 8/4 >= 2 ends playback, so the ramp's
    // value shows again.
    if (periods > 0 && k / n >= periods)
        return false;
    value = wavePoints.at(int(k % n));
    // A point kept as NaN yields false, so the ramp's value shows for that sample.
    return std::isfinite(value);
}

// Signals 2 and 5 are ratios to the DC-link voltage and read 0 while that voltage is 0 or below.
// Signal 7 is a fixed 0.05-amplitude sine, and unknown signals read 0.
double SimState::signalAt(int signal, double tMs) const
{
    constexpr double pi = 3.14159265358979323846;
    switch (signal) {
    case 0: return voltageAt(tMs);
    case 1: return currentAt(tMs);
    case 2: return dcLink > 0.0 ? voltageAt(tMs) / dcLink : 0.0;
    case 3: return setpointAt(true, tMs);
    case 4: return setpointAt(false, tMs);
    case 5: return dcLink > 0.0 ? setpointAt(false, tMs) / dcLink : 0.0;
    case 6: return dcLink;
    case 7: return 0.05 * std::sin(2.0 * pi * 100.0 * tMs / 1000.0); // 100 Hz ripple
    case 8: return currentAt(tMs);
    default: return 0.0;
    }
}

// Only with the bench on: for a known address, value is overwritten with a computed reading and
// the method returns true; for any other address, value keeps the stored register text. Reals use
// six decimals, and words use eight uppercase hex digits.
bool SimState::mirroredRegister(quint32 address, QString &value) const
{
    if (!bench.mirrorRegisters)
        return false;
    const double t = nowMs();
    const auto real = [&value](double v) {
        value = number(v);
        return true;
    };
    const auto word = [&value](quint32 w) {
        value = QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0')).toUpper();
        return true;
    };
    double wave = 0.0;
    switch (address) {
    // Regulation block: set-points and measurements seen by the loops.
    case 0x40100100: return real(setpointAt(true, t));
    case 0x40100104: return real(setpointAt(false, t));
    case 0x40100108: return real(dcLink > 0.0 ? setpointAt(false, t) / dcLink : 0.0);
    case 0x40100110: return real(withNoise(voltageAt(t)));
    case 0x40100114:
    case 0x40100118: return real(withNoise(currentAt(t)));
    case 0x401001A0: return real(dcLink);
    case 0x40100214: return word(statusWord());
    // Set-point generator: targets, slew rates, what it puts out, status.
    case 0x40110080: return real(currentSetpoint.toDouble());
    case 0x40110088: return real(slewRateI);
    case 0x40110090: return real(voltageSetpoint.toDouble());
    case 0x40110098: return real(slewRateV);
    case 0x401100C0: return real(setpointAt(true, t));
    case 0x401100C4: return real(setpointAt(false, t));
    case 0x401100D4: return real(waveValueAt(t, wave) ? wave : 0.0);
    case 0x40110110: {
        const bool currentMoving = outputOn && currentRamp.movingAt(t);
        const bool voltageMoving = outputOn && voltageRamp.movingAt(t);
        // Bit 0 marks the output off, bit 4 any ramp moving, and bits 5 and 6 the current ramp and
        // the voltage ramp.
        quint32 w = outputOn ? 0u : 1u;              // OFF_STATE_FLAG
        if (currentMoving || voltageMoving) w |= 1u << 4;  // GENERAL_RAMPING_FLAG
        if (currentMoving) w |= 1u << 5;
        if (voltageMoving) w |= 1u << 6;
        return word(w);
    }
    default: return false;
    }
}

QStringList SimState::faultBitNames()
{
    // A name's index is its bit in fault word 0. Empty entries are bits without a name; they never
    // match, because parseFaults skips empty items.
    return {QStringLiteral("temperature"), QStringLiteral("dc-undervoltage"),
            QStringLiteral("overcurrent"), QStringLiteral("overpower"),
            QStringLiteral("earth-leakage"), QStringLiteral("earth-fuse"),
            QStringLiteral("regulation"), QStringLiteral("aux2"), QStringLiteral("dcct"),
            QStringLiteral("dc-fuse"), QStringLiteral("crowbar"), QStringLiteral("quench"),
            QStringLiteral("parallel-link"), QString(), QString(), QString(),
            QStringLiteral("interlock1"), QStringLiteral("interlock2"),
            QStringLiteral("interlock3"), QStringLiteral("interlock4"), QString(), QString(),
            QString(), QString(), QStringLiteral("wrong-version"), QStringLiteral("wrong-model"),
            QStringLiteral("wrong-ratings")};
}

// Takes a comma-separated list of names or "word:hexbits" items. Example: "overcurrent, 1:8" sets
// bit 2 (0x4) of word 0 and ORs 0x8 into word 1. Any unknown item fails the whole list, with
// `words` left partly filled and the error naming the item.
bool SimState::parseFaults(const QString &list, QVector<quint32> &words, QString *error)
{
    words = QVector<quint32>(FaultWords, 0u);
    const QStringList names = faultBitNames();
    for (const QString &raw : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString item = raw.trimmed().toLower();
        if (item.isEmpty())
            continue;
        const int bit = names.indexOf(item);
        if (bit >= 0) {
            words[0] |= 1u << bit;
            continue;
        }
        bool wordOk = false, bitsOk = false;
        const int word = item.section(QLatin1Char(':'), 0, 0).toInt(&wordOk);
        const QString bitsText = item.section(QLatin1Char(':'), 1);
        const quint32 bits = bitsText.toUInt(&bitsOk, 16);
        // Exactly one colon, a decimal word index within FaultWords, and hexadecimal bits.
        if (item.count(QLatin1Char(':')) == 1 && wordOk && bitsOk && word >= 0 && word < FaultWords) {
            words[word] |= bits;
            continue;
        }
        if (error)
            *error = QStringLiteral("Unknown fault: ") + raw.trimmed();
        return false;
    }
    return true;
}

// Bits are ORed into both the latched words and the reported hex strings, and never cleared here.
void SimState::raiseFaults(const QVector<quint32> &words)
{
    bool any = false;
    for (int k = 0; k < FaultWords && k < words.size(); ++k) {
        standingFaults[k] |= words.at(k);
        faults[k] = QString::number(faults.at(k).toUInt(nullptr, 16) | words.at(k), 16).toUpper();
        any = any || words.at(k) != 0;
    }
    // Only a nonzero bit turns the output off and stops both ramps; an all-zero list changes
    // nothing else.
    if (!any)
        return;
    outputOn = false;
    currentRamp.active = voltageRamp.active = false;
    // The readings behind the faults of the supply itself (register 0, the
    // master's register 1) go past the limits its memory holds.
    const quint32 own = words.value(0) | words.value(1);
    // The readings are pushed past the limits in memory. Example: with cell 82 at its profile
    // value of 65, a temperature fault makes the temperature read 72.5; the DC-link drops to 0.8
    // times cell 83, and the leakage rises to 1.5 times cell 84.
    if (own & (1u << 0))
        temperature = memory.at(82).toDouble() + 7.5;
    if (own & (1u << 1))
        dcLink = memory.at(83).toDouble() * 0.8;
    if (own & (1u << 4))
        leakageCurrent = memory.at(84).toDouble() * 1.5;
}

bool SimState::hasCapability(const QString &word) const
{
    // A substring test on cell 130, so a capability also counts when its name appears inside a
    // longer word.
    return memory.value(130).contains(word);
}

bool SimState::supportsTrigger() const
{
    return hasCapability(QStringLiteral("TRIG")) || model == QLatin1String("TELU")
           || model == QLatin1String("KORV-MX-3T4");
}

QString SimState::defaultEpicsDb()
{
    return QStringLiteral("record(ai, \"PS:CURRENT\") {\n  field(DTYP, \"stream\")\n}\n");
}

QString SimState::defaultEpicsProtocols()
{
    return QStringLiteral("Terminator = CR LF;\nread_current { out \"MRI\"; in \"#MRI:%f\"; }\n");
}

QString SimState::defaultEpicsStartup()
{
    return QStringLiteral("dbLoadRecords(\"ps.db\")\niocInit()\n");
}

QByteArray SimState::refusal(int code) const
{
    // Example: code 7 gives "#NAK:7", or "#NAK:07" with two-digit codes set.
    return "#NAK:" + (twoDigitRefusalCodes ? QString::asprintf("%02d", code).toLatin1()
                                           : QByteArray::number(code));
}

void SimState::runIocCommand(const QString &command)
{
    // The command's name is its first word; arguments follow a blank or "(".
    const QString name = command.section(QRegularExpression(QStringLiteral("[ (]")), 0, 0);
    QString output;
    if (name == QLatin1String("dbl")) {
        // The names of the records the loaded database defines, one a line.
        static const QRegularExpression record(
            QStringLiteral("record\\s*\\(\\s*[^,\\s]+\\s*,\\s*\"([^\"]*)\""));
        QStringList names;
        // The default database yields the single line "PS:CURRENT".
        auto it = record.globalMatch(epicsDb);
        while (it.hasNext())
            names << it.next().captured(1);
        output = names.join(QLatin1Char('\n'));
    } else if (iocShellCommandNames().contains(name)) {
        output = name + QStringLiteral(": done");
    } else {
        output = QStringLiteral("Command ") + name + QStringLiteral(" not found");
    }
    // Each entry is the command after an "epics> " prompt, followed by its output on the next
    // line, with entries separated by one newline.
    if (!epicsLog.isEmpty())
        epicsLog += QLatin1Char('\n');
    epicsLog += QStringLiteral("epics> ") + command + QLatin1Char('\n') + output;
}

// Numbered lines zero-padded to six digits, cut to exactly `bytes` characters. A count of 0 or
// less leaves the log empty.
void SimState::fillEpicsLog(int bytes)
{
    QString log;
    log.reserve(bytes);
    for (int n = 1; log.size() < bytes; ++n)
        log += QStringLiteral("%1 iocRun: record PS:CURRENT scanned\n").arg(n, 6, 10, QLatin1Char('0'));
    log.truncate(bytes);
    epicsLog = log;
}

QByteArray SimState::answer(const QString &line)
{
    const auto nak = [this](int code) { return refusal(code); };
    // The line is split at every colon, while `rest` keeps everything after the first one.
    // Example: "MWI:5" gives name "MWI", argc 1 and rest "5"; a line without a colon gives argc 0
    // and an empty rest. The tests run in order, exact lines first, so the first match answers.
    const QStringList parts = line.split(QLatin1Char(':'));
    const QString name = parts.value(0);
    const int argc = parts.size() - 1;
    const QString rest = line.mid(name.size() + 1); // everything after "NAME:"

    // Plain readings.
    if (line == QLatin1String("MRI")) return echo(line, number(currentReading()));
    if (line == QLatin1String("MRV")) return echo(line, number(voltageReading()));
    if (line == QLatin1String("MRW")) return echo(line, number(currentReading() * voltageReading()));
    if (line == QLatin1String("MRP")) return echo(line, number(dcLink));
    if (line == QLatin1String("MGC")) return echo(line, number(leakageCurrent));
    if (line == QLatin1String("MRT")) return echo(line, number(temperature));
    // The status word is sent in hexadecimal with no padding.
    if (line == QLatin1String("MST"))
        return echo(line, QString::number(statusWord(), 16).toUpper());
    if (line == QLatin1String("MPLST"))
        return echo(line, number(currentReading()) + ':' + number(voltageReading()) + ':'
                              + QString::number(statusWord(), 16).toUpper());
    if (line == QLatin1String("MRID")) return echo(line, bench.idFromMemory ? memory.at(30) : id);
    if (line == QLatin1String("VER")) return echo(line, fullModelName + ':' + firmwareVersion);
    // Only the bare query is handled here; "PMODE:x" reaches the setter further down.
    if (line == QLatin1String("PMODE")) return echo(line, parallelMode);
    if (line == QLatin1String("PCONNECTIONS")) return echo(line, parallelConnections);
    if (line == QLatin1String("MPLSTA"))
        return echo(line, number(currentReading()) + ':' + number(voltageReading()) + ':'
                              + QString::number(statusWord(), 16).toUpper());
    // Averaged readings and the measurement offsets.
    if (line == QLatin1String("MRIA")) return echo(line, number(currentReading()));
    if (line == QLatin1String("MRVA")) return echo(line, number(voltageReading()));
    if (line == QLatin1String("MRWA")) return echo(line, number(currentReading() * voltageReading()));
    if (line == QLatin1String("MRIO") || line == QLatin1String("MRVO")) return echo(line, number(0.0));
    if (line == QLatin1String("MSLAVESTATE"))
        return echo(line, parallelMode == QLatin1String("SLAVE") ? QStringLiteral("1") : QStringLiteral("0"));
    if (line == QLatin1String("MLIMITS:?") || line == QLatin1String("MLIMITS"))
        return echo(QStringLiteral("MLIMITS"), number(voltageMin) + ':' + number(voltageMax) + ':'
                                                   + number(currentMin) + ':' + number(currentMax));

    // Output.
    if (line == QLatin1String("MON")) {
        // Switching on fails with 9 when the output is already on, and with 8 while any reported
        // fault word is nonzero.
        if (outputOn)
            return nak(9);
        for (const QString &f : faults) {
            if (f.toUInt(nullptr, 16) != 0)
                return nak(8);
        }
        outputOn = true;
        waitForOff = false;
        return ack();
    }
    if (line == QLatin1String("MOFF")) {
        // A slow switch-off only raises the wait flag: the output stays on and the ramps keep
        // running.
        if (slowSwitchOff) {
            waitForOff = true;
            return ack();
        }
        outputOn = false;
        currentRamp.active = voltageRamp.active = false;
        return ack();
    }
    if (line == QLatin1String("MRESET")) {
        // The reported faults go back to the latched ones, so only faults raised through
        // raiseFaults survive a reset.
        for (int k = 0; k < faults.size(); ++k)
            faults[k] = QString::number(standingFaults.value(k), 16).toUpper();
        ++resetCount;
        return ack();
    }
    if (line == QLatin1String("MREBOOT")) {
        ++rebootCount;
        return ack();
    }
    if (line == QLatin1String("HWRESET")) {
        // The hardware's own reset clears what the faults latched, as MRESET.
        for (int k = 0; k < faults.size(); ++k)
            faults[k] = QString::number(standingFaults.value(k), 16).toUpper();
        ++resetCount;
        return ack();
    }

    // Set-points and slew rates.
    if (name == QLatin1String("MWI") || name == QLatin1String("MWV") || name == QLatin1String("MWIR")
        || name == QLatin1String("MWVR")) {
        // "?" echoes the stored text exactly as it was sent. Refusals are 4 for no value, 12 for a
        // non-number and 11 for a value outside the limits.
        const bool isCurrent = name.startsWith(QLatin1String("MWI"));
        if (rest == QLatin1String("?"))
            return echo(name, isCurrent ? currentSetpoint : voltageSetpoint);
        if (argc < 1 || rest.isEmpty())
            return nak(4);
        double v = 0.0;
        if (!parseNumber(rest, v))
            return nak(12);
        const double lo = isCurrent ? currentMin : voltageMin;
        const double hi = isCurrent ? currentMax : voltageMax;
        if (v < lo || v > hi)
            return nak(11);
        SimRamp &ramp = isCurrent ? currentRamp : voltageRamp;
        const double t = nowMs();
        // The ramp's value now becomes the start of the new ramp, so a new target during a ramp
        // continues from where the output is. Example: MWIR:10 from 0 at a slew rate of 2 gets
        // there after 5 s; MWI:10 jumps at once.
        const double now = ramp.valueAt(t);
        ramp.to = v;
        if (name.endsWith(QLatin1Char('R'))) {
            ramp.from = now;
            ramp.rate = isCurrent ? slewRateI : slewRateV;
            ramp.active = true;
            ramp.startMs = t;
        } else {
            ramp.active = false;
        }
        (isCurrent ? currentSetpoint : voltageSetpoint) = rest;
        return ack();
    }
    if (name == QLatin1String("MSRI") || name == QLatin1String("MSRV")) {
        const bool isCurrent = name == QLatin1String("MSRI");
        double &rate = isCurrent ? slewRateI : slewRateV;
        const double max = isCurrent ? maxSlewRateI : maxSlewRateV;
        if (rest == QLatin1String("?"))
            return echo(name, number(rate));
        if (rest == QLatin1String("MAX:?"))
            return echo(name + QStringLiteral(":MAX"), number(max));
        double v = 0.0;
        if (!parseNumber(rest, v))
            return nak(12);
        // The rate must be above 0 and no more than the model's maximum, otherwise refusal 14.
        if (v <= 0.0 || v > max)
            return nak(14);
        rate = v;
        return ack();
    }

    // Modes.
    if (name == QLatin1String("LOOP")) {
        if (rest == QLatin1String("?")) return echo(name, loopMode);
        if (rest != QLatin1String("I") && rest != QLatin1String("V")) return nak(2);
        loopMode = rest;
        return ack();
    }
    if (name == QLatin1String("UPMODE")) {
        if (rest == QLatin1String("?")) return echo(name, updateMode);
        static const QStringList modes = {QStringLiteral("NORMAL"), QStringLiteral("ANALOG"),
                                          QStringLiteral("WAVEFORM"), QStringLiteral("SFP")};
        if (!modes.contains(rest)) return nak(2);
        updateMode = rest;
        return ack();
    }
    if (name == QLatin1String("TRIG")) {
        if (!supportsTrigger()) return nak(25);
        if (argc == 0) return echo(name, triggerMode);
        // "TRIG:LEVEL:x" sets the level; any other argument is stored as the mode without a check.
        if (parts.at(1) == QLatin1String("LEVEL")) {
            if (argc == 1) return echo(QStringLiteral("TRIG:LEVEL"), number(triggerLevel));
            double v = 0.0;
            if (!parseNumber(line.section(QLatin1Char(':'), 2), v)) return nak(12);
            triggerLevel = v;
            return ack();
        }
        triggerMode = rest;
        return ack();
    }
    if (name == QLatin1String("SETFLOAT")) {
        if (rest == QLatin1String("?")) return echo(name, floatMode);
        if (rest != QLatin1String("N") && rest != QLatin1String("F")) return nak(2);
        floatMode = rest;
        return ack();
    }
    if (name == QLatin1String("POL")) {
        // The query works on every model; only setting needs the capability.
        if (argc == 0) return echo(name, polarityInverted ? QStringLiteral("INVERT") : QStringLiteral("DIRECT"));
        if (!hasCapability(QStringLiteral("POLARITY_INVERTER"))) return nak(31);
        if (rest == QLatin1String("DIRECT")) polarityInverted = false;
        else if (rest == QLatin1String("INVERT")) polarityInverted = true;
        else return nak(2);
        return ack();
    }

    // Configuration memory.
    if (name == QLatin1String("MRG") || name == QLatin1String("MWG")) {
        if (argc < 1 || (name == QLatin1String("MWG") && argc < 2)) return nak(4);
        bool ok = false;
        // The cell index is decimal and must lie within MemoryCells. MWG stores everything after
        // the second colon, colons included.
        const int cell = parts.at(1).toInt(&ok);
        if (!ok || cell < 0 || cell >= MemoryCells) return nak(3);
        if (name == QLatin1String("MRG"))
            return echo(QStringLiteral("MRG:") + parts.at(1), memory.at(cell));
        memory[cell] = line.section(QLatin1Char(':'), 2);
        return ack();
    }
    if (line == QLatin1String("MSAVE")) {
        savedMemory = memory;
        ++saveCount;
        return ack();
    }
    if (name == QLatin1String("MFT")) {
        bool ok = false;
        const int n = rest.toInt(&ok);
        // The index is checked against the reported words, so for example "MFT:0" echoes word 0 in
        // hexadecimal.
        if (!ok || n < 0 || n >= faults.size()) return nak(3);
        return echo(line, faults.at(n));
    }

    // Privileges.
    if (name == QLatin1String("PASSWORD")) {
        if (rest == QLatin1String("?")) {
            // A supply names the connection's privilege level in words.
            static const char *const levels[] = {"USER", "ADMIN", "SUPERADMIN"};
            return echo(name, QString::fromLatin1(levels[qBound(0, privilegeLevel, 2)]));
        }
        // The admin password is checked before the super password, so if both are equal, the lower
        // level wins.
        if (rest == password)
            privilegeLevel = passwordLevel;
        else if (rest == superPassword)
            privilegeLevel = 2;
        else
            return nak(7);
        return ack();
    }

    // EPICS files: the reads answer with the bare text.
    if (name == QLatin1String("EPICS")) {
        const QString sub = parts.value(1);
        QString *file = sub == QLatin1String("DB")          ? &epicsDb
                        : sub == QLatin1String("PROTOCOLS") ? &epicsProtocols
                        : sub == QLatin1String("STARTUP")   ? &epicsStartup
                                                            : nullptr;
        if (file) {
            // A read returns the bare file text with no "#NAME:" prefix. A write takes everything
            // after the second colon, and RESTORE puts back the default for that file.
            if (argc == 1)
                return file->toUtf8();
            const QString text = line.section(QLatin1Char(':'), 2);
            if (text == QLatin1String("RESTORE")) {
                *file = sub == QLatin1String("DB")          ? defaultEpicsDb()
                        : sub == QLatin1String("PROTOCOLS") ? defaultEpicsProtocols()
                                                            : defaultEpicsStartup();
            } else {
                *file = text;
            }
            return ack();
        }
        if (line == QLatin1String("EPICS:RESTART")) {
            ++epicsRestarts;
            return ack();
        }
        if (line == QLatin1String("EPICS:LOG")) return echo(line, epicsLog);
        // Every console command is recorded and its output added to the log, and the request
        // itself only gets "#AK".
        if (sub == QLatin1String("CONSOLE") && argc >= 2) {
            const QString command = line.section(QLatin1Char(':'), 2);
            epicsConsole << command;
            runIocCommand(command);
            return ack();
        }
        return nak(1);
    }

    // Waveform generator and oscilloscope: acknowledged and remembered.
    if (name == QLatin1String("WAVE")) {
        if (argc < 1) return nak(4);
        const QString sub = parts.at(1);
        if (sub == QLatin1String("POINTS")) {
            const int count = argc - 1;
            // A negative limit means no limit; more points than a limit of 0 or above gives
            // refusal 30.
            if (wavePointsLimit >= 0 && count > wavePointsLimit) return nak(30);
            QVector<double> values;
            values.reserve(count);
            // A value that is no finite number is kept as NaN, for asserts.
            for (int i = 2; i < parts.size(); ++i) {
                double v = 0.0;
                values << (parseNumber(parts.at(i), v) ? v : qQNaN());
            }
            wavePoints = values;
        } else if (sub == QLatin1String("N_PERIODS")) {
            waveNPeriods = parts.value(2);
        } else if (sub == QLatin1String("TRIGGER")) {
            waveTrigger = parts.value(2);
        }
        // Every WAVE request is recorded, unknown ones too. START and KEEP_START restart the
        // waveform timing from now.
        waveCommands << rest;
        if (rest == QLatin1String("START") || rest == QLatin1String("KEEP_START")) {
            waveRunning = true;
            waveStartMs = nowMs();
        }
        else if (rest == QLatin1String("STOP"))
            waveRunning = false;
        return ack();
    }
    if (name == QLatin1String("OSC")) {
        if (argc < 1) return nak(4);
        oscCommands << rest;
        // The capture settings take the text after "OSC:"; the reply is always "#AK" once an
        // argument is present.
        osc.capture.apply(rest);
        return ack();
    }

    // FPGA registers: MEM:<addr>:R:<type> and MEM:<addr>:W:<type>:<value>.
    if (name == QLatin1String("MEM")) {
        if (argc < 3) return nak(4);
        const QString address = parts.at(1);
        quint32 key = 0;
        if (!registerAddress(address, key)) return nak(2);
        const QString op = parts.at(2);
        if (op == QLatin1String("W")) {
            if (argc < 4) return nak(4);
            // A write stores everything after the fourth colon.
            registers[key] = line.section(QLatin1Char(':'), 4);
            if (bench.mirrorRegisters) {
                // Set-point and slew-rate words set what their commands set.
                static const QMap<quint32, QString> commands = {
                    {0x40110080, QStringLiteral("MWI:")}, {0x40110088, QStringLiteral("MSRI:")},
                    {0x40110090, QStringLiteral("MWV:")}, {0x40110098, QStringLiteral("MSRV:")}};
                // With the bench on, a write to a generator word runs the matching command, so
                // limits, slew checks and ramps apply as they would over the wire; that command's
                // reply is discarded.
                if (commands.contains(key))
                    answer(commands.value(key) + registers.value(key));
            }
        } else if (op != QLatin1String("R")) {
            return nak(2);
        }
        // A missing register reads "0"; with the bench on, a known address is overlaid by its
        // computed value.
        QString value = registers.value(key, QStringLiteral("0"));
        mirroredRegister(key, value);
        // The echo's address takes the shape memEcho picks. Example for "0x40110080": NoPrefix
        // gives "MEM:40110080", OffsetOnly gives "MEM:0X80", and AsSent keeps the text as sent.
        switch (memEcho) {
        case MemEcho::AsSent:
            break;
        case MemEcho::LowerCase:
            return echo(QStringLiteral("MEM:") + address.toLower(), value);
        case MemEcho::NoPrefix: {
            QString bare = address;
            if (bare.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
                bare.remove(0, 2);
            return echo(QStringLiteral("MEM:") + bare, value);
        }
        case MemEcho::WholeRequest:
            return echo(line, value);
        case MemEcho::OffsetOnly:
            return echo(QStringLiteral("MEM:0X") + QString::number(key & 0xFFFFu, 16).toUpper(),
                        value);
        }
        return echo(QStringLiteral("MEM:") + address, value);
    }

    // Parallel operation.
    if (name == QLatin1String("PMODE") && argc == 1) {
        static const QStringList modes = {QStringLiteral("MASTER"), QStringLiteral("OFF"),
                                          QStringLiteral("SLAVE")};
        if (!modes.contains(rest)) return nak(2);
        parallelMode = rest;
        return ack();
    }

    // Front panel, watchdog, signal outputs.
    if (name == QLatin1String("TFT")) {
        if (argc == 0) return echo(name, displayOn ? QStringLiteral("ON") : QStringLiteral("OFF"));
        if (rest != QLatin1String("ON") && rest != QLatin1String("OFF")) return nak(2);
        displayOn = rest == QLatin1String("ON");
        return ack();
    }
    // Hands control to the front panel, which this supply has not: taken
    // and nothing changes.
    if (line == QLatin1String("#_LOCAL")) return ack();
    if (name == QLatin1String("MWD")) {
        if (rest == QLatin1String("?")) return echo(name, watchdog);
        if (rest.isEmpty()) return nak(4);
        double v = 0.0;
        // The watchdog value is stored as sent; a negative number or a non-number gives refusal
        // 12.
        if (!parseNumber(rest, v) || v < 0.0) return nak(12);
        watchdog = rest;
        return ack();
    }
    if (name == QLatin1String("MSIG") || name == QLatin1String("MSIGPU")) {
        const bool pullUp = name == QLatin1String("MSIGPU");
        // The pull-up setting is memory cell 74 (-1, 0 or 1).
        QString &value = pullUp ? memory[74] : signalOutput;
        if (argc == 0) return echo(name, value);
        // MSIGPU accepts -1, 0 or 1 and MSIG accepts 0 or 1; anything else gives refusal 2.
        const QStringList allowed = pullUp ? QStringList{"-1", "0", "1"} : QStringList{"0", "1"};
        if (!allowed.contains(rest)) return nak(2);
        value = rest;
        return ack();
    }

    // SFP links: only the model with the SFP update mode has them.
    if (name == QLatin1String("SFP")) {
        // Every other model gets refusal 25, and an unknown SFP request gets 24.
        if (model != QLatin1String("KORV-MX")) return nak(25);
        if (rest == QLatin1String("ADAPTER:?"))
            return echo(QStringLiteral("SFP:ADAPTER"),
                        sfpAdapterEnabled ? QStringLiteral("ENABLED") : QStringLiteral("DISABLED"));
        if (rest == QLatin1String("ADAPTER:ENABLE") || rest == QLatin1String("ADAPTER:DISABLE")) {
            sfpAdapterEnabled = rest == QLatin1String("ADAPTER:ENABLE");
            return ack();
        }
        if (rest == QLatin1String("INFO")) return echo(line, QStringLiteral("NO MODULE"));
        if (rest == QLatin1String("LINK")) return echo(line, QStringLiteral("DOWN"));
        if (rest == QLatin1String("LAST_CMD")) return echo(line, QStringLiteral("NONE"));
        return nak(24);
    }

    // Passwords: the ADMIN one may be changed at SUPERADMIN and put back.
    if (name == QLatin1String("SETPSW")) {
        // Changing the admin password needs level 2; at a lower level the request gets refusal 5.
        if (privilegeLevel < 2) return nak(5);
        if (rest.isEmpty()) return nak(4);
        password = rest;
        return ack();
    }
    if (line == QLatin1String("RESETPSW")) {
        if (privilegeLevel < 2) return nak(5);
        // Puts back the fixed default, which needs level 2 as well.
        password = QStringLiteral("PS-ADMIN");
        return ack();
    }

    // The models' own commands.
    if (name == QLatin1String("MRAUX")) {
        // The model with `telu` set answers only the bare query, and the four-quadrant model only
        // inputs 1 and 2, both with 0. Other requests to these two get refusal 3, and every other
        // model gets 25.
        const bool telu = model == QLatin1String("TELU");
        const bool fourQuadrant = model == QLatin1String("KORV-MX-3T4");
        if (telu && argc == 0) return echo(line, number(0.0));
        if (fourQuadrant && (rest == QLatin1String("1") || rest == QLatin1String("2")))
            return echo(line, number(0.0));
        return telu || fourQuadrant ? nak(3) : nak(25);
    }
    if (name == QLatin1String("SETPC") || name == QLatin1String("FF") || line == QLatin1String("MGPC")) {
        if (model != QLatin1String("TELU")) return nak(25);
        if (line == QLatin1String("MGPC")) return echo(line, number(0.0));
        if (name == QLatin1String("FF")) {
            if (argc == 0) return echo(name, feedForwardOn ? QStringLiteral("ON") : QStringLiteral("OFF"));
            if (rest != QLatin1String("ON") && rest != QLatin1String("OFF")) return nak(2);
            feedForwardOn = rest == QLatin1String("ON");
            return ack();
        }
        // SETPC takes only 0 or 1 and changes nothing.
        if (rest != QLatin1String("0") && rest != QLatin1String("1")) return nak(2);
        return ack();
    }

    // The console's own words.
    if (line == QLatin1String("HELP"))
        return echo(line, helpText().join(QLatin1Char(' ')));
    if (line == QLatin1String("CHANGELOG"))
        return echo(line, firmwareVersion + QStringLiteral(" simulated supply: every command of the "
                                                          "console's completion is answered"));
    // Clears the supply's side of a terminal session; EXIT ends the session
    // (the server closes the connection after this answer).
    if (line == QLatin1String("CLEAR") || line == QLatin1String("EXIT")) return ack();

    // Anything not matched above is refused with code 1.
    return nak(1);
}

// The words known to the console, with a trailing colon where a request continues with arguments.
QStringList SimState::helpText()
{
    return {QStringLiteral("VER"), QStringLiteral("MON"), QStringLiteral("MOFF"),
            QStringLiteral("MRESET"), QStringLiteral("HWRESET"), QStringLiteral("MREBOOT"),
            QStringLiteral("MST"), QStringLiteral("MPLST"), QStringLiteral("MPLSTA"),
            QStringLiteral("MRI"), QStringLiteral("MRV"), QStringLiteral("MRW"),
            QStringLiteral("MRIA"), QStringLiteral("MRVA"), QStringLiteral("MRWA"),
            QStringLiteral("MRIO"), QStringLiteral("MRVO"), QStringLiteral("MRT"),
            QStringLiteral("MRP"), QStringLiteral("MGC"), QStringLiteral("MRID"),
            QStringLiteral("MLIMITS"), QStringLiteral("MWI:"), QStringLiteral("MWIR:"),
            QStringLiteral("MWV:"), QStringLiteral("MWVR:"), QStringLiteral("MSRI:"),
            QStringLiteral("MSRV:"), QStringLiteral("MWD:"), QStringLiteral("LOOP:"),
            QStringLiteral("UPMODE:"), QStringLiteral("SETFLOAT:"), QStringLiteral("TRIG"),
            QStringLiteral("POL"), QStringLiteral("PMODE"), QStringLiteral("PCONNECTIONS"),
            QStringLiteral("MSLAVESTATE"), QStringLiteral("MRG:"), QStringLiteral("MWG:"),
            QStringLiteral("MSAVE"), QStringLiteral("MFT:"), QStringLiteral("PASSWORD:"),
            QStringLiteral("SETPSW:"), QStringLiteral("RESETPSW"), QStringLiteral("TFT"),
            QStringLiteral("#_LOCAL"), QStringLiteral("MSIG"), QStringLiteral("MSIGPU"),
            QStringLiteral("SFP:"), QStringLiteral("EPICS:"), QStringLiteral("WAVE:"),
            QStringLiteral("OSC:"), QStringLiteral("MEM:"), QStringLiteral("HELP"),
            QStringLiteral("CHANGELOG"), QStringLiteral("CLEAR"), QStringLiteral("EXIT")};
}
