/*
 * Runs cloud sync for the session that was current when the object was built, and turns its
 * outcomes into status text and signals. Local edits, remote notices and manual requests go to a
 * scheduler, which calls launch; the run's result comes back through settled. The request
 * generation taken at construction ties this together: once the service reports another one,
 * launches are refused and results ignored. Mode, last success and the resync flag share one
 * metadata row, so an update loads that row, patches it and saves it whole inside a store
 * transaction. Having a mode set creates the scheduler, but setActive or setMode switches it on.
 */
#include "sync/control/SyncRuntime.h"

#include "account/ServiceHost.h"
#include "store/Store.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncGroups.h"
#include "sync/control/SyncStatusText.h"
#include "sync/session/SyncRecordAdapter.h"

#include <QHostInfo>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTimer>

#include <stdexcept>

namespace synccontrol {
namespace {

const char* const kUnreadable = "同步设置无法读取";
const char* const kSignInFirst = "请先登录";
const char* const kRunning = "同步正在进行，请稍后重试";

// A session without a profile or id yields an empty string, which launch treats as no account and
// refuses to run.
QString profileId(const QJsonObject& sessionRecord)
{
    return sessionRecord.value(QStringLiteral("profile")).toObject().value(QStringLiteral("id")).toString();
}

// Anything that is neither empty nor "automatic" reads as manual here, so callers pass modes that
// isMode has accepted.
QString statusForMode(const QString& mode)
{
    if (mode.isEmpty()) {
        return QStringLiteral("云同步已关闭");
    }
    return mode == QLatin1String("automatic") ? QStringLiteral("自动同步已开启") : QStringLiteral("手动同步已开启");
}

bool isMode(const QString& mode)
{
    return mode.isEmpty() || mode == QLatin1String("manual") || mode == QLatin1String("automatic");
}

} // namespace

// The account and request generation are fixed here and compared against later, so another sign-in
// does not turn this object into one for the new account. Without a clock the system one is used;
// without a run function launch falls back to the runner.
SyncRuntime::SyncRuntime(Store& store, session::SyncTransport& service, QObject* parent, Probe probe, RunFunction run,
        std::shared_ptr<SchedulerClock> clock)
    : QObject(parent), store(store), service(service), account(profileId(service.session())),
      sessionCounter(service.requestGeneration()), probe(std::move(probe)), run(std::move(run)),
      clock(clock ? std::move(clock) : systemSchedulerClock()), runner(store, service)
{
    // This throws for settings of another account or version, so construction itself can fail.
    const QJsonObject settings = loadSettings();
    syncMode = settings.value(QStringLiteral("mode")).toString();
    bindingStuck = settings.value(QStringLiteral("resyncNeeded")).toBool();
    // A missing or unparsable time gives an invalid QDateTime, which stands for no known success.
    lastSuccessTime = QDateTime::fromString(settings.value(QStringLiteral("lastSuccess")).toString(), Qt::ISODateWithMs);
    if (!this->probe) {
        this->probe = [this](const SyncScheduler::Answer& answer) { defaultProbe(answer); };
    }
    store.editClock().signedOutReview = signedOutMark(service, account);
    connect(&store, &Store::syncQueueChanged, this, &SyncRuntime::queueChanged);
    connect(&service, &session::SyncTransport::changed, this, &SyncRuntime::sessionChanged);
    statusText = statusForMode(syncMode);
    if (!syncMode.isEmpty()) {
        createScheduler();
    }
}

SyncRuntime::~SyncRuntime()
{
    if (scheduler) {
        scheduler->shutdown();
        scheduler.reset();
    }
}

bool SyncRuntime::sameSession() const
{
    // Holds from construction until the service moves to another request generation. Callbacks
    // that arrive late use it to notice that their session is over.
    return service.requestGeneration() == sessionCounter;
}

bool SyncRuntime::signedIn() const
{
    return sameSession() && !service.session().isEmpty();
}

QJsonObject SyncRuntime::loadSettings()
{
    // No row means sync was never set up: the empty object leads to an empty mode, which is off.
    // That differs from a damaged row, which comes back as manual.
    QSqlQuery row = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key='sync.runtime'"));
    if (!row.next()) {
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(row.value(0).toString().toUtf8());
    const QJsonObject settings = document.object();
    const QJsonValue mode = settings.value(QStringLiteral("mode"));
    const QJsonValue resync = settings.value(QStringLiteral("resyncNeeded"));
    const QJsonValue version = settings.value(QStringLiteral("version"));
    // Broken JSON parses to an empty object, so its version is undefined and the row counts as
    // damaged. For example, version 1 with mode 5 is rebuilt as manual, while version 2 is a
    // number other than 1 and leads to the exception below.
    const bool sound = version == QJsonValue(1) && (mode.isUndefined() || (mode.isString() && isMode(mode.toString())))
            && (resync.isUndefined() || resync.isBool());
    // Settings of another version are a newer program's, refused below with a foreign account's.
    const bool otherVersion = version.isDouble() && version != QJsonValue(1);
    if (!sound && !otherVersion) {
        // Damaged settings never stop sync: the row stood for sync turned on, which goes on by hand
        // (the user may choose automatic again); the next run rebuilds what the server knows.
        const QJsonObject rebuilt{{QStringLiteral("version"), 1}, {QStringLiteral("accountId"), account},
                {QStringLiteral("mode"), QStringLiteral("manual")}};
        saveSettings(rebuilt);
        return rebuilt;
    }
    if (otherVersion || settings.value(QStringLiteral("accountId")) != QJsonValue(account)) {
        throw std::runtime_error("同步设置与当前账号不一致");
    }
    return settings;
}

void SyncRuntime::saveSettings(const QJsonObject& settings)
{
    // The upsert replaces the whole value, so a caller must start from loadSettings and keep the
    // keys it does not change; otherwise lastSuccess or resyncNeeded would be lost.
    store.execute(QStringLiteral("INSERT INTO metadata VALUES('sync.runtime',?) ON CONFLICT(key) DO UPDATE SET "
                                 "value=excluded.value"),
            {QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Compact))});
}

void SyncRuntime::createScheduler()
{
    // Does nothing when a scheduler exists, so setMode can call it both when sync is turned on and
    // when it moves between manual and automatic.
    if (scheduler) {
        return;
    }
    // The condition is evaluated when the scheduler asks, not when it is created, so it follows
    // later changes of session and mode.
    scheduler = std::make_unique<SyncScheduler>([this](SyncScheduler::Done done) { launch(std::move(done)); }, probe,
            [this] { return !service.session().isEmpty() && sameSession() && !syncMode.isEmpty(); },
            SyncSchedulerConfig{}, SyncScheduler::systemRandom, clock);
    scheduler->onSettled = [this](const AccountReply& result) { settled(result); };
    // Notification health may have been reported before there was a scheduler; the remembered
    // value is handed over here.
    scheduler->setStreamHealthy(notificationsHealthy);
}

void SyncRuntime::launch(Done done)
{
    // The refusal still answers done, because the scheduler waits for a result for the launch it
    // asked for.
    if (account.isEmpty() || !sameSession()) {
        done(AccountReply{{}, QStringLiteral("SYNC_SUPERSEDED"), QStringLiteral("本次同步已停止"), 0});
        return;
    }
    // A run requested through syncNow shows as syncing at once; other runs show it when they
    // report that they have started. The flag is used up here, so the next scheduled run is not
    // affected.
    if (markOnLaunch) {
        markOnLaunch = false;
        markSyncing();
    }
    emit changed();
    // The started callback is handed away and may outlive this object, so it holds a guarded
    // pointer instead of this.
    const QPointer<SyncRuntime> self(this);
    auto started = [self] {
        if (self) {
            self->markSyncing();
        }
    };
    if (run) {
        run(std::move(done), std::move(started));
    } else {
        runner.run(std::move(done), std::move(started));
    }
}

void SyncRuntime::defaultProbe(const SyncScheduler::Answer& answer)
{
    // The lookup and the timer share this flag so that answer is called once. If the lookup takes
    // 5 seconds, the timer has answered false after 3 and the late result is dropped. Both use
    // this object as context, so neither fires after its destruction.
    auto waiting = std::make_shared<bool>(true);
    QHostInfo::lookupHost(serviceHost(), this, [waiting, answer](const QHostInfo& info) {
        if (*waiting) {
            *waiting = false;
            answer(info.error() == QHostInfo::NoError && !info.addresses().isEmpty());
        }
    });
    QTimer::singleShot(3000, this, [waiting, answer] {
        if (*waiting) {
            *waiting = false;
            answer(false);
        }
    });
}

void SyncRuntime::setActive(bool isActive)
{
    // Remembered even without a scheduler, since setMode reads it when sync is turned on later.
    active = isActive;
    if (!scheduler) {
        return;
    }
    if (active && !syncMode.isEmpty()) {
        scheduler->setEnabled(syncMode == QLatin1String("automatic"), true);
    } else {
        scheduler->disable();
    }
}

void SyncRuntime::setMode(const QString& mode)
{
    if (!isMode(mode) || !signedIn()) {
        throw std::runtime_error(kSignInFirst);
    }
    if (mode == syncMode) {
        return;
    }
    if (busy()) {
        throw std::runtime_error(kRunning);
    }
    // Turning on means leaving the empty mode: "" to "manual" starts a run at once, while "manual"
    // to "automatic" merely reports a local change, and that only when active.
    const bool turningOn = syncMode.isEmpty() && !mode.isEmpty();
    // The row is saved before any member changes, so an exception here leaves the old mode and
    // scheduler in place.
    store.transact(
            [this, &mode] {
                QJsonObject settings = loadSettings();
                settings.insert(QStringLiteral("version"), 1);
                settings.insert(QStringLiteral("accountId"), account);
                settings.insert(QStringLiteral("mode"), mode);
                saveSettings(settings);
            },
            false);
    syncMode = mode;
    if (turningOn) {
        lastFailed = false;
        // Makes the first successful run after turning on pass true to completed, even with no
        // failure before it.
        announceNext = true;
    }
    if (mode.isEmpty()) {
        // The scheduler exists here: the mode differs from the new empty one, and a non-empty mode
        // has had its scheduler created by the constructor or by this method.
        scheduler->shutdown();
        scheduler.reset();
        markOnLaunch = false;
        statusText = statusForMode(mode);
        detailText.clear();
    } else {
        createScheduler();
        statusText = statusForMode(mode);
        const bool automatic = mode == QLatin1String("automatic");
        if (active) {
            scheduler->setEnabled(automatic, false);
        } else {
            scheduler->disable();
        }
        if (turningOn) {
            scheduler->runNow({});
        } else if (automatic && active) {
            scheduler->localChange();
        }
    }
    emit changed();
}

void SyncRuntime::syncNow(Done done)
{
    if (scheduler && !syncMode.isEmpty()) {
        // Set before runNow, because launch may be called from within it.
        markOnLaunch = true;
        scheduler->runNow(std::move(done));
    } else if (done) {
        done(AccountReply{{}, QStringLiteral("SYNC_DISABLED"), QStringLiteral("请先启用云同步"), 0});
    }
}

void SyncRuntime::remoteChanged()
{
    // In manual mode remote notices are dropped; the changes are picked up by the next requested
    // run.
    if (scheduler && syncMode == QLatin1String("automatic") && sameSession()) {
        scheduler->nudge();
    }
}

void SyncRuntime::setNotificationsHealthy(bool healthy)
{
    notificationsHealthy = healthy;
    if (scheduler) {
        scheduler->setStreamHealthy(healthy);
    }
}

void SyncRuntime::queueChanged(bool textEdit)
{
    if (signedIn() && scheduler && !syncMode.isEmpty()) {
        // While a run is busy its status text stays, but the scheduler still hears of the edit
        // below.
        if (!busy()) {
            statusText = syncMode == QLatin1String("automatic") ? QStringLiteral("等待自动同步")
                                                                 : QStringLiteral("有待同步内容");
        }
        if (textEdit) {
            scheduler->textEdited();
        } else {
            scheduler->localChange();
        }
    }
    emit changed();
}

void SyncRuntime::sessionChanged()
{
    // The transport's signal can arrive without a new generation, and then nothing here needs to
    // stop.
    if (sameSession()) {
        return;
    }
    // From now on edits carry the signed-out mark whatever the service reports, since this
    // account's session has ended.
    store.editClock().signedOutReview = [] { return true; };
    if (scheduler) {
        scheduler->shutdown();
    }
    statusText = QStringLiteral("未登录");
    detailText.clear();
    emit changed();
}

void SyncRuntime::markSyncing()
{
    // The text comparison keeps changed from firing twice when launch has already marked the run
    // and its started callback follows.
    if (!account.isEmpty() && signedIn() && statusText != QStringLiteral("正在同步")) {
        statusText = QStringLiteral("正在同步");
        detailText.clear();
        emit changed();
    }
}

void SyncRuntime::settled(const AccountReply& result)
{
    if (!sameSession()) {
        return;
    }
    // Taken and cleared before the result is looked at, so a failed first run uses up the
    // announcement too; a later success is then announced through lastFailed.
    const bool announce = announceNext;
    announceNext = false;
    if (result.code.isEmpty()) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        statusText = QStringLiteral("同步完成");
        detailText.clear();
        lastFailureCode.clear();
        try {
            store.transact(
                    [this, &now] {
                        QJsonObject settings = loadSettings();
                        settings.insert(QStringLiteral("version"), 1);
                        settings.insert(QStringLiteral("accountId"), account);
                        settings.insert(QStringLiteral("lastSuccess"), now.toString(Qt::ISODateWithMs));
                        settings.remove(QStringLiteral("resyncNeeded"));
                        saveSettings(settings);
                    },
                    false);
            // These follow the saved transaction. If saving throws, the resync flag and last
            // success keep their old values and control falls through to the failure handling at
            // the end.
            bindingStuck = false;
            lastSuccessTime = now;
            // Forgetting the signature lets the same reviews raise attentionRequired again if they
            // return after a success.
            reviewSignature.clear();
            // lastFailed must be read before it is cleared: after fail, success, success, the
            // first success passes true and the second false.
            emit completed(announce || lastFailed);
            lastFailed = false;
            emit changed();
            return;
        } catch (const std::exception&) {
            statusText = QStringLiteral("同步状态未能保存");
        }
    } else {
        statusText = syncFailureMessage(result);
        detailText = result.message;
        // A superseded or busy run says nothing new about the service, so the earlier failure code
        // is kept.
        if (result.code != QLatin1String("SYNC_SUPERSEDED") && result.code != QLatin1String("SYNC_BUSY")) {
            lastFailureCode = result.code;
        }
        // These refusals come back on every run until the binding is
        // dropped, whatever later runs end with.
        if ((result.code == QLatin1String("SYNC_BACKUP_PENDING_REVIEW")
                    || result.code == QLatin1String("SYNC_SERVER_RESTORED"))
                && !bindingStuck) {
            keepResyncNeeded(true);
        }
        if (result.code == QLatin1String("SYNC_REVIEW_REQUIRED")) {
            QJsonArray open;
            try {
                open = reviews();
            } catch (const std::exception&) {
            }
            // Message and open reviews together identify what the user was last asked. Runs ending
            // with the same pair stay quiet, while a new, changed or removed review asks again. If
            // the reviews cannot be read, the list counts as empty.
            const QByteArray signature = QJsonDocument(QJsonObject{{QStringLiteral("message"), detailText},
                                                               {QStringLiteral("reviews"), open}})
                                                 .toJson(QJsonDocument::Compact);
            if (signature != reviewSignature) {
                reviewSignature = signature;
                emit attentionRequired();
            }
            lastFailed = false;
            emit changed();
            return;
        }
        if (result.code == QLatin1String("SYNC_SUPERSEDED") || result.code == QLatin1String("SYNC_DISABLED")) {
            lastFailed = false;
            emit changed();
            return;
        }
    }
    // A series of failures emits failed once; the flag is reset by a success, a review request, or
    // a superseded or disabled run.
    if (!lastFailed) {
        lastFailed = true;
        emit failed();
    }
    emit changed();
}

void SyncRuntime::keepResyncNeeded(bool needed)
{
    // Set before the transaction, so the flag holds in memory even when saving fails.
    bindingStuck = needed;
    try {
        store.transact(
                [this, needed] {
                    QJsonObject settings = loadSettings();
                    settings.insert(QStringLiteral("version"), 1);
                    settings.insert(QStringLiteral("accountId"), account);
                    if (needed) {
                        settings.insert(QStringLiteral("resyncNeeded"), true);
                    } else {
                        settings.remove(QStringLiteral("resyncNeeded"));
                    }
                    saveSettings(settings);
                },
                false);
    } catch (const std::exception&) {
        // The way out stays offered in this run; only a restart forgets it,
        // and the next refusal records it again.
    }
}

QJsonArray SyncRuntime::reviews()
{
    // The order by key matters to settled, which compares the serialized list between runs;
    // unstable order would look like a change.
    QSqlQuery rows = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key LIKE 'sync.review.zeduza.%' OR "
                                                  "key LIKE 'sync.review.groups.%' ORDER BY key"));
    QJsonArray result;
    while (rows.next()) {
        const QJsonDocument document = QJsonDocument::fromJson(rows.value(0).toString().toUtf8());
        if (!document.isObject()) {
            throw std::runtime_error(kUnreadable);
        }
        result.append(document.object());
    }
    return result;
}

void SyncRuntime::resolve(const QMap<QString, bool>& choices)
{
    if (busy()) {
        throw std::runtime_error(kRunning);
    }
    if (!signedIn()) {
        throw std::runtime_error(kSignInFirst);
    }
    bool taken = false;
    store.transact(
            [this, &choices, &taken] {
                // Reviews are read again inside the transaction, so the choices are checked
                // against what is stored now, not what the user saw. Stored reviews without a
                // choice are left alone.
                const QJsonArray all = reviews();
                QMap<QString, bool> remaining = choices;
                QMap<QString, bool> recordChoices;
                QMap<QString, bool> groupChoices;
                for (const QJsonValue& value : all) {
                    const QJsonObject review = value.toObject();
                    const QString id = review.value(QStringLiteral("id")).toString();
                    const auto found = remaining.find(id);
                    if (found == remaining.end()) {
                        continue;
                    }
                    const QString kind = review.value(QStringLiteral("kind")).toString();
                    if (kind == QLatin1String("membership") || kind == QLatin1String("group_name")) {
                        groupChoices.insert(id, found.value());
                    } else {
                        recordChoices.insert(id, found.value());
                    }
                    // Erased last, because found is no longer valid afterwards. What stays in the
                    // map are choices with no stored review.
                    remaining.erase(found);
                }
                const char* const changedText = "差异已有变化，请刷新后重新确认。";
                SyncChangeQueue* queue = store.recordChanges();
                SyncGroups* groups = store.groupChanges();
                // Checked before anything is resolved, so choices are applied together or not at
                // all: with choices for a and b but only a still stored, b remains and neither is
                // resolved.
                if (!remaining.isEmpty() || (!recordChoices.isEmpty() && queue == nullptr)
                        || (!groupChoices.isEmpty() && groups == nullptr)) {
                    throw std::runtime_error(changedText);
                }
                if (!recordChoices.isEmpty()) {
                    const QJsonArray cloudSides = queue->resolve(recordChoices);
                    session::SyncRecordAdapter(store, *queue).takeCloudSides(cloudSides);
                    taken = !cloudSides.isEmpty();
                }
                if (!groupChoices.isEmpty()) {
                    groups->resolve(groupChoices);
                }
            },
            false);
    // The library shows the cloud's sides taken at once.
    if (taken) {
        // Emitted on the store after the transaction has returned, so listeners that read it see
        // the sides already taken.
        emit store.changed(QString());
        emit store.preferencesChanged();
    }
    emit changed();
}

} // namespace synccontrol
