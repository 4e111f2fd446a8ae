// About and change-log windows, and the change-log text's format.
#include <QtTest>

#include <QDesktopServices>
#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextList>

#include "app/aboutdialog.h"
#include "app/changelog.h"
#include "app/sw_changelog.h"
#include "app/version.h"

namespace {

// One parsed change-log release, built by parseChangeLog and compared row by row in
// changeLogEntries.
struct Entry
{
    QString version;
    QString date;
    // Each element is a section heading and its item count joined by a space, in text order;
    // changeLogEntries joins them with ", " to compare with its table.
    QStringList sections; // "Kind count"
};

// Parses the change-log text strictly; on the first line that breaks the
// format, returns the line number (1-based) and a reason in `error`.
QList<Entry> parseChangeLog(const QString& text, QString& error)
{
    // Filled as entries finish, so a failure hands back the entries completed before it.
    QList<Entry> entries;
    const QStringList lines = text.split('\n');
    auto fail = [&](int i, const QString& why) {
        error = QString("line %1 (%2): %3").arg(i + 1).arg(lines.value(i), why);
        // The lambda's return lets each check write "return fail(...)", so the function returns
        // the partial list and the caller sees the error only through `error`.
        return entries;
    };
    // Text must begin with "\n": split then gives an empty first element. Fewer than three
    // elements means no room for any content, e.g. "\n" splits to two empty strings.
    if (lines.size() < 3 || !lines.first().isEmpty())
        return fail(0, "must start with an empty line");
    // A trailing "\n" makes split end with an empty element; any text after the last line feed
    // lands here instead.
    if (!lines.last().isEmpty())
        return fail(lines.size() - 1, "must end with a line feed");

    // Capture 1 is the version (digits, capitals, dots, dashes); captures 2, 3 and 4 are day,
    // month and year, with a one- or two-digit day allowed here and narrowed below.
    const QRegularExpression heading(R"(^## \[([0-9A-Z.\-]+)\] - (\d{1,2})/(\d{2})/(\d{4})$)");
    // An item is "- ", a non-space, then anything, ending in ';' or '.'; which of the two is
    // checked against its position further down.
    const QRegularExpression item(R"(^- \S.*[;.]$)");
    // Index 0 is the required empty line, so parsing starts at the first marker line.
    int i = 1;
    // All indices below stay under `end`, so the final empty element is never taken as a separator
    // or item.
    const int end = lines.size() - 1; // index of the empty string after the last "\n"
    while (i < end) {
        // The previous entry's section loop stops on the first line that is not an item, so here
        // that line and the next must both be empty before the marker.
        if (!entries.isEmpty()) {
            if (i + 1 >= end || !lines[i].isEmpty() || !lines[i + 1].isEmpty())
                return fail(i, "two empty lines must separate entries");
            // Skips both empty lines and lands on the next entry's marker line.
            i += 2;
        }
        // Each entry opens with exactly 23 '#' on its own line; 22 or 24 both fail.
        if (lines[i] != QString(23, '#'))
            return fail(i, "entry must start with 23 '#'");
        ++i;
        // value() instead of [] because a marker line may be the last real line; the empty string
        // then fails the heading match.
        const auto m = heading.match(lines.value(i));
        if (!m.hasMatch())
            return fail(i, "bad heading");
        // Only this one listed heading keeps a single-digit day; any other one-digit day fails.
        if (m.captured(2).size() == 1 && lines[i] != "## [1.3.2] - 9/11/2017")
            return fail(i, "day must have two digits");
        // The date is rebuilt from the captures as written, so a one-digit day stays one digit,
        // matching the table row in changeLogEntries.
        Entry entry{m.captured(1), m.captured(2) + "/" + m.captured(3) + "/" + m.captured(4), {}};
        ++i;
        // One pass per "### " section of the current entry; it leaves by break after the last
        // section, or by fail.
        forever {
            if (!lines.value(i).startsWith("### "))
                return fail(i, "section heading expected");
            const QString kind = lines[i].mid(4);
            ++i;
            int items = 0;
            while (i < end && lines[i].startsWith("- ")) {
                // Every line starting "- " must also satisfy the item pattern, e.g. "- Current
                // ramp" without end punctuation fails here.
                if (!item.match(lines[i]).hasMatch())
                    return fail(i, "bad item");
                // An item is last when the following line, if any before `end`, is not another
                // item.
                const bool last = !(i + 1 < end && lines[i + 1].startsWith("- "));
                // Checks the wrong ending: a last item ending ';' fails, and a non-last item
                // ending '.' fails; the item pattern already limits the end to these two.
                if (lines[i].endsWith(last ? ";" : "."))
                    return fail(i, last ? "last item must end with '.'" : "item must end with ';'");
                ++items;
                ++i;
            }
            if (items == 0)
                return fail(i, "section without items");
            entry.sections << kind + " " + QString::number(items);
            // One empty line then "###": another section of this entry.
            if (i + 1 < end && lines[i].isEmpty() && lines[i + 1].startsWith("### ")) {
                // Steps over the single empty line; continue then demands "### " at the new index.
                // Two empty lines fall through to break and the entry separator check.
                ++i;
                continue;
            }
            break;
        }
        // An entry counts only after at least one valid section.
        entries << entry;
    }
    // On success `error` is left as passed in, so callers pass an empty string and test it for
    // emptiness.
    return entries;
}

// Receives links that QDesktopServices would hand to the desktop; `open` is a slot because
// setUrlHandler names it by string.
class LinkCatcher : public QObject
{
    Q_OBJECT
public:
    // Every URL delivered, in order; one click should add exactly one.
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

} // namespace

// The change log is parsed once in initTestCase; every changeLog test reads the shared `entries`.
class TestAbout : public QObject
{
    Q_OBJECT

    QList<Entry> entries;

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(images);
        QString error;
        // A parse failure stops the whole class here, since the entry tests depend on this list.
        entries = parseChangeLog(QString::fromUtf8(SW_CHANGELOG), error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void aboutHeadingAndYear()
    {
        AboutDialog about(nullptr);
        QCOMPARE(about.windowTitle(), QString("About"));
        // The heading is built from the name and version macros, so it follows them with no edits
        // to this test.
        QVERIFY(about.html().startsWith("<h2><strong>" SW_NAME " v" SW_VERSION "</strong></h2>"));
        // No placeholder survived the replacements.
        QVERIFY(!about.html().contains("&lt;"));
        auto* browser = about.findChild<QTextBrowser*>("textBrowser");
        QVERIFY(browser);
        const QString shown = browser->toPlainText();
        // Plain text drops the HTML tags, so the heading becomes the first line.
        QVERIFY(shown.startsWith("Pelmora v1.5.8-ORLA\n"));
        // section('\n', 1, 1) is the second line only; the year is not searched elsewhere.
        QVERIFY(shown.section('\n', 1, 1).contains("Copyright \u00a9 2020"));
        // Any "SW_" left in the shown text would be a macro name that was never replaced.
        QVERIFY(!shown.contains("SW_"));
        auto* logo = about.findChild<QLabel*>("Norvato_logo");
        QVERIFY(logo);
        // Equal minimum and maximum sizes pin the logo's size in any layout.
        QCOMPARE(logo->minimumSize(), QSize(295, 89));
        QCOMPARE(logo->maximumSize(), QSize(295, 89));
        QVERIFY(logo->hasScaledContents());
        // A null pixmap would mean the image resource was not loaded; Q_INIT_RESOURCE(images) in
        // initTestCase registers it.
        QVERIFY(!logo->pixmap(Qt::ReturnByValue).isNull());
    }

    // The model list shows four bullets; the licence three justified paragraphs.
    void aboutModelsAndLicence()
    {
        AboutDialog about(nullptr);
        const QTextDocument* doc = about.findChild<QTextBrowser*>("textBrowser")->document();
        QStringList bullets, justified;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            // Only blocks belonging to a list are taken as bullets; the expected order is the
            // document order.
            if (b.textList())
                bullets << b.text().trimmed();
            // Alignment is a flag set, so the justify bit is tested rather than compared for
            // equality.
            if (b.blockFormat().alignment() & Qt::AlignJustify)
                justified << b.text().left(20);
        }
        QCOMPARE(bullets, (QStringList{"KORV-MX - all variants", "KORV-MX-Q - all variants",
                                       "KORV-MX-3T4 - all variants", "TELU - all variants"}));
        QCOMPARE(justified, (QStringList{"Permission is hereby", "The above copyright ", "THE SOFTWARE IS PROV"}));
        // Checks that the escaped quotes came through as plain quotes in the shown text.
        QVERIFY(doc->toPlainText().contains("(the \"Software\")"));
    }

    // Links go to the desktop, never open inside the window.
    void aboutLinksOpenOutside_data()
    {
        QTest::addColumn<QString>("anchorText");
        QTest::addColumn<QString>("scheme");
        // Each row gives visible link text and the URL scheme its click must produce.
        QTest::newRow("web site") << "www.norvato.example" << "https";
        QTest::newRow("mail") << "support@norvato.example" << "mailto";
    }
    void aboutLinksOpenOutside()
    {
        QFETCH(QString, anchorText);
        QFETCH(QString, scheme);
        LinkCatcher catcher;
        // Registered before the dialog exists, so no click can reach the real desktop handler.
        QDesktopServices::setUrlHandler(scheme, &catcher, "open");

        AboutDialog about(nullptr);
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        auto* browser = about.findChild<QTextBrowser*>("textBrowser");
        QTextCursor found = browser->document()->find(anchorText);
        QVERIFY(!found.isNull());
        QTextCursor inside(browser->document());
        // Two characters into the anchor keeps the click point off the link's boundary, where the
        // neighbouring plain text could be hit.
        inside.setPosition(found.selectionStart() + 2);
        browser->setTextCursor(inside);
        // Scrolls so the cursor rectangle, and so the click point, lies inside the viewport.
        browser->ensureCursorVisible();
        const QPoint at = browser->cursorRect(inside).center();
        // QTextBrowser handles mouse events on its viewport, not on the widget itself.
        QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, at);

        // Unset before the checks, since a failing QCOMPARE returns at once and would skip this
        // line.
        QDesktopServices::unsetUrlHandler(scheme);
        QCOMPARE(catcher.urls.size(), 1);
        QCOMPARE(catcher.urls.first().scheme(), scheme);
        // An empty source shows the browser did not navigate to the link itself.
        QVERIFY(browser->source().isEmpty());
        QVERIFY(browser->toPlainText().startsWith("Pelmora v"));
    }

    void changeLogShowsTextUnchanged()
    {
        ChangeLog log(nullptr);
        QCOMPARE(log.windowTitle(), QString("Changelog"));
        auto* browser = log.findChild<QTextBrowser*>("textBrowser");
        QVERIFY(browser);
        // The browser shows the macro text as plain text, with no markdown rendering or edits.
        QCOMPARE(browser->toPlainText(), QString::fromUtf8(SW_CHANGELOG));
        QVERIFY(browser->toPlainText().startsWith("\n#######################\n## [1.5.8-ORLA] - 10/04/2019\n### Added\n"));

        // A small window makes the text overflow, so the scroll bar has a range to move in.
        log.resize(400, 200);
        log.show();
        QVERIFY(QTest::qWaitForWindowExposed(&log));
        // Scrolled to the top first, so a later value above 0 proves the slot scrolled.
        browser->verticalScrollBar()->setValue(0);
        log.onScrollbarLimitsChanged();
        // characterCount counts a final paragraph separator, so count - 1 is the last position a
        // cursor can take, the end of the text.
        QCOMPARE(browser->textCursor().position(), browser->document()->characterCount() - 1);
        QVERIFY(!browser->textCursor().hasSelection());
        QVERIFY(browser->verticalScrollBar()->value() > 0);
        // The cursor at the end is within the visible area after the scroll.
        QVERIFY(browser->viewport()->rect().contains(browser->cursorRect()));
    }

    void changeLogEntries_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("sections");
        // Rows are newest first, in the order parseChangeLog returns entries; the section text
        // lists kinds in text order with their item counts.
        const char* table[][3] = {
            {"1.5.8-ORLA", "10/04/2019", "Added 1, Fixed 1"},
            {"1.5.8", "10/04/2019", "Added 1, Fixed 1"},
            {"1.5.7", "24/03/2019", "Added 2, Removed 1"},
            {"1.5.6", "18/12/2018", "Changed 1, Fixed 1"},
            {"1.5.5", "11/12/2018", "Added 3, Changed 3, Fixed 1"},
            {"1.5.4", "08/11/2018", "Fixed 2"},
            {"1.5.3", "24/10/2018", "Added 2"},
            {"1.5.2", "22/10/2018", "Changed 1, Fixed 2"},
            {"1.5.1", "17/10/2018", "Changed 1"},
            {"1.5.0", "16/10/2018", "Added 5, Fixed 3, Changed 3, Updated 2"},
            {"1.4.11", "28/09/2018", "Added 1, Updates 1"},
            {"1.4.10", "10/09/2018", "Updated 2"},
            {"1.4.9", "29/06/2018", "Added 1"},
            {"1.4.8", "05/06/2018", "Fixed 2"},
            {"1.4.7", "08/05/2018", "Removed 1, Fixed 3"},
            {"1.4.6", "03/05/2018", "Added 1"},
            {"1.4.5", "26/04/2018", "Added 1, Updated 1, Fixed 1"},
            {"1.4.4", "24/04/2018", "Added 1, Fixed 4, Updated 1"},
            {"1.4.3", "05/04/2018", "Fixed 1"},
            {"1.4.2", "04/04/2018", "Fixed 1"},
            {"1.4.1", "22/03/2018", "Added 1, Fixed 2"},
            {"1.4.0", "20/03/2018", "Added 2, Removed 1, Updated 2"},
            {"1.3.6", "20/12/2017", "Added 2, Fixed 9, Removed 1"},
            {"1.3.5", "12/12/2017", "Added 4, Fixed 5, Updates 2, Removed 1"},
            {"1.3.4", "20/11/2017", "Fixed 2"},
            {"1.3.3", "14/11/2017", "Added 1, Fixed 2"},
            {"1.3.2", "9/11/2017", "Added 1, Fixed 2"},
            {"1.3.1", "18/10/2017", "Fixed 1"},
            {"1.3.0", "17/10/2017", "Added 3, Changed 1, Fixed 3, Updated 1"},
            {"1.2.3", "25/08/2017", "Fixed 1"},
            {"1.2.2", "23/08/2017", "Fixed 2"},
            {"1.2.1", "21/08/2017", "Fixed 1"},
            {"1.2.0", "21/08/2017", "Added 1"},
            {"1.1.0", "01/08/2017", "Added 2, Fixed 1"},
            {"1.0.37", "21/06/2017", "Fixed 1"},
            {"1.0.36", "30/05/2017", "Changed 1"},
            {"1.0.35", "12/05/2017", "Fixed 2"},
        };
        int i = 0;
        for (const auto& row : table) {
            // The version doubles as the row name; `i` is the row's position in `entries`.
            QTest::newRow(row[0]) << i << row[0] << row[1] << row[2];
            ++i;
        }
        // A text with more entries than the releases above is wrong too.
        QTest::newRow("nothing after the oldest release") << i << "" << "" << "";
    }
    void changeLogEntries()
    {
        QFETCH(int, index);
        QFETCH(QString, version);
        QFETCH(QString, date);
        QFETCH(QString, sections);
        // The closing row carries an empty version; every other row has a real one.
        if (version.isEmpty()) {
            QVERIFY2(index >= entries.size(), "unexpected entry after the oldest release");
            return;
        }
        // Fails instead of indexing past the end when the text holds fewer entries than the table.
        QVERIFY(index < entries.size());
        QCOMPARE(entries[index].version, version);
        QCOMPARE(entries[index].date, date);
        QCOMPARE(entries[index].sections.join(", "), sections);
    }

    void changeLogNewestIsThisVersion()
    {
        QVERIFY(!entries.isEmpty());
        QCOMPARE(entries.first().version, QString(SW_VERSION));
        // The two newest entries carry the same notes.
        const QString text = QString::fromUtf8(SW_CHANGELOG);
        // Split on the marker line: blocks[0] is the leading "\n", blocks[1] the newest entry and
        // blocks[2] the next.
        const QStringList blocks = text.split(QString(23, '#') + "\n");
        QVERIFY(blocks.size() > 2);
        // section('\n', 1) drops the heading line with version and date, so only the notes are
        // compared.
        QCOMPARE(blocks[1].section('\n', 1), blocks[2].section('\n', 1));
    }

    // The parser itself must reject the faults it is meant to catch.
    void changeLogParserRejects_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // Each row replaces `from` with `to` in the real text; `from` carries enough context to be
        // found.
        QTest::newRow("last item ends with ';'") << "- Slew-rate fields no longer lose their value after a reconnection.\n\n\n#######################\n## [1.5.8]"
                                                 << "- Slew-rate fields no longer lose their value after a reconnection;\n\n\n#######################\n## [1.5.8]";
        // "\n\n\n" is the end of the last item line plus two empty lines; removing one leaves a
        // single empty line between entries.
        QTest::newRow("one empty line between entries") << "\n\n\n#######################\n## [1.5.8]" << "\n\n#######################\n## [1.5.8]";
        QTest::newRow("22 '#'") << "\n#######################\n## [1.5.7]" << "\n######################\n## [1.5.7]";
        // `from` is found at the text's very start, so dropping its first "\n" removes the
        // required leading empty line.
        QTest::newRow("no leading empty line") << "\n#######################\n## [1.5.8-ORLA]" << "#######################\n## [1.5.8-ORLA]";
        QTest::newRow("no item end") << "- Current ramp with slew rate." << "- Current ramp with slew rate";
    }
    void changeLogParserRejects()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QString text = QString::fromUtf8(SW_CHANGELOG);
        // Guards the row: without a match the text would parse unchanged and the check below would
        // test nothing.
        QVERIFY(text.contains(from));
        // Only the first occurrence is replaced.
        text.replace(text.indexOf(from), from.size(), to);
        QString error;
        parseChangeLog(text, error);
        // Only a non-empty error is required; the partial list returned is ignored.
        QVERIFY(!error.isEmpty());
    }
};

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
