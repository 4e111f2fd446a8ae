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

signals:
    // What became of the operator's last edit of a Value cell that could
    // not be sent, in words for the Debug tab: why it was not written. An
    // empty text when an edit was sent or another block was chosen.
    void editStatusChanged(const QString &text);

public slots:
    // Queues a read of every row, unless reads queued earlier, for this
    // block or one chosen before, are still waiting for their answers.
    void update();

private:
    // The register address of a row as the supply is asked for it: "0X" and
    // the lower-case hexadecimal sum of base address and offset.
    QString addressText(int row) const;
    bool validRow(const QModelIndex &index) const;
    // The row's name without the field prefix, for messages.
    QString plainName(int row) const;
    // Why the word of `row` has no value to merge a field edit into; empty
    // when it has one.
    QString whyNoWord(int row) const;
    // Refuses the edit of `row`: the cell's tooltip and the Debug tab say
    // why.
    bool refuseEdit(int row, const QString &why);
    // What one answer of the worker does: it settles the oldest read still
    // waiting and stores the reply in the rows of the register it names,
    // unless it is to be dropped. Rows whose shown value changed are marked
    // in `changed`.
    void answer(const reg_answer &a, QVector<bool> &changed);
    // Settles the read the worker answered; false when the answer is for no
    // read of the rows shown (one queued while another block was shown).
    bool settleRead(const QString &asked, quint64 &seq);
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
    // Per row: its value came from the supply or from the operator's edit.
    // A row that has neither shows no value: "0" would read as the
    // supply's.
    QVector<bool> rowKnown;
    // Offset -> why the last read of that word brought no value (refused,
    // unanswered, or the reply named another register).
    QHash<quint32, QString> readTrouble;
    // Row -> why the operator's last edit of it was not written; shown as
    // the Value cell's tooltip until an edit of the row is sent.
    QHash<int, QString> editNotes;
    // The reads still waiting for an answer, in the order the worker sends
    // them; it answers each in that order, a reply or a refusal. A new round
    // waits until none is left, whichever block they were queued for: a
    // slow or silent supply, or a block chosen again and again, never piles
    // up rounds in the worker's queue.
    struct PendingRead {
        quint32 address;     // as asked
        quint64 seq;         // the read's number, counted from 1
        int block;           // the block shown when it was queued
    };
    QList<PendingRead> pendingReads;
    quint64 readsQueued = 0;
    // The block shown (-1: none). Reads of the same block queued before it
    // was chosen again read the same registers, so their answers fill the
    // rebuilt rows.
    int shownBlock = -1;
    // Word address -> reads queued when a field of that word was last
    // written. A reply naming the word from a read queued before holds the
    // word as it was before the write, and must not replace the merged word
    // in the rows.
    QHash<quint32, quint64> fieldWrites;
    // Counts block choices: announcing stops when a receiver of dataChanged
    // chooses another block.
    quint64 blockGeneration = 0;
};
