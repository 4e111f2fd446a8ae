#pragma once

// A shown console with the prompt and colours its owners give it.

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QHash>
#include <QInputMethodEvent>
#include <QKeySequence>
#include <QTextLayout>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include <algorithm>
#include <memory>

#include "console/qconsole.h"

// Opens what tests reach behind the keys.
class ProbeConsole : public QConsole
{
public:
    using QConsole::QConsole;
    using QConsole::addCommandToHistory;
};

struct ConsoleRig
{
    explicit ConsoleRig(const QString &welcome = QStringLiteral("W"), int width = 600)
        : console(nullptr, welcome)
    {
        console.setCommandColor(QColor(0, 0, 0));
        console.setErrorColor(QColor(255, 0, 0));
        console.setOutputColor(QColor(0, 128, 0));
        console.setPrompt(QStringLiteral(">"), true);
        console.resize(width, 300);
        console.show();
        console.activateWindow();
        console.setFocus();
    }

    // Every paragraph of the document, in order.
    QStringList paragraphs() const
    {
        QStringList all;
        for (QTextBlock b = console.document()->begin(); b.isValid(); b = b.next())
            all.append(b.text());
        return all;
    }

    QString lastParagraph() const { return console.document()->lastBlock().text(); }

    // Column of the text cursor within its paragraph.
    int column() const { return console.textCursor().positionInBlock(); }

    // True when the last paragraph is laid out on more than one screen line.
    bool lastParagraphWraps() const
    {
        const QTextBlock last = console.document()->lastBlock();
        return last.layout() && last.layout()->lineCount() > 1;
    }

    // Runs steps written as "what:argument":
    //   type:TEXT      keys typed one by one
    //   key:NAME       one key as QKeySequence spells it ("Backspace", "Shift+Home", "Ctrl+X")
    //   paste:TEXT     TEXT on the clipboard, then Ctrl+V
    //   result:TEXT    TEXT printed as a complete result
    //   list:A,B       the completion list
    //   select:all     everything from the welcome text to the end, the cursor at the end
    //   click:welcome  a left click on the welcome text
    //   middle:welcome a middle click on the welcome text
    //   line:N         the cursor to the start of screen line N of the last paragraph
    //   para:N         the cursor to the start of the N-th paragraph after the
    //                  prompt's (a long command line is folded into paragraphs)
    //   paraend:N      the cursor to the end of the N-th paragraph after the
    //                  prompt's (0: the prompt's own)
    //   del, cut       the slots of the context menu's Delete and Cut
    //   ime:TEXT       TEXT committed by an input method (a dead key, a
    //                  composed character)
    void run(const QStringList &steps)
    {
        for (const QString &step : steps) {
            const QString what = step.section(QLatin1Char(':'), 0, 0);
            const QString argument = step.section(QLatin1Char(':'), 1);
            if (what == QLatin1String("type")) {
                type(argument);
            } else if (what == QLatin1String("key")) {
                const QKeySequence sequence(argument);
                const int combined = sequence[0];
                QTest::keyClick(&console, Qt::Key(combined & ~Qt::KeyboardModifierMask),
                                Qt::KeyboardModifiers(combined & Qt::KeyboardModifierMask));
            } else if (what == QLatin1String("paste")) {
                QApplication::clipboard()->setText(argument);
                key(Qt::Key_V, Qt::ControlModifier);
            } else if (what == QLatin1String("list")) {
                console.setCommandList(argument.split(QLatin1Char(',')));
            } else if (what == QLatin1String("result")) {
                console.printCommandExecutionResults(argument);
            } else if (what == QLatin1String("select")) {
                QTextCursor cursor(console.document());
                cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
                console.setTextCursor(cursor);
            } else if (what == QLatin1String("click") || what == QLatin1String("middle")) {
                const QTextCursor at(console.document()->firstBlock());
                const QPoint point = console.cursorRect(at).center() + QPoint(2, 0);
                QTest::mouseClick(console.viewport(),
                                  what == QLatin1String("click") ? Qt::LeftButton : Qt::MiddleButton,
                                  Qt::NoModifier, point);
            } else if (what == QLatin1String("line")) {
                const QTextBlock last = console.document()->lastBlock();
                QTextCursor cursor(last);
                cursor.setPosition(last.position() + last.layout()->lineAt(argument.toInt()).textStart());
                console.setTextCursor(cursor);
            } else if (what == QLatin1String("para") || what == QLatin1String("paraend")) {
                const QTextBlock block = promptBlock(argument.toInt());
                QTextCursor cursor(block);
                if (what == QLatin1String("paraend"))
                    cursor.movePosition(QTextCursor::EndOfBlock);
                console.setTextCursor(cursor);
            } else if (what == QLatin1String("ime")) {
                QInputMethodEvent commit;
                commit.setCommitString(argument);
                QCoreApplication::sendEvent(&console, &commit);
            } else if (what == QLatin1String("del")) {
                console.del();
            } else if (what == QLatin1String("cut")) {
                console.cut();
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            }
        }
    }

    // The paragraph `n` places after the last one that starts with the prompt.
    QTextBlock promptBlock(int n) const
    {
        QTextBlock block = console.document()->lastBlock();
        while (block.isValid() && !block.text().startsWith(console.prompt()))
            block = block.previous();
        for (int i = 0; i < n && block.isValid(); ++i)
            block = block.next();
        return block;
    }

    // The length of the longest paragraph from the last prompt on.
    int longestZoneParagraph() const
    {
        int longest = 0;
        for (QTextBlock b = promptBlock(0); b.isValid(); b = b.next())
            longest = std::max(longest, b.length() - 1);
        return longest;
    }

    void type(const QString &text) { QTest::keyClicks(&console, text); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(&console, key, modifiers);
    }

    ProbeConsole console;
};
