// Simulated power supply for trying the program without hardware.
//   pelmora-sim [--address 127.0.0.1] [--port 10001] [--model KORV-MX]
//               [--privilege USER|ADMIN|SUPERADMIN] [--load-ohm 1]
//               [--firmware-upload accept|refuse|stall] [--faults LIST]
// The firmware upload mode may also come from PELMORA_SIM_FIRMWARE_UPLOAD and
// the fault list from PELMORA_SIM_FAULTS, so that scripts/run.sh, which
// starts the simulator, can be given them.

#include "sim/firmware_upload_server.h"
#include "sim/simulated_supply.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTextStream>

#include <cmath>

namespace {
// The supply's firmware upload port, fixed in its firmware.
constexpr quint16 FIRMWARE_UPLOAD_PORT = 13192;
} // namespace

// Checks every option before anything listens, then starts the supply and the firmware upload
// server and runs the event loop. A bad option prints a message to stderr and exits with 2. A
// supply port that cannot listen exits with 1. A firmware upload port that cannot listen is only
// reported, and the supply keeps running.
int main(int argc, char *argv[])
{
    // The application object must exist before parser.process(app), which reads the arguments from
    // it and ends the program on --help or an unknown option.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pelmora-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated power supply on a TCP port."));
    parser.addHelpOption();
    const QCommandLineOption addressOption(QStringLiteral("address"),
                                           QStringLiteral("Address to listen on."),
                                           QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("TCP port."),
                                        QStringLiteral("port"), QStringLiteral("10001"));
    const QCommandLineOption modelOption(
        QStringLiteral("model"), QStringLiteral("KORV-MX, KORV-MX-Q, KORV-MX-3T4 or TELU."),
        QStringLiteral("model"), QStringLiteral("KORV-MX"));
    const QCommandLineOption privilegeOption(
        QStringLiteral("privilege"),
        QStringLiteral("Privilege level the supply starts at: USER, ADMIN or SUPERADMIN."),
        QStringLiteral("level"), QStringLiteral("USER"));
    parser.addOptions({addressOption, portOption, modelOption, privilegeOption});
    const QCommandLineOption loadOption(
        QStringLiteral("load-ohm"),
        QStringLiteral("Resistance of the load on the output, in ohm (greater than 0)."),
        QStringLiteral("ohm"), QStringLiteral("1"));
    parser.addOption(loadOption);
    // The default is read from PELMORA_SIM_FIRMWARE_UPLOAD, so a --firmware-upload on the command
    // line overrides the variable. Either source is checked the same way below.
    const QCommandLineOption firmwareOption(
        QStringLiteral("firmware-upload"),
        QStringLiteral("How the firmware upload port (13192) answers an image: accept (progress, then "
                       "success), refuse (progress, then a refusal) or stall (progress, then silence). "
                       "Default: $PELMORA_SIM_FIRMWARE_UPLOAD, else accept."),
        QStringLiteral("mode"),
        qEnvironmentVariable("PELMORA_SIM_FIRMWARE_UPLOAD", QStringLiteral("accept")));
    parser.addOption(firmwareOption);
    // The named fault bits, without the bits that have no lamp.
    const QString faultNames = SimState::faultBitNames()
                                   .filter(QRegularExpression(QStringLiteral(".")))
                                   .join(QStringLiteral(", "));
    // As with the upload mode, PELMORA_SIM_FAULTS is only the default, so --faults overrides it.
    // The list's text is validated by SimState::parseFaults below.
    const QCommandLineOption faultsOption(
        QStringLiteral("faults"),
        QStringLiteral("Fault bits the supply reports from the start, comma-separated: names of "
                       "bits of its own fault register (%1) or <register 0-4>:<hexadecimal bits> "
                       "(1:10000 is the master's interlock 1). They stay raised through a reset "
                       "and keep the output off. Default: $PELMORA_SIM_FAULTS, else none.")
            .arg(faultNames),
        QStringLiteral("list"), qEnvironmentVariable("PELMORA_SIM_FAULTS"));
    parser.addOption(faultsOption);
    parser.process(app);

    QTextStream err(stderr);
    QTextStream out(stdout);

    QHostAddress address;
    if (!address.setAddress(parser.value(addressOption))) {
        err << "Not an IP address: " << parser.value(addressOption) << Qt::endl;
        return 2;
    }
    bool portOk = false;
    // toUInt fails on negative or non-numeric text. The upper bound matters because the port is
    // later narrowed to quint16, where 70000 would silently become 4464.
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        err << "Not a TCP port: " << parser.value(portOption) << Qt::endl;
        return 2;
    }
    const QString model = parser.value(modelOption);
    static const QStringList models = {QStringLiteral("KORV-MX"), QStringLiteral("KORV-MX-Q"),
                                       QStringLiteral("KORV-MX-3T4"), QStringLiteral("TELU")};
    if (!models.contains(model)) {
        err << "Unknown model: " << model << " (use " << models.join(QStringLiteral(", ")) << ")"
            << Qt::endl;
        return 2;
    }

    static const QStringList levels = {QStringLiteral("USER"), QStringLiteral("ADMIN"),
                                       QStringLiteral("SUPERADMIN")};
    // The option is upper-cased, so "admin" is accepted. The index found becomes the privilege
    // level stored in the state, so the list order fixes the numbers: USER 0, ADMIN 1, SUPERADMIN
    // 2.
    const int level = levels.indexOf(parser.value(privilegeOption).toUpper());
    if (level < 0) {
        err << "Unknown privilege level: " << parser.value(privilegeOption) << " (use "
            << levels.join(QStringLiteral(", ")) << ")" << Qt::endl;
        return 2;
    }

    bool loadOk = false;
    const double loadOhm = parser.value(loadOption).toDouble(&loadOk);
    if (!loadOk || !(loadOhm > 0.0) || !std::isfinite(loadOhm)) {
        err << "Not a load resistance: " << parser.value(loadOption) << Qt::endl;
        return 2;
    }
    static const QStringList firmwareModes = {QStringLiteral("accept"), QStringLiteral("refuse"),
                                              QStringLiteral("stall")};
    // The mode is lower-cased before the check, so "STALL" is accepted. The lowered value is the
    // one the report below is built from.
    const QString firmwareMode = parser.value(firmwareOption).toLower();
    if (!firmwareModes.contains(firmwareMode)) {
        err << "Unknown firmware upload mode: " << parser.value(firmwareOption) << " (use "
            << firmwareModes.join(QStringLiteral(", ")) << ")" << Qt::endl;
        return 2;
    }

    QVector<quint32> faultWords;
    QString faultError;
    // On failure faultError holds the reason, and the valid forms are appended to it for the user.
    if (!SimState::parseFaults(parser.value(faultsOption), faultWords, &faultError)) {
        err << faultError << " (use "
            << faultNames
            << " or <register 0-4>:<hexadecimal bits>)" << Qt::endl;
        return 2;
    }

    // The load, privilege, oscilloscope mode and faults are all set before start(), so they are in
    // place before the supply listens.
    SimulatedSupply supply(model);
    // Behave like a supply on a bench: a resistive load, a little noise,
    // registers and ID that follow the state, waveforms that play and an
    // oscilloscope that shows the output.
    supply.setBenchBehaviour(true);
    supply.setLoadOhm(loadOhm);
    // The level is captured by value. The fault words are captured by reference and are read
    // inside the call.
    supply.updateState([level](SimState &s) { s.privilegeLevel = level; });
    // The oscilloscope streams one block per capture window, as a supply does.
    supply.updateState([](SimState &s) { s.osc.knobs.realTime = true; });
    supply.updateState([&faultWords](SimState &s) { s.raiseFaults(faultWords); });
    // The port was already checked to be at most 65535, so narrowing it to quint16 keeps its
    // value.
    if (!supply.start(quint16(port), address)) {
        err << "Cannot listen on " << address.toString() << ":" << port << Qt::endl;
        return 1;
    }
    out << "Simulated " << model << " supply listening on " << supply.address().toString() << ":"
        << supply.port() << Qt::endl;
    // The fault line is printed only when some standing fault word differs from zero. The
    // comparison is against FaultWords zero words.
    const SimState state = supply.state();
    if (state.standingFaults != QVector<quint32>(SimState::FaultWords, 0u))
        out << "Fault registers 0-4: " << state.faults.join(QStringLiteral(" ")) << Qt::endl;

    // The firmware upload port: the image, then an installation report a few
    // seconds long, as the supply writes it while it flashes.
    FirmwareUploadServer firmwareUpload;
    // Every report starts with these progress and step lines. The "$:" lines give the percentage.
    QList<QByteArray> report{"$:0\n", "Erasing flash\n", "$:10\n", "$:20\n", "$:30\n",
                             "Writing image\n", "$:40\n", "$:50\n", "$:60\n", "$:70\n"};
    // "accept" ends the report with "#ACK" and "refuse" ends it with "#NAK" and a reason. "stall"
    // adds nothing, so the report stops after "$:70" with no verdict.
    if (firmwareMode == QLatin1String("accept"))
        report << "Verifying image\n" << "$:80\n" << "$:92\n" << "#ACK\r\n";
    else if (firmwareMode == QLatin1String("refuse"))
        report << "Verifying image\n" << "#NAK:Image verification failed\r\n";
    firmwareUpload.setReport(report, 400, 300);
    // A failure here does not end the program: the supply itself is already listening and still
    // serves its own port.
    if (firmwareUpload.start(FIRMWARE_UPLOAD_PORT, address))
        out << "Firmware upload port listening on " << address.toString() << ":" << FIRMWARE_UPLOAD_PORT
            << " (" << firmwareMode << ")" << Qt::endl;
    else
        err << "Cannot listen on " << address.toString() << ":" << FIRMWARE_UPLOAD_PORT
            << ", Firmware Update will find no upload port" << Qt::endl;
    // The event loop serves both listeners until the application quits, and its return value
    // becomes the exit code.
    return app.exec();
}
