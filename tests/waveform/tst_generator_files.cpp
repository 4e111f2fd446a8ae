// Points files on the generator window: dropped files (good, bad, several)
// and Export.

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "support/generator_fixture.h"
#include "waveform/editpoints.h"
#include "waveform/point_markers.h"
#include "waveform/signal_descriptor.h"
#include "waveform/signalgenerator.h"

using Doubles = QVector<double>;

namespace {

QString text(QObject *window, const char *name)
{
    auto *edit = window->findChild<QLineEdit *>(name);
    if (!edit)
        qFatal("no field %s", name);
    return edit->text();
}

QByteArray pointsJson(const Doubles &x, const Doubles &y)
{
    QJsonArray ax;
    QJsonArray ay;
    for (double v : x)
        ax.append(v);
    for (double v : y)
        ay.append(v);
    return QJsonDocument(QJsonObject{{"x", ax}, {"y", ay}}).toJson();
}

// Drops `urls` on the window the way the desktop does: drag in, then drop.
// Returns whether the drag was accepted.
bool dropUrls(QWidget *window, const QList<QUrl> &urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint at(10, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    return true;
}

} // namespace

class TestGeneratorFiles : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    void init() { resetUserPoints(); }

    void dragAcceptsOnlyJson_data()
    {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("json") << QStringList({"file:///tmp/a.json"}) << true;
        QTest::newRow("two json") << QStringList({"file:///tmp/a.json", "file:///b.json"}) << true;
        QTest::newRow("txt") << QStringList({"file:///tmp/a.txt"}) << false;
        QTest::newRow("upper case") << QStringList({"file:///tmp/a.JSON"}) << false;
        QTest::newRow("json and txt")
            << QStringList({"file:///tmp/a.json", "file:///tmp/b.txt"}) << false;
        QTest::newRow("no url") << QStringList() << false;
    }

    void dragAcceptsOnlyJson()
    {
        QFETCH(QStringList, urls);
        QFETCH(bool, accepted);
        SignalGenerator generator;
        QMimeData mime;
        QList<QUrl> list;
        for (const QString &u : urls)
            list << QUrl(u);
        mime.setUrls(list);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(&generator, &enter);
        QCOMPARE(enter.isAccepted(), accepted);
    }

    // A good file turns the window to the custom waveform of its points,
    // with the period of its largest x; the open editor closes and comes back
    // where it stood.
    void goodDrop()
    {
        GeneratorPrompts prompts;
        SignalGenerator generator;
        generator.show();
        QVERIFY(QTest::qWaitForWindowActive(&generator));
        generator.findChild<QComboBox *>("comboBoxGeneratorSignal")->setCurrentIndex(1);
        enterText(child<QLineEdit>(&generator, "lineEditConfigGain"), "3");
        enterText(child<QLineEdit>(&generator, "lineEditGeneratorDutyCycle"), "30");
        enterText(child<QLineEdit>(&generator, "lineEditGeneratorOffsetX"), "45");
        auto *editor = generator.findChild<EditPoints *>();
        editor->show();
        editor->move(120, 80);
        const QPoint where = editor->pos();

        const QString path = writeFile("points.json", pointsJson({0.5, 0, 0.25}, {1, 2, 3}));
        QVERIFY(dropUrls(&generator, {QUrl::fromLocalFile(path)}));

        QCOMPARE(prompts.boxes, QStringList());
        QCOMPARE(pointsX, Doubles({0.5, 0, 0.25}));
        QCOMPARE(pointsY, Doubles({1, 2, 3}));
        QCOMPARE(generator.findChild<QComboBox *>("comboBoxGeneratorSignal")->currentText(),
                 QString("Custom"));
        QCOMPARE(text(&generator, "lineEditConfigGain"), QString("1"));
        QCOMPARE(text(&generator, "lineEditConfigOffsetY"), QString("0"));
        QCOMPARE(text(&generator, "lineEditGeneratorOffsetX"), QString("0"));
        QCOMPARE(text(&generator, "lineEditRuntimeRepeat"), QString("0"));
        QCOMPARE(text(&generator, "lineEditConfigT"), QString("0.5"));
        QCOMPARE(text(&generator, "lineEditConfigF"), QString("2"));
        QCOMPARE(text(&generator, "lineEditGeneratorNPoints"), QString("50000"));
        QCOMPARE(text(&generator, "lineEditGeneratorDutyCycle"), QString("30"));
        QVERIFY(generator.findChild<QCheckBox *>("checkBoxRuntimeLoop")->isChecked());
        QVERIFY(editor->isVisible());
        QCOMPARE(editor->pos(), where);
        // The editor's table was rebuilt from the new points.
        QCOMPARE(editor->findChild<QTableWidget *>()->rowCount(), 4);
        QCOMPARE(generator.findChild<QCustomPlot *>()->graph(1)->dataCount(), 3);
    }

    // Of several good files the last wins; the first bad one stops the rest.
    void severalFiles_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::addColumn<QString>("box");
        QTest::newRow("not JSON") << QByteArray("{ not json")
                                  << "Couldn't parse " + dir.filePath("bad.json") + ".";
        QTest::newRow("bad array") << QByteArray(R"({"x": [0, "a"], "y": [1, 2]})")
                                   << "x should be an array of double at index 1.";
    }

    void severalFiles()
    {
        QFETCH(QByteArray, bad);
        QFETCH(QString, box);
        GeneratorPrompts prompts;
        SignalGenerator generator;
        const QString a = writeFile("a.json", pointsJson({0, 1}, {1, 1}));
        const QString b = writeFile("b.json", pointsJson({0, 0.2}, {2, 2}));
        const QString badPath = writeFile("bad.json", bad);
        QVERIFY(dropUrls(&generator, {QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}));
        QCOMPARE(pointsX, Doubles({0, 0.2}));
        QCOMPARE(text(&generator, "lineEditConfigT"), QString("0.2"));

        QVERIFY(dropUrls(&generator, {QUrl::fromLocalFile(badPath), QUrl::fromLocalFile(a)}));
        QCOMPARE(prompts.boxes, QStringList({"JSON error|" + box}));
        QCOMPARE(pointsX, Doubles({0, 0.2}));
        QCOMPARE(text(&generator, "lineEditConfigT"), QString("0.2"));
    }

    void badDrops_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("box");
        // Whether the drop got as far as reading the arrays: from there on
        // the form is refilled and the editor comes back whatever the file
        // held; before, the drop ends at its box.
        QTest::addColumn<bool>("refilled");
        QTest::newRow("remote") << "http://example.invalid/p.json" << QByteArray()
                                << "JSON error| is empty." << false;
        QTest::newRow("missing") << "file:%1/missing.json" << QByteArray()
                                 << "JSON error|Couldn't open %1/missing.json." << false;
        QTest::newRow("not json") << "file:%1/f.json" << QByteArray("[1, 2")
                                  << "JSON error|Couldn't parse %1/f.json." << false;
        QTest::newRow("bad element") << "file:%1/f.json" << QByteArray(R"({"x": [0, "a"], "y": [1, 2]})")
                                     << "JSON error|x should be an array of double at index 1." << true;
        QTest::newRow("no y") << "file:%1/f.json" << QByteArray(R"({"x": [0, 1]})")
                              << "JSON error|y should be an array." << true;
        QTest::newRow("largest x too large") << "file:%1/f.json" << QByteArray(R"({"x": [0, 6], "y": [1, 2]})")
                                             << "JSON error|x should have its largest value between 0.001 and 5."
                                             << true;
        // One point more than a period has samples.
        const QByteArray many = "[" + QByteArray("1,").repeated(500000) + "1]";
        QTest::newRow("too many points") << "file:%1/f.json"
                                         << QByteArray("{\"x\": " + many + ", \"y\": " + many + "}")
                                         << "JSON error|x and y should hold at most 500000 points."
                                         << true;
    }

    // A bad file names its fault and changes neither the points nor the
    // waveform. Once its arrays were read, the window still refreshes: the
    // form shows the record again (a half-typed field goes back to the value
    // in effect) and the open editor comes back where it stood.
    void badDrops()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, content);
        QFETCH(QString, box);
        QFETCH(bool, refilled);
        GeneratorPrompts prompts;
        SignalGenerator generator;
        auto *editor = generator.findChild<EditPoints *>();
        editor->show();
        editor->move(120, 80);
        const QPoint where = editor->pos();
        // Typed, not yet confirmed.
        generator.findChild<QLineEdit *>("lineEditConfigGain")->setText("7");
        if (!content.isEmpty())
            writeFile("f.json", content);
        QVERIFY(dropUrls(&generator, {QUrl(url.arg(dir.path()))}));
        QCOMPARE(prompts.boxes, QStringList({box.arg(dir.path())}));
        QCOMPARE(pointsX, Doubles({0, 0.1, 0.5, 1.0}));
        QCOMPARE(pointsY, Doubles({0, 0.5, 0.5, 0}));
        QCOMPARE(generator.findChild<QComboBox *>("comboBoxGeneratorSignal")->currentText(),
                 QString("Sine"));
        QCOMPARE(text(&generator, "lineEditConfigT"), QString("1"));
        QCOMPARE(text(&generator, "lineEditConfigGain"), QString(refilled ? "1" : "7"));
        QVERIFY(editor->isVisible());
        QCOMPARE(editor->pos(), where);
        QCOMPARE(editor->findChild<QTableWidget *>()->rowCount(), 5);
    }

    // A value typed and not confirmed takes effect only when the operator
    // confirms it: Return, or leaving the field for another of the window's
    // controls. A real message box that takes the focus (a dropped file that
    // cannot be opened), a redraw on activation or from the points editor
    // leave the waveform as it was, the typed text in the field; the
    // operator's Return then applies it.
    void unconfirmedEditWaits_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<QString>("shown"); // the field's text then
        QTest::newRow("message box") << "box" << false << "7";
        QTest::newRow("activation") << "activate" << false << "7";
        QTest::newRow("editor redraw") << "editor" << false << "7";
        // Shown again, the field shows what is in effect.
        QTest::newRow("closed and shown again") << "reopen" << false << "1";
        QTest::newRow("leaving the field") << "tab" << true << "7";
        QTest::newRow("Return") << "return" << true << "7";
    }

    void unconfirmedEditWaits()
    {
        QFETCH(QString, then);
        QFETCH(bool, applied);
        QFETCH(QString, shown);
        SignalGenerator generator;
        generator.show();
        QVERIFY(QTest::qWaitForWindowActive(&generator));
        auto *gain = child<QLineEdit>(&generator, "lineEditConfigGain");
        const auto peak = [&] {
            const auto data = child<QCustomPlot>(&generator, "widgetPlot")->graph(0)->data();
            double most = -INFINITY;
            for (auto it = data->constBegin(); it != data->constEnd(); ++it)
                most = std::max(most, it->value);
            return most;
        };
        QCOMPARE(peak(), 1.0);

        gain->setFocus();
        gain->selectAll();
        QTest::keyClicks(gain, "7");
        QSignalSpy finished(gain, &QLineEdit::editingFinished);
        if (then == "box") {
            // The box is the program's own, modal, with no test hook.
            QString boxText;
            bool focusInBox = false;
            QTimer closer;
            closer.setInterval(20);
            QObject::connect(&closer, &QTimer::timeout, [&] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                if (!box || !box->isActiveWindow())
                    return;
                boxText = box->text();
                focusInBox = box->isAncestorOf(QApplication::focusWidget());
                box->button(QMessageBox::Ok)->click();
            });
            closer.start();
            QVERIFY(dropUrls(&generator, {QUrl::fromLocalFile(dir.filePath("missing.json"))}));
            closer.stop();
            QCOMPARE(boxText, "Couldn't open " + dir.filePath("missing.json") + ".");
            // The box took the focus from the field, which reported its edit.
            QVERIFY(focusInBox);
            QCOMPARE(finished.count(), 1);
            generator.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&generator));
        } else if (then == "activate") {
            QEvent activate(QEvent::WindowActivate);
            QCoreApplication::sendEvent(&generator, &activate);
        } else if (then == "editor") {
            generator.findChild<EditPoints *>()->show();
            generator.updatePlot();
        } else if (then == "reopen") {
            generator.close();
            generator.show();
            QVERIFY(QTest::qWaitForWindowActive(&generator));
        } else if (then == "tab") {
            QTest::keyClick(gain, Qt::Key_Tab);
        } else {
            QTest::keyClick(gain, Qt::Key_Return);
        }
        QCOMPARE(gain->text(), shown);
        // Thresholds at -3 and 3.
        QCOMPARE(peak(), applied ? 3.0 : 1.0);

        if (!applied && shown == "7") {
            gain->setFocus();
            QTest::keyClick(gain, Qt::Key_Return);
            QCOMPARE(peak(), 3.0);
        }
    }

    // Large files load whole, in the order of the file; every point is a
    // marker of the plot, but no more markers are painted than the plot has
    // pixels. The open editor has a row for every point, and the rows get
    // their texts as they come into view.
    void largeDrops_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("shuffled");
        QTest::addColumn<bool>("editorOpen");
        QTest::newRow("200000 shuffled, editor open") << 200000 << true << true;
        QTest::newRow("500000 in order, editor closed") << 500000 << false << false;
    }

    void largeDrops()
    {
        QFETCH(int, count);
        QFETCH(bool, shuffled);
        QFETCH(bool, editorOpen);
        std::vector<int> order(static_cast<size_t>(count));
        for (int k = 0; k < count; ++k)
            order[size_t(k)] = k;
        if (shuffled)
            std::shuffle(order.begin(), order.end(), std::mt19937(7));
        Doubles x(count);
        Doubles y(count);
        for (int i = 0; i < count; ++i) {
            x[i] = 5.0 * (order[size_t(i)] + 1) / count;
            y[i] = std::sin(x[i] * 3);
        }
        const QString path = writeFile("large.json", pointsJson(x, y));

        GeneratorPrompts prompts;
        SignalGenerator generator;
        generator.resize(958, 657);
        generator.show();
        QVERIFY(QTest::qWaitForWindowExposed(&generator));
        auto *editor = generator.findChild<EditPoints *>();
        if (editorOpen)
            editor->show();
        QVERIFY(dropUrls(&generator, {QUrl::fromLocalFile(path)}));
        QCOMPARE(prompts.boxes, QStringList());
        QCOMPARE(pointsX, x);
        QCOMPARE(pointsY, y);
        QCOMPARE(text(&generator, "lineEditConfigT"), QString("5"));
        QCOMPARE(text(&generator, "lineEditGeneratorNPoints"), QString("500000"));

        auto *plot = generator.findChild<QCustomPlot *>();
        auto *markers = qobject_cast<PointMarkers *>(plot->graph(1));
        QVERIFY(markers);
        QCOMPARE(markers->dataCount(), count);
        plot->replot();
        const QRect area = plot->axisRect()->rect();
        QVERIFY2(markers->paintedCount() > 0 && markers->paintedCount() <= area.width() * area.height()
                     && markers->paintedCount() < count / 10,
                 qPrintable(QString::number(markers->paintedCount())));

        QCOMPARE(editor->isVisible(), editorOpen);
        if (!editorOpen)
            return;
        auto *table = editor->findChild<QTableWidget *>();
        QCOMPARE(table->rowCount(), count + 1);
        QCOMPARE(table->item(0, 0)->text(), QString::number(x[0], 'g', 6));
        // Far below the view: no texts made yet.
        QVERIFY(!table->item(count - 1, 0));
        table->scrollToBottom();
        QCOMPARE(table->item(count - 1, 0)->text(), QString::number(x[count - 1], 'g', 6));
        QCOMPARE(table->item(count - 1, 1)->text(), QString::number(y[count - 1], 'g', 6));
        QCOMPARE(table->item(count, 0)->text(), QString());
        // A row made on the way edits its point like any other.
        table->item(count - 1, 1)->setText("0.25");
        QCOMPARE(pointsY[count - 1], 0.25);
        QCOMPARE(pointsX[count - 1], x[count - 1]);
    }

    // Export writes the points as indented JSON; the file drops back to the
    // same points.
    void exportAndBack()
    {
        GeneratorPrompts prompts;
        SignalGenerator generator;
        auto *exportButton = generator.findChild<QPushButton *>("pushButtonGeneratorExport");
        generator.findChild<QComboBox *>("comboBoxGeneratorSignal")->setCurrentIndex(3);
        QVERIFY(exportButton->isEnabled());

        prompts.saveAnswer = dir.filePath("saved.json");
        QTest::mouseClick(exportButton, Qt::LeftButton);
        QCOMPARE(prompts.savePrompts, QStringList({"Save signal's config||*.json"}));
        QCOMPARE(prompts.boxes, QStringList());
        QFile file(prompts.saveAnswer);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), pointsJson({0, 0.1, 0.5, 1.0}, {0, 0.5, 0.5, 0}));

        pointsX = {7};
        pointsY = {7};
        QVERIFY(dropUrls(&generator, {QUrl::fromLocalFile(prompts.saveAnswer)}));
        QCOMPARE(pointsX, Doubles({0, 0.1, 0.5, 1.0}));
        QCOMPARE(pointsY, Doubles({0, 0.5, 0.5, 0}));
        QCOMPARE(text(&generator, "lineEditConfigT"), QString("1"));

        // The next prompt starts where the last file was.
        QTest::mouseClick(exportButton, Qt::LeftButton);
        QCOMPARE(prompts.savePrompts.last(), "Save signal's config|" + prompts.saveAnswer + "|*.json");
    }

    void exportCancelledOrFailing()
    {
        GeneratorPrompts prompts;
        SignalGenerator generator;
        generator.findChild<QComboBox *>("comboBoxGeneratorSignal")->setCurrentIndex(3);
        auto *exportButton = generator.findChild<QPushButton *>("pushButtonGeneratorExport");

        prompts.saveAnswer.clear();
        QTest::mouseClick(exportButton, Qt::LeftButton);
        QCOMPARE(prompts.savePrompts.size(), 1);
        QCOMPARE(prompts.boxes, QStringList());

        const QString nowhere = dir.filePath("no/such/folder/p.json");
        prompts.saveAnswer = nowhere;
        QTest::mouseClick(exportButton, Qt::LeftButton);
        QCOMPARE(prompts.boxes.size(), 1);
        QVERIFY(prompts.boxes[0].startsWith("JSON error|Couldn't "));
        QVERIFY(prompts.boxes[0].endsWith(nowhere + "."));
        QCOMPARE(prompts.lastParent, &generator);
        QVERIFY(!QFile::exists(nowhere));
    }
};

QTEST_MAIN(TestGeneratorFiles)
#include "tst_generator_files.moc"
