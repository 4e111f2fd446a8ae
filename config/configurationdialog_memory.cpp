// The File tab: the memory table of the connected model series, its
// privilege rules and password, and memory files.

#include "config/configurationdialog.h"

#include "widgets/prompts.h"
#include "config/memory_map.h"
#include "device/document_file.h"
#include "device/ps_task.h"
#include "device/ps_thread.h"
#include "logging/loggers.h"
#include "ui_configurationdialog.h"
#include "widgets/worker_state.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTextStream>

namespace {

QString cellText(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->data(Qt::DisplayRole).toString() : QString();
}

void setCellText(QTableWidget *table, int row, int column, const QString &text)
{
    QTableWidgetItem *item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem();
        table->setItem(row, column, item);
    }
    item->setData(Qt::DisplayRole, text);
}

} // namespace

void ConfigurationDialog::refresh_table_parameters()
{
    configurationDialogLogger->trace("refresh_table_parameters called");
    ui->refresh_button->setEnabled(false);
    ui->save_in_ps_memory_button->setEnabled(false);
    ui->progressBar->setRange(0, 0);

    const ps_data data = worker_state::snapshot(psThread);
    const memory_map::Series series = memory_map::seriesForModel(data.model);
    switch (series) {
    case memory_map::Series::Telu:
        ps_mem_table = ui->table_TELU_series;
        break;
    case memory_map::Series::KorvMx3t4:
        ps_mem_table = ui->table_KORVMX_3T4_series;
        break;
    case memory_map::Series::KorvMx:
        ps_mem_table = ui->table_korvMX_series;
        break;
    }
    ui->stackedWidget_table->setCurrentIndex(static_cast<int>(series));

    for (int row = 0; row < ps_mem_table->rowCount(); ++row) {
        if (!cellText(ps_mem_table, row, 0).contains(QLatin1String("reserved")) && psThread)
            psThread->set_task(TASK_READ_MEMORY_CELL, QString::number(row));
        ui->progressBar->show();
    }

    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(0);
    ui->progressBar->show();
    ui->refresh_button->setEnabled(true);
    ui->save_in_ps_memory_button->setEnabled(true);
}

void ConfigurationDialog::read_mem_field(int index)
{
    configurationDialogLogger->trace("read_mem_field called, index = {}", index);
    if (!ps_mem_table) {
        configurationDialogLogger->debug("ps_mem_table is nullptr");
        return;
    }
    const ps_data data = worker_state::snapshot(psThread);
    if (index < 0 || index >= ps_mem_table->rowCount() || index >= data.mem_values.size())
        return;
    ps_mem_table->setItem(index, 1, new QTableWidgetItem(data.mem_values.at(index)));
}

void ConfigurationDialog::on_save_in_ps_memory_button_clicked()
{
    configurationDialogLogger->trace("on_save_in_ps_memory_button_clicked called");
    if (!ps_mem_table)
        return;
    ui->refresh_button->setEnabled(false);
    ui->save_in_ps_memory_button->setEnabled(false);
    ui->progressBar->setRange(0, 0);

    const ps_data data = worker_state::snapshot(psThread);
    privilegeLevel = memory_map::privilegeLevel(data.privileges);

    int writes = 0;
    for (int row = 0; row < ps_mem_table->rowCount(); ++row) {
        const QString caption = cellText(ps_mem_table, row, 0);
        const QString value = cellText(ps_mem_table, row, 1);
        const bool changed = row >= data.mem_values.size() || value != data.mem_values.at(row);
        if (value.isEmpty())
            continue;
        if (changed && memory_map::isWritable(caption, privilegeLevel)) {
            if (psThread)
                psThread->set_task(TASK_WRITE_MEMORY_CELL, QString::number(row), value);
            configurationDialogLogger->debug("Privileges level {}", privilegeLevel);
            ++writes;
        }
        ui->progressBar->show();
    }

    ui->refresh_button->setEnabled(true);
    ui->save_in_ps_memory_button->setEnabled(true);
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(0);
    ui->progressBar->show();

    if (writes != 0 && psThread) {
        psThread->set_task(TASK_SAVE_MEMORY);
        psThread->set_task(TASK_SYNC);
    }
}

void ConfigurationDialog::on_clear_table_button_clicked()
{
    configurationDialogLogger->trace("on_clear_table_button_clicked called");
    if (!ps_mem_table)
        return;
    for (int row = 0; row < ps_mem_table->rowCount(); ++row)
        setCellText(ps_mem_table, row, 1, QString());
}

void ConfigurationDialog::write_access(ps_data data)
{
    configurationDialogLogger->trace("write_access called");
    const bool local = isLocalControl(data);
    ui->label_information->setText(
        local ? QStringLiteral("The Power Unit is in LOCAL mode -> Save is NOT permitted") : QString());
    ui->save_ID_button->setEnabled(!local);
    ui->save_interlocks_limits_button->setEnabled(!local);
    ui->save_in_ps_memory_button->setEnabled(!local);
    ui->save_PID_button->setEnabled(!local);
}

void ConfigurationDialog::on_set_password_button_clicked()
{
    configurationDialogLogger->trace("on_set_password_button_clicked called");
    bool accepted = false;
    // The typed text is the supply's password: it is handed to the worker
    // and never logged or shown.
    const QString password = prompts::getText(this, tr("Set Password"), tr("Password:"),
                                                     QLineEdit::Password, &accepted);
    configurationDialogLogger->debug("Password dialog accepted = {}", accepted);
    if (!accepted || password.isEmpty() || !psThread)
        return;
    psThread->set_task(TASK_SET_PASSWORD, password);
    psThread->set_task(TASK_READ_PRIVILEGES);
}

void ConfigurationDialog::password_set_slot(int error)
{
    configurationDialogLogger->trace("password_set_slot called");
    if (error != 0)
        message_box::warning(this, QStringLiteral("Password info"), QStringLiteral("Wrong Password"));
    else
        message_box::information(this, QStringLiteral("Password info"),
                                    QStringLiteral("Password Accepted"));
}

void ConfigurationDialog::update_privileges_visualization()
{
    configurationDialogLogger->trace("update_privileges_visualization called");
    const ps_data data = worker_state::snapshot(psThread);
    ui->lineEdit_privileges->setText(data.privileges);
    privilegeLevel = memory_map::privilegeLevel(data.privileges);

    if (ps_mem_table) {
        const int rows = ps_mem_table->rowCount();
        for (int row = 0; row < rows; ++row) {
            const QString caption = cellText(ps_mem_table, row, 0);
            configurationDialogLogger->debug("Descriptor {}", caption);
            configurationDialogLogger->debug("Table len {}", rows);
            QTableWidgetItem *valueItem = ps_mem_table->item(row, 1);
            if (!valueItem) {
                valueItem = new QTableWidgetItem();
                ps_mem_table->setItem(row, 1, valueItem);
            }
            QTableWidgetItem *captionItem = ps_mem_table->item(row, 0);
            const bool writable = memory_map::isWritable(caption, privilegeLevel);
            valueItem->setFlags(writable ? (Qt::ItemIsEnabled | Qt::ItemIsEditable) : Qt::ItemIsEnabled);
            const QBrush &brush = writable ? editableBrush : lockedBrush;
            valueItem->setBackground(brush);
            if (captionItem)
                captionItem->setBackground(brush);
        }
    }

    switch (privilegeLevel) {
    case 0:
        ui->tabWidget->setTabEnabled(1, false);
        ui->tabWidget->setTabEnabled(2, false);
        ui->tabWidget->removeTab(4);
        break;
    case 1:
        ui->tabWidget->setTabEnabled(1, true);
        ui->tabWidget->setTabEnabled(2, true);
        ui->tabWidget->removeTab(4);
        break;
    default:
        ui->tabWidget->setTabEnabled(1, true);
        ui->tabWidget->setTabEnabled(2, true);
        if (ui->tabWidget->count() == 4) {
            ui->tabWidget->addTab(ui->tabDebug, tr("Debug"));
            ui->tabWidget->setTabEnabled(4, true);
        }
        break;
    }
}

void ConfigurationDialog::on_save_to_file_button_clicked()
{
    configurationDialogLogger->trace("on_save_to_file_button_clicked called");
    if (!ps_mem_table)
        return;
    const QString fileName = prompts::getSaveFileName(
        this, tr("Save to PS Memory File"), QStringLiteral(".."), tr("PS Memory File (*.psm)"));
    if (fileName.isEmpty())
        return;

    QByteArray text;
    {
        // No encoding is set: the file is in the system's locale encoding.
        QTextStream out(&text, QIODevice::WriteOnly);
        for (int row = 0; row < ps_mem_table->rowCount(); ++row) {
            QString value = cellText(ps_mem_table, row, 1);
            // One line per row: a line break inside a value (a supply may
            // answer so) would end the row early and set other rows when the
            // file is loaded again.
            if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'))) {
                value.remove(QLatin1Char('\r'));
                value.remove(QLatin1Char('\n'));
                configurationDialogLogger->warn("The value of row {} holds line breaks; they are left out of {}",
                                                row, fileName);
            }
            out << row << ':' << value << '\n';
        }
    }
    // Written as a whole or not at all: a failed save never leaves a
    // truncated memory file.
    const document_file::Result written = document_file::write(fileName, text, true);
    if (!written.ok()) {
        configurationDialogLogger->error("Cannot save the memory file {}: {}", fileName, written.reason);
        message_box::warning(this, tr("Save to PS Memory File"),
                                tr("Cannot save the file %1: %2").arg(fileName, written.reason));
    }
}

void ConfigurationDialog::on_load_from_file_button_clicked()
{
    configurationDialogLogger->trace("on_load_from_file_button_clicked called");
    if (!ps_mem_table)
        return;
    const QString fileName = prompts::getOpenFileName(
        this, QStringLiteral("Load form PS Memory File"), psmPath, tr("PS Memory File (*.psm)"));
    if (fileName.isEmpty())
        return;

    // A memory file is a few kilobytes; anything far larger is refused at
    // once rather than read into memory.
    QByteArray bytes;
    const document_file::Result read = document_file::read(fileName, document_file::MAX_DOCUMENT_BYTES, &bytes);
    if (!read.ok()) {
        configurationDialogLogger->error("Cannot open the memory file {}: {}", fileName, read.reason);
        message_box::warning(this, QStringLiteral("Load form PS Memory File"),
                                tr("Cannot open the file %1: %2").arg(fileName, read.reason));
        return;
    }

    // Lines whose row is no row of the table, by their number in the file.
    QList<int> skipped;
    // No encoding is set: the file is read in the system's locale encoding.
    QString text = QTextStream(bytes).readAll();
    // Stray NUL characters are not part of a value.
    text.remove(QChar(0));
    // A file written on any platform loads: a carriage return alone ends a
    // line as a CR LF or a line feed does, or its rows would run into the
    // value of the first.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    const QVector<QStringRef> lines = text.splitRef(lineEnd);
    for (int lineNumber = 1; lineNumber <= lines.size(); ++lineNumber) {
        const QString line = lines.at(lineNumber - 1).toString();
        if (line.isEmpty())
            continue;

        const int colon = line.indexOf(QLatin1Char(':'));
        bool isNumber = false;
        const int row = line.left(colon).toInt(&isNumber, 10);
        // A row that is no number is a bad line like one out of range: taken
        // as row 0 it would overwrite the firmware ID cell.
        if (!isNumber || row < 0 || row >= ps_mem_table->rowCount()) {
            skipped << lineNumber;
            continue;
        }
        // The value is everything after the first ":", so values that hold
        // ":" themselves (MAC addresses) come back whole. A row without a
        // value keeps what it holds.
        const QString value = colon < 0 ? QString() : line.mid(colon + 1);
        if (!value.isEmpty())
            setCellText(ps_mem_table, row, 1, value);
    }
    psmPath = QFileInfo(fileName).filePath();

    if (!skipped.isEmpty()) {
        constexpr int SHOWN = 10;
        QStringList numbers;
        for (int i = 0; i < skipped.size() && i < SHOWN; ++i)
            numbers << QString::number(skipped.at(i));
        if (skipped.size() > SHOWN)
            numbers << QStringLiteral("...");
        // One substitution for all four: a file name holding "%3" stays as it is.
        const QString text =
            tr("Skipped %1 line(s) of %2 whose row is not a row of the memory table (0 to %3): "
               "line(s) %4.")
                .arg(QString::number(skipped.size()), fileName,
                     QString::number(ps_mem_table->rowCount() - 1),
                     numbers.join(QStringLiteral(", ")));
        configurationDialogLogger->warn("{}", text);
        message_box::warning(this, QStringLiteral("Load form PS Memory File"), text);
    }
}
