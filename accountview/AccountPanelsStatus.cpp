/*
 * Works out the sync status for the status bar and decides when to speak it. refreshSyncStatus()
 * can run many times in one state, so it compares the status, its detail and the review ids with
 * those it last handled, and speaks only on a change. setSyncRuntime() forgets them when a
 * different feed is attached. Speech goes to the speak callback first, and to the platform when
 * that is missing or returns false.
 */
#include "accountview/AccountPanels.h"

#include "account/AccountControl.h"
#include "account/AccountService.h"
#include "account/SyncStatusFeed.h"
#include "accountview/StatusButtons.h"
#include "platform/Announcement.h"
#include "sync/control/SyncStatusText.h"

#include <QApplication>
#include <QMainWindow>

#include <exception>

bool AccountPanels::mainWindowActive() const
{
    QWidget* active = QApplication::activeWindow();
    return active != nullptr && (active == windowWidget || windowWidget->isAncestorOf(active));
}

void AccountPanels::refreshSyncStatus()
{
    const bool pendingDeletion = deletionPending();
    const bool in = signedIn();
    SyncStatusFeed* runtime = syncRuntime.data();
    QString primary;
    if (pendingDeletion) {
        primary = QStringLiteral("云同步已暂停");
    } else if (!in) {
        primary = QStringLiteral("云同步已关闭");
    } else if (runtime != nullptr) {
        primary = runtime->statusText();
    } else {
        primary = QStringLiteral("云同步暂不可用");
    }
    if (!in || runtime == nullptr || runtime->mode().isEmpty() || pendingDeletion) {
        lastAnnouncedStatus.clear();
        announcedReviewIds.clear();
    }
    QString secondary;
    if (!in && !pendingDeletion) {
        secondary = QStringLiteral("未登录");
    } else if (in && runtime != nullptr) {
        secondary = runtime->lastSyncText();
    }
    syncButton->showStatus(primary, secondary, QApplication::palette());

    QWidget* active = QApplication::activeWindow();
    QObject* target = mainWindowActive() ? active : nullptr;
    // The remembered values are updated only inside this block, so a status met while the window
    // is inactive or a run is in flight is still new at a later refresh.
    if (runtime != nullptr && in && !runtime->runInFlight() && primary != QStringLiteral("正在同步") && target != nullptr) {
        const bool transient = synccontrol::isTransientSyncFailure(primary);
        const bool needsReview = primary == QStringLiteral("同步需要处理");
        const bool detailed = transient || primary == QStringLiteral("有待同步内容") || needsReview;
        const bool remembered = transient || primary == QStringLiteral("已同步") || needsReview;
        const QString detail = detailed ? primary + QLatin1Char('\n') + runtime->failureMessage() : QString();
        QStringList ids;
        bool newReview = false;
        if (needsReview) {
            try {
                ids = runtime->reviewIds();
            } catch (const std::exception&) {
                // Unreadable reviews count as nothing new; the ones known stay known.
                ids = announcedReviewIds;
            }
            for (const QString& id : std::as_const(ids)) {
                newReview = newReview || !announcedReviewIds.contains(id);
            }
        }
        // A remembered status is spoken when it differs from the last remembered one, so a
        // repeated failure with a new message stays silent until another, such as 已同步, has come
        // between. Reviews also speak on a new id: with a known, a and b speak again; with both
        // known, a alone does not.
        const bool announceIt = remembered ? (primary != lastAnnouncedStatus || newReview)
                                           : (detailed && detail != lastAnnouncedDetail);
        if (needsReview) {
            announcedReviewIds = ids;
        } else if (primary == QStringLiteral("已同步")) {
            announcedReviewIds.clear();
        }
        if (remembered) {
            lastAnnouncedStatus = primary;
        }
        lastAnnouncedDetail = detail;
        if (target == window) {
            target = syncButton;
        }
        // 已同步 is only remembered here; syncCompleted() is what speaks it.
        if (announceIt && primary != QStringLiteral("已同步")) {
            // The user is signed in at this point, so this speaks nothing and only marks the
            // account status as announced.
            announceStatus();
            announce(target, primary, false);
        }
    }
    // Signed out, a click opens the sign-in; signed in, the button needs a feed.
    syncButton->setEnabled(!in || runtime != nullptr);
}

void AccountPanels::announce(QObject* target, const QString& text, bool assertive)
{
    if (speak && speak(text, assertive)) {
        return;
    }
    platform::announce(target, text, assertive);
}

void AccountPanels::announceStatus()
{
    if (announcedStatus || deletionPending() || !mainWindowActive()) {
        return;
    }
    // Set for a signed-in user too, who hears nothing. While the window is inactive the flag stays
    // clear, and eventFilter() queues another try on activation.
    announcedStatus = true;
    announcedAt.start();
    if (signedIn()) {
        return;
    }
    QWidget* active = QApplication::activeWindow();
    QObject* target = active == window ? accountButton : active;
    if (!speak || !speak(QStringLiteral("未登录"), true)) {
        platform::announce(target, QStringLiteral("未登录"), true);
    }
}

void AccountPanels::syncCompleted(bool announceResult)
{
    if (!announceResult || !mainWindowActive()) {
        return;
    }
    QWidget* active = QApplication::activeWindow();
    QObject* target = active == window ? static_cast<QObject*>(syncButton) : active;
    announceStatus();
    announce(target, QStringLiteral("已同步"), false);
}

void AccountPanels::setSyncRuntime(SyncStatusFeed* runtime)
{
    if (syncRuntime) {
        // Done even when the same feed is passed again, or the connections below would be doubled.
        disconnect(syncRuntime, nullptr, this, nullptr);
    }
    if (runtime != syncRuntime.data()) {
        lastAnnouncedStatus.clear();
        lastAnnouncedDetail.clear();
        announcedReviewIds.clear();
    }
    syncRuntime = runtime;
    if (runtime != nullptr) {
        connect(runtime, &SyncStatusFeed::changed, this, &AccountPanels::refreshSyncStatus);
        connect(runtime, &SyncStatusFeed::completed, this, &AccountPanels::syncCompleted);
    }
    refreshMenu();
}
