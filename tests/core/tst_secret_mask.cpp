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
    void forLogCutsAndMasks();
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
    QTest::newRow("lower case as completion writes it") << "password:s3cret" << "password:***";
    QTest::newRow("mixed case") << "PassWord:s3cret" << "PassWord:***";
    QTest::newRow("leading blanks") << "  \tpassword:s3cret" << "  \tpassword:***";
    QTest::newRow("lower-case query") << " password:?" << " password:?";
    QTest::newRow("set password") << "SETPSW:s3cret" << "SETPSW:***";
    QTest::newRow("set password, blank") << "setpsw s3cret" << "setpsw ***";
    QTest::newRow("set password, no separator") << "SetPsw3cret" << "SetPsw***";
    QTest::newRow("reset password") << " RESETPSW:s3cret" << " RESETPSW:***";
    QTest::newRow("bare set word") << "SETPSW" << "SETPSW";
    QTest::newRow("bare reset word with its CR") << "resetpsw\r" << "resetpsw\r";
    QTest::newRow("each line on its own") << "VER\npassword:a\nMST\nSETPSW:b"
                                          << "VER\npassword:***\nMST\nSETPSW:***";
    QTest::newRow("word inside a line") << "VER PASSWORD:x" << "VER PASSWORD:x";
    QTest::newRow("after a command prefix") << "EPICS:CONSOLE:PASSWORD:s3cret"
                                            << "EPICS:CONSOLE:PASSWORD:***";
    QTest::newRow("after a prefix, lower case, blank")
        << "EPICS:CONSOLE: password:s3cret\r" << "EPICS:CONSOLE: password:***";
    QTest::newRow("set word after a prefix") << "EPICS:CONSOLE:SETPSW s3cret"
                                             << "EPICS:CONSOLE:SETPSW ***";
    QTest::newRow("query after a prefix") << "EPICS:CONSOLE:PASSWORD:?" << "EPICS:CONSOLE:PASSWORD:?";
    QTest::newRow("after a shell prompt") << "epics> PASSWORD:s3cret" << "epics> PASSWORD:***";
    QTest::newRow("line of a log") << "#EPICS:LOG:ok\nEPICS:CONSOLE:PASSWORD:ab\n"
                                   << "#EPICS:LOG:ok\nEPICS:CONSOLE:PASSWORD:***\n";
    QTest::newRow("other command") << "MWI:1.5" << "MWI:1.5";
}

void TestSecretMask::maskCommand()
{
    QFETCH(QString, command);
    QFETCH(QString, shown);
    QCOMPARE(secret_mask::maskCommand(command), shown);
    QCOMPARE(secret_mask::holdsSecret(command), shown != command);
}

// A long request is cut for the log, and the password in its head is masked
// wherever the word stands.
void TestSecretMask::forLogCutsAndMasks()
{
    const QString tail = QString(1000, QLatin1Char('x'));
    const QString logged = secret_mask::forLog("EPICS:CONSOLE:PASSWORD:s3cret" + tail);
    QCOMPARE(logged, QString("EPICS:CONSOLE:PASSWORD:***... (1029 bytes)"));
    QCOMPARE(secret_mask::forLog(QByteArray("EPICS:CONSOLE:PASSWORD:s3cret")),
             QString("EPICS:CONSOLE:PASSWORD:***"));
    // The log masks the word wherever it starts a word; a longer word is not it.
    QCOMPARE(secret_mask::forLog(QString("Command PASSWORD:s3cret not found?\nVER setpsw x")),
             QString("Command PASSWORD:***\nVER setpsw ***"));
    QCOMPARE(secret_mask::forLog(QString("MYPASSWORD:x PASSWORD:?")), QString("MYPASSWORD:x PASSWORD:?"));
    const QString plain = QString(300, QLatin1Char('a'));
    QCOMPARE(secret_mask::forLog(plain), plain.left(256) + "... (300 bytes)");
}

QTEST_GUILESS_MAIN(TestSecretMask)
#include "tst_secret_mask.moc"
