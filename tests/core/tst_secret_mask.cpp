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
    void forLogMasksWhereverTheWordStands_data();
    void forLogMasksWhereverTheWordStands();
    void streamMask_data();
    void streamMask();
};

void TestSecretMask::maskCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("shown");

    // The secret is everything after the colon up to the line end, so it shows as three stars
    // whatever its length.
    QTest::newRow("password") << "PASSWORD:s3cret" << "PASSWORD:***";
    // The CR ending the line goes with the masked secret, so the shown text differs from the
    // command even in its last character.
    QTest::newRow("password with its CR") << "PASSWORD:s3cret\r" << "PASSWORD:***";
    QTest::newRow("password holding colons") << "PASSWORD:a:b" << "PASSWORD:***";
    // An empty password is masked too, so holdsSecret is true even though nothing secret is there.
    QTest::newRow("empty password") << "PASSWORD:" << "PASSWORD:***";
    // Only a lone "?" is the privilege query and is left as it is.
    QTest::newRow("privilege query") << "PASSWORD:?" << "PASSWORD:?";
    // Unchanged text, CR included, means holdsSecret must be false here.
    QTest::newRow("privilege query with its CR") << "PASSWORD:?\r" << "PASSWORD:?\r";
    // Anything after the "?" makes it a password again: "?x" is masked whole.
    QTest::newRow("password that starts with ?") << "PASSWORD:?x" << "PASSWORD:***";
    QTest::newRow("lower case as completion writes it") << "password:s3cret" << "password:***";
    QTest::newRow("mixed case") << "PassWord:s3cret" << "PassWord:***";
    QTest::newRow("leading blanks") << "  \tpassword:s3cret" << "  \tpassword:***";
    QTest::newRow("lower-case query") << " password:?" << " password:?";
    QTest::newRow("set password") << "SETPSW:s3cret" << "SETPSW:***";
    QTest::newRow("set password, blank") << "setpsw s3cret" << "setpsw ***";
    // Without a separator, the secret starts right after the word: "SetPsw" followed by "3cret"
    // becomes "SetPsw***".
    QTest::newRow("set password, no separator") << "SetPsw3cret" << "SetPsw***";
    QTest::newRow("reset password") << " RESETPSW:s3cret" << " RESETPSW:***";
    // A bare word with nothing after it has no secret, so it stays unchanged.
    QTest::newRow("bare set word") << "SETPSW" << "SETPSW";
    QTest::newRow("bare reset word with its CR") << "resetpsw\r" << "resetpsw\r";
    // Each line is checked on its own, and the newlines between them are kept.
    QTest::newRow("each line on its own") << "VER\npassword:a\nMST\nSETPSW:b"
                                          << "VER\npassword:***\nMST\nSETPSW:***";
    QTest::newRow("word inside a line") << "VER PASSWORD:x" << "VER PASSWORD:***";
    QTest::newRow("reset word inside a line") << "MRI RESETPSW:x" << "MRI RESETPSW:***";
    QTest::newRow("mixed case inside a line") << "echo PAsSwOrd:x" << "echo PAsSwOrd:***";
    QTest::newRow("query inside a line") << "echo PASSWORD:?" << "echo PASSWORD:?";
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
    // holdsSecret is held to the same rule as maskCommand: true exactly when masking changes the
    // text.
    QCOMPARE(secret_mask::maskCommand(command), shown);
    QCOMPARE(secret_mask::holdsSecret(command), shown != command);
}

// A long request is cut for the log, and the password in its head is masked
// wherever the word stands.
void TestSecretMask::forLogCutsAndMasks()
{
    const QString tail = QString(1000, QLatin1Char('x'));
    // The count in the suffix is the length of the input: 23 characters for the prefix and word, 6
    // for the secret, and 1000 for the tail, which gives 1029. The mask swallows the rest of the
    // line, so only the head with "***" stays before the "...".
    const QString logged = secret_mask::forLog("EPICS:CONSOLE:PASSWORD:s3cret" + tail);
    QCOMPARE(logged, QString("EPICS:CONSOLE:PASSWORD:***... (1029 bytes)"));
    QCOMPARE(secret_mask::forLog(QByteArray("EPICS:CONSOLE:PASSWORD:s3cret")),
             QString("EPICS:CONSOLE:PASSWORD:***"));
    const QString plain = QString(300, QLatin1Char('a'));
    // Unmasked text is cut to its first 256 characters, and the full length, 300, is given after
    // them.
    QCOMPARE(secret_mask::forLog(plain), plain.left(256) + "... (300 bytes)");
}

// The log masks the word wherever it stands in a line, inside a word too:
// text glued in front of it (a read cut by a NUL) must not let it through.
void TestSecretMask::forLogMasksWhereverTheWordStands_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged");

    // The mask runs to the line end, so the rest of the sentence goes with the secret; the next
    // line is masked on its own.
    QTest::newRow("after a blank") << "Command PASSWORD:s3cret not found?\nVER setpsw x"
                                   << "Command PASSWORD:***\nVER setpsw ***";
    QTest::newRow("glued to text") << "abPASSWORD:s3cret" << "abPASSWORD:***";
    // As in maskCommand, the CR before the newline is dropped with the secret.
    QTest::newRow("glued, lower case") << "okpassword:s3cret\r\n" << "okpassword:***\n";
    QTest::newRow("glued set word") << "x1SetPsw:s3cret" << "x1SetPsw:***";
    QTest::newRow("glued reset word") << "#RESETPSW s3cret" << "#RESETPSW ***";
    // The first match masks the rest of its line, so the later query goes with it.
    QTest::newRow("a longer word") << "MYPASSWORD:x PASSWORD:?" << "MYPASSWORD:***";
    QTest::newRow("glued query") << "abPASSWORD:?" << "abPASSWORD:?";
    QTest::newRow("glued bare word") << "xSETPSW\r" << "xSETPSW\r";
    QTest::newRow("no word") << "PASS WORD:x SET PSW" << "PASS WORD:x SET PSW";
}

void TestSecretMask::forLogMasksWhereverTheWordStands()
{
    QFETCH(QString, text);
    QFETCH(QString, logged);
    QCOMPARE(secret_mask::forLog(text), logged);
    // The byte form must log the same text. These inputs are ASCII, so UTF-8 gives them unchanged.
    QCOMPARE(secret_mask::forLog(text.toUtf8()), logged);
}

// A connection delivers text in pieces: every character the mask finds
// secret shows as "*", wherever the pieces cut the word or its line.
void TestSecretMask::streamMask_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("masked");

    QTest::newRow("word glued to the piece before")
        << QStringList{"ab", "PASSWORD:s3cret\r\n"} << "abPASSWORD:******\r\n";
    // The mask keeps its state across feeds, so a word split as "abPASS" and "word:s3" is still
    // found, and the secret in the third piece is masked from its first character.
    QTest::newRow("glued word cut in two") << QStringList{"abPASS", "word:s3", "cret\rVER\r"}
                                           << "abPASSword:******\rVER\r";
    QTest::newRow("glued set word, long line before")
        << QStringList{QString(40, 'a'), "SETP", "SW:x\nok"} << QString(40, 'a') + "SETPSW:*\nok";
    QTest::newRow("glued query") << QStringList{"ok\r", "abPASSWORD:?\r"} << "ok\rabPASSWORD:?\r";
    // The newline ends the secret, so the " 1" in the next piece shows in clear.
    QTest::newRow("next line clean") << QStringList{"xPASSWORD:a\nVER", " 1\r"} << "xPASSWORD:*\nVER 1\r";
}

void TestSecretMask::streamMask()
{
    QFETCH(QStringList, pieces);
    QFETCH(QString, masked);

    secret_mask::StreamMask mask;
    QString shown;
    for (const QString &piece : pieces) {
        QString part = piece;
        // Span offsets count within the current piece. Each span is replaced by the same number of
        // stars, so the offsets of later spans in the piece stay valid.
        for (const secret_mask::Span &span : mask.feed(piece))
            part.replace(span.begin, span.end - span.begin, QString(span.end - span.begin, '*'));
        shown += part;
    }
    QCOMPARE(shown, masked);
}

QTEST_GUILESS_MAIN(TestSecretMask)
#include "tst_secret_mask.moc"
