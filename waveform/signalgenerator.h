#pragma once

#include <QDialog>
#include <QString>
#include <QVector>

#include "device/ps_data.h"
#include "widgets/confirmed_fields.h"
#include "waveform/signal_descriptor.h"
#include "waveform/synthesis.h"

class EditPoints;
class QDragEnterEvent;
class QDropEvent;
class QEvent;
class QHideEvent;
class QLineEdit;
class QShowEvent;
class QValidator;
class ps_thread;
class Ui_SignalGenerator;

// The waveform generator: the operator designs one period of a waveform,
// sees it plotted and uploads it to the supply, which plays it in its
// waveform update mode. It reaches the supply only by queuing tasks on the
// worker it finds among its parent's children.
class SignalGenerator : public QDialog
{
    Q_OBJECT

public:
    explicit SignalGenerator(QWidget *parent = nullptr);
    ~SignalGenerator() override;

    // Recomputes the period from the form, redraws it and follows the
    // supply's unit, trigger state and sample rate.
    void updatePlot();
    // Writes the waveform record into the form.
    void updateParamsFromSignalDescriptor();
    static bool isTriggerSupported(const ps_data &data);

    // The lowest frequency at or above *f whose period is a whole number of
    // samples; sets the record's number of points.
    double updateFApprox(double *f);
    // Reads the form into the record and computes one period.
    void updateSignalDescriptor();
    void calculateSignal();
    void updateOutputs();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dropEvent(QDropEvent *e) override;
    // The points editor belongs to the window: it closes with it.
    void hideEvent(QHideEvent *e) override;

private slots:
    void on_lineEditConfigMinY_editingFinished();
    void on_lineEditConfigMaxY_editingFinished();
    void on_lineEditConfigF_editingFinished();
    void on_lineEditConfigGain_editingFinished();
    void on_lineEditConfigOffsetY_editingFinished();
    void on_comboBoxGeneratorSignal_currentIndexChanged(int index);
    void on_lineEditRuntimeRepeat_editingFinished();
    void on_checkBoxRuntimeLoop_clicked();
    void on_pushButtonGeneratorExport_clicked();
    void on_pushButtonRuntimeApply_clicked();
    void on_lineEditGeneratorDutyCycle_editingFinished();
    void on_lineEditGeneratorOffsetX_editingFinished();
    void on_lineEditGeneratorA_editingFinished();
    void on_pushButtonRuntimeStop_clicked();
    void on_lineEditConfigT_editingFinished();
    void on_comboBoxGeneratorInterpolation_currentIndexChanged(int index);
    void on_pushButtonGeneratorPointsEdit_clicked();

public slots:
    void showEvent(QShowEvent *e) override;

private:
    // Samples per second of the supply's waveform player, for the model
    // connected now (read anew at every call; 100000 without a worker or
    // before any connection).
    double sampleRate() const;

    EditPoints *editPoints = nullptr;
    double minNPoints = MIN_N_POINTS;
    double maxNPoints = MAX_N_POINTS;
    ps_thread *psThread = nullptr;
    QString lastFilePath;
    Ui_SignalGenerator *ui = nullptr;
    SignalDescriptor descriptor;
    QVector<double> outputTime;
    QVector<double> outputValues;

    // The frequency and period limits follow the sample rate; their
    // validators are replaced only when the rate they were made for changed.
    double validatorRate = 0.0;
    // The fields' texts as last confirmed: the waveform is computed from
    // these, never from a text typed and not yet confirmed.
    ConfirmedFields fields;
    // The frequency and the period the window last wrote into their fields,
    // and those texts: while a field's confirmed text is it, the exact value
    // counts. The exact frequency was fitted to the sample rate of its time
    // (writtenFRate); at another rate (another model connected) it would
    // give a period the shown frequency does not, so there the text counts.
    double writtenF = 0.0;
    QString writtenFText;
    double writtenFRate = 0.0;
    double writtenT = 0.0;
    QString writtenTText;

    // What one computed period depends on. The period, the output values
    // and the plot's data are made anew only when their inputs changed, so
    // a redraw that changes nothing (each activation, a show of the points
    // editor) costs no computation of hundreds of thousands of samples.
    // Each result is numbered; a number names the result it was made from.
    struct PeriodInputs
    {
        int shape = -1;
        int interpolation = -1;
        qint64 nPoints = 0;
        double f = 0;
        double offsetX = 0;
        double dutyCycle = 0;
        double symmetry = 0;
        double rate = 0;
        QVector<double> pointsX; // shares the user points' data (custom only)
        QVector<double> pointsY;
        bool operator==(const PeriodInputs &other) const;
    };
    PeriodInputs periodInputs; // of the period in descriptor.time / .values
    quint64 period = 0;        // 0: the record holds no computed period
    struct OutputInputs
    {
        quint64 period = 0;
        double gain = 0;
        double offsetY = 0;
        double minY = 0;
        double maxY = 0;
        bool operator==(const OutputInputs &other) const;
    };
    // What the outputs are worked out from, as the record holds it now.
    OutputInputs currentOutputInputs() const;
    OutputInputs outputInputs; // of outputTime / outputValues
    quint64 outputs = 0;       // 0: none computed
    OutputInputs plottedInputs; // of the outputs graph 0 holds
    bool waveformSet = false;
    quint64 results = 0;       // the last number given
    struct MarkerInputs
    {
        QVector<double> x; // the ordered user points
        QVector<double> y;
        double offsetX = 0;
        double gain = 0;
        double offsetY = 0;
        bool operator==(const MarkerInputs &other) const;
    };
    MarkerInputs markerInputs; // of graph 1's data
    bool markersSet = false;
    bool plotDrawn = false; // the plot was replotted at least once
    // While the drop refills the form, whose last step redraws, the steps
    // before it do not.
    bool redrawHeld = false;

    // Takes a field's edit when the operator confirmed it; false when the
    // edit ended only because another window took the focus.
    bool takeEdit(QLineEdit *edit);
    // A field whose edit only changes the drawing: logged under the slot's
    // name, redrawn once confirmed.
    void fieldEdited(const char *slot, QLineEdit *edit);
    // The period rule for the confirmed frequency, or for the frequency of
    // the confirmed period, then a redraw.
    void applyFrequency();
    void applyPeriod();
    double formFrequency() const;
    void writeFrequency(double f);
    double formPeriod() const;
    void writePeriod(double t);
    void fixRepeatText();
    void installPeriodValidators(double rate);
};
