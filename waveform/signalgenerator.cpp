#include "waveform/signalgenerator.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHideEvent>
#include <QJsonObject>
#include <QLineEdit>
#include <QMimeData>
#include <QShowEvent>
#include <QUrl>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <limits>

#include "widgets/worker_state.h"
#include "widgets/prompts.h"
#include "device/ps_task.h"
#include "device/ps_thread.h"
#include "device/validators.h"
#include "logging/loggers.h"
#include "ui_signalgenerator.h"
#include "waveform/editpoints.h"
#include "waveform/oscilloscope_stream.h"
#include "waveform/point_markers.h"
#include "waveform/points_file.h"
#include "waveform/synthesis.h"
#include "waveform/wave_points_text.h"

namespace {

QString number(double value)
{
    return QString::number(value, 'g', 6);
}

// The worker is the parent's own: the main window creates it before the
// generator and keeps it for the whole run.
ps_thread *parentWorker(QWidget *parent)
{
    return parent ? parent->findChild<ps_thread *>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

// Equal as stored, so that a NaN input equals itself and the cache holds.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Gives `graph` `count` points, point i from point(i, key, value), in the
// order of i; points out of key order are sorted, as the plot keeps them. A
// graph that holds as many points already (each redraw of a period of the
// same length) has them overwritten in place rather than built anew, half a
// million at a time, and keys already in order (as a period's are) are only
// checked, not sorted again.
template <typename Point>
void fillGraph(QCPGraph *graph, int count, Point point)
{
    QCPGraphDataContainer &container = *graph->data();
    if (container.size() != count)
        container.set(QVector<QCPGraphData>(count), true);
    bool sorted = true;
    double previous = -std::numeric_limits<double>::infinity();
    int i = 0;
    for (auto it = container.begin(), end = container.end(); it != end; ++it, ++i) {
        point(i, it->key, it->value);
        sorted &= !(it->key < previous);
        previous = it->key;
    }
    if (!sorted)
        container.sort();
}

void replaceValidator(QLineEdit *edit, QValidator *validator)
{
    const QValidator *old = edit->validator();
    edit->setValidator(validator);
    delete old;
}

} // namespace

SignalGenerator::SignalGenerator(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_SignalGenerator)
{
    ui->setupUi(this);
    editPoints = new EditPoints(this);
    psThread = parentWorker(parent);

    QCustomPlot *plot = ui->widgetPlot;
    // The plot paints every pixel of itself: a redraw need not paint the
    // window behind it first.
    plot->setAttribute(Qt::WA_OpaquePaintEvent);
    // The waveform: the plot's own line, thinned by its adaptive sampling to
    // what each pixel column shows.
    plot->addGraph();
    // The user points: one marker each, painted at most once per pixel.
    new PointMarkers(plot->xAxis, plot->yAxis);
    plot->xAxis->setLabel("t [s]");
    plot->yAxis->setLabel("Amplitude");

    ui->lineEditConfigMinY->setValidator(new ValidatorDoubleLimit(-3, -DBL_MAX, DBL_MAX, this));
    ui->lineEditConfigMaxY->setValidator(new ValidatorDoubleLimit(3, -DBL_MAX, DBL_MAX, this));
    ui->lineEditConfigGain->setValidator(new ValidatorDoubleLimit(1, -DBL_MAX, DBL_MAX, this));
    ui->lineEditConfigOffsetY->setValidator(new ValidatorDoubleLimit(0, -DBL_MAX, DBL_MAX, this));
    installPeriodValidators(sampleRate());
    ui->lineEditGeneratorDutyCycle->setValidator(new ValidatorDoubleLimit(50, 0, 100, this));
    ui->lineEditGeneratorA->setValidator(new ValidatorDoubleLimit(50, 0, 100, this));
    ui->lineEditRuntimeRepeat->setValidator(
        new ValidatorIntLimit(1, 1, std::numeric_limits<qint64>::max(), this));

    ui->checkBoxRuntimeLoop->setChecked(descriptor.loop);
    ui->lineEditRuntimeRepeat->setEnabled(!ui->checkBoxRuntimeLoop->isChecked());

    installEventFilter(this);
    updateParamsFromSignalDescriptor();
    updatePlot();
    setAcceptDrops(true);
    ui->comboBoxGeneratorSignal->setCurrentIndex(0);
    signalGeneratorLogger->info("SignalGenerator created");
}

SignalGenerator::~SignalGenerator()
{
    delete ui;
    signalGeneratorLogger->info("SignalGenerator destroyed");
}

double SignalGenerator::sampleRate() const
{
    return OscilloscopeStream::samplingRateOf(worker_state::snapshot(psThread).model);
}

bool SignalGenerator::isTriggerSupported(const ps_data &data)
{
    return supportsTrigger(data);
}

bool SignalGenerator::takeEdit(QLineEdit *edit)
{
    if (!ConfirmedFields::confirmedByOperator(edit))
        return false;
    fields.confirm(edit);
    return true;
}

void SignalGenerator::fieldEdited(const char *slot, QLineEdit *edit)
{
    signalGeneratorLogger->trace("{} called", slot);
    if (takeEdit(edit))
        updatePlot();
}

double SignalGenerator::formFrequency() const
{
    const QString text = fields.text(ui->lineEditConfigF);
    return text == writtenFText && sampleRate() == writtenFRate ? writtenF : text.toDouble();
}

void SignalGenerator::writeFrequency(double f)
{
    writtenF = f;
    writtenFRate = sampleRate();
    writtenFText = number(f);
    fields.write(ui->lineEditConfigF, writtenFText);
}

// At a rate whose sample time has more digits than the field shows (39062.5
// samples per second), reading the written period back would lose a sample
// each time the operator merely passes through the field.
double SignalGenerator::formPeriod() const
{
    const QString text = fields.text(ui->lineEditConfigT);
    return text == writtenTText ? writtenT : text.toDouble();
}

void SignalGenerator::writePeriod(double t)
{
    writtenT = t;
    writtenTText = number(t);
    fields.write(ui->lineEditConfigT, writtenTText);
}

// With the loop box unticked the count is sent as it stands, so a text the
// field would not accept (the "0" kept while the box was ticked would play
// without end) goes through the field's own correction first.
void SignalGenerator::fixRepeatText()
{
    if (ui->checkBoxRuntimeLoop->isChecked())
        return;
    const QValidator *validator = ui->lineEditRuntimeRepeat->validator();
    QString text = fields.text(ui->lineEditRuntimeRepeat);
    int pos = 0;
    if (validator->validate(text, pos) == QValidator::Acceptable)
        return;
    validator->fixup(text);
    fields.write(ui->lineEditRuntimeRepeat, text);
}

void SignalGenerator::installPeriodValidators(double rate)
{
    if (rate == validatorRate)
        return;
    validatorRate = rate;
    replaceValidator(ui->lineEditConfigF,
                     new ValidatorDoubleLimit(1, rate / maxNPoints, rate / minNPoints, this));
    replaceValidator(ui->lineEditConfigT,
                     new ValidatorDoubleLimit(1, minNPoints / rate, maxNPoints / rate, this));
}

double SignalGenerator::updateFApprox(double *f)
{
    signalGeneratorLogger->trace("updateFApprox called, f = {}", *f);
    const PeriodFit fit = fitPeriod(sampleRate(), *f);
    descriptor.nPoints = fit.nPoints;
    return fit.frequency;
}

void SignalGenerator::updateSignalDescriptor()
{
    signalGeneratorLogger->trace("updateSignalDescriptor called");
    descriptor.minY = fields.value(ui->lineEditConfigMinY);
    descriptor.maxY = fields.value(ui->lineEditConfigMaxY);
    descriptor.gain = fields.value(ui->lineEditConfigGain);
    descriptor.offsetY = fields.value(ui->lineEditConfigOffsetY);
    descriptor.f = formFrequency();
    descriptor.offsetX = phaseToOffsetX(fields.value(ui->lineEditGeneratorOffsetX), descriptor.f);
    descriptor.dutyCycle = fields.value(ui->lineEditGeneratorDutyCycle) / 100;
    descriptor.symmetry = fields.value(ui->lineEditGeneratorA) / 100;
    descriptor.signal = ui->comboBoxGeneratorSignal->currentIndex();
    fixRepeatText();
    descriptor.repeat = fields.text(ui->lineEditRuntimeRepeat).toLongLong(nullptr, 10);
    descriptor.loop = ui->checkBoxRuntimeLoop->isChecked();
    calculateSignal();
}

bool SignalGenerator::PeriodInputs::operator==(const PeriodInputs &other) const
{
    return shape == other.shape && interpolation == other.interpolation
           && nPoints == other.nPoints && sameBits(f, other.f) && sameBits(offsetX, other.offsetX)
           && sameBits(dutyCycle, other.dutyCycle) && sameBits(symmetry, other.symmetry)
           && sameBits(rate, other.rate) && sameData(pointsX, other.pointsX)
           && sameData(pointsY, other.pointsY);
}

bool SignalGenerator::OutputInputs::operator==(const OutputInputs &other) const
{
    return period == other.period && sameBits(gain, other.gain) && sameBits(offsetY, other.offsetY)
           && sameBits(minY, other.minY) && sameBits(maxY, other.maxY);
}

bool SignalGenerator::MarkerInputs::operator==(const MarkerInputs &other) const
{
    return sameData(x, other.x) && sameData(y, other.y) && sameBits(offsetX, other.offsetX)
           && sameBits(gain, other.gain) && sameBits(offsetY, other.offsetY);
}

void SignalGenerator::calculateSignal()
{
    signalGeneratorLogger->trace("calculateSignal called");
    PeriodInputs inputs;
    inputs.shape = ui->comboBoxGeneratorSignal->currentIndex();
    inputs.interpolation = ui->comboBoxGeneratorInterpolation->currentIndex();
    inputs.nPoints = descriptor.nPoints;
    inputs.f = descriptor.f;
    inputs.offsetX = descriptor.offsetX;
    inputs.dutyCycle = descriptor.dutyCycle;
    inputs.symmetry = descriptor.symmetry;
    inputs.rate = sampleRate();
    if (inputs.shape == 3) {
        inputs.pointsX = pointsX;
        inputs.pointsY = pointsY;
    }
    // The record still holds the period of these very inputs.
    if (period != 0 && inputs == periodInputs)
        return;
    // The outputs share the period's time axis; they are worked out anew
    // from the new period, and letting go of it now lets the period be
    // computed into the memory it has rather than into half a million
    // samples allocated afresh.
    if (sameData(outputTime, descriptor.time))
        outputTime = QVector<double>();
    calculateShape(inputs.shape, inputs.interpolation, &descriptor, inputs.rate);
    periodInputs = inputs;
    period = ++results;
}

SignalGenerator::OutputInputs SignalGenerator::currentOutputInputs() const
{
    OutputInputs inputs;
    inputs.period = period;
    inputs.gain = descriptor.gain;
    inputs.offsetY = descriptor.offsetY;
    inputs.minY = descriptor.minY;
    inputs.maxY = descriptor.maxY;
    return inputs;
}

void SignalGenerator::updateOutputs()
{
    signalGeneratorLogger->trace("updateOutputs called");
    const OutputInputs inputs = currentOutputInputs();
    if (period != 0 && outputs != 0 && inputs == outputInputs)
        return;
    computeOutputs(descriptor, outputTime, outputValues);
    outputInputs = inputs;
    outputs = ++results;
}

void SignalGenerator::updatePlot()
{
    signalGeneratorLogger->trace("updatePlot called");
    if (redrawHeld)
        return;
    const ps_data data = worker_state::snapshot(psThread);

    const QString unit = data.loop_mode == QLatin1String("V") ? "[V]" : "[A]";
    editPoints->setAmplitudeUnit(unit);
    QCustomPlot *plot = ui->widgetPlot;
    // Whether anything drawn changed: when nothing did (an activation, the
    // editor's show) the plot keeps its picture instead of painting half a
    // million samples again.
    bool drawnChanged = !plotDrawn;
    const QString yLabel = "Amplitude " + unit;
    if (plot->yAxis->label() != yLabel) {
        plot->yAxis->setLabel(yLabel);
        drawnChanged = true;
    }
    ui->labelOffsetUnit->setText(unit);
    ui->labelAmplitudeUnit->setText(unit);
    ui->labelMinThresholdUnit->setText(unit);
    ui->labelMaxThreasholdUnit->setText(unit);

    const bool triggerSupported = isTriggerSupported(data);
    ui->comboBoxWaveformTriggerType->setEnabled(data.trigger_mode != QLatin1String("OFF")
                                                && triggerSupported);
    ui->labelTrigger->setText(triggerSupported ? data.trigger_mode : QStringLiteral("OFF"));

    updateSignalDescriptor();

    // The plot shows the outputs an upload sends, the period with the gain
    // and the offset and held within the limits, as `computeOutputs` works
    // them out. They are written straight into the plot's own storage, and
    // only when they changed: one pass over half a million samples, which
    // also checks the keys' order (having the plot sort half a million keys
    // that already are costs several times the rest of the redraw).
    QCPGraph *waveform = plot->graph(0);
    const OutputInputs shown = currentOutputInputs();
    const int sampleCount = std::min(descriptor.time.size(), descriptor.values.size());
    if (!waveformSet || !(shown == plottedInputs) || waveform->dataCount() != sampleCount) {
        const double *keys = descriptor.time.constData();
        const double *values = descriptor.values.constData();
        fillGraph(waveform, sampleCount, [&](int i, double &key, double &value) {
            key = keys[i];
            double v = values[i] * shown.gain + shown.offsetY;
            if (v < shown.minY)
                v = shown.minY;
            if (v > shown.maxY)
                v = shown.maxY;
            value = v;
        });
        plottedInputs = shown;
        waveformSet = true;
        drawnChanged = true;
    }
    QCPGraph *markers = plot->graph(1);
    if (descriptor.signal == 3) {
        // One marker per user point, handed over in x order so the plot need
        // not sort them.
        MarkerInputs inputs;
        sortedUserPoints(&inputs.x, &inputs.y);
        inputs.offsetX = descriptor.offsetX;
        inputs.gain = descriptor.gain;
        inputs.offsetY = descriptor.offsetY;
        if (!markersSet || !(inputs == markerInputs) || markers->dataCount() != inputs.x.size()) {
            const double *x = inputs.x.constData();
            const double *y = inputs.y.constData();
            fillGraph(markers, inputs.x.size(),
                      [x, y, &inputs](int k, double &key, double &value) {
                          key = x[k] - inputs.offsetX;
                          value = y[k] * inputs.gain + inputs.offsetY;
                      });
            markerInputs = inputs;
            markersSet = true;
            drawnChanged = true;
        }
        markers->setLineStyle(QCPGraph::lsNone);
        markers->setAdaptiveSampling(false);
        markers->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 6));
        markers->setPen(QPen(QBrush(Qt::red), 2, Qt::SolidLine));
    }
    if (markers->visible() != (descriptor.signal == 3)) {
        markers->setVisible(descriptor.signal == 3);
        drawnChanged = true;
    }

    const double f = descriptor.f;
    const double margin = 0.1f / f;
    const QCPRange xRange = plot->xAxis->range();
    const QCPRange yRange = plot->yAxis->range();
    plot->xAxis->setRange(-margin, 1 / f + margin);
    plot->yAxis->setRange(descriptor.minY, descriptor.maxY);
    if (plot->xAxis->range() != xRange || plot->yAxis->range() != yRange)
        drawnChanged = true;

    installPeriodValidators(sampleRate());
    if (drawnChanged) {
        plot->replot(QCustomPlot::rpRefreshHint);
        plotDrawn = true;
    }
}

void SignalGenerator::updateParamsFromSignalDescriptor()
{
    signalGeneratorLogger->trace("updateParamsFromSignalDescriptor called");
    fields.write(ui->lineEditConfigMinY, number(descriptor.minY));
    fields.write(ui->lineEditConfigMaxY, number(descriptor.maxY));
    fields.write(ui->lineEditConfigGain, number(descriptor.gain));
    fields.write(ui->lineEditConfigOffsetY, number(descriptor.offsetY));
    writeFrequency(descriptor.f);
    writePeriod(1 / descriptor.f);
    ui->lineEditGeneratorNPoints->setText(QString::number(descriptor.nPoints));

    fields.write(ui->lineEditGeneratorOffsetX, number(descriptor.offsetX * descriptor.f * 360));
    if (!ui->lineEditGeneratorOffsetX->validator())
        ui->lineEditGeneratorOffsetX->setValidator(new ValidatorDoubleLimit(0, -360, 360, this));

    fields.write(ui->lineEditGeneratorDutyCycle, number(descriptor.dutyCycle * 100));
    fields.write(ui->lineEditGeneratorA, number(descriptor.symmetry * 100));

    fields.write(ui->lineEditRuntimeRepeat, QString::number(descriptor.repeat));
    ui->checkBoxRuntimeLoop->setChecked(descriptor.loop);
    ui->lineEditRuntimeRepeat->setEnabled(!ui->checkBoxRuntimeLoop->isChecked());

    ui->comboBoxGeneratorSignal->setCurrentIndex(descriptor.signal);
    on_comboBoxGeneratorSignal_currentIndexChanged(descriptor.signal);
}

void SignalGenerator::on_comboBoxGeneratorSignal_currentIndexChanged(int index)
{
    signalGeneratorLogger->trace("on_comboBoxGeneratorSignal_currentIndexChanged called, index = {}",
                                 index);
    // Let go of the period rather than clear it in place: the outputs share
    // its instants, and clearing would first copy them.
    descriptor.time = QVector<double>();
    descriptor.values = QVector<double>();
    period = 0;
    const bool custom = index == 3;
    ui->labelGeneratorInterpolation->setVisible(custom);
    ui->comboBoxGeneratorInterpolation->setVisible(custom);
    ui->labelGeneratorPoints->setVisible(custom);
    ui->pushButtonGeneratorPointsEdit->setVisible(custom);
    ui->pushButtonGeneratorExport->setEnabled(custom);
    ui->labelGeneratorDutyCycle->setVisible(index == 1);
    ui->lineEditGeneratorDutyCycle->setVisible(index == 1);
    ui->labelGeneratorA->setVisible(index == 2);
    ui->lineEditGeneratorA->setVisible(index == 2);
    updatePlot();
}

void SignalGenerator::on_lineEditConfigF_editingFinished()
{
    if (takeEdit(ui->lineEditConfigF))
        applyFrequency();
}

void SignalGenerator::applyFrequency()
{
    signalGeneratorLogger->trace("on_lineEditConfigF_editingFinished called");
    double f = formFrequency();
    const double fa = updateFApprox(&f);
    ui->lineEditGeneratorNPoints->setText(QString::number(descriptor.nPoints));
    writePeriod(1 / fa);
    updatePlot();
}

void SignalGenerator::on_lineEditConfigT_editingFinished()
{
    if (takeEdit(ui->lineEditConfigT))
        applyPeriod();
}

void SignalGenerator::applyPeriod()
{
    signalGeneratorLogger->trace("on_lineEditConfigT_editingFinished called");
    double f = 1 / formPeriod();
    writeFrequency(updateFApprox(&f));
    applyFrequency();
}

void SignalGenerator::on_pushButtonRuntimeApply_clicked()
{
    signalGeneratorLogger->trace("on_pushButtonRuntimeApply_clicked called");
    if (!psThread)
        return;
    updateSignalDescriptor();
    updateOutputs();

    const qint64 periods = ui->checkBoxRuntimeLoop->isChecked() ? 0 : descriptor.repeat;
    const QString points = wavePointsText(outputValues);
    const QString mode = ui->comboBoxWaveformTriggerType->currentIndex() == 0
                             ? QStringLiteral("START")
                             : QStringLiteral("POINT");

    const ps_data data = worker_state::snapshot(psThread);
    psThread->set_task(TASK_WAVE_STOP);
    psThread->set_task(TASK_WAVE_N_PERIODS, QString::number(periods));
    psThread->set_task(TASK_WAVE_POINTS, points);
    psThread->set_task(TASK_WAVE_TRIGGER, mode);
    if (data.trigger_mode != QLatin1String("OFF") && mode == QLatin1String("START")
        && isTriggerSupported(data))
        psThread->set_task(TASK_WAVE_KEEP_START);
    else
        psThread->set_task(TASK_WAVE_START);
}

void SignalGenerator::on_pushButtonRuntimeStop_clicked()
{
    if (psThread)
        psThread->set_task(TASK_WAVE_STOP);
}

void SignalGenerator::on_lineEditConfigMinY_editingFinished()
{
    fieldEdited("on_lineEditConfigMinY_editingFinished", ui->lineEditConfigMinY);
}

void SignalGenerator::on_lineEditConfigMaxY_editingFinished()
{
    fieldEdited("on_lineEditConfigMaxY_editingFinished", ui->lineEditConfigMaxY);
}

void SignalGenerator::on_lineEditConfigGain_editingFinished()
{
    fieldEdited("on_lineEditConfigGain_editingFinished", ui->lineEditConfigGain);
}

void SignalGenerator::on_lineEditConfigOffsetY_editingFinished()
{
    fieldEdited("on_lineEditConfigOffsetY_editingFinished", ui->lineEditConfigOffsetY);
}

void SignalGenerator::on_lineEditRuntimeRepeat_editingFinished()
{
    fieldEdited("on_lineEditRuntimeRepeat_editingFinished", ui->lineEditRuntimeRepeat);
}

void SignalGenerator::on_lineEditGeneratorDutyCycle_editingFinished()
{
    fieldEdited("on_lineEditGeneratorDutyCycle_editingFinished", ui->lineEditGeneratorDutyCycle);
}

void SignalGenerator::on_lineEditGeneratorOffsetX_editingFinished()
{
    fieldEdited("on_lineEditGeneratorOffsetX_editingFinished", ui->lineEditGeneratorOffsetX);
}

void SignalGenerator::on_lineEditGeneratorA_editingFinished()
{
    fieldEdited("on_lineEditGeneratorA_editingFinished", ui->lineEditGeneratorA);
}

void SignalGenerator::on_checkBoxRuntimeLoop_clicked()
{
    signalGeneratorLogger->trace("on_checkBoxRuntimeLoop_clicked called");
    ui->lineEditRuntimeRepeat->setEnabled(!ui->checkBoxRuntimeLoop->isChecked());
    updatePlot();
}

void SignalGenerator::on_comboBoxGeneratorInterpolation_currentIndexChanged(int)
{
    updatePlot();
}

void SignalGenerator::on_pushButtonGeneratorPointsEdit_clicked()
{
    editPoints->show();
}

bool SignalGenerator::eventFilter(QObject *watched, QEvent *event)
{
    // Each activation redraws with the supply's unit and trigger state of
    // that moment.
    if (watched == this && event->type() == QEvent::WindowActivate) {
        updatePlot();
        return true;
    }
    return false;
}

void SignalGenerator::showEvent(QShowEvent *e)
{
    // Text typed but never confirmed before the window closed took no
    // effect; the fields show what is in effect.
    fields.restore();
    // The number of points and the period follow the rate of the supply
    // connected now.
    applyFrequency();
    QDialog::showEvent(e);
}

void SignalGenerator::hideEvent(QHideEvent *e)
{
    // Closed or hidden by the program (also when the connection drops); a
    // window minimised by the operator keeps its editor.
    if (!e->spontaneous())
        editPoints->close();
    QDialog::hideEvent(e);
}

void SignalGenerator::dragEnterEvent(QDragEnterEvent *e)
{
    signalGeneratorLogger->trace("dragEnterEvent called");
    const QList<QUrl> urls = e->mimeData()->urls();
    if (urls.isEmpty())
        return;
    for (const QUrl &url : urls)
        if (!url.toString().endsWith(QLatin1String(".json")))
            return;
    e->acceptProposedAction();
}

void SignalGenerator::dropEvent(QDropEvent *e)
{
    signalGeneratorLogger->trace("dropEvent called");
    const QList<QUrl> urls = e->mimeData()->urls();
    for (const QUrl &url : urls) {
        QJsonObject object;
        if (!openPointsFile(this, url.toLocalFile(), &lastFilePath, &object))
            return;

        // The editor shows the lists being replaced: it closes meanwhile and
        // comes back where it stood, rebuilt from the new points.
        const bool editorVisible = editPoints->isVisible();
        const QPoint editorPos = editPoints->pos();
        editPoints->close();
        const bool loaded = loadPoints(this, object, &descriptor, sampleRate());

        // Refilling the form would redraw three times over; the period rule
        // that follows redraws once, from the form as it then stands.
        redrawHeld = true;
        updateParamsFromSignalDescriptor();
        redrawHeld = false;
        applyPeriod();
        if (editorVisible) {
            editPoints->move(editorPos);
            editPoints->show();
        }
        if (!loaded)
            return;
    }
}

void SignalGenerator::on_pushButtonGeneratorExport_clicked()
{
    signalGeneratorLogger->trace("on_pushButtonGeneratorExport_clicked called");
    updateSignalDescriptor();
    const QString name =
        prompts::getSaveFileName(this, "Save signal's config", lastFilePath, "*.json");
    if (name.isEmpty())
        return;
    lastFilePath = name;
    savePointsFile(this, descriptor, name);
}
