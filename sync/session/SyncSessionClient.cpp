/*
 * Drives one synchronization run at a time as a chain of HTTP steps, with the journal holding what
 * must outlast a step. A run checks the server's state, looks for a cleared cloud dataset, opens a
 * session, then pulls pages, pushes batches and acknowledges them. After most steps control
 * returns to resume(), which reads the journal and picks the next one, so an interrupted run
 * continues from what was recorded. Steps run under a guard that ends the run when the account has
 * changed and turns exceptions into replies, and answers belonging to an earlier run are dropped.
 * The run ends in finish(), which hands one reply to the caller's completion.
 */
#include "SyncSessionClient.h"

#include "store/SyncProtocolFailure.h"
#include "store/WorkspaceErrors.h"

#include <QScopeGuard>
#include <QTimer>

#include <exception>

namespace session {

namespace {

const QString kLocalState = QStringLiteral("同步进度无法确认，本机资料与待同步内容已保留。");

} // namespace

// The status stays 0 because no HTTP answer stands behind such a reply, so the checks for status
// 404 do not match it.
AccountReply failureReply(const QString& code, const QString& message)
{
    return AccountReply{QJsonObject(), code, message, 0};
}

// A full disk gets its own code and message, as the user can act on it; any other local exception
// becomes the general reply that the local state is unavailable.
AccountReply localFailureReply(const std::exception& error)
{
    if (store::isDiskFull(error)) {
        return failureReply(QStringLiteral("SYNC_DISK_FULL"), QString::fromUtf8(store::workspaceWriteMessage));
    }
    return failureReply(QStringLiteral("SYNC_LOCAL_STATE_UNAVAILABLE"), kLocalState);
}

// Takes the request generation as it is now; isCurrent() compares against this snapshot, so a
// client stays bound to the login it was made under. A preflight reply handed in replaces the
// first GET of preflight().
SyncSessionClient::SyncSessionClient(SyncTransport& service, SyncSessionJournal& journal, QObject* parent,
        QJsonObject preflightReply)
    : QObject(parent),
      service(service),
      journal(journal),
      preflightBody(std::move(preflightReply)),
      sessionCounter(service.requestGeneration())
{
    // Ends a run as soon as the account changes instead of waiting for the next reply to notice
    // it.
    connect(&service, &SyncTransport::changed, this, [this] {
        if (busy && !isCurrent()) {
            finish(QStringLiteral("SYNC_SUPERSEDED"), QStringLiteral("账号已切换"));
        }
    });
}

// The full run: all four steps are required, and a missing one is reported before any state of a
// running synchronization is touched.
void SyncSessionClient::synchronize(HasMore more, SyncSessionJournal::ApplyReceipt receipt, Release releaseStep,
        SyncSessionJournal::ApplyStep apply, Done completion)
{
    if (!more || !receipt || !releaseStep || !apply) {
        completion(failureReply(QStringLiteral("SYNC_ADAPTER_REQUIRED"), QStringLiteral("同步资料处理尚未就绪")));
        return;
    }
    start(std::move(receipt), std::move(releaseStep), std::move(apply), std::move(completion), std::move(more));
}

// Runs without the apply and hasMore steps, so resume() finishes what the journal still holds
// (acknowledgement, recovery, frozen batch) and then ends without pulling new pages.
void SyncSessionClient::settle(SyncSessionJournal::ApplyReceipt receipt, Release releaseStep, Done completion)
{
    start(std::move(receipt), std::move(releaseStep), {}, std::move(completion), {});
}

// A call during a run is answered with SYNC_BUSY through its own completion and leaves the running
// one alone. The checks come before any member is set for that reason.
void SyncSessionClient::start(SyncSessionJournal::ApplyReceipt receipt, Release releaseStep,
        SyncSessionJournal::ApplyStep apply, Done completion, HasMore more)
{
    if (busy) {
        completion(failureReply(QStringLiteral("SYNC_BUSY"), QStringLiteral("同步正在进行")));
        return;
    }
    if (!isCurrent()) {
        completion(failureReply(QStringLiteral("SYNC_SUPERSEDED"), QStringLiteral("账号已切换")));
        return;
    }
    busy = true;
    recoveryTried = false;
    pullAttempts = 0;
    // Replies and timers carry the number they were started under, so one from run 4 that arrives
    // during run 5 is recognized and dropped.
    ++runId;
    applyReceipt = std::move(receipt);
    release = std::move(releaseStep);
    done = std::move(completion);
    applyPages = std::move(apply);
    hasMore = std::move(more);
    pulled = false;
    pushedMore = false;
    runGuarded([this] { preflight(); });
}

// Does nothing when no run is active, so the completion is called once even if several paths try
// to end the same run.
void SyncSessionClient::finish(const AccountReply& reply)
{
    if (!busy) {
        return;
    }
    busy = false;
    applyReceipt = {};
    release = {};
    applyPages = {};
    hasMore = {};
    // The completion is moved out and all run state cleared before it is called, so it may start
    // the next run itself without being refused as busy or having its callbacks wiped.
    const Done completion = std::move(done);
    done = {};
    completion(reply);
}

void SyncSessionClient::finish(const QString& code, const QString& message)
{
    finish(failureReply(code, message));
}

// All four must hold: someone is signed in, the request generation is the one seen at
// construction, and both the account and the installation are those the journal belongs to.
bool SyncSessionClient::isCurrent() const
{
    const QJsonObject session = service.session();
    return !session.isEmpty() && service.requestGeneration() == sessionCounter
            && session.value("profile").toObject().value("id").toString() == journal.account()
            && service.installationId() == journal.installation();
}

// Entry point for work that continues a run. A protocol failure goes through handle() and may
// still lead to a recovery, while any other exception ends the run as a local failure.
void SyncSessionClient::runGuarded(const std::function<void()>& step)
{
    if (!busy) {
        return;
    }
    if (!isCurrent()) {
        finish(QStringLiteral("SYNC_SUPERSEDED"), QStringLiteral("账号已切换"));
        return;
    }
    try {
        step();
    } catch (const SyncProtocolFailure& failure) {
        handle(failureReply(failure.code, failure.message));
    } catch (const std::exception& error) {
        finish(localFailureReply(error));
    }
}

// Adds the protocol version and the journal's epoch to the body. Without an onError, a failed
// reply goes to handle(); with one, the handler decides alone and must end or continue the run
// itself.
void SyncSessionClient::post(const QString& op, QJsonObject body, std::function<void(const AccountReply&)> onReply,
        std::function<void(const AccountReply&)> onError)
{
    if (!isCurrent()) {
        finish(QStringLiteral("SYNC_SUPERSEDED"), QStringLiteral("账号已切换"));
        return;
    }
    body.insert("protocolVersion", 1);
    body.insert("serverEpoch", journal.epoch());
    const quint64 sentRun = runId;
    service.request("POST", "sync/session/" + journal.moduleName() + '/' + op, body, this,
            [this, sentRun, onReply = std::move(onReply), onError = std::move(onError)](const AccountReply& reply) {
                if (sentRun != runId) {
                    return;
                }
                runGuarded([&] {
                    if (reply.code.isEmpty()) {
                        // A successful answer from another epoch is stopped here, before a handler
                        // can write any of it into the journal.
                        if (reply.body.value("serverEpoch") != QJsonValue(journal.epoch())) {
                            finish(QStringLiteral("SYNC_SERVER_RESTORED"), QStringLiteral("云同步暂时暂停，本机资料已保留。"));
                            return;
                        }
                        AccountReply stripped = reply;
                        stripped.body.remove("serverEpoch");
                        onReply(stripped);
                    } else if (onError) {
                        onError(reply);
                    } else {
                        handle(reply);
                    }
                });
            });
}

// Allows one recovery per run by this path: a second SYNC_RECOVERY_REQUIRED ends the run with that
// code, which keeps a server that repeats it from causing an endless loop.
void SyncSessionClient::handle(const AccountReply& reply)
{
    if (reply.code == "SYNC_RECOVERY_REQUIRED" && !recoveryTried) {
        recoveryTried = true;
        runGuarded([this] { recover(); });
        return;
    }
    finish(reply);
}

void SyncSessionClient::preflight()
{
    journal.state();
    const quint64 sentRun = runId;
    if (!preflightBody.isEmpty()) {
        // The exchange empties the member, so the reply handed in serves one run and later runs
        // ask the server again.
        const QJsonObject body = std::exchange(preflightBody, QJsonObject());
        preflightReplied(AccountReply{body, QString(), QString(), 200});
        return;
    }
    service.request("GET", QStringLiteral("sync/session/recovery"), QJsonObject(), this,
            [this, sentRun](const AccountReply& reply) {
                if (sentRun == runId) {
                    runGuarded([&] { preflightReplied(reply); });
                }
            });
}

// This answer does not pass through post(), so version and epoch are checked here. A
// protocolVersion that is missing or sent as the string "1" is refused like a wrong number.
void SyncSessionClient::preflightReplied(const AccountReply& reply)
{
    if (!reply.code.isEmpty()) {
        finish(reply);
        return;
    }
    const QJsonObject& body = reply.body;
    const QJsonValue status = body.value("status");
    if (!(body.value("protocolVersion").isDouble() && body.value("protocolVersion").toDouble() == 1)
            || !body.value("restored").isBool() || !isSyncUuid(body.value("serverEpoch"))
            || !(status == QJsonValue("active") || status == QJsonValue("paused"))) {
        finish(QStringLiteral("SYNC_RESPONSE_INVALID"), QStringLiteral("同步状态无法确认"));
        return;
    }
    if (status == QJsonValue("paused")) {
        finish(QStringLiteral("SYNC_MAINTENANCE"), QStringLiteral("云同步维护中，本机资料已保留，请稍后重试。"));
        return;
    }
    // Stops before initialize() when the epoch differs, or when the journal has no state yet and
    // the server says it was restored.
    if (body.value("serverEpoch") != QJsonValue(journal.epoch())
            || (journal.state().isEmpty() && body.value("restored").toBool())) {
        finish(QStringLiteral("SYNC_SERVER_RESTORED"), QStringLiteral("云同步暂时暂停，本机资料已保留。"));
        return;
    }
    journal.initialize();
    if (journal.state().value("renew") == QJsonValue(true)) {
        resume();
        return;
    }
    // A rebuild kept a batch whose reply was lost: what became of it is asked before anything else.
    if (journal.state().value("recoverFirst") == QJsonValue(true)) {
        recover();
        return;
    }
    inspectRetirement(true);
}

// Chooses the next step from the journal, and the order matters: an open acknowledgement comes
// first, then an unprepared cloud clear, renewal, capacity recovery and the frozen batch, and new
// work last. With changes waiting, a full run goes pull, push and acknowledge until hasMore() is
// false, then a closing pull; with none it ends after the first pull.
void SyncSessionClient::resume()
{
    if (!journal.ackRequest().isEmpty()) {
        acknowledge();
        return;
    }
    const QJsonObject record = journal.state();
    const QJsonObject clear = record.value("cloudClear").toObject();
    if (!clear.isEmpty() && clear.value("prepared") != QJsonValue(true)) {
        // Creates whose outcome is unconfirmed are settled by a recovery before the cleared
        // session is prepared.
        if (journal.frozenCreatesUnconfirmed()) {
            recover();
        } else {
            journal.prepareClearedSession();
            open();
        }
        return;
    }
    if (record.value("renew") == QJsonValue(true)) {
        journal.finishRecovery();
        inspectRetirement(true);
        return;
    }
    if (journal.beginCapacityRecovery()) {
        recover();
        return;
    }
    if (!journal.pushRequest().isEmpty()) {
        push();
        return;
    }
    if (hasMore && pulled) {
        // The push request was found empty just above and push() reads it again, so hasMore() has
        // to leave a batch in the journal when it returns true.
        if (hasMore()) {
            pushedMore = true;
            push();
        } else if (pushedMore) {
            pull();
        } else {
            finish(AccountReply());
        }
        return;
    }
    if (applyPages) {
        pull();
    } else {
        finish(AccountReply());
    }
}

// The request is captured so that the receipt is checked against exactly what was sent, even
// though the journal can change meanwhile. The acknowledgement follows once the receipt is
// accepted.
void SyncSessionClient::push()
{
    const QJsonObject request = journal.pushRequest();
    post(
            QStringLiteral("push"), request,
            [this, request](const AccountReply& reply) {
                journal.acceptReceipt(request, reply.body, applyReceipt);
                acknowledge();
            },
            [this](const AccountReply& reply) {
                if (reply.status == 404 && journal.frozenPreferencesWithoutBase()) {
                    recover();
                    return;
                }
                // Recorded before handle(), which may end the run; resume() asks the journal about
                // capacity recovery on its next pass.
                journal.recordCapacityError(reply.code);
                handle(reply);
            });
}

void SyncSessionClient::acknowledge()
{
    const QJsonObject request = journal.ackRequest();
    post(QStringLiteral("ack"), request, [this, request](const AccountReply& reply) {
        journal.acknowledge(request, reply.body);
        resume();
    });
}

// The timer is copied into the callback and keeps its start time, so the journal gets the full
// round trip along with the session.
void SyncSessionClient::open()
{
    const QJsonObject body{{"recoveryId", journal.state().value("recoveryId")}};
    QElapsedTimer timer;
    timer.start();
    post(QStringLiteral("open"), body, [this, timer](const AccountReply& reply) {
        opened(reply.body, timer.nsecsElapsed());
    });
}

void SyncSessionClient::opened(const QJsonObject& reply, qint64 roundTripNs)
{
    journal.acceptSession(reply, roundTripNs);
    if (sessionObserver) {
        sessionObserver(reply);
    }
    // When the journal already counts as up to date at opening, the first pull is skipped and the
    // run goes straight to asking for changes to push.
    if (hasMore && journal.upToDateAtOpen()) {
        pulled = true;
    }
    resume();
}

// Clears both progress flags, so a full run pulls again after the recovery. If the server asks for
// recovery even here, the same request goes to recover-backup; handle() is bypassed, as it could
// start this step over.
void SyncSessionClient::recover()
{
    pulled = false;
    pushedMore = false;
    const QJsonObject request = journal.recoverRequest();
    post(
            QStringLiteral("recover"), request,
            [this, request](const AccountReply& reply) { recovered(request, reply); },
            [this, request](const AccountReply& failed) {
                if (failed.code != "SYNC_RECOVERY_REQUIRED") {
                    finish(failed);
                    return;
                }
                post(QStringLiteral("recover-backup"), request, [this, request](const AccountReply& reply) {
                    // The backup answer counts only with an explicit true; otherwise nothing of it
                    // reaches the journal.
                    if (reply.body.value("backupRestored") != QJsonValue(true)) {
                        finish(QStringLiteral("SYNC_RESPONSE_INVALID"), QStringLiteral("旧备份恢复结果无法确认，本机资料已保留"));
                        return;
                    }
                    recovered(request, reply);
                });
            });
}

void SyncSessionClient::recovered(const QJsonObject& request, const AccountReply& reply)
{
    journal.recover(request, reply.body, applyReceipt, release);
    resume();
}

// Asks what became of the local generation before a session is opened. Where the held session
// allows it, "prepare" does this and may bring the session in the same answer. Without a valid
// generation, or for a history module, it opens directly.
void SyncSessionClient::inspectRetirement(bool allowPrepare)
{
    const QString basis = journal.localGeneration();
    if (!isSyncUuid(basis) || journal.moduleName().endsWith(QStringLiteral("-history"))) {
        open();
        return;
    }
    const QJsonObject record = journal.state();
    const QJsonObject session = record.value("session").toObject();
    bool preparing = allowPrepare && session.value("prepareSupported") == QJsonValue(true)
            && session.value("state") == QJsonValue("writable") && session.value("generation") == QJsonValue(basis)
            && record.value("renew") != QJsonValue(true) && record.value("capacityCleanup") != QJsonValue(true);
    // Any unfinished work in the record rules out the combined request, leaving the plain
    // retirement question.
    for (const char* member : {"frozen", "ack", "pull", "download", "cloudClear"}) {
        preparing = preparing && !record.contains(QLatin1String(member));
    }
    QJsonObject body{{"generation", basis}};
    if (preparing) {
        body.insert("recoveryId", record.value("recoveryId"));
    }
    QElapsedTimer timer;
    timer.start();
    post(
            preparing ? QStringLiteral("prepare") : QStringLiteral("retirement"), body,
            [this, basis, preparing, timer](const AccountReply& reply) {
                retirementAnswered(basis, preparing, reply, timer.nsecsElapsed());
            },
            [this, preparing](const AccountReply& reply) {
                // The server does not know "prepare": the question is asked again with it
                // disallowed, so this branch cannot repeat.
                if (preparing && reply.status == 404 && reply.code == "NOT_FOUND") {
                    inspectRetirement(false);
                } else {
                    handle(reply);
                }
            });
}

void SyncSessionClient::retirementAnswered(const QString& basis, bool preparing, const AccountReply& reply,
        qint64 roundTripNs)
{
    const QJsonObject result = preparing ? reply.body.value("retirement").toObject() : reply.body;
    const bool cleared = result.value("cleared") == QJsonValue(true);
    // The answer must name the generation asked about, and a cleared one must name a different
    // successor: for basis A, "cleared" with generation A is refused as contradictory.
    if (result.value("sourceGeneration") != QJsonValue(basis) || !isSyncUuid(result.value("generation"))
            || !isSyncUuid(result.value("replacementToken")) || !result.value("known").isBool()
            || !result.value("cleared").isBool() || (cleared && result.value("generation") == QJsonValue(basis))) {
        finish(QStringLiteral("SYNC_RESPONSE_INVALID"), QStringLiteral("云端清空依据无效"));
        return;
    }
    // A new generation whose relation to the local one the server does not know stops the run
    // before anything is recorded.
    if (result.value("generation") != QJsonValue(basis) && result.value("known") != QJsonValue(true)) {
        finish(QStringLiteral("SYNC_CLEAR_HISTORY_UNKNOWN"),
                QStringLiteral("云端旧资料状态无法确认，本机资料已保留，请先核对"));
        return;
    }
    journal.recordRetirement(result);
    if (cleared) {
        if (journal.frozenCreatesUnconfirmed()) {
            recover();
            return;
        }
        journal.prepareClearedSession();
    }
    // The session that came along is used only if the generation is unchanged; after a clear or a
    // replacement a new one is opened.
    if (preparing && !cleared && result.value("generation") == QJsonValue(basis) && reply.body.contains("session")) {
        opened(reply.body.value("session").toObject(), roundTripNs);
        return;
    }
    open();
}

// A pull applied earlier but not yet confirmed is committed first, and the true makes commitPull()
// come back here for a fresh one.
void SyncSessionClient::pull()
{
    if (!journal.commitPullRequest().isEmpty()) {
        commitPull(true);
        return;
    }
    ++pullAttempts;
    journal.beginPull(false);
    page();
}

void SyncSessionClient::page()
{
    const QJsonObject request = journal.pullRequest();
    post(
            QStringLiteral("pull"), request,
            [this, request](const AccountReply& reply) {
                // The next page is asked for before the work on this one is
                // waited for, so that the server's answer and that work overlap;
                // none of it outlives this step.
                const auto finishStaged = qScopeGuard([this] { journal.finishStagedPage(); });
                // True means the last page is staged. Its remaining work is then finished before
                // the pages are applied, and the guard calls finishStagedPage() once more on
                // leaving, so that call has to tolerate repetition. Otherwise page() reads the
                // next request from the journal.
                if (journal.stagePage(request, reply.body)) {
                    journal.finishStagedPage();
                    journal.applyPages(applyPages);
                    commitPull(false);
                } else {
                    page();
                }
            },
            [this](const AccountReply& reply) { retryPull(reply); });
}

void SyncSessionClient::commitPull(bool continueAfter)
{
    const QJsonObject request = journal.commitPullRequest();
    post(
            QStringLiteral("commit-pull"), request,
            [this, request, continueAfter](const AccountReply& reply) {
                journal.confirmPull(request, reply.body);
                if (continueAfter) {
                    // The first confirmed pull of a full run sets pulled and goes on to the
                    // pushes; a later one finds it set and ends the run.
                    pull();
                } else if (!hasMore || pulled) {
                    finish(AccountReply());
                } else {
                    pulled = true;
                    resume();
                }
            },
            [this](const AccountReply& reply) { retryPull(reply); });
}

// Starts the pull over when the server's data changed under it. After attempt 1 it waits 50 ms,
// after attempt 2 100 ms, and at 3 it gives up. The count covers the whole run, including the
// closing pull.
void SyncSessionClient::retryPull(const AccountReply& reply)
{
    if (reply.code != "SYNC_PULL_CHANGED" || pullAttempts >= 3) {
        handle(reply);
        return;
    }
    const quint64 armedRun = runId;
    // The count is still 0 when a leftover commit fails before any new pull, so the minimum of 1
    // keeps the wait at 50 ms.
    QTimer::singleShot(std::max(pullAttempts, 1) * 50, this, [this, armedRun] {
        if (armedRun != runId) {
            return;
        }
        runGuarded([this] {
            ++pullAttempts;
            journal.beginPull(true);
            page();
        });
    });
}

} // namespace session
