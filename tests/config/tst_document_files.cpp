// The files of the configuration window: a write that fails (a full disk)
// keeps the former file and says so; only regular files are read or written;
// what is read is capped; a broken list gives one box; the list is written
// when it changes; a memory file holds one line per row.

#include "config/configurationdialog.h"
#include "support/config_fixture.h"
#include "support/pid_files.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include <memory>

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool isFifo(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// While it lives, no file of this process may grow past a few bytes: a write
// beyond fails as it does on a full disk.
class DiskFull
{
public:
    DiskFull()
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 8;
        active = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~DiskFull()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }
    bool active = false;

private:
    struct rlimit saved;
    void (*previousHandler)(int) = SIG_DFL;
};

} // namespace

class TestDocumentFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fullDiskKeepsFormerFile_data();
    void fullDiskKeepsFormerFile();
    void nonRegularFilesAreRefused();
    void oversizedFilesAreRefused();
    void brokenListGivesOneBox();
    void listIsWrittenWhenItChanges();
    void unreadableEntriesStayInTheWrittenList();
    void lineBreaksInValuesAreLeftOut();

private:
    std::unique_ptr<ConfigurationDialog> openWindow();
    QPushButton *button(const char *name) { return dialog->findChild<QPushButton *>(name); }
    QTableWidget *memoryTable() { return dialog->findChild<QTableWidget *>("table_korvMX_series"); }

    std::unique_ptr<TempAppFolder> folder;
    std::unique_ptr<PromptCapture> prompts;
    std::unique_ptr<ConfigurationDialog> dialog;
};

void TestDocumentFiles::init()
{
    folder.reset(new TempAppFolder);
    prompts.reset(new PromptCapture);
}

void TestDocumentFiles::cleanup()
{
    dialog.reset();
    prompts.reset();
    folder.reset();
}

// The window without a supply, its memory table chosen (a refresh without a
// worker queues nothing).
std::unique_ptr<ConfigurationDialog> TestDocumentFiles::openWindow()
{
    std::unique_ptr<ConfigurationDialog> window(new ConfigurationDialog(nullptr, nullptr));
    window->refresh_visualization();
    return window;
}

void TestDocumentFiles::fullDiskKeepsFormerFile_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("configuration file, on a change of the list") << "list";
    QTest::newRow("configuration file, at shut-down") << "shutdown";
    QTest::newRow("PID configuration export") << "export";
    QTest::newRow("memory file") << "memory";
}

void TestDocumentFiles::fullDiskKeepsFormerFile()
{
    QFETCH(QString, what);
    const QString listed = folder->path() + "/a-listed-configuration-with-a-long-name.json";
    QVERIFY(writePidConfigFile(listed));
    // CR LF line ends: rewriting the same list here gives other bytes.
    QVERIFY(writeBytes(folder->configFile(), listed.toUtf8() + "\r\n"));
    const QString target = what == "export" ? folder->path() + "/exported.json"
                           : what == "memory" ? folder->path() + "/saved.psm"
                                              : folder->configFile();
    if (target != folder->configFile())
        QVERIFY(writeBytes(target, "former"));
    const QByteArray former = contentOf(target);

    dialog = openWindow();
    memoryTable()->setItem(5, 1, new QTableWidgetItem("a value"));
    const QString added = folder->path() + "/another-configuration-with-a-long-name.json";
    QVERIFY(writePidConfigFile(added));
    prompts->saveFileAnswer = target;
    prompts->boxes.clear();
    {
        DiskFull full;
        QVERIFY(full.active);
        if (what == "list")
            dialog->appendPIDJsonFileToCombobox(added);
        else if (what == "shutdown")
            dialog.reset();
        else if (what == "export")
            QTest::mouseClick(button("pushButtonPIDConfigExport"), Qt::LeftButton);
        else
            QTest::mouseClick(button("save_to_file_button"), Qt::LeftButton);
    }

    QCOMPARE(contentOf(target), former);
    QCOMPARE(QDir(folder->path()).entryList({QFileInfo(target).fileName() + "*"}, QDir::Files),
             QStringList{QFileInfo(target).fileName()});
    if (what == "shutdown") {
        QCOMPARE(prompts->boxes, QStringList());
        return;
    }
    QCOMPARE(prompts->boxes.size(), 1);
    const QString box = prompts->boxes.first();
    if (what == "list")
        QVERIFY2(box.startsWith("Config|Cannot save config file, "), qPrintable(box));
    else if (what == "export")
        QCOMPARE(box, "JSON error|Couldn't write " + target + ".");
    else
        QVERIFY2(box.startsWith("Save to PS Memory File|Cannot save the file " + target), qPrintable(box));
    // A failed export is not offered as a configuration.
    QVERIFY(!dialog->pidConfigurationFiles().contains(folder->path() + "/exported.json"));
}

// A pipe under a document's name neither hangs the window nor is replaced by
// a regular file.
void TestDocumentFiles::nonRegularFilesAreRefused()
{
    const QString pipeJson = folder->path() + "/pipe.json";
    const QString pipePsm = folder->path() + "/pipe.psm";
    QVERIFY(makeFifo(folder->configFile()));
    QVERIFY(makeFifo(pipeJson));
    QVERIFY(makeFifo(pipePsm));

    QElapsedTimer clock;
    clock.start();
    dialog = openWindow();
    QCOMPARE(dialog->pidConfigurationFiles(), QStringList());

    dialog->appendPIDJsonFileToCombobox(pipeJson);
    QCOMPARE(prompts->boxes.value(0), "JSON error|Couldn't open " + pipeJson + ".");
    QCOMPARE(dialog->pidConfigurationFiles(), QStringList());

    memoryTable()->setItem(3, 1, new QTableWidgetItem("kept"));
    prompts->openFileAnswer = pipePsm;
    QTest::mouseClick(button("load_from_file_button"), Qt::LeftButton);
    QVERIFY2(prompts->boxes.value(1).startsWith("Load form PS Memory File|Cannot open the file " + pipePsm),
             qPrintable(prompts->boxes.value(1)));
    QCOMPARE(memoryTable()->item(3, 1)->text(), QString("kept"));

    prompts->saveFileAnswer = pipePsm;
    QTest::mouseClick(button("save_to_file_button"), Qt::LeftButton);
    QVERIFY2(prompts->boxes.value(2).startsWith("Save to PS Memory File|Cannot save the file " + pipePsm),
             qPrintable(prompts->boxes.value(2)));

    dialog.reset();
    QVERIFY(clock.elapsed() < 20000);
    QVERIFY(isFifo(folder->configFile()));
    QVERIFY(isFifo(pipePsm));
}

void TestDocumentFiles::oversizedFilesAreRefused()
{
    // One line of 5 MiB each: beyond what either file ever holds.
    const QByteArray huge = "1:" + QByteArray(5 * 1024 * 1024, 'x');
    const QString psm = folder->path() + "/huge.psm";
    QVERIFY(writeBytes(psm, huge));
    QVERIFY(writeBytes(folder->configFile(), huge));

    dialog = openWindow();
    QCOMPARE(dialog->pidConfigurationFiles(), QStringList());
    prompts->openFileAnswer = psm;
    QTest::mouseClick(button("load_from_file_button"), Qt::LeftButton);
    QCOMPARE(prompts->boxes.size(), 1);
    QVERIFY2(prompts->boxes.first().startsWith("Load form PS Memory File|Cannot open the file " + psm),
             qPrintable(prompts->boxes.first()));
    QVERIFY(!memoryTable()->item(1, 1) || memoryTable()->item(1, 1)->text().isEmpty());

    // A list that could not be read is left as it is.
    dialog.reset();
    QCOMPARE(QFileInfo(folder->configFile()).size(), qint64(huge.size()));
}

// The problems of one load of the list come in one box: the first few, then
// how many there are.
void TestDocumentFiles::brokenListGivesOneBox()
{
    const int lines = 20000;
    QByteArray list;
    for (int i = 0; i < lines; ++i)
        list += folder->path().toUtf8() + "/missing-" + QByteArray::number(i) + ".json\n";
    const QString good = folder->path() + "/good.json";
    QVERIFY(writePidConfigFile(good));
    list += good.toUtf8() + '\n';
    QVERIFY(writeBytes(folder->configFile(), list));

    dialog = openWindow();
    QCOMPARE(dialog->pidConfigurationFiles(), QStringList{good});
    QCOMPARE(prompts->boxes.size(), 1);
    const QStringList text = prompts->boxes.first().split('\n');
    QCOMPARE(text.size(), 6);
    QCOMPARE(text.first(), "JSON error|Couldn't open " + folder->path() + "/missing-0.json.");
    QCOMPARE(text.at(4), "Couldn't open " + folder->path() + "/missing-4.json.");
    QCOMPARE(text.last(), QString("... and %1 more (%2 in all).").arg(lines - 5).arg(lines));
}

void TestDocumentFiles::listIsWrittenWhenItChanges()
{
    const QString first = folder->path() + "/first.json";
    const QString second = folder->path() + "/second.json";
    QVERIFY(writePidConfigFile(first));
    QVERIFY(writePidConfigFile(second));
    dialog = openWindow();
    QVERIFY(!QFileInfo::exists(folder->configFile()));

    dialog->appendPIDJsonFileToCombobox(first);
    dialog->appendPIDJsonFileToCombobox(second);
    QCOMPARE(contentOf(folder->configFile()), (first + '\n' + second + '\n').toUtf8());

    QTest::keyClick(dialog->findChild<QGroupBox *>("groupBoxJSON"), Qt::Key_Space);
    QTest::mouseClick(button("pushButtonPIDRemoveConfig"), Qt::LeftButton);
    QCOMPARE(contentOf(folder->configFile()), (first + '\n').toUtf8());
    QTest::mouseClick(button("pushButtonPIDRemoveAllConfig"), Qt::LeftButton);
    QCOMPARE(contentOf(folder->configFile()), QByteArray());
    QCOMPARE(prompts->boxes, QStringList());
}

// Listed files that cannot be read now are not shown but stay in the written
// list, in their places, through a removal next to them; one readable again
// and added is written once, where it is shown; Remove All removes them too.
void TestDocumentFiles::unreadableEntriesStayInTheWrittenList()
{
    const QString a = folder->path() + "/a.json";
    const QString gone1 = folder->path() + "/gone1.json";
    const QString b = folder->path() + "/b.json";
    const QString gone2 = folder->path() + "/gone2.json";
    QVERIFY(writePidConfigFile(a));
    QVERIFY(writePidConfigFile(b));
    QVERIFY(writeBytes(folder->configFile(), (a + '\n' + gone1 + '\n' + b + '\n' + gone2 + '\n').toUtf8()));
    dialog = openWindow();
    QCOMPARE(dialog->pidConfigurationFiles(), (QStringList{a, b}));
    QCOMPARE(prompts->boxes.size(), 1);

    QTest::keyClick(dialog->findChild<QGroupBox *>("groupBoxJSON"), Qt::Key_Space);
    dialog->findChild<QComboBox *>("comboBoxPIDConfig")->setCurrentIndex(0);
    QTest::mouseClick(button("pushButtonPIDRemoveConfig"), Qt::LeftButton);
    QCOMPARE(contentOf(folder->configFile()), (gone1 + '\n' + b + '\n' + gone2 + '\n').toUtf8());

    QVERIFY(writePidConfigFile(gone1));
    dialog->appendPIDJsonFileToCombobox(gone1);
    QCOMPARE(dialog->pidConfigurationFiles(), (QStringList{b, gone1}));
    QCOMPARE(contentOf(folder->configFile()), (b + '\n' + gone2 + '\n' + gone1 + '\n').toUtf8());

    QTest::mouseClick(button("pushButtonPIDRemoveAllConfig"), Qt::LeftButton);
    QCOMPARE(contentOf(folder->configFile()), QByteArray());
    QCOMPARE(prompts->boxes.size(), 1);
}

// A value holding a line break is saved on its own row, without the break;
// loading the file back sets that row only.
void TestDocumentFiles::lineBreaksInValuesAreLeftOut()
{
    LogCapture log;
    dialog = openWindow();
    memoryTable()->setItem(30, 1, new QTableWidgetItem("name\r\n12:injected\nend"));
    const QString psm = folder->path() + "/breaks.psm";
    prompts->saveFileAnswer = psm;
    QTest::mouseClick(button("save_to_file_button"), Qt::LeftButton);
    QCOMPARE(prompts->boxes, QStringList());

    const QList<QByteArray> lines = contentOf(psm).split('\n');
    QCOMPARE(lines.size(), memoryTable()->rowCount() + 1);
    QCOMPARE(lines.at(30), QByteArray("30:name12:injectedend"));
    QCOMPARE(lines.at(12), QByteArray("12:"));
    bool warned = false;
    for (const QString &line : log.lines())
        warned = warned || line.contains("row 30 holds line breaks");
    QVERIFY(warned);

    QTest::mouseClick(button("clear_table_button"), Qt::LeftButton);
    prompts->openFileAnswer = psm;
    QTest::mouseClick(button("load_from_file_button"), Qt::LeftButton);
    QCOMPARE(memoryTable()->item(30, 1)->text(), QString("name12:injectedend"));
    QCOMPARE(memoryTable()->item(12, 1)->text(), QString());
}

QTEST_MAIN(TestDocumentFiles)
#include "tst_document_files.moc"
