// Register block of parallel operation.

#include "regmap/block_rows.h"

using namespace block_rows;

// Builds 27 rows from the table, then 14 for each of three slaves.
RegisterRows ModelTableIP::buildParallel()
{
    base_address = QStringLiteral("0x41030000");
    static const RowSpec table[] = {
        {"0x00", "slave_tx_DYN_ADDRESS", REG_UINT32, Word, RO},
        {"0x04", "slave_tx_RECEIVED_DUTY", REG_FLOAT, Word, RO},
        {"0x08", "slave_tx_RECEIVED_I_GOLDEN", REG_FLOAT, Word, RO},
        {"0x0C", "slave_tx_RECEIVED_CMD", REG_UINT32, Word, RO},
        {"0x10", "slave_tx_version", REG_UINT32, Word, RW},
        {"0x14", "slave_tx_temp1", REG_FLOAT, Word, RW},
        {"0x18", "slave_tx_temp2", REG_FLOAT, Word, RW},
        {"0x1C", "slave_tx_dc_link", REG_FLOAT, Word, RW},
        {"0x20", "slave_tx_ratings", REG_UINT32, Word, RW},
        {"0x24", "slave_tx_aux1", REG_FLOAT, Word, RW},
        {"0x28", "slave_tx_CURRENT", REG_FLOAT, Word, RO},
        {"0x2C", "slave_tx_VOLTAGE", REG_FLOAT, Word, RO},
        {"0x2C", "slave_tx_word1", REG_FLOAT, Word, RW},
        {"0x50", "cmd_reg", REG_UINT32, Word, RW},
        {"0x50", "parallelMode", REG_UINT8, 0, RW},
        {"0x50", "m2s_cmd_FF_ON ", REG_BOOL, 8, RW},
        {"0x50", "m2s_cmd_RESET ", REG_BOOL, 9, RW},
        {"0x50", "m2s_cmd_ON ", REG_BOOL, 10, RW},
        {"0x50", "m2s_cmd_DISABLE_BALANCING ", REG_BOOL, 11, RW},
        {"0x54", "STATUS", REG_UINT32, Word, RO},
        {"0x54", "LOCKED_SIGNAL", REG_BOOL, 0, RO},
        {"0x54", "MASTER_MODE", REG_BOOL, 1, RO},
        {"0x54", "SLAVE_MODE", REG_BOOL, 2, RO},
        {"0x54", "RESET_STATUS", REG_BOOL, 3, RO},
        {"0x58", "ID", REG_UINT32, Word, RO},
        {"0x5C", "VERSION", REG_UINT32, Word, RO},
        {"0x64", "SLAVE_NUMBER", REG_UINT32, Word, RO},
    };
    RegisterRows rows = makeRows(table);

    // What the master receives from each of three slaves: 14 rows per slave,
    // 0x30 apart, offsets in lower case. The command word's two fields carry
    // no slave number.
    for (int n = 0, group = 0x78; group != 0x108; ++n, group += 0x30) {
        const auto offset = [group](int k) {
            // QString::number with base 16 gives lower-case digits without padding; for example,
            // group 0xA8 with k 4 gives "0xac".
            return QStringLiteral("0x") + QString::number(group + k, 16);
        };
        const QString slave = QStringLiteral("SLAVE_") + QString::number(n);
        rows << makeRow(offset(0), slave + QStringLiteral("_RX_DUTY"), REG_FLOAT, Word, RO)
             << makeRow(offset(4), slave + QStringLiteral("_RX_I_GOLDEN"), REG_FLOAT, Word, RO)
             << makeRow(offset(8), slave + QStringLiteral("_RX_CMD"), REG_UINT32, Word, RO)
             << makeRow(offset(8), QStringLiteral("DISABLE_SIGNAL"), REG_BOOL, 0, RO)
             << makeRow(offset(8), QStringLiteral("M2S_CMD"), REG_UINT24, 1, RO)
             << makeRow(offset(12), slave + QStringLiteral("_VERSION"), REG_UINT32, Word, RO)
             << makeRow(offset(16), slave + QStringLiteral("_TEMP_1"), REG_FLOAT, Word, RO)
             << makeRow(offset(20), slave + QStringLiteral("_TEMP2"), REG_FLOAT, Word, RO)
             << makeRow(offset(24), slave + QStringLiteral("_DC_LINK"), REG_FLOAT, Word, RO)
             << makeRow(offset(28), slave + QStringLiteral("_RATINGS"), REG_UINT32, Word, RO)
             << makeRow(offset(32), slave + QStringLiteral("_AUX1"), REG_FLOAT, Word, RO)
             << makeRow(offset(36), slave + QStringLiteral("_CURRENT"), REG_FLOAT, Word, RO)
             << makeRow(offset(40), slave + QStringLiteral("_VOLTAGE"), REG_FLOAT, Word, RO)
             << makeRow(offset(44), slave + QStringLiteral("_WORD_1"), REG_UINT32, Word, RO);
    }
    // 69 rows in all, 27 from the table and 42 for the slaves; the last slave's final word is at
    // 0xd8 + 44 = 0x104.
    return rows;
}
