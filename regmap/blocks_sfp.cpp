// Register blocks of the SFP links.

#include "regmap/block_rows.h"

using namespace block_rows;

RegisterRows ModelTableIP::buildSFPGeneric()
{
    // The base is kept as text in the member, and setDriver converts it once the builder returns,
    // so each row is asked at this base plus its offset: sfpLogicReset's word is 0x41060000 + 0x10
    // = 0x41060010.
    base_address = QStringLiteral("0x41060000");
    // Both rows at 0x10 read one word, and every reply for it is stored in both. Editing
    // sfpLogicReset sends the last read word with only bit 0 replaced, so the edit is refused
    // until that word has been replied to.
    static const RowSpec table[] = {
        {"0x00", "VERSION", REG_UINT32, Word, RO},
        {"0x04", "UNIQUE_ID", REG_UINT32, Word, RO},
        {"0x10", "sfpGenericOutputs", REG_UINT32, Word, RW},
        {"0x10", "sfpLogicReset", REG_BOOL, 0, RW},
    };
    return makeRows(table);
}

RegisterRows ModelTableIP::buildSFP1()
{
    // SFP1 and SFP2 share one table and differ only in base, so their status word at 0x28 is asked
    // as 0x41070028 and 0x41080028.
    return buildSFPLink(QStringLiteral("0x41070000"));
}

RegisterRows ModelTableIP::buildSFP2()
{
    return buildSFPLink(QStringLiteral("0x41080000"));
}

// The configuration word at 0x10 has no word row: its two bytes and its
// half-word are field rows stored without the prefix. Several bits carry two
// names, one for each reading of the link (SGMII and BASE-X).
RegisterRows ModelTableIP::buildSFPLink(const QString &base)
{
    // The table below is static and built once; it holds only offsets, which is why both links can
    // use it.
    base_address = base;
    // Field rows cover bits by their byte index: conf_vector (uint8, index 0) shows bits 0 to 7,
    // conf (index 1) bits 8 to 15, and an_conf_vector (uint16, index 2) bits 16 to 31. Bool rows
    // give the bit itself. Two names for one bit, such as sgmii_duplex_mode and baseX_remote_fault
    // at bit 27, always show the same value, so writing either changes both. At 0x28 the SGMII_
    // and BASEX_ rows read the same bits 0 to 13; bit 7 has only an SGMII name, and bits 14 and 15
    // have only BASEX names.
    static const RowSpec table[] = {
        {"0x00", "VERSION", REG_UINT32, Word, RO},
        {"0x04", "UNIQUE_ID", REG_UINT32, Word, RO},
        {"0x10", "conf_vector", REG_UINT8, 0, RW, Bare},
        {"0x10", "unidirectionalEnable", REG_BOOL, 0, RW},
        {"0x10", "loopbackControl", REG_BOOL, 1, RW},
        {"0x10", "powerDown", REG_BOOL, 2, RW},
        {"0x10", "isolate", REG_BOOL, 3, RW},
        {"0x10", "autoNegotiationEnable", REG_BOOL, 4, RW},
        {"0x10", "conf", REG_UINT8, 1, RW, Bare},
        {"0x10", "conf_valid", REG_BOOL, 8, RW},
        {"0x10", "an_conf_valid", REG_BOOL, 9, RW},
        {"0x10", "an_an_restart", REG_BOOL, 10, RW},
        {"0x10", "an_baseX_or_sgmii", REG_BOOL, 11, RW},
        {"0x10", "an_conf_vector", REG_UINT16, 2, RW, Bare},
        {"0x10", "sgmii_ALWAYS_ONE", REG_BOOL, 16, RO},
        {"0x10", "sgmii_speed0", REG_BOOL, 25, RW},
        {"0x10", "sgmii_speed1", REG_BOOL, 26, RW},
        {"0x10", "sgmii_duplex_mode", REG_BOOL, 27, RW},
        {"0x10", "sgmii_phy_status", REG_BOOL, 30, RW},
        {"0x10", "baseX_full_duplex", REG_BOOL, 21, RW},
        {"0x10", "baseX_pause0", REG_BOOL, 23, RW},
        {"0x10", "baseX_pause1", REG_BOOL, 24, RW},
        {"0x10", "baseX_remote_fault", REG_BOOL, 27, RW},
        {"0x28", "SFP_INPUTS", REG_UINT32, Word, RO},
        {"0x28", "SGMII_LINK_STATUS", REG_BOOL, 0, RO},
        {"0x28", "SGMII_LINK_SYNCHRONIZATION", REG_BOOL, 1, RO},
        {"0x28", "SGMII_RUDI_C", REG_BOOL, 2, RO},
        {"0x28", "SGMII_RUDI_I", REG_BOOL, 3, RO},
        {"0x28", "SGMII_RUDI_INVALID", REG_BOOL, 4, RO},
        {"0x28", "SGMII_RXDISPERR", REG_BOOL, 5, RO},
        {"0x28", "SGMII_RXNORINTABLE", REG_BOOL, 6, RO},
        {"0x28", "SGMII_PHY_LINK_STATUS", REG_BOOL, 7, RO},
        {"0x28", "SGMII_REMOTE_FAULT_ENCONDIG0", REG_BOOL, 8, RO},
        {"0x28", "SGMII_REMOTE_FAULT_ENCONDIG1", REG_BOOL, 9, RO},
        {"0x28", "SGMII_SPEED0", REG_BOOL, 10, RO},
        {"0x28", "SGMII_SPEED1", REG_BOOL, 11, RO},
        {"0x28", "SGMII_DUPLEX_MODE", REG_BOOL, 12, RO},
        {"0x28", "SGMII_REMOTE_FAULT", REG_BOOL, 13, RO},
        {"0x28", "BASEX_LINK_STATUS", REG_BOOL, 0, RO},
        {"0x28", "BASEX_LINK_SYNCHRONIZATION", REG_BOOL, 1, RO},
        {"0x28", "BASEX_RUDI_C", REG_BOOL, 2, RO},
        {"0x28", "BASEX_RUDI_I", REG_BOOL, 3, RO},
        {"0x28", "BASEX_RUDI_INVALID", REG_BOOL, 4, RO},
        {"0x28", "BASEX_RXDISPERR", REG_BOOL, 5, RO},
        {"0x28", "BASEX_RXNORINTABLE", REG_BOOL, 6, RO},
        {"0x28", "BASEX_REMOTE_FAULT_ENCONDIG0", REG_BOOL, 8, RO},
        {"0x28", "BASEX_REMOTE_FAULT_ENCONDIG1", REG_BOOL, 9, RO},
        {"0x28", "BASEX_SPEED0", REG_BOOL, 10, RO},
        {"0x28", "BASEX_SPEED1", REG_BOOL, 11, RO},
        {"0x28", "BASEX_DUPLEX_MODE", REG_BOOL, 12, RO},
        {"0x28", "BASEX_REMOTE_FAULT", REG_BOOL, 13, RO},
        {"0x28", "BASEX_PAUSE0", REG_BOOL, 14, RO},
        {"0x28", "BASEX_PAUSE1", REG_BOOL, 15, RO},
    };
    return makeRows(table);
}

RegisterRows ModelTableIP::buildSFPEthernet()
{
    // VERSION and UNIQUE_ID sit here at 0x1C and 0x20, after the address words, not at 0x00 and
    // 0x04. Each MAC address is split over an lsb and an msb word, each a whole editable word row.
    base_address = QStringLiteral("0x410A0000");
    static const RowSpec table[] = {
        {"0x00", "sfp1_mac_address_lsb", REG_UINT32, Word, RW},
        {"0x04", "sfp1_mac_address_msb", REG_UINT32, Word, RW},
        {"0x08", "sfp1_ip_address", REG_UINT32, Word, RW},
        {"0x0C", "korvmx_id", REG_UINT32, Word, RW},
        {"0x10", "sfp2_mac_address_lsb", REG_UINT32, Word, RW},
        {"0x14", "sfp2_mac_address_msb", REG_UINT32, Word, RW},
        {"0x18", "sfp2_ip_address", REG_UINT32, Word, RW},
        {"0x1C", "VERSION", REG_UINT32, Word, RO},
        {"0x20", "UNIQUE_ID", REG_UINT32, Word, RO},
    };
    return makeRows(table);
}

RegisterRows ModelTableIP::buildSFPUdp()
{
    base_address = QStringLiteral("0x41090000");
    // Every row here is read-only, so flags() makes no cell editable. SETPT is a float row: it
    // shows the reply's text as it came, and FLOAT goes to the supply with each read.
    static const RowSpec table[] = {
        {"0x00", "VERSION", REG_UINT32, Word, RO},
        {"0x04", "UNIQUE_ID", REG_UINT32, Word, RO},
        {"0x08", "SETPT", REG_FLOAT, Word, RO},
        {"0x0C", "CMD", REG_UINT32, Word, RO},
        {"0x10", "KORVMX_ADDR", REG_UINT32, Word, RO},
        {"0x14", "COUNTER", REG_UINT32, Word, RO},
        {"0x18", "NONCE_LSB", REG_UINT32, Word, RO},
        {"0x1C", "NONCE_MSB", REG_UINT32, Word, RO},
    };
    return makeRows(table);
}
