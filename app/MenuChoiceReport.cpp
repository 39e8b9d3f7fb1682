#include "app/MenuChoiceReport.h"

#include "chartview/FocusEntryReport.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>

#include <memory>

namespace app {

namespace {

// Whether the key chooses the menu's active entry and runs its action.
bool choosesEntry(const QMenu* menu, const QKeyEvent* key)
{
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
        return false;
    }
    const QAction* entry = menu->activeAction();
    return entry != nullptr && entry->isEnabled() && !entry->isSeparator() && entry->menu() == nullptr;
}

// The window a menu gives the keyboard back to: its menu bar's or its
// widget's (a submenu's parent is the menu it opens from).
QWidget* homeWindow(const QMenu* menu)
{
    QWidget* parent = menu->parentWidget();
    while (parent != nullptr && parent->windowType() == Qt::Popup) {
        parent = parent->parentWidget();
    }
    return parent != nullptr ? parent->window() : QApplication::activeWindow();
}

} // namespace

MenuChoiceReport::MenuChoiceReport(QObject* parent)
    : QObject(parent)
{
}

bool MenuChoiceReport::eventFilter(QObject* watched, QEvent* event)
{
    if (choosing || event->type() != QEvent::KeyPress) {
        return QObject::eventFilter(watched, event);
    }
    auto* menu = qobject_cast<QMenu*>(watched);
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (menu == nullptr || !choosesEntry(menu, key)) {
        return QObject::eventFilter(watched, event);
    }
    // The menu takes the key inside the held change: the same key, through
    // the other filters and the menu's own handling.
    const std::unique_ptr<QEvent> copy(event->clone());
    choosing = true;
    reportFocusAfterMenuChoice(homeWindow(menu), [menu, &copy] { QCoreApplication::sendEvent(menu, copy.get()); });
    choosing = false;
    event->setAccepted(copy->isAccepted());
    return true;
}

void installMenuChoiceReport(QApplication* application)
{
    if (application->findChild<MenuChoiceReport*>(QStringLiteral("menuChoiceReport"), Qt::FindDirectChildrenOnly)
            != nullptr) {
        return;
    }
    auto* filter = new MenuChoiceReport(application);
    filter->setObjectName(QStringLiteral("menuChoiceReport"));
    application->installEventFilter(filter);
}

} // namespace app
