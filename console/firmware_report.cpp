#include "console/firmware_report.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// The report keeps its last characters only: a supply that floods the upload
// port would otherwise grow it without end. Trimmed by a quarter more than
// needed, so that the front is cut once in many pieces, not for each one.
constexpr int MAX_REPORT_CHARS = 2 * 1024 * 1024;
// A line of the report longer than this goes on in the next line of the
// browser: the browser lays out a whole line again at each append, and a
// line of a million characters would hold the window for seconds.
constexpr int MAX_REPORT_LINE_CHARS = 2000;
// Marks the report's last line when a carriage return at the very end of an
// append opened it: a line feed that starts the next append completes that
// CR LF instead of ending one more (empty) line. Kept on the block itself, so
// clearing the report forgets it.
constexpr int OPENED_BY_CR = 1;

} // namespace

void appendFirmwareReport(QTextBrowser *browser, const QString &str)
{
    QTextDocument *report = browser->document();
    const QTextBlock last = report->lastBlock();
    const bool crPending = last.userState() == OPENED_BY_CR && last.length() == 1;
    const QStringView rest = crPending && str.startsWith(QLatin1Char('\n'))
            ? QStringView(str).mid(1) : QStringView(str);

    // Long lines go on in the next line of the browser, which looks the same
    // as its own wrapping but keeps each append's layout short. Every
    // character that QTextCursor takes as a line end counts as one.
    QString text;
    text.reserve(rest.size() + rest.size() / MAX_REPORT_LINE_CHARS + 1);
    int lineLength = last.length() - 1;
    for (const QChar c : rest) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator) {
            lineLength = 0;
        } else if (lineLength >= MAX_REPORT_LINE_CHARS) {
            text += QLatin1Char('\n');
            lineLength = 1;
        } else {
            ++lineLength;
        }
        text += c;
    }

    // The report always grows at its end, even if the operator clicked
    // somewhere into it.
    browser->moveCursor(QTextCursor::End);
    browser->insertPlainText(text);
    report->lastBlock().setUserState(text.endsWith(QLatin1Char('\r')) ? OPENED_BY_CR : -1);
    const int excess = report->characterCount() - MAX_REPORT_CHARS;
    if (excess > 0) {
        // Whole lines go from the front.
        const int target = qMin(excess + MAX_REPORT_CHARS / 4, report->characterCount() - 1);
        const QTextBlock cut = report->findBlock(target);
        QTextCursor front(report);
        front.setPosition(cut.isValid() && cut.position() > 0 ? cut.position() : target,
                          QTextCursor::KeepAnchor);
        front.removeSelectedText();
    }
    QScrollBar *bar = browser->verticalScrollBar();
    bar->setValue(bar->maximum());
    browser->repaint();
}
