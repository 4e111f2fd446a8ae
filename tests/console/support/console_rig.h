#pragma once

// A shown console with the prompt and colours its owners give it, and a
// look at what the console logs.

#include <QColor>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include <memory>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "console/qconsole.h"
#include "logging/loggers.h"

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

    void type(const QString &text) { QTest::keyClicks(&console, text); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(&console, key, modifiers);
    }

    QConsole console;
};

// Everything `consoleLogger` writes at trace while it lives.
class ConsoleLogCapture
{
public:
    ConsoleLogCapture()
        : m_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(m_text))
    {
        consoleLogger->sinks().push_back(m_sink);
        consoleLogger->set_level(spdlog::level::trace);
    }
    ~ConsoleLogCapture()
    {
        auto &sinks = consoleLogger->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
        consoleLogger->set_level(spdlog::level::info);
    }
    ConsoleLogCapture(const ConsoleLogCapture &) = delete;
    ConsoleLogCapture &operator=(const ConsoleLogCapture &) = delete;

    QString text() const
    {
        m_sink->flush();
        return QString::fromStdString(m_text.str());
    }

private:
    std::ostringstream m_text;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> m_sink;
};
