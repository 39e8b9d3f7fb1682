#include "accountview/AccountPanels.h"

#include "accountview/StatusButtons.h"
#include "chartview/Detail.h"
#include "chartview/FeatureMenu.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>

#include <algorithm>

namespace {

QList<QAction*> travelledMenus(QMenuBar* bar)
{
    QList<QAction*> list;
    for (QAction* action : bar->actions()) {
        if (action->isVisible() && action->isEnabled() && !action->isSeparator()) {
            list.append(action);
        }
    }
    return list;
}

QMenu* barMenuOf(QMenuBar* bar, QObject* object)
{
    auto* menu = qobject_cast<QMenu*>(object);
    if (menu == nullptr) {
        return nullptr;
    }
    for (QAction* action : bar->actions()) {
        if (action->menu() == menu) {
            return menu;
        }
    }
    return nullptr;
}

} // namespace

bool AccountPanels::travel(QObject* object, QKeyEvent* key)
{
    if (hasRail || menuBar() == nullptr) {
        return false;
    }
    if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier) {
        return false;
    }
    const QList<QAction*> list = travelledMenus(menuBar());
    const bool sideways = key->key() == Qt::Key_Left || key->key() == Qt::Key_Right;
    if (object != accountButton && object != accountMenu) {
        QMenu* menu = barMenuOf(menuBar(), object);
        if ((object != menuBarWidget.data() && object != windowWidget && menu == nullptr) || list.isEmpty() || !sideways) {
            return false;
        }
        QAction* current = nullptr;
        if (menu != nullptr) {
            current = menu->menuAction();
            QAction* active = menu->activeAction();
            if (key->key() == Qt::Key_Right && active != nullptr && active->menu() != nullptr) {
                return false;
            }
        } else {
            current = menuBar()->activeAction();
        }
        const bool leaves = (key->key() == Qt::Key_Right && current == list.last())
            || (key->key() == Qt::Key_Left && current == list.first());
        if (!leaves) {
            return false;
        }
        if (menu != nullptr) {
            menu->hide();
        }
        menuBar()->setActiveAction(nullptr);
        accountButton->setFocus(Qt::MenuBarFocusReason);
        return true;
    }
    if (sideways && !list.isEmpty()) {
        accountMenu->hide();
        menuBar()->setFocus(Qt::MenuBarFocusReason);
        menuBar()->setActiveAction(key->key() == Qt::Key_Left ? list.last() : list.first());
        return true;
    }
    if (object != accountButton) {
        return false;
    }
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
        static_cast<QPushButton*>(accountButton)->click();
        if (accountMenu->isVisible() && !accountMenu->actions().isEmpty()) {
            accountMenu->setActiveAction(accountMenu->actions().first());
        }
        return true;
    case Qt::Key_Escape:
        if (returnFocus) {
            returnFocus->setFocus(Qt::OtherFocusReason);
        }
        return true;
    default:
        return false;
    }
}

bool AccountPanels::closeRing(QObject* object, QKeyEvent* key)
{
    if (object != syncButton || key->key() != Qt::Key_Tab
        || (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier)) {
        return false;
    }
    // Tab from the sync button, the last stop, comes round to the first. Qt
    // would stop at a page made after the button instead (a list page of the
    // library): a widget that hands the focus on to its own first control
    // counts as a stop wherever it stands in the chain, so the ring never
    // came round to the rail while such a page was open.
    for (QWidget* next = syncButton->nextInFocusChain(); next != syncButton; next = next->nextInFocusChain()) {
        if (next->window() == windowWidget && next->focusProxy() == nullptr && next->isVisible() && next->isEnabled()
            && (next->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
            next->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return false;
}

void AccountPanels::trackFocus(QWidget* old, QWidget* now)
{
    if (now != nullptr && now->window() == windowWidget) {
        updateTabOrder();
    }
    const bool intoCorner = now != nullptr && (now == menuBarWidget.data() || now == accountButton);
    if (intoCorner && old != nullptr && old != menuBarWidget.data() && old != accountButton
        && qobject_cast<QMenu*>(old) == nullptr && old->window() == windowWidget) {
        returnFocus = old;
    }
}

void AccountPanels::updateTabOrder()
{
    QWidget* central = window->centralWidget();
    auto* start = central != nullptr ? central->findChild<QPushButton*>(QStringLiteral("folderHomeNewChart")) : nullptr;
    if (start == nullptr || accountButton == nullptr || syncButton == nullptr) {
        return;
    }
    auto* content = central->findChild<QStackedWidget*>(QStringLiteral("recordContent"));
    QWidget* rail = central->findChild<QWidget*>(QStringLiteral("mainNavigation"));
    QList<QWidget*> main{start};
    QList<QWidget*> pages;
    // A case's view orders its own stops and is placed whole (Qt moves it
    // with the stops that follow it in the chain): placing its stops one by
    // one while it is hidden would scatter them, and placing it whole once it
    // shows again would then cut the ring between them.
    const QList<Detail*> views = content != nullptr ? content->findChildren<Detail*>() : QList<Detail*>();
    const auto inView = [&views](const QWidget* widget) {
        return std::any_of(views.begin(), views.end(), [widget](const Detail* view) { return view->isAncestorOf(widget); });
    };
    // Hidden and disabled stops keep their places too ("新建分类" at the root,
    // the filter row inside a folder, a page button on the first page): left
    // out, they would be pushed behind the list and come back there.
    for (QWidget* widget = start->nextInFocusChain(); widget != nullptr && widget != start;
         widget = widget->nextInFocusChain()) {
        const bool kept = central->isAncestorOf(widget) && (rail == nullptr || !rail->isAncestorOf(widget))
            && widget->focusProxy() == nullptr && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus
            && !inView(widget);
        if (!kept) {
            continue;
        }
        (content != nullptr && content->isAncestorOf(widget) ? pages : main).append(widget);
    }
    if (content != nullptr && qobject_cast<Detail*>(content->currentWidget()) != nullptr) {
        pages = {content->currentWidget()};
    }
    qsizetype index = 1;
    for (const char* name : {"searchCases", "chartHistory"}) {
        QWidget* widget = central->findChild<QWidget*>(QLatin1String(name));
        if (widget != nullptr && main.contains(widget)) {
            main.removeOne(widget);
            main.insert(std::min(index, main.size()), widget);
            ++index;
        }
    }
    QList<QWidget*> order;
    QList<QWidget*> railWidgets;
    if (rail != nullptr) {
        QMetaObject::invokeMethod(rail, "focusWidgets", Qt::DirectConnection, Q_RETURN_ARG(QList<QWidget*>, railWidgets));
    }
    if (!railWidgets.isEmpty()) {
        order = railWidgets + main + pages + QList<QWidget*>{syncButton};
    } else {
        order = main + pages + QList<QWidget*>{accountButton, syncButton};
    }
    // The focus chain is a ring: once the order stands, Tab from the sync
    // button comes round to the first stop by itself. (Tying the sync button
    // to the first stop explicitly would take that stop out of its place.)
    for (qsizetype i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order.at(i - 1), order.at(i));
    }
}
