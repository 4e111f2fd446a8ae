#include "regmap/modeltableip.h"

#include <QTimer>

#include <algorithm>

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
        // Emitted in the worker's thread, so both arrive queued, in the order
        // the worker executed the reads.
        connect(this->thread, &ps_thread::reg_read, this, &ModelTableIP::regReady);
        connect(this->thread, &ps_thread::replyErrorSignal, this,
                [this](const QString &command, int) {
                    // Only register reads matter here; other refused commands
                    // (a waveform upload is megabytes long) are not split.
                    if (!command.startsWith(QLatin1String("MEM:")))
                        return;
                    const QStringList parts = command.trimmed().split(QLatin1Char(':'));
                    if (parts.size() < 3 || parts.at(0) != QLatin1String("MEM")
                        || parts.at(2) != QLatin1String("R"))
                        return;
                    quint32 address = 0;
                    readAnswered(ModelIP::readWord(parts.at(1), address) ? &address : nullptr);
                });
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
    pendingReads.clear();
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
    // Reads of the word still pending were queued before the write and are
    // answered with the old word; those answers must not bring it back.
    const quint32 address = baseWord + offset;
    for (PendingRead &read : pendingReads) {
        if (read.address == address)
            read.beforeWrite = true;
    }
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
    if (!thread || !pendingReads.isEmpty())
        return;
    for (int i = 0; i < rows.size(); ++i) {
        thread->set_task(TASK_READ_REGISTER, addressText(i), rows.at(i)->typeWord());
        pendingReads.append({baseWord + rowOffsets.at(i), false});
    }
}

bool ModelTableIP::readAnswered(const quint32 *address)
{
    if (pendingReads.isEmpty())
        return true;
    if (!address) {
        pendingReads.removeFirst();
        return true;
    }
    // The worker answers its reads in order, so the reads in front of this
    // one have had their answers already, whether or not those named an
    // address. An address of no pending read is a late answer for a block
    // shown before.
    const auto found = std::find_if(pendingReads.begin(), pendingReads.end(),
                                    [address](const PendingRead &read) { return read.address == *address; });
    if (found == pendingReads.end())
        return true;
    const bool counts = !found->beforeWrite;
    pendingReads.erase(pendingReads.begin(), found + 1);
    return counts;
}

void ModelTableIP::regReady(QString reply)
{
    const QStringList parts = reply.split(QLatin1Char(':'));
    quint32 address = 0;
    if (parts.size() < 3 || !ModelIP::readWord(parts.at(1), address)) {
        readAnswered(nullptr);
        return;
    }
    if (!readAnswered(&address))
        return;

    const quint32 offset = address - baseWord;
    const auto found = rowsByOffset.constFind(offset);
    if (found == rowsByOffset.constEnd())
        return;
    const QString value = parts.at(2).toUpper();
    // Copies: a receiver of layoutChanged may choose another block.
    const RegisterRows current = rows;
    const QVector<int> matching = found.value();
    for (int i : matching) {
        current.at(i)->value = value;
        repliedOffsets.insert(offset);
        emit layoutChanged();
    }
}
