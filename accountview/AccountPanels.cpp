/*
 * Builds the account button, its menu and the sync button, and keeps them in step with the
 * session. A change in the service goes through sessionChanged() to refreshMenu(), which rewrites
 * button and menu and has the sync status refreshed. eventFilter() watches the window and the
 * application, and queues layout, tab order and speech so that they run after the event that
 * called for them. The button is either the rail's or one laid over the menu bar by placeCorner();
 * hasRail tells which.
 */
#include "accountview/AccountPanels.h"

#include "account/AccountControl.h"
#include "account/AccountService.h"
#include "account/DeviceInfo.h"
#include "account/SyncStatusFeed.h"
#include "accountview/StatusButtons.h"
#include "chartview/FeatureMenu.h"
#include "store/PhoneDisplay.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>

AccountPanels::AccountPanels(QMainWindow* mainWindow, AccountControl* accountControl, AccountService* accountService,
                             Store* open, QObject* parent, Speech speech)
    : QObject(parent)
    , window(mainWindow)
    , windowWidget(mainWindow)
    , control(accountControl)
    , service(accountService)
    , store(open)
    , speak(std::move(speech))
{
    // A corner built while signed out has nothing to say about it.
    if (!signedIn()) {
        // Marks the status as already spoken, so announceStatus() stays silent until
        // sessionChanged() clears the flag.
        announcedStatus = true;
        announcedAt.start();
    }
    QWidget* rail = window->findChild<QWidget*>(QStringLiteral("mainNavigation"));
    hasRail = rail != nullptr;
    // The client area cannot reach into the title bar with this Qt; the
    // header strip then covers the menu bar alone.
    accountMenu = new FeatureMenu(window);
    accountMenu->setObjectName(QStringLiteral("accountMenu"));
    menuBarWidget = window->menuBar();
    if (hasRail) {
        accountButton = rail->findChild<QWidget*>(QStringLiteral("accountStatus"));
    }
    // A rail without an account button counts as no rail from here on. A button found in the rail
    // must be a QPushButton, because it is cast to one without a check below.
    if (accountButton == nullptr) {
        hasRail = false;
        accountHeader = new QWidget(window);
        accountHeader->setObjectName(QStringLiteral("accountHeader"));
        accountHeader->setAttribute(Qt::WA_StyledBackground);
        accountHeader->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* button = new AccountStatusButton(window);
        button->setObjectName(QStringLiteral("accountStatus"));
        button->setFlat(true);
        button->setAttribute(Qt::WA_NativeWindow);
        button->setAttribute(Qt::WA_DontCreateNativeAncestors);
        accountButton = button;
        // An empty placeholder that keeps room in the bar. The button itself is a child of the
        // window, and placeCorner() lays it over this space.
        accountCorner = new QWidget(menuBar());
        accountCorner->setObjectName(QStringLiteral("accountCorner"));
        const QSize hint = accountButton->sizeHint();
        accountCorner->setFixedSize(hint.width() + 120, hint.height());
        menuBar()->setCornerWidget(accountCorner, Qt::TopRightCorner);
        // The bar reads its height from its menus and from the corner's size
        // hint, which a fixed size does not set: without menus (the start-up
        // error window) it would be too low for the button, which then hung
        // over the window's content.
        menuBar()->setMinimumHeight(hint.height());
    }
    menuBar()->installEventFilter(this);
    accountButton->installEventFilter(this);
    accountMenu->installEventFilter(this);
    watchMenus();

    connect(qApp, &QApplication::focusChanged, this, &AccountPanels::trackFocus);
    connect(static_cast<QPushButton*>(accountButton), &QPushButton::clicked, this, &AccountPanels::openAccount);
    if (hasRail) {
        connect(accountMenu, &QMenu::aboutToHide, this, [this] {
            // Waits until the menu has closed and a chosen action has had its turn. If that opened
            // a modal dialog, or another window is active, the focus is left alone.
            QTimer::singleShot(0, this, [this] {
                if (QApplication::activeWindow() == window && QApplication::activeModalWidget() == nullptr) {
                    accountButton->setFocus(Qt::PopupFocusReason);
                }
            });
        });
    }

    syncButton = new SyncStatusButton;
    syncButton->setFlat(true);
    syncButton->setAccessibleName(QStringLiteral("云同步已关闭，未登录"));
    window->statusBar()->addPermanentWidget(syncButton, 0);
    // F12 goes through click(), so it does what the button does, and nothing while the button is
    // disabled.
    auto* f12 = new QShortcut(QKeySequence(Qt::Key_F12), window);
    connect(f12, &QShortcut::activated, syncButton, &QPushButton::click);

    window->installEventFilter(this);
    qApp->installEventFilter(this);
    queue(&AccountPanels::updateTabOrder);

    connect(syncButton, &QPushButton::clicked, this, [this] {
        if (!signedIn()) {
            login();
        } else {
            emit syncRequested();
        }
    });
    connect(service, &AccountService::changed, this, &AccountPanels::sessionChanged);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &AccountPanels::activationChanged);
    connect(accountMenu, &QMenu::aboutToShow, this, &AccountPanels::refreshMenu);
    refreshMenu();
    queue(&AccountPanels::placeCorner);
}

AccountPanels::~AccountPanels()
{
    qApp->removeEventFilter(this);
}

QMenuBar* AccountPanels::menuBar() const
{
    return qobject_cast<QMenuBar*>(menuBarWidget.data());
}

bool AccountPanels::signedIn() const
{
    return !service->session().isEmpty();
}

bool AccountPanels::deletionPending() const
{
    try {
        // A record that cannot be read counts as no pending deletion; the corner then goes by the
        // session alone.
        return !control->deletion().isEmpty();
    } catch (const std::exception&) {
        return false;
    }
}

void AccountPanels::queue(void (AccountPanels::*step)())
{
    // With this object as context, the call is dropped if the panels are destroyed first. Calls
    // are not merged, so a step can run several times in a row and must bear repeating.
    QTimer::singleShot(0, this, step);
}

void AccountPanels::watchMenus()
{
    if (menuBar() == nullptr) {
        return;
    }
    for (QAction* action : menuBar()->actions()) {
        if (QMenu* menu = action->menu()) {
            menu->installEventFilter(this);
        }
    }
}

void AccountPanels::openAccount()
{
    accountButton->setFocus(Qt::PopupFocusReason);
    if (deletionPending()) {
        emit deletionPrepared();
        return;
    }
    if (!signedIn()) {
        login();
        return;
    }
    // Beside a rail button with a gap of 8, so a button 48 wide puts the menu at x 56; otherwise
    // directly below the button.
    const QPoint at = hasRail ? QPoint(accountButton->width() + 8, 0) : QPoint(0, accountButton->height());
    accountMenu->popup(accountButton->mapToGlobal(at));
    // popup() emits aboutToShow, on which refreshMenu() rebuilds the actions, so the first usable
    // one can only be looked up afterwards. The section title counts as a separator and is passed
    // over.
    for (QAction* action : accountMenu->actions()) {
        if (action->isEnabled() && !action->isSeparator()) {
            accountMenu->setActiveAction(action);
            break;
        }
    }
}

// A pending deletion wins over the session, whether signed in or not; then comes signed out, then
// the full menu. In a rail, the button has no text in the first and last case, and the status goes
// to its accessible name and tooltip.
void AccountPanels::refreshMenu()
{
    queue(&AccountPanels::announceStatus);
    accountMenu->clear();
    auto* button = static_cast<QPushButton*>(accountButton);
    if (deletionPending()) {
        button->setText(hasRail ? QString() : QStringLiteral("注销结果待确认"));
        button->setAccessibleName(QStringLiteral("账号，注销结果待确认"));
        button->setToolTip(QStringLiteral("注销结果待确认"));
        button->update();
        accountMenu->addAction(QStringLiteral("核对注销结果"), this, [this] { emit deletionPrepared(); });
        refreshSyncStatus();
        // Must follow refreshSyncStatus(), which sets the enabled state itself.
        syncButton->setEnabled(false);
        return;
    }
    if (!signedIn()) {
        button->setText(hasRail ? QStringLiteral("登录") : QStringLiteral("未登录"));
        button->setAccessibleName(hasRail ? QStringLiteral("登录账号，未登录") : QStringLiteral("未登录"));
        button->setToolTip(hasRail ? QStringLiteral("登录账号") : QString());
        button->update();
        accountMenu->addAction(QStringLiteral("未登录"), this, &AccountPanels::login);
        refreshSyncStatus();
        return;
    }
    const QString status = phoneDisplayText(service->session().value(QStringLiteral("profile")).toObject());
    button->setText(hasRail ? QString() : status);
    button->setAccessibleName(status);
    button->setToolTip(status);
    button->update();
    if (hasRail) {
        accountMenu->addSection(status);
    }
    QAction* sync = accountMenu->addAction(QStringLiteral("数据与同步…"), this, [this] { emit syncRequested(); });
    sync->setEnabled(!syncRuntime.isNull());
    accountMenu->addAction(QStringLiteral("设备管理…"), this, &AccountPanels::devices);
    accountMenu->addSeparator();
    accountMenu->addAction(QStringLiteral("退出登录"), this, [this] { logout(false); });
    accountMenu->addAction(QStringLiteral("注销账号…"), this, &AccountPanels::deletion);
    refreshSyncStatus();
}

// Lays the header strip and the button over the menu bar's row. In a window 1000 wide, with a
// button of 90 by 32 and a bar 40 high, the corner reserves 210, the button starts at x 790 with
// 120 left free to its right, and it sits 4 below the bar's top. If the new minimum height changes
// the bar, its Resize event queues this step again.
void AccountPanels::placeCorner()
{
    if (hasRail || menuBar() == nullptr || !accountHeader || !accountCorner
        || menuBar()->cornerWidget(Qt::TopRightCorner) == nullptr) {
        return;
    }
    const QSize hint = accountButton->sizeHint();
    accountCorner->setFixedSize(hint.width() + 120, hint.height());
    menuBar()->setMinimumHeight(hint.height());
    const int y0 = menuBar()->mapTo(window, QPoint(0, 0)).y();
    const int top = 0;
    accountHeader->setGeometry(0, y0 - top, window->width(), top + menuBar()->height());
    accountHeader->lower();
    accountButton->setGeometry(window->width() - hint.width() - 120,
                               y0 + (accountHeader->height() - hint.height()) / 2 - top, hint.width(), hint.height());
    accountButton->raise();
}

void AccountPanels::sessionChanged()
{
    // A reply from an older request generation leaves this flag alone, so it is cleared here.
    // Invalidating the timer below lets the next activation refresh without waiting out the
    // interval.
    refreshing = false;
    announcedStatus = false;
    lastRefresh.invalidate();
    refreshMenu();
}

void AccountPanels::activationChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive) {
        refreshSyncStatus();
    }
    if ((syncRuntime && syncRuntime->mode() == QLatin1String("automatic")) || state != Qt::ApplicationActive) {
        return;
    }
    // The limit is five minutes in milliseconds: coming back after 4 minutes gives 240000 and
    // sends nothing, after 6 minutes 360000 and sends.
    if (lastRefresh.isValid() && lastRefresh.elapsed() < 300000) {
        return;
    }
    refreshAccount();
}

void AccountPanels::refreshAccount()
{
    if (refreshing || !signedIn()) {
        return;
    }
    refreshing = true;
    lastRefresh.start();
    const quint64 generation = service->requestGeneration();
    service->request("PATCH", QStringLiteral("auth/devices/current"), currentDevice().toJson(), this,
                     [this, generation](const AccountReply&) {
                         // A late reply from an older generation must not clear the flag, which
                         // may by now belong to a newer request.
                         if (service->requestGeneration() == generation) {
                             refreshing = false;
                         }
                     });
}

bool AccountPanels::eventFilter(QObject* object, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (object == windowWidget && (type == QEvent::Show || type == QEvent::WindowActivate)) {
        queue(&AccountPanels::announceStatus);
    }
    // The filter also sits on the application and sees widgets of other windows, so only those
    // inside this window count.
    if (type == QEvent::Show || type == QEvent::Hide) {
        auto* widget = qobject_cast<QWidget*>(object);
        if (widget != nullptr && widget->window() == windowWidget) {
            queue(&AccountPanels::updateTabOrder);
        }
    }
    if (object == windowWidget
        && (type == QEvent::ApplicationFontChange || type == QEvent::ApplicationPaletteChange
            || type == QEvent::PaletteChange || type == QEvent::FontChange || type == QEvent::StyleChange)) {
        queue(&AccountPanels::refreshSyncStatus);
    }
    if (menuBarWidget && (object == menuBarWidget || object == windowWidget || object == accountButton)
        && (type == QEvent::Resize || type == QEvent::Show || type == QEvent::LayoutRequest
            || type == QEvent::FontChange || type == QEvent::StyleChange || type == QEvent::WindowStateChange)) {
        queue(&AccountPanels::placeCorner);
    }
    // travel() is tried only if closeRing() did not take the key. A true result keeps the key from
    // reaching the widget.
    if (type == QEvent::KeyPress && object != qApp) {
        return closeRing(object, static_cast<QKeyEvent*>(event)) || travel(object, static_cast<QKeyEvent*>(event));
    }
    return QObject::eventFilter(object, event);
}
