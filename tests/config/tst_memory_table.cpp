// The memory table of the configuration window: privilege levels, saving to
// the supply, the password, local mode, and memory files.

#include "config/configurationdialog.h"
#include "config/memory_map.h"
#include "device/ps_thread.h"
#include "shared/ps_thread_access.h"
#include "sim/simulated_supply.h"
#include "support/refreshed_window.h"

#include <QFile>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

using CellValues = QMap<int, QString>;

namespace {

// Picks the table widget by the series that memory_map assigns to the model. KorvMx breaks out of
// the switch and uses "table_korvMX_series", as does any series the switch does not return for.
QTableWidget *currentTable(ConfigurationDialog &dialog, const QString &model)
{
    switch (memory_map::seriesForModel(model)) {
    case memory_map::Series::Telu:
        return dialog.findChild<QTableWidget *>("table_TELU_series");
    case memory_map::Series::KorvMx3t4:
        return dialog.findChild<QTableWidget *>("table_KORVMX_3T4_series");
    case memory_map::Series::KorvMx:
        break;
    }
    return dialog.findChild<QTableWidget *>("table_korvMX_series");
}

// Reads column 1 of the row. A row with no item in that column gives an empty QString instead of
// being dereferenced, so cleared or unfilled cells compare as empty.
QString value(QTableWidget *table, int row)
{
    return table->item(row, 1) ? table->item(row, 1)->text() : QString();
}

// Keeps only memory writes ("MWG:" prefix) and the exact "MSAVE" request from the simulator's log,
// in the order they were sent, so reads and polls do not disturb the comparisons.
QStringList memoryWrites(const SimulatedSupply &sim)
{
    QStringList writes;
    for (const QString &request : sim.requests()) {
        if (request.startsWith("MWG:") || request == "MSAVE")
            writes << request;
    }
    return writes;
}

// A window on a live supply of `model` at privilege `level` whose cells
// hold "value <cell>".
RefreshedWindow memoryWindow(const QString &model, int level, int localBits = 0)
{
    // Fills cells 0 to 129, which is 130 entries; cell 130 is not in the map.
    CellValues cells;
    for (int cell = 0; cell < 130; ++cell)
        cells.insert(cell, QString("value %1").arg(cell));
    // The level and localBits go straight to the window; the default localBits of 0 is the remote
    // case in localMode.
    return RefreshedWindow(model, cells, level, localBits);
}

// A window without a supply whose memory table is that of `model`.
struct Offline
{
    // The model is written into the worker through the test access before the dialog is built on
    // that worker, so the dialog and the refresh that follows see that model without a supply.
    explicit Offline(const QString &model) : worker(50)
    {
        PsThreadTestAccess::record(worker).model = model;
        dialog.reset(new ConfigurationDialog(&worker, nullptr));
        // A direct connection runs the slot before invokeMethod returns, so the table is filled
        // before currentTable looks it up.
        QMetaObject::invokeMethod(dialog.get(), "refresh_table_parameters", Qt::DirectConnection);
        // Stays null when no table of the expected name exists; memoryFileRoundTrip checks this
        // before use.
        table = currentTable(*dialog, model);
    }

    // Members are built in declaration order and destroyed in reverse. The folder and prompt
    // capture therefore exist before the dialog is created, and the dialog is destroyed before the
    // worker it holds a pointer to.
    TempAppFolder folder;
    PromptCapture prompts;
    ps_thread worker;
    std::unique_ptr<ConfigurationDialog> dialog;
    QTableWidget *table = nullptr;
};

} // namespace

// Each private slot is one test; a slot ending in "_data" supplies the rows that QFETCH reads in
// the slot of the same name.
class TestMemoryTable : public QObject
{
    Q_OBJECT

private slots:
    void privileges_data();
    void privileges();
    void saveToSupply_data();
    void saveToSupply();
    void password_data();
    void password();
    void localMode_data();
    void localMode();
    void memoryFileRoundTrip_data();
    void memoryFileRoundTrip();
    void memoryFileBadInput_data();
    void memoryFileBadInput();
    void memoryFileFailures();
};

// Nine rows: each of the three models at levels 0, 1 and 2, with the text the privileges field
// must show.
void TestMemoryTable::privileges_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("shown");
    for (const char *model : {"KORV-MX", "TELU", "KORV-MX-3T4"}) {
        QTest::addRow("%s user", model) << model << 0 << "USER";
        QTest::addRow("%s admin", model) << model << 1 << "ADMIN";
        QTest::addRow("%s superadmin", model) << model << 2 << "SUPERADMIN";
    }
}

// Each level may edit exactly the rows its markers allow; the backgrounds
// and the tabs follow.
void TestMemoryTable::privileges()
{
    QFETCH(QString, model);
    QFETCH(int, level);
    QFETCH(QString, shown);

    RefreshedWindow r = memoryWindow(model, level);
    QVERIFY(r.refresh());
    ConfigurationDialog &dialog = *r.dialog;
    QCOMPARE(dialog.findChild<QLineEdit *>("lineEdit_privileges")->text(), shown);

    // Each row's brush must match the editable or the locked brush exactly, in both the caption
    // column and the value column.
    const QBrush editable(Qt::green, Qt::Dense4Pattern);
    const QBrush locked(Qt::lightGray, Qt::FDiagPattern);
    QTableWidget *table = currentTable(dialog, model);
    int editableRows = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QString caption = table->item(row, 0)->text();
        // The row's marker is taken from its caption text in column 0.
        const memory_map::Marker marker = memory_map::markerOf(caption);
        // Reserved rows are never writable. Level 2 may write every other row, level 1 every row
        // except Factory, and level 0 only User rows. For example, a Factory row at level 1 fails
        // the level-2 test, fails the level-1 test because it is Factory, and is not User, so it
        // is locked.
        const bool mayWrite = marker != memory_map::Marker::Reserved
                              && (level == 2 || (level == 1 && marker != memory_map::Marker::Factory)
                                  || marker == memory_map::Marker::User);
        // The comparison is exact, so a cell that is also selectable, or lacks Enabled, fails.
        const Qt::ItemFlags flags = mayWrite ? (Qt::ItemIsEnabled | Qt::ItemIsEditable) : Qt::ItemIsEnabled;
        QCOMPARE(table->item(row, 1)->flags(), flags);
        QCOMPARE(table->item(row, 1)->background(), mayWrite ? editable : locked);
        QCOMPARE(table->item(row, 0)->background(), mayWrite ? editable : locked);
        // The bool adds 0 or 1.
        editableRows += mayWrite;
    }
    // At user level, each of the three models has exactly three User rows.
    if (level == 0)
        QCOMPARE(editableRows, 3);

    auto *tabs = dialog.findChild<QTabWidget *>("tabWidget");
    // Tabs 1 and 2 are enabled only above user level. Only superadmin gets a fifth tab, which must
    // be "tabDebug" at index 4.
    QCOMPARE(tabs->isTabEnabled(1), level > 0);
    QCOMPARE(tabs->isTabEnabled(2), level > 0);
    QCOMPARE(tabs->count(), level == 2 ? 5 : 4);
    if (level == 2) {
        QCOMPARE(tabs->widget(4)->objectName(), QString("tabDebug"));
        QCOMPARE(tabs->tabText(4), QString("Debug"));
    }
}

// "Save to PS Memory" writes the changed, non-empty rows the level allows,
// in row order, then one MSAVE; with nothing to write it sends nothing.
void TestMemoryTable::saveToSupply_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("edit");
    QTest::addColumn<bool>("clear");
    QTest::addColumn<QStringList>("expected");
    // The expected writes grow with level. User writes only row 30, admin adds the protected row
    // 40, and superadmin adds the factory row 9. Row 9 comes first because writes follow row
    // order, 9 < 30 < 40.
    QTest::newRow("user") << 0 << true << false << QStringList{"MWG:30:NEW NAME", "MSAVE"};
    QTest::newRow("admin") << 1 << true << false
                           << QStringList{"MWG:30:NEW NAME", "MWG:40:2.5", "MSAVE"};
    QTest::newRow("superadmin") << 2 << true << false
                                << QStringList{"MWG:9:2020-01-01", "MWG:30:NEW NAME", "MWG:40:2.5", "MSAVE"};
    // With no edit, every cell still holds what the refresh read, so no row has changed. After
    // Clear, every cell is empty, and empty rows are not written, so again nothing is sent.
    QTest::newRow("nothing changed") << 2 << false << false << QStringList{};
    QTest::newRow("cleared table") << 2 << false << true << QStringList{};
}

void TestMemoryTable::saveToSupply()
{
    QFETCH(int, level);
    QFETCH(bool, edit);
    QFETCH(bool, clear);
    QFETCH(QStringList, expected);

    RefreshedWindow r = memoryWindow("KORV-MX", level);
    QVERIFY(r.refresh());
    QTableWidget *table = currentTable(*r.dialog, "KORV-MX");
    if (edit) {
        table->item(9, 1)->setText("2020-01-01");  // factory
        table->item(30, 1)->setText("NEW NAME");   // user
        table->item(31, 1)->setText("");           // empty: never written
        table->item(40, 1)->setText("2.5");        // protected
        table->item(6, 1)->setText("x");           // reserved: never written
    }
    // The clearing rows have edit set to false, so Clear always acts on an unedited table.
    if (clear)
        QTest::mouseClick(r.dialog->findChild<QPushButton *>("clear_table_button"), Qt::LeftButton);

    // Drops the traffic of the refresh so only the save's own requests are compared.
    r.live.sim->clearRequests();
    QTest::mouseClick(r.dialog->findChild<QPushButton *>("save_in_ps_memory_button"), Qt::LeftButton);
    // There is nothing to wait for when nothing is expected, so a fixed pause gives the worker
    // time to send anything it would send.
    if (expected.isEmpty()) {
        QTest::qWait(300);
        QCOMPARE(memoryWrites(*r.live.sim), QStringList());
    } else {
        // MSAVE closes the batch, so once it appears the whole list can be compared. The wait is
        // up to 5 s.
        QTRY_VERIFY_WITH_TIMEOUT(memoryWrites(*r.live.sim).contains("MSAVE"), 5000);
        QCOMPARE(memoryWrites(*r.live.sim), expected);
        // The simulator applied the write, so its cell 30 now holds the edited text.
        QCOMPARE(r.live.sim->memoryCell(30), QString("NEW NAME"));
    }
}

void TestMemoryTable::password_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("privileges");
    // Box strings have the form "title|text". Only the right password raises the level to ADMIN. A
    // cancelled prompt and an empty answer both send nothing and show no box.
    QTest::newRow("wrong") << "not-it" << true << "Password info|Wrong Password" << "USER";
    QTest::newRow("right") << "PS-ADMIN" << true << "Password info|Password Accepted" << "ADMIN";
    QTest::newRow("cancelled") << "PS-ADMIN" << false << "" << "USER";
    QTest::newRow("empty") << "" << true << "" << "USER";
}

void TestMemoryTable::password()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(QString, box);
    QFETCH(QString, privileges);

    RefreshedWindow r = memoryWindow("TELU", 0);
    QVERIFY(r.refresh());
    r.live.sim->clearRequests();
    // The prompt capture answers the password text prompt with this text and reports it as
    // accepted or cancelled.
    r.prompts.textAnswer = typed;
    r.prompts.textAccepted = accepted;

    QTest::mouseClick(r.dialog->findChild<QPushButton *>("set_password_button"), Qt::LeftButton);
    auto *shown = r.dialog->findChild<QLineEdit *>("lineEdit_privileges");
    if (box.isEmpty()) {
        QTest::qWait(300);
        QCOMPARE(r.live.sim->requests().filter("PASSWORD").size(), 0);
        QVERIFY(r.prompts.boxes.isEmpty());
    } else {
        // The password exchange goes through the worker, so the box and the privileges field are
        // polled with a timeout of up to 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(r.prompts.boxes, QStringList{box}, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(shown->text(), privileges, 5000);
        // The typed password is sent first, followed by a "PASSWORD:?" request, in exactly that
        // order and with no other PASSWORD requests.
        QCOMPARE(r.live.sim->requests().filter("PASSWORD"),
                 QStringList({"PASSWORD:" + typed, "PASSWORD:?"}));
    }
    QCOMPARE(shown->text(), privileges);
    // The typed password must appear in no log line. The empty case is skipped because every line
    // contains the empty string, so the filter would match them all.
    if (!typed.isEmpty())
        QCOMPARE(r.log.lines().filter(typed).size(), 0);
}

// Local mode (status bits 2 or 3) blocks the four save buttons.
void TestMemoryTable::localMode_data()
{
    QTest::addColumn<int>("localBits");
    QTest::addColumn<bool>("local");
    // Any nonzero localBits counts as local. Values 1 and 2 each set one of the two bits, and 3
    // sets both.
    QTest::newRow("remote") << 0 << false;
    QTest::newRow("local (bit 2)") << 1 << true;
    QTest::newRow("bit 3") << 2 << true;
    QTest::newRow("both bits") << 3 << true;
}

void TestMemoryTable::localMode()
{
    QFETCH(int, localBits);
    QFETCH(bool, local);

    RefreshedWindow r = memoryWindow("KORV-MX", 2, localBits);
    QVERIFY(r.refresh());
    // All four save buttons share one state: disabled exactly when local.
    for (const char *name : {"save_ID_button", "save_interlocks_limits_button", "save_in_ps_memory_button",
                             "save_PID_button"})
        QCOMPARE(r.dialog->findChild<QPushButton *>(name)->isEnabled(), !local);
    // When remote the label must be empty, not just differently worded.
    QCOMPARE(r.dialog->findChild<QLabel *>("label_information")->text(),
             local ? QString("The Power Unit is in LOCAL mode -> Save is NOT permitted") : QString());
}

void TestMemoryTable::memoryFileRoundTrip_data()
{
    QTest::addColumn<QString>("model");
    QTest::newRow("KORV-MX") << "KORV-MX";
    QTest::newRow("TELU") << "TELU";
    QTest::newRow("KORV-MX-3T4") << "KORV-MX-3T4";
}

// Every value comes back whole, those holding ":" (MAC addresses) included.
void TestMemoryTable::memoryFileRoundTrip()
{
    QFETCH(QString, model);
    // No supply is involved, so save and load run only against the table and the file.
    Offline o(model);
    QVERIFY(o.table);
    for (int row = 0; row < o.table->rowCount(); ++row)
        o.table->item(row, 1)->setText(row % 5 == 0 ? QString() : QString("cell %1 value").arg(row));
    // Rows 3 to 5 hold colon-separated values. Row 5 was empty under the every-fifth-row rule and
    // is overwritten here.
    o.table->item(3, 1)->setText("00:1A:2B:3C:4D:5E");
    o.table->item(4, 1)->setText("00:1A:2B:3C:4D:5F");
    o.table->item(5, 1)->setText("00:1A:2B:3C:4D:60");
    QStringList before;
    for (int row = 0; row < o.table->rowCount(); ++row)
        before << value(o.table, row);

    const QString path = o.folder.path() + "/supply.psm";
    // The captured save dialog returns this path in place of asking the user.
    o.prompts.saveFileAnswer = path;
    QTest::mouseClick(o.dialog->findChild<QPushButton *>("save_to_file_button"), Qt::LeftButton);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    file.close();
    QCOMPARE(lines.size(), 132); // 131 lines and the empty text after the last line end
    // Builds "0:". Row 0 is empty because 0 % 5 == 0, so nothing follows the separator.
    QCOMPARE(lines.at(0), QString(":").prepend("0"));
    // Each line is the row number, one colon, then the value as is, including its own colons.
    QCOMPARE(lines.at(3), QString("3:00:1A:2B:3C:4D:5E"));
    // Row 130 is also empty, since 130 % 5 == 0.
    QCOMPARE(lines.at(130), QString("130:"));

    QTest::mouseClick(o.dialog->findChild<QPushButton *>("clear_table_button"), Qt::LeftButton);
    for (int row = 0; row < o.table->rowCount(); ++row)
        QVERIFY(value(o.table, row).isEmpty());

    o.prompts.openFileAnswer = path;
    QTest::mouseClick(o.dialog->findChild<QPushButton *>("load_from_file_button"), Qt::LeftButton);
    QStringList after;
    for (int row = 0; row < o.table->rowCount(); ++row)
        after << value(o.table, row);
    // Loading restores every row exactly, the empty ones and the MAC values included.
    QCOMPARE(after, before);
    // memoryFileFolder() reports the whole path of the file just loaded, not only its folder.
    QCOMPARE(o.dialog->memoryFileFolder(), path);
    // A successful save and load show no message box.
    QVERIFY(o.prompts.boxes.isEmpty());
}

// Bad lines are skipped one by one; the rest of the file still loads. Rows
// not named keep "old". A line whose row is not a row of the table (no
// number, out of range) is counted in one box after the load, by its line
// number; blank lines and rows without a value are no bad lines.
void TestMemoryTable::memoryFileBadInput_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<CellValues>("changed");
    QTest::addColumn<QString>("skippedLines");
    using M = CellValues;
    // Empty lines between entries are skipped without being counted as bad lines.
    QTest::newRow("blank lines") << QByteArray("\n\n5:abc\n\n") << M{{5, "abc"}} << "";
    // "7" has no colon and "8:" has no value. Both leave their rows as "old" and are not reported.
    QTest::newRow("no colon or no value") << QByteArray("7\n8:\n9:x\n") << M{{9, "x"}} << "";
    QTest::newRow("rows out of range")
        << QByteArray("131:x\n-1:y\n200:z\n10:ok\n") << M{{10, "ok"}} << "3 ... line(s) 1, 2, 3.";
    QTest::newRow("non-numeric row")
        << QByteArray("abc:zz\n12:w\n") << M{{12, "w"}} << "1 ... line(s) 1.";
    QTest::newRow("row not a number, never row 0")
        << QByteArray("0:id\nnot-a-row:GARBAGE\n:x\n1:m\n") << M{{0, "id"}, {1, "m"}}
        << "2 ... line(s) 2, 3.";
    // Twelve bad lines are all counted, but the box lists only the first ten line numbers and then
    // an ellipsis.
    QTest::newRow("many bad lines") << QByteArray("x:1\n").repeated(12) << M{}
                                    << "12 ... line(s) 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, ....";
    // The CR of a CR LF ending is not kept in the value.
    QTest::newRow("CR LF") << QByteArray("3:00:11:22:33:44:55\r\n4:a\r\n") << M{{3, "00:11:22:33:44:55"}, {4, "a"}} << "";
    // A lone CR also ends a line.
    QTest::newRow("CR alone") << QByteArray("5:1.25\r6:2.5\r7:3.5\r") << M{{5, "1.25"}, {6, "2.5"}, {7, "3.5"}} << "";
    QTest::newRow("mixed line ends, bad line counted")
        << QByteArray("5:a\r\n6:b\r7:c\nx:1\r8:d") << M{{5, "a"}, {6, "b"}, {7, "c"}, {8, "d"}}
        << "1 ... line(s) 4.";
    // The explicit length of 10 keeps the NUL inside "a\0b", which the plain C-string constructor
    // would cut at. The load drops it, leaving "ab".
    QTest::newRow("NUL bytes") << QByteArray("5:a\0b\n6:c\n", 10) << M{{5, "ab"}, {6, "c"}} << "";
    // Only the first colon separates row from value.
    QTest::newRow("value with colons") << QByteArray("5:a:b:c") << M{{5, "a:b:c"}} << "";
    // An empty file changes nothing and shows no box.
    QTest::newRow("empty file") << QByteArray() << M{} << "";
}

void TestMemoryTable::memoryFileBadInput()
{
    QFETCH(QByteArray, content);
    QFETCH(CellValues, changed);
    QFETCH(QString, skippedLines);

    Offline o("KORV-MX");
    // Every cell starts as "old" so any row the file does not name can be checked as unchanged.
    for (int row = 0; row < o.table->rowCount(); ++row)
        o.table->item(row, 1)->setText("old");
    const QString path = o.folder.path() + "/bad.psm";
    QFile file(path);
    // Opened without the Text flag so the bytes, CRs and NULs included, reach the file unchanged.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    o.prompts.openFileAnswer = path;
    QTest::mouseClick(o.dialog->findChild<QPushButton *>("load_from_file_button"), Qt::LeftButton);
    // Rows missing from the map must still read "old".
    for (int row = 0; row < o.table->rowCount(); ++row)
        QCOMPARE(value(o.table, row), changed.value(row, "old"));
    // The path is recorded even when some lines were skipped.
    QCOMPARE(o.dialog->memoryFileFolder(), path);
    if (skippedLines.isEmpty()) {
        QVERIFY(o.prompts.boxes.isEmpty());
    } else {
        // "<count> ... <lines>" stands for the box's text around the file name.
        const QString count = skippedLines.section(" ... ", 0, 0);
        // Takes everything after the first " ... ", which is the list of line numbers.
        const QString lines = skippedLines.section(" ... ", 1);
        QCOMPARE(o.prompts.boxes,
                 QStringList{"Load form PS Memory File|Skipped " + count + " line(s) of " + path
                             + " whose row is not a row of the memory table (0 to 130): " + lines});
    }
}

// A memory file that cannot be written or read is reported; nothing is left
// half written and the table stays as it was.
void TestMemoryTable::memoryFileFailures()
{
    // Row 2 gets a value that must survive the failed load below.
    Offline o("TELU");
    o.table->item(2, 1)->setText("serial");
    const QString folderBefore = o.dialog->memoryFileFolder();

    // The subfolder does not exist, so the file cannot be opened for writing.
    o.prompts.saveFileAnswer = o.folder.path() + "/no such folder/x.psm";
    QTest::mouseClick(o.dialog->findChild<QPushButton *>("save_to_file_button"), Qt::LeftButton);
    // Exactly one box, titled for the save.
    QCOMPARE(o.prompts.boxes.size(), 1);
    QVERIFY(o.prompts.boxes.first().startsWith("Save to PS Memory File|"));
    // No file, empty or partial, is left at the target path.
    QVERIFY(!QFile::exists(o.prompts.saveFileAnswer));

    // The load names a file that does not exist.
    o.prompts.openFileAnswer = o.folder.path() + "/missing.psm";
    QTest::mouseClick(o.dialog->findChild<QPushButton *>("load_from_file_button"), Qt::LeftButton);
    QCOMPARE(o.prompts.boxes.size(), 2);
    QVERIFY(o.prompts.boxes.last().startsWith("Load form PS Memory File|"));
    // After the failed load, row 2 keeps its value and memoryFileFolder() keeps the value it had
    // before.
    QCOMPARE(value(o.table, 2), QString("serial"));
    QCOMPARE(o.dialog->memoryFileFolder(), folderBefore);

    // Cancelled dialogs do nothing at all.
    o.prompts.saveFileAnswer.clear();
    // An empty answer stands for a cancelled file dialog.
    o.prompts.openFileAnswer.clear();
    QTest::mouseClick(o.dialog->findChild<QPushButton *>("save_to_file_button"), Qt::LeftButton);
    QTest::mouseClick(o.dialog->findChild<QPushButton *>("load_from_file_button"), Qt::LeftButton);
    // No new box appears after the two cancelled dialogs.
    QCOMPARE(o.prompts.boxes.size(), 2);
    // The open prompt reports the same folder as before the failures, so the failed load did not
    // move it.
    QCOMPARE(o.prompts.lastOpenFolder, folderBefore);
}

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestMemoryTable)
#include "tst_memory_table.moc"
