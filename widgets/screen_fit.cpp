#include "widgets/screen_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace screen_fit {

namespace {

// The start of a span of `length` that lies inside [low, high) as near to
// `wanted` as it can; `low` when the span is longer than the room.
int startInside(int wanted, int length, int low, int high)
{
    return std::max(low, std::min(wanted, high - length));
}

class ShownFilter : public QObject
{
public:
    explicit ShownFilter(QWidget *window)
        : QObject(window)
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Sent once the window is shown and Qt has placed it.
        if (event->type() == QEvent::ShowToParent) {
            auto *window = static_cast<QWidget *>(watched);
            moveInside(window, window->pos());
        }
        return false;
    }
};

} // namespace

void moveInside(QWidget *window, const QPoint &topLeft)
{
    QScreen *screen = QGuiApplication::screenAt(topLeft);
    if (!screen)
        screen = window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize frame = window->frameGeometry().size();
    const QPoint inside(startInside(topLeft.x(), frame.width(), area.left(), area.right() + 1),
                        startInside(topLeft.y(), frame.height(), area.top(), area.bottom() + 1));
    if (inside != window->pos())
        window->move(inside);
}

void keepInside(QWidget *window)
{
    window->installEventFilter(new ShownFilter(window));
}

} // namespace screen_fit
