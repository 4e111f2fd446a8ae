#ifndef CHANGELOG_H
#define CHANGELOG_H

#include <QDialog>

namespace Ui {
class ChangeLog;
}

// Read-only window with the release history of the program.
class ChangeLog : public QDialog
{
    Q_OBJECT

public:
    explicit ChangeLog(QWidget* parent = nullptr);
    ~ChangeLog() override;

public slots:
    void onScrollbarLimitsChanged();

private:
    Ui::ChangeLog* ui;
};

#endif // CHANGELOG_H
