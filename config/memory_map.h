#pragma once

#include <QString>

class QTableWidget;

// The supply's configuration memory: cells 0 to 130, whose meaning depends on
// the model series. Each cell has a caption; markers inside the caption decide
// who may write it.
namespace memory_map {

constexpr int CELL_COUNT = 131;

// Model series, numbered as the pages of the memory-table stack.
enum class Series { KorvMx = 0, Telu = 1, KorvMx3t4 = 2 };

// How a cell is treated, by the strongest marker in its caption.
enum class Marker {
    Reserved,  // "reserved": unused by the series, never read or written
    Factory,   // "(**)": SUPERADMIN only
    Protected, // "(*)": ADMIN and SUPERADMIN
    User       // no marker: every level
};

// Series shown for a model text: "TELU" and "KORV-MX-3T4" have their own
// tables, every other text (also "UNDEFINED") the KORV-MX one.
Series seriesForModel(const QString &model);

// Untranslated caption of a cell (row 0..130); nullptr outside that range.
const char *captionSource(Series series, int row);
// Caption of a cell as the window shows it.
QString caption(Series series, int row);

Marker markerOf(const QString &caption);

// "SUPERADMIN" -> 2, "ADMIN" -> 1, anything else -> 0 (exact comparison).
int privilegeLevel(const QString &privileges);

// May a connection at `level` write a cell with this caption?
bool isWritable(const QString &caption, int level);

// Fills a two-column table with the row numbers and the captions of the
// series (one caption and one empty value item per row). The caption items
// keep the default flags; the dialog narrows them afterwards.
void fillTable(QTableWidget *table, Series series);

} // namespace memory_map
