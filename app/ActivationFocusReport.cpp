#include "app/ActivationFocusReport.h"

#include "platform/Announcement.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <utility>

namespace app {

namespace {

// How long the activation must stay with one window before its focus is
// reported: the passes to and fro come within a few tens of milliseconds.
constexpr int settleMilliseconds = 150;

// A focus report as the bridge was told or is to be told it: the object
// and child it named (a report by an object passes the holds of a focus
// change that reports by interface alone would not), and what it reached.
struct Reported {
    QPointer<QObject> object;
    int child = -1;
    QAccessible::Id id = 0;
    QString name;

    bool operator==(const Reported& other) const { return id == other.id && name == other.name; }
};

struct Reports {
    bool holding = false;
    bool held = false;
    Reported last; // the last report that went out
    Reported pending; // the last report held
    // The window something was announced in since the user's last key or click.
    QPointer<QWidget> announcedIn;
    // What took the events before this (the platform's bridge when nothing did).
    QAccessible::UpdateHandler outer = nullptr;
};

Reports& reports()
{
    static Reports state;
    return state;
}

Reported describe(QAccessibleEvent* event)
{
    QAccessibleInterface* face = event->accessibleInterface();
    if (face == nullptr) {
        return {};
    }
    return {event->object(), event->child(), QAccessible::uniqueId(face), face->text(QAccessible::Name)};
}

// Hands an event on to the platform's bridge (or what took the events before), leaving whatever
// handler is installed now (a hold of a focus change) in place.
void toBridge(QAccessibleEvent* event)
{
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(reports().outer);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(current);
}

// A focus report of a widget that does not have the keyboard. Qt sends two: as a focused
// widget loses the keyboard without another taking it (disabled, say: the import's 取消 as the
// commit begins), and as a list's current row changes while the list has no keyboard (the file
// dialog's places as it opens, before its name field takes the keyboard). A reader heard the
// object as if it had the keyboard. A menu and a menu bar report their entries themselves while
// the keyboard stays where it was.
bool reportsWithoutKeyboard(const QAccessibleEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(event->object());
    if (widget == nullptr || qobject_cast<QMenu*>(widget) != nullptr || qobject_cast<QMenuBar*>(widget) != nullptr) {
        return false;
    }
    return !widget->hasFocus();
}

// The window of an announcement's notification object that comes to show.
QWidget* announcementWindow(const QAccessibleEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(event->object());
    if (event->type() != QAccessible::ObjectShow || widget == nullptr || widget->isWindow()) {
        return nullptr;
    }
    QWidget* window = widget->window();
    return platform::announcementObject(window) == widget ? window : nullptr;
}

QWidget* windowOf(const Reported& report)
{
    QObject* object = report.object.data();
    while (object != nullptr && !object->isWidgetType()) {
        object = object->parent();
    }
    return object != nullptr ? static_cast<QWidget*>(object)->window() : nullptr;
}

void takeUpdate(QAccessibleEvent* event)
{
    Reports& state = reports();
    if (event->type() != QAccessible::Focus) {
        if (QWidget* window = announcementWindow(event)) {
            state.announcedIn = window;
        }
        toBridge(event);
        return;
    }
    if (reportsWithoutKeyboard(event)) {
        return;
    }
    const Reported focus = describe(event);
    if (state.holding && QAccessible::isActive()) {
        state.held = true;
        state.pending = focus;
        return;
    }
    state.last = focus;
    toBridge(event);
}

} // namespace

ActivationFocusReport::ActivationFocusReport(QObject* parent)
    : QObject(parent)
{
    settle.setSingleShot(true);
    settle.setInterval(settleMilliseconds);
    connect(&settle, &QTimer::timeout, this, [this] { settled(); });
}

ActivationFocusReport::~ActivationFocusReport()
{
    reports().holding = false;
}

bool ActivationFocusReport::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::MouseButtonPress) {
        reports().announcedIn = nullptr;
    }
    if ((type == QEvent::WindowActivate || type == QEvent::WindowDeactivate) && watched->isWidgetType()) {
        reports().holding = true;
        settle.start();
    }
    return QObject::eventFilter(watched, event);
}

void ActivationFocusReport::settled()
{
    Reports& state = reports();
    state.holding = false;
    if (!std::exchange(state.held, false) || state.pending == state.last) {
        return;
    }
    // The window got the keyboard back as the work it waited for said how it went (a dialog
    // that closed as its export was written, "卦例文档已导出"): the reader hears that, and the
    // keyboard is on the control the user left for the dialog. Told of both, a reader heard two
    // things for the one key that closed the dialog.
    if (state.announcedIn != nullptr && windowOf(state.pending) == state.announcedIn) {
        state.last = state.pending;
        return;
    }
    QAccessibleInterface* face = QAccessible::accessibleInterface(state.pending.id);
    if (face == nullptr || !face->isValid() || face->state().invisible) {
        return;
    }
    if (state.pending.object != nullptr) {
        QAccessibleEvent focus(state.pending.object.data(), QAccessible::Focus);
        focus.setChild(state.pending.child);
        QAccessible::updateAccessibility(&focus);
        return;
    }
    QAccessibleEvent focus(face, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

void installActivationFocusReport(QApplication* application)
{
    if (application->findChild<ActivationFocusReport*>(QStringLiteral("activationFocusReport"),
                Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    auto* filter = new ActivationFocusReport(application);
    filter->setObjectName(QStringLiteral("activationFocusReport"));
    application->installEventFilter(filter);
    reports().outer = QAccessible::installUpdateHandler(takeUpdate);
}

} // namespace app
