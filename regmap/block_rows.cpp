/*
 * Turns constant RowSpec tables into ModelIP rows, keeping table order, so each register block can
 * be written as a table.
 */
#include "regmap/block_rows.h"

namespace block_rows {

std::shared_ptr<ModelIP> makeRow(const QString &offset, const QString &name, RegisterType type,
                                 int index, bool editable, bool bare)
{
    // Example: "resetIP" with index 1 and bare false becomes FieldPrefix + "resetIP" with index 1;
    // a Word row keeps its name and stores index 0.
    const bool field = index != Word;
    return std::make_shared<ModelIP>(field && !bare ? ModelIP::FieldPrefix + name : name, offset,
                                     type, field ? index : 0, editable);
}

RegisterRows makeRows(const RowSpec *table, std::size_t count)
{
    RegisterRows rows;
    rows.reserve(int(count));
    for (std::size_t i = 0; i < count; ++i) {
        const RowSpec &r = table[i];
        rows.append(makeRow(QLatin1String(r.offset), QLatin1String(r.name), r.type, r.index,
                            r.editable, r.bare));
    }
    return rows;
}

} // namespace block_rows
