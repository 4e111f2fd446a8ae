/*
 * Shows the release history compiled into the program as read-only plain text, and scrolls to its
 * end so the newest entries are in view.
 */
#include "app/changelog.h"
#include "ui_changelog.h"

#include "app/sw_changelog.h"
#include "logging/loggers.h"

#include <QScrollBar>
#include <QTextCursor>

ChangeLog::ChangeLog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::ChangeLog)
{
    ui->setupUi(this);
    // The embedded bytes are decoded as UTF-8 and shown as plain text, so any markup characters
    // appear literally.
    ui->textBrowser->setPlainText(QString::fromUtf8(SW_CHANGELOG));
    ui->textBrowser->verticalScrollBar()->setValue(ui->textBrowser->verticalScrollBar()->maximum());
    changeLogLogger->info("ChangeLog initialized");
}

ChangeLog::~ChangeLog()
{
    delete ui;
    changeLogLogger->info("ChangeLog destroyed");
}

void ChangeLog::onScrollbarLimitsChanged()
{
    changeLogLogger->trace("onScrollbarLimitsChanged called");
    // Putting the cursor at the end and making it visible reaches the last line whatever the
    // scroll range has become.
    ui->textBrowser->moveCursor(QTextCursor::End, QTextCursor::MoveAnchor);
    ui->textBrowser->ensureCursorVisible();
}
