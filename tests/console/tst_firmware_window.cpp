// The firmware window itself: what it finds in the firmware folder, how it
// is shown and prepared, and the Browse button.

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>

#include "console/firmwareupdatedialog.h"
#include "widgets/message_box.h"
#include "widgets/prompts.h"

namespace {

// Builds a supply status with only the firmware version set, which is all these tests give
// firmwareInfo.
ps_data withVersion(const QString &version)
{
    ps_data data;
    data.fw_version = version;
    return data;
}

// Creates, or overwrites, a small non-empty file at path; the check names the path if the file
// cannot be opened.
void touch(const QString &path)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write("image");
}

} // namespace

class TestFirmwareWindow : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test row and clears both hooks. This keeps a hook set by one test, such as
    // browse's lambda holding that test's locals by reference, from firing in a later test.
    void cleanup()
    {
        prompts::openFileHook() = nullptr;
        message_box::hook() = nullptr;
    }

    // valid says whether the version has at least three parts, update whether an image newer than
    // it was found, fileName the name offered, and numbers the parsed major, minor and patch.
    void firmwareInfo_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QStringList>("files");   // "dir:" makes a folder, "none" no folder at all
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("update");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QList<int>>("numbers");

        const QList<int> v158{1, 5, 8};
        // A version with fewer than three parts is invalid. The numbers then stay 0 and no file is
        // named, even though the folder holds an image.
        QTest::newRow("two parts") << "1.5" << QStringList{"FIRMWARE-PS-9.9.9-STANDARD.updt"} << false
                                   << false << "" << QList<int>{0, 0, 0};
        QTest::newRow("empty version") << "" << QStringList{"FIRMWARE-PS-9.9.9-STANDARD.updt"} << false
                                       << false << "" << QList<int>{0, 0, 0};
        // Parts past the third are ignored, and a part that is not a number reads as 0; the
        // version still counts as valid.
        QTest::newRow("four parts") << "1.5.8.2" << QStringList{} << true << false << ""
                                    << QList<int>{1, 5, 8};
        QTest::newRow("non-numeric part") << "1.x.3" << QStringList{} << true << false << ""
                                          << QList<int>{1, 0, 3};
        QTest::newRow("missing folder") << "1.5.8" << QStringList{"none"} << true << false << "" << v158;
        // The offered name is the STANDARD variant of the version found, so the FULL image 1.5.9
        // yields "FIRMWARE-PS-1.5.9-STANDARD.updt".
        QTest::newRow("newer FULL offers STANDARD")
            << "1.5.8" << QStringList{"FIRMWARE-PS-1.5.9-FULL.updt"} << true << true
            << "FIRMWARE-PS-1.5.9-STANDARD.updt" << v158;
        // A name is given whenever an image is found, newer or not; only isUpdateAvailable tells
        // the two cases apart.
        QTest::newRow("older file is still named")
            << "1.5.8" << QStringList{"FIRMWARE-PS-1.5.7-STANDARD.updt"} << true << false
            << "FIRMWARE-PS-1.5.7-STANDARD.updt" << v158;
        QTest::newRow("same version") << "1.5.8" << QStringList{"FIRMWARE-PS-1.5.8-STANDARD.updt"} << true
                                      << false << "FIRMWARE-PS-1.5.8-STANDARD.updt" << v158;
        // As integers 10 > 9, so 1.10.0 is newer than 1.9.0, although "1.10.0" sorts before
        // "1.9.0" as text.
        QTest::newRow("numbers compare as integers")
            << "1.9.0" << QStringList{"FIRMWARE-PS-1.10.0-STANDARD.updt"} << true << true
            << "FIRMWARE-PS-1.10.0-STANDARD.updt" << QList<int>{1, 9, 0};
        QTest::newRow("major decides over minor")
            << "2.0.0" << QStringList{"FIRMWARE-PS-1.99.99-STANDARD.updt"} << true << false
            << "FIRMWARE-PS-1.99.99-STANDARD.updt" << QList<int>{2, 0, 0};
        QTest::newRow("no variant") << "1.5.8" << QStringList{"FIRMWARE-PS-1.6.0.updt"} << true << true
                                    << "FIRMWARE-PS-1.6.0-STANDARD.updt" << v158;
        // The upper-case ".UPDT" ending still matches, but it is not taken off before
        // "-STANDARD.updt" is added, so the offered name keeps it.
        QTest::newRow("upper-case ending kept in the name")
            << "1.5.8" << QStringList{"FIRMWARE-PS-1.6.0.UPDT"} << true << true
            << "FIRMWARE-PS-1.6.0.UPDT-STANDARD.updt" << v158;
        // Each entry is passed over: a two-part version, a lower-case prefix, another ending, a
        // leading dot, a folder bearing an image's name, and another prefix.
        QTest::newRow("names that only look like images")
            << "1.5.8"
            << QStringList{"FIRMWARE-PS-1.6.updt", "firmware-ps-2.0.0.updt", "FIRMWARE-PS-2.0.0.bin",
                           ".FIRMWARE-PS-2.0.0.updt", "dir:FIRMWARE-PS-2.0.0.updt", "OTHER-2.0.0.updt"}
            << true << false << "" << v158;
    }

    void firmwareInfo()
    {
        QFETCH(QString, version);
        QFETCH(QStringList, files);
        QFETCH(bool, valid);
        QFETCH(bool, update);
        QFETCH(QString, fileName);
        QFETCH(QList<int>, numbers);

        // The folder is built afresh under a temporary directory for each row; "none" leaves it
        // absent, so a missing folder must still give a valid version with no file.
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString folder = tmp.path() + "/Firmware_PS";
        if (files != QStringList{"none"}) {
            QVERIFY(QDir().mkpath(folder));
            for (const QString &f : files) {
                if (f.startsWith("dir:"))
                    QVERIFY(QDir(folder).mkdir(f.mid(4)));
                else
                    touch(folder + "/" + f);
            }
        }

        FirmwareUpdateDialog dialog;
        dialog.setFirmwarePath(folder);
        const FirmwareVersionInfo info = dialog.firmwareInfo(withVersion(version));
        QCOMPARE(info.isValid, valid);
        QCOMPARE(info.isUpdateAvailable, update);
        QCOMPARE(info.fileName, fileName);
        // The three numbers are compared as one list, so a wrong value in any position fails the
        // row.
        QCOMPARE((QList<int>{info.major, info.minor, info.patch}), numbers);
    }

    // A file added while the program runs is found at the next call.
    void firmwareInfoReadsTheFolderAnew()
    {
        QTemporaryDir tmp;
        FirmwareUpdateDialog dialog;
        dialog.setFirmwarePath(tmp.path());
        // The first call sees an empty folder. The second call, made after the file is written,
        // finds it, so the listing is not kept between calls; 1.5.10 beats 1.5.8 by integer
        // comparison.
        QVERIFY(!dialog.firmwareInfo(withVersion("1.5.8")).isUpdateAvailable);
        touch(tmp.path() + "/FIRMWARE-PS-1.5.10-STANDARD.updt");
        QCOMPARE(dialog.firmwareInfo(withVersion("1.5.8")).fileName,
                 QString("FIRMWARE-PS-1.5.10-STANDARD.updt"));
    }

    void defaultFolderIsBesideTheApplicationFolder()
    {
        FirmwareUpdateDialog dialog;
        // The default folder is a sibling of the application's folder, with ".." resolved by
        // cleanPath. Address and port stay empty until prepare_dialog sets them.
        QCOMPARE(dialog.firmwarePath(),
                 QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../Firmware_PS"));
        QVERIFY(dialog.ipAddress().isEmpty());
        QVERIFY(dialog.ipPort().isEmpty());
    }

    // The path field takes the folder joined with the offered name only when the info is valid and
    // names a file. Otherwise it keeps what was typed there.
    void showDialog_data()
    {
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("expectedPath");

        QTest::newRow("valid with a name") << true << "FIRMWARE-PS-1.5.7-STANDARD.updt"
                                           << "/fw/FIRMWARE-PS-1.5.7-STANDARD.updt";
        QTest::newRow("valid without a name") << true << "" << "/old/path.updt";
        QTest::newRow("invalid with a name") << false << "FIRMWARE-PS-1.5.7-STANDARD.updt"
                                             << "/old/path.updt";
    }

    void showDialog()
    {
        QFETCH(bool, valid);
        QFETCH(QString, fileName);
        QFETCH(QString, expectedPath);

        FirmwareUpdateDialog dialog;
        // The folder is given with a trailing slash, yet the expected path has a single slash
        // between folder and name.
        dialog.setFirmwarePath("/fw/");
        auto *path = dialog.findChild<QLineEdit *>("filepath_lineEdit");
        QVERIFY(path);
        path->setText("/old/path.updt");

        FirmwareVersionInfo info;
        info.isValid = valid;
        info.fileName = fileName;
        dialog.show_dialog(info);
        QVERIFY(dialog.isVisible());
        // The window is shown without modality, so other windows stay usable while it is open.
        QVERIFY(!dialog.isModal());
        QCOMPARE(path->text(), expectedPath);
        // suggestedFile keeps the name even when the info is invalid and the path field is left
        // alone.
        QCOMPARE(dialog.suggestedFile(), fileName);
    }

    void browse_data()
    {
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expectedStart");
        QTest::addColumn<QString>("expectedPath");

        // With nothing suggested the file box starts at the folder itself. An empty answer, as on
        // cancel, leaves the field's text unchanged.
        QTest::newRow("nothing suggested, cancelled") << "" << "" << "/fw" << "/old/path.updt";
        // With a suggestion the box starts at that file inside the folder. Any non-empty answer
        // replaces the field's text, even one from another folder.
        QTest::newRow("suggested file, chosen")
            << "FIRMWARE-PS-1.6.0-STANDARD.updt" << "/elsewhere/FIRMWARE-PS-1.7.0-FULL.updt"
            << "/fw/FIRMWARE-PS-1.6.0-STANDARD.updt" << "/elsewhere/FIRMWARE-PS-1.7.0-FULL.updt";
    }

    void browse()
    {
        QFETCH(QString, suggested);
        QFETCH(QString, answer);
        QFETCH(QString, expectedStart);
        QFETCH(QString, expectedPath);

        FirmwareUpdateDialog dialog;
        dialog.setFirmwarePath("/fw");
        FirmwareVersionInfo info;
        info.fileName = suggested; // not valid: the path field keeps its text
        auto *path = dialog.findChild<QLineEdit *>("filepath_lineEdit");
        path->setText("/old/path.updt");
        dialog.show_dialog(info);

        QString start, caption, filter;
        QWidget *boxParent = nullptr;
        // The hook stands in for the file box, records what the dialog passes to it and answers
        // with the row's answer, so no real box opens.
        prompts::openFileHook() = [&](QWidget *parent, const QString &c, const QString &dir,
                                                 const QString &f) {
            boxParent = parent;
            caption = c;
            start = dir;
            filter = f;
            return answer;
        };
        // The click runs the Browse handler before returning, so the values the hook records can
        // be checked straight after.
        QTest::mouseClick(dialog.findChild<QToolButton *>("browse_Button"), Qt::LeftButton);
        QCOMPARE(boxParent, static_cast<QWidget *>(&dialog));
        QCOMPARE(start, expectedStart);
        QCOMPARE(caption, QString("Choose Power Supply firmware to upload"));
        QCOMPARE(filter, QString("Power Supply Firmware (*.updt)"));
        QCOMPARE(path->text(), expectedPath);
    }

    // A flood of report text keeps only the report's last few MiB.
    void reportKeepsItsEnd()
    {
        // Each line is 100 characters and a piece is 2000 lines, or 200,000 characters. Forty
        // pieces make 8,000,000, well past 4 MiB (4,194,304), so the report must drop its start
        // while staying at least 1 MiB and ending with the last text whole.
        FirmwareUpdateDialog dialog;
        auto *browser = dialog.findChild<QTextBrowser *>("textBrowser");
        const QString line = QString(99, 'x') + '\n';
        const QString piece = line.repeated(2000); // about 200 KB
        // The test emits the dialog's updateText signal itself and reads the browser right after,
        // with no event loop in between.
        emit dialog.updateText("first piece\n");
        for (int i = 0; i < 40; ++i)
            emit dialog.updateText(piece);
        emit dialog.updateText("last piece");

        const QString report = browser->toPlainText();
        QVERIFY(report.size() <= 4 * 1024 * 1024);
        QVERIFY(report.size() >= 1024 * 1024);
        QVERIFY(!report.startsWith("first piece"));
        QVERIFY(report.endsWith(line + "last piece"));
    }

    void prepareResetsTheRunButKeepsTheOperatorsChoices()
    {
        FirmwareUpdateDialog dialog;
        auto *browser = dialog.findChild<QTextBrowser *>("textBrowser");
        auto *bar = dialog.findChild<QProgressBar *>("progressBar");
        auto *upload = dialog.findChild<QPushButton *>("update_firwmare_button");
        auto *browse = dialog.findChild<QToolButton *>("browse_Button");
        auto *box = dialog.findChild<QDialogButtonBox *>("buttonBox");
        auto *reboot = dialog.findChild<QCheckBox *>("checkBoxReboot");
        auto *path = dialog.findChild<QLineEdit *>("filepath_lineEdit");
        QVERIFY(browser && bar && upload && browse && box && reboot && path);

        // Every control is first put in a state unlike a fresh window, so each reset, and each
        // choice kept, shows in the checks below.
        browser->setPlainText("old run");
        bar->setValue(42);
        upload->setEnabled(false);
        browse->setEnabled(false);
        box->setEnabled(false);
        reboot->setChecked(false);
        path->setText("/some/image.updt");

        // prepare_dialog stores the address and port, empties the report, returns the bar to 0 and
        // enables Upload, Browse and the button box. It leaves the reboot box and the chosen path
        // as they were.
        dialog.prepare_dialog("127.0.0.1", "10001");
        QCOMPARE(dialog.ipAddress(), QString("127.0.0.1"));
        QCOMPARE(dialog.ipPort(), QString("10001"));
        QVERIFY(browser->toPlainText().isEmpty());
        QCOMPARE(bar->value(), 0);
        QVERIFY(upload->isEnabled() && browse->isEnabled() && box->isEnabled());
        // The reboot box starts checked in a new window, so staying unchecked here shows that
        // prepare_dialog keeps the operator's choice.
        QVERIFY(!reboot->isChecked());
        QCOMPARE(path->text(), QString("/some/image.updt"));
    }

    void formAsBuilt()
    {
        FirmwareUpdateDialog dialog;
        QCOMPARE(dialog.windowTitle(), QString("Firmware Update"));
        // The width may vary by two pixels while the height is fixed at 300.
        QCOMPARE(dialog.minimumSize(), QSize(480, 300));
        QCOMPARE(dialog.maximumSize(), QSize(482, 300));
        auto *bar = dialog.findChild<QProgressBar *>("progressBar");
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);
        QVERIFY(dialog.findChild<QCheckBox *>("checkBoxReboot")->isChecked());
        // The lookup must use the object name exactly as the form gives it.
        QCOMPARE(dialog.findChild<QPushButton *>("update_firwmare_button")->text(), QString("Upload"));
        auto *box = dialog.findChild<QDialogButtonBox *>("buttonBox");
        QCOMPARE(box->standardButtons(), QDialogButtonBox::StandardButtons(QDialogButtonBox::Close));

        // Close only hides the window.
        dialog.show();
        QTest::mouseClick(box->button(QDialogButtonBox::Close), Qt::LeftButton);
        // The window is only hidden, so the same dialog object can be shown again later.
        QVERIFY(!dialog.isVisible());
    }
};

QTEST_MAIN(TestFirmwareWindow)
#include "tst_firmware_window.moc"
