// The configuration window's form: object names, classes, captions and the
// state it starts in.

#include "config/configurationdialog.h"
#include "support/config_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QToolBox>
#include <QtTest>

// One dialog, built without a worker in initTestCase, is shared by every test function; functions
// that change a control put it back (startingState clears the typed text, delaySpinBoxes returns
// the value to 1) so later functions see the starting state.
class TestConfigurationForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void widgets_data();
    void widgets();
    void pages_data();
    void pages();
    void startingState();
    void delaySpinBoxes();
    void driverList();
    void slotsConnectedByName();
    void slotOrder();

private:
    // findChild searches only the children, so a name equal to the dialog's own object name is
    // answered with the dialog itself.
    QWidget *find(const QString &name) const;

    // Owned here: created in initTestCase and deleted in cleanupTestCase.
    TempAppFolder *folder = nullptr;
    PromptCapture *prompts = nullptr;
    ConfigurationDialog *dialog = nullptr;
};

QWidget *TestConfigurationForm::find(const QString &name) const
{
    if (name == dialog->objectName())
        return dialog;
    return dialog->findChild<QWidget *>(name);
}

void TestConfigurationForm::initTestCase()
{
    // The folder and the prompt hooks come before the dialog, so its construction reads the
    // configuration from the temporary folder and any box it raises is answered instead of waiting
    // for a user.
    folder = new TempAppFolder;
    prompts = new PromptCapture;
    dialog = new ConfigurationDialog(nullptr, nullptr);
}

void TestConfigurationForm::cleanupTestCase()
{
    // Deleted in reverse order: the dialog's destructor writes its file list into the folder and
    // may raise boxes, so both must still exist.
    delete dialog;
    delete prompts;
    delete folder;
}

// One row per control: its class, one property and the value the form gives
// it. Captions are checked character for character (doubled blanks included).
void TestConfigurationForm::widgets_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected");

    // Each data row is named "object.property", for example "progressBar.maximum", which keeps the
    // names unique for each pair.
    auto row = [](const char *object, const char *cls, const char *property, const QVariant &value) {
        QTest::addRow("%s.%s", object, property) << object << cls << property << value;
    };
    row("ConfigurationDialog", "ConfigurationDialog", "windowTitle", "Configuration Window");
    row("ConfigurationDialog", "ConfigurationDialog", "size", QSize(900, 600));
    // General tab
    row("groupBox_ID", "QGroupBox", "title", "ID");
    row("label_ID", "QLabel", "text", "Name:");
    row("id_lineEdit", "QLineEdit", "readOnly", false);
    row("id_lineEdit", "QLineEdit", "minimumWidth", 300);
    row("save_ID_button", "QPushButton", "text", "Save");
    row("save_ID_button", "QPushButton", "maximumWidth", 100);
    row("groupBox_GeneralInfo", "QGroupBox", "title", "General Information");
    row("label_Model", "QLabel", "text", "PS Model:");
    row("label_Serial", "QLabel", "text", "Serial Number:");
    row("label_CalibrationDate", "QLabel", "text", "Calibration date:");
    // The caption ends with 17 blanks, and they are compared exactly.
    row("label_FirmwareRelease", "QLabel", "text", QString("Firmware Release:") + QString(17, ' '));
    row("label_Capabilities", "QLabel", "text", "Capabilities:");
    // Each of the five General fields must start read-only and empty, since no worker has filled
    // them.
    for (const char *field : {"model_lineEdit", "serial_lineEdit", "cal_date_lineEdit",
                              "firmware_lineEdit", "capabilities_lineEdit"}) {
        row(field, "QLineEdit", "readOnly", true);
        row(field, "QLineEdit", "text", "");
    }
    // Interlocks and limits tab
    row("label_Interlock_number", "QLabel", "text", "Interlock #");
    row("label_Interlock_name", "QLabel", "text", "External Interlock *");
    row("label_Enable", "QLabel", "text", "Enable *");
    row("label_AL", "QLabel", "text", "Active high *");
    row("label_Delay", "QLabel", "text", "Delay [ms] *");
    row("label_Int4", "QLabel", "text", "4");
    row("lineEdit_Name_Int3", "QLineEdit", "text", "");
    row("checkBox_Enable_Int2", "QCheckBox", "checked", false);
    row("checkBox_Active_Level_Int4", "QCheckBox", "text", "");
    row("label_13", "QLabel", "text", "Max Temperature [°C] *:");
    row("label_16", "QLabel", "text", "Min DC-link Voltage [V] *:");
    row("label_12", "QLabel", "text", "Max Leakage Current [A] * :");
    row("label_14", "QLabel", "text", "Current Regulation Fault Limit [A] *:");
    row("label_15", "QLabel", "text", "Voltage Regulation Fault Limit [V] *:");
    row("label_17", "QLabel", "text", "Regulation Fault Intervention Time [s] *:");
    row("label_18", "QLabel", "text", "Maximum Magnet Resistance [Ω] *:");
    row("label_20", "QLabel", "text", "Minimum Magnet Resistance [Ω] *:");
    row("label_21", "QLabel", "text", "Intervnetion Current Threshold [A] *:");
    row("label_19", "QLabel", "text", "Quench Fault Intervention Time [s] *:");
    row("lineEdit_quench_int_time", "QLineEdit", "readOnly", false);
    row("save_interlocks_limits_button", "QPushButton", "text", "Save");
    row("save_interlocks_limits_button", "QPushButton", "minimumWidth", 110);
    // PID tab
    row("pushButtonPIDCC", "QPushButton", "text", "Show PID architecture");
    row("pushButtonPIDCV", "QPushButton", "text", "Show PID architecture");
    row("checkBoxFastCCLoop", "QCheckBox", "text", "Double CC loop");
    row("checkBoxFastCCLoop", "QCheckBox", "enabled", false);
    row("checkBoxFastCVLoop", "QCheckBox", "text", "Double CV loop");
    row("checkBoxFastCVLoop", "QCheckBox", "enabled", false);
    row("label_Kp_v", "QLabel", "text", "Kp_v (Proportional term - Voltage Loop):");
    row("label_Ki_v", "QLabel", "text", "Ki_v (Integral term - Voltage Loop):");
    row("label_PIDI_Ki_i", "QLabel", "text", "Ki_i (Integral term - Current  Loop):");
    row("label_PIDI_V_max", "QLabel", "text", "Max Output Voltage [V]:");
    row("label_PIDI_V_min_2", "QLabel", "text", "Min Output Current [A]:");
    row("label_PIDV_Ki_v", "QLabel", "text", "Ki_v (Integral term - Voltage  Loop):");
    row("label_PIDV_Ki_i", "QLabel", "text", "Ki_i (Integral term - Current Loop):");
    row("label_PIDV_V_max", "QLabel", "text", "Max Output Current [A]:");
    row("label_PIDV_V_min", "QLabel", "text", "Min Output Current  [A]:");
    row("label_PIDV_V_min_2", "QLabel", "text", "Min Output Voltage [V]:");
    row("lineEdit_PIDI_Kp_v", "QLineEdit", "text", "");
    row("lineEdit_PIDV_V_min", "QLineEdit", "readOnly", false);
    row("groupBoxJSON", "QGroupBox", "title", "Use preload PID's parameters");
    row("groupBoxJSON", "QGroupBox", "checkable", true);
    row("groupBoxJSON", "QGroupBox", "checked", false);
    row("comboBoxPIDConfig", "QComboBox", "enabled", false);
    row("comboBoxPIDConfig", "QComboBox", "count", 0);
    row("pushButtonPIDRemoveConfig", "QPushButton", "text", "Remove");
    row("pushButtonPIDRemoveConfig", "QPushButton", "enabled", false);
    row("pushButtonPIDRemoveAllConfig", "QPushButton", "text", "Remove All");
    row("pushButtonPIDRemoveAllConfig", "QPushButton", "enabled", false);
    row("pushButtonDefaultPIDLimits", "QPushButton", "text", "Default Limits");
    row("pushButtonPIDConfigExport", "QPushButton", "text", "Export");
    row("save_PID_button", "QPushButton", "text", "Save");
    row("save_PID_button", "QPushButton", "maximumWidth", 120);
    // File tab
    row("save_to_file_button", "QPushButton", "text", "Save to File");
    row("load_from_file_button", "QPushButton", "text", "Load from File");
    row("clear_table_button", "QPushButton", "text", "Clear Table");
    row("save_in_ps_memory_button", "QPushButton", "text", "Save to PS Memory");
    row("save_in_ps_memory_button", "QPushButton", "minimumWidth", 200);
    // Debug tab
    row("label", "QLabel", "text", "Driver:");
    row("label_2", "QLabel", "text", "Starting address:");
    row("pushButton", "QPushButton", "text", "Oscilloscope");
    row("lineEditStartAddress", "QLineEdit", "readOnly", true);
    row("lineEditStartAddress", "QLineEdit", "text", "");
    row("tableViewReg", "QTableView", "enabled", true);
    // Under the tabs
    row("progressBar", "QProgressBar", "minimum", 0);
    row("progressBar", "QProgressBar", "maximum", 130);
    row("progressBar", "QProgressBar", "value", 0);
    row("progressBar", "QProgressBar", "textVisible", false);
    row("progressBar", "QProgressBar", "maximumHeight", 23);
    row("label_privileges", "QLabel", "text", "Privileges:");
    // With no supply connected the privilege field shows User.
    row("lineEdit_privileges", "QLineEdit", "text", "User");
    row("lineEdit_privileges", "QLineEdit", "readOnly", true);
    // Stored as an int because the test function converts the read alignment to int before
    // comparing.
    row("lineEdit_privileges", "QLineEdit", "alignment", int(Qt::AlignCenter));
    row("set_password_button", "QPushButton", "text", "Set Password");
    row("refresh_button", "QPushButton", "text", "Refresh");
    row("refresh_button", "QPushButton", "minimumWidth", 100);
    row("close_button", "QPushButton", "text", "Close");
    row("label_information", "QLabel", "text", "");
}

void TestConfigurationForm::widgets()
{
    QFETCH(QString, object);
    QFETCH(QString, className);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);

    QWidget *w = find(object);
    QVERIFY2(w, qPrintable("no widget " + object));
    // metaObject() gives the most derived class, so a subclass of the expected control fails this
    // check.
    QCOMPARE(QString(w->metaObject()->className()), className);
    // property() yields an invalid QVariant for an unknown property name, which the next check
    // reports.
    QVariant actual = w->property(property.toLatin1().constData());
    QVERIFY2(actual.isValid(), qPrintable("no property " + property));
    // The alignment is read through QLineEdit::alignment() and cast to int, so both sides are
    // plain ints.
    if (property == "alignment")
        actual = int(qobject_cast<QLineEdit *>(w)->alignment());
    // Text rows compare as strings; the other rows compare whole variants, type included, such as
    // 300 against minimumWidth.
    if (expected.type() == QVariant::String)
        QCOMPARE(actual.toString(), expected.toString());
    else
        QCOMPARE(actual, expected);
}

// Tab, tool-box and stack pages, in index order, with their captions.
void TestConfigurationForm::pages_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("caption");

    QTest::newRow("tab 0") << "tabWidget" << 0 << "tab_General" << "General";
    QTest::newRow("tab 1") << "tabWidget" << 1 << "tab_Interlock" << "Interlocks and Limits";
    QTest::newRow("tab 2") << "tabWidget" << 2 << "tab_PID" << "PID";
    QTest::newRow("tab 3") << "tabWidget" << 3 << "tab_File" << "File";
    QTest::newRow("tab 4") << "tabWidget" << 4 << "tabDebug" << "Debug";
    // Tool-box captions start with a blank, which is compared too.
    QTest::newRow("limits 0") << "toolBox_Limits" << 0 << "Ext_Int" << " External Interlocks Setup";
    QTest::newRow("limits 1") << "toolBox_Limits" << 1 << "Limits" << " Limits";
    QTest::newRow("limits 2") << "toolBox_Limits" << 2 << "Reg_Fault" << " Regulation Fault Parameters";
    QTest::newRow("limits 3") << "toolBox_Limits" << 3 << "Quench_Fault"
                              << " Quench Parameters (for KORV-MX-3T4 )";
    QTest::newRow("pid 0") << "toolBox_PID" << 0 << "PID_I" << "Constant Current (CC) PID parameters:";
    QTest::newRow("pid 1") << "toolBox_PID" << 1 << "PID_V" << "Constant Voltage (CV) PID parameters:";
    // For stack rows the caption column holds the object name of the table inside the page, looked
    // up in the test function.
    QTest::newRow("stack 0") << "stackedWidget_table" << 0 << "KORV_MX_KORV_MX_Q" << "table_korvMX_series";
    QTest::newRow("stack 1") << "stackedWidget_table" << 1 << "TELU" << "table_TELU_series";
    QTest::newRow("stack 2") << "stackedWidget_table" << 2 << "KORV_MX3T4" << "table_KORVMX_3T4_series";
}

void TestConfigurationForm::pages()
{
    QFETCH(QString, container);
    QFETCH(int, index);
    QFETCH(QString, page);
    QFETCH(QString, caption);

    QWidget *c = find(container);
    QVERIFY(c);
    // qobject_cast returns null for the wrong type, so the container's actual class picks which
    // captions are compared.
    if (auto *tabs = qobject_cast<QTabWidget *>(c)) {
        QCOMPARE(tabs->widget(index)->objectName(), page);
        QCOMPARE(tabs->tabText(index), caption);
    } else if (auto *box = qobject_cast<QToolBox *>(c)) {
        QCOMPARE(box->widget(index)->objectName(), page);
        QCOMPARE(box->itemText(index), caption);
        // Tool-box items carry no icon.
        QVERIFY(box->itemIcon(index).isNull());
    } else {
        auto *stack = qobject_cast<QStackedWidget *>(c);
        QVERIFY(stack);
        QCOMPARE(stack->widget(index)->objectName(), page);
        auto *table = stack->widget(index)->findChild<QTableWidget *>(caption);
        QVERIFY(table);
        // Each series table has 131 rows and 2 columns.
        QCOMPARE(table->rowCount(), 131);
        QCOMPARE(table->columnCount(), 2);
    }
}

void TestConfigurationForm::startingState()
{
    auto *tabs = dialog->findChild<QTabWidget *>("tabWidget");
    QCOMPARE(tabs->count(), 5);
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(dialog->findChild<QToolBox *>("toolBox_Limits")->currentIndex(), 0);
    QCOMPARE(dialog->findChild<QToolBox *>("toolBox_PID")->currentIndex(), 0);
    auto *stack = dialog->findChild<QStackedWidget *>("stackedWidget_table");
    // The stack starts on the TELU page at index 1, not on the first page.
    QCOMPARE(stack->currentIndex(), 1);
    QCOMPARE(stack->currentWidget()->objectName(), QString("TELU"));
    // The driver list starts with no current item.
    QCOMPARE(dialog->findChild<QComboBox *>("comboBoxDriver")->currentIndex(), -1);
    QVERIFY(!dialog->acceptDrops());
    for (int n = 1; n <= 4; ++n) {
        auto *spin = dialog->findChild<QSpinBox *>(QString("spinBox_Delay_Int%1").arg(n));
        QVERIFY(spin);
        QCOMPARE(spin->value(), 1);
    }
    // The numeric fields hold any text: nothing in the form limits them.
    auto *temperature = dialog->findChild<QLineEdit *>("lineEdit_max_temperature");
    // With no validator, typed letters and a comma are kept; the field is cleared after the check
    // so the shared dialog is empty again.
    QVERIFY(!temperature->validator());
    QTest::keyClicks(temperature, "abc 12,5");
    QCOMPARE(temperature->text(), QString("abc 12,5"));
    temperature->clear();
}

void TestConfigurationForm::delaySpinBoxes()
{
    auto *spin = dialog->findChild<QSpinBox *>("spinBox_Delay_Int1");
    // With a range of 1 to 10000 and a step of 10, stepping up from 1 gives 11, and 20000 is
    // clamped to 10000; the value goes back to 1 for later functions.
    QCOMPARE(spin->minimum(), 1);
    QCOMPARE(spin->maximum(), 10000);
    QCOMPARE(spin->singleStep(), 10);
    spin->setValue(1);
    spin->stepUp();
    QCOMPARE(spin->value(), 11);
    spin->setValue(20000);
    QCOMPARE(spin->value(), 10000);
    spin->setValue(1);
}

void TestConfigurationForm::driverList()
{
    // The 23 driver names, in list order.
    const QStringList expected = {"PID", "ADC_IV", "AIN", "setpoint", "calibration", "ADC_DCLink",
                                  "ADC_EarthLeak", "ADC_PC_AIN", "PS_Outputs", "waveDMA", "fanControl",
                                  "mean", "oscilloscopeDMA", "monitorMux", "parallel", "SFPGeneric",
                                  "SFP1", "SFP2", "tms320_SPI", "ADC_Sync", "HWinfo", "SFPEthernet",
                                  "SFPUdp"};
    auto *combo = dialog->findChild<QComboBox *>("comboBoxDriver");
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    QCOMPARE(items, expected);
    // The combo may be at most 400 pixels wide.
    QVERIFY(combo->maximumWidth() <= 400);
}

// Every on_<object>_<signal> slot of the window is bound to its control's
// signal: emitting that signal runs the slot, which logs its name first
// (the Debug tab's slots show what they did instead).
void TestConfigurationForm::slotsConnectedByName()
{
    // The Debug tab's slots log nothing: the block choice shows the block's
    // base address, the Oscilloscope button asks for the oscilloscope.
    const QString blockChoice = "on_comboBoxDriver_activated";
    const QString oscilloscope = "on_pushButton_clicked";
    auto *baseAddress = dialog->findChild<QLineEdit *>("lineEditStartAddress");
    // Counts oscilloscopeRequested, the only visible effect of the Oscilloscope slot.
    QSignalSpy requested(dialog, &ConfigurationDialog::oscilloscopeRequested);
    // Created after the dialog, so only lines written by the emitted signals are captured.
    LogCapture log;
    const QMetaObject *mo = dialog->metaObject();
    int bound = 0;
    // Starting at methodOffset visits only the methods ConfigurationDialog declares itself, not
    // those of its base classes.
    for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
        const QMetaMethod method = mo->method(i);
        const QString name = QString::fromLatin1(method.name());
        // on_threadFinished is skipped: its name holds a single underscore, so the split below
        // would find no separate object and signal in it.
        if (!name.startsWith("on_") || name == "on_threadFinished")
            continue;
        // The name is split at its last underscore: "on_save_ID_button_clicked" gives object
        // "save_ID_button" and signal "clicked", so object names may hold underscores but signal
        // names may not.
        const int last = name.lastIndexOf('_');
        const QString object = name.mid(3, last - 3);
        // on_ConfigurationDialog_finished names the dialog itself, so the dialog is its sender.
        QObject *sender = object == dialog->objectName() ? static_cast<QObject *>(dialog)
                                                         : dialog->findChild<QObject *>(object);
        QVERIFY2(sender, qPrintable("slot without control: " + name));

        // The signal whose name and parameters the slot's name and
        // parameters give, emitted with default arguments.
        const QByteArray signature = name.mid(last + 1).toLatin1() + '('
                                     + method.parameterTypes().join(',') + ')';
        // The signature is built from the slot's parameter types, for example "clicked()" for
        // on_pushButton_clicked; it must match a signal of the sender.
        const int signalIndex = sender->metaObject()->indexOfSignal(signature.constData());
        QVERIFY2(signalIndex >= 0, qPrintable(name + ": no signal " + signature));
        // The argument set-up below handles no more than one parameter.
        QVERIFY(method.parameterCount() <= 1);
        QVariant argument;
        QGenericArgument generic;
        if (method.parameterCount() == 1) {
            // A variant built from a type and nullptr holds that type's default, false for bool or
            // 0 for int; argument lives outside the if so the generic argument's pointer stays
            // valid during invoke.
            argument = QVariant(method.parameterType(0), nullptr);
            generic = QGenericArgument(method.parameterTypes().at(0).constData(), argument.data());
        }
        // The log, base address and spy are reset before each emission, so evidence left by the
        // previous slot cannot count for this one.
        log.clear();
        baseAddress->clear();
        requested.clear();
        // A direct invoke of the signal runs the connected slots before it returns, so their
        // effects can be checked at once.
        QVERIFY(sender->metaObject()->method(signalIndex).invoke(sender, Qt::DirectConnection, generic));
        // The two Debug-tab slots are judged by their effects: a filled base address or one
        // oscilloscope request.
        bool ran = (name == blockChoice && !baseAddress->text().isEmpty())
                   || (name == oscilloscope && requested.count() == 1);
        for (const QString &line : log.lines())
            ran = ran || line.startsWith(name + " called");
        QVERIFY2(ran, qPrintable(name + " did not run on " + signature));
        ++bound;
    }
    // Fails if the loop visited no slot at all, so an empty pass cannot count as success.
    QVERIFY(bound > 0);
}

// The slots keep their declared order (their meta-object indices 0 to 36).
void TestConfigurationForm::slotOrder()
{
    // The list holds every slot, not only the on_<object>_<signal> ones, such as read_mem_field
    // and PCONNECTIONS.
    const QStringList expected = {
        "read_mem_field", "update_privileges_visualization", "on_save_ID_button_clicked",
        "update_general_tab", "on_save_interlocks_limits_button_clicked", "update_interlocks_limits_tab",
        "on_save_PID_button_clicked", "update_pid_tab", "updatePIDCCMode", "updatePIDCVMode",
        "refresh_table_parameters", "on_save_to_file_button_clicked", "on_load_from_file_button_clicked",
        "on_clear_table_button_clicked", "on_save_in_ps_memory_button_clicked", "read_module_information",
        "update_visualization", "on_refresh_button_clicked", "on_set_password_button_clicked",
        "password_set_slot", "write_access", "on_pushButtonPIDCC_clicked", "on_pushButtonPIDCV_clicked",
        "on_ConfigurationDialog_finished", "showPIDImage", "on_checkBoxFastCVLoop_clicked",
        "on_checkBoxFastCCLoop_clicked", "on_pushButtonDefaultPIDLimits_clicked", "on_threadFinished",
        "PCONNECTIONS", "on_pushButtonPIDRemoveConfig_clicked", "on_pushButtonPIDRemoveAllConfig_clicked",
        "on_pushButtonPIDConfigExport_clicked", "on_comboBoxPIDConfig_currentIndexChanged",
        "on_groupBoxJSON_clicked", "on_comboBoxDriver_activated", "on_pushButton_clicked"};
    const QMetaObject *mo = dialog->metaObject();
    QStringList slotNames;
    // Only slots are kept; signals such as oscilloscopeRequested are left out.
    for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
        if (mo->method(i).methodType() == QMetaMethod::Slot)
            slotNames << QString::fromLatin1(mo->method(i).name());
    }
    QCOMPARE(slotNames, expected);
}

// QTEST_MAIN creates the application object and runs the private slots in declaration order, so
// initTestCase runs first, cleanupTestCase last, and startingState before delaySpinBoxes.
QTEST_MAIN(TestConfigurationForm)
#include "tst_configuration_form.moc"
