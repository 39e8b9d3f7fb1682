#include "chartview/WindowHold.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QList>
#include <QTimer>
#include <QWidget>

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

// Keeps what starts actions from every window but the holds' own dialogs.
class HoldFilter : public QObject {
public:
    QList<QPointer<const QWidget>> owners;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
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
        for (const QPointer<const QWidget>& owner : owners) {
            if (!owner.isNull() && (owner == widget || owner->isAncestorOf(widget))) {
                return true;
            }
        }
        return false;
    }
};

int holds = 0;
HoldFilter* filter = nullptr;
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

WindowHold::WindowHold(const QWidget* own)
    : own(own)
{
    if (holds++ == 0) {
        filter = new HoldFilter;
        qApp->installEventFilter(filter);
    }
    filter->owners.append(this->own);
}

WindowHold::~WindowHold()
{
    filter->owners.removeOne(own);
    if (--holds > 0) {
        return;
    }
    qApp->removeEventFilter(filter);
    delete filter;
    filter = nullptr;
    if (!waiting.isEmpty()) {
        // From the event loop: the holder's own steps end first.
        QTimer::singleShot(0, qApp, runWaiting);
    }
}

bool WindowHold::held()
{
    return holds > 0;
}

void WindowHold::afterHold(QObject* context, std::function<void()> action)
{
    if (holds == 0) {
        action();
        return;
    }
    waiting.append(Waiting{context, std::move(action)});
}
