/*
 * Gives this progress bar its own object for screen readers. Constructing the first bar installs a
 * factory with Qt; when an accessibility client later asks about a bar, the factory wraps it, and
 * the wrapper reads value and range from the live widget each time, keeping no copy.
 */
#include "app/DownloadProgress.h"

namespace app {

namespace {

QAccessibleInterface* downloadProgressFactory(const QString& className, QObject* object)
{
    // Has to equal the meta-object's class name, namespace included, so renaming or moving the
    // class means changing this string. Returning nullptr lets Qt go on to other factories.
    if (className == QLatin1String("app::DownloadProgress") && object && object->isWidgetType())
        return new AccessibleDownloadProgress(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

DownloadProgress::DownloadProgress(QWidget* parent) : QProgressBar(parent)
{
    // The static's initializer runs once however many bars are made, so the factory is installed
    // once.
    static const bool installed = [] {
        QAccessible::installFactory(downloadProgressFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

AccessibleDownloadProgress::AccessibleDownloadProgress(QWidget* widget)
    : QAccessibleWidget(widget, QAccessible::ProgressBar)
{
}

QProgressBar* AccessibleDownloadProgress::bar() const
{
    return static_cast<QProgressBar*>(widget());
}

QString AccessibleDownloadProgress::text(QAccessible::Text type) const
{
    if (type != QAccessible::Value)
        return QAccessibleWidget::text(type);
    // The raw value is printed without scaling: 42 gives "42%", which is a percentage for a range
    // of 0 to 100. A reset bar of that range holds -1 and gives no text.
    return bar()->value() < 0 ? QString() : QString::number(bar()->value()) + QLatin1Char('%');
}

QAccessible::State AccessibleDownloadProgress::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    return state;
}

void* AccessibleDownloadProgress::interface_cast(QAccessible::InterfaceType type)
{
    // The value interface is a second base class, so the cast has to adjust the pointer before it
    // becomes void*.
    if (type == QAccessible::ValueInterface)
        return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QVariant AccessibleDownloadProgress::currentValue() const
{
    return bar()->value();
}

void AccessibleDownloadProgress::setCurrentValue(const QVariant&) {}

QVariant AccessibleDownloadProgress::maximumValue() const
{
    return bar()->maximum();
}

QVariant AccessibleDownloadProgress::minimumValue() const
{
    return bar()->minimum();
}

QVariant AccessibleDownloadProgress::minimumStepSize() const
{
    return 1;
}

} // namespace app
