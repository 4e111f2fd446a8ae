// Register blocks of the measurement inputs: current and voltage converter,
// analog input, calibration, DC-link converter and averages.

#include "regmap/block_rows.h"

using namespace block_rows;

// Not an instance of buildAdcAcquisition: its ctrl word at 0x0C is editable and its offsets
// differ.
RegisterRows ModelTableIP::buildADC_IV()
{
    // Every builder overwrites base_address, so the builder called last decides its value.
    base_address = QStringLiteral("0x40320000");
    // ctrl at 0x0C has field rows for bits 0, 1, 3, 4, 8, 9 and 10; the other bits get no row, and
    // 0x08 has no row either.
    static const RowSpec table[] = {
        {"0x00", "I_HEX_READ", REG_UINT32, Word, RO},
        {"0x04", "V_HEX_READ", REG_UINT32, Word, RO},
        {"0x0C", "ctrl", REG_UINT32, Word, RW},
        {"0x0C", "syncEOT", REG_BOOL, 0, RW},
        {"0x0C", "binaryOffset", REG_BOOL, 1, RW},
        {"0x0C", "resetIP", REG_BOOL, 3, RW},
        {"0x0C", "freeRun", REG_BOOL, 4, RW},
        {"0x0C", "drdySelect", REG_BOOL, 8, RW},
        {"0x0C", "adcOptocoupled_I", REG_BOOL, 9, RW},
        {"0x0C", "adcOptocoupled_V", REG_BOOL, 10, RW},
        {"0x10", "VERSION", REG_UINT32, Word, RO},
        {"0x14", "ID", REG_UINT32, Word, RO},
        {"0x18", "ACQ_LEN", REG_UINT32, Word, RO},
        {"0x1C", "CLOCK_FREQ", REG_UINT32, Word, RO},
        {"0x20", "DRDY0_FREQ", REG_UINT32, Word, RO},
        {"0x24", "DRDY1_FREQ", REG_UINT32, Word, RO},
        {"0x28", "SYNC_OUT_FR", REG_UINT32, Word, RO},
    };
    return makeRows(table);
}

RegisterRows ModelTableIP::buildAIN()
{
    // The first row starts at 0x20; offsets not listed in the table, such as 0x24, 0x38 and 0x60,
    // get no row.
    base_address = QStringLiteral("0x40250000");
    // Calibration coefficients are editable REG_FLOAT rows and the ADC offset is a signed
    // REG_INT32; the frequency, reading and identity words are read-only, and the only field of
    // ctrl is disableOutputs at bit 0.
    static const RowSpec table[] = {
        {"0x20", "ain_adc_offset", REG_INT32, Word, RW},
        {"0x28", "v_ain_calib_a", REG_FLOAT, Word, RW},
        {"0x2C", "v_ain_calib_b", REG_FLOAT, Word, RW},
        {"0x30", "i_ain_calib_a", REG_FLOAT, Word, RW},
        {"0x34", "i_ain_calib_b", REG_FLOAT, Word, RW},
        {"0x3C", "F_IN", REG_FLOAT, Word, RO},
        {"0x40", "F0_OUT", REG_FLOAT, Word, RO},
        {"0x44", "F1_OUT", REG_FLOAT, Word, RO},
        {"0x48", "F2_OUT", REG_FLOAT, Word, RO},
        {"0x4C", "F3_OUT", REG_FLOAT, Word, RO},
        {"0x50", "VOLT_AIN", REG_FLOAT, Word, RO},
        {"0x54", "CURR_AIN", REG_FLOAT, Word, RO},
        {"0x58", "VERSION", REG_UINT32, Word, RO},
        {"0x5C", "ID", REG_UINT32, Word, RO},
        {"0x68", "ctrl", REG_UINT32, Word, RW},
        {"0x68", "disableOutputs", REG_BOOL, 0, RW},
    };
    return makeRows(table);
}

// Like the other builders, this returns its rows in table order.
RegisterRows ModelTableIP::buildCalibration()
{
    base_address = QStringLiteral("0x40070000");
    // 56 rows, all of them words except the three ctrl fields at bits 0, 4 and 5. The editable
    // offsets and coefficients all lie below 0xA0, and every row from 0xA0 on is read-only.
    // Offsets past 0xFF, such as "0x100", are three-digit strings passed unchanged to makeRow.
    static const RowSpec table[] = {
        {"0x10", "ctrl", REG_UINT32, Word, RW},
        {"0x10", "enableAdditionalChns", REG_BOOL, 0, RW},
        {"0x10", "enableParallelStream", REG_BOOL, 4, RW},
        {"0x10", "enableMonitorStream", REG_BOOL, 5, RW},
        {"0x18", "offset_dc_dclink", REG_INT32, Word, RW},
        {"0x1C", "offset_ac_dclink", REG_INT32, Word, RW},
        {"0x20", "dc_dclink_calib_a", REG_FLOAT, Word, RW},
        {"0x24", "dc_dclink_calib_b", REG_FLOAT, Word, RW},
        {"0x28", "ac_dclink_calib_a", REG_FLOAT, Word, RW},
        {"0x2C", "ac_dclink_calib_b", REG_FLOAT, Word, RW},
        {"0x40", "v_calib_a", REG_FLOAT, Word, RW},
        {"0x44", "v_calib_b", REG_FLOAT, Word, RW},
        {"0x48", "v_calib_c", REG_FLOAT, Word, RW},
        {"0x4C", "v_calib_d", REG_FLOAT, Word, RW},
        {"0x50", "i_calib_a", REG_FLOAT, Word, RW},
        {"0x54", "i_calib_b", REG_FLOAT, Word, RW},
        {"0x58", "i_calib_c", REG_FLOAT, Word, RW},
        {"0x5C", "i_calib_d", REG_FLOAT, Word, RW},
        {"0x60", "primary_curr1_calib_a", REG_FLOAT, Word, RW},
        {"0x64", "primary_curr1_calib_b", REG_FLOAT, Word, RW},
        {"0x68", "AUX2_calib_a", REG_FLOAT, Word, RW},
        {"0x6C", "AUX2_calib_b", REG_FLOAT, Word, RW},
        {"0x70", "earth_curr_calib_a", REG_FLOAT, Word, RW},
        {"0x74", "earth_curr_calib_b", REG_FLOAT, Word, RW},
        {"0x80", "offset_voltage", REG_INT32, Word, RW},
        {"0x84", "offset_current", REG_INT32, Word, RW},
        {"0x88", "offset_primary_curr1", REG_INT32, Word, RW},
        {"0x8C", "offset_primary_curr2", REG_INT32, Word, RW},
        {"0x90", "offset_earth_curr", REG_INT32, Word, RW},
        {"0xA0", "CALIBRATED_DC_DCLINK", REG_FLOAT, Word, RO},
        {"0xA4", "CALIBRATED_AC_DCLINK", REG_FLOAT, Word, RO},
        {"0xA8", "UNCALIBRATED_DC_DCLINK", REG_FLOAT, Word, RO},
        {"0xAC", "UNCALIBRATED_AC_DCLINK", REG_FLOAT, Word, RO},
        {"0xB0", "HEX_DC_DCLINK", REG_UINT32, Word, RO},
        {"0xB4", "HEX_AC_DCLINK", REG_UINT32, Word, RO},
        {"0x100", "CALIBRATED_VOLTAGE", REG_FLOAT, Word, RO},
        {"0x104", "CALIBRATED_CURRENT", REG_FLOAT, Word, RO},
        {"0x108", "CALIBRATED_AUX1", REG_FLOAT, Word, RO},
        {"0x10C", "CALIBRATED_AUX2", REG_FLOAT, Word, RO},
        {"0x110", "CALIBRATED_EARTH_CURR", REG_FLOAT, Word, RO},
        {"0x114", "UNCALIBRATED_VOLTAGE", REG_FLOAT, Word, RO},
        {"0x118", "UNCALIBRATED_CURRENT", REG_FLOAT, Word, RO},
        {"0x11C", "UNCALIBRATED_AUX1", REG_FLOAT, Word, RO},
        {"0x120", "UNCALIBRATED_AUX2", REG_FLOAT, Word, RO},
        {"0x124", "UNCALIBRATED_EARTH_CURR", REG_FLOAT, Word, RO},
        {"0x128", "HEX_VOLTAGE", REG_UINT32, Word, RO},
        {"0x12C", "HEX_CURRENT", REG_UINT32, Word, RO},
        {"0x130", "HEX_PRIM_CURR1", REG_UINT32, Word, RO},
        {"0x134", "HEX_PRIM_CURR2", REG_UINT32, Word, RO},
        {"0x138", "HEX_EARTH_CURR", REG_UINT32, Word, RO},
        {"0x13C", "TEST_HEX_VOLTAGE", REG_UINT32, Word, RO},
        {"0x140", "TEST_HEX_CURRENT", REG_UINT32, Word, RO},
        {"0x144", "CURRENT_SUM", REG_FLOAT, Word, RO},
        {"0x148", "SLAVES_CURRENT", REG_FLOAT, Word, RO},
        {"0x14C", "VERSION", REG_UINT32, Word, RO},
        {"0x150", "ID", REG_UINT32, Word, RO},
    };
    return makeRows(table);
}

// The DC-link converter is one more instance of the acquisition core.
RegisterRows ModelTableIP::buildADC_DCLink()
{
    // Shares the acquisition table, so its rows are read-only and include the CH_NUM and
    // PARALLEL_CONFIG fields at 0x30.
    return buildAdcAcquisition(QStringLiteral("0x40300000"));
}

RegisterRows ModelTableIP::buildMean()
{
    base_address = QStringLiteral("0x40170000");
    // Eight read-only words and no fields, at offsets 0x20 to 0x44 with no rows at 0x30 or 0x34.
    static const RowSpec table[] = {
        {"0x20", "MEAN_CURRENT", REG_FLOAT, Word, RO},
        {"0x24", "MEAN_VOTLAGE", REG_FLOAT, Word, RO},
        {"0x28", "MEAN_CURRENT_1ST_FILTER", REG_FLOAT, Word, RO},
        {"0x2c", "MEAN_VOLTAGE_1ST_FILTER", REG_FLOAT, Word, RO},
        {"0x38", "CURRENT_IN", REG_FLOAT, Word, RO},
        {"0x3C", "VOLTAGE_IN", REG_FLOAT, Word, RO},
        {"0x40", "VERSION", REG_UINT32, Word, RO},
        {"0x44", "UNIQUE_ID", REG_UINT32, Word, RO},
    };
    return makeRows(table);
}
