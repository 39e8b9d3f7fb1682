#include "chartview/AccessibleContainer.h"

#include <QApplication>
#include <QWidget>

#include <mutex>

namespace {

// Asked for each class of the object from the most derived one up: the first
// one it is asked about by the name QWidget is a plain container. A dialog's
// row of buttons is one too (a panel without a name): Qt tells it focused
// while its default button has the keyboard.
QAccessibleInterface* containerFactory(const QString& className, QObject* object)
{
    if (object == nullptr || !object->isWidgetType()) {
        return nullptr;
    }
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("QDialogButtonBox")) {
        return new AccessibleContainer(widget, QAccessible::Grouping);
    }
    if (className != QLatin1String("QWidget")) {
        return nullptr;
    }
    return widget->isWindow() ? nullptr : new AccessibleContainer(widget);
}

} // namespace

AccessibleContainer::AccessibleContainer(QWidget* widget, QAccessible::Role role)
    : QAccessibleWidget(widget, role)
{
}

QAccessible::State AccessibleContainer::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.focused = state.focused && QApplication::focusWidget() == widget();
    return state;
}

void AccessibleContainer::installFactory()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(containerFactory); });
}
