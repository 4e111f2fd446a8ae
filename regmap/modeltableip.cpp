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

// A register address as the supply is asked for it: "0X" and the lower-case
// hexadecimal word.
QString wordText(quint32 word)
{
    return ModelTableIP::tr("0X") + QString::number(word, 16);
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
    shownBlock = index >= 0 && index < BlockCount ? index : -1;
    rows = RegisterRows();
    base_address.clear();
    repliedOffsets.clear();
    rowKnown.clear();
    readTrouble.clear();
    editNotes.clear();
    // Reads queued before stay in the list: the worker still answers them,
    // ahead of any read of the new rows. Those of the block shown again
    // fill its new rows, whichever blocks were chosen in between, so the
    // writes they must not undo are kept as long as any of them waits.
    if (pendingReads.isEmpty())
        fieldWrites.clear();
    ++blockGeneration;
    rowOffsets.clear();
    rowsByOffset.clear();
    if (shownBlock >= 0) {
        rows = (this->*builders[shownBlock])();
        rowOffsets.reserve(rows.size());
        for (int i = 0; i < rows.size(); ++i) {
            rowOffsets.append(ModelIP::wordOf(rows.at(i)->offset));
            rowsByOffset[rowOffsets.last()].append(i);
        }
        rowKnown.fill(false, rows.size());
        timer->start(PollIntervalMs);
    }
    baseWord = ModelIP::wordOf(base_address);
    endResetModel();
    emit editStatusChanged(QString());
}

QString ModelTableIP::baseAddress() const
{
    return base_address;
}

QString ModelTableIP::addressText(int row) const
{
    return wordText(baseWord + rowOffsets.at(row));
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
    if (!validRow(index))
        return QVariant();
    if (role == Qt::ToolTipRole && index.column() == ValueColumn) {
        const auto note = editNotes.constFind(index.row());
        if (note != editNotes.constEnd())
            return note.value();
        if (rowKnown.at(index.row()))
            return QVariant();
        return readTrouble.value(rowOffsets.at(index.row()), tr("Not read yet."));
    }
    if (role != Qt::DisplayRole)
        return QVariant();
    const ModelIP &row = *rows.at(index.row());
    switch (index.column()) {
    case NameColumn:
        return row.shownName();
    case ValueColumn:
        return rowKnown.at(index.row()) ? row.shownValue() : QString();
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

QString ModelTableIP::plainName(int row) const
{
    const QString name = rows.at(row)->shownName();
    return name.startsWith(ModelIP::FieldPrefix) ? name.mid(ModelIP::FieldPrefix.size()) : name;
}

QString ModelTableIP::whyNoWord(int row) const
{
    const quint32 offset = rowOffsets.at(row);
    if (!repliedOffsets.contains(offset)) {
        const auto trouble = readTrouble.constFind(offset);
        if (trouble != readTrouble.constEnd())
            return trouble.value();
        return tr("the register %1 has not been read yet; edit it again once its value shows.")
            .arg(addressText(row));
    }
    quint32 word = 0;
    if (!ModelIP::readWord(rows.at(row)->value, word))
        return tr("the register %1 reads %2, which is no word to set a field in.")
            .arg(addressText(row), rows.at(row)->value);
    return QString();
}

bool ModelTableIP::refuseEdit(int row, const QString &why)
{
    const QString text = tr("%1 not written: %2").arg(plainName(row), why);
    editNotes.insert(row, text);
    emit editStatusChanged(text);
    return false;
}

bool ModelTableIP::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!validRow(index) || role != Qt::EditRole || index.column() != ValueColumn)
        return false;
    const int r = index.row();
    const std::shared_ptr<ModelIP> row = rows.at(r);
    if (!row->editable)
        return false;
    const QString typed = value.toString();
    if (breaksLine(typed))
        return refuseEdit(r, tr("the value holds a line break or a NUL character."));

    const quint32 offset = rowOffsets.at(r);
    if (row->isField()) {
        // A field is merged into the word as last read; until the word has
        // been read there is nothing to merge into, and every other bit of
        // the word would be cleared. The edit is dropped, not kept for
        // later: the operator decides again once the word shows.
        const QString why = whyNoWord(r);
        if (!why.isEmpty())
            return refuseEdit(r, why);
    }

    const QString sent = row->valueToSend(typed);
    if (thread)
        thread->set_task(TASK_WRITE_REGISTER, addressText(r), row->typeWord(), sent);
    editNotes.remove(r);
    emit editStatusChanged(QString());

    if (!row->isField()) {
        row->value = typed;
        rowKnown[r] = true;
        emit dataChanged(index, index, {});
        return true;
    }
    // Every row of the word now holds the word as written, so the next edit
    // of any of its fields merges into it rather than into the old reply.
    // Reads still pending were queued before the write and are answered
    // with the old word; those answers must not bring it back.
    fieldWrites.insert(baseWord + offset, readsQueued);
    const QString word = sent.toUpper();
    for (int i : rowsByOffset.value(offset)) {
        rows.at(i)->value = word;
        rowKnown[i] = true;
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
    // Reads still waiting, of this block or of one chosen before, are ahead
    // of any round queued now: the round waits for the next period after
    // their answers. A block chosen again takes the answers of its reads
    // already queued instead.
    if (!pendingReads.isEmpty())
        return;
    for (int i = 0; i < rows.size(); ++i) {
        thread->set_task(TASK_READ_REGISTER, addressText(i), rows.at(i)->typeWord());
        pendingReads.append({baseWord + rowOffsets.at(i), ++readsQueued, shownBlock});
    }
}

bool ModelTableIP::settleRead(const QString &asked, quint64 &seq)
{
    if (pendingReads.isEmpty())
        return false;
    int settled = 0;
    quint32 address = 0;
    if (ModelIP::readWord(asked, address) && pendingReads.first().address != address) {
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
    return read.block == shownBlock;
}

void ModelTableIP::answer(const reg_answer &a, QVector<bool> &changed)
{
    quint64 seq = 0;
    const bool settled = settleRead(a.address, seq);
    // When the read asked for a word of the rows shown (no other block
    // shares its address), why it brings no value is kept for the operator.
    quint32 asked = 0;
    const bool askedHere = ModelIP::readWord(a.address, asked) && !rows.isEmpty()
                           && rowsByOffset.contains(asked - baseWord);
    if (a.error != 0) {
        if (askedHere)
            readTrouble.insert(asked - baseWord,
                               a.error > 0
                                   ? tr("the supply refused to read the register %1 (error %2).")
                                         .arg(wordText(asked))
                                         .arg(a.error)
                                   : tr("the supply gave no usable reply to the read of the "
                                        "register %1.")
                                         .arg(wordText(asked)));
        return;
    }
    // The address the reply names decides which rows take its value and
    // whether it is the word from before a field write.
    const QStringList parts = a.reply.split(QLatin1Char(':'));
    quint32 address = 0;
    const bool named = parts.size() >= 3 && ModelIP::readWord(parts.at(1), address);
    if (askedHere && (!named || address != asked))
        readTrouble.insert(asked - baseWord,
                           tr("the supply's reply to the read of the register %1 names %2, "
                              "so its value is not known.")
                               .arg(wordText(asked), named ? parts.at(1) : tr("no register")));
    if (!named)
        return;
    const auto written = fieldWrites.constFind(address);
    if (written != fieldWrites.constEnd() && (!settled || seq <= written.value()))
        return;

    const quint32 offset = address - baseWord;
    const auto found = rowsByOffset.constFind(offset);
    if (found == rowsByOffset.constEnd())
        return;
    repliedOffsets.insert(offset);
    readTrouble.remove(offset);
    const QString value = parts.at(2).toUpper();
    for (int i : found.value()) {
        QString &stored = rows.at(i)->value;
        if (stored == value && rowKnown.at(i))
            continue;
        stored = value;
        rowKnown[i] = true;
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
        answer(a, changed);
    announce(changed);
}
