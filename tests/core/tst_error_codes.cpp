// The supply's refusal codes and their messages.

#include "device/error_codes.h"
#include "logging/loggers.h"

#include <QtTest>

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

class TestErrorCodes : public QObject
{
    Q_OBJECT

private slots:
    void lookup_data();
    void lookup();
    void logsEveryEntryInOrder();
};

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
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    sink->set_pattern("%l|%v");
    const LoggerPtr saved = errorCodesLogger;
    errorCodesLogger = std::make_shared<spdlog::logger>("ErrorCodes", sink);
    errorCodesLogger->set_level(spdlog::level::debug);
    {
        ErrorCodes errors(nullptr);
    }
    errorCodesLogger->flush();
    errorCodesLogger = saved;

    QStringList lines = QString::fromStdString(out.str()).split('\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.takeLast(), QStringLiteral("info|ErrorCodes created"));

    QStringList expected;
    expected << "debug|Added error code -1 with value Unknown Error";
    ErrorCodes table(nullptr);
    for (int code = 1; code <= 36; ++code)
        expected << QStringLiteral("debug|Added error code %1 with value %2").arg(code).arg(table.codes.value(code));
    expected << "debug|Added error code 99 with value Unknown Error";
    QCOMPARE(lines, expected);
}

QTEST_GUILESS_MAIN(TestErrorCodes)
#include "tst_error_codes.moc"
