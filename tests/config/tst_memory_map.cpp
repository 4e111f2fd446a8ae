// The configuration-memory maps of the three model series, as the map
// describes them and as the window's tables show them.

#include "config/configurationdialog.h"
#include "config/memory_map.h"
#include "support/config_fixture.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QtTest>

using memory_map::Marker;
using memory_map::Series;

// Registers Series as a metatype so that QTest::addColumn<Series> and QFETCH can carry it through
// the data rows below.
Q_DECLARE_METATYPE(memory_map::Series)

class TestMemoryMap : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void markerCounts_data();
    void markerCounts();
    void captions_data();
    void captions();
    void writeRule_data();
    void writeRule();
    void privilegeLevels_data();
    void privilegeLevels();
    void seriesForModel_data();
    void seriesForModel();
    void tableItems_data();
    void tableItems();

private:
    // Returns the dialog's table for a series, found by object name; KorvMx and any value the
    // switch does not name both fall through to the korvMX table.
    QTableWidget *table(Series series) const;

    // Created in initTestCase before the dialog and deleted in cleanupTestCase after it, so it
    // lasts for the dialog's whole life; all three pointers are shared by every test function.
    TempAppFolder *folder = nullptr;
    PromptCapture *prompts = nullptr;
    ConfigurationDialog *dialog = nullptr;
};

QTableWidget *TestMemoryMap::table(Series series) const
{
    switch (series) {
    case Series::Telu:
        return dialog->findChild<QTableWidget *>("table_TELU_series");
    case Series::KorvMx3t4:
        return dialog->findChild<QTableWidget *>("table_KORVMX_3T4_series");
    case Series::KorvMx:
        break;
    }
    return dialog->findChild<QTableWidget *>("table_korvMX_series");
}

void TestMemoryMap::initTestCase()
{
    folder = new TempAppFolder;
    prompts = new PromptCapture;
    // Built once with two null arguments; every test only reads its tables, so one instance serves
    // the whole run.
    dialog = new ConfigurationDialog(nullptr, nullptr);
}

void TestMemoryMap::cleanupTestCase()
{
    // Deleted in the reverse order of creation.
    delete dialog;
    delete prompts;
    delete folder;
}

// In each row the four counts add up to 131 (KORV-MX 67+23+38+3, TELU 49+34+45+3, KORV-MX-3T4
// 53+27+48+3), so together they cover 131 table rows.
void TestMemoryMap::markerCounts_data()
{
    QTest::addColumn<Series>("series");
    QTest::addColumn<int>("reserved");
    QTest::addColumn<int>("factory");
    QTest::addColumn<int>("protectedCells");
    QTest::addColumn<int>("user");
    QTest::newRow("KORV-MX") << Series::KorvMx << 67 << 23 << 38 << 3;
    QTest::newRow("TELU") << Series::Telu << 49 << 34 << 45 << 3;
    QTest::newRow("KORV-MX-3T4") << Series::KorvMx3t4 << 53 << 27 << 48 << 3;
}

// Counted from the captions the window's table shows, each row under its
// strongest marker.
void TestMemoryMap::markerCounts()
{
    QFETCH(Series, series);
    QFETCH(int, reserved);
    QFETCH(int, factory);
    QFETCH(int, protectedCells);
    QFETCH(int, user);

    QTableWidget *t = table(series);
    QCOMPARE(t->rowCount(), memory_map::CELL_COUNT);
    QMap<Marker, int> counts;
    QList<int> userRows;
    // Each row counts once, under the marker markerOf picks from its caption; a marker outside the
    // four checked below would count but fail none of the comparisons.
    for (int row = 0; row < t->rowCount(); ++row) {
        const Marker m = memory_map::markerOf(t->item(row, 0)->text());
        ++counts[m];
        if (m == Marker::User)
            userRows << row;
    }
    QCOMPARE(counts.value(Marker::Reserved), reserved);
    QCOMPARE(counts.value(Marker::Factory), factory);
    QCOMPARE(counts.value(Marker::Protected), protectedCells);
    QCOMPARE(counts.value(Marker::User), user);
    // In every series the user-writable rows are exactly 30 to 32, the first being Module name.
    QCOMPARE(userRows, QList<int>({30, 31, 32}));
}

void TestMemoryMap::captions_data()
{
    QTest::addColumn<Series>("series");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("caption");

    // Captions shared by all three series are added once per series; addRow names them like "TELU
    // row 30".
    const Series all[] = {Series::KorvMx, Series::Telu, Series::KorvMx3t4};
    const char *names[] = {"KORV-MX", "TELU", "KORV-MX-3T4"};
    for (int i = 0; i < 3; ++i) {
        const Series s = all[i];
        // Captures i and s by reference; this is valid only because the lambda is called inside
        // the same loop iteration.
        auto row = [&](int r, const char *caption) {
            QTest::addRow("%s row %d", names[i], r) << s << r << QString::fromUtf8(caption);
        };
        row(0, "Firwmare ID (**)");
        row(3, "MAC Ethernet (**)");
        row(30, "Module name");
        row(50, "Constant Current (CC) PID: Mode (-1 = single, 2 = double) (*)");
        row(82, "Max Temperature [°C] (*)");
        row(93, "Interlock #1 Name (*)");
        row(113, "reserved");
        row(123, "SFP #1 IP Address (*)");
        row(129, "KORV Address ID (*)");
        row(130, "Capabilities (**)");
    }
    // Outside the loop, so series and name are passed in rather than captured.
    auto row = [](Series s, const char *name, int r, const char *caption) {
        QTest::addRow("%s row %d", name, r) << s << r << QString::fromUtf8(caption);
    };
    row(Series::KorvMx, "KORV-MX", 20, "reserved");
    row(Series::KorvMx, "KORV-MX", 70, "Constant Current (CV) PID: Mode (-1 = single, 2 = double) (**)");
    row(Series::KorvMx, "KORV-MX", 97, "reserved");
    row(Series::KorvMx, "KORV-MX", 100, "reserved");
    row(Series::Telu, "TELU", 20, "AC-link Calibration Parameter a (**)");
    row(Series::Telu, "TELU", 26, "Primary Current 1 Calibration Parameter a (**)");
    row(Series::Telu, "TELU", 36, "Feed forward enabled (**)");
    row(Series::Telu, "TELU", 78, "Overcurrent Limit [A] (*)");
    row(Series::Telu, "TELU", 89, "Primary Current Limit (**)");
    row(Series::Telu, "TELU", 99, "Interlock #4 Name (*)");
    row(Series::Telu, "TELU", 100, "reserved");
    row(Series::Telu, "TELU", 116, "AUX2 timer min threshold us (**)");
    row(Series::KorvMx3t4, "KORV-MX-3T4", 26, "AUX Input 1 Calibration Parameter a (**)");
    row(Series::KorvMx3t4, "KORV-MX-3T4", 36, "reserved");
    row(Series::KorvMx3t4, "KORV-MX-3T4", 70, "Constant Current (CV) PID: Mode (-1 = signle, 2 = double) (**)");
    // The memory map writes the unit with the ohm sign, not the Greek omega.
    row(Series::KorvMx3t4, "KORV-MX-3T4", 100, "Maximum Magnet Resistance [\u2126] (*)");
    row(Series::KorvMx3t4, "KORV-MX-3T4", 102, "Intervnetion Current Threshold [A] (*)");
    row(Series::KorvMx3t4, "KORV-MX-3T4", 115, "reserved");
}

void TestMemoryMap::captions()
{
    QFETCH(Series, series);
    QFETCH(int, row);
    QFETCH(QString, caption);
    // The map lookup and the table's caption column must give the same text for the row.
    QCOMPARE(memory_map::caption(series, row), caption);
    QCOMPARE(table(series)->item(row, 0)->text(), caption);
}

// Columns are privilege levels 0 to 2. "(*)" needs level 1, "(**)" needs level 2, and "reserved"
// is never writable. In "reserved (**)" the reserved marker wins, so it stays unwritable even at
// level 2. Matching is case-sensitive, so "Reserved" counts as a plain user caption and is
// writable at every level.
void TestMemoryMap::writeRule_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("level0");
    QTest::addColumn<bool>("level1");
    QTest::addColumn<bool>("level2");
    QTest::newRow("user") << "Module name" << true << true << true;
    QTest::newRow("protected") << "Constant Current (CC) PID: Mode (-1 = single, 2 = double) (*)"
                               << false << true << true;
    QTest::newRow("factory") << "Constant Current (CV) PID: Mode (-1 = single, 2 = double) (**)"
                             << false << false << true;
    QTest::newRow("reserved") << "reserved" << false << false << false;
    QTest::newRow("reserved beats factory") << "reserved (**)" << false << false << false;
    QTest::newRow("marker case matters") << "Reserved" << true << true << true;
}

void TestMemoryMap::writeRule()
{
    QFETCH(QString, caption);
    QFETCH(bool, level0);
    QFETCH(bool, level1);
    QFETCH(bool, level2);
    QCOMPARE(memory_map::isWritable(caption, 0), level0);
    QCOMPARE(memory_map::isWritable(caption, 1), level1);
    QCOMPARE(memory_map::isWritable(caption, 2), level2);
}

// Only the exact upper-case names map to 1 or 2. Anything else, including "admin" and "ADMIN "
// with a trailing space, gives 0.
void TestMemoryMap::privilegeLevels_data()
{
    QTest::addColumn<QString>("privileges");
    QTest::addColumn<int>("level");
    QTest::newRow("superadmin") << "SUPERADMIN" << 2;
    QTest::newRow("admin") << "ADMIN" << 1;
    QTest::newRow("user") << "USER" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("lower case") << "admin" << 0;
    QTest::newRow("padded") << "ADMIN " << 0;
}

void TestMemoryMap::privilegeLevels()
{
    QFETCH(QString, privileges);
    QFETCH(int, level);
    QCOMPARE(memory_map::privilegeLevel(privileges), level);
}

// Only the exact strings "TELU" and "KORV-MX-3T4" select their own series. Every other model,
// including "KORV-MX-Q", "UNDEFINED", the empty string and "telu", gives KorvMx, the same fallback
// table() uses.
void TestMemoryMap::seriesForModel_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<Series>("series");
    QTest::newRow("KORV-MX") << "KORV-MX" << Series::KorvMx;
    QTest::newRow("KORV-MX-Q") << "KORV-MX-Q" << Series::KorvMx;
    QTest::newRow("UNDEFINED") << "UNDEFINED" << Series::KorvMx;
    QTest::newRow("empty") << "" << Series::KorvMx;
    QTest::newRow("TELU") << "TELU" << Series::Telu;
    QTest::newRow("KORV-MX-3T4") << "KORV-MX-3T4" << Series::KorvMx3t4;
    QTest::newRow("telu lower case") << "telu" << Series::KorvMx;
}

void TestMemoryMap::seriesForModel()
{
    QFETCH(QString, model);
    QFETCH(Series, series);
    QCOMPARE(memory_map::seriesForModel(model), series);
}

void TestMemoryMap::tableItems_data()
{
    QTest::addColumn<Series>("series");
    QTest::newRow("KORV-MX") << Series::KorvMx;
    QTest::newRow("TELU") << Series::Telu;
    QTest::newRow("KORV-MX-3T4") << Series::KorvMx3t4;
}

// Headers, row numbers, caption items that can be neither selected nor
// edited, and value items with the default flags (the interlock names of the
// KORV-MX-3T4 series without drop).
void TestMemoryMap::tableItems()
{
    QFETCH(Series, series);
    QTableWidget *t = table(series);
    QCOMPARE(t->horizontalHeaderItem(0)->text(), QString("Field"));
    QCOMPARE(t->horizontalHeaderItem(1)->text(), QString("Value"));
    // Fixed geometry: a 40-pixel row-number column, 400-pixel columns and 30-pixel rows, with the
    // value column stretched to the edge.
    QCOMPARE(t->verticalHeader()->width(), 40);
    QCOMPARE(t->horizontalHeader()->defaultSectionSize(), 400);
    QCOMPARE(t->verticalHeader()->defaultSectionSize(), 30);
    QVERIFY(t->horizontalHeader()->stretchLastSection());
    QVERIFY(t->alternatingRowColors());

    // Taken from a fresh item rather than spelled out, so the comparison follows whatever flags Qt
    // gives a default-constructed item.
    const Qt::ItemFlags defaults = QTableWidgetItem().flags();
    for (int row = 0; row < t->rowCount(); ++row) {
        QCOMPARE(t->verticalHeaderItem(row)->text(), QString::number(row));
        // ItemIsEnabled alone means caption cells can be neither selected nor edited.
        QCOMPARE(t->item(row, 0)->flags(), Qt::ItemFlags(Qt::ItemIsEnabled));
        // Value cells start empty until a read fills them.
        QVERIFY(t->item(row, 1)->text().isEmpty());
        // Rows 93, 95, 97 and 99 hold the interlock names, for example "Interlock #1 Name (*)" at
        // 93 and "Interlock #4 Name (*)" at 99 in TELU.
        const bool interlockName = row == 93 || row == 95 || row == 97 || row == 99;
        if (series == Series::KorvMx3t4 && interlockName)
            QCOMPARE(t->item(row, 1)->flags(), defaults & ~Qt::ItemIsDropEnabled);
        else
            QCOMPARE(t->item(row, 1)->flags(), defaults);
    }
}

// Runs each private slot in declaration order, feeding each test from its matching _data slot.
QTEST_MAIN(TestMemoryMap)
#include "tst_memory_map.moc"
