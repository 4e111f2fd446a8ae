#pragma once

#include <QDialog>
#include <QListWidget>
#include <QString>
#include <QStringList>

class QListWidgetItem;
class QTextEdit;

// The list of the completion popup: as tall as its rows up to its maximum
// height, and Tab chooses the current row like Return.
class PopupListWidget : public QListWidget
{
    Q_OBJECT

public:
    explicit PopupListWidget(QWidget *parent = nullptr);
    ~PopupListWidget() override;

    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent *e) override;
};

// The completion candidates popping up at a text cursor; the operator picks
// one with the keys or a double click, Escape or a click outside leaves.
class PopupCompleter : public QDialog
{
    Q_OBJECT

public:
    PopupCompleter(const QStringList &sl, QWidget *parent = nullptr);
    ~PopupCompleter() override;

    // Places the popup below the text cursor of `edit` (above it near the
    // bottom of the screen), inside the screen's available area, and runs
    // it; Accepted when a candidate was chosen.
    int exec(QTextEdit *edit);
    // The chosen candidate, empty until one is chosen.
    QString selected() const { return m_selected; }

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void onItemActivated(QListWidgetItem *item);

private:
    PopupListWidget *m_listWidget;
    QString m_selected;
};
