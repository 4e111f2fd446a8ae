#pragma once

#include <QDialog>

class QResizeEvent;
class QShowEvent;
class SignalGenerator;
class Ui_EditPoints;

// The table of the custom waveform's user points: one row per point (time,
// amplitude) in stored order, then an empty row where a new point is typed.
// It edits the global point lists in place and has the generator redraw
// after every stored change.
//
// A points file may hold hundreds of thousands of points: the table then has
// a row for each, but a row gets its cells' texts only when it comes into
// view (or near it), so showing the editor costs the same for any number of
// points.
class EditPoints : public QDialog
{
    Q_OBJECT

public:
    explicit EditPoints(QWidget *parent);
    ~EditPoints() override;

    // The second column's header becomes "amplitude " + unit.
    void setAmplitudeUnit(QString unit);
    void appendEmptyRow();

protected:
    void resizeEvent(QResizeEvent *event) override;

public slots:
    void showEvent(QShowEvent *event) override;

private slots:
    void on_tableWidget_cellChanged(int row, int column);

private:
    // Gives the rows in and near the view the texts of their points.
    void fillVisibleRows();

    SignalGenerator *generator = nullptr;
    Ui_EditPoints *ui = nullptr;
};
