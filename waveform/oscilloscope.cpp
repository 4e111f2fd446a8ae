#include "waveform/oscilloscope.h"

#include <QCloseEvent>
#include <QHostAddress>
#include <QMenu>
#include <QShowEvent>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#include <cmath>
#include <limits>

#include "widgets/prompts.h"
#include "widgets/worker_state.h"
#include "device/document_file.h"
#include "device/ps_task.h"
#include "device/ps_thread.h"
#include "device/validators.h"
#include "logging/loggers.h"
#include "ui_oscilloscope.h"

namespace {

// Largest single-precision value: the numeric fields' outer bounds.
constexpr double floatMax = 3.4028234663852886e+38;
// The shortest horizontal window (one capture block of four channels at the
// full sample rate) and the scale it gives over ten divisions, as the field
// writes it (0.00016 / 10 as a double lies a rounding step above the 1.6e-05
// written, which the field would then refuse).
constexpr double minWindow = 0.00016;
constexpr double minScale = 1.6e-05;

struct SignalInfo
{
    const char *graphName;
    const char *unit;
};

// By the index of the signal combo boxes, which is also what MUX sends.
const SignalInfo signalInfo[] = {
    {"V", "V"},          {"I", "A"},          {"D", "u"},
    {"SETPOINT I", "A"}, {"SETPOINT V", "V"}, {"SETPOINT D", "u"},
    {"DC_LINK DC", "V"}, {"DC_LINK AC", "V"}, {"I PARALLEL", "A"},
};

SignalInfo signalOf(int index)
{
    if (index >= 0 && index < int(sizeof(signalInfo) / sizeof(signalInfo[0])))
        return signalInfo[index];
    return {"", "u"};
}

} // namespace

Oscilloscope::Oscilloscope(ps_thread *thread, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_Oscilloscope)
    , psThread(thread)
    , socket(new QTcpSocket(this))
    , progressTimer(new QTimer(this))
{
    ui->setupUi(this);

    for (int c = 0; c < nInputs; ++c)
        channels.append(ChannelSettings());

    const QColor colours[] = {Qt::cyan, Qt::red, Qt::green, Qt::magenta};
    for (const QColor &colour : colours) {
        ChannelStyle style;
        style.pen = QPen(colour, 1, Qt::SolidLine);
        QColor translucent = colour;
        translucent.setAlpha(50);
        style.fill = QBrush(translucent, Qt::SolidPattern);
        style.noFill = QBrush(QColor(0, 0, 0, 0));
        styles.append(style);
    }

    QCustomPlot *plot = ui->plotMain;
    xLabels.reset(new QCPAxisTickerText);
    plot->setBackground(QBrush(Qt::white));
    for (QCPAxis *axis : {plot->xAxis, plot->yAxis}) {
        QSharedPointer<QCPAxisTickerFixed> ticker(new QCPAxisTickerFixed);
        ticker->setTickStep(1.0);
        ticker->setTickOrigin(0);
        ticker->setTickCount(int(horizontalDivisions));
        ticker->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
        axis->setTicker(ticker);
        QPen zero(axis->grid()->pen().color(), 3.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
        axis->grid()->setZeroLinePen(zero);
    }
    plot->xAxis->setRange(0, horizontalDivisions);
    plot->yAxis->setRange(-verticalDivisions * 0.5, verticalDivisions * 0.5);
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom | QCP::iMultiSelect
                          | QCP::iSelectPlottables | QCP::iSelectAxes);
    connect(plot, &QCustomPlot::selectionChangedByUser, this, &Oscilloscope::on_selectionChanged);
    connect(plot, &QCustomPlot::mousePress, this, &Oscilloscope::on_mousePressed);
    connect(plot, &QCustomPlot::mouseWheel, this, &Oscilloscope::on_mouseWheeled);
    plot->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(plot, &QWidget::customContextMenuRequested, this,
            &Oscilloscope::on_contextMenuRequested);
    plot->legend->setBrush(QBrush(QColor(0, 0, 0, 0)));
    plot->legend->setTextColor(Qt::black);

    progressTimer->setSingleShot(true);
    progressTimer->setInterval(100);
    connect(progressTimer, &QTimer::timeout, this,
            [this] { ui->progressBarInfoAcquisition->setValue(pendingProgress); });

    connect(socket, &QTcpSocket::connected, this, &Oscilloscope::on_connected);
    connect(socket, &QTcpSocket::readyRead, this, &Oscilloscope::on_dataReady,
            Qt::UniqueConnection);
    connect(socket, &QTcpSocket::errorOccurred, this, &Oscilloscope::on_error);
    connect(socket, &QTcpSocket::disconnected, this, &Oscilloscope::on_disconnected);

    // The scale and the window are one setting in two units and each field
    // writes the other: the scale's limits are the window's over the
    // divisions, so neither field is ever given a value it would refuse.
    const struct
    {
        QLineEdit *edit;
        double minimum;
        double maximum;
    } limits[] = {
        {ui->lineEditTriggerLevel, -floatMax, floatMax},
        {ui->lineEditTriggerPosition, 0, floatMax},
        {ui->lineEditHorizontalDelay, -floatMax, floatMax},
        {ui->lineEditHorizontalScale, minScale, floatMax / horizontalDivisions},
        {ui->lineEditHorizontalWindow, minWindow, floatMax},
        {ui->lineEditVerticalOffset1, -floatMax, floatMax},
        {ui->lineEditVerticalOffset2, -floatMax, floatMax},
        {ui->lineEditVerticalOffset3, -floatMax, floatMax},
        {ui->lineEditVerticalOffset4, -floatMax, floatMax},
        {ui->lineEditVerticalScale1, -floatMax, floatMax},
        {ui->lineEditVerticalScale2, -floatMax, floatMax},
        {ui->lineEditVerticalScale3, -floatMax, floatMax},
        {ui->lineEditVerticalScale4, -floatMax, floatMax},
    };
    for (const auto &limit : limits) {
        limit.edit->setValidator(new ValidatorDoubleLimit(0, limit.minimum, limit.maximum, this));
        fields.confirm(limit.edit);
    }
    layOutPanel();

    oscilloscopeLogger->info("Oscilloscope created");
}

Oscilloscope::~Oscilloscope()
{
    // The worker is destroyed before this window, so closing the connection
    // here must not reach the disconnection handler, which queues on it.
    socket->disconnect(this);
    closeDataConnection();
    delete ui;
    oscilloscopeLogger->info("Oscilloscope destroyed");
}

// Each group lays its captions out in one column and its controls in the
// next. Controls are taller than a line of text, so a caption (a label whose
// buddy is its control) stands on its control's row only when both have the
// same height.
void Oscilloscope::layOutPanel()
{
    // The style sheet's font decides the heights.
    ensurePolished();
    for (QLabel *caption : ui->frame->findChildren<QLabel *>()) {
        QWidget *control = caption->buddy();
        if (!control)
            continue;
        const int height = qMax(caption->sizeHint().height(), control->sizeHint().height());
        caption->setFixedHeight(height);
        control->setFixedHeight(height);
    }
    // The "hide" box stands beside the caption column's spacer, below the
    // last caption.
    ui->checkBoxTriggerHide->setFixedHeight(ui->checkBoxTriggerHide->sizeHint().height());

    // A number field needs room for the longest number it shows, not the
    // toolkit's default width; the plot has the rest.
    for (QLineEdit *edit : findChildren<QLineEdit *>()) {
        const QFontMetrics metrics = edit->fontMetrics();
        const int frame = edit->sizeHint().width() - 17 * metrics.horizontalAdvance(QLatin1Char('x'));
        edit->setMaximumWidth(qMax(edit->minimumSizeHint().width(),
                                   frame + metrics.horizontalAdvance(QStringLiteral("-3.40282e+38"))));
    }
}

// ---- confirmed field texts -------------------------------------------------

bool Oscilloscope::confirmEdit(QLineEdit *edit)
{
    // A field also reports an edit when it merely loses the focus, for
    // instance to the plot's context menu; redrawing then would drop the
    // traces the operator just selected for saving. A field whose window
    // lost the focus to another one keeps its text unconfirmed.
    if (!isShown() || !ConfirmedFields::confirmedByOperator(edit)
        || edit->text() == fields.text(edit))
        return false;
    fields.confirm(edit);
    return true;
}

// ---- showing and closing ----------------------------------------------------

void Oscilloscope::showEvent(QShowEvent *event)
{
    oscilloscopeLogger->trace("showEvent called");
    QWidget::showEvent(event);
    // Text typed but never confirmed before the window closed was not sent;
    // the fields show what is in effect.
    fields.restore();
    applyHorizontalWindow();
    refreshPlot();
    event->accept();
}

void Oscilloscope::closeEvent(QCloseEvent *event)
{
    oscilloscopeLogger->trace("closeEvent called");
    queue(QStringLiteral("STOP"));
    queue(QStringLiteral("RESET_DMA"));
    closeDataConnection();
    // A hidden window keeps no block's worth of memory for its next showing.
    stream.release();
    event->accept();
}

void Oscilloscope::reject()
{
    close();
}

bool Oscilloscope::isShown() const
{
    // While the window hides, it is already marked hidden but still counts
    // as visible; a line edit losing the focus then still reports its edit.
    return isVisible() && !isHidden();
}

// ---- data connection --------------------------------------------------------

void Oscilloscope::queue(const QString &command)
{
    psThread->set_task(TASK_OSC_COMMAND, command);
}

void Oscilloscope::refreshPlot()
{
    // Only a shown window streams; a field handler running while the window
    // hides must not open the connection again.
    if (isShown() && socket->state() == QAbstractSocket::UnconnectedState) {
        const ps_settings supply = psThread->settings();
        socket->connectToHost(QHostAddress(supply.ip_address), supply.ip_port.toUShort(),
                              QIODevice::ReadWrite);
        updateSampleRate();
    }
    setHorizontal();
    setVertical();
    updatePlot();
    ui->checkBoxInfoTrigger->setChecked(triggered);
}

void Oscilloscope::updateSampleRate()
{
    stream.setSamplingRate(OscilloscopeStream::samplingRateOf(worker_state::snapshot(psThread).model));
}

void Oscilloscope::closeDataConnection()
{
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
}

void Oscilloscope::resetReception()
{
    progressTimer->stop();
    stream.reset();
}

void Oscilloscope::on_connected()
{
    oscilloscopeLogger->info("on_connected called");
    resetReception();
    setTrigger();
    setAcquisition();
    updateVertical();
    socket->write("OSC:SYNC\r\n");
    queue(QStringLiteral("N_INPUTS:4"));
    queue(QStringLiteral("START"));
    socket->readAll();
}

void Oscilloscope::on_dataReady()
{
    switch (stream.read(*socket)) {
    case OscilloscopeStream::Result::NeedMore:
        if (stream.expectedBytes() > 0)
            showProgress(stream.progress());
        return;
    case OscilloscopeStream::Result::BadHeader:
        dropStream(QStringLiteral("block header announces %1 bytes").arg(stream.announcedBytes()));
        return;
    case OscilloscopeStream::Result::BlockComplete:
        completeBlock();
        return;
    }
}

void Oscilloscope::completeBlock()
{
    triggered = stream.triggered();
    progressTimer->stop();
    ui->progressBarInfoAcquisition->setValue(0);
    resetReception();

    socket->write("#AK:RECEIVED\r\n");
    socket->flush();
    refreshPlot();
}

void Oscilloscope::showProgress(int percent)
{
    // Repainting the bar for every piece of a block would cost more than the
    // rest of the block's handling, and a block that comes at once is done
    // before anyone could read the bar. So the bar follows a block that takes
    // its time, a few times a second.
    pendingProgress = percent;
    if (!progressTimer->isActive())
        progressTimer->start();
}

void Oscilloscope::dropStream(const QString &reason)
{
    oscilloscopeLogger->error("error = {}", reason);
    closeDataConnection();
    close();
    resetReception();
}

void Oscilloscope::on_error(QAbstractSocket::SocketError error)
{
    Q_UNUSED(error);
    dropStream(socket->errorString());
}

void Oscilloscope::on_disconnected()
{
    queue(QStringLiteral("STOP"));
}

// ---- capture commands -------------------------------------------------------

void Oscilloscope::setTrigger()
{
    setTriggerEdge();
    setTriggerLevel();
    setTriggerMode();
    setTriggerSource();
    setTriggerPosition();
}

void Oscilloscope::setTriggerSource()
{
    oscilloscopeLogger->trace("setTriggerSource called");
    queue(QStringLiteral("TRIG_SOURCE:") + QString::number(ui->comboBoxTriggerSource->currentIndex()));
}

void Oscilloscope::setTriggerEdge()
{
    oscilloscopeLogger->trace("setTriggerEdge called");
    const int index = ui->comboBoxTriggerEdge->currentIndex();
    const char *edge = index == 0 ? "POS" : index == 1 ? "NEG" : "BOTH";
    queue(QStringLiteral("TRIG_EDGE:") + QLatin1String(edge));
}

void Oscilloscope::setTriggerMode()
{
    oscilloscopeLogger->trace("setTriggerMode called");
    static const char *const modes[] = {"AUTO", "NORM", "SINGLE"};
    const int index = ui->comboBoxTriggerMode->currentIndex();
    queue(QStringLiteral("STOP"));
    if (index < 0 || index > 2)
        return;
    queue(QStringLiteral("TRIG_MODE:") + QLatin1String(modes[index]));
    queue(QStringLiteral("RESET_DMA"));
    queue(QStringLiteral("START"));
}

void Oscilloscope::setTriggerLevel()
{
    oscilloscopeLogger->trace("setTriggerLevel called");
    queue(QStringLiteral("TRIG_LEVEL:") + fields.text(ui->lineEditTriggerLevel));
}

void Oscilloscope::setTriggerPosition()
{
    oscilloscopeLogger->trace("setTriggerPosition called");
    const float position = fields.text(ui->lineEditTriggerPosition).toFloat();
    queue(QStringLiteral("TRIGGER_POS:") + QString::number(stream.triggerPosition(position)));
}

void Oscilloscope::setAcquisition()
{
    const double window = fields.value(ui->lineEditHorizontalWindow);
    const OscilloscopeStream::Acquisition acquisition = stream.configure(window);
    windowInEffect = window;
    setTriggerPosition();
    queue(QStringLiteral("PRESCALER:") + QString::number(acquisition.prescaler));
    queue(QStringLiteral("BLOCK_DIM:") + QString::number(acquisition.blockCount));
}

void Oscilloscope::setMux()
{
    for (int c = 0; c < nInputs; ++c)
        queue(QStringLiteral("MUX:%1:%2").arg(c).arg(uint(channels[c].signal)));
}

// ---- controls -----------------------------------------------------------------

void Oscilloscope::on_comboBoxTriggerSource_currentIndexChanged(int index)
{
    oscilloscopeLogger->trace("on_comboBoxTriggerSource_currentIndexChanged called, index = {}", index);
    if (!isShown())
        return;
    setTriggerSource();
    refreshPlot();
}

void Oscilloscope::on_comboBoxTriggerEdge_currentIndexChanged(int index)
{
    oscilloscopeLogger->trace("on_comboBoxTriggerEdge_currentIndexChanged called, index = {}", index);
    if (!isShown())
        return;
    setTriggerEdge();
    refreshPlot();
}

void Oscilloscope::on_comboBoxTriggerMode_currentIndexChanged(int index)
{
    oscilloscopeLogger->trace("on_comboBoxTriggerMode_currentIndexChanged called, index = {}", index);
    if (!isShown())
        return;
    setTriggerMode();
    refreshPlot();
}

void Oscilloscope::on_lineEditTriggerLevel_editingFinished()
{
    if (!confirmEdit(ui->lineEditTriggerLevel))
        return;
    oscilloscopeLogger->trace("on_lineEditTriggerLevel_editingFinished called, triggerLevel = {}",
                              fields.text(ui->lineEditTriggerLevel).toFloat());
    setTriggerLevel();
    refreshPlot();
}

void Oscilloscope::on_lineEditTriggerPosition_editingFinished()
{
    if (!confirmEdit(ui->lineEditTriggerPosition))
        return;
    oscilloscopeLogger->trace(
        "on_lineEditTriggerPosition_editingFinished called, triggerPosition = {}",
        fields.text(ui->lineEditTriggerPosition).toFloat());
    setTriggerPosition();
    refreshPlot();
}

void Oscilloscope::on_lineEditHorizontalDelay_editingFinished()
{
    if (!confirmEdit(ui->lineEditHorizontalDelay))
        return;
    oscilloscopeLogger->trace("on_lineEditHorizontalDelay_editingFinished called, delay = {}",
                              fields.text(ui->lineEditHorizontalDelay).toFloat());
    setHorizontal();
    refreshPlot();
}

void Oscilloscope::on_lineEditHorizontalScale_editingFinished()
{
    if (!confirmEdit(ui->lineEditHorizontalScale))
        return;
    const double scale = fields.value(ui->lineEditHorizontalScale);
    oscilloscopeLogger->trace("on_lineEditHorizontalScale_editingFinished called, scale = {}", scale);
    // Only the grid changes: the supply keeps capturing the previous window
    // until the window is confirmed or the stream is set up again.
    fields.write(ui->lineEditHorizontalWindow,
                 QString::number(horizontalDivisions * scale, 'g', 6));
    refreshPlot();
}

void Oscilloscope::on_lineEditHorizontalWindow_editingFinished()
{
    QLineEdit *edit = ui->lineEditHorizontalWindow;
    if (!isShown() || !ConfirmedFields::confirmedByOperator(edit))
        return;
    if (edit->text() == fields.text(edit)) {
        // Passing through the field changes nothing. Return in it sends the
        // window it shows, which a scale edit may have written without
        // sending, unless the supply already captures that window.
        if (!edit->hasFocus() || fields.value(edit) == windowInEffect)
            return;
    }
    fields.confirm(edit);
    applyHorizontalWindow();
}

void Oscilloscope::applyHorizontalWindow()
{
    const double window = fields.value(ui->lineEditHorizontalWindow);
    oscilloscopeLogger->trace("on_lineEditHorizontalWindow_editingFinished called, period = {}",
                              window);
    fields.write(ui->lineEditHorizontalScale, QString::number(window / horizontalDivisions, 'g', 6));
    QLineEdit *position = ui->lineEditTriggerPosition;
    const QValidator *previous = position->validator();
    position->setValidator(new ValidatorDoubleLimit(0, 0, window, this));
    delete previous;
    // The trigger lies within the window: a position the shorter window
    // leaves behind moves to its end, in the field as in the command.
    if (fields.value(position) > window)
        fields.write(position, fields.text(ui->lineEditHorizontalWindow));
    setAcquisition();
    setHorizontal();
    refreshPlot();
}

void Oscilloscope::channelControlChanged(const char *slot, const char *valueName, int value)
{
    oscilloscopeLogger->trace("{} called, {} = {}", slot, valueName, value);
    if (!isShown())
        return;
    updateVertical();
}

void Oscilloscope::channelSettingChanged(const char *slot, QLineEdit *edit)
{
    oscilloscopeLogger->trace("{} called", slot);
    if (edit ? !confirmEdit(edit) : !isShown())
        return;
    updateVertical();
}

void Oscilloscope::on_comboBoxVerticalSignal1_currentIndexChanged(int index)
{
    channelControlChanged("on_comboBoxVerticalSignal1_currentIndexChanged", "index", index);
}

void Oscilloscope::on_comboBoxVerticalSignal2_currentIndexChanged(int index)
{
    channelControlChanged("on_comboBoxVerticalSignal2_currentIndexChanged", "index", index);
}

void Oscilloscope::on_comboBoxVerticalSignal3_currentIndexChanged(int index)
{
    channelControlChanged("on_comboBoxVerticalSignal3_currentIndexChanged", "index", index);
}

void Oscilloscope::on_comboBoxVerticalSignal4_currentIndexChanged(int index)
{
    channelControlChanged("on_comboBoxVerticalSignal4_currentIndexChanged", "index", index);
}

void Oscilloscope::on_checkBoxVerticalColorFill1_stateChanged(int state)
{
    channelControlChanged("on_checkBoxVerticalColorFill1_stateChanged", "state", state);
}

void Oscilloscope::on_checkBoxVerticalColorFill2_stateChanged(int state)
{
    channelControlChanged("on_checkBoxVerticalColorFill2_stateChanged", "state", state);
}

void Oscilloscope::on_checkBoxVerticalColorFill3_stateChanged(int state)
{
    channelControlChanged("on_checkBoxVerticalColorFill3_stateChanged", "state", state);
}

void Oscilloscope::on_checkBoxVerticalColorFill4_stateChanged(int state)
{
    channelControlChanged("on_checkBoxVerticalColorFill4_stateChanged", "state", state);
}

void Oscilloscope::on_lineEditVerticalOffset1_editingFinished()
{
    channelSettingChanged("on_lineEditVerticalOffset1_editingFinished", ui->lineEditVerticalOffset1);
}

void Oscilloscope::on_lineEditVerticalOffset2_editingFinished()
{
    channelSettingChanged("on_lineEditVerticalOffset2_editingFinished", ui->lineEditVerticalOffset2);
}

void Oscilloscope::on_lineEditVerticalOffset3_editingFinished()
{
    channelSettingChanged("on_lineEditVerticalOffset3_editingFinished", ui->lineEditVerticalOffset3);
}

void Oscilloscope::on_lineEditVerticalOffset4_editingFinished()
{
    channelSettingChanged("on_lineEditVerticalOffset4_editingFinished", ui->lineEditVerticalOffset4);
}

void Oscilloscope::on_lineEditVerticalScale1_editingFinished()
{
    channelSettingChanged("on_lineEditVerticalScale1_editingFinished", ui->lineEditVerticalScale1);
}

void Oscilloscope::on_lineEditVerticalScale2_editingFinished()
{
    channelSettingChanged("on_lineEditVerticalScale2_editingFinished", ui->lineEditVerticalScale2);
}

void Oscilloscope::on_lineEditVerticalScale3_editingFinished()
{
    channelSettingChanged("on_lineEditVerticalScale3_editingFinished", ui->lineEditVerticalScale3);
}

void Oscilloscope::on_lineEditVerticalScale4_editingFinished()
{
    channelSettingChanged("on_lineEditVerticalScale4_editingFinished", ui->lineEditVerticalScale4);
}

void Oscilloscope::on_groupBoxCH1_clicked()
{
    channelSettingChanged("on_groupBoxCH1_clicked", nullptr);
}

void Oscilloscope::on_groupBoxCH2_clicked()
{
    channelSettingChanged("on_groupBoxCH2_clicked", nullptr);
}

void Oscilloscope::on_groupBoxCH3_clicked()
{
    channelSettingChanged("on_groupBoxCH3_clicked", nullptr);
}

void Oscilloscope::on_groupBoxCH4_clicked()
{
    channelSettingChanged("on_groupBoxCH4_clicked", nullptr);
}

void Oscilloscope::on_checkBoxInfoLegend_stateChanged(int isChecked)
{
    oscilloscopeLogger->trace("on_checkBoxInfoLegend_stateChanged called, isChecked = {}", isChecked);
    if (!isShown())
        return;
    refreshPlot();
}

void Oscilloscope::on_checkBoxTriggerHide_stateChanged(int isChecked)
{
    oscilloscopeLogger->trace("on_checkBoxTriggerHide_stateChanged called, isChecked = {}", isChecked);
    if (!isShown())
        return;
    refreshPlot();
}

// ---- display --------------------------------------------------------------------

void Oscilloscope::updateVertical()
{
    oscilloscopeLogger->trace("updateVertical called");
    struct Row
    {
        QComboBox *signal;
        QGroupBox *group;
        QCheckBox *fill;
        QLineEdit *offset;
        QLineEdit *scale;
        QLabel *offsetLabel;
        QLabel *scaleLabel;
    };
    const Row rows[] = {
        {ui->comboBoxVerticalSignal1, ui->groupBoxCH1, ui->checkBoxVerticalColorFill1,
         ui->lineEditVerticalOffset1, ui->lineEditVerticalScale1, ui->labelVericalOffset1,
         ui->labelVerticalScale1},
        {ui->comboBoxVerticalSignal2, ui->groupBoxCH2, ui->checkBoxVerticalColorFill2,
         ui->lineEditVerticalOffset2, ui->lineEditVerticalScale2, ui->labelVericalOffset2,
         ui->labelVerticalScale2},
        {ui->comboBoxVerticalSignal3, ui->groupBoxCH3, ui->checkBoxVerticalColorFill3,
         ui->lineEditVerticalOffset3, ui->lineEditVerticalScale3, ui->labelVericalOffset3,
         ui->labelVerticalScale3},
        {ui->comboBoxVerticalSignal4, ui->groupBoxCH4, ui->checkBoxVerticalColorFill4,
         ui->lineEditVerticalOffset4, ui->lineEditVerticalScale4, ui->labelVericalOffset4,
         ui->labelVerticalScale4},
    };
    for (int c = 0; c < nInputs; ++c) {
        const Row &row = rows[c];
        ChannelSettings &channel = channels[c];
        channel.signal = row.signal->currentIndex();
        channel.enabled = row.group->isChecked();
        channel.fill = row.fill->isChecked();
        channel.offset = fields.text(row.offset).toFloat();
        channel.scale = fields.text(row.scale).toFloat();
        setVerticalSignalLabels(channel.signal, row.offsetLabel, row.scaleLabel);
    }
    setVertical();
    setMux();
    refreshPlot();
}

void Oscilloscope::setVerticalSignalLabels(int signal, QLabel *offsetLabel, QLabel *scaleLabel)
{
    oscilloscopeLogger->trace("setVerticalSignalLabels called, signal = {}", signal);
    const QString unit = QLatin1String(signalOf(signal).unit);
    offsetLabel->setText(QStringLiteral("offset [") + unit + QStringLiteral("]"));
    scaleLabel->setText(QStringLiteral("[") + unit + QStringLiteral("/div]"));
}

void Oscilloscope::setVertical()
{
    oscilloscopeLogger->trace("setVertical called");
    const QVector<QVector<double>> &samples = stream.samples();
    yValues.resize(samples.size());
    for (int c = 0; c < samples.size(); ++c) {
        const ChannelSettings &channel = channels[c];
        // Only plotted channels are needed; the others follow when switched on.
        const QVector<double> &values = channel.enabled ? samples[c] : QVector<double>();
        QVector<double> &y = yValues[c];
        y.resize(values.size());
        for (int k = 0; k < values.size(); ++k) {
            const float divisions = float(double(channel.offset) + values[k]) / channel.scale;
            // Missing samples and a scale of 0 leave gaps instead of points at
            // infinity.
            y[k] = std::isfinite(divisions) ? double(divisions)
                                            : std::numeric_limits<double>::quiet_NaN();
        }
    }
}

void Oscilloscope::setHorizontal()
{
    const double delay = fields.value(ui->lineEditHorizontalDelay);
    const double scale = fields.value(ui->lineEditHorizontalScale);
    const QVector<double> &timeValues = stream.timeValues();
    xValues.resize(timeValues.size());
    for (int i = 0; i < timeValues.size(); ++i)
        xValues[i] = (delay + timeValues[i]) / scale;
}

namespace {

// Writes the points into the graph's own container; only a change in the
// number of points makes it allocate.
void setGraphPoints(QCPGraph *graph, const double *keys, const double *values, int count)
{
    QCPGraphDataContainer &data = *graph->data();
    if (data.size() != count) {
        QVector<QCPGraphData> points(count);
        for (int i = 0; i < count; ++i)
            points[i] = QCPGraphData(keys[i], values[i]);
        // Keys rise with the index: the horizontal scale is at least 1e-05.
        data.set(points, true);
        return;
    }
    auto it = data.begin();
    for (int i = 0; i < count; ++i, ++it) {
        it->key = keys[i];
        it->value = values[i];
    }
}

} // namespace

void Oscilloscope::updatePlot()
{
    QCustomPlot *plot = ui->plotMain;
    const bool markers = !ui->checkBoxTriggerHide->isChecked();

    // The graphs are made anew only when one appears or goes; otherwise each
    // keeps its data container and the new values are written into it.
    int shape = markers ? 1 << nInputs : 0;
    int graphs = markers ? 2 : 0;
    for (int c = 0; c < nInputs; ++c) {
        if (channels[c].enabled) {
            shape |= 1 << c;
            ++graphs;
        }
    }
    if (shape != graphShape || plot->graphCount() != graphs) {
        plot->clearGraphs();
        for (int c = 0; c < nInputs; ++c) {
            graphSignals[c] = -1;
            if (channels[c].enabled)
                plot->addGraph();
        }
        if (markers) {
            const QPen marker(Qt::black, 1, Qt::DashDotLine);
            for (const char *name : {"TRIG LEVEL", "TRIG POS"}) {
                QCPGraph *graph = plot->addGraph();
                graph->setName(QLatin1String(name));
                graph->setPen(marker);
            }
        }
        graphShape = shape;
    } else {
        // A selection marks the data it was made on; a redraw shows other
        // data, so it drops the selection, in the legend too. Traces are
        // saved from a capture that stands still (trigger mode STOP).
        for (int i = 0; i < plot->graphCount(); ++i) {
            QCPGraph *graph = plot->graph(i);
            graph->setSelection(QCPDataSelection());
            if (QCPPlottableLegendItem *item = plot->legend->itemWithPlottable(graph))
                item->setSelected(false);
        }
    }

    int g = 0;
    for (int c = 0; c < nInputs; ++c) {
        const ChannelSettings &channel = channels[c];
        if (!channel.enabled)
            continue;
        QCPGraph *graph = plot->graph(g++);
        if (graphSignals[c] != channel.signal) {
            graph->setName(QStringLiteral("CH%1 ").arg(c + 1) + QLatin1String(signalOf(channel.signal).graphName));
            graphSignals[c] = channel.signal;
        }
        const QVector<double> &y = yValues[c];
        setGraphPoints(graph, xValues.constData(), y.constData(), qMin(xValues.size(), y.size()));
        graph->setPen(styles[c].pen);
        graph->setBrush(channel.fill ? styles[c].fill : styles[c].noFill);
    }

    const float delay = fields.text(ui->lineEditHorizontalDelay).toFloat();
    const float scale = fields.text(ui->lineEditHorizontalScale).toFloat();

    if (markers) {
        const int source = qBound(0, ui->comboBoxTriggerSource->currentIndex(), nInputs - 1);
        const float level = fields.text(ui->lineEditTriggerLevel).toFloat();
        const float y = (level + channels[source].offset) / channels[source].scale;
        const double levelKeys[] = {-horizontalDivisions, horizontalDivisions};
        const double levelValues[] = {y, y};
        setGraphPoints(plot->graph(g++), levelKeys, levelValues, std::isfinite(y) ? 2 : 0);

        const float position = fields.text(ui->lineEditTriggerPosition).toFloat();
        const float x = (position + delay) / scale;
        const double positionKeys[] = {x, x};
        const double positionValues[] = {-verticalDivisions, verticalDivisions};
        setGraphPoints(plot->graph(g++), positionKeys, positionValues, std::isfinite(x) ? 2 : 0);
    }

    if (!(scale == xLabelScale)) {
        xLabels->clear();
        for (int i = 0; i <= int(horizontalDivisions); ++i)
            xLabels->addTick(i, QString::number(i * scale, 'f', 3));
        xLabelScale = scale;
    }
    if (plot->xAxis->ticker() != xLabels)
        plot->xAxis->setTicker(xLabels);
    plot->xAxis->setLabel(QStringLiteral("t[s]"));
    plot->yAxis->setLabel(QStringLiteral("amplitude"));
    plot->yAxis->setTicks(false);
    plot->yAxis->setTickLabels(false);
    plot->legend->setVisible(ui->checkBoxInfoLegend->isChecked());
    // Several redraws within one pass of the event loop paint once.
    plot->replot(QCustomPlot::rpQueuedReplot);
}

// ---- plot interaction ---------------------------------------------------------------

void Oscilloscope::on_selectionChanged()
{
    QCustomPlot *plot = ui->plotMain;
    for (QCPAxis *axis : {plot->xAxis, plot->yAxis}) {
        if (axis->selectedParts().testFlag(QCPAxis::spAxis)
            || axis->selectedParts().testFlag(QCPAxis::spTickLabels))
            axis->setSelectedParts(QCPAxis::spAxis | QCPAxis::spTickLabels);
    }
    for (int i = 0; i < plot->graphCount(); ++i) {
        QCPGraph *graph = plot->graph(i);
        QCPPlottableLegendItem *item = plot->legend->itemWithPlottable(graph);
        if (item && (item->selected() || graph->selected()))
            item->setSelected(true);
    }
}

void Oscilloscope::on_mousePressed()
{
    QCustomPlot *plot = ui->plotMain;
    QCPAxisRect *rect = plot->axisRect();
    if (plot->xAxis->selectedParts().testFlag(QCPAxis::spAxis))
        rect->setRangeDrag(plot->xAxis->orientation());
    else if (plot->yAxis->selectedParts().testFlag(QCPAxis::spAxis))
        rect->setRangeDrag(plot->yAxis->orientation());
    else
        rect->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    rect->setRangeDragAxes(plot->xAxis, plot->yAxis);
}

void Oscilloscope::on_mouseWheeled()
{
    QCustomPlot *plot = ui->plotMain;
    QCPAxisRect *rect = plot->axisRect();
    rect->setRangeZoomAxes(plot->xAxis, plot->yAxis);
    if (plot->xAxis->selectedParts().testFlag(QCPAxis::spAxis))
        rect->setRangeZoom(plot->xAxis->orientation());
    else
        rect->setRangeZoom(plot->yAxis->orientation());
}

void Oscilloscope::on_contextMenuRequested(QPoint pos)
{
    QCustomPlot *plot = ui->plotMain;
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (!plot->selectedGraphs().isEmpty())
        menu->addAction(QStringLiteral("Save to file"), this, &Oscilloscope::on_saveToFileRequested);
    if (plot->xAxis->selectedParts().testFlag(QCPAxis::spTickLabels))
        menu->addAction(QStringLiteral("Autoscale horizontal"), this,
                        &Oscilloscope::on_autoscaleXAxisRequested);
    if (plot->yAxis->selectedParts().testFlag(QCPAxis::spTickLabels))
        menu->addAction(QStringLiteral("Autoscale vertical"), this,
                        &Oscilloscope::on_autoscaleYAxisRequested);
    menu->popup(plot->mapToGlobal(pos));
}

void Oscilloscope::on_autoscaleXAxisRequested()
{
    ui->plotMain->xAxis->setRange(0, horizontalDivisions);
}

void Oscilloscope::on_autoscaleYAxisRequested()
{
    ui->plotMain->yAxis->setRange(-verticalDivisions * 0.5, verticalDivisions * 0.5);
}

// ---- export ---------------------------------------------------------------------------

void Oscilloscope::on_saveToFileRequested()
{
    struct Trace
    {
        QString name;
        QVector<double> keys;
        QVector<double> values;
    };

    const QList<QCPGraph *> selected = ui->plotMain->selectedGraphs();
    if (selected.isEmpty()) {
        message_box::show(this, QMessageBox::Critical, tr("Error"),
                          tr("Data must be fixed, plese put oscilloscope in stop mode"));
        return;
    }
    const int points = selected.first()->data()->size();
    // Blocks keep arriving while the file dialog is open and each redraw
    // replaces the graphs, so the traces are copied before asking.
    QVector<Trace> traces;
    for (QCPGraph *graph : selected) {
        if (graph->data()->size() != points) {
            message_box::show(this, QMessageBox::Critical, tr("Error"),
                              tr("Graphs must be of the same length"));
            return;
        }
        Trace trace;
        trace.name = graph->name();
        trace.keys.reserve(points);
        trace.values.reserve(points);
        for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it) {
            trace.keys.append(it->key);
            trace.values.append(it->value);
        }
        traces.append(trace);
    }

    QString suggested;
    for (const Trace &trace : traces)
        suggested += trace.name + QLatin1Char('.');
    suggested += QLatin1String("txt");

    const QString path = prompts::getSaveFileName(this, tr("Save Graph"), suggested,
                                                  tr("Text File (*.txt);; All (*.*)"));
    if (path.isEmpty())
        return;

    // Undo the plot's mappings with the values the traces were drawn with.
    const double scale = fields.value(ui->lineEditHorizontalScale);
    const double delay = fields.value(ui->lineEditHorizontalDelay);
    const QLineEdit *scales[] = {ui->lineEditVerticalScale1, ui->lineEditVerticalScale2,
                                 ui->lineEditVerticalScale3, ui->lineEditVerticalScale4};
    const QLineEdit *offsets[] = {ui->lineEditVerticalOffset1, ui->lineEditVerticalOffset2,
                                  ui->lineEditVerticalOffset3, ui->lineEditVerticalOffset4};
    QVector<double> factor, shift;
    QString headerLine = QStringLiteral("t");
    for (const Trace &trace : traces) {
        double s = 1.0;
        double o = 0.0;
        for (int c = 0; c < nInputs; ++c) {
            if (trace.name.contains(QStringLiteral("CH%1").arg(c + 1))) {
                s = fields.value(scales[c]);
                o = fields.value(offsets[c]);
                break;
            }
        }
        factor.append(s);
        shift.append(o);
        QString shown = trace.name;
        for (int c = 1; c <= nInputs; ++c)
            shown.remove(QStringLiteral("CH%1 ").arg(c));
        headerLine += QLatin1Char('\t') + shown;
    }

    QByteArray text;
    {
        QTextStream out(&text, QIODevice::WriteOnly);
        out << headerLine << '\n';
        for (int j = 0; j < points; ++j) {
            out << QString::number(traces.first().keys[j] * scale - delay, 'f', 6);
            for (int g = 0; g < traces.size(); ++g)
                out << '\t' << QString::number(traces[g].values[j] * factor[g] - shift[g], 'f', 6);
            out << '\n';
        }
    }
    // Written as a whole or not at all, so a failed write leaves an existing
    // file as it was.
    const document_file::Result written = document_file::write(path, text, true);
    if (!written.ok()) {
        const QString what = written.status == document_file::Status::NotOpened ? tr("Couldn't open ")
                                                                                 : tr("Couldn't write ");
        message_box::show(this, QMessageBox::Critical, tr("Error"), what + path + QLatin1Char('.'));
    }
}
