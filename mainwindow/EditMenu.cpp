#include "mainwindow/EditMenu.h"

#include "shell/TextMenuFeedback.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/StatisticsPanel.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>

EditMenu::EditMenu(const QString& title, QMainWindow* window, MainWindow* owner, std::function<Plate*()> plateProvider,
                   QWidget* parent)
    : QMenu(title, parent)
    , window(window)
    , owner(owner)
    , plates(std::move(plateProvider))
{
    setObjectName(QStringLiteral("editMenu"));
    // The main window's menu starts from its library list.
    if (window == owner) {
        tracked = window->findChild<QWidget*>(QStringLiteral("browser"));
    }
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { track(now); });
    connect(this, &QMenu::aboutToShow, this, &EditMenu::rebuild);
}

EditMenu::~EditMenu()
{
    delete standardMenu;
}

void EditMenu::track(QWidget* now)
{
    if (now == nullptr || now->window() != window || now == window->menuBar()
        || now->objectName() == QLatin1String("accountStatus")) {
        return;
    }
    tracked = now;
}

void EditMenu::rebuild()
{
    const QList<QAction*> previous = actions();
    for (QAction* action : previous) {
        if (QMenu* submenu = action->menu(); submenu != nullptr && submenu->parent() == this) {
            delete submenu;
        }
    }
    clear();
    delete standardMenu;
    standardMenu = nullptr;

    QWidget* focus = tracked;
    if (auto* bar = qobject_cast<QTabBar*>(focus)) {
        if (auto* tabs = qobject_cast<QTabWidget*>(bar->parentWidget())) {
            focus = tabs->currentWidget();
        }
    }
    QMenu* standard = nullptr;
    if (auto* text = qobject_cast<QTextEdit*>(focus)) {
        standard = text->createStandardContextMenu();
    } else if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        standard = line->createStandardContextMenu();
    }
    if (standard != nullptr) {
        shell::addEditFeedback(standard, focus);
        standard->setParent(this, Qt::Popup);
        standard->hide();
        standardMenu = standard;
        addActions(standard->actions());
    }
    // A list page of the main window lends its actions while the focus is inside it.
    QWidget* page = window == owner ? owner->currentListPage() : nullptr;
    if (page != nullptr && focus != nullptr && page->isAncestorOf(focus)) {
        if (!actions().isEmpty() && !page->actions().isEmpty()) {
            addSeparator();
        }
        addActions(page->actions());
        if (auto* panel = page->findChild<StatisticsPanel*>()) {
            panel->addRecordActions(this);
        }
    }
    if (actions().isEmpty()) {
        addAction(QStringLiteral("无可用操作"))->setEnabled(false);
    }
}
