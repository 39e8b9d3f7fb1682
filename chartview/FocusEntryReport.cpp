#include "chartview/FocusEntryReport.h"

#include "platform/Announcement.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace {

// Hands an event on to whatever took the events before a hold (the
// platform's bridge when nothing did).
void pass(QAccessibleEvent* event, QAccessible::UpdateHandler outer, QAccessible::UpdateHandler hold)
{
    if (outer != nullptr) {
        outer(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(hold);
}

// Gives the events back to what took them before the hold; a handler
// installed meanwhile (a test's listener) keeps them.
void restore(QAccessible::UpdateHandler outer, QAccessible::UpdateHandler hold)
{
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(outer);
    if (current != hold) {
        QAccessible::installUpdateHandler(current);
    }
}

struct EntryHold {
    QPointer<QWidget> widget;
    QAccessible::UpdateHandler outer = nullptr;
    bool holding = false;
};

EntryHold& entryHold()
{
    static EntryHold hold;
    return hold;
}

void holdEntryReports(QAccessibleEvent* event);

void releaseEntry()
{
    EntryHold& hold = entryHold();
    if (!hold.holding) {
        return;
    }
    hold.holding = false;
    restore(hold.outer, holdEntryReports);
    const QPointer<QWidget> widget = std::exchange(hold.widget, nullptr);
    if (widget != nullptr && widget->hasFocus()) {
        reportFocusChild(widget);
    }
}

void holdEntryReports(QAccessibleEvent* event)
{
    const EntryHold& hold = entryHold();
    if (event->type() != QAccessible::Focus || event->object() == nullptr || event->object() != hold.widget) {
        pass(event, hold.outer, holdEntryReports);
        return;
    }
    // The widget's own report, sent by QWidget::setFocus, ends the focus change.
    if (event->child() < 0) {
        releaseEntry();
    }
}

struct ChangeHold {
    QAccessible::UpdateHandler outer = nullptr;
    bool holding = false;
    // The window the change runs in; the focus reports of any other window
    // (a warning box the change shows, a menu) go through.
    QPointer<QWidget> window;
    // Whether the keyboard was reported in another window meanwhile: the
    // reader is then elsewhere and must hear where the keyboard ends.
    bool reportedElsewhere = false;
};

ChangeHold& changeHold()
{
    static ChangeHold hold;
    return hold;
}

QWidget* windowOf(const QObject* object)
{
    while (object != nullptr && !object->isWidgetType()) {
        object = object->parent();
    }
    return object != nullptr ? static_cast<const QWidget*>(object)->window() : nullptr;
}

void holdChangeReports(QAccessibleEvent* event)
{
    ChangeHold& hold = changeHold();
    QWidget* window = windowOf(event->object());
    if (event->type() == QAccessible::Focus && (window == nullptr || window == hold.window)) {
        return;
    }
    hold.reportedElsewhere = hold.reportedElsewhere || event->type() == QAccessible::Focus;
    pass(event, hold.outer, holdChangeReports);
}

// Holds the focus reports of the window with the keyboard while it lives.
class FocusReportsHeld {
public:
    // With no window given, the window with the keyboard.
    explicit FocusReportsHeld(QWidget* window = nullptr)
    {
        ChangeHold& hold = changeHold();
        hold.holding = true;
        QWidget* focus = QApplication::focusWidget();
        hold.window = window != nullptr ? window : focus != nullptr ? focus->window() : QApplication::activeWindow();
        hold.reportedElsewhere = false;
        hold.outer = QAccessible::installUpdateHandler(holdChangeReports);
    }
    ~FocusReportsHeld()
    {
        releaseEntry();
        ChangeHold& hold = changeHold();
        restore(std::exchange(hold.outer, nullptr), holdChangeReports);
        hold.holding = false;
        hold.window = nullptr;
    }
    FocusReportsHeld(const FocusReportsHeld&) = delete;
    FocusReportsHeld& operator=(const FocusReportsHeld&) = delete;
};

// What a reader takes for the object with the keyboard: the focus widget and
// the child of it that has the keyboard (a list's row, by its name: a list
// listed anew has new rows at the same places).
struct FocusedObject {
    QPointer<QWidget> widget;
    int child = -1;
    QString name;

    bool operator==(const FocusedObject& other) const
    {
        return widget == other.widget && child == other.child && name == other.name;
    }
};

FocusedObject focusedObject()
{
    FocusedObject focused;
    focused.widget = QApplication::focusWidget();
    QAccessibleInterface* face = focused.widget != nullptr ? QAccessible::queryAccessibleInterface(focused.widget) : nullptr;
    QAccessibleInterface* child = face != nullptr ? face->focusChild() : nullptr;
    if (child != nullptr && child != face) {
        focused.child = face->indexOfChild(child);
        focused.name = child->text(QAccessible::Name);
    }
    return focused;
}

struct TitleHold {
    QAccessible::UpdateHandler outer = nullptr;
    QPointer<QMenuBar> bar;
    bool held = false;
};

TitleHold& titleHold()
{
    static TitleHold hold;
    return hold;
}

void holdTitleReports(QAccessibleEvent* event)
{
    TitleHold& hold = titleHold();
    if (event->type() == QAccessible::Focus && event->object() != nullptr && event->object() == hold.bar) {
        hold.held = true;
        return;
    }
    pass(event, hold.outer, holdTitleReports);
}

struct ObjectHold {
    QAccessible::UpdateHandler outer = nullptr;
    QPointer<QObject> object;
    bool held = false;
    int child = -1;
};

ObjectHold& objectHold()
{
    static ObjectHold hold;
    return hold;
}

void holdObjectReports(QAccessibleEvent* event)
{
    ObjectHold& hold = objectHold();
    if (event->type() == QAccessible::Focus && event->object() != nullptr && event->object() == hold.object) {
        // A part of it (its row) stands for it; it stands for itself only when no part was told.
        if (!hold.held || event->child() >= 0) {
            hold.child = event->child();
        }
        hold.held = true;
        return;
    }
    pass(event, hold.outer, holdObjectReports);
}

} // namespace

void reportOnceAfter(QObject* object, const std::function<void()>& change)
{
    ObjectHold& hold = objectHold();
    if (!QAccessible::isActive() || hold.object != nullptr || object == nullptr) {
        change();
        return;
    }
    hold.object = object;
    hold.held = false;
    hold.child = -1;
    hold.outer = QAccessible::installUpdateHandler(holdObjectReports);
    {
        const auto end = qScopeGuard([&hold] {
            restore(std::exchange(hold.outer, nullptr), holdObjectReports);
            hold.object = nullptr;
        });
        change();
    }
    if (!std::exchange(hold.held, false)) {
        return;
    }
    QAccessibleEvent event(object, QAccessible::Focus);
    event.setChild(hold.child);
    QAccessible::updateAccessibility(&event);
}

void reportMenuTitleAfter(QMenuBar* bar, const std::function<void()>& change)
{
    TitleHold& hold = titleHold();
    if (!QAccessible::isActive() || hold.bar != nullptr) {
        change();
        return;
    }
    hold.bar = bar;
    hold.held = false;
    hold.outer = QAccessible::installUpdateHandler(holdTitleReports);
    {
        const auto end = qScopeGuard([&hold] {
            restore(std::exchange(hold.outer, nullptr), holdTitleReports);
            hold.bar = nullptr;
        });
        change();
    }
    const QPointer<QMenuBar> guard(bar);
    if (!std::exchange(hold.held, false) || guard == nullptr) {
        return;
    }
    QAction* title = bar->activeAction();
    if (title == nullptr || (title->menu() != nullptr && title->menu()->isVisible())) {
        // The open menu's entry is what the keyboard is on, and is heard.
        return;
    }
    QAccessibleEvent event(bar, QAccessible::Focus);
    event.setChild(static_cast<int>(bar->actions().indexOf(title)));
    QAccessible::updateAccessibility(&event);
}

void reportFocusChild(QWidget* widget)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    QAccessibleInterface* child = face != nullptr ? face->focusChild() : nullptr;
    const int index = child != nullptr && child != face ? face->indexOfChild(child) : -1;
    if (index < 0) {
        platform::postAccessibleEvent(widget, QAccessible::Focus);
        return;
    }
    QAccessibleEvent event(widget, QAccessible::Focus);
    event.setChild(index);
    platform::postInterfaceEvent(widget, event);
}

void reportFocusChildOnEntry(QWidget* widget)
{
    if (!QAccessible::isActive()) {
        // No bridge to hold reports from: the notices still tell what a reader would hear.
        reportFocusChild(widget);
        return;
    }
    releaseEntry();
    EntryHold& hold = entryHold();
    hold.widget = widget;
    hold.holding = true;
    hold.outer = QAccessible::installUpdateHandler(holdEntryReports);
    // A focus-in without the widget's report (the focus back from a closed popup) ends here.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { releaseEntry(); });
}

void reportFocusAfter(const std::function<void()>& change)
{
    if (!QAccessible::isActive() || changeHold().holding) {
        change();
        return;
    }
    releaseEntry();
    const FocusedObject before = focusedObject();
    {
        const FocusReportsHeld held;
        change();
    }
    const FocusedObject now = focusedObject();
    if (now.widget != nullptr && (!(now == before) || changeHold().reportedElsewhere)) {
        reportFocusChild(now.widget);
    }
}

void reportFocusAfterMenuChoice(QWidget* window, const std::function<void()>& change)
{
    if (!QAccessible::isActive() || changeHold().holding || window == nullptr) {
        change();
        return;
    }
    releaseEntry();
    QWidgetList shownBefore = QApplication::topLevelWidgets();
    shownBefore.removeIf([](const QWidget* top) { return !top->isVisible(); });
    const QPointer<QWidget> home(window);
    {
        const FocusReportsHeld held(window);
        change();
    }
    if (home == nullptr) {
        return;
    }
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || focus->window() != home) {
        return;
    }
    // A window the action showed takes the keyboard when the window system
    // hands it over, and is heard then.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top != home && !shownBefore.contains(top) && top->windowType() != Qt::Popup
                && top->windowType() != Qt::ToolTip) {
            return;
        }
    }
    reportFocusChild(focus);
}
