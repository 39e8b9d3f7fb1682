#include "app/ActivationFocusReport.h"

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

// Hands an event to the platform's bridge, leaving whatever handler is
// installed now (a hold of a focus change) in place.
void toBridge(QAccessibleEvent* event)
{
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(nullptr);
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

void takeUpdate(QAccessibleEvent* event)
{
    Reports& state = reports();
    if (event->type() != QAccessible::Focus) {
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
    QAccessible::installUpdateHandler(takeUpdate);
}

} // namespace app
