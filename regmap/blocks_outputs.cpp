// Register blocks of outputs, DMA and housekeeping.

#include "regmap/block_rows.h"

using namespace block_rows;

// Every field row in this file has the same editability as its word.
RegisterRows ModelTableIP::buildPS_Outputs()
{
    base_address = QStringLiteral("0x40800000");
    // genericOutputs has field rows for bits 0 to 12 and specificOutputs for bits 0 to 4, each bit
    // appearing once.
    static const RowSpec table[] = {
        {"0x00", "VERSION", REG_UINT32, Word, RO},
        {"0x04", "UNIQUE_ID", REG_UINT32, Word, RO},
        {"0x10", "genericOutputs", REG_UINT32, Word, RW},
        {"0x10", "enableManualMagRelay", REG_BOOL, 0, RW},
        {"0x10", "enableManualSolidRelay", REG_BOOL, 1, RW},
        {"0x10", "magneticRelay", REG_BOOL, 2, RW},
        {"0x10", "solidRelay", REG_BOOL, 3, RW},
        {"0x10", "resetSIClockGenerator", REG_BOOL, 4, RW},
        {"0x10", "resetDSP", REG_BOOL, 5, RW},
        {"0x10", "resetOVC", REG_BOOL, 6, RW},
        {"0x10", "disableOutput", REG_BOOL, 7, RW},
        {"0x10", "dcdcEnable", REG_BOOL, 8, RW},
        {"0x10", "isMonopolar", REG_BOOL, 9, RW},
        {"0x10", "disableTristate", REG_BOOL, 10, RW},
        {"0x10", "closePreChargeRelay", REG_BOOL, 11, RW},
        {"0x10", "isParallelSlave", REG_BOOL, 12, RW},
        {"0x28", "specificOutputs", REG_UINT32, Word, RW},
        {"0x28", "tftDisableRGB", REG_BOOL, 0, RW},
        {"0x28", "tftDisableClk", REG_BOOL, 1, RW},
        {"0x28", "tftDisableSync", REG_BOOL, 2, RW},
        {"0x28", "tftDisableBacklight", REG_BOOL, 3, RW},
        {"0x28", "tftDisableController", REG_BOOL, 4, RW},
    };
    return makeRows(table);
}

RegisterRows ModelTableIP::buildWaveDMA()
{
    base_address = QStringLiteral("0x40700000");
    // The editable ctrl word carries field rows for bits 0 to 2; STATUS and its single field at
    // bit 0 are read-only.
    static const RowSpec table[] = {
        {"0x10", "ctrl", REG_UINT32, Word, RW},
        {"0x10", "start", REG_BOOL, 0, RW},
        {"0x10", "stop", REG_BOOL, 1, RW},
        {"0x10", "keepStart", REG_BOOL, 2, RW},
        {"0x14", "STATUS", REG_UINT32, Word, RO},
        {"0x14", "waveExecution", REG_BOOL, 0, RO},
        {"0x20", "byte_wroffset", REG_UINT32, Word, RW},
        {"0x24", "points_num", REG_UINT32, Word, RW},
        {"0x28", "periods_num", REG_UINT32, Word, RW},
        {"0x30", "LAST_SENT_SETPOINT", REG_FLOAT, Word, RO},
        {"0x34", "SETPOINT_INDEX", REG_UINT32, Word, RO},
        {"0x38", "PERIODS_INDEX", REG_UINT32, Word, RO},
        {"0x3C", "READ_OFFSET_READBACK", REG_UINT32, Word, RO},
        {"0x40", "VERSION", REG_UINT32, Word, RO},
        {"0x44", "UNIQUE_ID", REG_UINT32, Word, RO},
    };
    return makeRows(table);
}

RegisterRows ModelTableIP::buildFanControl()
{
    base_address = QStringLiteral("0x40220000");
    // Five words and no field rows: the two counters are editable, while the identity and clock
    // words are read-only.
    static const RowSpec table[] = {
        {"0x00", "VERSION", REG_UINT32, Word, RO},
        {"0x04", "UNIQUE_ID", REG_UINT32, Word, RO},
        {"0x08", "period_counter", REG_UINT32, Word, RW},
        {"0x0C", "duty_coutner", REG_UINT32, Word, RW},
        {"0x10", "CLOCK_FREQ", REG_UINT32, Word, RO},
    };
    return makeRows(table);
}

RegisterRows ModelTableIP::buildOscilloscopeDMA()
{
    base_address = QStringLiteral("0x43c10000");
    // The three REG_UINT8 fields of trig_ctrl use indices 0, 1 and 2, which RowSpec defines as
    // byte positions; ctrl at 0x50 has bit fields 0 to 2, and ir_flag at 0x54 is an editable word
    // with no fields.
    static const RowSpec table[] = {
        {"0x10", "start_addr_buf1", REG_UINT32, Word, RW},
        {"0x14", "start_addr_buf2", REG_UINT32, Word, RW},
        {"0x18", "trig_ctrl", REG_UINT32, Word, RW},
        {"0x18", "trig_source", REG_UINT8, 0, RW},
        {"0x18", "trig_edge", REG_UINT8, 1, RW},
        {"0x18", "trig_mode", REG_UINT8, 2, RW},
        {"0x1C", "trig_level", REG_FLOAT, Word, RW},
        {"0x20", "block_dim", REG_UINT32, Word, RW},
        {"0x24", "num_inputs", REG_UINT32, Word, RW},
        {"0x28", "trig_position", REG_UINT32, Word, RW},
        {"0x2C", "smp_prescaler", REG_UINT32, Word, RW},
        {"0x34", "MODULE_ID", REG_UINT32, Word, RO},
        {"0x38", "VERSION", REG_UINT32, Word, RO},
        {"0x3C", "TRIGGER", REG_UINT32, Word, RO},
        {"0x40", "BUFFER_DIM", REG_UINT32, Word, RO},
        {"0x44", "BUFFER_WRITTEN", REG_UINT32, Word, RO},
        {"0x48", "IDX_END_WINDOW", REG_UINT32, Word, RO},
        {"0x50", "ctrl", REG_UINT32, Word, RW},
        {"0x50", "start", REG_BOOL, 0, RW},
        {"0x50", "blocked", REG_BOOL, 1, RW},
        {"0x50", "reset_dma", REG_BOOL, 2, RW},
        {"0x54", "ir_flag", REG_UINT32, Word, RW},
    };
    return makeRows(table);
}

RegisterRows ModelTableIP::buildMonitorMux()
{
    base_address = QStringLiteral("0x40020000");
    // Four editable mux configuration words at 0x08 to 0x14 follow the two identity words; none of
    // them has field rows.
    static const RowSpec table[] = {
        {"0x00", "VERSION", REG_UINT32, Word, RO},
        {"0x04", "UNIQUE_ID", REG_UINT32, Word, RO},
        {"0x08", "MUX_CONFIG0", REG_UINT32, Word, RW},
        {"0x0C", "MUX_CONFIG1", REG_UINT32, Word, RW},
        {"0x10", "MUX_CONFIG2", REG_UINT32, Word, RW},
        {"0x14", "MUX_CONFIG3", REG_UINT32, Word, RW},
    };
    return makeRows(table);
}

RegisterRows ModelTableIP::buildTms320_SPI()
{
    base_address = QStringLiteral("0x40000000");
    // duty_cycle and manual_duty are both editable REG_FLOAT words; ctrl at 0x04 has bit fields 0
    // and 1.
    static const RowSpec table[] = {
        {"0x00", "duty_cycle", REG_FLOAT, Word, RW},
        {"0x04", "ctrl", REG_UINT32, Word, RW},
        {"0x04", "manualDuty", REG_BOOL, 0, RW},
        {"0x04", "syncPWM", REG_BOOL, 1, RW},
        {"0x14", "DUTY_AXIS_FREQ", REG_UINT32, Word, RO},
        {"0x1C", "manual_duty", REG_FLOAT, Word, RW},
        {"0x20", "VERSION", REG_UINT32, Word, RO},
        {"0x24", "UNIQUE_ID", REG_UINT32, Word, RO},
    };
    return makeRows(table);
}

RegisterRows ModelTableIP::buildHWinfo()
{
    base_address = QStringLiteral("0x40010000");
    // Seven read-only words; the REG_DATE and REG_CHAR rows store index 0 like any other word row.
    static const RowSpec table[] = {
        {"0x00", "VERSION", REG_UINT32, Word, RO},
        {"0x04", "UNIQUE_ID", REG_UINT32, Word, RO},
        {"0x08", "REG_TIMESTAMP", REG_DATE, Word, RO},
        {"0x0C", "REG_GIT_SHA1", REG_UINT32, Word, RO},
        {"0x10", "VIVADO_VER", REG_CHAR, Word, RO},
        {"0x14", "HW_VER", REG_UINT32, Word, RO},
        {"0x18", "MACHINE_NAME", REG_CHAR, Word, RO},
    };
    return makeRows(table);
}
