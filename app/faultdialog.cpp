/*
 * Drives a fault-detail window from values pushed in by its caller. setFaults maps each fault bit,
 * through a fixed table, to one lamp in each of five groups and colours it red or green.
 * setTemperature and setEarthLeak rewrite the captions in the General and Master groups. setModel
 * names the four external interlocks and shows as many unit groups as the parallel count asks for.
 * It then fixes the window width to match.
 */
#include "app/faultdialog.h"

#include "ui_faultdialog.h"

#include "device/ps_data.h"
#include "logging/loggers.h"

#include <QLabel>


namespace {

// A set fault bit gives the red style, a clear bit the green one.
constexpr char kGreen[] = "background-color:rgba(30, 250, 30, 255)";
constexpr char kRed[] = "background-color:rgba(255, 126, 126, 255)";

// Width of one unit group and the margin around the row of groups.
constexpr int kGroupWidth = 220;
// Width for n units is (n + 1) × 220 + 50. For example, 3 units give 4 × 220 + 50 = 930 pixels.
constexpr int kWindowMargin = 50;
// Far more units than a parallel set can hold; only guards the arithmetic.
constexpr qint64 kMaxUnits = 1000;

// Memory cells holding the names of external interlocks 1 to 4.
constexpr int kInterlockNameCells[4] = {93, 95, 97, 99};

// Caption with the value put between its parentheses: "Temperature (°C)" and
// 31.2 give "Temperature (31.2 °C)"; later calls replace the number.
QString captionWithValue(const QString &caption, const QString &value, const QString &unit)
{
    // With no '(' the whole caption becomes the stem and no space is added. "Temperature" and 31.2
    // therefore give "Temperature(31.2 °C)".
    const int open = caption.indexOf(QLatin1Char('('));
    const QString stem = open < 0 ? caption : caption.left(open);
    return stem + QLatin1Char('(') + value + QLatin1Char(' ') + unit + QLatin1Char(')');
}

} // namespace

FaultDialog::FaultDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::FaultDialog)
{
    ui->setupUi(this);
    faultDialogLogger->info("FaultDialog initialized");
}

FaultDialog::~FaultDialog()
{
    delete ui;
    faultDialogLogger->info("FaultDialog destroyed");
}

void FaultDialog::setFaults(const quint32 (&faults)[FAULT_WORDS])
{
    faultDialogLogger->trace("setFaults called");

    // One table row holds a bit index and its lamp in each group. The array position equals the
    // fault word, so lamp[k] belongs to group k.
    struct Row
    {
        int bit;
        QLabel *lamp[FAULT_WORDS];
    };
// Token pasting turns a stem into stem, stem_1 … stem_4, the five lamps of one fault across the
// groups.
#define FAULT_ROW(bit, stem) \
    Row { bit, { ui->stem, ui->stem##_1, ui->stem##_2, ui->stem##_3, ui->stem##_4 } }
    // Top-to-bottom order of the lamps; bit 7 sits between bits 11 and 12.
    const Row rows[] = {
        FAULT_ROW(0, labelOvertemperature),
        FAULT_ROW(1, labelDCUndervoltage),
        FAULT_ROW(2, labelOvercurrent),
        FAULT_ROW(3, labelOverpower),
        FAULT_ROW(4, labelEarthLeakage),
        FAULT_ROW(5, labelEarthFuse),
        FAULT_ROW(6, labelRegulationFault),
        FAULT_ROW(8, labelDCCTError),
        FAULT_ROW(9, labelDCFuse),
        FAULT_ROW(10, labelCrowbar),
        FAULT_ROW(11, labelQuench),
        FAULT_ROW(7, labelAUX2Fault),
        FAULT_ROW(12, labelParallelLinkFault),
        FAULT_ROW(16, labelInterlock1),
        FAULT_ROW(17, labelInterlock2),
        FAULT_ROW(18, labelInterlock3),
        FAULT_ROW(19, labelInterlock4),
        FAULT_ROW(24, labelWrongVersion),
        FAULT_ROW(25, labelWrongModel),
        FAULT_ROW(26, labelWrongRatings),
    };
#undef FAULT_ROW

    // Every word is checked against every listed bit, and bits not in the table are ignored. For
    // example, faults[1] = 0x5 sets bits 0 and 2. That turns the group-1 overtemperature and
    // overcurrent lamps red and every other listed group-1 lamp green.
    for (int word = 0; word < FAULT_WORDS; ++word) {
        for (const Row &row : rows)
            setFaultLed((faults[word] >> row.bit) & 1u, row.lamp[word]);
    }
}

void FaultDialog::setTemperature(const QString &value)
{
    faultDialogLogger->trace("setTemperature called, value = {}", value);
    // The caption is taken from the label's current text, so repeated calls replace the previous
    // value rather than nesting it.
    const QString text = captionWithValue(ui->labelOvertemperature->text(), value,
                                          QString(QChar(0x00B0)) + QLatin1Char('C'));
    ui->labelOvertemperature->setText(text);
    // The Master label receives the General caption as built, so both groups always show the same
    // text.
    ui->labelOvertemperature_1->setText(text);
}

void FaultDialog::setEarthLeak(const QString &value)
{
    faultDialogLogger->trace("setEarthLeak called, value = {}", value);
    const QString text = captionWithValue(ui->labelEarthLeakage->text(), value, QStringLiteral("A"));
    ui->labelEarthLeakage->setText(text);
    ui->labelEarthLeakage_1->setText(text);
}

void FaultDialog::setModel(const ps_data &data)
{
    faultDialogLogger->trace("setModel called");

    QLabel *const general[4] = {ui->labelInterlock1, ui->labelInterlock2, ui->labelInterlock3,
                                ui->labelInterlock4};
    QLabel *const master[4] = {ui->labelInterlock1_1, ui->labelInterlock2_1, ui->labelInterlock3_1,
                               ui->labelInterlock4_1};
    for (int k = 0; k < 4; ++k) {
        // An empty name in the interlock's memory cell falls back to "External Int. #1" through
        // "#4".
        const QString name = extInterlockName(data.mem_values.value(kInterlockNameCells[k]),
                                              QStringLiteral("External Int. #%1").arg(k + 1));
        general[k]->setText(name);
        master[k]->setText(name);
    }

    faultDialogLogger->debug("model = {}", data.model);

    // All unit groups are hidden first, so a smaller count after a larger one leaves no stale
    // group visible.
    ui->groupBoxGeneral->setEnabled(true);
    ui->groupBoxMaster->hide();
    ui->groupBoxSlave0->hide();
    ui->groupBoxSlave1->hide();
    ui->groupBoxSlave2->hide();

    bool ok = false;
    qint64 units = data.parallel_connections.toLongLong(&ok, 10);
    // A count that is no number, or below one, means a single unit: a negative
    // count would otherwise shrink the window below the "General" group.
    if (!ok || units < 1)
        units = 0;

    qint64 width = 0;
    // A count of 1 and the fallback count of 0 both end at 270 pixels: 0 takes the formula, (0 +
    // 1) × 220 + 50 = 270. A count of 2 shows Master and Slave0 and gives 710 pixels. A count of 4
    // or more shows all four groups.
    if (units == 1) {
        width = 270;
    } else {
        if (units > 1) {
            ui->groupBoxMaster->show();
            ui->groupBoxSlave0->show();
            if (units != 2) {
                ui->groupBoxSlave1->show();
                if (units != 3)
                    ui->groupBoxSlave2->show();
            }
        }
        // Capped so an absurd count cannot overflow the width.
        units = qMin<qint64>(units, kMaxUnits);
        width = (units + 1) * kGroupWidth + kWindowMargin;
    }
    // Equal minimum and maximum widths pin the window to the computed width.
    setMinimumWidth(int(width));
    setMaximumWidth(int(width));
}

QString FaultDialog::extInterlockName(const QString &name, const QString &defaultName)
{
    faultDialogLogger->trace("extInterlockName called, name = {}, defaultName = {}", name, defaultName);
    // Only an empty name is replaced; any other text, even whitespace, is shown as given.
    return name.isEmpty() ? defaultName : name;
}

void FaultDialog::setFaultLed(bool fault, QLabel *lamp)
{
    lamp->setStyleSheet(QLatin1String(fault ? kRed : kGreen));
}
