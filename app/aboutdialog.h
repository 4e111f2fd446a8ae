#ifndef ABOUTDIALOG_H
#define ABOUTDIALOG_H

#include <QDialog>
#include <QString>

namespace Ui {
class AboutDialog;
}

// Read-only window with the product name and version, the maker's notices,
// the supported models and the licence.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

    // The composed HTML text as handed to the browser.
    const QString& html() const { return aboutText; }

private:
    Ui::AboutDialog* ui;
    QString aboutText;
};

#endif // ABOUTDIALOG_H
