/*
 * Watches the shows and hides of the whole application, noting for a window shown over another
 * which window and widget were active, and activating them again when it hides. Both directions
 * decide in two steps: the state is captured during the event, then checked again from a zero
 * timer once the event has been handled. Activation is withheld where it would take the input from
 * another program, apart from the first window and the close of an active one.
 */
#include "app/WindowFocus.h"

#include "platform/WindowActivation.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace app {

namespace {

// Spontaneous events come from the window system, such as minimising or restoring, and are not the
// program's own shows. Popups, tool tips and similar types fail the type test. The widget is
// meaningful only when the result is true.
bool qualifies(QObject* watched, QEvent* event, QWidget*& widget)
{
    if ((event->type() != QEvent::Show && event->type() != QEvent::Hide) || event->spontaneous()
        || !watched->isWidgetType()) {
        return false;
    }
    widget = static_cast<QWidget*>(watched);
    const Qt::WindowType type = widget->windowType();
    return widget->isWindow() && (type == Qt::Window || type == Qt::Dialog)
        && !widget->testAttribute(Qt::WA_ShowWithoutActivating);
}

} // namespace

WindowFocus::WindowFocus(QObject* parent)
    : QObject(parent)
{
}

bool WindowFocus::eventFilter(QObject* watched, QEvent* event)
{
    QWidget* widget = nullptr;
    if (qualifies(watched, event, widget)) {
        if (event->type() == QEvent::Show) {
            shown(widget);
        } else {
            hidden(widget);
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowFocus::shown(QWidget* widget)
{
    // The first qualifying show uses up the flag, even if its activation is dropped later.
    const bool first = firstShow;
    firstShow = false;
    QWidget* previousWindow = QApplication::activeWindow();
    QWidget* previousFocus = QApplication::focusWidget();
    if (previousWindow != nullptr && previousWindow != widget) {
        // A widget that already has an entry is connected already, so repeated shows add no second
        // connection. Removal on destruction matters because the key is a bare address that a
        // later widget could reuse.
        if (!returns.contains(widget)) {
            connect(widget, &QObject::destroyed, this, [this, widget] { returns.remove(widget); });
        }
        returns.insert(widget, Entry{previousWindow, previousFocus});
    }
    const bool oursAtShow = platform::foregroundIsOurs();
    if (!first && !oursAtShow) {
        return;
    }
    // With the widget as context, the timer is dropped if the widget is destroyed, which keeps the
    // captured pointer valid.
    QTimer::singleShot(0, widget, [widget, first, oursAtShow] {
        if (!widget->isVisible() || widget->isMinimized()) {
            return;
        }
        // Another program took the input meanwhile: leave it there, except
        // for the program's first window over the program it started from.
        if (!platform::foregroundIsOurs() && !(first && !oursAtShow)) {
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal != widget && !first) {
            return;
        }
        // Only the first window gets here with a different modal dialog up; the dialog is
        // activated then, since it blocks input to the window.
        QWidget* target = modal != nullptr ? modal : widget;
        platform::activateNativeWindow(target, target->focusWidget());
    });
}

void WindowFocus::hidden(QWidget* widget)
{
    if (!platform::foregroundIsOurs()) {
        return;
    }
    const auto found = returns.constFind(widget);
    if (found == returns.constEnd()) {
        return;
    }
    const Entry entry = found.value();
    const bool wasActive = QApplication::activeWindow() == widget;
    QWidget* active = QApplication::activeWindow();
    // If some third window is active by now, the focus has moved on and is left there.
    if (entry.previousWindow.isNull()
        || !(active == nullptr || wasActive || active == entry.previousWindow.data())) {
        return;
    }
    QWidget* target = entry.previousWindow.data();
    QTimer::singleShot(0, target, [entry, wasActive] {
        QWidget* window = entry.previousWindow.data();
        if (window == nullptr || !window->isVisible() || window->isMinimized()) {
            return;
        }
        // Hiding the active window can itself hand the foreground to another program, so this test
        // applies only if the window was not active.
        if (!wasActive && !platform::foregroundIsOurs()) {
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal != window) {
            return;
        }
        // Where the program has moved the window's focus meanwhile (a dialog
        // step that ends by focusing its result), that choice stands.
        QWidget* moved = window->focusWidget();
        QWidget* focus = moved != nullptr && moved != entry.previousFocus ? moved : entry.previousFocus.data();
        platform::activateNativeWindow(window, focus);
    });
}

void installWindowFocus(QApplication* application)
{
    // A second filter would handle each show and hide twice, so a repeated call does nothing.
    if (application->findChild<WindowFocus*>(QStringLiteral("windowFocus"), Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    auto* filter = new WindowFocus(application);
    filter->setObjectName(QStringLiteral("windowFocus"));
    application->installEventFilter(filter);
}

} // namespace app
