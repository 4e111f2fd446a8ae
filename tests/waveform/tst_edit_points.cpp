// The points editor inside a generator window: the table it builds from the
// global point lists, and what each edit does to the lists, the rows and the
// plot.

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QtTest>
#include <qcustomplot.h>

#include "support/generator_fixture.h"
#include "waveform/editpoints.h"
#include "waveform/signal_descriptor.h"
#include "waveform/signalgenerator.h"

using Doubles = QVector<double>;

namespace {

// Lists every row as "x|y", including the trailing entry row, which reads "|" while it is empty.
QStringList rowTexts(QTableWidget *table)
{
    QStringList rows;
    for (int r = 0; r < table->rowCount(); ++r)
        rows << table->item(r, 0)->text() + "|" + table->item(r, 1)->text();
    return rows;
}

} // namespace

class TestEditPoints : public QObject
{
    Q_OBJECT

private:
    // Rebuilt for each test, so no window state carries over.
    std::unique_ptr<SignalGenerator> generator;
    EditPoints *editor = nullptr;
    QTableWidget *table = nullptr;

    // Graph 1 of the plot holds one marker per stored point.
    QCPGraph *markers() { return generator->findChild<QCustomPlot *>("widgetPlot")->graph(1); }

private slots:
    void init()
    {
        // The editor and the generator read the global lists, so they are reset before the
        // generator is built.
        resetUserPoints();
        generator.reset(new SignalGenerator);
        editor = generator->findChild<EditPoints *>();
        QVERIFY(editor);
        table = editor->findChild<QTableWidget *>("tableWidget");
        QVERIFY(table);
    }
    void cleanup() { generator.reset(); }

    // The table stays empty until the editor is first shown; each show rebuilds it from the lists.
    void builtOnShow()
    {
        QCOMPARE(editor->parentWidget(), generator.get());
        QCOMPARE(editor->windowTitle(), QString("Edit Points"));
        QCOMPARE(editor->size(), QSize(320, 500));
        QCOMPARE(table->columnCount(), 2);
        QCOMPARE(table->rowCount(), 0);
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QString("time [s]"));
        // The generator gave its unit when it first drew.
        QCOMPARE(table->horizontalHeaderItem(1)->text(), QString("amplitude [A]"));
        QCOMPARE(table->verticalHeader()->width(), 40);

        editor->show();
        QCOMPARE(rowTexts(table), QStringList({"0|0", "0.1|0.5", "0.5|0.5", "1|0", "|"}));
        // Shown again after an edit of the lists elsewhere: rebuilt from them.
        editor->hide();
        pointsX = {1e-7, 123.4567};
        pointsY = {2, 3};
        editor->show();
        // Cells show six significant digits: 1e-7 becomes "1e-07" and 123.4567 becomes "123.457".
        QCOMPARE(rowTexts(table), QStringList({"1e-07|2", "123.457|3", "|"}));
    }

    // Without a generator there is no unit, so the header has none until one is set; a set unit
    // follows a single space.
    void headerBeforeAnyUnit()
    {
        EditPoints alone(nullptr);
        QCOMPARE(alone.findChild<QTableWidget *>()->horizontalHeaderItem(1)->text(),
                 QString("amplitude"));
        alone.setAmplitudeUnit("[V]");
        QCOMPARE(alone.findChild<QTableWidget *>()->horizontalHeaderItem(1)->text(),
                 QString("amplitude [V]"));
    }

    // Each edit is "row,column,text", applied in order as the operator
    // would type them.
    void edits_data()
    {
        QTest::addColumn<QStringList>("edits");
        QTest::addColumn<Doubles>("x");
        QTest::addColumn<Doubles>("y");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("boxes");
        const Doubles x0 = {0, 0.1, 0.5, 1.0};
        const Doubles y0 = {0, 0.5, 0.5, 0};
        const QStringList rows0 = {"0|0", "0.1|0.5", "0.5|0.5", "1|0", "|"};
        // A box is recorded as "title|text", so each expected box names both.
        const QString unique = "Invalid value|Invalid value for x = %1, x should be unique";

        // An x alone in the entry row stores nothing and adds no row; the point waits for its y.
        QTest::newRow("entry x alone") << QStringList({"4,0,2"}) << x0 << y0
                                       << QStringList({"0|0", "0.1|0.5", "0.5|0.5", "1|0", "2|"})
                                       << QStringList();
        // With both cells filled, the point is appended to both lists and a fresh empty entry row
        // follows.
        QTest::newRow("entry x then y")
            << QStringList({"4,0,2", "4,1,0.25"}) << Doubles({0, 0.1, 0.5, 1.0, 2})
            << Doubles({0, 0.5, 0.5, 0, 0.25})
            << QStringList({"0|0", "0.1|0.5", "0.5|0.5", "1|0", "2|0.25", "|"}) << QStringList();
        QTest::newRow("entry y alone") << QStringList({"4,1,3"}) << x0 << y0
                                       << QStringList({"0|0", "0.1|0.5", "0.5|0.5", "1|0", "|3"})
                                       << QStringList();
        // 0.5 is already row 2's x, so a box comes up, the typed x is emptied and the lists keep
        // their four points.
        QTest::newRow("entry x taken")
            << QStringList({"4,1,3", "4,0,0.5"}) << x0 << y0
            << QStringList({"0|0", "0.1|0.5", "0.5|0.5", "1|0", "|3"})
            << QStringList({unique.arg("0.5")});
        // Row 3 already holds x = 1, so row 1's x cell is emptied and its stored x stays 0.1.
        QTest::newRow("point x taken")
            << QStringList({"1,0,1"}) << x0 << y0
            << QStringList({"0|0", "|0.5", "0.5|0.5", "1|0", "|"}) << QStringList({unique.arg("1")});
        // Typing a row's own x again is no duplicate and raises no box.
        QTest::newRow("own x again") << QStringList({"1,0,0.1"}) << x0 << y0 << rows0
                                     << QStringList();
        QTest::newRow("y only") << QStringList({"1,1,0.7"}) << x0 << Doubles({0, 0.7, 0.5, 0})
                                << QStringList({"0|0", "0.1|0.7", "0.5|0.5", "1|0", "|"})
                                << QStringList();
        QTest::newRow("x moved") << QStringList({"2,0,0.75"}) << Doubles({0, 0.1, 0.75, 1.0}) << y0
                                 << QStringList({"0|0", "0.1|0.5", "0.75|0.5", "1|0", "|"})
                                 << QStringList();
        // Emptying both cells of a row removes its point from both lists and removes the row.
        QTest::newRow("both cleared")
            << QStringList({"1,0,", "1,1,"}) << Doubles({0, 0.5, 1.0}) << Doubles({0, 0.5, 0})
            << QStringList({"0|0", "0.5|0.5", "1|0", "|"}) << QStringList();
        // Emptying one cell keeps the point; only the text goes.
        QTest::newRow("one cleared") << QStringList({"1,1,"}) << x0 << y0
                                     << QStringList({"0|0", "0.1|", "0.5|0.5", "1|0", "|"})
                                     << QStringList();
        // Text that is no number is left in the cell and changes no list.
        QTest::newRow("letters") << QStringList({"1,0,abc"}) << x0 << y0
                                 << QStringList({"0|0", "abc|0.5", "0.5|0.5", "1|0", "|"})
                                 << QStringList();
        // A nan x does not complete the entry: the lists stay the same and no new entry row
        // appears.
        QTest::newRow("nan x in entry")
            << QStringList({"4,0,nan", "4,1,1"}) << x0 << y0
            << QStringList({"0|0", "0.1|0.5", "0.5|0.5", "1|0", "nan|1"}) << QStringList();
        QTest::newRow("inf y") << QStringList({"1,1,inf"}) << x0 << y0
                               << QStringList({"0|0", "0.1|inf", "0.5|0.5", "1|0", "|"})
                               << QStringList();
        // After row 0 is removed, the entry row moves up to row 3; the new point is appended at
        // the end of the lists, not sorted in by x.
        QTest::newRow("point deleted then added")
            << QStringList({"0,0,", "0,1,", "3,0,-1", "3,1,-2"}) << Doubles({0.1, 0.5, 1.0, -1})
            << Doubles({0.5, 0.5, 0, -2})
            << QStringList({"0.1|0.5", "0.5|0.5", "1|0", "-1|-2", "|"}) << QStringList();
    }

    void edits()
    {
        QFETCH(QStringList, edits);
        QFETCH(Doubles, x);
        QFETCH(Doubles, y);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, boxes);
        GeneratorPrompts prompts;
        editor->show();
        // Counts every cellChanged, including ones the editor raises itself.
        QSignalSpy changed(table, &QTableWidget::cellChanged);

        for (const QString &edit : edits) {
            const QStringList parts = edit.split(',');
            // Setting an item's text raises cellChanged directly, the same way a committed edit
            // does, without opening a cell editor.
            table->item(parts[0].toInt(), parts[1].toInt())->setText(parts[2]);
        }
        QCOMPARE(pointsX, x);
        QCOMPARE(pointsY, y);
        QCOMPARE(rowTexts(table), rows);
        QCOMPARE(prompts.boxes, boxes);
        // Only for the cases that raised a box: the box must be parented to the editor.
        if (!boxes.isEmpty()) {
            QCOMPARE(prompts.lastParent, editor);
            // The emptied cell came back as an edit of its own.
            QCOMPARE(changed.count(), edits.size() + 1);
        }
        // The plot shows the stored points (when the custom kind is on).
        generator->findChild<QComboBox *>("comboBoxGeneratorSignal")->setCurrentIndex(3);
        // Only stored points get markers; text that was rejected or a half-filled entry row adds
        // none.
        QCOMPARE(markers()->dataCount(), x.size());
    }

    // The operator's way: open a cell's editor, type, press Return.
    void typedIntoTheTable()
    {
        editor->show();
        // Key clicks reach the cell editor only when the window is active.
        QVERIFY(QTest::qWaitForWindowActive(editor));
        auto type = [this](int row, int column, const QString &text) {
            table->setCurrentCell(row, column);
            table->editItem(table->item(row, column));
            // While a cell is being edited, its line edit is a child of the viewport.
            auto *cellEditor = table->viewport()->findChild<QLineEdit *>();
            QVERIFY(cellEditor);
            QTest::keyClicks(cellEditor, text);
            QTest::keyClick(cellEditor, Qt::Key_Return);
            // The view commits a Return queued and drops its editor later.
            QTRY_VERIFY(table->viewport()->findChildren<QLineEdit *>().isEmpty());
        };
        type(4, 0, "2");
        type(4, 1, "0.25");
        QCOMPARE(pointsX, Doubles({0, 0.1, 0.5, 1.0, 2}));
        QCOMPARE(pointsY, Doubles({0, 0.5, 0.5, 0, 0.25}));
        // Five points plus the new empty entry row.
        QCOMPARE(table->rowCount(), 6);
    }

    // A long list fills its rows as they come into view: wherever the view
    // goes, the rows it shows hold their points, and a value typed into one
    // of them is stored with the other cell of its row.
    void farRowsShowAndTakeEdits_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("scroll bar") << "bar";
        QTest::newRow("to the end") << "bottom";
        QTest::newRow("Ctrl+End") << "key";
        QTest::newRow("taller window") << "resize";
    }

    void farRowsShowAndTakeEdits()
    {
        QFETCH(QString, how);
        // Far more rows than the view can show, so most rows are off screen when the editor opens.
        const int count = 20000;
        pointsX.resize(count);
        pointsY.resize(count);
        for (int i = 0; i < count; ++i) {
            // All x values are distinct (0.0001 to 2), so no edit here runs into a duplicate x.
            pointsX[i] = 0.0001 * (i + 1);
            pointsY[i] = i % 7;
        }
        editor->show();
        QVERIFY(QTest::qWaitForWindowActive(editor));
        if (how == "bar") {
            table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum() / 2);
        } else if (how == "bottom") {
            table->scrollToBottom();
        } else if (how == "key") {
            table->setFocus();
            table->setCurrentCell(0, 0);
            QTest::keyClick(table, Qt::Key_End, Qt::ControlModifier);
        } else {
            editor->resize(editor->width(), 3000);
        }
        // Lets the scroll or resize take effect and the rows now in view be filled before they are
        // read.
        QCoreApplication::processEvents();

        const int first = table->rowAt(0);
        // rowAt gives -1 when the viewport's bottom lies below the last row, as in the
        // taller-window case; the last row stands in then.
        int last = table->rowAt(table->viewport()->height() - 1);
        if (last < 0)
            last = table->rowCount() - 1;
        QVERIFY(first >= 0 && last >= first);
        for (int r = first; r <= std::min(last, count - 1); ++r) {
            QVERIFY2(table->item(r, 0) && table->item(r, 1), qPrintable(QString::number(r)));
            QCOMPARE(table->item(r, 0)->text(), QString::number(pointsX.at(r), 'g', 6));
            QCOMPARE(table->item(r, 1)->text(), QString::number(pointsY.at(r), 'g', 6));
        }

        // The middle row in view, so the edit lands on a row that was filled on the way.
        const int row = std::min((first + last) / 2, count - 1);
        const double y = pointsY.at(row);
        table->setCurrentCell(row, 0);
        table->edit(table->model()->index(row, 0));
        auto *cellEditor = table->viewport()->findChild<QLineEdit *>();
        QVERIFY(cellEditor);
        // Replaces the cell's current text instead of appending to it.
        cellEditor->selectAll();
        QTest::keyClicks(cellEditor, "4.5");
        QTest::keyClick(cellEditor, Qt::Key_Return);
        QTRY_VERIFY(table->viewport()->findChildren<QLineEdit *>().isEmpty());
        // Editing an existing row changes its x in place and appends nothing.
        QCOMPARE(pointsX.size(), count);
        QCOMPARE(pointsX.at(row), 4.5);
        QCOMPARE(pointsY.at(row), y);
    }

    // Editing only y keeps an x that its six-digit cell only rounds.
    void untouchedCellKeepsStoredValue()
    {
        pointsX = {0, 0.123456789, 1};
        pointsY = {0, 0.987654321, 0};
        editor->show();
        // The cell shows six significant digits of 0.123456789.
        QCOMPARE(table->item(1, 0)->text(), QString("0.123457"));
        table->item(1, 1)->setText("2");
        // Only the edited cell's text is parsed, so x keeps its full stored precision.
        QCOMPARE(pointsX, Doubles({0, 0.123456789, 1}));
        QCOMPARE(pointsY, Doubles({0, 2, 0}));
        table->item(1, 0)->setText("0.5");
        QCOMPARE(pointsX, Doubles({0, 0.5, 1}));
        QCOMPARE(pointsY, Doubles({0, 2, 0}));
    }

    // Lists of different lengths (from a points file): the rows are the
    // pairs, and a new point keeps the lists index-parallel. The x beyond
    // the pairs shows in no cell, so it never stands in for a typed one.
    void listsOfDifferentLengths_data()
    {
        QTest::addColumn<double>("hiddenX");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("stored");
        QTest::newRow("other text") << 0.6 << "0.9" << 0.9;
        QTest::newRow("same six digits") << 0.6000000001 << "0.6" << 0.6;
    }

    void listsOfDifferentLengths()
    {
        QFETCH(double, hiddenX);
        QFETCH(QString, typed);
        QFETCH(double, stored);
        // Five x values against three y values: three pairs, so three point rows plus the entry
        // row.
        pointsX = {0, 0.2, 0.4, hiddenX, 0.8};
        pointsY = {1, 2, 3};
        editor->show();
        QCOMPARE(table->rowCount(), 4);
        table->item(3, 0)->setText(typed);
        table->item(3, 1)->setText("4");
        // The lists are cut back to the three pairs before the new point is appended, so hiddenX
        // is dropped even when it would display as the typed "0.6".
        QCOMPARE(pointsX, Doubles({0, 0.2, 0.4, stored}));
        QCOMPARE(pointsY, Doubles({1, 2, 3, 4}));
        QCOMPARE(table->rowCount(), 5);
    }

    // The editor belongs to its generator: however the generator goes (its
    // close button, Escape, hidden by the main window when the connection
    // drops), the editor goes with it.
    void closesWithItsGenerator_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("close") << "close";
        QTest::newRow("escape") << "escape";
        QTest::newRow("hide") << "hide";
    }

    void closesWithItsGenerator()
    {
        QFETCH(QString, how);
        generator->show();
        QVERIFY(QTest::qWaitForWindowActive(generator.get()));
        // The Edit button is what shows the editor here.
        generator->findChild<QPushButton *>("pushButtonGeneratorPointsEdit")->click();
        QVERIFY(editor->isVisible());
        if (how == "close") {
            generator->close();
        } else if (how == "escape") {
            // Escape is sent to the generator, so it has to be the active window first.
            generator->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(generator.get()));
            QTest::keyClick(generator.get(), Qt::Key_Escape);
        } else {
            generator->hide();
        }
        QVERIFY(!generator->isVisible());
        QVERIFY(!editor->isVisible());
        // Opened again, the generator comes alone; its Edit button brings
        // the editor back.
        generator->show();
        // Showing the generator again does not bring back the editor that was hidden with it.
        QVERIFY(!editor->isVisible());
        generator->findChild<QPushButton *>("pushButtonGeneratorPointsEdit")->click();
        QVERIFY(editor->isVisible());
    }

    // Showing the editor redraws the generator; its own show does not move
    // it onto the generator.
    void showRedrawsTheGenerator()
    {
        generator->findChild<QComboBox *>("comboBoxGeneratorSignal")->setCurrentIndex(3);
        pointsX = {0, 0.5};
        pointsY = {1, 1};
        // A fixed geometry, so the editor's position before and after the click can be compared.
        generator->setGeometry(400, 300, 958, 657);
        generator->show();
        QVERIFY(QTest::qWaitForWindowExposed(generator.get()));
        const QPoint before = editor->pos();
        generator->findChild<QPushButton *>("pushButtonGeneratorPointsEdit")->click();
        QVERIFY(editor->isVisible());
        QVERIFY(!editor->isModal());
        // The lists were set directly, with no edit in the table; two markers show that showing
        // the editor redrew the plot from them.
        QCOMPARE(markers()->dataCount(), 2);
        QCOMPARE(editor->pos(), before);
    }
};

// Builds the application and runs each private slot, with init before it and cleanup after it.
QTEST_MAIN(TestEditPoints)
#include "tst_edit_points.moc"
