/*
 * Keeps the announcement list and its unread count current and decides when an unread announcement
 * may open unprompted. A check goes through fetch, take and afterCheck to presentPending, which
 * waits for a quiet moment, fetches once more and lets refetched open the dialog. Failed replies,
 * input in the main window, a passed deadline or leaving the application drop the waiting
 * presentation. While nobody is signed in, watchGuest polls in a chain where each reply arms the
 * next poll. attach must come first, because checks and polls do nothing without a main window.
 */
#include "accountview/Announcements.h"

#include "account/AccountService.h"
#include "account/AnnouncementFeed.h"
#include "accountview/AccountPanels.h"
#include "platform/ScreenReader.h"

#include "ShiyuanVersion.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QWidget>

// readIds is loaded from readStatePath, so the path must stay declared before it in the class:
// members are initialised in declaration order. The timers are only configured here; attach starts
// the periodic ones.
Announcements::Announcements(const QString& dataRoot, AccountService* service, QObject* parent,
                             QNetworkAccessManager* manager)
    : QObject(parent)
    , readStatePath(dataRoot + QStringLiteral("/announcements-read.json"))
    , accountService(service)
    , client(this, manager)
    , readIds(loadReadState(readStatePath))
{
    qApp->installEventFilter(this);
    // 300000 ms, so the list is checked every five minutes.
    checkTimer.setInterval(300000);
    presentTimer.setSingleShot(true);
    presentTimer.setInterval(times.retryMs);
    guestTimer.setSingleShot(true);
    connect(&checkTimer, &QTimer::timeout, this, &Announcements::check);
    connect(&presentTimer, &QTimer::timeout, this, &Announcements::presentPending);
    connect(&guestTimer, &QTimer::timeout, this, &Announcements::watchGuest);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &Announcements::applicationStateChanged);
    connect(service, &AccountService::changed, this, &Announcements::accountChanged);
}

Announcements::~Announcements()
{
    qApp->removeEventFilter(this);
}

bool Announcements::signedIn() const
{
    return !accountService->session().isEmpty();
}

// Calls done for a failed reply as well as a good one. A parse exception does not leave the
// lambda: it becomes an error code and message on the reply, and the list passed on stays empty.
void Announcements::fetch(QObject* context, Fetched done)
{
    client.request("GET", announcementsPath(shiyuan::programBuild), {}, QByteArray(), context,
                   [done = std::move(done)](AccountReply reply) {
                       QList<QJsonObject> list;
                       if (reply.succeeded()) {
                           try {
                               list = parseAnnouncements(reply.body);
                           } catch (const std::exception&) {
                               reply.code = QStringLiteral("INVALID_ANNOUNCEMENTS");
                               reply.message = QStringLiteral("公告内容暂时无法读取");
                           }
                       }
                       done(reply, list);
                   });
}

// Replaces the whole list, so withdrawn announcements leave the count at once. The signal goes out
// even when the count is the same as before.
void Announcements::take(const QList<QJsonObject>& list)
{
    announcements = list;
    updateUnreadTexts();
    emit unreadChanged(unreadCount());
}

// Counts against the current list only: three announcements with one id in readIds give 2, and ids
// of announcements no longer listed have no effect.
int Announcements::unreadCount() const
{
    int count = 0;
    for (const QJsonObject& item : announcements) {
        count += readIds.contains(item.value(QStringLiteral("id")).toString()) ? 0 : 1;
    }
    return count;
}

// Finds its targets by object name in all top-level widgets, so a window built later shows no
// count until this runs again, as attach makes it do. With two unread, the action's text is
// "公告，2条未读" and its visual text "公告（2）"; with none, both are plain.
void Announcements::updateUnreadTexts()
{
    const int n = unreadCount();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        const QList<QAction*> actions = top->findChildren<QAction*>(QStringLiteral("announcementsAction"));
        for (QAction* action : actions) {
            action->setText(n > 0 ? QStringLiteral("公告，%1条未读").arg(n) : QStringLiteral("公告"));
            action->setProperty("premiumVisualText", n > 0 ? QStringLiteral("公告（%1）").arg(n) : QStringLiteral("公告"));
        }
        const QList<QMenu*> menus = top->findChildren<QMenu*>(QStringLiteral("announcementsHelp"));
        for (QMenu* menu : menus) {
            menu->setTitle(n > 0 ? QStringLiteral("帮助(&H)，%1条未读公告").arg(n) : QStringLiteral("帮助(&H)"));
            menu->menuAction()->setProperty("announcementUnreadCount", n);
            // Changing a dynamic property does not repaint anything by itself, so the menu's
            // parent is told to.
            if (QWidget* bar = menu->parentWidget()) {
                bar->update();
            }
        }
    }
}

// One request at a time: a timer tick, an activation or a guest poll that asks while one is
// running is served by the reply already under way. A failed check keeps the old list but still
// reaches afterCheck, which gives up the presentation.
void Announcements::check()
{
    if (mainWindow.isNull() || checking) {
        return;
    }
    checking = true;
    fetch(this, [this](const AccountReply& reply, const QList<QJsonObject>& list) {
        checking = false;
        if (reply.succeeded()) {
            take(list);
        }
        afterCheck(reply);
    });
}

void Announcements::attach(QWidget* window, AccountPanels* accountPanels)
{
    mainWindow = window;
    panels = accountPanels;
    updateUnreadTexts();
    // Only the first window arms the presentation; a later window gets the counts and a check, but
    // no second prompt.
    if (!attachedOnce) {
        attachedOnce = true;
        presentationPending = true;
        pendingSince.start();
    }
    // pendingSince is already running, so with the default window of 10000 ms this delay leaves
    // about 8500 ms for the check and the wait for quiet.
    QTimer::singleShot(1500, this, &Announcements::check);
    if (!checkTimer.isActive()) {
        checkTimer.start();
    }
    // Started regardless of the sign-in state, since watchGuest returns by itself when someone is
    // signed in or a poll is running.
    if (!guestTimer.isActive()) {
        startGuestTimer(0);
    }
}

void Announcements::startGuestTimer(int ms)
{
    guestTimer.start(ms);
}

// ---- Presentation at a quiet moment ----

void Announcements::dropPresentation()
{
    // presenting is left alone: a fetch already under way still ends in refetched, which finds
    // presentationPending false and opens nothing.
    presentationPending = false;
    pending = QJsonObject();
}

void Announcements::afterCheck(const AccountReply& reply)
{
    if (!reply.succeeded()) {
        dropPresentation();
        return;
    }
    // Takes the first unread announcement in list order. One chosen by an earlier check is kept,
    // so a repeated check does not swap it during the wait.
    if (presentationPending && pending.isEmpty()) {
        for (const QJsonObject& item : std::as_const(announcements)) {
            if (!readIds.contains(item.value(QStringLiteral("id")).toString())) {
                pending = item;
                break;
            }
        }
    }
    // Nothing unread uses up the chance: an announcement that arrives later only raises the count
    // until a long absence arms the presentation again.
    if (pending.isEmpty()) {
        presentationPending = false;
    }
    presentPending();
}

void Announcements::presentPending()
{
    if (!presentationPending || pending.isEmpty() || mainWindow.isNull() || dialogOpen || presenting) {
        return;
    }
    // The deadline runs from pendingSince, which the retries below do not restart, so they cannot
    // go on for ever.
    if (pendingSince.elapsed() > times.presentWindowMs || QGuiApplication::applicationState() != Qt::ApplicationActive) {
        dropPresentation();
        return;
    }
    // Quiet means that the status announcement was made at least quietAfterStatusMs ago, the
    // screen reader is silent, no dialog or popup is open and the main window is the active one.
    const bool quiet = !panels.isNull() && panels->statusAnnounced() && panels->statusAnnouncedAt().isValid()
        && panels->statusAnnouncedAt().elapsed() >= times.quietAfterStatusMs && !platform::screenReaderSpeaking()
        && QApplication::activeModalWidget() == nullptr && QApplication::activePopupWidget() == nullptr
        && QApplication::activeWindow() == mainWindow.data();
    if (!quiet) {
        presentTimer.start(times.retryMs);
        return;
    }
    presenting = true;
    const QString id = pending.value(QStringLiteral("id")).toString();
    // The id travels by value because user input may empty pending before the reply arrives.
    fetch(this, [this, id](const AccountReply& reply, const QList<QJsonObject>& list) { refetched(id, reply, list); });
}

// Much can change during the request, so the deadline, modal dialogs and application state are
// tested again. The announcement is then looked up by id in the fresh list; one that has gone is
// silently skipped.
void Announcements::refetched(const QString& id, const AccountReply& reply, const QList<QJsonObject>& list)
{
    presenting = false;
    if (reply.succeeded()) {
        take(list);
    }
    // Must be worked out before dropPresentation, which clears the flag it reads.
    const bool goAhead = presentationPending && pendingSince.elapsed() <= times.presentWindowMs
        && QApplication::activeModalWidget() == nullptr && QGuiApplication::applicationState() == Qt::ApplicationActive;
    dropPresentation();
    if (!goAhead || !reply.succeeded() || mainWindow.isNull()) {
        return;
    }
    for (const QJsonObject& item : list) {
        if (item.value(QStringLiteral("id")).toString() == id) {
            present(item, mainWindow.data());
            return;
        }
    }
}

// Watches the whole application, but only presses, keys and wheel turns in the main window or its
// children cancel the presentation. The event is never consumed, so the input still does its
// normal work.
bool Announcements::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (presentationPending && !dialogOpen
        && (type == QEvent::MouseButtonPress || type == QEvent::KeyPress || type == QEvent::Wheel)) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && !mainWindow.isNull()
            && (widget == mainWindow.data() || widget->window() == mainWindow.data())) {
            dropPresentation();
            presentTimer.stop();
        }
    }
    return QObject::eventFilter(watched, event);
}

void Announcements::applicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive) {
        // With the default awayMs of 299999, an absence of 300000 ms or more arms the presentation
        // again. This has to precede check, whose reply looks at the flag.
        if (inactiveSince.isValid() && inactiveSince.elapsed() > times.awayMs) {
            presentationPending = true;
            pendingSince.start();
        }
        inactiveSince.invalidate();
        check();
        return;
    }
    // Started only on the first step away, so moving on from inactive to hidden does not shorten
    // the measured absence.
    if (!inactiveSince.isValid()) {
        inactiveSince.start();
    }
    dropPresentation();
    presentTimer.stop();
}

// ---- Guest watch ----

void Announcements::accountChanged()
{
    if (!signedIn()) {
        if (guestPoll.isNull() && !guestTimer.isActive()) {
            startGuestTimer(0);
        }
        return;
    }
    // Signing in ends the guest watch: the timer stops, the token that is the running poll's
    // context is deleted, which also nulls guestPoll, and the cursor is emptied so the next guest
    // period starts afresh.
    guestTimer.stop();
    delete guestPoll.data();
    guestCursor = QJsonObject();
}

void Announcements::watchGuest()
{
    if (mainWindow.isNull() || signedIn() || !guestPoll.isNull()) {
        return;
    }
    // The token marks a poll as running and ties the request to an object that accountChanged can
    // delete.
    auto* token = new QObject(this);
    guestPoll = token;
    client.request("POST", QStringLiteral("announcements/notifications/poll"), {{QStringLiteral("cursor"), guestCursor}},
                   QByteArray(), token, [this, token](const AccountReply& reply) {
                       // Deleted later because this callback runs with the token as its context.
                       // guestPoll is cleared by hand, as the QPointer would otherwise stay set
                       // until the deletion happens.
                       token->deleteLater();
                       guestPoll = nullptr;
                       if (signedIn()) {
                           return;
                       }
                       if (reply.succeeded() && isAcceptedGuestCursor(reply.body)) {
                           const QJsonObject cursor = reply.body.value(QStringLiteral("cursor")).toObject();
                           // After the start or a sign-out guestCursor is empty, so the first
                           // non-empty cursor also causes a check.
                           if (cursor != guestCursor) {
                               check();
                           }
                           guestCursor = cursor;
                           guestFailures = 0;
                           startGuestTimer(100);
                           return;
                       }
                       // Reached on a failed request and on a body that is not accepted. The first
                       // failure asks for the delay of count 0, then the count rises; 0 to 999
                       // random ms are added so that clients do not retry in step.
                       const int wait = guestRetryDelayMs(guestFailures);
                       ++guestFailures;
                       startGuestTimer(wait + static_cast<int>(QRandomGenerator::global()->bounded(1000)));
                   });
}
