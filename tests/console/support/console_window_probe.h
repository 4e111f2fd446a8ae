#pragma once

// What the console windows' tests look at: the last result a console printed
// with its colour, the "Socket error" boxes, and what given loggers write;
// and the simulated supply each test starts.

#include <QColor>
#include <QHostAddress>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "widgets/message_box.h"
#include "console/qconsole.h"
#include "logging/loggers.h"
#include "sim/simulated_supply.h"

namespace probe {

// The colours both console windows give their results.
inline const QColor kOutput(0, 128, 0);
inline const QColor kError(255, 0, 0);

// A loopback port where nothing listens, so a connection is refused.
inline QString refusedPort()
{
    QTcpServer closed;
    if (!closed.listen(QHostAddress::LocalHost))
        return QString();
    const QString port = QString::number(closed.serverPort());
    closed.close();
    return port;
}

struct Printed
{
    QString text;
    QColor color;
};

// The last non-empty paragraph above the prompt paragraph.
inline Printed lastResult(const QConsole &console)
{
    QTextBlock b = console.document()->lastBlock().previous();
    for (; b.isValid(); b = b.previous()) {
        if (!b.text().trimmed().isEmpty())
            break;
    }
    if (!b.isValid())
        return {};
    QColor color;
    for (auto it = b.begin(); !it.atEnd(); ++it) {
        color = it.fragment().charFormat().foreground().color();
        break;
    }
    return {b.text(), color};
}

inline QString lastParagraph(const QConsole &console)
{
    return console.document()->lastBlock().text();
}

// Records every message box in place of showing it (answers OK).
class Boxes
{
public:
    Boxes()
    {
        message_box::hook() = [this](QWidget *parent, QMessageBox::Icon, const QString &title,
                                     const QString &text, QMessageBox::StandardButtons) {
            titles << title;
            texts << text;
            parents << parent;
            return QMessageBox::Ok;
        };
    }
    ~Boxes() { message_box::hook() = nullptr; }
    Boxes(const Boxes &) = delete;
    Boxes &operator=(const Boxes &) = delete;

    QStringList titles;
    QStringList texts;
    QList<QWidget *> parents;
};

// Each test's own simulated supply, with every message box recorded in
// place of being shown (no test may end up in a real modal box). A test
// class derives from it, starts it in `init` and stops it in `cleanup`.
class SupplyWithBoxes
{
protected:
    bool startSupply()
    {
        boxes = std::make_unique<Boxes>();
        sim = std::make_unique<SimulatedSupply>();
        return sim->start();
    }
    void stopSupply()
    {
        sim.reset();
        boxes.reset();
    }

    std::unique_ptr<SimulatedSupply> sim;
    std::unique_ptr<Boxes> boxes;
};

// Everything the given loggers write at trace while it lives.
class LogCapture
{
public:
    LogCapture(std::initializer_list<LoggerPtr> loggers)
        : m_loggers(loggers)
        , m_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(m_text))
    {
        for (const LoggerPtr &l : m_loggers) {
            m_levels.push_back(l->level());
            l->sinks().push_back(m_sink);
            l->set_level(spdlog::level::trace);
        }
    }
    ~LogCapture()
    {
        for (std::size_t i = 0; i < m_loggers.size(); ++i) {
            auto &sinks = m_loggers[i]->sinks();
            sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
            m_loggers[i]->set_level(m_levels[i]);
        }
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QString text() const
    {
        m_sink->flush();
        return QString::fromStdString(m_text.str());
    }

private:
    std::vector<LoggerPtr> m_loggers;
    std::vector<spdlog::level::level_enum> m_levels;
    std::ostringstream m_text;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> m_sink;
};

} // namespace probe
