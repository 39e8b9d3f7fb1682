#include "chartview/WindowPlacement.h"

#include "chartview/WindowSizing.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QVariant>
#include <QWidget>
#include <QWindow>

namespace {

// Set while a window is shown and not yet on the screen with its frame: who
// gives it its place.
const char* const placingProperty = "syqPlacing";

enum class Placing { onScreen = 1, overParent = 2 };

bool isPlacedWindow(const QWidget* widget)
{
    const Qt::WindowType type = widget->windowType();
    return widget->isWindow() && (type == Qt::Window || type == Qt::Dialog)
        && !widget->testAttribute(Qt::WA_DontShowOnScreen) && !widget->isMaximized() && !widget->isFullScreen();
}

// A dialog of a window that nobody gave a place: Qt puts it over its parent,
// on the parent's screen, in the dialog's own Show handling.
bool placedByQt(const QWidget* window)
{
    return qobject_cast<const QDialog*>(window) != nullptr && window->parentWidget() != nullptr
        && !window->testAttribute(Qt::WA_Moved);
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

Placing placingOf(const QWidget* window)
{
    return static_cast<Placing>(window->property(placingProperty).toInt());
}

// Set on a shown dialog that Qt put over its parent: the places of its client
// area that it was given since it was shown, the latest last. The desktop
// may report an earlier one after a later one was asked for.
const char* const givenPlacesProperty = "syqGivenPlaces";
constexpr qsizetype keptPlaces = 8;

// Records where the dialog was just put; a new showing starts a new record.
void recordGivenPlace(QWidget* dialog, bool newShowing)
{
    QVariantList places = newShowing ? QVariantList() : dialog->property(givenPlacesProperty).toList();
    places.append(dialog->geometry().topLeft());
    if (places.size() > keptPlaces) {
        places.removeFirst();
    }
    dialog->setProperty(givenPlacesProperty, places);
}

// Whether the dialog is at one of the places it was given (rather than
// where the user moved it).
bool atGivenPlace(const QWidget* dialog)
{
    return dialog->property(givenPlacesProperty).toList().contains(QVariant(dialog->geometry().topLeft()));
}

// Keeps a dialog that Qt put over its parent there, inside the screen. Once
// it is framed it is put over its parent afresh: where the desktop reports
// a dialog while framing it (the frame's corner, say) is not a place it
// chose. Like Qt, it leaves the dialog without a place of its own, so that
// its next showing is over its parent again.
void keepOverParent(QWidget* window, bool framed)
{
    if (framed) {
        centreDialogOverParent(window);
    } else {
        keepDialogOverParent(window);
    }
    window->setAttribute(Qt::WA_Moved, false);
    recordGivenPlace(window, !framed);
}

// Qt puts a dialog over its parent where Qt has the parent at that moment,
// which may be a place the desktop has already left: a window that the
// program just grew and moved back onto the screen is reported at the grown
// size first, still at its old place, and only then where it was put. When
// the parent is reported where it was put, a dialog still at a place it was
// given goes over it again (one the user moved stays where it is).
void followParent(const QWidget* moved)
{
    if (!standsWherePlaced(moved)) {
        return;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* dialog : windows) {
        if (!dialog->property(givenPlacesProperty).isValid() || dialog->parentWidget() == nullptr
            || dialog->parentWidget()->window() != moved) {
            continue;
        }
        if (!dialog->isVisible() || !atGivenPlace(dialog)) {
            dialog->setProperty(givenPlacesProperty, QVariant());
            continue;
        }
        centreDialogOverParent(dialog);
        recordGivenPlace(dialog, false);
    }
}

} // namespace

WindowPlacement::WindowPlacement(QObject* parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("windowPlacement"));
}

bool WindowPlacement::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->isWindow()) {
        followParent(static_cast<QWidget*>(watched));
        return false;
    }
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        // Sent before the window is mapped: placed now, it appears in place.
        auto* window = static_cast<QWidget*>(watched);
        if (isPlacedWindow(window)) {
            const bool overParent = placedByQt(window);
            if (!overParent) {
                keepWindowOnScreen(window);
            }
            window->setProperty(placingProperty, static_cast<int>(overParent ? Placing::overParent : Placing::onScreen));
        }
        return false;
    }
    if (event->type() == QEvent::Show && watched->isWindowType()) {
        // The native window's Show follows the widget's own Show handling
        // (where Qt put the dialog over its parent) and comes before the
        // window is mapped.
        QWidget* window = widgetOf(static_cast<QWindow*>(watched));
        if (window != nullptr && placingOf(window) == Placing::overParent && isPlacedWindow(window)) {
            keepOverParent(window, false);
        }
        return false;
    }
    if (event->type() == QEvent::Expose && watched->isWindowType()) {
        auto* handle = static_cast<QWindow*>(watched);
        QWidget* window = handle->isExposed() ? widgetOf(handle) : nullptr;
        const Placing placing = window != nullptr ? placingOf(window) : Placing{};
        if (placing == Placing::onScreen || placing == Placing::overParent) {
            window->setProperty(placingProperty, QVariant());
            if (!isPlacedWindow(window)) {
                return false;
            }
            if (placing == Placing::overParent) {
                keepOverParent(window, true);
            } else {
                keepWindowOnScreen(window);
            }
        }
    }
    return false;
}
