// The password must never be shown or logged in clear, whatever form the
// command has when it is shown.

#include "device/secret_mask.h"

#include <QtTest>

class TestSecretMask : public QObject
{
    Q_OBJECT

private slots:
    void maskCommand_data();
    void maskCommand();
};

void TestSecretMask::maskCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("shown");

    QTest::newRow("password") << "PASSWORD:s3cret" << "PASSWORD:***";
    QTest::newRow("password with its CR") << "PASSWORD:s3cret\r" << "PASSWORD:***";
    QTest::newRow("password holding colons") << "PASSWORD:a:b" << "PASSWORD:***";
    QTest::newRow("empty password") << "PASSWORD:" << "PASSWORD:***";
    QTest::newRow("privilege query") << "PASSWORD:?" << "PASSWORD:?";
    QTest::newRow("privilege query with its CR") << "PASSWORD:?\r" << "PASSWORD:?\r";
    QTest::newRow("password that starts with ?") << "PASSWORD:?x" << "PASSWORD:***";
    QTest::newRow("other command") << "MWI:1.5" << "MWI:1.5";
}

void TestSecretMask::maskCommand()
{
    QFETCH(QString, command);
    QFETCH(QString, shown);
    QCOMPARE(secret_mask::maskCommand(command), shown);
}

QTEST_GUILESS_MAIN(TestSecretMask)
#include "tst_secret_mask.moc"
