#include "chartview/WindowSizing.h"

#include "chartview/PlateScale.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// Room left beside a window for the desktop's frame around it.
const QSize frameRoom(16, 48);

QScreen* screenOf(const QWidget* window)
{
    return window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
}

} // namespace

void resizeWindowToScreen(QWidget* window, QSize preferred)
{
    QScreen* screen = screenOf(window);
    if (screen == nullptr) {
        window->resize(preferred);
        return;
    }
    const QSize available = screen->availableGeometry().size() - frameRoom;
    window->resize(preferred.boundedTo(available));
}

void keepWindowOnScreen(QWidget* window)
{
    QScreen* screen = screenOf(window);
    if (screen == nullptr) {
        return;
    }
    const QRect available = screen->availableGeometry();
    // Before the window is shown its frame is unknown: the room resizeWindowToScreen leaves for it.
    const QRect frame = window->isVisible() ? window->frameGeometry() : QRect(window->pos(), window->size() + frameRoom);
    QPoint place = frame.topLeft();
    if (!window->isVisible()) {
        place = available.topLeft()
                + QPoint(std::max(0, (available.width() - frame.width()) / 2),
                        std::max(0, (available.height() - frame.height()) / 2));
    }
    place.setX(std::clamp(place.x(), available.left(), std::max(available.left(), available.right() + 1 - frame.width())));
    place.setY(std::clamp(place.y(), available.top(), std::max(available.top(), available.bottom() + 1 - frame.height())));
    if (place != frame.topLeft() || !window->isVisible()) {
        window->move(place);
    }
}

void resizeWindowForPlate(QWidget* window, QSize preferred, int extra)
{
    const int plate = static_cast<int>(std::ceil(windowPlateScale(window) * plateMetrics().totalWidth));
    const int needed = extra + plate + window->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 40;
    preferred.setWidth(std::max(preferred.width(), needed));
    resizeWindowToScreen(window, preferred);
}

void installMouseButtonHandle(QWidget*)
{
    // The handle answers messages of the Windows accessibility bridge only;
    // no other platform sends them.
}
