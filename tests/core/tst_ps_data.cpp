/*
 * Checks the ps_data record and the MovingAverage filters it holds, using Qt Test. One test pins
 * down what a new record holds. A data-driven pair feeds text samples into a filter and compares
 * the formatted mean. Two more show how records handle their filters: copying or assigning a
 * record copies its texts but shares its filter objects, and weak pointers show when a filter is
 * released.
 */
#include <QtTest>

#include "device/moving_average.h"
#include "device/ps_data.h"

class TestPsData : public QObject
{
    Q_OBJECT

private slots:
    void freshRecord();
    void average_data();
    void average();
    void copiesShareFilters();
    void assignmentReleasesOwnFilters();
};

void TestPsData::freshRecord()
{
    const ps_data d;
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(d.faults[i], QStringLiteral("0"));
        QCOMPARE(d.fault_regs[i], 0u);
    }
    QCOMPARE(d.status_reg, 0u);
    QCOMPARE(d.mem_values.size(), 200);
    for (const QString &v : d.mem_values)
        QVERIFY(v.isEmpty());
    const QString texts[] = {d.status, d.current, d.voltage, d.temperature, d.dc_link,
                             d.leakage_current, d.trigger_mode, d.float_mode, d.fw_version,
                             d.model_complete, d.model, d.model_type, d.capabilities, d.ID,
                             d.privileges, d.loop_mode, d.update_mode, d.voltage_min,
                             d.voltage_max, d.current_min, d.current_max, d.spare_1, d.spare_2,
                             d.parallel_mode, d.parallel_connections, d.polarity, d.epics_db,
                             d.epics_protocols, d.epics_startup, d.spare_3, d.spare_4,
                             d.max_slew_rate_I, d.max_slew_rate_V, d.slew_rate_I, d.slew_rate_V};
    for (const QString &t : texts)
        QVERIFY(t.isEmpty());
    // Each quantity has its own window: current and voltage show only the latest reading, while
    // temperature averages over 100 samples and leakage current over 10.
    QCOMPARE(d.current_avg->window, 1);
    QCOMPARE(d.voltage_avg->window, 1);
    QCOMPARE(d.temperature_avg->window, 100);
    QCOMPARE(d.leakage_current_avg->window, 10);
    // An unprimed filter has no sample yet, so its first sample will fill the whole window.
    QVERIFY(!d.temperature_avg->primed);
}

void TestPsData::average_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<QStringList>("samples");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("expected");

    // The first sample fills all 100 slots, so the mean is the sample itself.
    QTest::newRow("first sample fills the window") << 100 << QStringList{"10"} << 3 << "10.000";
    // 10 fills the window; 20 then replaces one slot, so the mean moves by (20-10)/100 = 0.1,
    // giving 10.100.
    QTest::newRow("second sample moves a 100 window by a hundredth")
        << 100 << QStringList{"10", "20"} << 3 << "10.100";
    QTest::newRow("window 1 is the last reading") << 1 << QStringList{"3.5", "-2.25"} << 4
                                                  << "-2.2500";
    // After 1 fills the window, the later samples push out the oldest values, leaving 3, 4, 5 with
    // a mean of 4.00.
    QTest::newRow("window full, oldest dropped")
        << 3 << QStringList{"1", "2", "3", "4", "5"} << 2 << "4.00";
    QTest::newRow("not a number counts as 0") << 2 << QStringList{"4", "abc"} << 1 << "2.0";
    // The slots hold 4, then 0, then 6, then 8; the last two average to 7.0, so the nan leaves no
    // trace.
    QTest::newRow("nan counts as 0 and does not stick") << 2 << QStringList{"4", "nan", "6", "8"} << 1
                                                      << "7.0";
    // 3 fills the window, and each infinity replaces a slot with 0, leaving 3, 0, 0 with a mean of
    // 1.0.
    QTest::newRow("infinities count as 0") << 3 << QStringList{"3", "inf", "-inf"} << 1 << "1.0";
    QTest::newRow("empty text counts as 0") << 1 << QStringList{""} << 2 << "0.00";
    QTest::newRow("no sample yet") << 10 << QStringList{} << 3 << "0.000";
}

void TestPsData::average()
{
    QFETCH(int, window);
    QFETCH(QStringList, samples);
    QFETCH(int, decimals);
    QFETCH(QString, expected);

    MovingAverage avg(window);
    for (const QString &s : samples)
        avg.add(s);
    QCOMPARE(avg.toString(decimals), expected);
    // The default of toString matches three decimals in fixed notation.
    QCOMPARE(avg.toString(), QString::number(expected.toDouble(), 'f', 3));
    // Once any sample has been added, the buffer holds exactly window values.
    if (!samples.isEmpty())
        QCOMPARE(avg.samples.size(), window);
}

void TestPsData::copiesShareFilters()
{
    ps_data worker;
    worker.temperature = QStringLiteral("30");
    worker.temperature_avg->add(worker.temperature);

    const ps_data copy = worker;
    ps_data assigned;
    assigned = worker;

    worker.temperature = QStringLiteral("130");
    worker.temperature_avg->add(worker.temperature);

    // The texts are the copies' own, the averages follow the worker.
    QCOMPARE(copy.temperature, QStringLiteral("30"));
    QCOMPARE(assigned.temperature, QStringLiteral("30"));
    // The shared temperature filter was primed with 30, and 130 moves it by 100/100, giving 31.0
    // even in records taken before that sample.
    QCOMPARE(copy.temperature_avg->toString(1), QStringLiteral("31.0"));
    QCOMPARE(assigned.temperature_avg->toString(1), QStringLiteral("31.0"));
    QCOMPARE(copy.current_avg.data(), worker.current_avg.data());
    QCOMPARE(copy.voltage_avg.data(), worker.voltage_avg.data());
    QCOMPARE(copy.leakage_current_avg.data(), worker.leakage_current_avg.data());
}

void TestPsData::assignmentReleasesOwnFilters()
{
    QWeakPointer<MovingAverage> ownTemperature;
    QWeakPointer<MovingAverage> workerTemperature;
    {
        ps_data worker;
        workerTemperature = worker.temperature_avg;
        {
            ps_data fresh;
            ownTemperature = fresh.temperature_avg;
            fresh = worker;
            // Assignment drops the fresh record's own filter, which nothing else held, so it is
            // freed.
            QVERIFY(ownTemperature.isNull());
        }
        // The worker's filter lives as long as one record refers to it.
        QVERIFY(!workerTemperature.isNull());
    }
    // The worker was the last record referring to its filter, so leaving its scope frees it.
    QVERIFY(workerTemperature.isNull());
}

QTEST_GUILESS_MAIN(TestPsData)
#include "tst_ps_data.moc"
