#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>

#include <memory>

#include "regmap/model_ip.h"

class QTimer;
class ps_thread;
struct reg_answer;

using RegisterRows = QList<std::shared_ptr<ModelIP>>;

// The register browser's table: the rows of one of the supply's 23 FPGA
// register blocks, read every 300 ms through the worker's queue and written
// back when a Value cell is edited. Everything here runs in the GUI thread;
// the worker's replies arrive queued.
class ModelTableIP : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int BlockCount = 23;
    static constexpr int PollIntervalMs = 300;

    // `thread` is the worker (a ps_thread); without one nothing is queued.
    ModelTableIP(QObject *parent, QObject *thread);
    ~ModelTableIP() override;

    // Shows block `index` (0 to 22) and starts polling it; any other value
    // shows no block and stops polling.
    void setDriver(int index);
    QString baseAddress() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

public slots:
    // Queues a read of every row, unless reads of the last round are still
    // waiting for their answers.
    void update();
    // One reply to a register read, as the supply gave it: it answers the
    // oldest read still waiting.
    void regReady(QString reply);

private:
    // The register address of a row as the supply is asked for it: "0X" and
    // the lower-case hexadecimal sum of base address and offset.
    QString addressText(int row) const;
    bool validRow(const QModelIndex &index) const;
    // What one answer to a register read does: it settles the oldest read
    // still waiting (`asked` names the address the read asked for, null when
    // unknown) and stores `reply` unless it is to be dropped. Rows whose
    // value changed are marked in `changed`.
    void answer(const QString *asked, const QString *reply, QVector<bool> &changed);
    // Settles the read the worker answered; false when the answer is for no
    // read of the rows shown (one queued before the block was last chosen).
    bool settleRead(const QString *asked, quint64 &seq);
    // Announces the Value cells marked in `changed`, one dataChanged each.
    void announce(const QVector<bool> &changed);
    void takeAnswers(const QVector<reg_answer> &answers);

    // One builder per block; each sets `base_address` and returns the rows.
    RegisterRows buildPID();
    RegisterRows buildADC_IV();
    RegisterRows buildAIN();
    RegisterRows buildSetpoint();
    RegisterRows buildCalibration();
    RegisterRows buildADC_DCLink();
    RegisterRows buildADC_EarthLeak();
    RegisterRows buildADC_PC_AIN();
    RegisterRows buildPS_Outputs();
    RegisterRows buildWaveDMA();
    RegisterRows buildFanControl();
    RegisterRows buildMean();
    RegisterRows buildOscilloscopeDMA();
    RegisterRows buildMonitorMux();
    RegisterRows buildParallel();
    RegisterRows buildSFPGeneric();
    RegisterRows buildSFP1();
    RegisterRows buildSFP2();
    RegisterRows buildTms320_SPI();
    RegisterRows buildADC_Sync();
    RegisterRows buildHWinfo();
    RegisterRows buildSFPEthernet();
    RegisterRows buildSFPUdp();
    // Shared by the blocks with the same layout at another base address.
    RegisterRows buildAdcAcquisition(const QString &base);
    RegisterRows buildSFPLink(const QString &base);

    RegisterRows rows;
    QString base_address;
    // The block's words as numbers, read once when the block is built: a
    // reply then finds its rows without reading every row's offset text
    // again, which for a round would be rows x rows conversions.
    quint32 baseWord = 0;
    QVector<quint32> rowOffsets;              // per row
    QHash<quint32, QVector<int>> rowsByOffset; // offset -> rows, in row order
    QTimer *timer;
    ps_thread *thread;

    // Offsets whose word has been replied to since the block was built: a
    // field edit merges into that reply, so before it there is nothing to
    // merge into.
    QSet<quint32> repliedOffsets;
    // The reads still waiting for an answer, in the order the worker sends
    // them; it answers each in that order, a reply or a refusal. Those of a
    // block shown before come first. A new round waits until no read of the
    // rows shown is left, so a slow or silent supply never piles up rounds.
    struct PendingRead {
        quint32 address;     // as asked
        quint64 seq;         // the read's number, counted from 1
        quint64 generation;  // `blockGeneration` when it was queued
    };
    QList<PendingRead> pendingReads;
    quint64 readsQueued = 0;
    // Word address -> reads queued when a field of that word was last
    // written. A reply naming the word from a read queued before holds the
    // word as it was before the write, and must not replace the merged word
    // in the rows.
    QHash<quint32, quint64> fieldWrites;
    // Counts block choices: announcing stops when a receiver of dataChanged
    // chooses another block, and reads queued before a choice are told
    // apart from those of the rows shown.
    quint64 blockGeneration = 0;
};
