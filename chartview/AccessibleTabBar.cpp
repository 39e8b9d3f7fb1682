/*
 * Answers a screen reader's questions about a QTabBar from the live bar; a tab object stores
 * nothing but its index. Tab objects are made in child() on first request and reused from rows.
 * focusChild and childAt both go through child(), whose range check turns an index of -1 into
 * null. follow() installs the factory and then an event filter that reports the current tab on
 * focus-in. A tab's press goes through WindowHold and checks the bar again when it runs.
 */
#include "chartview/AccessibleTabBar.h"

#include "chartview/FocusEntryReport.h"
#include "chartview/WindowHold.h"

#include <QEvent>
#include <QPointer>
#include <QTabBar>

namespace {

QString tabName(const QTabBar* bar, int index)
{
    QString text = bar->tabText(index);
    // The mnemonic's marker is not read; a doubled one stands for itself.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    // With doubled markers parked as \x01, the ampersands left are mnemonics: "&Save && Exit" is
    // read as "Save & Exit". Removing them first would lose the literal one too.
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
            // The cast holds because follow() installs this filter on a tab bar and nowhere else.
            reportFocusChildOnEntry(static_cast<QWidget*>(watched));
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

AccessibleTabBar::AccessibleTabBar(QTabBar* bar)
    : AccessibleRowsWidget(bar, QAccessible::PageTabList)
{
}

AccessibleTabBar::~AccessibleTabBar() = default;

void AccessibleTabBar::installFactory()
{
    installExactFactory<QTabBar, AccessibleTabBar>();
}

void AccessibleTabBar::follow(QTabBar* bar)
{
    installFactory();
    // The bar owns the filter, so the two end together. Each call adds another filter, so one call
    // per bar keeps the report single.
    bar->installEventFilter(new TabBarEntry(bar));
}

QTabBar* AccessibleTabBar::bar() const
{
    return static_cast<QTabBar*>(widget());
}

QString AccessibleTabBar::text(QAccessible::Text kind) const
{
    // An accessible name set on the bar wins; the current tab's name stands in only when there is
    // none and a tab is current.
    if (kind == QAccessible::Name && bar()->accessibleName().isEmpty() && bar()->currentIndex() >= 0) {
        return tabName(bar(), bar()->currentIndex());
    }
    return QAccessibleWidget::text(kind);
}

QAccessibleInterface* AccessibleTabBar::focusChild() const
{
    return bar()->hasFocus() ? child(bar()->currentIndex()) : nullptr;
}

QAccessibleInterface* AccessibleTabBar::childAt(int x, int y) const
{
    const QPoint point = bar()->mapFromGlobal(QPoint(x, y));
    // tabAt gives -1 where no tab lies, which child() answers with null.
    return child(bar()->tabAt(point));
}

QAccessibleInterface* AccessibleTabBar::child(int index) const
{
    QTabBar* tabBar = bar();
    if (index < 0 || index >= tabBar->count()) {
        return nullptr;
    }
    // The cast relies on rows holding nothing but AccessibleTab objects, as this is the one place
    // that fills it.
    return rows.find([index](QAccessibleInterface* tab) { return static_cast<AccessibleTab*>(tab)->index() == index; },
            [tabBar, index] { return new AccessibleTab(tabBar, index); });
}

int AccessibleTabBar::childCount() const
{
    return bar()->count();
}

int AccessibleTabBar::indexOfChild(const QAccessibleInterface* child) const
{
    // holds compares addresses only, so it comes before the cast: an interface of another
    // container is turned away by it.
    if (!rows.holds(child) || !child->isValid()) {
        return -1;
    }
    return static_cast<const AccessibleTab*>(child)->index();
}

AccessibleTab::AccessibleTab(QTabBar* bar, int index)
    : AccessiblePart(bar)
    , index_(index)
{
}

QTabBar* AccessibleTab::bar() const
{
    return static_cast<QTabBar*>(owner());
}

bool AccessibleTab::isValid() const
{
    // The index is fixed, so the object stands for a position, not for a particular tab. When tab
    // 1 of three is removed, object 1 describes the former tab 2 and object 2 turns invalid.
    return owner() != nullptr && index_ < bar()->count();
}

QString AccessibleTab::text(QAccessible::Text kind) const
{
    if (!isValid()) {
        return {};
    }
    switch (kind) {
    case QAccessible::Name:
        return tabName(bar(), index_);
    case QAccessible::Description:
        return bar()->tabToolTip(index_);
    default:
        return {};
    }
}

QRect AccessibleTab::rect() const
{
    if (!isValid()) {
        return {};
    }
    // tabRect is in the bar's coordinates, while accessibility wants screen ones; the bar's origin
    // on the screen is the shift.
    return bar()->tabRect(index_).translated(bar()->mapToGlobal(QPoint(0, 0)));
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
    const bool current = bar()->currentIndex() == index_;
    state.focusable = true;
    state.selectable = true;
    state.selected = current;
    state.focused = current && bar()->hasFocus();
    state.disabled = !bar()->isEnabled() || !bar()->isTabEnabled(index_);
    state.invisible = !bar()->isVisible() || !bar()->isTabVisible(index_);
    // A tab scrolled out of a crowded bar keeps a rectangle, but one that misses the bar's own
    // area.
    state.offscreen = !bar()->tabRect(index_).intersects(bar()->rect());
    return state;
}

QStringList AccessibleTab::actionNames() const
{
    return {pressAction()};
}

void AccessibleTab::doAction(const QString& actionName)
{
    if (!isValid() || actionName != pressAction()) {
        return;
    }
    // As every press of the program: once long work that holds it is over.
    const QPointer<QTabBar> tabs(bar());
    // Copied out of the object: the callback may run after this interface is gone, so it must not
    // capture this.
    const int index = index_;
    WindowHold::afterHold(tabs, [tabs, index] {
        // The bar may have been destroyed, disabled or have lost tabs by the time this runs, so
        // the conditions are checked here and not only at the request.
        if (!tabs.isNull() && tabs->isEnabled() && index < tabs->count() && tabs->isTabEnabled(index)) {
            tabs->setCurrentIndex(index);
        }
    });
}

QStringList AccessibleTab::keyBindingsForAction(const QString&) const
{
    return {};
}
