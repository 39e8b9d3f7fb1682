/*
 * Rebuilds the Edit menu each time it opens, according to where the user was last working. Focus
 * changes are remembered in tracked; on opening, a text field supplies its standard editing
 * entries, and otherwise the code climbs the parent widgets until it meets a notes panel, list
 * page, library column or plate it has entries for.
 */
#include "mainwindow/EditMenu.h"

#include "casting/NewWindow.h"
#include "chartview/ActionGuard.h"
#include "chartview/NotesPanel.h"
#include "chartview/Plate.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/StatisticsPanel.h"
#include "shell/TextMenuFeedback.h"

#include <QApplication>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>

EditMenu::EditMenu(const QString& title, QMainWindow* window, MainWindow* owner, std::function<Plate*()> plateProvider,
                   QWidget* parent)
    : FeatureMenu(title, parent)
    , window(window)
    , owner(owner)
    , plates(std::move(plateProvider))
{
    setObjectName(QStringLiteral("editMenu"));
    // The main window's menu starts from its library list.
    if (window == owner) {
        tracked = window->findChild<QWidget*>(QStringLiteral("browser"));
    }
    // The signal covers the whole application, so track() has to filter out other windows.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { track(now); });
    connect(this, &QMenu::aboutToShow, this, &EditMenu::rebuild);
}

EditMenu::~EditMenu()
{
    delete standardMenu;
}

void EditMenu::track(QWidget* now)
{
    // Focus can pass to the menu bar while a menu is opened; recording that would lose the widget
    // the entries are meant for.
    if (now == nullptr || now->window() != window || now == window->menuBar()
        || now->objectName() == QLatin1String("accountStatus")) {
        return;
    }
    tracked = now;
}

void EditMenu::rebuild()
{
    // Works on a copy, since deleting a submenu removes its action from the menu. clear() does not
    // delete submenus, so old ones would pile up; the parent check spares those borrowed from
    // elsewhere.
    const QList<QAction*> previous = actions();
    for (QAction* action : previous) {
        if (QMenu* submenu = action->menu(); submenu != nullptr && submenu->parent() == this) {
            delete submenu;
        }
    }
    clear();
    delete standardMenu;
    // Reset at once, because a rebuild for a non-text widget does not assign it again.
    standardMenu = nullptr;

    QWidget* focus = tracked;
    // Focus on a tab bar stands for the page that is showing.
    if (auto* bar = qobject_cast<QTabBar*>(focus)) {
        if (auto* tabs = qobject_cast<QTabWidget*>(bar->parentWidget())) {
            focus = tabs->currentWidget();
        }
    }
    if (!addTextEntries(focus)) {
        // The entries read the store; a failed read is reported, and the menu
        // keeps what it could offer.
        guardAction(window, QStringLiteral("编辑"), [&] { addEntriesFor(focus); });
    }
    if (actions().isEmpty()) {
        addAction(QStringLiteral("无可用操作"))->setEnabled(false);
    }
}

bool EditMenu::addTextEntries(QWidget* focus)
{
    QMenu* standard = nullptr;
    if (auto* text = qobject_cast<QTextEdit*>(focus)) {
        // The caller owns the returned menu. It can be null for a text view without interaction,
        // and the search by parent widgets then takes over.
        standard = text->createStandardContextMenu();
    } else if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        standard = line->createStandardContextMenu();
    }
    if (standard == nullptr) {
        return false;
    }
    shell::addEditFeedback(standard, focus);
    // Its actions are shared, not copied, so the hidden menu must live until the next rebuild. The
    // popup flag keeps it a separate window rather than a child drawn inside this menu.
    standard->setParent(this, Qt::Popup);
    standard->hide();
    standardMenu = standard;
    addActions(standard->actions());
    return true;
}

void EditMenu::addEntriesFor(QWidget* focus)
{
    Plate* plate = plates();
    // The innermost match wins: a notes panel inside a list page gets note entries, not the
    // page's. A null focus adds nothing.
    for (QWidget* widget = focus; widget != nullptr; widget = widget->parentWidget()) {
        if (auto* notes = qobject_cast<NotesPanel*>(widget)) {
            notes->addNoteActions(this);
            return;
        }
        if (widget == owner->currentListPage()) {
            addListPageEntries(widget, focus);
            return;
        }
        // The library's entries are offered only in the main window and only while no list page
        // covers it.
        if (window == owner && owner->currentListPage() == nullptr
            && widget->objectName() == QLatin1String("navigationColumn")) {
            addLibraryEntries();
            return;
        }
        if (plate != nullptr && (widget == plate || widget->objectName() == QLatin1String("plateTime"))) {
            addPlateEntries(plate);
            return;
        }
    }
}

void EditMenu::addListPageEntries(QWidget* page, QWidget* focus)
{
    // A page with a statistics panel gets that panel's entries in place of the page's own actions.
    if (auto* panel = page->findChild<StatisticsPanel*>()) {
        panel->addRecordActions(this);
        return;
    }
    addActions(page->actions());
    // The selected row's case of a search result or a saved history entry.
    auto* list = qobject_cast<QListWidget*>(focus);
    if (list == nullptr || list->selectedItems().isEmpty()) {
        return;
    }
    const QJsonObject row = list->selectedItems().first()->data(Qt::UserRole).toJsonObject();
    const bool history = list->objectName() == QLatin1String("historyList");
    // A history row names its saved case in "caseId"; other rows are cases with their own "id". An
    // unsaved history entry therefore has an empty id and gets no case entries.
    const QString id = row.value(history ? QLatin1String("caseId") : QLatin1String("id")).toString();
    if (!id.isEmpty() && !row.value(QLatin1String("groupHeader")).toBool()) {
        addSeparator();
        owner->addCaseManagement(*this, id, window);
    }
}

void EditMenu::addLibraryEntries()
{
    if (owner->openFolder().isEmpty()) {
        // The key itself is the window's own shortcut; the entry only shows it.
        QAction* create = addAction(QStringLiteral("新建分类"), owner, &MainWindow::newFolder);
        create->setShortcut(QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_N));
        // The narrow context stops this entry from competing with the window's shortcut for the
        // same keys.
        create->setShortcutContext(Qt::WidgetShortcut);
    }
    owner->addBrowserActions(*this);
}

void EditMenu::addPlateEntries(Plate* plate)
{
    plate->addCopyActions(this);
    const QString caseId = plate->caseId();
    // A plate with a case id gets case management; one without can join a group only from a
    // casting window, and elsewhere just the copy entries remain.
    if (!caseId.isEmpty()) {
        addSeparator();
        owner->addCaseManagement(*this, caseId, window);
    } else if (auto* casting = qobject_cast<NewWindow*>(window)) {
        addSeparator();
        addAction(QStringLiteral("添加到已有卦例或卦例组"), casting, &NewWindow::addToCaseGroup);
    }
}
