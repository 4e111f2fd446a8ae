// Points files on the generator window: dropped files (good, bad, several)
// and Export.

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <qcustomplot.h>

#include "support/generator_fixture.h"
#include "waveform/editpoints.h"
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
        generator.findChild<QComboBox *>("comboBoxGeneratorSignal")->setCurrentIndex(1);
        generator.findChild<QLineEdit *>("lineEditConfigGain")->setText("3");
        generator.findChild<QLineEdit *>("lineEditGeneratorDutyCycle")->setText("30");
        generator.findChild<QLineEdit *>("lineEditGeneratorOffsetX")->setText("45");
        generator.updatePlot();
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
        QTest::newRow("remote") << "http://example.invalid/p.json" << QByteArray()
                                << "JSON error| is empty.";
        QTest::newRow("missing") << "file:%1/missing.json" << QByteArray()
                                 << "JSON error|Couldn't open %1/missing.json.";
        QTest::newRow("not json") << "file:%1/f.json" << QByteArray("[1, 2")
                                  << "JSON error|Couldn't parse %1/f.json.";
        QTest::newRow("bad element") << "file:%1/f.json" << QByteArray(R"({"x": [0, "a"], "y": [1, 2]})")
                                     << "JSON error|x should be an array of double at index 1.";
        QTest::newRow("no y") << "file:%1/f.json" << QByteArray(R"({"x": [0, 1]})")
                              << "JSON error|y should be an array.";
    }

    // A bad file names its fault and changes neither the points nor the
    // waveform.
    void badDrops()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, content);
        QFETCH(QString, box);
        GeneratorPrompts prompts;
        SignalGenerator generator;
        if (!content.isEmpty())
            writeFile("f.json", content);
        QVERIFY(dropUrls(&generator, {QUrl(url.arg(dir.path()))}));
        QCOMPARE(prompts.boxes, QStringList({box.arg(dir.path())}));
        QCOMPARE(pointsX, Doubles({0, 0.1, 0.5, 1.0}));
        QCOMPARE(pointsY, Doubles({0, 0.5, 0.5, 0}));
        QCOMPARE(generator.findChild<QComboBox *>("comboBoxGeneratorSignal")->currentText(),
                 QString("Sine"));
        QCOMPARE(text(&generator, "lineEditConfigT"), QString("1"));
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
