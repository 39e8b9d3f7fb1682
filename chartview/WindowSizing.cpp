#include "chartview/WindowSizing.h"

#include "chartview/PlateScale.h"

#include <QApplication>
#include <QMargins>
#include <QRect>
#include <QScreen>
#include <QStyle>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

// Room for the desktop's frame round a window sized to the screen: a title
// bar of some 50 pixels on common window managers, and thin borders.
const QSize frameRoom(16, 64);

// Where keepWindowOnScreen last put a window's client area.
const char* const placedAtProperty = "syqPlacedAt";

QScreen* screenOf(const QWidget* window)
{
    return window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
}

// The frame the desktop will put around a window not yet on the screen: the
// frame of a shown window, else the room resizeWindowToScreen leaves (most
// of it for the title bar).
QMargins expectedFrame(const QWidget* window)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget* other : windows) {
        const QWindow* handle = other->windowHandle();
        if (other != window && other->isVisible() && handle != nullptr && handle->isExposed() && !handle->frameMargins().isNull()) {
            return handle->frameMargins();
        }
    }
    return {frameRoom.width() / 2, frameRoom.height() - frameRoom.width() / 2, frameRoom.width() / 2,
            frameRoom.width() / 2};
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

namespace {

// Puts the window's frame inside its screen's available area; a window not
// yet on the screen goes to the middle of the area first when centreNew is
// set and nobody else gave it a place.
void placeOnScreen(QWidget* window, bool centreNew)
{
    QScreen* screen = screenOf(window);
    if (screen == nullptr) {
        return;
    }
    const QRect available = screen->availableGeometry();
    const QWindow* handle = window->windowHandle();
    const bool framed = window->isVisible() && handle != nullptr && handle->isExposed();
    const QMargins frame = framed ? handle->frameMargins() : expectedFrame(window);
    const QRect client = window->geometry();
    const QSize outer = client.size().grownBy(frame);
    QPoint place = client.topLeft() - QPoint(frame.left(), frame.top());
    // A window not yet on the screen goes to the middle of the area, unless
    // it was given a place of its own (a dialog over its parent).
    const QVariant ownPlace = window->property(placedAtProperty);
    const bool placedByOthers = window->testAttribute(Qt::WA_Moved)
        && (!ownPlace.isValid() || ownPlace.toPoint() != client.topLeft());
    if (centreNew && !framed && !placedByOthers) {
        place = available.topLeft()
                + QPoint(std::max(0, (available.width() - outer.width()) / 2),
                        std::max(0, (available.height() - outer.height()) / 2));
    }
    place.setX(std::clamp(place.x(), available.left(), std::max(available.left(), available.right() + 1 - outer.width())));
    place.setY(std::clamp(place.y(), available.top(), std::max(available.top(), available.bottom() + 1 - outer.height())));
    const QPoint clientPlace = place + QPoint(frame.left(), frame.top());
    if (clientPlace != client.topLeft() || (centreNew && !window->testAttribute(Qt::WA_Moved))) {
        // The client area's place, which means the same before and after
        // the desktop has put its frame around the window.
        window->setGeometry(QRect(clientPlace, client.size()));
    }
    window->setProperty(placedAtProperty, clientPlace);
}

} // namespace

bool standsWherePlaced(const QWidget* window)
{
    const QVariant place = window->property(placedAtProperty);
    return place.isValid() && place.toPoint() == window->geometry().topLeft();
}

void keepWindowOnScreen(QWidget* window)
{
    placeOnScreen(window, true);
}

void pullWindowOnScreen(QWidget* window)
{
    placeOnScreen(window, false);
}

void keepDialogOverParent(QWidget* dialog)
{
    const QWindow* handle = dialog->windowHandle();
    if (handle != nullptr && !handle->isExposed() && handle->frameMargins().isNull()) {
        // Qt's place is the frame's; with no frame known yet Qt put the
        // client area there, a title bar's height too high.
        const QMargins frame = expectedFrame(dialog);
        dialog->setGeometry(dialog->geometry().translated(frame.left(), frame.top()));
    }
    placeOnScreen(dialog, false);
}

void centreDialogOverParent(QWidget* dialog)
{
    const QWidget* parent = dialog->parentWidget() != nullptr ? dialog->parentWidget()->window() : nullptr;
    if (parent == nullptr) {
        return;
    }
    const QWindow* handle = dialog->windowHandle();
    const bool framed = handle != nullptr && handle->isExposed() && !handle->frameMargins().isNull();
    const QMargins frame = framed ? handle->frameMargins() : expectedFrame(dialog);
    const QSize outer = dialog->size().grownBy(frame);
    const QRect around = parent->frameGeometry();
    const QPoint corner = around.topLeft()
        + QPoint((around.width() - outer.width()) / 2, (around.height() - outer.height()) / 2);
    dialog->setGeometry(QRect(corner + QPoint(frame.left(), frame.top()), dialog->size()));
    placeOnScreen(dialog, false);
    dialog->setAttribute(Qt::WA_Moved, false);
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
