#pragma once

#include <QAbstractSocket>
#include <QBrush>
#include <QByteArray>
#include <QDialog>
#include <QPen>
#include <QPoint>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <limits>

#include "widgets/confirmed_fields.h"
#include "waveform/oscilloscope_stream.h"

class QCPAxisTickerText;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QShowEvent;
class QTcpSocket;
class QTimer;
class ps_thread;
class Ui_Oscilloscope;

// Shows up to four of the supply's internal signals. The capture is set up
// with commands queued on the worker; the samples arrive on a connection of
// the window's own, one block at a time, each acknowledged before the supply
// sends the next.
class Oscilloscope : public QDialog
{
    Q_OBJECT

public:
    Oscilloscope(ps_thread *thread, QWidget *parent = nullptr);
    ~Oscilloscope() override;

    // What one channel shows, as last taken from its controls.
    struct ChannelSettings
    {
        int signal = 0;
        bool enabled = false;
        bool fill = false;
        float offset = 0.0f;
        float scale = 1.0f;
    };

    struct ChannelStyle
    {
        QPen pen;
        QBrush fill;
        QBrush noFill;
    };

    // Largest payload of one block: 8192 capture blocks of 256 bytes.
    static constexpr int maxBlockPayload = OscilloscopeStream::maxBlockPayload;

public slots:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void refreshPlot();

    // Escape (and anything else that rejects the dialog) closes the window the
    // way its close button does, so the capture is stopped.
    void reject() override;

private slots:
    void on_comboBoxTriggerSource_currentIndexChanged(int index);
    void on_comboBoxTriggerEdge_currentIndexChanged(int index);
    void on_comboBoxTriggerMode_currentIndexChanged(int index);
    void on_lineEditTriggerLevel_editingFinished();
    void on_lineEditTriggerPosition_editingFinished();
    void on_lineEditHorizontalDelay_editingFinished();
    void on_lineEditHorizontalScale_editingFinished();
    void on_lineEditHorizontalWindow_editingFinished();
    void on_comboBoxVerticalSignal1_currentIndexChanged(int index);
    void on_comboBoxVerticalSignal2_currentIndexChanged(int index);
    void on_comboBoxVerticalSignal3_currentIndexChanged(int index);
    void on_comboBoxVerticalSignal4_currentIndexChanged(int index);
    void on_checkBoxVerticalColorFill1_stateChanged(int state);
    void on_checkBoxVerticalColorFill2_stateChanged(int state);
    void on_checkBoxVerticalColorFill3_stateChanged(int state);
    void on_checkBoxVerticalColorFill4_stateChanged(int state);
    void on_lineEditVerticalOffset1_editingFinished();
    void on_lineEditVerticalOffset2_editingFinished();
    void on_lineEditVerticalOffset3_editingFinished();
    void on_lineEditVerticalOffset4_editingFinished();
    void on_lineEditVerticalScale1_editingFinished();
    void on_lineEditVerticalScale2_editingFinished();
    void on_lineEditVerticalScale3_editingFinished();
    void on_lineEditVerticalScale4_editingFinished();
    void on_groupBoxCH1_clicked();
    void on_groupBoxCH2_clicked();
    void on_groupBoxCH3_clicked();
    void on_groupBoxCH4_clicked();
    void on_checkBoxInfoLegend_stateChanged(int isChecked);
    void on_checkBoxTriggerHide_stateChanged(int isChecked);

private:
    // Lets the tests look at the last block as the window took it.
    friend class OscilloscopeTestAccess;

    // Connected by the window itself; kept out of the slot table so the
    // form's by-name wiring does not look for objects of these names.
    void on_contextMenuRequested(QPoint pos);
    void on_saveToFileRequested();
    void on_autoscaleXAxisRequested();
    void on_autoscaleYAxisRequested();
    void on_selectionChanged();
    void on_mousePressed();
    void on_mouseWheeled();
    void on_connected();
    void on_dataReady();
    void on_error(QAbstractSocket::SocketError error);
    void on_disconnected();

    // Puts each caption on its control's row and keeps number fields to the
    // width of a number.
    void layOutPanel();

    // Field and control handlers do nothing unless this holds.
    bool isShown() const;

    // Data connection and capture commands.
    void updateSampleRate();
    void setTrigger();
    void setTriggerSource();
    void setTriggerEdge();
    void setTriggerMode();
    void setTriggerLevel();
    void setTriggerPosition();
    void setAcquisition();
    void setMux();
    void queue(const QString &command);
    void completeBlock();
    void showProgress(int percent);
    void dropStream(const QString &reason);
    void closeDataConnection();
    void resetReception();

    // Display.
    void applyHorizontalWindow();
    void updateVertical();
    void setVertical();
    void setHorizontal();
    void updatePlot();
    void setVerticalSignalLabels(int signal, QLabel *offsetLabel, QLabel *scaleLabel);
    void channelControlChanged(const char *slot, const char *valueName, int value);
    void channelSettingChanged(const char *slot, QLineEdit *edit);

    // Confirms a field's edit; false (nothing to do) while the window is not
    // shown or when the text did not change.
    bool confirmEdit(QLineEdit *edit);

    static const int nInputs = OscilloscopeStream::nInputs;
    static constexpr float verticalDivisions = 10.0f;
    static constexpr float horizontalDivisions = 10.0f;

    Ui_Oscilloscope *ui;
    ps_thread *psThread;
    QTcpSocket *socket;
    QTimer *progressTimer;
    int pendingProgress = 0;
    // Block reception and the capture's arithmetic; the last complete block
    // is read from it.
    OscilloscopeStream stream;
    // The window of the acquisition last sent to the supply; NaN before.
    double windowInEffect = std::numeric_limits<double>::quiet_NaN();
    bool triggered = false;
    QVector<ChannelSettings> channels;
    QVector<ChannelStyle> styles;
    // What the plot holds: a bit per plotted channel and one for the
    // markers (-1: not built yet), and the signal each channel's graph is
    // named after.
    int graphShape = -1;
    int graphSignals[nInputs] = {-1, -1, -1, -1};
    QSharedPointer<QCPAxisTickerText> xLabels;
    float xLabelScale = std::numeric_limits<float>::quiet_NaN();
    QVector<double> xValues;
    QVector<QVector<double>> yValues;
    // The fields' texts as last confirmed (Return or focus out with an
    // acceptable text, or written by the window). Redraws, commands and
    // exports read these, never a half-typed text.
    ConfirmedFields fields;
};
