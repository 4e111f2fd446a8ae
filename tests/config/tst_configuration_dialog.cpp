// The configuration window's frame: the refresh cycle against a simulated
// supply, and the list of PID configuration files kept between runs.

#include "config/configurationdialog.h"
#include "config/memory_map.h"
#include "device/ps_thread.h"
#include "shared/ps_thread_access.h"
#include "sim/simulated_supply.h"
#include "support/config_fixture.h"
#include "support/pid_files.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QtTest>

class TestConfigurationDialog : public QObject
{
    Q_OBJECT

private slots:
    void refreshCycle_data();
    void refreshCycle();
    void refreshButtonRefreshesTwice();
    void configFile_data();
    void configFile();
    void configFileMissing();
    void configFileNotWritable();
    void parallelConnections_data();
    void parallelConnections();
};

// One refresh queues a read of every non-reserved cell in row order, then the
// status and the privileges, and fills the tabs once, after the last read.
void TestConfigurationDialog::refreshCycle_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("tableName");
    QTest::addColumn<int>("reads");
    QTest::newRow("KORV-MX") << "KORV-MX" << 0 << "table_korvMX_series" << 64;
    QTest::newRow("KORV-MX-Q") << "KORV-MX-Q" << 0 << "table_korvMX_series" << 64;
    QTest::newRow("TELU") << "TELU" << 1 << "table_TELU_series" << 82;
    QTest::newRow("KORV-MX-3T4") << "KORV-MX-3T4" << 2 << "table_KORVMX_3T4_series" << 78;
}

void TestConfigurationDialog::refreshCycle()
{
    QFETCH(QString, model);
    QFETCH(int, page);
    QFETCH(QString, tableName);
    QFETCH(int, reads);

    TempAppFolder folder;
    PromptCapture prompts;
    LiveSupply live(model);
    // Every request is answered: a long wait costs nothing, and a stalled
    // worker on a busy machine never turns a late reply into a missing one.
    live.replyWaitMs = 2000;
    for (int cell = 0; cell < 130; ++cell)
        live.sim->setMemoryCell(cell, QString("value %1").arg(cell));
    QVERIFY(live.start());

    ConfigurationDialog dialog(live.thread.get(), nullptr);
    auto *table = dialog.findChild<QTableWidget *>(tableName);
    QVERIFY(table);
    const memory_map::Series series = memory_map::seriesForModel(model);

    QStringList expected;
    for (int row = 0; row < memory_map::CELL_COUNT; ++row) {
        if (memory_map::markerOf(memory_map::caption(series, row)) != memory_map::Marker::Reserved)
            expected << QString("MRG:%1").arg(row);
    }
    QCOMPARE(expected.size(), reads);
    expected << "MST" << "PASSWORD:?";

    // When the tabs are filled, every read must already be in the table.
    LogCapture log;
    int missingAtUpdate = -1;
    log.onLine = [&](const QString &line) {
        if (line != "update_visualization called")
            return;
        missingAtUpdate = 0;
        for (int row = 0; row < table->rowCount(); ++row) {
            const bool reserved = table->item(row, 0)->text().contains("reserved");
            const QString value = table->item(row, 1) ? table->item(row, 1)->text() : QString();
            if (!reserved && value != live.sim->memoryCell(row))
                ++missingAtUpdate;
        }
    };

    live.sim->clearRequests();
    dialog.refresh_visualization();
    // A hang detector only.
    QTRY_COMPARE_WITH_TIMEOUT(log.count("update_visualization called"), 1, 30000);
    QCOMPARE(missingAtUpdate, 0);

    // The refresh's requests go out once each, in order. The poll may run
    // between two of them (a tick that finds the queue empty while the
    // window still queues the reads polls), so its requests are passed
    // over; none of the refresh's own may stand between.
    const QStringList requests = live.sim->requests();
    const auto ownRequest = [&](const QString &request) {
        return expected.contains(request) && request != QLatin1String("MST");
    };
    QStringList sent;
    int next = 0;
    for (const QString &request : requests) {
        if (next < expected.size() && request == expected.at(next))
            sent << expected.at(next++);
        else if (next > 0 && next < expected.size() && ownRequest(request))
            sent << request; // out of order or twice
    }
    QVERIFY2(next > 0, qPrintable(requests.join(' ')));
    QCOMPARE(sent, expected);

    QCOMPARE(dialog.findChild<QStackedWidget *>("stackedWidget_table")->currentIndex(), page);
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0)->text().contains("reserved"))
            QVERIFY2(table->item(row, 1)->text().isEmpty(), qPrintable(QString::number(row)));
    }
    // No further fill arrives for the same refresh.
    QTest::qWait(200);
    QCOMPARE(log.count("update_visualization called"), 1);
    QVERIFY(prompts.boxes.isEmpty());
}

// Refresh is bound both to the button's release and to its click.
void TestConfigurationDialog::refreshButtonRefreshesTwice()
{
    TempAppFolder folder;
    PromptCapture prompts;
    LiveSupply live;
    live.replyWaitMs = 2000;
    QVERIFY(live.start());
    ConfigurationDialog dialog(live.thread.get(), nullptr);
    LogCapture log;

    QTest::mouseClick(dialog.findChild<QPushButton *>("refresh_button"), Qt::LeftButton);
    // A hang detector only.
    QTRY_COMPARE_WITH_TIMEOUT(log.count("update_visualization called"), 2, 30000);
    QCOMPARE(log.count("refresh_visualization called"), 2);
    QTest::qWait(200);
    QCOMPARE(log.count("update_visualization called"), 2);
}

// The list of PID configuration files is read at construction and written
// back at destruction. `content` names files with %A, %B (valid files),
// %MISSING (a file that does not exist) and %BROKEN (a file that is not
// JSON); `shown` is the list the window shows, `written` the one it writes.
// A list with a line that is not a path (a NUL byte, bytes that are not
// UTF-8) is left as it is: writing it back would lose or change that line.
static const QStringList asItWas{"<as it was>"};

void TestConfigurationDialog::configFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<int>("boxes");

    const QStringList ab{"%A", "%B"};
    QTest::newRow("two paths") << QByteArray("%A\n%B\n") << ab << ab << 0;
    QTest::newRow("no final line end") << QByteArray("%A\n%B") << ab << ab << 0;
    QTest::newRow("blank lines") << QByteArray("\n%A\n\n\n%B\n\n") << ab << ab << 0;
    QTest::newRow("CR LF") << QByteArray("%A\r\n%B\r\n") << ab << ab << 0;
    QTest::newRow("CR alone") << QByteArray("%A\r%B\r") << ab << ab << 0;
    QTest::newRow("NUL line, file left as it is")
        << QByteArray("%A\n\0x\n%B\n%MISSING\n", 18) << ab << asItWas << 2;
    QTest::newRow("NUL inside a path") << QByteArray("%A\n%B\0\n", 7) << QStringList{"%A"} << asItWas << 1;
    QTest::newRow("bytes that are not UTF-8")
        << QByteArray("%A\r\n/tmp/\xff\xfe.json\r\n%B\r\n") << ab << asItWas << 1;
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF%A\n%B\n") << ab << ab << 0;
    QTest::newRow("UTF-8 path kept") << QByteArray("%A\n/nope/gr\xc3\xbc\xc3\x9f.json\n")
                                     << QStringList{"%A"} << QStringList{"%A", "/nope/gr\u00fc\u00df.json"} << 1;
    QTest::newRow("missing file kept in its place")
        << QByteArray("%A\n%MISSING\n%B\n") << ab << QStringList{"%A", "%MISSING", "%B"} << 1;
    QTest::newRow("missing file first, listed twice")
        << QByteArray("%MISSING\n%A\n%MISSING\n") << QStringList{"%A"} << QStringList{"%MISSING", "%A"} << 1;
    QTest::newRow("broken file left out") << QByteArray("%A\n%BROKEN\n%B\n") << ab << ab << 1;
    QTest::newRow("listed twice") << QByteArray("%A\n%A\n%B\n") << ab << ab << 1;
    QTest::newRow("empty file") << QByteArray() << QStringList{} << QStringList{} << 0;
}

void TestConfigurationDialog::configFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, written);
    QFETCH(int, boxes);

    TempAppFolder folder;
    PromptCapture prompts;
    const QString a = folder.path() + "/first pid.json";
    const QString b = folder.path() + "/second.json";
    const QString broken = folder.path() + "/broken.json";
    QVERIFY(writePidConfigFile(a));
    QVERIFY(writePidConfigFile(b, 7));
    QFile brokenFile(broken);
    QVERIFY(brokenFile.open(QIODevice::WriteOnly));
    brokenFile.write("not JSON");
    brokenFile.close();
    auto expand = [&](QString text) {
        return text.replace("%BROKEN", broken).replace("%A", a).replace("%B", b)
            .replace("%MISSING", folder.path() + "/gone.json");
    };
    // Byte for byte: the rows' bytes that are not UTF-8 stay as they are.
    content.replace("%BROKEN", broken.toUtf8()).replace("%A", a.toUtf8()).replace("%B", b.toUtf8())
        .replace("%MISSING", (folder.path() + "/gone.json").toUtf8());
    for (QString &path : shown)
        path = expand(path);
    for (QString &path : written)
        path = expand(path);

    QFile file(folder.configFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    {
        LogCapture log;
        ps_thread worker(50);
        ConfigurationDialog dialog(&worker, nullptr);
        QCOMPARE(dialog.pidConfigurationFiles(), shown);
        auto *combo = dialog.findChild<QComboBox *>("comboBoxPIDConfig");
        QCOMPARE(combo->count(), shown.size());
        QCOMPARE(prompts.boxes.size(), boxes);
        QCOMPARE(log.count("ConfigurationDialog initialized"), 1);
        if (written == asItWas) {
            QVERIFY2(prompts.boxes.first().startsWith("Config|The configuration file "),
                     qPrintable(prompts.boxes.first()));
            QVERIFY(prompts.boxes.first().contains("line 2."));
        }
    }

    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray expected = content;
    if (written != asItWas) {
        expected.clear();
        for (const QString &path : written)
            expected += path.toUtf8() + '\n';
    }
    QCOMPARE(file.readAll(), expected);
}

void TestConfigurationDialog::configFileMissing()
{
    TempAppFolder folder;
    PromptCapture prompts;
    {
        LogCapture log;
        ConfigurationDialog dialog(nullptr, nullptr);
        QVERIFY(dialog.pidConfigurationFiles().isEmpty());
        QCOMPARE(log.lines().filter("Cannot open in read mode the file").size(), 1);
        QCOMPARE(log.count("ConfigurationDialog initialized"), 0);
        QCOMPARE(dialog.configFile(), folder.configFile());
        QCOMPARE(dialog.memoryFileFolder(), QDir::cleanPath(folder.path() + "/../Firmware_PS/psm"));
    }
    QVERIFY(QFile::exists(folder.configFile()));
    QCOMPARE(QFileInfo(folder.configFile()).size(), 0);
    QVERIFY(prompts.boxes.isEmpty());
}

// A configuration path that cannot be read still lets the window open; at
// tear-down (with the main window) a list that cannot be written is logged,
// never shown in a box.
void TestConfigurationDialog::configFileNotWritable()
{
    TempAppFolder folder;
    PromptCapture prompts;
    QVERIFY(QDir(folder.path()).mkdir("Pelmora.config"));
    LogCapture log;
    {
        ConfigurationDialog dialog(nullptr, nullptr);
        QVERIFY(dialog.pidConfigurationFiles().isEmpty());
        QCOMPARE(log.lines().filter("Cannot open in read mode the file").size(), 1);
    }
    QVERIFY(prompts.boxes.isEmpty());
    QCOMPARE(log.lines().filter("Cannot save file").size(), 1);
    QCOMPARE(log.count("ConfigurationDialog destroyed"), 0);
    QVERIFY(QFileInfo(folder.configFile()).isDir());
}

void TestConfigurationDialog::parallelConnections_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("box");
    QTest::newRow("three") << "3" << 3 << "";
    QTest::newRow("zero") << "0" << 0 << "";
    QTest::newRow("empty") << "" << -1
                           << "Error default PID's limits|Cannot set limits because PCONNECTIONS is invalid ";
    QTest::newRow("text") << "two" << -1
                          << "Error default PID's limits|Cannot set limits because PCONNECTIONS is invalid two";
    QTest::newRow("hex") << "0x2" << -1
                         << "Error default PID's limits|Cannot set limits because PCONNECTIONS is invalid 0x2";
}

void TestConfigurationDialog::parallelConnections()
{
    QFETCH(QString, reply);
    QFETCH(int, result);
    QFETCH(QString, box);

    TempAppFolder folder;
    PromptCapture prompts;
    ps_thread worker(50);
    PsThreadTestAccess::record(worker).parallel_connections = reply;
    ConfigurationDialog dialog(&worker, nullptr);
    int value = 99;
    QVERIFY(QMetaObject::invokeMethod(&dialog, "PCONNECTIONS", Qt::DirectConnection,
                                      Q_RETURN_ARG(int, value)));
    QCOMPARE(value, result);
    QCOMPARE(prompts.boxes, box.isEmpty() ? QStringList() : QStringList{box});
}

QTEST_MAIN(TestConfigurationDialog)
#include "tst_configuration_dialog.moc"
