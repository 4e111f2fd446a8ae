// The list of JSON PID configurations on the PID tab: adding files by drag
// and drop and by export, choosing one (which loads it and sends it to the
// supply while the group is ticked), removing entries, bad files, and the
// list kept between runs.

#include "config/configurationdialog.h"
#include "config/pidconfig.h"
#include "device/ps_thread.h"
#include "sim/simulated_supply.h"
#include "support/config_fixture.h"
#include "support/pid_files.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QToolBox>
#include <QtTest>

namespace {

// Memory cell of each configuration key, in key order.
const int keyCells[PIDConfig::KEY_COUNT] = {40, 41, 42, 43, 44, 45, 46, 47, 48, 49,
                                            63, 64, 65, 60, 61, 62, 66, 67, 68, 69};

QString lineEditOfKey(int key)
{
    return QStringLiteral("lineEdit_") + QString::fromLatin1(PIDConfig::keys()[key]);
}

// What a file written by writePidConfigFile(path, first) puts in each cell,
// as the supply receives it (six significant digits).
QMap<int, QString> sentValues(double first)
{
    QMap<int, QString> values;
    for (int key = 0; key < PIDConfig::KEY_COUNT; ++key)
        values[keyCells[key]] = QString::number(first + key, 'g', 6);
    return values;
}

// The memory writes of one application of a file, in the order they go out.
QStringList writesOf(double first)
{
    QStringList lines;
    const QMap<int, QString> values = sentValues(first);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        lines << QString("MWG:%1:%2").arg(it.key()).arg(it.value());
    return lines;
}

QStringList writes(const SimulatedSupply &sim)
{
    return sim.requests().filter(QRegularExpression("^(MWG:|MSAVE$)"));
}

// The gain in cell 40 of every application seen so far.
QStringList appliedFirstGains(const SimulatedSupply &sim)
{
    QStringList gains;
    for (const QString &line : sim.requests()) {
        if (line.startsWith("MWG:40:"))
            gains << line.mid(7);
    }
    return gains;
}

// Ticks or clears the group's title box the way the operator does.
void toggleGroup(ConfigurationDialog &dialog)
{
    auto *group = dialog.findChild<QGroupBox *>("groupBoxJSON");
    QTest::keyClick(group, Qt::Key_Space);
}

// Drags `urls` onto the window and, when the window takes the drag, drops
// them. Returns whether the drag was taken.
bool dragAndDrop(ConfigurationDialog &dialog, const QList<QUrl> &urls, bool drop = true)
{
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint at(dialog.width() / 2, dialog.height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &enter);
    if (!enter.isAccepted())
        return false;
    if (drop) {
        QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &dropped);
    }
    return true;
}

QStringList comboTexts(ConfigurationDialog &dialog)
{
    auto *combo = dialog.findChild<QComboBox *>("comboBoxPIDConfig");
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

} // namespace

class TestPidJsonList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void dragEnter_data();
    void dragEnter();
    void dropWhileTicked();
    void groupLocksManualControls();
    void choosingSends();
    void remove_data();
    void remove();
    void badFiles_data();
    void badFiles();
    void itemText_data();
    void itemText();
    void exportAndRoundTrip();
    void exportFailures_data();
    void exportFailures();
    void listSurvivesRestart();

private:
    QString file(const QString &name, double first);
    // Waits until the supply has seen `saves` saves in all.
    bool waitForSaves(int saves);

    LiveSupply *live = nullptr;
    TempAppFolder *folder = nullptr;
    PromptCapture *prompts = nullptr;
    ConfigurationDialog *dialog = nullptr;
};

QString TestPidJsonList::file(const QString &name, double first)
{
    const QString path = folder->path() + QLatin1Char('/') + name;
    if (!writePidConfigFile(path, first))
        qWarning("cannot write %s", qPrintable(path));
    return path;
}

bool TestPidJsonList::waitForSaves(int saves)
{
    // A hang detector: a batch takes well under a second.
    return QTest::qWaitFor(
        [&] {
            const QStringList lines = live->sim->requests();
            // The read-back of the loop-mode cells closes each batch.
            return lines.count("MSAVE") >= saves && lines.count("MRG:70") >= saves;
        },
        10000);
}

void TestPidJsonList::initTestCase()
{
    live = new LiveSupply;
    QVERIFY(live->start());
}

void TestPidJsonList::cleanupTestCase()
{
    delete live;
}

void TestPidJsonList::init()
{
    folder = new TempAppFolder;
    prompts = new PromptCapture;
    dialog = new ConfigurationDialog(live->thread.get(), nullptr);
    dialog->resize(800, 600);
    live->sim->clearRequests();
}

void TestPidJsonList::cleanup()
{
    delete dialog;
    delete prompts;
    delete folder;
}

void TestPidJsonList::dragEnter_data()
{
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<bool>("taken");
    QTest::newRow("one json file") << QStringList{"file:///data/pid.json"} << true;
    QTest::newRow("two json files") << QStringList{"file:///data/a.json", "file:///data/b.json"} << true;
    QTest::newRow("json and text") << QStringList{"file:///data/a.json", "file:///data/b.txt"} << false;
    QTest::newRow("upper-case suffix") << QStringList{"file:///data/PID.JSON"} << false;
    QTest::newRow("suffix in the folder only") << QStringList{"file:///data.json/pid"} << false;
    QTest::newRow("no urls") << QStringList{} << false;
}

// Drags are taken only while the group is ticked, and only when every URL
// names a ".json" file.
void TestPidJsonList::dragEnter()
{
    QFETCH(QStringList, urls);
    QFETCH(bool, taken);
    QList<QUrl> list;
    for (const QString &url : urls)
        list << QUrl(url);

    QVERIFY(!dialog->acceptDrops());
    QVERIFY(!dragAndDrop(*dialog, list, false));
    toggleGroup(*dialog);
    QVERIFY(dialog->acceptDrops());
    QCOMPARE(dragAndDrop(*dialog, list, false), taken);
    QVERIFY(prompts->boxes.isEmpty());
}

// Each dropped file is added in drop order and applied when it becomes the
// selected entry, the last one last; a URL that is not a local file is
// refused with the empty-name message.
void TestPidJsonList::dropWhileTicked()
{
    const QString a = file("a.json", 1.5);
    const QString b = file("b.json", 7.25);
    toggleGroup(*dialog);

    QVERIFY(dragAndDrop(*dialog, {QUrl::fromLocalFile(a), QUrl("http://127.0.0.1/remote.json"),
                                  QUrl::fromLocalFile(b)}));
    QCOMPARE(dialog->pidConfigurationFiles(), QStringList({a, b}));
    QCOMPARE(comboTexts(*dialog), QStringList({"a", "b"}));
    QCOMPARE(dialog->findChild<QComboBox *>("comboBoxPIDConfig")->currentIndex(), 1);
    QCOMPARE(prompts->boxes, QStringList{"JSON error| is empty."});

    QVERIFY(waitForSaves(2));
    QCOMPARE(appliedFirstGains(*live->sim), QStringList({"1.5", "7.25"}));
    QCOMPARE(live->sim->memoryCell(40), QString("7.25"));
    QCOMPARE(live->sim->memoryCell(60), QString("20.25")); // PIDV_Kp_i, key 13
    QCOMPARE(dialog->findChild<QLineEdit *>("lineEdit_PIDV_V_min")->text(), QString("26.25"));
}

// Ticking the group locks the manual controls and applies the selected entry
// at once; clearing it gives the controls back and sends nothing.
void TestPidJsonList::groupLocksManualControls()
{
    const QString a = file("a.json", 2);
    dialog->appendPIDJsonFileToCombobox(a);
    QTest::qWait(200);
    QVERIFY(writes(*live->sim).isEmpty()); // added while unticked: not applied

    const QStringList listControls = {"comboBoxPIDConfig", "pushButtonPIDRemoveConfig",
                                      "pushButtonPIDRemoveAllConfig"};
    const QStringList manualControls = {"PID_I", "PID_V", "pushButtonDefaultPIDLimits",
                                        "pushButtonPIDConfigExport", "save_PID_button"};
    auto enabled = [&](const QString &name) { return dialog->findChild<QWidget *>(name)->isEnabled(); };

    toggleGroup(*dialog);
    QVERIFY(dialog->acceptDrops());
    for (const QString &name : listControls)
        QVERIFY2(enabled(name), qPrintable(name));
    for (const QString &name : manualControls)
        QVERIFY2(!enabled(name), qPrintable(name));
    QVERIFY(!dialog->findChild<QLineEdit *>("lineEdit_PIDI_Kp_v")->isEnabled());
    QVERIFY(waitForSaves(1));
    QCOMPARE(writes(*live->sim), writesOf(2) << "MSAVE");

    live->sim->clearRequests();
    toggleGroup(*dialog);
    QVERIFY(!dialog->acceptDrops());
    for (const QString &name : listControls)
        QVERIFY2(!enabled(name), qPrintable(name));
    for (const QString &name : manualControls.mid(0, 4))
        QVERIFY2(enabled(name), qPrintable(name));
    // Save comes back only once a refresh has filled the tab.
    QVERIFY(!enabled("save_PID_button"));
    QTest::qWait(200);
    QVERIFY(writes(*live->sim).isEmpty());
}

// Choosing an entry loads it into the tab and sends it: the 20 writes in
// cell order with the values rounded to six digits, one save, the reads.
void TestPidJsonList::choosingSends()
{
    const QString precise = file("precise.json", 0.123456789);
    const QString other = file("other.json", 5);
    dialog->appendPIDJsonFileToCombobox(precise);
    dialog->appendPIDJsonFileToCombobox(other);
    toggleGroup(*dialog);
    QVERIFY(waitForSaves(1));
    live->sim->clearRequests();

    dialog->findChild<QComboBox *>("comboBoxPIDConfig")->setCurrentIndex(0);
    QVERIFY(waitForSaves(1));
    QStringList expected = writesOf(0.123456789) << "MSAVE";
    for (int cell : {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 50, 70})
        expected << QString("MRG:%1").arg(cell);
    // Only the PID cells: the poll reads cell 130 (the capabilities) too.
    QCOMPARE(live->sim->requests().filter(QRegularExpression("^(MWG:|MRG:(4\\d|50|6\\d|70)$|MSAVE$)")),
             expected);
    QCOMPARE(live->sim->memoryCell(40), QString("0.123457"));
    for (int key = 0; key < PIDConfig::KEY_COUNT; ++key)
        QCOMPARE(dialog->findChild<QLineEdit *>(lineEditOfKey(key))->text(),
                 QString::number(0.123456789 + key, 'g', 6));
}

void TestPidJsonList::remove_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("all");
    QTest::addColumn<QStringList>("left");    // file names
    QTest::addColumn<QStringList>("applied"); // first gains sent, in order
    // Files a, b, c hold first gains 1, 2, 3.
    QTest::newRow("middle") << 1 << false << QStringList{"a", "c"} << QStringList{"3", "1"};
    QTest::newRow("last") << 2 << false << QStringList{"a", "b"} << QStringList{"2", "1"};
    QTest::newRow("first") << 0 << false << QStringList{"b", "c"} << QStringList{"2"};
    QTest::newRow("all") << 1 << true << QStringList{} << QStringList{};
}

// Removing an entry moves the selection, and each newly selected file is
// applied; entry 0 is applied last. Remove All applies nothing.
void TestPidJsonList::remove()
{
    QFETCH(int, current);
    QFETCH(bool, all);
    QFETCH(QStringList, left);
    QFETCH(QStringList, applied);

    QMap<QString, QString> paths;
    for (int i = 0; i < 3; ++i) {
        const QString name = QString(QChar('a' + i));
        paths[name] = file(name + ".json", i + 1);
        dialog->appendPIDJsonFileToCombobox(paths[name]);
    }
    auto *combo = dialog->findChild<QComboBox *>("comboBoxPIDConfig");
    combo->setCurrentIndex(current);
    toggleGroup(*dialog);
    QVERIFY(waitForSaves(1));
    live->sim->clearRequests();

    QTest::mouseClick(dialog->findChild<QPushButton *>(all ? "pushButtonPIDRemoveAllConfig"
                                                           : "pushButtonPIDRemoveConfig"),
                      Qt::LeftButton);

    QStringList expectedPaths;
    for (const QString &name : left)
        expectedPaths << paths[name];
    QCOMPARE(dialog->pidConfigurationFiles(), expectedPaths);
    QCOMPARE(comboTexts(*dialog), left);
    QCOMPARE(combo->currentIndex(), left.isEmpty() ? -1 : 0);
    if (!applied.isEmpty())
        QVERIFY(waitForSaves(applied.size()));
    else
        QTest::qWait(200);
    QCOMPARE(appliedFirstGains(*live->sim), applied);
}

void TestPidJsonList::badFiles_data()
{
    QTest::addColumn<QByteArray>("content"); // "<none>": the file does not exist
    QTest::addColumn<QString>("box");        // %1 = the path

    QJsonObject complete;
    for (const char *key : PIDConfig::keys())
        complete.insert(key, 1.0);
    auto without = [&](const char *key) {
        QJsonObject o = complete;
        o.remove(key);
        return QJsonDocument(o).toJson();
    };
    auto with = [&](const char *key, const QJsonValue &value) {
        QJsonObject o = complete;
        o.insert(key, value);
        return QJsonDocument(o).toJson();
    };
    QJsonObject padded = complete;
    padded.insert("padding", QString(2 * 1024 * 1024, QChar('x')));

    QTest::newRow("not JSON") << QByteArray("PIDI_Kp_v = 1") << "Couldn't parse %1.";
    QTest::newRow("cut short") << QJsonDocument(complete).toJson().left(60) << "Couldn't parse %1.";
    QTest::newRow("array") << QByteArray("[1, 2, 3]") << "PIDI_Kp_v should be a number.";
    QTest::newRow("last key missing") << without("PIDV_V_min") << "PIDV_V_min should be a number.";
    QTest::newRow("digits as text") << with("PIDI_Kp_v", "1.5") << "PIDI_Kp_v should be a number.";
    QTest::newRow("null") << with("PIDV_Kd_i", QJsonValue()) << "PIDV_Kd_i should be a number.";
    QTest::newRow("boolean") << with("PIDI_I_max", true) << "PIDI_I_max should be a number.";
    QTest::newRow("huge") << QJsonDocument(padded).toJson() << "Couldn't parse %1.";
    QTest::newRow("missing") << QByteArray("<none>") << "Couldn't open %1.";
}

// A bad file is refused with its message whether it is dropped or goes bad
// after it was listed: nothing reaches the supply, the list and the tab stay
// as they were.
void TestPidJsonList::badFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, box);

    const QString good = file("good.json", 3);
    const QString bad = folder->path() + "/bad.json";
    auto spoil = [&](const QString &path) {
        QFile::remove(path);
        if (content == "<none>")
            return;
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    };
    spoil(bad);

    dialog->appendPIDJsonFileToCombobox(good);
    toggleGroup(*dialog);
    QVERIFY(waitForSaves(1));
    live->sim->clearRequests();
    const QString shown = dialog->findChild<QLineEdit *>("lineEdit_PIDI_Kp_v")->text();
    QCOMPARE(shown, QString("3"));

    QVERIFY(dragAndDrop(*dialog, {QUrl::fromLocalFile(bad)}));
    QCOMPARE(prompts->boxes, QStringList{"JSON error|" + box.arg(bad)});
    QCOMPARE(dialog->pidConfigurationFiles(), QStringList{good});

    // The listed file goes bad; choosing it again (clear and tick the group)
    // applies nothing.
    prompts->boxes.clear();
    spoil(good);
    toggleGroup(*dialog);
    toggleGroup(*dialog);
    QCOMPARE(prompts->boxes, QStringList{"JSON error|" + box.arg(good)});
    QCOMPARE(dialog->pidConfigurationFiles(), QStringList{good});
    QCOMPARE(dialog->findChild<QLineEdit *>("lineEdit_PIDI_Kp_v")->text(), shown);
    QTest::qWait(200);
    QVERIFY(writes(*live->sim).isEmpty());
}

void TestPidJsonList::itemText_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "pid.json" << "pid";
    QTest::newRow("suffix inside the name") << "a.jsonb.json" << "ab";
    QTest::newRow("folder with the suffix") << "set.json/x.json" << "x";
    QTest::newRow("blanks") << "my gains.json" << "my gains";
}

// The entry shows the file name once every ".json" is taken out of the path.
void TestPidJsonList::itemText()
{
    QFETCH(QString, relative);
    QFETCH(QString, text);
    const QString path = folder->path() + "/" + relative;
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QVERIFY(writePidConfigFile(path));
    dialog->appendPIDJsonFileToCombobox(path);
    QCOMPARE(comboTexts(*dialog), QStringList{text});
}

// Export writes the tab as JSON numbers (a text that is no number as 0),
// lists and selects the new file without sending it; choosing it later sends
// the values rounded to six digits.
void TestPidJsonList::exportAndRoundTrip()
{
    for (int key = 0; key < PIDConfig::KEY_COUNT; ++key)
        dialog->findChild<QLineEdit *>(lineEditOfKey(key))->setText(QString::number(key + 0.5));
    dialog->findChild<QLineEdit *>("lineEdit_PIDI_Ki_v")->setText("0.123456789");
    dialog->findChild<QLineEdit *>("lineEdit_PIDV_I_max")->setText("abc");
    const QString path = folder->path() + "/exported.json";
    prompts->saveFileAnswer = path;

    QTest::mouseClick(dialog->findChild<QPushButton *>("pushButtonPIDConfigExport"), Qt::LeftButton);
    QVERIFY(prompts->boxes.isEmpty());

    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QJsonObject object = QJsonDocument::fromJson(written.readAll()).object();
    QCOMPARE(object.size(), PIDConfig::KEY_COUNT);
    QCOMPARE(object.value("PIDI_Kp_v"), QJsonValue(0.5));
    QCOMPARE(object.value("PIDI_Ki_v"), QJsonValue(0.123456789));
    QCOMPARE(object.value("PIDV_I_max"), QJsonValue(0.0));
    QCOMPARE(object.value("PIDV_V_min"), QJsonValue(19.5));
    QCOMPARE(dialog->pidConfigurationFiles(), QStringList{path});
    QCOMPARE(comboTexts(*dialog), QStringList{"exported"});
    QTest::qWait(200);
    QVERIFY(writes(*live->sim).isEmpty());

    for (int key = 0; key < PIDConfig::KEY_COUNT; ++key)
        dialog->findChild<QLineEdit *>(lineEditOfKey(key))->clear();
    toggleGroup(*dialog);
    QVERIFY(waitForSaves(1));
    QCOMPARE(live->sim->memoryCell(41), QString("0.123457"));
    QCOMPARE(live->sim->memoryCell(66), QString("0"));
    QCOMPARE(dialog->findChild<QLineEdit *>("lineEdit_PIDV_V_min")->text(), QString("19.5"));
}

void TestPidJsonList::exportFailures_data()
{
    QTest::addColumn<QString>("relative"); // "" = the dialog was cancelled
    QTest::addColumn<bool>("listedBefore");
    QTest::addColumn<QString>("box");      // %1 = the path
    QTest::addColumn<int>("listed");
    QTest::newRow("cancelled") << "" << false << "" << 0;
    QTest::newRow("folder missing") << "no/such/folder/out.json" << false << "Couldn't open %1." << 0;
    QTest::newRow("a folder") << "folder.json" << false << "Couldn't open %1." << 0;
    QTest::newRow("already listed") << "listed.json" << true << "File %1 already exists." << 1;
}

void TestPidJsonList::exportFailures()
{
    QFETCH(QString, relative);
    QFETCH(bool, listedBefore);
    QFETCH(QString, box);
    QFETCH(int, listed);

    const QString path = relative.isEmpty() ? QString() : folder->path() + "/" + relative;
    QVERIFY(QDir(folder->path()).mkdir("folder.json"));
    if (listedBefore) {
        QVERIFY(writePidConfigFile(path, 100));
        dialog->appendPIDJsonFileToCombobox(path);
    }
    dialog->findChild<QLineEdit *>("lineEdit_PIDI_Kp_v")->setText("4");
    prompts->saveFileAnswer = path;

    QTest::mouseClick(dialog->findChild<QPushButton *>("pushButtonPIDConfigExport"), Qt::LeftButton);

    QCOMPARE(prompts->boxes, box.isEmpty() ? QStringList() : QStringList{"JSON error|" + box.arg(path)});
    QCOMPARE(dialog->pidConfigurationFiles().size(), listed);
    if (listedBefore) {
        // The file is still written with the tab's values.
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(written.readAll()).object().value("PIDI_Kp_v"), QJsonValue(4.0));
    }
}

// The list is written to the configuration file when the window goes and
// read back, in order, by the next window.
void TestPidJsonList::listSurvivesRestart()
{
    const QString a = file("first.json", 1);
    const QString b = file("second config.json", 2);
    toggleGroup(*dialog);
    QVERIFY(dragAndDrop(*dialog, {QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)}));
    QVERIFY(waitForSaves(2));
    delete dialog;
    dialog = nullptr;
    live->sim->clearRequests();

    QFile config(folder->configFile());
    QVERIFY(config.open(QIODevice::ReadOnly));
    QCOMPARE(config.readAll(), (b + "\n" + a + "\n").toUtf8());

    dialog = new ConfigurationDialog(live->thread.get(), nullptr);
    QCOMPARE(dialog->pidConfigurationFiles(), QStringList({b, a}));
    QCOMPARE(comboTexts(*dialog), QStringList({"second config", "first"}));
    QVERIFY(!dialog->findChild<QGroupBox *>("groupBoxJSON")->isChecked());
    QTest::qWait(200);
    QVERIFY(writes(*live->sim).isEmpty());
    QVERIFY(prompts->boxes.isEmpty());
}

QTEST_MAIN(TestPidJsonList)
#include "tst_pid_json_list.moc"
