/*
 * Watches the whole application's events to open context menus by keyboard. Shift+F10 on the
 * focused control becomes a keyboard context-menu request sent to its window; that request passes
 * this same filter and sets menuPending, and the next menu to show gets its first usable entry
 * selected.
 */
#include "app/KeyboardMenus.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace app {

namespace {

bool isShiftF10(const QEvent* event)
{
    const auto* key = static_cast<const QKeyEvent*>(event);
    // The keypad flag is ignored, but an additional Ctrl or Alt makes it a different shortcut.
    return key->key() == Qt::Key_F10 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier;
}

// Asks the window for the focused control's menu exactly as the platform
// does for the Menu key; the window hands it to that control.
void requestKeyboardMenu(QWidget* focus)
{
    // The handle is null until the top-level widget has a native window.
    QWindow* window = focus->window()->windowHandle();
    if (window == nullptr) {
        return;
    }
    // The cursor rectangle is in the control's own coordinates, while the request needs both
    // window and global positions.
    const QPoint local = focus->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    const QPoint global = focus->mapToGlobal(local);
    QContextMenuEvent request(QContextMenuEvent::Keyboard, window->mapFromGlobal(global), global, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &request);
}

void selectFirstItem(QMenu* menu)
{
    for (QAction* action : menu->actions()) {
        if (action->isVisible() && action->isEnabled() && !action->isSeparator()) {
            menu->setActiveAction(action);
            return;
        }
    }
}

} // namespace

KeyboardMenus::KeyboardMenus(QObject* parent)
    : QObject(parent)
{
}

bool KeyboardMenus::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        // An application filter sees the key at the window object first and then at the focused
        // widget; only the second counts, so one press makes one request.
        if (isShiftF10(event) && watched->isWidgetType() && watched == QApplication::focusWidget()) {
            // Repeats from a held key are swallowed too, but ask for no further menu.
            if (!static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
                requestKeyboardMenu(static_cast<QWidget*>(watched));
            }
            return true;
        }
        break;
    case QEvent::ContextMenu:
        if (static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard && !menuPending) {
            // The menu opens while the request is handled; a request that
            // opens none leaves no mark on the next right click.
            menuPending = true;
            QTimer::singleShot(0, this, [this] { menuPending = false; });
        }
        break;
    case QEvent::Show:
        if (menuPending) {
            if (auto* menu = qobject_cast<QMenu*>(watched)) {
                // Cleared at the first menu shown, so a submenu opened later is not touched.
                menuPending = false;
                selectFirstItem(menu);
            }
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void installKeyboardMenus(QApplication* application)
{
    // A second call finds the filter by its object name, so this string and the one set below have
    // to match.
    if (application->findChild<KeyboardMenus*>(QStringLiteral("keyboardMenus"), Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    auto* filter = new KeyboardMenus(application);
    filter->setObjectName(QStringLiteral("keyboardMenus"));
    application->installEventFilter(filter);
}

} // namespace app
