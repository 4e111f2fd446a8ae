#pragma once

#include <QDialog>

class QShowEvent;
class SignalGenerator;
class Ui_EditPoints;

// The table of the custom waveform's user points: one row per point (time,
// amplitude) in stored order, then an empty row where a new point is typed.
// It edits the global point lists in place and has the generator redraw
// after every stored change.
class EditPoints : public QDialog
{
    Q_OBJECT

public:
    explicit EditPoints(QWidget *parent);
    ~EditPoints() override;

    // The second column's header becomes "amplitude " + unit.
    void setAmplitudeUnit(QString unit);
    void appendEmptyRow();

public slots:
    void showEvent(QShowEvent *event) override;

private slots:
    void on_tableWidget_cellChanged(int row, int column);

private:
    SignalGenerator *generator = nullptr;
    Ui_EditPoints *ui = nullptr;
};
