#include "regmap/modeltableip.h"

#include <QTimer>

#include "device/ps_task.h"
#include "device/ps_thread.h"

namespace {

enum Column { NameColumn, ValueColumn, TypeColumn, OffsetColumn, EditableColumn, ColumnCount };

const char *const typeTexts[] = {
    QT_TRANSLATE_NOOP("ModelTableIP", "float"),  QT_TRANSLATE_NOOP("ModelTableIP", "uint32"),
    QT_TRANSLATE_NOOP("ModelTableIP", "int32"),  QT_TRANSLATE_NOOP("ModelTableIP", "bool"),
    QT_TRANSLATE_NOOP("ModelTableIP", "uint8"),  QT_TRANSLATE_NOOP("ModelTableIP", "uint16"),
    QT_TRANSLATE_NOOP("ModelTableIP", "uint24"), QT_TRANSLATE_NOOP("ModelTableIP", "date"),
    QT_TRANSLATE_NOOP("ModelTableIP", "char"),
};

const char *const headerTexts[ColumnCount] = {
    QT_TRANSLATE_NOOP("ModelTableIP", "Name"),   QT_TRANSLATE_NOOP("ModelTableIP", "Value"),
    QT_TRANSLATE_NOOP("ModelTableIP", "Type"),   QT_TRANSLATE_NOOP("ModelTableIP", "Offset"),
    QT_TRANSLATE_NOOP("ModelTableIP", "Is editable"),
};

// A line that the supply would split into more than one command, or cut
// short.
bool breaksLine(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'))
           || text.contains(QChar(0));
}

} // namespace

ModelTableIP::ModelTableIP(QObject *parent, QObject *thread)
    : QAbstractTableModel(parent), timer(new QTimer(this)), thread(qobject_cast<ps_thread *>(thread))
{
    if (this->thread) {
        // Emitted in the worker's thread once a tick, so a round's answers
        // arrive queued, together and in the order the worker ran the reads.
        connect(this->thread, &ps_thread::reg_read_batch, this, &ModelTableIP::takeAnswers);
        // The worker's queue ends with its thread: reads still waiting then
        // are never answered.
        connect(this->thread, &QThread::finished, this, [this] { pendingReads.clear(); });
    }
    connect(timer, &QTimer::timeout, this, &ModelTableIP::update);
}

ModelTableIP::~ModelTableIP() = default;

void ModelTableIP::setDriver(int index)
{
    using Builder = RegisterRows (ModelTableIP::*)();
    static const Builder builders[BlockCount] = {
        &ModelTableIP::buildPID,          &ModelTableIP::buildADC_IV,
        &ModelTableIP::buildAIN,          &ModelTableIP::buildSetpoint,
        &ModelTableIP::buildCalibration,  &ModelTableIP::buildADC_DCLink,
        &ModelTableIP::buildADC_EarthLeak, &ModelTableIP::buildADC_PC_AIN,
        &ModelTableIP::buildPS_Outputs,   &ModelTableIP::buildWaveDMA,
        &ModelTableIP::buildFanControl,   &ModelTableIP::buildMean,
        &ModelTableIP::buildOscilloscopeDMA, &ModelTableIP::buildMonitorMux,
        &ModelTableIP::buildParallel,     &ModelTableIP::buildSFPGeneric,
        &ModelTableIP::buildSFP1,         &ModelTableIP::buildSFP2,
        &ModelTableIP::buildTms320_SPI,   &ModelTableIP::buildADC_Sync,
        &ModelTableIP::buildHWinfo,       &ModelTableIP::buildSFPEthernet,
        &ModelTableIP::buildSFPUdp,
    };

    // A reset, so a view drops the old rows at once (also when no block
    // follows).
    beginResetModel();
    timer->stop();
    rows = RegisterRows();
    base_address.clear();
    repliedOffsets.clear();
    // Reads of the block as it was stay in the list: the worker still
    // answers them, ahead of any read of the new rows.
    fieldWrites.clear();
    ++blockGeneration;
    rowOffsets.clear();
    rowsByOffset.clear();
    if (index >= 0 && index < BlockCount) {
        rows = (this->*builders[index])();
        rowOffsets.reserve(rows.size());
        for (int i = 0; i < rows.size(); ++i) {
            rowOffsets.append(ModelIP::wordOf(rows.at(i)->offset));
            rowsByOffset[rowOffsets.last()].append(i);
        }
        timer->start(PollIntervalMs);
    }
    baseWord = ModelIP::wordOf(base_address);
    endResetModel();
}

QString ModelTableIP::baseAddress() const
{
    return base_address;
}

QString ModelTableIP::addressText(int row) const
{
    return tr("0X") + QString::number(baseWord + rowOffsets.at(row), 16);
}

bool ModelTableIP::validRow(const QModelIndex &index) const
{
    return index.isValid() && index.model() == this && index.row() < rows.size();
}

int ModelTableIP::rowCount(const QModelIndex &) const
{
    return rows.size();
}

int ModelTableIP::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

QVariant ModelTableIP::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0
        || section >= ColumnCount)
        return QVariant();
    return tr(headerTexts[section]);
}

QVariant ModelTableIP::data(const QModelIndex &index, int role) const
{
    if (!validRow(index) || role != Qt::DisplayRole)
        return QVariant();
    const ModelIP &row = *rows.at(index.row());
    switch (index.column()) {
    case NameColumn:
        return row.shownName();
    case ValueColumn:
        return row.shownValue();
    case TypeColumn:
        return row.type >= REG_FLOAT && row.type <= REG_CHAR ? tr(typeTexts[row.type]) : QString();
    case OffsetColumn:
        return row.offset.toUpper();
    case EditableColumn:
        return row.editable ? tr("R/W") : tr("R");
    default:
        return QVariant();
    }
}

Qt::ItemFlags ModelTableIP::flags(const QModelIndex &index) const
{
    if (validRow(index) && rows.at(index.row())->editable)
        return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
    return Qt::ItemIsEnabled;
}

bool ModelTableIP::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!validRow(index) || role != Qt::EditRole || index.column() != ValueColumn)
        return false;
    const std::shared_ptr<ModelIP> row = rows.at(index.row());
    const QString typed = value.toString();
    if (!row->editable || breaksLine(typed))
        return false;

    const quint32 offset = rowOffsets.at(index.row());
    if (row->isField()) {
        // A field is merged into the word as last read; until the word has
        // been read there is nothing to merge into, and every other bit of
        // the word would be cleared.
        quint32 word = 0;
        if (!repliedOffsets.contains(offset) || !ModelIP::readWord(row->value, word))
            return false;
    }

    const QString sent = row->valueToSend(typed);
    if (thread)
        thread->set_task(TASK_WRITE_REGISTER, addressText(index.row()), row->typeWord(), sent);

    if (!row->isField()) {
        row->value = typed;
        emit dataChanged(index, index, {});
        return true;
    }
    // Every row of the word now holds the word as written, so the next edit
    // of any of its fields merges into it rather than into the old reply.
    // Reads still pending were queued before the write and are answered
    // with the old word; those answers must not bring it back.
    fieldWrites.insert(baseWord + offset, readsQueued);
    const QString word = sent.toUpper();
    for (int i = 0; i < rows.size(); ++i) {
        if (rowOffsets.at(i) != offset)
            continue;
        rows.at(i)->value = word;
        const QModelIndex cell = this->index(i, ValueColumn);
        emit dataChanged(cell, cell, {});
    }
    return true;
}

void ModelTableIP::update()
{
    // A worker that does not run drops what was queued when it starts, so
    // reads queued now would never be answered.
    if (!thread || !thread->isRunning())
        return;
    if (!pendingReads.isEmpty() && pendingReads.last().generation == blockGeneration)
        return;
    for (int i = 0; i < rows.size(); ++i) {
        thread->set_task(TASK_READ_REGISTER, addressText(i), rows.at(i)->typeWord());
        pendingReads.append({baseWord + rowOffsets.at(i), ++readsQueued, blockGeneration});
    }
}

bool ModelTableIP::settleRead(const QString *asked, quint64 &seq)
{
    if (pendingReads.isEmpty())
        return false;
    int settled = 0;
    quint32 address = 0;
    if (asked && ModelIP::readWord(*asked, address) && pendingReads.first().address != address) {
        // The worker answers in order, so an answer for a later read means
        // the reads in front of it were never sent; an answer for none of
        // them is for a read this model did not queue.
        settled = -1;
        for (int i = 1; i < pendingReads.size(); ++i) {
            if (pendingReads.at(i).address == address) {
                settled = i;
                break;
            }
        }
        if (settled < 0)
            return false;
    }
    const PendingRead read = pendingReads.at(settled);
    pendingReads.erase(pendingReads.begin(), pendingReads.begin() + settled + 1);
    seq = read.seq;
    return read.generation == blockGeneration;
}

void ModelTableIP::answer(const QString *asked, const QString *reply, QVector<bool> &changed)
{
    quint64 seq = 0;
    const bool settled = settleRead(asked, seq);
    if (!reply)
        return;
    // The address the reply names decides only which rows take its value
    // and whether it is the word from before a field write.
    const QStringList parts = reply->split(QLatin1Char(':'));
    quint32 address = 0;
    if (parts.size() < 3 || !ModelIP::readWord(parts.at(1), address))
        return;
    const auto written = fieldWrites.constFind(address);
    if (written != fieldWrites.constEnd() && (!settled || seq <= written.value()))
        return;

    const quint32 offset = address - baseWord;
    const auto found = rowsByOffset.constFind(offset);
    if (found == rowsByOffset.constEnd())
        return;
    repliedOffsets.insert(offset);
    const QString value = parts.at(2).toUpper();
    for (int i : found.value()) {
        QString &stored = rows.at(i)->value;
        if (stored == value)
            continue;
        stored = value;
        changed[i] = true;
    }
}

void ModelTableIP::announce(const QVector<bool> &changed)
{
    // Only the cells whose text changed: a round that brings the same
    // values repaints nothing.
    const quint64 generation = blockGeneration;
    for (int i = 0; i < changed.size() && generation == blockGeneration; ++i) {
        if (!changed.at(i))
            continue;
        const QModelIndex cell = index(i, ValueColumn);
        emit dataChanged(cell, cell, {Qt::DisplayRole});
    }
}

void ModelTableIP::takeAnswers(const QVector<reg_answer> &answers)
{
    QVector<bool> changed(rows.size(), false);
    for (const reg_answer &a : answers)
        answer(&a.address, a.error == 0 ? &a.reply : nullptr, changed);
    announce(changed);
}

void ModelTableIP::regReady(QString reply)
{
    QVector<bool> changed(rows.size(), false);
    answer(nullptr, &reply, changed);
    announce(changed);
}
