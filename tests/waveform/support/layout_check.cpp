/*
 * Resizes one window through a table of sizes and turns every layout rule it breaks into a line of
 * text tagged with that size. The first size whose width takes effect sets the baseline: later
 * plot widths are compared against it, so any width that goes to other widgets shows up as a
 * fault. Line-edit widths and caption rows are checked at every size, and the caller's extra
 * checks run last.
 */
#include "layout_check.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

namespace {

// Maps the centre into window coordinates, so a caption and a control that sit in different nested
// layouts are compared on one axis.
int centreY(const QWidget *widget, const QWidget *window)
{
    return widget->mapTo(window, widget->rect().center()).y();
}

} // namespace

QStringList layoutFaults(const LayoutCheck &check)
{
    QStringList faults;
    QWidget *window = check.window;
    // -1 means no baseline yet; a size whose width never took effect is skipped and sets no
    // baseline.
    int firstWidth = -1;
    int firstPlotWidth = -1;
    for (const QSize &size : check.sizes) {
        window->resize(size);
        // A form's rows may need a few pixels more height than asked for
        // with the platform's fonts; the width is what matters here.
        if (!QTest::qWaitFor([&] { return window->width() == size.width(); }, 5000)) {
            faults << QStringLiteral("window stays %1 px wide, not %2").arg(window->width()).arg(size.width());
            continue;
        }
        // Gives the layout time to settle after the width took effect, before sizes are read.
        QTest::qWait(50);
        const QString at = QStringLiteral(" at %1x%2").arg(size.width()).arg(size.height());
        const int plotWidth = check.plot->width();
        if (firstWidth < 0) {
            firstWidth = size.width();
            firstPlotWidth = plotWidth;
        }
        // If 800 px gave a 500 px plot, then 1000 px must give a 700 px plot; 650 px would report
        // "plot gained 150 px of 200".
        if (plotWidth - firstPlotWidth != size.width() - firstWidth)
            faults << QStringLiteral("plot gained %1 px of %2").arg(plotWidth - firstPlotWidth).arg(size.width() - firstWidth) + at;
        if (plotWidth <= size.width() / 2)
            faults << QStringLiteral("plot %1 px wide").arg(plotWidth) + at;
        for (const QLineEdit *edit : window->findChildren<QLineEdit *>()) {
            if (edit->width() > check.maxFieldWidth)
                faults << edit->objectName() + QStringLiteral(" %1 px wide").arg(edit->width()) + at;
        }
        for (const QLabel *caption : window->findChildren<QLabel *>()) {
            const QWidget *control = caption->buddy();
            if (!control || !caption->isVisible())
                continue;
            const int captionY = centreY(caption, window);
            const int controlY = centreY(control, window);
            // One pixel of slack absorbs rounding between label and control heights.
            if (qAbs(captionY - controlY) > 1)
                faults << caption->objectName() + QStringLiteral(" at y %1, ").arg(captionY)
                              + control->objectName() + QStringLiteral(" at y %1").arg(controlY) + at;
        }
        if (check.extra)
            faults << check.extra(at);
    }
    return faults;
}
