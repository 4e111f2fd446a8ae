#pragma once

#include <QPoint>

class QWidget;

// Windows open inside the available area of a screen (the desktop without
// its task bars), so that none starts partly out of the operator's reach.
namespace screen_fit {

// Moves the shown window `window` so that its frame starts at `topLeft`, or
// as near to it as keeps the frame inside the available area of the screen
// that holds `topLeft` (the window's own screen when no screen does). A
// window larger than that area has its top left corner at the area's.
void moveInside(QWidget *window, const QPoint &topLeft);

// From now on, each time `window` has been shown it is moved inside its
// screen as moveInside does with its own position. Qt centres a dialog on
// its parent and keeps it on screen, but measures only part of the frame,
// so a dialog beside the screen's edge would stand out by its border.
void keepInside(QWidget *window);

} // namespace screen_fit
