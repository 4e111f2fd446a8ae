// The supply's refusal codes and their messages.

#include "device/error_codes.h"
#include "logging/loggers.h"

#include <QtTest>

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

// Checks the refusal-code table of ErrorCodes: single lookups, and the debug log it writes while
// filling the table.
class TestErrorCodes : public QObject
{
    Q_OBJECT

private slots:
    void lookup_data();
    void lookup();
    void logsEveryEntryInOrder();
};

// The table holds -1, 1 to 36 and 99. Codes 0, 37, -2 and 98 sit just outside those ranges and
// look up as an empty text.
void TestErrorCodes::lookup_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("-1") << -1 << "Unknown Error";
    QTest::newRow("1") << 1 << "Unknown Command";
    QTest::newRow("7") << 7 << "Invalid Password";
    QTest::newRow("14") << 14 << "Slew Rate: Out of Limits";
    QTest::newRow("20") << 20 << "Loop mode is not the same that uses the variable required to change";
    QTest::newRow("25") << 25 << "Unknown feature or feature not available for actual module (AIN,TRIG)";
    QTest::newRow("36") << 36 << "MASTER and SLAVES have different ratings";
    // Codes 99 and -1 carry the same message.
    QTest::newRow("99") << 99 << "Unknown Error";
    QTest::newRow("0 has none") << 0 << "";
    QTest::newRow("37 has none") << 37 << "";
    QTest::newRow("-2 has none") << -2 << "";
    QTest::newRow("98 has none") << 98 << "";
}

void TestErrorCodes::lookup()
{
    QFETCH(int, code);
    QFETCH(QString, message);

    ErrorCodes errors(nullptr);
    QCOMPARE(errors.codes.value(code), message);
}

void TestErrorCodes::logsEveryEntryInOrder()
{
    std::ostringstream out;
    // The sink writes into the string stream. The pattern "%l|%v" keeps only the level name and
    // the message, so the lines can be compared exactly.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    sink->set_pattern("%l|%v");
    // The global logger is swapped for the capturing one and put back afterwards, so tests that
    // follow log as before.
    const LoggerPtr saved = errorCodesLogger;
    errorCodesLogger = std::make_shared<spdlog::logger>("ErrorCodes", sink);
    // Debug level is needed, or the per-entry "Added error code" lines would be filtered out.
    errorCodesLogger->set_level(spdlog::level::debug);
    {
        // Scoped so that the object is built, and its logging done, while the capturing logger is
        // installed.
        ErrorCodes errors(nullptr);
    }
    // Flushed before the swap back, so every line has reached the stream before it is read.
    errorCodesLogger->flush();
    errorCodesLogger = saved;

    // Empty parts are skipped because the final line ends in a newline.
    QStringList lines = QString::fromStdString(out.str()).split('\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    // The creation message must come last, after every entry. takeLast removes it so that only the
    // entry lines are left to compare.
    QCOMPARE(lines.takeLast(), QStringLiteral("info|ErrorCodes created"));

    // Thirty-eight entries in insertion order: -1, then 1 to 36, then 99.
    const QStringList expected = {
        "debug|Added error code -1 with value Unknown Error",
        "debug|Added error code 1 with value Unknown Command",
        "debug|Added error code 2 with value Unknown Parameter",
        "debug|Added error code 3 with value Index Out Of Range",
        "debug|Added error code 4 with value Not Enough Arguments",
        "debug|Added error code 5 with value Privilege Level Requirement not met",
        "debug|Added error code 6 with value Save Error",
        "debug|Added error code 7 with value Invalid Password",
        "debug|Added error code 8 with value Unit in Fault",
        "debug|Added error code 9 with value Unit Already ON",
        "debug|Added error code 10 with value Setpoint is Out of Hardware Limits",
        "debug|Added error code 11 with value Setpoint is Out of Software Limits",
        "debug|Added error code 12 with value Setpoint is Not A Number",
        "debug|Added error code 13 with value Unit is OFF",
        "debug|Added error code 14 with value Slew Rate: Out of Limits",
        "debug|Added error code 15 with value Device in Local Mode",
        "debug|Added error code 16 with value Unit is Not Generating a Waveform",
        "debug|Added error code 17 with value Unit is Currently Generating a Waveform",
        "debug|Added error code 18 with value Unit is Not in Local Mode",
        "debug|Added error code 19 with value Loop Mode Already Set",
        "debug|Added error code 20 with value Loop mode is not the same that uses the variable required to change",
        "debug|Added error code 21 with value Module is On",
        "debug|Added error code 22 with value Module is not in normal update mode",
        "debug|Added error code 23 with value Float mode already set to desired value",
        "debug|Added error code 24 with value Unknown sub-command for SFP command",
        "debug|Added error code 25 with value Unknown feature or feature not available for actual module (AIN,TRIG)",
        "debug|Added error code 26 with value Parallel fault",
        "debug|Added error code 27 with value Waveform error",
        "debug|Added error code 28 with value Cannot open the file",
        "debug|Added error code 29 with value Cannot change set point because the module is inverting polarity",
        "debug|Added error code 30 with value Cannot write waveform data",
        "debug|Added error code 31 with value Polarity inverter not allowed",
        "debug|Added error code 32 with value Cannot set options for socket used by oscilloscope",
        "debug|Added error code 33 with value Cannot change settings because in parallel slave mode",
        "debug|Added error code 34 with value MASTER and SLAVES have different firmware versions",
        "debug|Added error code 35 with value MASTER and SLAVES are different models",
        "debug|Added error code 36 with value MASTER and SLAVES have different ratings",
        "debug|Added error code 99 with value Unknown Error",
    };
    QCOMPARE(lines, expected);
}

// No GUI is needed, so a core application runs the tests.
QTEST_GUILESS_MAIN(TestErrorCodes)
#include "tst_error_codes.moc"
