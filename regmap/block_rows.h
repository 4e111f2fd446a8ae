#pragma once

// What the block builders share: one table row per register row.

#include "regmap/modeltableip.h"

#include <cstddef>

namespace block_rows {

constexpr int Word = -1;       // the Index of a word row
constexpr bool RW = true;      // editable
constexpr bool RO = false;     // read-only
constexpr bool Bare = true;    // a field row stored without the field prefix

struct RowSpec
{
    const char *offset;
    const char *name;
    RegisterType type;
    int index;           // Word, or the bit number / byte position of a field
    bool editable;
    bool bare = false;
};

// One row with the value "0"; field rows get the prefix unless `bare`.
std::shared_ptr<ModelIP> makeRow(const QString &offset, const QString &name, RegisterType type,
                                 int index, bool editable, bool bare = false);

RegisterRows makeRows(const RowSpec *table, std::size_t count);

template <std::size_t N>
RegisterRows makeRows(const RowSpec (&table)[N])
{
    return makeRows(table, N);
}

} // namespace block_rows
