// The main window's display slots, fed directly with state records.

#include "app/faultdialog.h"
#include "app/mainwindow.h"
#include "device/ps_data.h"
#include "device/ps_thread.h"
#include "support/app_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QtTest>

namespace {

// Each style is compared as an exact string against the widgets' styleSheet, so spacing and
// spelling must match the window's strings exactly.
const QString kNeutral = "background-color:rgba(235, 235, 255, 255)";
const QString kYellow = "background-color:rgb(236, 236, 0)";
const QString kGreen = "background-color:rgba(30, 250, 30, 255)";
const QString kRed = "background-color:rgba(255, 126, 126, 255)";

// Builds a record with the status word and the upper-case hex text of that word, for example
// 0x2001 gives "2001". All other fields keep their defaults.
ps_data record(quint32 status, const QString &capabilities = QString())
{
    ps_data data;
    data.status_reg = status;
    // The worker keeps the text it read beside the word.
    data.status = QString::number(status, 16).toUpper();
    data.capabilities = capabilities;
    return data;
}

} // namespace

// No supply is involved. Each test gets a fresh MainWindow in init, marked as connected, and the
// window is deleted in cleanup. The display slots are invoked by name with hand-built ps_data
// records.
class TestDisplay : public QObject
{
    Q_OBJECT

    apptest::SettingsScope settings;
    MainWindow *window = nullptr;

    template <typename T>
    T *widget(const char *name)
    {
        return apptest::widget<T>(window, name);
    }

    // With DirectConnection the slot runs before invokeMethod returns, so the checks that follow
    // see its effect. A QVERIFY failure here returns only from this helper.
    void call(const char *slot, const ps_data &data)
    {
        QVERIFY(QMetaObject::invokeMethod(window, slot, Qt::DirectConnection, Q_ARG(ps_data, data)));
    }

    // Reads the item's enabled flag from the combo's model. The result is false when the model is
    // not a QStandardItemModel.
    bool itemEnabled(QComboBox *combo, int row)
    {
        auto *model = qobject_cast<QStandardItemModel *>(combo->model());
        return model && model->item(row)->isEnabled();
    }

private slots:
    void initTestCase() { initAppTestResources(); }

    void init()
    {
        window = new MainWindow;
        // The display slots show readings only while the connection is up.
        setSocketState(QAbstractSocket::ConnectedState);
    }

    // Invoked by name, so the state enters the window the same way a socket state change would.
    void setSocketState(QAbstractSocket::SocketState state)
    {
        QVERIFY(QMetaObject::invokeMethod(window, "slotStateChanged", Qt::DirectConnection,
                                          Q_ARG(QTcpSocket::SocketState, state)));
    }

    void cleanup()
    {
        delete window;
        window = nullptr;
    }

    // --- update_window --------------------------------------------------

    void statusWord_data()
    {
        // The rows are built from single bits and combinations. 0x1 shows ON, and 0x2000 shows
        // WAIT FOR OFF even with 0x1 set. Bit 0x4 gives Local, and with it bit 0x8 turns the
        // panels off. Bits 0x40 and 0x80 lock the set-point only when both are set. The high bits
        // in 0xFFFF0000 change nothing.
        QTest::addColumn<quint32>("status");
        QTest::addColumn<QString>("capabilities");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("placeStyle");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("outputStyle");
        QTest::addColumn<bool>("panels");      // controls and regulation group
        QTest::addColumn<bool>("setpoint");    // stackedWidget_Set
        QTest::addColumn<bool>("loopAndFloat");

        // The loop and float combos are enabled only in rows whose 0x1 bit is clear, and the
        // set-point page only in rows whose 0x1 bit is set.
        QTest::newRow("off, remote") << 0x0u << "" << "Remote" << kNeutral << "OFF" << kNeutral
                                     << true << false << true;
        QTest::newRow("on") << 0x1u << "" << "Remote" << kNeutral << "ON" << kGreen
                            << true << true << false;
        QTest::newRow("wait for off wins") << 0x2001u << "" << "Remote" << kNeutral << "WAIT FOR OFF"
                                           << kYellow << true << true << false;
        QTest::newRow("wait for off, output bit clear") << 0x2000u << "" << "Remote" << kNeutral
                                                        << "WAIT FOR OFF" << kYellow << true
                                                        << false << true;
        QTest::newRow("local") << 0x4u << "" << "Local" << kYellow << "OFF" << kNeutral
                               << false << false << true;
        QTest::newRow("local, on") << 0x5u << "" << "Local" << kYellow << "ON" << kGreen
                                   << false << false << true;
        // Bit 0x8 alone still reads Remote, yet it disables the panels as Local does.
        QTest::newRow("bit 3 alone") << 0x8u << "" << "Remote" << kNeutral << "OFF" << kNeutral
                                     << false << false << true;
        QTest::newRow("both place bits") << 0xDu << "" << "Remote" << kNeutral << "ON" << kGreen
                                         << false << false << true;
        QTest::newRow("set-point locked") << 0xC1u << "" << "Remote" << kNeutral << "ON" << kGreen
                                          << true << false << false;
        QTest::newRow("bit 6 alone") << 0x41u << "" << "Remote" << kNeutral << "ON" << kGreen
                                     << true << true << false;
        QTest::newRow("bit 7 alone") << 0x81u << "" << "Remote" << kNeutral << "ON" << kGreen
                                     << true << true << false;
        QTest::newRow("unrelated bits") << 0xFFFF0000u << "TRIG" << "Remote" << kNeutral << "OFF"
                                        << kNeutral << true << false << true;
    }

    void statusWord()
    {
        QFETCH(quint32, status);
        QFETCH(QString, capabilities);
        QFETCH(QString, place);
        QFETCH(QString, placeStyle);
        QFETCH(QString, output);
        QFETCH(QString, outputStyle);
        QFETCH(bool, panels);
        QFETCH(bool, setpoint);
        QFETCH(bool, loopAndFloat);

        // Start from the opposite of what is expected where the window lets us.
        auto *controls = widget<QGroupBox>("groupBox_Controls");
        auto *regulation = widget<QGroupBox>("groupBox_RegulationMode");
        auto *stacked = widget<QStackedWidget>("stackedWidget_Set");
        // Each state is set to the opposite of the expected one, so the slot must actively set
        // every value it is checked for.
        controls->setEnabled(!panels);
        regulation->setEnabled(!panels);
        stacked->setEnabled(!setpoint);

        call("update_window", record(status, capabilities));

        QCOMPARE(widget<QLabel>("loc_rem_label")->text(), place);
        QCOMPARE(widget<QLabel>("loc_rem_label")->styleSheet(), placeStyle);
        QCOMPARE(widget<QLabel>("on_off_label")->text(), output);
        QCOMPARE(widget<QLabel>("on_off_label")->styleSheet(), outputStyle);
        QCOMPARE(controls->isEnabled(), panels);
        QCOMPARE(regulation->isEnabled(), panels);
        QCOMPARE(stacked->isEnabled(), setpoint);
        if (panels) {
            // isEnabledTo(regulation) looks at the combo's own flag, regardless of whether the
            // group box above it is enabled.
            QCOMPARE(widget<QComboBox>("comboBox_Loop")->isEnabledTo(regulation), loopAndFloat);
            QCOMPARE(widget<QComboBox>("comboBoxFloatMode")->isEnabledTo(regulation), loopAndFloat);
            QVERIFY(widget<QComboBox>("comboBox_Upmode")->isEnabledTo(regulation));
        }
    }

    void faultButton_data()
    {
        // word0 goes into fault register 0. others fills registers 1 to 4, and only word 0 turns
        // the button to YES. Any bit of word 0 counts, including the top one.
        QTest::addColumn<quint32>("word0");
        QTest::addColumn<quint32>("others");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("style");

        QTest::newRow("no fault") << 0u << 0u << "NO" << kNeutral;
        QTest::newRow("only other words") << 0u << 0xFFFFFFFFu << "NO" << kNeutral;
        QTest::newRow("general fault") << 0x1u << 0u << "YES" << kRed;
        QTest::newRow("unshown bit of word 0") << 0x80000000u << 0u << "YES" << kRed;
    }

    void faultButton()
    {
        QFETCH(quint32, word0);
        QFETCH(quint32, others);
        QFETCH(QString, text);
        QFETCH(QString, style);

        // The registers have been read on this connection.
        emit window->findChild<ps_thread *>()->faults_ready(QStringList());
        ps_data data = record(0);
        data.fault_regs[0] = word0;
        data.faults[0] = QString::number(word0, 16);
        // The text of each word is kept beside it, as record does for the status word.
        for (int k = 1; k < 5; ++k) {
            data.fault_regs[k] = others;
            data.faults[k] = QString::number(others, 16);
        }
        call("update_window", data);
        QCOMPARE(widget<QPushButton>("fault_pushButton")->text(), text);
        QCOMPARE(widget<QPushButton>("fault_pushButton")->styleSheet(), style);
    }

    void polarityWidgets_data()
    {
        QTest::addColumn<quint32>("status");
        QTest::addColumn<QString>("capabilities");
        // The three polarity widgets are shown only when the capabilities contain
        // POLARITY_INVERTER and the supply is not under local control. Bit 0x200 selects INVERTING
        // in green. Without the inverter the reading has no style at all.
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("style");

        QTest::newRow("no inverter") << 0x201u << "TRIG,AIN" << false << "NORMAL" << QString();
        QTest::newRow("inverter, normal") << 0x1u << "AIN,POLARITY_INVERTER" << true << "NORMAL"
                                          << kNeutral;
        QTest::newRow("inverter, inverting") << 0x200u << "POLARITY_INVERTER" << true
                                             << "INVERTING" << kGreen;
        // Under local control the widgets keep whether they were shown, but
        // the polarity reading still follows the supply.
        QTest::newRow("inverter, local") << 0x204u << "POLARITY_INVERTER" << false << "INVERTING"
                                         << kGreen;
    }

    void polarityWidgets()
    {
        QFETCH(quint32, status);
        QFETCH(QString, capabilities);
        QFETCH(bool, shown);
        QFETCH(QString, text);
        QFETCH(QString, style);

        auto *check = widget<QCheckBox>("checkBoxDirectPolarity");
        // Ticked first, so the checks below can see whether the slot clears it when hiding.
        check->setChecked(true);
        call("update_window", record(status, capabilities));

        // isHidden checks the widget's own flag, because the window itself is never shown.
        QCOMPARE(!check->isHidden(), shown);
        QCOMPARE(!widget<QLabel>("labelPolairytInverter")->isHidden(), shown);
        QCOMPARE(!widget<QLabel>("buttonPolarityInverter")->isHidden(), shown);
        // Only in rows without bits 0x4 or 0x8 must hiding also untick the box. For example, "no
        // inverter" has status 0x201 & 0xC = 0, so the box must end unticked. The local row 0x204
        // skips this check.
        if (!(status & 0xC) && !shown)
            QVERIFY(!check->isChecked());
        QCOMPARE(widget<QLabel>("buttonPolarityInverter")->text(), text);
        QCOMPARE(widget<QLabel>("buttonPolarityInverter")->styleSheet(), style);
    }

    void readings_data()
    {
        // The source texts become current and voltage with four decimals, power with four,
        // temperature with one and leakage with two. Texts that are not numbers show as zero. For
        // example "31.24" shows "31.2" and "0.016" shows "0.02".
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("voltage");
        QTest::addColumn<QString>("temperature");
        QTest::addColumn<QString>("leakage");
        QTest::addColumn<QString>("shownCurrent");
        QTest::addColumn<QString>("shownVoltage");
        QTest::addColumn<QString>("shownPower");
        QTest::addColumn<QString>("shownTemperature");
        QTest::addColumn<QString>("shownLeakage");

        QTest::newRow("plain") << "1.5" << "2.0" << "31.24" << "0.016" << "1.5000" << "2.0000"
                               << "3.0000" << "31.2" << "0.02";
        QTest::newRow("negative") << "-2.25" << "4" << "-5" << "0" << "-2.2500" << "4.0000"
                                  << "-9.0000" << "-5.0" << "0.00";
        // Power is the product of the two numbers as shown, not of the raw ones.
        QTest::newRow("power from shown texts") << "1.00004" << "3" << "20" << "1" << "1.0000"
                                                << "3.0000" << "3.0000" << "20.0" << "1.00";
        QTest::newRow("not numbers") << "abc" << "" << "x" << "-" << "0.0000" << "0.0000"
                                     << "0.0000" << "0.0" << "0.00";
    }

    void readings()
    {
        QFETCH(QString, current);
        QFETCH(QString, voltage);
        QFETCH(QString, temperature);
        QFETCH(QString, leakage);

        ps_data data = record(0);
        data.current = current;
        data.voltage = voltage;
        // The averages are reached through pointers in the record. Each reading is fed into its
        // average as well as into the plain current and voltage fields.
        data.current_avg->add(current);
        data.voltage_avg->add(voltage);
        data.temperature_avg->add(temperature);
        data.leakage_current_avg->add(leakage);

        call("update_window", data);
        call("update_temperature", data);
        call("update_leakage_current", data);

        // QTEST compares against the named column of the current row without a QFETCH.
        QTEST(widget<QLabel>("current_display_label")->text(), "shownCurrent");
        QTEST(widget<QLabel>("voltage_display_label")->text(), "shownVoltage");
        QTEST(widget<QLabel>("power_display_label")->text(), "shownPower");

        QFETCH(QString, shownTemperature);
        QFETCH(QString, shownLeakage);
        // The fault dialog already exists as a child of the window, even though it has never been
        // shown.
        auto *faults = window->findChild<FaultDialog *>();
        QVERIFY(faults);
        QCOMPARE(faults->findChild<QLabel *>("labelOvertemperature")->text(),
                 QString::fromUtf8("Temperature (%1 °C)").arg(shownTemperature));
        QCOMPARE(faults->findChild<QLabel *>("labelEarthLeakage_1")->text(),
                 QString("Earth leakage (%1 A)").arg(shownLeakage));
    }

    void faultWindowFedOnlyWhileShown()
    {
        // Bit 10 of fault word 1 is put into the window's own record. The record passed to
        // update_window is all zero, yet the lamp turns red once the dialog is shown, so the
        // dialog follows the window's record.
        apptest::changeRecord(window, [](ps_data &d) { d.fault_regs[1] = 1u << 10; });
        call("update_window", record(0));
        auto *faults = window->findChild<FaultDialog *>();
        QVERIFY(faults);
        auto *lamp = faults->findChild<QLabel *>("labelCrowbar_1");
        QVERIFY(lamp->styleSheet().isEmpty());

        faults->show();
        call("update_window", record(0));
        QCOMPARE(lamp->styleSheet(), kRed);
        faults->hide();
    }

    // --- update_model ---------------------------------------------------

    void modelAndLimits_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("capabilities");
        QTest::addColumn<QStringList>("limits"); // V min, V max, I min, I max
        QTest::addColumn<QString>("ratings");
        QTest::addColumn<double>("currentMin");
        QTest::addColumn<double>("currentMax");
        QTest::addColumn<double>("voltageMin");
        QTest::addColumn<double>("voltageMax");
        QTest::addColumn<bool>("analog");
        QTest::addColumn<bool>("sfp");

        QTest::newRow("bipolar with analog input")
            << "KORV-MX" << "Bipolar" << "AIN,TRIG" << QStringList{"-80.5", "80.5", "-20.25", "20.25"}
            << "20A / 80V" << -20.25 << 20.25 << -80.5 << 80.5 << true << true;
        QTest::newRow("monopolar")
            << "KORV-MX-Q" << "Monopolar" << "TRIG" << QStringList{"-10", "40", "-5", "30.000"}
            << "30A / 40V" << 0.0 << 30.0 << 0.0 << 40.0 << false << false;
        QTest::newRow("monopolar with inverter")
            << "TELU" << "Monopolar" << "POLARITY_INVERTER" << QStringList{"-10", "40", "-5", "30"}
            << "30A / 40V" << -5.0 << 30.0 << -10.0 << 40.0 << false << false;
        QTest::newRow("four-quadrant")
            << "KORV-MX-3T4" << "Bipolar" << "AIN" << QStringList{"-31", "31", "-100", "100"}
            << "100A / 31V" << -100.0 << 100.0 << -31.0 << 31.0 << true << false;
        // Ratings the supply has not given leave the label as it was.
        QTest::newRow("limits not read yet")
            << "KORV-MX" << "Bipolar" << "" << QStringList{"", "", "", ""}
            << "" << 0.0 << 0.0 << 0.0 << 0.0 << false << true;
        // Unusable limits leave both spin box ranges at 0 to 0. The texts still pass into the
        // ratings label as they came.
        QTest::newRow("garbled limits")
            << "UNDEFINED" << "UNDEFINED" << "" << QStringList{"nan", "inf", "abc", "1e99"}
            << "1e99A / infV" << 0.0 << 0.0 << 0.0 << 0.0 << false << false;
        QTest::newRow("rating without decimals")
            << "KORV-MX" << "Bipolar" << "" << QStringList{"-7", "7", "-3", "3"}
            << "3A / 7V" << -3.0 << 3.0 << -7.0 << 7.0 << false << true;
    }

    // A runaway text from the supply reaches its label cut to 256 characters.
    void supplyTextsCut()
    {
        ps_data data;
        // Over a million characters, a length no label needs to hold.
        data.ID = QString(1 << 20, 'i');
        data.model_complete = "KORV-MX" + QString(300, 'm');
        data.model = "KORV-MX";
        data.model_type = "Bipolar";
        call("update_id", data);
        call("update_model", data);
        QCOMPARE(widget<QLabel>("id_label")->text(), QString(256, 'i'));
        QCOMPARE(widget<QLabel>("model_label")->text(), data.model_complete.left(256));
    }

    void modelAndLimits()
    {
        QFETCH(QString, model);
        QFETCH(QString, type);
        QFETCH(QString, capabilities);
        QFETCH(QStringList, limits);
        QFETCH(QString, ratings);

        ps_data data;
        data.model_complete = model + "-1234";
        data.model = model;
        data.model_type = type;
        data.capabilities = capabilities;
        data.voltage_min = limits[0];
        data.voltage_max = limits[1];
        data.current_min = limits[2];
        data.current_max = limits[3];

        auto *upmode = widget<QComboBox>("comboBox_Upmode");
        // The opposite first, so a forgotten update shows.
        QFETCH(bool, analog);
        QFETCH(bool, sfp);
        // Qt::UserRole - 1 is the role under which QStandardItemModel keeps item flags. 33 is
        // ItemIsSelectable (1) plus ItemIsEnabled (32), and 0 disables the item.
        upmode->setItemData(1, analog ? 0 : 33, Qt::UserRole - 1);
        upmode->setItemData(3, sfp ? 0 : 33, Qt::UserRole - 1);

        call("update_model", data);

        QCOMPARE(widget<QLabel>("model_label")->text(), model + "-1234");
        QCOMPARE(widget<QLabel>("type_label")->text(), type);
        QCOMPARE(widget<QLabel>("description_label")->text(), ratings);
        auto *current = widget<QDoubleSpinBox>("current_spin");
        auto *voltage = widget<QDoubleSpinBox>("voltage_spin");
        QTEST(current->minimum(), "currentMin");
        QTEST(current->maximum(), "currentMax");
        QTEST(voltage->minimum(), "voltageMin");
        QTEST(voltage->maximum(), "voltageMax");
        // Even "nan" and "inf" limits must not leave a non-finite value in either spin box.
        QVERIFY(qIsFinite(current->value()) && qIsFinite(voltage->value()));
        QCOMPARE(itemEnabled(upmode, 1), analog);
        QCOMPARE(itemEnabled(upmode, 3), sfp);
        // Item 1 must end with flags 33 when enabled and 0 when not.
        QCOMPARE(upmode->itemData(1, Qt::UserRole - 1).toInt(), analog ? 33 : 0);
    }

    void limitsClampSpinBoxes()
    {
        auto *current = widget<QDoubleSpinBox>("current_spin");
        auto *voltage = widget<QDoubleSpinBox>("voltage_spin");
        // Both values lie outside the ranges the monopolar record below gives: current 0 to 10,
        // and voltage 0 to 30 because the monopolar minimums are zero.
        current->setValue(50);
        voltage->setValue(-25);

        ps_data data;
        data.model = "KORV-MX-Q";
        data.model_type = "Monopolar";
        data.voltage_min = "-30";
        data.voltage_max = "30";
        data.current_min = "-10";
        data.current_max = "10";
        QSignalSpy currentChanged(current, SIGNAL(valueChanged(double)));
        QSignalSpy voltageChanged(voltage, SIGNAL(valueChanged(double)));
        call("update_model", data);

        // The clamped values reach the set-point handlers like a typed value.
        QCOMPARE(current->value(), 10.0);
        QCOMPARE(voltage->value(), 0.0);
        QCOMPARE(currentChanged.size(), 1);
        QCOMPARE(currentChanged.first().first().toDouble(), 10.0);
        QCOMPARE(voltageChanged.size(), 1);
        QCOMPARE(voltageChanged.first().first().toDouble(), 0.0);
    }

    // --- the four mode combos ---------------------------------------------

    void modeCombos_data()
    {
        // Every combo maps exact upper-case names and falls back on index 0. The float combo is
        // the exception: only "N" selects 0, and any other text, even an empty one, selects 1. In
        // the trigger rows, only the one with AIN capabilities and model "KORV-MX-Q" leaves the
        // combo disabled.
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("combo");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("capabilities");
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("enabled");

        QTest::newRow("upmode normal") << "update_upmode" << "comboBox_Upmode" << "NORMAL" << "" << "" << 0 << true;
        QTest::newRow("upmode analog") << "update_upmode" << "comboBox_Upmode" << "ANALOG" << "" << "" << 1 << true;
        QTest::newRow("upmode waveform") << "update_upmode" << "comboBox_Upmode" << "WAVEFORM" << "" << "" << 2 << true;
        QTest::newRow("upmode sfp") << "update_upmode" << "comboBox_Upmode" << "SFP" << "" << "" << 3 << true;
        QTest::newRow("upmode unknown") << "update_upmode" << "comboBox_Upmode" << "sfp" << "" << "" << 0 << true;
        QTest::newRow("upmode empty") << "update_upmode" << "comboBox_Upmode" << "" << "" << "" << 0 << true;
        QTest::newRow("float grounded") << "update_float_mode" << "comboBoxFloatMode" << "N" << "" << "" << 0 << true;
        QTest::newRow("float floating") << "update_float_mode" << "comboBoxFloatMode" << "F" << "" << "" << 1 << true;
        QTest::newRow("float empty") << "update_float_mode" << "comboBoxFloatMode" << "" << "" << "" << 1 << true;
        QTest::newRow("trigger pos") << "update_trigger_mode" << "comboBox_TriggerMode" << "POS" << "TRIG" << "KORV-MX" << 1 << true;
        QTest::newRow("trigger neg") << "update_trigger_mode" << "comboBox_TriggerMode" << "NEG" << "" << "TELU" << 2 << true;
        QTest::newRow("trigger both") << "update_trigger_mode" << "comboBox_TriggerMode" << "BOTH" << "" << "KORV-MX-3T4" << 3 << true;
        QTest::newRow("trigger off") << "update_trigger_mode" << "comboBox_TriggerMode" << "OFF" << "AIN,TRIG" << "KORV-MX" << 0 << true;
        QTest::newRow("trigger unknown") << "update_trigger_mode" << "comboBox_TriggerMode" << "#NAK" << "TRIG" << "KORV-MX" << 0 << true;
        QTest::newRow("trigger unsupported") << "update_trigger_mode" << "comboBox_TriggerMode" << "POS" << "AIN" << "KORV-MX-Q" << 0 << false;
        QTest::newRow("loop voltage") << "update_loop_mode" << "comboBox_Loop" << "V" << "" << "" << 1 << true;
        QTest::newRow("loop current") << "update_loop_mode" << "comboBox_Loop" << "I" << "" << "" << 0 << true;
        QTest::newRow("loop empty") << "update_loop_mode" << "comboBox_Loop" << "" << "" << "" << 0 << true;
    }

    void modeCombos()
    {
        QFETCH(QString, slot);
        QFETCH(QString, combo);
        QFETCH(QString, value);
        QFETCH(QString, capabilities);
        QFETCH(QString, model);
        QFETCH(int, index);
        QFETCH(bool, enabled);

        auto *box = widget<QComboBox>(combo.toLatin1().constData());
        {
            const QSignalBlocker blocker(box);
            // The starting index is one after the expected index, wrapping at count, and the
            // enabled state is the opposite of the expected one. The blocker keeps these
            // preparations from reaching the window's handlers.
            box->setCurrentIndex((index + 1) % box->count());
            box->setEnabled(!enabled);
        }
        ps_data data;
        // One value goes into all four mode fields, so whichever slot the row names reads it.
        data.update_mode = data.float_mode = data.trigger_mode = data.loop_mode = value;
        data.capabilities = capabilities;
        data.model = model;

        // Showing the supply's state must not look like an operator's choice:
        // no change signal, so no command is queued.
        QSignalSpy changed(box, SIGNAL(currentIndexChanged(int)));
        call(slot.toLatin1().constData(), data);

        QCOMPARE(box->currentIndex(), index);
        QCOMPARE(changed.size(), 0);
        if (slot == "update_trigger_mode")
            QCOMPARE(box->isEnabledTo(box->parentWidget()), enabled);
    }

    void setpointPage_data()
    {
        // The page is 0 for the current loop and 1 for the voltage loop. The WAVEFORM update mode
        // selects page 2 whatever the loop. The page is enabled only when status bit 0x1 is set
        // and the update mode is not ANALOG.
        QTest::addColumn<QString>("loop");
        QTest::addColumn<QString>("upmode");
        QTest::addColumn<int>("upmodeIndex");
        QTest::addColumn<quint32>("status");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("enabled");

        QTest::newRow("current, on") << "I" << "NORMAL" << 0 << 0x1u << 0 << true;
        QTest::newRow("voltage, on") << "V" << "NORMAL" << 0 << 0x1u << 1 << true;
        QTest::newRow("voltage, off") << "V" << "NORMAL" << 0 << 0x0u << 1 << false;
        QTest::newRow("waveform wins over voltage") << "V" << "WAVEFORM" << 2 << 0x1u << 2 << true;
        QTest::newRow("analog input") << "I" << "ANALOG" << 1 << 0x1u << 0 << false;
        QTest::newRow("sfp") << "V" << "SFP" << 3 << 0x1u << 1 << true;
    }

    void setpointPage()
    {
        QFETCH(QString, loop);
        QFETCH(QString, upmode);
        QFETCH(int, upmodeIndex);
        QFETCH(quint32, status);
        QFETCH(int, page);
        QFETCH(bool, enabled);

        {
            // Blocked, so setting the update mode here is not taken for the operator's choice.
            const QSignalBlocker blocker(widget<QComboBox>("comboBox_Upmode"));
            widget<QComboBox>("comboBox_Upmode")->setCurrentIndex(upmodeIndex);
        }
        auto *stacked = widget<QStackedWidget>("stackedWidget_Set");
        // (page + 1) % 3 picks a page other than the expected one among the three.
        stacked->setCurrentIndex((page + 1) % 3);
        stacked->setEnabled(!enabled);

        ps_data data = record(status);
        data.loop_mode = loop;
        data.update_mode = upmode;
        call("update_loop_mode", data);

        QCOMPARE(stacked->currentIndex(), page);
        QCOMPARE(stacked->isEnabled(), enabled);
    }

    // --- small slots ----------------------------------------------------

    void identityAndPolarity_data()
    {
        QTest::addColumn<QString>("polarity");
        QTest::addColumn<bool>("ticked");

        // Only the exact text "DIRECT" ticks the box. Lower case and an empty text leave it
        // unticked.
        QTest::newRow("direct") << "DIRECT" << true;
        QTest::newRow("inverted") << "INVERTED" << false;
        QTest::newRow("lower case") << "direct" << false;
        QTest::newRow("not read") << "" << false;
    }

    void identityAndPolarity()
    {
        QFETCH(QString, polarity);
        QFETCH(bool, ticked);

        auto *check = widget<QCheckBox>("checkBoxDirectPolarity");
        // Starts from the opposite state, so the slot must set the box either way.
        check->setChecked(!ticked);
        apptest::changeRecord(window, [&](ps_data &d) { d.polarity = polarity; });
        // The slot takes no record. It reads the polarity from the window's own record, which
        // changeRecord has just changed.
        QVERIFY(QMetaObject::invokeMethod(window, "updateDirectPolarity", Qt::DirectConnection));
        QCOMPARE(check->isChecked(), ticked);

        ps_data data;
        // The polarity text is reused only to give each row a different identity string.
        data.ID = "ID-" + polarity;
        call("update_id", data);
        QCOMPARE(widget<QLabel>("id_label")->text(), "ID-" + polarity);
    }

    void faultButtonUnconnectedDoesNothing()
    {
        setSocketState(QAbstractSocket::UnconnectedState);
        QVERIFY(QMetaObject::invokeMethod(window, "on_fault_pushButton_clicked",
                                          Qt::DirectConnection));
        auto *faults = window->findChild<FaultDialog *>();
        // After the click the dialog may not exist yet, or it must be hidden.
        QVERIFY(!faults || !faults->isVisible());
    }

    // Readings that the worker sent before the unconnected state stopped it
    // arrive afterwards; they must not enable the panels again.
    void lateReadingAfterDisconnect_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::newRow("status reading") << "update_window";
        QTest::newRow("loop reading") << "update_loop_mode";
    }

    void lateReadingAfterDisconnect()
    {
        QFETCH(QString, slot);
        setSocketState(QAbstractSocket::UnconnectedState);
        // Status 0x1 would show ON and enable the panels while connected, as the "on" row of
        // statusWord shows.
        call(slot.toLatin1().constData(), record(0x1));
        QVERIFY(!widget<QGroupBox>("groupBox_Controls")->isEnabled());
        QVERIFY(!widget<QStackedWidget>("stackedWidget_Set")->isEnabled());
        QCOMPARE(widget<QLabel>("on_off_label")->text(), QString("OFF"));
    }
};

QTEST_MAIN(TestDisplay)
#include "tst_display.moc"
