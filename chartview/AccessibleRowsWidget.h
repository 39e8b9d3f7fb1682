#pragma once

#include "chartview/AccessibleRowCache.h"

#include <QAccessibleWidget>

#include <mutex>

// A widget whose parts a screen reader sees as its children (a list's rows,
// a tab bar's tabs), made once each and kept in rows. Only the object with
// the keyboard is focused: the part with the keyboard (the focus child)
// while there is one, the widget itself only while it has none.
class AccessibleRowsWidget : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;

    QAccessible::State state() const override;

protected:
    mutable AccessibleRowCache rows;
};

// Installs, once per process, a factory that makes a Face for each widget of
// exactly the class Widget (its subclasses keep their own).
template <class Widget, class Face>
void installExactFactory()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
            if (object != nullptr && object->metaObject() == &Widget::staticMetaObject) {
                return new Face(static_cast<Widget*>(object));
            }
            return nullptr;
        });
    });
}

// Installs, once per process, a factory that makes a Face for each Widget,
// its subclasses too: Qt asks class by class from the most derived one up,
// so a subclass Qt knows nothing of is claimed by the name of Widget.
template <class Widget, class Face>
void installClassFactory()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QAccessible::installFactory([](const QString& className, QObject* object) -> QAccessibleInterface* {
            auto* widget = className == QLatin1String(Widget::staticMetaObject.className())
                    ? qobject_cast<Widget*>(object)
                    : nullptr;
            return widget != nullptr ? new Face(widget) : nullptr;
        });
    });
}
