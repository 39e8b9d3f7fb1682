#include "chartview/WindowHold.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

struct Waiting {
    QPointer<QObject> context;
    std::function<void()> action;
};

// The events that start something a user asked for.
bool startsAction(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

// A menu item pressed through the accessibility layer triggers at once, with no event to keep
// back: while the hold stands the menus' items are off. They are turned off as a group does it,
// which keeps what the program sets meanwhile: when the group lets them go, each item is as the
// program last set it. An item of an exclusive group of the program's has that group turned off.
class MenuItemsOff {
public:
    MenuItemsOff()
    {
        off.setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
        off.setEnabled(false);
    }

    ~MenuItemsOff()
    {
        off.setEnabled(true);
        for (QAction* action : off.actions()) {
            off.removeAction(action);
        }
        for (const QPointer<QActionGroup>& group : groups) {
            if (!group.isNull()) {
                group->setEnabled(true);
            }
        }
    }

    MenuItemsOff(const MenuItemsOff&) = delete;
    MenuItemsOff& operator=(const MenuItemsOff&) = delete;

    void takeMenus(const QWidget* window)
    {
        for (QMenuBar* bar : window->findChildren<QMenuBar*>()) {
            for (QAction* title : bar->actions()) {
                if (title->menu() != nullptr) {
                    takeMenu(title->menu());
                }
            }
        }
        if (const auto* menu = qobject_cast<const QMenu*>(window)) {
            takeMenu(menu);
        }
    }

    void take(QAction* action)
    {
        QActionGroup* group = action->actionGroup();
        if (action->menu() != nullptr) {
            takeMenu(action->menu());
        } else if (group == nullptr) {
            off.addAction(action);
        } else if (group != &off && group->isEnabled()) {
            group->setEnabled(false);
            groups.append(group);
        }
    }

private:
    void takeMenu(const QMenu* menu)
    {
        for (QAction* action : menu->actions()) {
            take(action);
        }
    }

    QActionGroup off{nullptr};
    QList<QPointer<QActionGroup>> groups;
};

// Keeps what starts actions from every window but the holds' own dialogs and the modal dialogs
// shown while the hold stands.
class HoldFilter : public QObject {
public:
    QList<QPointer<QWidget>> owners;
    MenuItemsOff menuItems;

    // Turns off the menus of every window but the owners'.
    void takeMenus()
    {
        for (const QWidget* window : QApplication::topLevelWidgets()) {
            if (!ownedByHolder(window)) {
                menuItems.takeMenus(window);
            }
        }
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Show || type == QEvent::Hide) {
            noteModal(watched, type == QEvent::Show);
            return false;
        }
        // A close the program asks for (a dialog's done(), a window's close()) is its own.
        if (type == QEvent::Close && !event->spontaneous()) {
            return false;
        }
        if (type == QEvent::ActionAdded && qobject_cast<QMenu*>(watched) != nullptr && !ownedByHolder(watched)) {
            // A menu made or filled while the hold stands.
            menuItems.take(static_cast<QActionEvent*>(event)->action());
            return false;
        }
        const bool timer = type == QEvent::Timer && qobject_cast<QAbstractButton*>(watched) != nullptr;
        // Windows pass their input on to their widgets, whose filtering decides; of the other
        // objects, shortcuts and actions take their shortcuts' events.
        const bool held = watched->isWidgetType() ? startsAction(type) || timer : type == QEvent::Shortcut;
        if (!held || ownedByHolder(watched)) {
            return false;
        }
        // A key taken by the widget (as far as shortcuts know) starts none of them; the key itself
        // is dropped next.
        if (type == QEvent::ShortcutOverride) {
            event->accept();
        } else {
            event->ignore();
        }
        // A button pressed through the accessibility layer clicks on a timer of its own, which
        // comes round again until it has been answered: it is answered after the hold.
        return true;
    }

private:
    // A modal dialog shown while the hold stands was opened by the program meanwhile (by a timer,
    // the work's own steps), and the caller's wait goes on only once it closes: it takes input as
    // the work's own dialog does, until it goes.
    void noteModal(const QObject* watched, bool shown)
    {
        if (!watched->isWidgetType()) {
            return;
        }
        const auto* window = static_cast<const QWidget*>(watched);
        if (!window->isWindow()) {
            return;
        }
        modals.removeIf([](const QPointer<const QWidget>& modal) { return modal.isNull(); });
        if (!shown) {
            modals.removeAll(window);
        } else if (window->isModal() && !ownedByHolder(window)) {
            modals.append(window);
        }
    }

    // Whether the object is a widget of a holder's dialog, or a shortcut or action of one.
    bool ownedByHolder(const QObject* object) const
    {
        while (object != nullptr && !object->isWidgetType()) {
            object = object->parent();
        }
        if (object == nullptr) {
            return false;
        }
        const auto* widget = static_cast<const QWidget*>(object);
        const auto owns = [widget](const QWidget* owner) {
            return owner != nullptr && (owner == widget || owner->isAncestorOf(widget));
        };
        return std::any_of(owners.cbegin(), owners.cend(), [&owns](const QPointer<QWidget>& owner) { return owns(owner); })
            || std::any_of(modals.cbegin(), modals.cend(), [&owns](const QPointer<const QWidget>& modal) { return owns(modal); });
    }

    QList<QPointer<const QWidget>> modals;
};

int holds = 0;
std::unique_ptr<HoldFilter> filter;
QList<Waiting> waiting;

void runWaiting()
{
    QList<Waiting> due = std::exchange(waiting, {});
    for (Waiting& next : due) {
        if (!next.context.isNull()) {
            WindowHold::afterHold(next.context, std::move(next.action));
        }
    }
}

} // namespace

WindowHold::WindowHold(QWidget* own)
    : own(own)
{
    if (holds++ == 0) {
        filter = std::make_unique<HoldFilter>();
        qApp->installEventFilter(filter.get());
    }
    filter->owners.append(this->own);
    if (holds == 1) {
        filter->takeMenus();
    }
}

WindowHold::~WindowHold()
{
    filter->owners.removeOne(own);
    if (--holds > 0) {
        return;
    }
    qApp->removeEventFilter(filter.get());
    filter.reset();
    if (!waiting.isEmpty()) {
        // From the event loop: the holder's own steps end first.
        QTimer::singleShot(0, qApp, runWaiting);
    }
}

bool WindowHold::held()
{
    return holds > 0;
}

QWidget* WindowHold::workDialog()
{
    if (filter == nullptr) {
        return nullptr;
    }
    for (auto owner = filter->owners.crbegin(); owner != filter->owners.crend(); ++owner) {
        if (!owner->isNull()) {
            return owner->data();
        }
    }
    return nullptr;
}

void WindowHold::afterHold(QObject* context, std::function<void()> action)
{
    if (holds == 0) {
        action();
        return;
    }
    waiting.append(Waiting{context, std::move(action)});
}
