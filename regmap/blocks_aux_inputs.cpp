// Register blocks of the auxiliary analog inputs: two instances of the ADC
// acquisition core (read-only in the browser) and the ADC synchronisation.

#include "regmap/block_rows.h"

using namespace block_rows;

// Same table as buildADC_PC_AIN and buildADC_DCLink, with only the base differing, so a change to
// the table reaches all three.
RegisterRows ModelTableIP::buildADC_EarthLeak()
{
    return buildAdcAcquisition(QStringLiteral("0x40310000"));
}

RegisterRows ModelTableIP::buildADC_PC_AIN()
{
    return buildAdcAcquisition(QStringLiteral("0x40330000"));
}

// CH_NUM and PARALLEL_CONFIG are fields of the word at 0x30, which has no
// word row of its own.
RegisterRows ModelTableIP::buildAdcAcquisition(const QString &base)
{
    // Setting the member base_address is a side effect of building; the rows carry only offsets,
    // and the base stays valid only until another builder overwrites it.
    base_address = base;
    // The table is a function-local static built once, while makeRows creates new rows on every
    // call, so each instance gets its own ModelIP objects.
    static const RowSpec table[] = {
        {"0x00", "CH1_HEX_READ", REG_UINT32, Word, RO},
        {"0x04", "CH2_HEX_READ", REG_UINT32, Word, RO},
        {"0x08", "CH3_HEX_READ", REG_UINT32, Word, RO},
        {"0x0C", "CH4_HEX_READ", REG_UINT32, Word, RO},
        {"0x10", "ctrl", REG_UINT32, Word, RO},
        {"0x10", "binaryOffset", REG_BOOL, 0, RO},
        {"0x10", "resetIP", REG_BOOL, 1, RO},
        {"0x14", "SYNC_IN_FR", REG_UINT32, Word, RO},
        {"0x18", "SYNC_OUT_FR", REG_UINT32, Word, RO},
        {"0x1C", "VERSION", REG_UINT32, Word, RO},
        {"0x20", "ID", REG_UINT32, Word, RO},
        {"0x24", "ACQ_LEN", REG_UINT32, Word, RO},
        {"0x28", "CLOCK_FR", REG_UINT32, Word, RO},
        {"0x2C", "SAMP_FR", REG_UINT32, Word, RO},
        {"0x30", "CH_NUM", REG_UINT8, 0, RO},
        {"0x30", "PARALLEL_CONFIG", REG_BOOL, 8, RO},
    };
    // 16 rows: 12 word rows and 4 field rows, two of them on ctrl and two at 0x30.
    return makeRows(table);
}

RegisterRows ModelTableIP::buildADC_Sync()
{
    base_address = QStringLiteral("0x40030000");
    // Unlike the acquisition core, ctrl here is editable together with its field rows for bits 0
    // to 3, while DCLINK_DELAY and DUTY_DELAY are read-only.
    static const RowSpec table[] = {
        {"0x00", "UNIQUE_ID", REG_UINT32, Word, RO},
        {"0x04", "VERSION", REG_UINT32, Word, RO},
        {"0x08", "ctrl", REG_UINT32, Word, RW},
        {"0x08", "RunCalibration", REG_BOOL, 0, RW},
        {"0x08", "EnableFreeRun", REG_BOOL, 1, RW},
        {"0x08", "SingleShot", REG_BOOL, 2, RW},
        {"0x08", "ResetIP", REG_BOOL, 3, RW},
        {"0x0C", "Delay", REG_UINT32, Word, RW},
        {"0x10", "AdcIVSampleCount", REG_UINT32, Word, RW},
        {"0x14", "AdcIVStartWidth", REG_UINT32, Word, RW},
        {"0x18", "ExtraCycles", REG_UINT32, Word, RW},
        {"0x1C", "DCLINK_DELAY", REG_UINT32, Word, RO},
        {"0x20", "DUTY_DELAY", REG_UINT32, Word, RO},
    };
    return makeRows(table);
}
