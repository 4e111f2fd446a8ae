#include "console/popupcompleter.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include "logging/loggers.h"
#include "widgets/screen_fit.h"

PopupListWidget::PopupListWidget(QWidget *parent)
    : QListWidget(parent)
{
    // Tab must reach keyPressEvent instead of moving the focus on.
    setTabKeyNavigation(true);
}

PopupListWidget::~PopupListWidget()
{
    consoleLogger->trace("PopupListWidget destroyed");
}

QSize PopupListWidget::sizeHint() const
{
    consoleLogger->trace("PopupListWidget sizeHint called");

    // Rows are measured as the view lays them out (its own style options):
    // measured with bare options they come out shorter, and even two rows
    // would need a scroll bar.
    const QMargins margins = contentsMargins();
    const int frame = margins.top() + margins.bottom();
    int height = 0;
    for (int i = 0; i < count(); ++i) {
        const int rowHeight = sizeHintForRow(i);
        if (frame + height + rowHeight >= maximumHeight()) {
            return QSize(width() + margins.left() + margins.right()
                             + verticalScrollBar()->sizeHint().width(),
                         frame + height);
        }
        height += rowHeight;
    }
    return QSize(width() + margins.left() + margins.right(), frame + height);
}

void PopupListWidget::keyPressEvent(QKeyEvent *e)
{
    // The operator may go on typing a password while the popup has the keys.
    const QString text = e->text();
    consoleLogger->trace("PopupListWidget keyPressEvent called, e = {}",
                         !text.isEmpty() && text.at(0).isPrint() ? QStringLiteral("*") : text);

    if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Return) {
        if (QListWidgetItem *item = currentItem())
            emit itemActivated(item);
        return;
    }
    QAbstractItemView::keyPressEvent(e);
}

PopupCompleter::PopupCompleter(const QStringList &sl, QWidget *parent)
    : QDialog(parent, Qt::Popup)
{
    consoleLogger->trace("PopupCompleter called, sl = {}", sl.join(QStringLiteral(", ")));

    setModal(true);

    m_listWidget = new PopupListWidget();
    m_listWidget->setUniformItemSizes(true);
    m_listWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listWidget->setMaximumHeight(200);

    int widest = 0;
    for (const QString &text : sl) {
        auto *item = new QListWidgetItem(text);
        m_listWidget->addItem(item);
        const QFontMetrics metrics(item->font());
        widest = qMax(widest, metrics.horizontalAdvance(text + QStringLiteral("       ")));
    }
    m_listWidget->setFixedSize(widest + 300, m_listWidget->sizeHint().height());

    auto *layout = new QVBoxLayout();
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_listWidget);
    setLayout(layout);

    connect(m_listWidget, &QListWidget::itemActivated, this, &PopupCompleter::onItemActivated);
}

PopupCompleter::~PopupCompleter()
{
    consoleLogger->trace("PopupCompleter destroyed");
}

int PopupCompleter::exec(QTextEdit *edit)
{
    consoleLogger->trace("PopupCompleter exec called");

    // Below the cursor, or above it where the popup would pass the bottom
    // of the screen's available area; then moved inside that area, as every
    // window opens.
    adjustSize();
    const int h = height();
    const QRect r = edit->cursorRect();
    QPoint p = edit->mapToGlobal(r.bottomRight());
    QScreen *screen = QGuiApplication::screenAt(p);
    if (!screen)
        screen = edit->screen();
    if (p.y() + h > screen->availableGeometry().bottom() + 1) {
        p = edit->mapToGlobal(r.topRight());
        p.setY(p.y() - h);
    }
    move(p);
    screen_fit::moveInside(this, p);
    // Once shown, its frame is known and kept inside too.
    screen_fit::keepInside(this);
    setFocus(Qt::OtherFocusReason);
    return QDialog::exec();
}

void PopupCompleter::showEvent(QShowEvent *)
{
    consoleLogger->trace("PopupCompleter showEvent called");

    // The first row is current but not selected, so Tab or Return at once
    // chooses it while nothing looks picked yet.
    if (!m_listWidget->currentItem() && m_listWidget->count() > 0)
        m_listWidget->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    m_listWidget->setFocus(Qt::OtherFocusReason);
}

void PopupCompleter::onItemActivated(QListWidgetItem *item)
{
    consoleLogger->trace("PopupCompleter onItemActivated called, event = {}", item->text());

    m_selected = item->text();
    done(QDialog::Accepted);
}
