#include "chartview/WindowPlacement.h"

#include "chartview/WindowSizing.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace {

// Set while a window is shown and not yet on the screen with its frame.
const char* const placingProperty = "syqPlacing";

bool isPlacedWindow(const QWidget* widget)
{
    const Qt::WindowType type = widget->windowType();
    return widget->isWindow() && (type == Qt::Window || type == Qt::Dialog)
        && !widget->testAttribute(Qt::WA_DontShowOnScreen) && !widget->isMaximized() && !widget->isFullScreen();
}

QWidget* widgetOf(const QWindow* window)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* widget : windows) {
        if (widget->windowHandle() == window) {
            return widget;
        }
    }
    return nullptr;
}

} // namespace

WindowPlacement::WindowPlacement(QObject* parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("windowPlacement"));
}

bool WindowPlacement::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show) {
        // Sent before the window is mapped: placed now, it appears in place.
        auto* window = qobject_cast<QWidget*>(watched);
        if (window != nullptr && isPlacedWindow(window)) {
            keepWindowOnScreen(window);
            window->setProperty(placingProperty, true);
        }
        return false;
    }
    if (event->type() == QEvent::Expose && watched->isWindowType()) {
        auto* handle = static_cast<QWindow*>(watched);
        QWidget* window = handle->isExposed() ? widgetOf(handle) : nullptr;
        if (window != nullptr && window->property(placingProperty).toBool()) {
            window->setProperty(placingProperty, QVariant());
            if (isPlacedWindow(window)) {
                keepWindowOnScreen(window);
            }
        }
    }
    return false;
}
