// The console widget: the edit zone, commands handed to the owner, printed
// results and the lock between them.

#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QtTest>

#include "support/console_rig.h"

Q_DECLARE_METATYPE(QConsole::ResultType)

class TestQConsole : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void returnHandsOverTheCommand();
    void results_data();
    void results();
};

// The welcome text and an empty paragraph, then the prompt on the last one.
void TestQConsole::construction()
{
    QConsole bare(nullptr, QStringLiteral("W"));
    QCOMPARE(bare.toPlainText(), QStringLiteral("W\n"));
    QVERIFY(!bare.isLocked());

    ConsoleRig rig;
    QCOMPARE(rig.paragraphs(), (QStringList{"W", ">"}));
    rig.type("VER");
    QCOMPARE(rig.lastParagraph(), QStringLiteral(">VER"));

    // What a form builds: the consoles' shared welcome text.
    QConsole fromForm(nullptr);
    QCOMPARE(QConsole::defaultWelcomeText().size(), 148);
    QCOMPARE(fromForm.toPlainText(), QConsole::defaultWelcomeText() + "\n");
}

void TestQConsole::returnHandsOverTheCommand()
{
    ConsoleRig rig;
    QSignalSpy exec(&rig.console, &QConsole::execCommand);
    rig.type("VER");
    rig.key(Qt::Key_Return);
    QCOMPARE(exec.count(), 1);
    QCOMPARE(exec.at(0).at(0).toString(), QStringLiteral("VER"));
    QVERIFY(rig.console.isLocked());
    QCOMPARE(rig.lastParagraph(), QStringLiteral(">VER"));

    // Locked: keys are dropped until a result ends the command.
    rig.type("X");
    rig.key(Qt::Key_Return);
    QCOMPARE(rig.lastParagraph(), QStringLiteral(">VER"));
    QCOMPARE(exec.count(), 1);

    rig.console.printCommandExecutionResults("1.0");
    QVERIFY(!rig.console.isLocked());
    rig.type("MST");
    rig.key(Qt::Key_Enter);
    QCOMPARE(exec.count(), 2);
    QCOMPARE(exec.at(1).at(0).toString(), QStringLiteral("MST"));
}

void TestQConsole::results_data()
{
    QTest::addColumn<QString>("result");
    QTest::addColumn<QConsole::ResultType>("type");
    QTest::addColumn<QStringList>("tail");      // the last paragraphs after ">VER"
    QTest::addColumn<QColor>("color");          // of the result's first character
    QTest::addColumn<bool>("locked");

    const QColor green(0, 128, 0);
    QTest::newRow("complete") << "1.0" << QConsole::Complete << QStringList{"1.0", "", ">"} << green
                              << false;
    QTest::newRow("complete with its line feed")
        << "1.0\n" << QConsole::Complete << QStringList{"1.0", ">"} << green << false;
    QTest::newRow("error") << "Socket error" << QConsole::Error
                           << QStringList{"Socket error", "", ">"} << QColor(255, 0, 0) << false;
    QTest::newRow("partial") << "part" << QConsole::Partial << QStringList{"part"} << green << true;
    QTest::newRow("tags shown as they came")
        << "<b>x</b>\ny" << QConsole::Complete << QStringList{"<b>x</b>", "y", "", ">"} << green
        << false;
}

void TestQConsole::results()
{
    QFETCH(QString, result);
    QFETCH(QConsole::ResultType, type);
    QFETCH(QStringList, tail);
    QFETCH(QColor, color);
    QFETCH(bool, locked);

    ConsoleRig rig;
    rig.type("VER");
    rig.key(Qt::Key_Return);
    rig.console.printCommandExecutionResults(result, type);

    const QStringList all = rig.paragraphs();
    QCOMPARE(all.mid(all.indexOf(">VER") + 1), tail);
    QCOMPARE(rig.console.isLocked(), locked);

    const QTextBlock first = rig.console.document()->findBlockByNumber(all.indexOf(">VER") + 1);
    QTextCursor at(first);
    at.movePosition(QTextCursor::Right);
    QCOMPARE(at.charFormat().foreground().color(), color);
    QCOMPARE(first.text(), tail.first());
}

QTEST_MAIN(TestQConsole)
#include "tst_qconsole.moc"
