/*
 * Drives a FaultDialog directly and checks it through its child widgets, found by object name:
 * each lamp is a QLabel named from a stem plus a group suffix, giving twenty lamps in each of five
 * groups. setFaults takes five 32-bit words, one per group, and each lamp's style sheet must then
 * equal exactly the red or the green string. setTemperature and setEarthLeak rewrite captions, and
 * setModel reads a ps_data record for the parallel-unit count and the interlock names. Every case
 * builds a fresh dialog, and the data-driven cases take their rows from the matching _data slot.
 */
#include "app/faultdialog.h"
#include "device/ps_data.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QLabel>
#include <QSet>
#include <QtTest>

namespace {

// These must match the dialog's style sheets character for character, because lamps are compared
// by string equality and any change in spacing fails every lamp.
const char kGreen[] = "background-color:rgba(30, 250, 30, 255)";
const char kRed[] = "background-color:rgba(255, 126, 126, 255)";

// Lamp stems in top-to-bottom order, and the group suffixes for words 0 to 4.
const QStringList kStems = {
    "labelOvertemperature", "labelDCUndervoltage", "labelOvercurrent", "labelOverpower",
    "labelEarthLeakage", "labelEarthFuse", "labelRegulationFault", "labelDCCTError",
    "labelDCFuse", "labelCrowbar", "labelQuench", "labelAUX2Fault", "labelParallelLinkFault",
    "labelInterlock1", "labelInterlock2", "labelInterlock3", "labelInterlock4",
    "labelWrongVersion", "labelWrongModel", "labelWrongRatings"};
// Index k of kSuffixes and of kGroups names the same group, so the tests treat indexes 2 to 4 as
// the three slave groups.
const QStringList kSuffixes = {"", "_1", "_2", "_3", "_4"};
const QStringList kGroups = {"groupBoxGeneral", "groupBoxMaster", "groupBoxSlave0",
                             "groupBoxSlave1", "groupBoxSlave2"};

using Words = QVector<quint32>;

} // namespace

// QTest::addColumn and QFETCH need the vector type registered as a metatype, or the data-driven
// rows would not compile.
Q_DECLARE_METATYPE(Words)

class TestFaultDialog : public QObject
{
    Q_OBJECT

    QLabel *lamp(FaultDialog &dialog, const QString &name)
    {
        // qFatal ends the whole run rather than failing one case, since every caller dereferences
        // the returned pointer at once.
        auto *label = dialog.findChild<QLabel *>(name);
        if (!label)
            qFatal("no lamp %s", qPrintable(name));
        return label;
    }

private slots:
    void formLayout()
    {
        FaultDialog dialog;
        QCOMPARE(dialog.windowTitle(), QString("Fault Detail"));
        // The 220-pixel fixed width of each group box is the unit the parallelUnits widths are
        // built from.
        QCOMPARE(dialog.size(), QSize(1144, 648));
        for (const QString &group : kGroups) {
            auto *box = dialog.findChild<QGroupBox *>(group);
            QVERIFY(box);
            QCOMPARE(box->minimumWidth(), 220);
            QCOMPARE(box->maximumWidth(), 220);
        }
        // Lamps carry no colour until the first fault words arrive.
        for (const QString &suffix : kSuffixes)
            for (const QString &stem : kStems)
                QVERIFY(lamp(dialog, stem + suffix)->styleSheet().isEmpty());
        // Before any value arrives, the general group already shows the bracketed unit, while the
        // slave groups show the bare word.
        QCOMPARE(lamp(dialog, "labelOvertemperature")->text(), QString::fromUtf8("Temperature (°C)"));
        QCOMPARE(lamp(dialog, "labelOvertemperature_2")->text(), QString("Temperature"));
        QCOMPARE(lamp(dialog, "labelEarthLeakage")->text(), QString("Earth leakage ( A)"));
        QCOMPARE(lamp(dialog, "labelEarthLeakage_3")->text(), QString("Earth leakage"));
    }

    void faultWordsToLamps_data()
    {
        QTest::addColumn<Words>("words");
        QTest::addColumn<QStringList>("red");

        QStringList allGeneral;
        for (const QString &stem : kStems)
            allGeneral << stem;

        QTest::newRow("all clear") << Words{0, 0, 0, 0, 0} << QStringList{};
        QTest::newRow("general temperature") << Words{0x1, 0, 0, 0, 0}
                                             << QStringList{"labelOvertemperature"};
        // Bit 31 of the master word lights no lamp, so an empty red list is expected even though
        // the bit is set.
        QTest::newRow("bit 31 not shown") << Words{0, 0x80000000u, 0, 0, 0} << QStringList{};
        // The bits in 0x78F0E000 map to no lamp in any group, so all lamps must stay green.
        QTest::newRow("unshown bits") << Words{0x78F0E000u, 0x78F0E000u, 0, 0, 0x78F0E000u}
                                      << QStringList{};
        QTest::newRow("slave 2 wrong ratings") << Words{0, 0, 0, 0, 1u << 26}
                                               << QStringList{"labelWrongRatings_4"};
        QTest::newRow("slave 0 crowbar") << Words{0, 0, 1u << 10, 0, 0}
                                         << QStringList{"labelCrowbar_2"};
        QTest::newRow("bit 7 and 12 on master") << Words{0, (1u << 7) | (1u << 12), 0, 0, 0}
                                               << QStringList{"labelAUX2Fault_1",
                                                              "labelParallelLinkFault_1"};
        QTest::newRow("interlocks slave 1") << Words{0, 0, 0, 0xF0000u, 0}
                                            << QStringList{"labelInterlock1_3", "labelInterlock2_3",
                                                           "labelInterlock3_3", "labelInterlock4_3"};
        // With all 32 bits set, word 0 reddens all twenty general lamps, while 0x4 in word 2 adds
        // only labelOvercurrent_2.
        QTest::newRow("general all bits") << Words{0xFFFFFFFFu, 0, 0x4u, 0, 0}
                                          << (allGeneral + QStringList{"labelOvercurrent_2"});
        QTest::newRow("earth and dcct") << Words{(1u << 4) | (1u << 8) | (1u << 25), 0, 0, 0, 0}
                                        << QStringList{"labelEarthLeakage", "labelDCCTError",
                                                       "labelWrongModel"};
    }

    void faultWordsToLamps()
    {
        QFETCH(Words, words);
        QFETCH(QStringList, red);

        FaultDialog dialog;
        // Every lamp red first, so a lamp the update forgets shows up.
        const quint32 allSet[5] = {~0u, ~0u, ~0u, ~0u, ~0u};
        // setFaults takes a five-word array, one word per group in kGroups order.
        dialog.setFaults(allSet);

        quint32 input[5];
        // Each row supplies exactly five words, filling the array that setFaults reads.
        std::copy(words.begin(), words.end(), input);
        dialog.setFaults(input);

        const QSet<QString> expectedRed(red.begin(), red.end());
        for (const QString &suffix : kSuffixes) {
            for (const QString &stem : kStems) {
                const QString name = stem + suffix;
                // Each of the 100 lamps must end with one of exactly two styles, so a lamp left
                // with the earlier red or with no style fails here.
                const QString expected = expectedRed.contains(name) ? kRed : kGreen;
                QVERIFY2(lamp(dialog, name)->styleSheet() == expected, qPrintable(name));
            }
        }
    }

    void captionsWithValues_data()
    {
        QTest::addColumn<bool>("temperature");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("expected");

        // Only the number changes: "31.2" sits between the bracket and the unit, giving
        // "Temperature (31.2 °C)".
        QTest::newRow("temperature") << true << QStringList{"31.2"}
                                     << QString::fromUtf8("Temperature (31.2 °C)");
        QTest::newRow("temperature replaced") << true << QStringList{"31.2", "29.0", "30.5"}
                                              << QString::fromUtf8("Temperature (30.5 °C)");
        // An empty value still leaves a space before the unit, which differs from the dialog's
        // initial "(°C)" caption.
        QTest::newRow("temperature empty") << true << QStringList{""}
                                           << QString::fromUtf8("Temperature ( °C)");
        QTest::newRow("leakage") << false << QStringList{"0.01"} << QString("Earth leakage (0.01 A)");
        QTest::newRow("leakage replaced") << false << QStringList{"0.01", "", "1.25"}
                                          << QString("Earth leakage (1.25 A)");
        // An earlier value holding a bracket must not stop the next call from replacing the whole
        // caption.
        QTest::newRow("leakage with bracket in value") << false << QStringList{"(x", "0.50"}
                                                       << QString("Earth leakage (0.50 A)");
    }

    void captionsWithValues()
    {
        QFETCH(bool, temperature);
        QFETCH(QStringList, values);
        QFETCH(QString, expected);

        FaultDialog dialog;
        for (const QString &value : values) {
            if (temperature)
                dialog.setTemperature(value);
            else
                dialog.setEarthLeak(value);
        }
        const QString stem = temperature ? "labelOvertemperature" : "labelEarthLeakage";
        QCOMPARE(lamp(dialog, stem)->text(), expected);
        // The master group (suffix "_1") shows the same caption with its value as the general
        // group.
        QCOMPARE(lamp(dialog, stem + "_1")->text(), expected);
        // The slave groups keep their plain captions.
        const QString plain = temperature ? "Temperature" : "Earth leakage";
        for (int k = 2; k <= 4; ++k)
            QCOMPARE(lamp(dialog, stem + kSuffixes[k])->text(), plain);
    }

    void parallelUnits_data()
    {
        QTest::addColumn<QString>("connections");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("groupsShown");

        // One unit shows only the general group at 220+50 = 270. From two units the width is
        // (n+1)*220+50, e.g. three units give 4*220+50 = 930 with four groups shown; the shown
        // groups stop at five.
        QTest::newRow("one unit") << "1" << 270 << 1;
        QTest::newRow("two units") << "2" << 710 << 3;
        QTest::newRow("three units") << "3" << 930 << 4;
        QTest::newRow("four units") << "4" << 1150 << 5;
        QTest::newRow("five units") << "5" << 1370 << 5;
        // Zero, empty, non-numeric, hexadecimal and negative text all fall back to the one-unit
        // layout, so "0x3" is not read as 3.
        QTest::newRow("zero") << "0" << 270 << 1;
        QTest::newRow("empty") << "" << 270 << 1;
        QTest::newRow("not a number") << "two" << 270 << 1;
        QTest::newRow("hexadecimal text") << "0x3" << 270 << 1;
        QTest::newRow("negative") << "-2" << 270 << 1;
        // The expected width fits the (n+1)*220+50 pattern with n = 1000, while the shown groups
        // stay at five.
        QTest::newRow("absurd count") << "999999999999" << (1001 * 220 + 50) << 5;
    }

    void parallelUnits()
    {
        QFETCH(QString, connections);
        QFETCH(int, width);
        QFETCH(int, groupsShown);

        FaultDialog dialog;
        ps_data data;
        // A wider set first, so groups left over from it would show up.
        data.parallel_connections = "4";
        // Applying "4" first makes the slave groups visible, so a later count must hide them
        // again, not merely leave them hidden.
        dialog.setModel(data);
        data.parallel_connections = connections;
        dialog.setModel(data);

        QCOMPARE(dialog.minimumWidth(), width);
        QCOMPARE(dialog.maximumWidth(), width);
        for (int k = 0; k < kGroups.size(); ++k) {
            auto *box = dialog.findChild<QGroupBox *>(kGroups[k]);
            QVERIFY2(box->isHidden() == (k >= groupsShown), qPrintable(kGroups[k]));
        }
        // The general group stays enabled whatever the unit count.
        QVERIFY(dialog.findChild<QGroupBox *>("groupBoxGeneral")->isEnabled());
    }

    void interlockNames_data()
    {
        QTest::addColumn<QStringList>("cells"); // cells 93, 95, 97, 99
        QTest::addColumn<QStringList>("names");

        QTest::newRow("none read") << QStringList{"", "", "", ""}
                                   << QStringList{"External Int. #1", "External Int. #2",
                                                  "External Int. #3", "External Int. #4"};
        QTest::newRow("second named") << QStringList{"", "Door", "", ""}
                                      << QStringList{"External Int. #1", "Door",
                                                     "External Int. #3", "External Int. #4"};
        QTest::newRow("all named") << QStringList{"A", "B C", "3", "Water flow"}
                                   << QStringList{"A", "B C", "3", "Water flow"};
    }

    void interlockNames()
    {
        QFETCH(QStringList, cells);
        QFETCH(QStringList, names);

        FaultDialog dialog;
        ps_data data;
        const int cellNumbers[4] = {93, 95, 97, 99};
        for (int k = 0; k < 4; ++k) {
            // The names come from mem_values cells 93, 95, 97 and 99, and an empty cell falls back
            // to "External Int. #k".
            data.mem_values[cellNumbers[k]] = cells[k];
            // Neighbouring cells must not leak into the names.
            data.mem_values[cellNumbers[k] + 1] = "wrong";
        }
        dialog.setModel(data);

        for (int k = 0; k < 4; ++k) {
            const QString stem = QString("labelInterlock%1").arg(k + 1);
            QCOMPARE(lamp(dialog, stem)->text(), names[k]);
            QCOMPARE(lamp(dialog, stem + "_1")->text(), names[k]);
            for (int s = 2; s <= 4; ++s)
                QCOMPARE(lamp(dialog, stem + kSuffixes[s])->text(), QString("Interlock #%1").arg(k + 1));
        }
    }

    void okButtonCloses()
    {
        FaultDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *box = dialog.findChild<QDialogButtonBox *>("buttonBox");
        QVERIFY(box);
        QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
        // Polls for up to 5000 ms, because the dialog may hide only after further event
        // processing.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 5000);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
};

QTEST_MAIN(TestFaultDialog)
#include "tst_fault_dialog.moc"
