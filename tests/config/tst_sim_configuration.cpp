// The configuration window on the simulated supply as it starts, untouched:
// every tab shows values a supply on a bench holds, and they agree with the
// supply's registers and readings.

#include "config/memory_map.h"
#include "support/refreshed_window.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QtTest>

class TestSimConfiguration : public QObject
{
    Q_OBJECT

private slots:
    void everyTabPlausible_data();
    void everyTabPlausible();
};

void TestSimConfiguration::everyTabPlausible_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("table");
    QTest::newRow("KORV-MX") << "KORV-MX" << "table_korvMX_series";
    QTest::newRow("KORV-MX-Q") << "KORV-MX-Q" << "table_korvMX_series";
    QTest::newRow("TELU") << "TELU" << "table_TELU_series";
    QTest::newRow("KORV-MX-3T4") << "KORV-MX-3T4" << "table_KORVMX_3T4_series";
}

void TestSimConfiguration::everyTabPlausible()
{
    QFETCH(QString, model);
    QFETCH(QString, table);

    RefreshedWindow w(model, {}, 2);
    QVERIFY(w.refresh());
    const SimState supply = w.live.sim->state();

    // Memory table: every row the series uses holds a value that a memory
    // file keeps whole (no ":"), a number where the caption gives a unit.
    auto *memory = w.child<QTableWidget>(table);
    QVERIFY(memory);
    const memory_map::Series series = memory_map::seriesForModel(model);
    for (int row = 0; row < memory_map::CELL_COUNT; ++row) {
        const QString caption = memory_map::caption(series, row);
        if (memory_map::markerOf(caption) == memory_map::Marker::Reserved)
            continue;
        const QString value = memory->item(row, 1) ? memory->item(row, 1)->text() : QString();
        const QString where = QStringLiteral("row %1 (%2): \"%3\"").arg(row).arg(caption, value);
        QVERIFY2(!value.isEmpty() && !value.contains(':'), qPrintable(where));
        if (caption.contains('[')) {
            bool number = false;
            value.toDouble(&number);
            QVERIFY2(number, qPrintable(where));
        }
    }

    // General: who the unit is.
    for (const char *field : {"serial_lineEdit", "cal_date_lineEdit", "id_lineEdit"}) {
        const QString text = w.child<QLineEdit>(field)->text();
        QVERIFY2(!text.isEmpty() && text != "0", qPrintable(QString(field) + ": " + text));
    }

    // PID: the tab shows what the regulation registers run (the constant-
    // current loop), and limits beyond the ratings.
    const QMap<QString, QString> registerOf{{"lineEdit_PIDI_Kp_i", "0x40100120"},
                                            {"lineEdit_PIDI_Ki_i", "0x40100124"},
                                            {"lineEdit_PIDI_Kp_v", "0x4010012C"},
                                            {"lineEdit_PIDI_Ki_v", "0x40100130"},
                                            {"lineEdit_PIDI_V_max", "0x40100148"},
                                            {"lineEdit_PIDI_I_min", "0x40100154"}};
    for (auto it = registerOf.cbegin(); it != registerOf.cend(); ++it) {
        const QString shown = w.child<QLineEdit>(it.key())->text();
        QCOMPARE(shown.toDouble(), w.live.sim->registerValue(it.value()).toDouble());
    }
    QVERIFY(w.child<QLineEdit>("lineEdit_PIDI_Kp_i")->text().toDouble() > 0);
    QVERIFY(w.child<QLineEdit>("lineEdit_PIDV_Kp_v")->text().toDouble() > 0);
    QVERIFY(w.child<QLineEdit>("lineEdit_PIDV_V_max")->text().toDouble() > supply.voltageMax);
    QVERIFY(w.child<QLineEdit>("lineEdit_PIDV_I_max")->text().toDouble() > supply.currentMax);

    // Interlocks and limits: named, enabled interlocks; limits the readings
    // keep.
    const int interlocks = model == "TELU" || model == "KORV-MX-3T4" ? 4 : 2;
    for (int n = 1; n <= interlocks; ++n) {
        const QString name = w.child<QLineEdit>(QStringLiteral("lineEdit_Name_Int%1").arg(n))->text();
        QVERIFY2(!name.isEmpty() && name != "0", qPrintable(name));
        QVERIFY(w.child<QCheckBox>(QStringLiteral("checkBox_Enable_Int%1").arg(n))->isChecked());
        QVERIFY(w.child<QSpinBox>(QStringLiteral("spinBox_Delay_Int%1").arg(n))->value() > 1);
    }
    QVERIFY(w.child<QLineEdit>("lineEdit_max_temperature")->text().toDouble() > supply.temperature);
    QVERIFY(w.child<QLineEdit>("lineEdit_min_dc_link")->text().toDouble() < supply.dcLink);
    QVERIFY(w.child<QLineEdit>("lineEdit_max_earth_current")->text().toDouble() > supply.leakageCurrent);
    QVERIFY(w.child<QLineEdit>("lineEdit_regulation_current_limit")->text().toDouble() > 0);
    if (model == "KORV-MX-3T4") {
        const double rMax = w.child<QLineEdit>("lineEdit_quench_Rmax")->text().toDouble();
        const double rMin = w.child<QLineEdit>("lineEdit_quench_Rmin")->text().toDouble();
        QVERIFY(rMax > rMin && rMin > 0);
    }
}

QTEST_MAIN(TestSimConfiguration)
#include "tst_sim_configuration.moc"
