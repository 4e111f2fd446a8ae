#include "waveform/editpoints.h"

#include <QHeaderView>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QTableWidget>

#include <algorithm>
#include <cmath>

#include "widgets/message_box.h"
#include "logging/loggers.h"
#include "ui_editpoints.h"
#include "waveform/signal_descriptor.h"
#include "waveform/signalgenerator.h"

namespace {

QString cellText(double value)
{
    return QString::number(value, 'g', 6);
}

// A cell's number. "nan" and "inf" read as numbers for QString but are no
// point of a waveform.
bool parseCell(const QTableWidgetItem *item, double &value)
{
    if (!item)
        return false;
    bool ok = false;
    value = item->text().toDouble(&ok);
    return ok && std::isfinite(value);
}

// The number a point's cell stands for. A cell still showing the text the
// editor wrote keeps the stored value: its six digits may have rounded it.
// Only the rows of points were written; the entry row may lie over a value
// beyond the pairs, which no cell shows.
bool cellValue(const QTableWidgetItem *item, const QVector<double> &stored, int row, double &value)
{
    if (!parseCell(item, value))
        return false;
    if (row < userPointCount() && item->text() == cellText(stored.at(row)))
        value = stored.at(row);
    return true;
}

// Rows filled beyond each end of the view, so that a short scroll finds its
// rows ready.
constexpr int FILL_MARGIN = 64;

} // namespace

EditPoints::EditPoints(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_EditPoints)
{
    ui->setupUi(this);
    generator = qobject_cast<SignalGenerator *>(parent);
    ui->tableWidget->verticalHeader()->setFixedWidth(40);
    connect(ui->tableWidget->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &EditPoints::fillVisibleRows);
    signalGeneratorLogger->info("EditPoints initialized");
}

EditPoints::~EditPoints()
{
    delete ui;
    signalGeneratorLogger->info("EditPoints destroyed");
}

void EditPoints::setAmplitudeUnit(QString unit)
{
    ui->tableWidget->setHorizontalHeaderItem(1, new QTableWidgetItem("amplitude " + unit));
}

void EditPoints::appendEmptyRow()
{
    QTableWidget *table = ui->tableWidget;
    const int row = userPointCount();
    table->blockSignals(true);
    table->insertRow(row);
    table->setItem(row, 0, new QTableWidgetItem(QString()));
    table->setItem(row, 1, new QTableWidgetItem(QString()));
    table->blockSignals(false);
    table->show();
}

void EditPoints::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    fillVisibleRows();
}

void EditPoints::fillVisibleRows()
{
    QTableWidget *table = ui->tableWidget;
    const int count = std::min(userPointCount(), table->rowCount());
    if (count <= 0)
        return;
    const int rowHeight = std::max(1, table->verticalHeader()->defaultSectionSize());
    const int first = std::max(0, table->rowAt(0));
    const int page = std::max(1, table->viewport()->height() / rowHeight + 1);
    const int from = std::max(0, first - FILL_MARGIN);
    const int to = std::min(count, first + page + FILL_MARGIN);
    table->blockSignals(true);
    for (int i = from; i < to; ++i) {
        // Both cells of a row are made together; a row that has them keeps
        // what it shows, typed text included.
        if (table->item(i, 0))
            continue;
        table->setItem(i, 0, new QTableWidgetItem(cellText(pointsX.at(i))));
        table->setItem(i, 1, new QTableWidgetItem(cellText(pointsY.at(i))));
    }
    table->blockSignals(false);
}

void EditPoints::showEvent(QShowEvent *event)
{
    signalGeneratorLogger->trace("showEvent EditPoints called");
    // The plain widget handling: the dialog's own would place the editor over
    // the generator on its first show.
    QWidget::showEvent(event);

    QTableWidget *table = ui->tableWidget;
    table->blockSignals(true);
    table->setRowCount(0);
    table->setRowCount(userPointCount());
    table->blockSignals(false);
    appendEmptyRow();
    fillVisibleRows();

    if (generator)
        generator->updatePlot();
    event->accept();
}

void EditPoints::on_tableWidget_cellChanged(int row, int column)
{
    signalGeneratorLogger->trace("on_tableWidget_cellChanged called, row = {}, column = {}", row,
                                 column);
    QTableWidget *table = ui->tableWidget;
    const int count = userPointCount();
    if (row > count)
        return;

    double x = 0.0;
    double y = 0.0;
    const bool okX = cellValue(table->item(row, 0), pointsX, row, x);
    const bool okY = cellValue(table->item(row, 1), pointsY, row, y);

    if (!okX) {
        // In the entry row an x is needed first; in a point's row the point
        // goes only when both cells were cleared.
        if (row == count || okY)
            return;
        table->removeRow(row);
        pointsX.remove(row);
        pointsY.remove(row);
        fillVisibleRows();
        if (generator)
            generator->updatePlot();
        return;
    }

    for (int i = 0; i < count; ++i) {
        if (i != row && pointsX.at(i) == x) {
            message_box::warning(this, "Invalid value",
                                 "Invalid value for x = " + cellText(x) + ", x should be unique");
            // Not blocked: the emptied cell comes back here as an edit of its
            // own and is handled like any other.
            table->item(row, 0)->setText(QString());
            return;
        }
    }

    if (!okY)
        return;

    if (row == count) {
        // A points file may have left the lists of different lengths; the
        // pairs stay index-parallel.
        pointsX.resize(count);
        pointsY.resize(count);
        pointsX.append(x);
        pointsY.append(y);
        appendEmptyRow();
    } else {
        pointsX[row] = x;
        pointsY[row] = y;
    }
    if (generator)
        generator->updatePlot();
}
