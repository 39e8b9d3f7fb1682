/*
 * Brings windows forward through Qt alone. bringToFront first decides whether a modal dialog
 * stands in the way, then hands the dialog or the widget to activateNativeWindow together with its
 * own focus widget.
 */
#include "platform/WindowActivation.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace platform {

bool foregroundIsOurs()
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void activateNativeWindow(QWidget* window, QWidget* focus)
{
    if (window == nullptr) {
        return;
    }
    window->raise();
    window->activateWindow();
    // There is no handle until the native window has been created.
    if (QWindow* handle = window->windowHandle()) {
        handle->requestActivate();
    }
    // Raising and activating were asked for in any case; only the focus needs a visible, enabled
    // window.
    if (!window->isVisible() || !window->isEnabled()) {
        return;
    }
    if (focus != nullptr && focus->isVisible() && focus->isEnabled()) {
        focus->setFocus(Qt::ActiveWindowFocusReason);
    }
}

namespace {

// A modal dialog blocks the window when it is application-modal, or
// window-modal over that window.
bool blocks(const QWidget* modal, const QWidget* window)
{
    if (modal == nullptr || modal == window || !modal->isVisible()) {
        return false;
    }
    if (modal->windowModality() == Qt::ApplicationModal) {
        return true;
    }
    // Each ancestor's window is compared, so a dialog whose parent is a button in the window
    // blocks it, and so does one opened from another dialog of that window.
    for (const QWidget* parent = modal->parentWidget(); parent != nullptr;
         parent = parent->parentWidget()) {
        if (parent->window() == window) {
            return true;
        }
    }
    return false;
}

} // namespace

void bringToFront(QWidget* widget)
{
    if (widget == nullptr) {
        return;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (blocks(modal, widget->window())) {
        if (modal->isMinimized()) {
            modal->showNormal();
        }
        activateNativeWindow(modal, modal->focusWidget());
        return;
    }
    activateNativeWindow(widget, widget->focusWidget());
}

} // namespace platform
