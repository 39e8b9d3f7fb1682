#include "chartview/AccessibleTabBar.h"

#include "chartview/FocusEntryReport.h"

#include <QEvent>
#include <QTabBar>
#include <QWindow>

#include <mutex>

namespace {

QAccessibleInterface* tabBarFactory(const QString&, QObject* object)
{
    if (object != nullptr && object->metaObject() == &QTabBar::staticMetaObject) {
        return new AccessibleTabBar(static_cast<QTabBar*>(object));
    }
    return nullptr;
}

QString tabName(const QTabBar* bar, int index)
{
    QString text = bar->tabText(index);
    // The mnemonic's marker is not read; a doubled one stands for itself.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// Reports the current tab, once, when the keyboard enters the bar.
class TabBarEntry : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn) {
            reportFocusChildOnEntry(static_cast<QWidget*>(watched));
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

AccessibleTabBar::AccessibleTabBar(QTabBar* bar)
    : QAccessibleWidget(bar, QAccessible::PageTabList)
{
}

AccessibleTabBar::~AccessibleTabBar() = default;

void AccessibleTabBar::installFactory()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(tabBarFactory); });
}

void AccessibleTabBar::follow(QTabBar* bar)
{
    installFactory();
    bar->installEventFilter(new TabBarEntry(bar));
}

QTabBar* AccessibleTabBar::bar() const
{
    return static_cast<QTabBar*>(widget());
}

QString AccessibleTabBar::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Name && bar()->accessibleName().isEmpty() && bar()->currentIndex() >= 0) {
        return tabName(bar(), bar()->currentIndex());
    }
    return QAccessibleWidget::text(kind);
}

QAccessible::State AccessibleTabBar::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.focused = state.focused && bar()->currentIndex() < 0;
    return state;
}

QAccessibleInterface* AccessibleTabBar::focusChild() const
{
    return bar()->hasFocus() ? child(bar()->currentIndex()) : nullptr;
}

QAccessibleInterface* AccessibleTabBar::childAt(int x, int y) const
{
    const QPoint point = bar()->mapFromGlobal(QPoint(x, y));
    return child(bar()->tabAt(point));
}

QAccessibleInterface* AccessibleTabBar::child(int index) const
{
    QTabBar* tabBar = bar();
    if (index < 0 || index >= tabBar->count()) {
        return nullptr;
    }
    return tabs.find([index](QAccessibleInterface* tab) { return static_cast<AccessibleTab*>(tab)->index() == index; },
            [tabBar, index] { return new AccessibleTab(tabBar, index); });
}

int AccessibleTabBar::childCount() const
{
    return bar()->count();
}

int AccessibleTabBar::indexOfChild(const QAccessibleInterface* child) const
{
    if (!tabs.holds(child) || !child->isValid()) {
        return -1;
    }
    return static_cast<const AccessibleTab*>(child)->index();
}

AccessibleTab::AccessibleTab(QTabBar* bar, int index)
    : bar_(bar)
    , index_(index)
{
}

bool AccessibleTab::isValid() const
{
    return bar_ != nullptr && index_ < bar_->count();
}

QObject* AccessibleTab::object() const
{
    return nullptr;
}

QWindow* AccessibleTab::window() const
{
    return bar_ != nullptr ? bar_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* AccessibleTab::childAt(int, int) const
{
    return nullptr;
}

QAccessibleInterface* AccessibleTab::parent() const
{
    return bar_ != nullptr ? QAccessible::queryAccessibleInterface(bar_.data()) : nullptr;
}

QAccessibleInterface* AccessibleTab::child(int) const
{
    return nullptr;
}

int AccessibleTab::childCount() const
{
    return 0;
}

int AccessibleTab::indexOfChild(const QAccessibleInterface*) const
{
    return -1;
}

QString AccessibleTab::text(QAccessible::Text kind) const
{
    if (!isValid()) {
        return {};
    }
    switch (kind) {
    case QAccessible::Name:
        return tabName(bar_, index_);
    case QAccessible::Description:
        return bar_->tabToolTip(index_);
    default:
        return {};
    }
}

void AccessibleTab::setText(QAccessible::Text, const QString&) {}

QRect AccessibleTab::rect() const
{
    if (!isValid()) {
        return {};
    }
    return bar_->tabRect(index_).translated(bar_->mapToGlobal(QPoint(0, 0)));
}

QAccessible::Role AccessibleTab::role() const
{
    return QAccessible::PageTab;
}

QAccessible::State AccessibleTab::state() const
{
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    const bool current = bar_->currentIndex() == index_;
    state.focusable = true;
    state.selectable = true;
    state.selected = current;
    state.focused = current && bar_->hasFocus();
    state.disabled = !bar_->isEnabled() || !bar_->isTabEnabled(index_);
    state.invisible = !bar_->isVisible() || !bar_->isTabVisible(index_);
    state.offscreen = !bar_->tabRect(index_).intersects(bar_->rect());
    return state;
}

void* AccessibleTab::interface_cast(QAccessible::InterfaceType type)
{
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
}

QStringList AccessibleTab::actionNames() const
{
    return {pressAction()};
}

void AccessibleTab::doAction(const QString& actionName)
{
    if (isValid() && actionName == pressAction() && bar_->isEnabled() && bar_->isTabEnabled(index_)) {
        bar_->setCurrentIndex(index_);
    }
}

QStringList AccessibleTab::keyBindingsForAction(const QString&) const
{
    return {};
}
