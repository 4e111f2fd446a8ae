#pragma once

// Test support: the layout of a window whose plot stands beside its
// controls, checked at a table of window sizes.

#include <QList>
#include <QSize>
#include <QStringList>

#include <functional>

class QWidget;

struct LayoutCheck
{
    QWidget *window = nullptr;
    QWidget *plot = nullptr;
    // The first size is the window's own; the others enlarge it.
    QList<QSize> sizes;
    // No number field grows wider than this.
    int maxFieldWidth = 300;
    // Further checks at each size; `at` names the size for messages.
    std::function<QStringList(const QString &at)> extra;
};

// Resizes the window to each size in turn and checks, once its width took
// effect: every width the window gains goes to the plot, which is more than
// half the window wide; no line edit is wider than maxFieldWidth; every
// caption (a label with a buddy) stands on its control's row. Returns what
// failed, empty when the layout holds at every size.
QStringList layoutFaults(const LayoutCheck &check);
