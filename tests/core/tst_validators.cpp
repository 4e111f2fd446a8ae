/*
 * Table-driven checks of the integer and floating-point range validators: each row gives a
 * default, a minimum, a maximum, an input text, the state validate must return and the text fixup
 * must leave. Each test builds the validator under a stack QObject to check the parent is passed
 * on. It then calls validate, expecting the text unchanged, and runs fixup on that same text.
 * Integer rows cover non-numbers, bounds, negatives and values past 32 bits. Floating-point rows
 * cover the empty text, the precision used to write a bound or default, infinity and nan.
 */
#include "device/validators.h"

#include <QtTest>

// Registers the enum so it can serve as a QTest data column type.
Q_DECLARE_METATYPE(QValidator::State)

class TestValidators : public QObject
{
    Q_OBJECT

private slots:
    void intLimit_data();
    void intLimit();
    void doubleLimit_data();
    void doubleLimit();
};

void TestValidators::intLimit_data()
{
    QTest::addColumn<qint64>("def");
    QTest::addColumn<qint64>("min");
    QTest::addColumn<qint64>("max");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QValidator::State>("state");
    QTest::addColumn<QString>("fixed");

    // The largest 32-bit int, so 3000000000 checks that a value past int range is still read and
    // clamped rather than treated as garbage.
    const qint64 big = 2147483647;
    QTest::newRow("letters -> default") << qint64(1) << qint64(1) << big << "abc" << QValidator::Intermediate << "1";
    QTest::newRow("below min") << qint64(1) << qint64(1) << big << "0" << QValidator::Intermediate << "1";
    QTest::newRow("decimal is no integer") << qint64(1) << qint64(1) << big << "2.5" << QValidator::Intermediate << "1";
    QTest::newRow("above max") << qint64(1) << qint64(1) << big << "3000000000" << QValidator::Intermediate << "2147483647";
    QTest::newRow("inside stays") << qint64(1) << qint64(1) << big << "42" << QValidator::Acceptable << "42";
    QTest::newRow("bounds inclusive") << qint64(1) << qint64(1) << big << "2147483647" << QValidator::Acceptable << "2147483647";
    // For integers an empty field falls back to the default, 7, not to the minimum.
    QTest::newRow("empty") << qint64(7) << qint64(-5) << qint64(10) << "" << QValidator::Intermediate << "7";
    QTest::newRow("negative inside") << qint64(0) << qint64(-5) << qint64(10) << "-5" << QValidator::Acceptable << "-5";
    QTest::newRow("negative below") << qint64(0) << qint64(-5) << qint64(10) << "-6" << QValidator::Intermediate << "-5";
    // The parsed 0 of a non-number is judged after the default is written.
    QTest::newRow("no number, range above 0") << qint64(50) << qint64(10) << qint64(100) << "x" << QValidator::Intermediate << "10";
    // The mirror case: the same parsed 0 lies above the range, so the text ends at the maximum -10
    // rather than the default -50.
    QTest::newRow("no number, range below 0") << qint64(-50) << qint64(-100) << qint64(-10) << "x" << QValidator::Intermediate << "-10";
    // 8999999999999999999 is far above 2^53, so the exact text coming back shows the value never
    // passes through a double.
    QTest::newRow("64-bit values") << qint64(0) << qint64(0) << qint64(9000000000000000000LL) << "8999999999999999999" << QValidator::Acceptable << "8999999999999999999";
}

void TestValidators::intLimit()
{
    QFETCH(qint64, def);
    QFETCH(qint64, min);
    QFETCH(qint64, max);
    QFETCH(QString, text);
    QFETCH(QValidator::State, state);
    QFETCH(QString, fixed);

    // The validator is destroyed along with owner at the end of the test.
    QObject owner;
    auto *validator = new ValidatorIntLimit(def, min, max, &owner);
    QCOMPARE(validator->parent(), &owner);

    QString input = text;
    // A nonzero cursor, compared afterwards, shows validate leaves the position alone.
    int pos = 1;
    QCOMPARE(validator->validate(input, pos), state);
    QCOMPARE(input, text); // validate never edits
    QCOMPARE(pos, 1);

    validator->fixup(input);
    QCOMPARE(input, fixed);
}

void TestValidators::doubleLimit_data()
{
    QTest::addColumn<double>("def");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QValidator::State>("state");
    QTest::addColumn<QString>("fixed");

    // Unlike the integer validator, an empty text here is filled with the minimum.
    QTest::newRow("empty -> min, not default") << 1.0 << 0.001 << 1000.0 << "" << QValidator::Intermediate << "0.001";
    QTest::newRow("above max") << 1.0 << 0.001 << 1000.0 << "1000.5" << QValidator::Intermediate << "1000";
    QTest::newRow("inside stays") << 1.0 << 0.001 << 1000.0 << "0.5" << QValidator::Acceptable << "0.5";
    QTest::newRow("bound inclusive") << 1.0 << 0.001 << 1000.0 << "0.001" << QValidator::Acceptable << "0.001";
    QTest::newRow("below min") << 1.0 << 0.001 << 1000.0 << "0.0001" << QValidator::Intermediate << "0.001";
    QTest::newRow("letters, 0 in range -> default") << 5.0 << -10.0 << 10.0 << "abc" << QValidator::Intermediate << "5";
    // Six significant digits give "1.23456e+06", which reads back as exactly 1234560, so the
    // shorter form is enough.
    QTest::newRow("six significant digits") << 0.0 << 0.0 << 1234560.0 << "2e7" << QValidator::Intermediate << "1.23456e+06";
    // Six digits would round the bound past itself, into a text the field
    // refuses again.
    QTest::newRow("maximum needing more digits") << 0.0 << 0.0 << 1234567.0 << "2e7" << QValidator::Intermediate << "1234567";
    // The minimum has seven significant digits; six would write 0.123456, below the minimum.
    QTest::newRow("minimum needing more digits") << 1.0 << 0.1234561 << 1.0 << "0.1" << QValidator::Intermediate << "0.1234561";
    // "-" is no number and 0 lies inside -1..1, so the default is written, rounded by g to six
    // digits.
    QTest::newRow("default written with g") << 0.1234567 << -1.0 << 1.0 << "-" << QValidator::Intermediate << "0.123457";
    // "inf" is read as infinity, above the maximum, so it clamps to 10.
    QTest::newRow("infinity above max") << 1.0 << 0.0 << 10.0 << "inf" << QValidator::Intermediate << "10";
    // nan is handled like letters, giving the default 5.
    QTest::newRow("nan is no number") << 5.0 << -10.0 << 10.0 << "nan" << QValidator::Intermediate << "5";
}

void TestValidators::doubleLimit()
{
    QFETCH(double, def);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(QString, text);
    QFETCH(QValidator::State, state);
    QFETCH(QString, fixed);

    QObject owner;
    auto *validator = new ValidatorDoubleLimit(def, min, max, &owner);
    QCOMPARE(validator->parent(), &owner);

    QString input = text;
    int pos = 0;
    QCOMPARE(validator->validate(input, pos), state);
    QCOMPARE(input, text);

    validator->fixup(input);
    QCOMPARE(input, fixed);
}

// Runs with a QCoreApplication only, as these validators need no widgets.
QTEST_GUILESS_MAIN(TestValidators)
#include "tst_validators.moc"
