#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include "sim_osc.h"

// What the simulated supply knows about itself. Plain data plus the command
// interpreter; SimulatedSupply guards it with its mutex, so every method here
// runs with that mutex held.
struct SimModelProfile
{
    QString model;          // one of the four model names
    QString fullName;       // what "VER" reports before the ":" (contains `model`)
    QString firmware;       // x.y.z
    QString capabilities;   // memory cell 130
    bool bipolar = false;
    // Ratings (the limits "MLIMITS" reports: 0 or minus the rating up to
    // the rating) and what tells this unit from others of its model.
    double ratedCurrent = 20.0;
    double ratedVoltage = 80.0;
    QString serialNumber;       // memory cell 2
    QString calibrationDate;    // memory cell 9
    int macSuffix = 0;          // last bytes of the three MAC addresses
};

// A ramp of one set-point: the reading moves from `from` towards `to` at
// `rate` units per second from `startMs` on the supply's clock
// (SimState::nowMs).
struct SimRamp
{
    double from = 0.0;
    double to = 0.0;
    double rate = 0.0;
    bool active = false;
    double startMs = 0.0;

    double valueAt(double nowMs) const;
    // Still on its way to `to` at `nowMs`.
    bool movingAt(double nowMs) const;
};

// How the supply behaves on a bench. Everything is off by default, so tests
// get exact, fixed answers (readings equal to the set-points, a fixed sample
// pattern on the oscilloscope); `pelmora-sim` switches it all on, and tests
// switch on what they look at.
struct SimBench
{
    // The output drives a resistive load of `loadOhm`: in the current loop
    // the voltage follows the current (held within the voltage limits), in
    // the voltage loop the current follows the voltage; power is V x I.
    bool resistiveLoad = false;
    double loadOhm = 1.0;
    // Peak of the uniform noise on every current and voltage reading and
    // oscilloscope sample (amperes and volts); 0 keeps them exact.
    double noise = 0.0;
    // The PID and set-point register blocks mirror set-points, readings and
    // ramp flags; writing a set-point or slew-rate word sets it.
    bool mirrorRegisters = false;
    // "MRID" answers memory cell 30, the module name the configuration
    // window writes.
    bool idFromMemory = false;
    // A waveform started in the waveform update mode with the output on
    // plays out: the loop's quantity follows its points at the sample rate,
    // for as many periods as asked (0: without end), then the set-point
    // again.
    bool playWaveform = false;
    // The oscilloscope streams the signals routed to its channels and
    // triggers on the chosen source, edge and level; off it streams
    // SimOsc::sampleValue.
    bool oscSignals = false;
};

struct SimState
{
    SimState();

    // The four known profiles; an unknown name yields a profile whose VER
    // reply names no known model.
    static SimModelProfile profile(const QString &model);
    // Takes the profile's identity and ratings, and fills the configuration
    // memory as a unit of that model on a bench holds it (with the
    // regulation registers that run from it).
    void applyProfile(const SimModelProfile &p);

    // Identity.
    QString model;
    QString fullModelName;
    QString firmwareVersion;
    QString id = QStringLiteral("PS-00042");

    // Output and status word. The word is put together from the fields below
    // (bit 0 output, bits 2-3 local/remote, bits 6-7 set-point lock, bit 9
    // polarity inverted, bit 13 waiting for off) plus `extraStatusBits`.
    bool outputOn = false;
    int localRemoteBits = 0;     // value of bits 2-3 (0..3); 1 -> 0x4 "local"
    int setpointLockBits = 0;    // value of bits 6-7 (0..3)
    bool waitForOff = false;
    // MOFF only starts bringing the output down: bit 13 ("WAIT FOR OFF")
    // is set and bit 0 stays on (a supply with a slow output stage).
    bool slowSwitchOff = false;
    quint32 extraStatusBits = 0;
    quint32 statusWord() const;

    // Set-points as the supply was given them, and the ramps behind readings.
    QString currentSetpoint = QStringLiteral("0");
    QString voltageSetpoint = QStringLiteral("0");
    SimRamp currentRamp;
    SimRamp voltageRamp;
    double currentReading() const;
    double voltageReading() const;

    // The supply's clock in ms, from its construction; ramps, waveform
    // playback and oscilloscope samples follow it. Tests may stop it by
    // setting `frozenClockMs` (>= 0) and move it by hand.
    QElapsedTimer clock;
    double frozenClockMs = -1.0;
    double nowMs() const;

    // Bench behaviour (see SimBench). `setBench` switches every part on or
    // off; switching on seeds memory cell 30 with `id`.
    SimBench bench;
    void setBench(bool on);

    // The output at `tMs` on the supply's clock, without noise: the loop's
    // set-point (ramp or playing waveform), then the load.
    double currentAt(double tMs) const;
    double voltageAt(double tMs) const;
    // The set-point that reaches the loop at `tMs` (0 with the output off).
    double setpointAt(bool current, double tMs) const;
    // `value` with the bench's noise added.
    double withNoise(double value) const;
    // The value the playing waveform puts out at `tMs`; false when none
    // plays then.
    bool waveValueAt(double tMs, double &value) const;
    // Signal `signal` (the oscilloscope's MUX index) at `tMs`, without noise.
    double signalAt(int signal, double tMs) const;
    // Registers that mirror the supply's state: true with `value` set when
    // `address` is one of them.
    bool mirroredRegister(quint32 address, QString &value) const;

    double slewRateI = 1.0;
    double slewRateV = 1.0;
    double maxSlewRateI = 100.0;
    double maxSlewRateV = 100.0;

    double temperature = 31.5;
    double leakageCurrent = 0.002;
    double dcLink = 48.0;

    // Modes.
    QString loopMode = QStringLiteral("I");
    QString updateMode = QStringLiteral("NORMAL");
    QString triggerMode = QStringLiteral("OFF");
    QString floatMode = QStringLiteral("N");
    bool polarityInverted = false;
    QString parallelMode = QStringLiteral("OFF");
    QString parallelConnections = QStringLiteral("1");  // a supply on its own
    double triggerLevel = 0.0;

    // What the console's further commands set: the front panel display
    // ("TFT"), the watchdog time ("MWD"), the signal output ("MSIG"), the SFP
    // adapter and the TELU's feed-forward ("FF").
    bool displayOn = true;
    QString watchdog = QStringLiteral("0");
    QString signalOutput = QStringLiteral("0");
    bool sfpAdapterEnabled = false;
    bool feedForwardOn = false;

    // Limits: voltage min, voltage max, current min, current max (the
    // profile's ratings).
    double voltageMin = -80.0, voltageMax = 80.0;
    double currentMin = -20.0, currentMax = 20.0;

    // Configuration memory (cell 130 holds the capability words) and the copy
    // kept by the last save.
    static constexpr int MemoryCells = 200;
    QVector<QString> memory;
    QVector<QString> savedMemory;
    int saveCount = 0;

    // Five fault registers, as hexadecimal text.
    QStringList faults;
    // Fault bits whose cause is still there (an open interlock, a hot heat
    // sink): raiseFaults sets them and a reset leaves them set, so the
    // output stays off while they stand (a test clears them here).
    QVector<quint32> standingFaults;
    static constexpr int FaultWords = 5;
    // Raises `words` (one per fault register) as standing faults, switches
    // the output off as a tripped supply does, and moves the readings that
    // cause the faults past their limits in the configuration memory
    // (temperature, DC-link, earth leakage).
    void raiseFaults(const QVector<quint32> &words);
    // Fault bits from a list such as "temperature,interlock2,1:400": names
    // of bits of the first register (faultBitNames) and "<register>:<hex
    // bits>" for any of the five. Case does not matter; an empty list
    // raises nothing. False, with `error` set, for an item that is neither.
    static bool parseFaults(const QString &list, QVector<quint32> &words, QString *error = nullptr);
    // The names parseFaults takes, in bit order (bit n of a register is the
    // n-th name, "" for a bit without a lamp).
    static QStringList faultBitNames();

    // Privilege level and passwords: `password` grants `passwordLevel`
    // (ADMIN), `superPassword` grants SUPERADMIN (2).
    QString password = QStringLiteral("PS-ADMIN");
    QString superPassword = QStringLiteral("PS-SUPERADMIN");
    int privilegeLevel = 0;
    int passwordLevel = 1;

    // The three EPICS files (text with line feeds) and the IOC log.
    QString epicsDb, epicsProtocols, epicsStartup;
    QString epicsLog = QStringLiteral("IOC running");
    // IOC shell commands as received after "EPICS:CONSOLE:".
    QStringList epicsConsole;
    int epicsRestarts = 0;

    // Refusal codes written with two digits ("#NAK:07") instead of as they
    // come ("#NAK:7").
    bool twoDigitRefusalCodes = false;

    // Waveform and oscilloscope commands, as received (without prefix).
    QStringList waveCommands;
    QStringList oscCommands;
    bool waveRunning = false;
    SimOsc osc;
    // The last accepted upload, for asserts: the period count and trigger as
    // sent, the points as numbers (NaN for a value that is no finite
    // number). More points than `wavePointsLimit` (-1: no limit) are refused
    // with code 30 and not stored.
    QString waveNPeriods;
    QString waveTrigger;
    QVector<double> wavePoints;
    int wavePointsLimit = -1;
    // When the last "WAVE:START" or "WAVE:KEEP_START" came, on `nowMs`;
    // -1 before any.
    double waveStartMs = -1.0;

    // FPGA registers by address. A few start with values (identity words,
    // time stamp, PID gains); every other register reads "0".
    QMap<quint32, QString> registers;
    // An address text as the supply reads it (hexadecimal, "0x" or "0X" in
    // front or not); false when it is none.
    static bool registerAddress(const QString &text, quint32 &address);

    // How a MEM reply names the register: as the request spelled it, in
    // lower case, without its "0X"/"0x", echoing the whole request
    // ("#MEM:<a>:R:<t>:<v>"), or by its offset in its 64 KiB block alone
    // ("#MEM:0X120:<v>" for 0X40100120).
    enum class MemEcho { AsSent, LowerCase, NoPrefix, WholeRequest, OffsetOnly };
    MemEcho memEcho = MemEcho::AsSent;

    int rebootCount = 0;
    int resetCount = 0;

    bool hasCapability(const QString &word) const;
    // The refusal line for `code`, without CR LF.
    QByteArray refusal(int code) const;

    // The IOC shell: a command whose first word is one of the shell's names
    // (case-sensitive) adds its echo and output to the log ("dbl" lists the
    // records of the EPICS database, one a line); any other adds its echo
    // and "not found".
    void runIocCommand(const QString &command);
    // Replaces the log by generated lines, `bytes` characters in all.
    void fillEpicsLog(int bytes);
    bool supportsTrigger() const;

    // Interprets one request line (without its terminator) and returns the
    // reply line without CR LF. Never empty.
    QByteArray answer(const QString &line);
    // The command names "HELP" lists.
    static QStringList helpText();

    static QString defaultEpicsDb();
    static QString defaultEpicsProtocols();
    static QString defaultEpicsStartup();
};
