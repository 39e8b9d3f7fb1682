/*
 * Runs one sync of the signed-in account from start to its single done callback. A pass saves open
 * edits, asks the server for its epoch, lets the recovery settle that epoch, and then takes the
 * modules one after another, each with its own journal and client. The record module binds the
 * trackers that the groups module depends on, so the order is fixed. Steps go through
 * runGuarded(), which checks the account and turns exceptions into a reply. Late replies are
 * dropped by comparing runId, and an accepted run ends in finish().
 */
#include "sync/control/SyncRunner.h"

#include "store/Store.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncClock.h"
#include "store/SyncGroups.h"
#include "store/SyncHistory.h"
#include "store/SyncProtocolFailure.h"
#include "sync/control/SyncServerRecovery.h"
#include "sync/session/SyncBindingDrop.h"
#include "sync/session/SyncRecordAdapter.h"
#include "sync/session/SyncSessionClient.h"
#include "sync/session/SyncSessionJournal.h"

#include <QJsonDocument>
#include <QPointer>
#include <QSignalBlocker>
#include <QSqlQuery>
#include <QTimer>
#include <QUuid>

#include <stdexcept>

namespace synccontrol {

// The returned function may outlive the transport, so it holds a weak pointer and counts a
// vanished transport as signed out. It also answers true when a different account has signed in.
std::function<bool()> signedOutMark(session::SyncTransport& service, const QString& accountId)
{
    const QPointer<session::SyncTransport> weak(&service);
    return [weak, accountId] {
        return !weak || weak->session().isEmpty()
                || weak->session().value(QStringLiteral("profile")).toObject().value(QStringLiteral("id")).toString()
                != accountId;
    };
}

// The order matters: the groups can only sync after the record module has bound groupTracker.
// runModule() takes index 3 as the end, so a change in length has to be made there too.
const char* const kSyncModules[3] = {"zeduza", "zeduza-groups", "zeduza-history"};

namespace {

// Failures of the account, the connection or the disk as a whole: a later module would meet them too.
bool stopsEveryModule(const AccountReply& result)
{
    static const QStringList codes = {QStringLiteral("SYNC_SUPERSEDED"), QStringLiteral("AUTHENTICATION_REQUIRED"),
            QStringLiteral("NETWORK_UNAVAILABLE"), QStringLiteral("NETWORK_TIMEOUT"), QStringLiteral("SYNC_MAINTENANCE"),
            QStringLiteral("SYNC_SERVER_RESTORED"), QStringLiteral("SYNC_BUSY"), QStringLiteral("SYNC_DISABLED"),
            QStringLiteral("SYNC_DISK_FULL")};
    return codes.contains(result.code);
}

// QUuid reads malformed text as the null UUID, so the one null test refuses both malformed text
// and the null UUID itself.
bool isTextUuid(const QJsonValue& value)
{
    if (!value.isString()) {
        return false;
    }
    const QUuid uuid = QUuid::fromString(value.toString());
    return !uuid.isNull();
}

} // namespace

SyncRunner::SyncRunner(Store& store, session::SyncTransport& service, QObject* parent)
    : QObject(parent), store(store), service(service)
{
    // A change of account ends a run at once, without waiting for the next reply.
    connect(&service, &session::SyncTransport::changed, this, &SyncRunner::accountChanged);
}

SyncRunner::~SyncRunner() = default;

// A refused call gets its answer through runDone before run() returns, and leaves the state of a
// run in progress untouched.
void SyncRunner::run(Done runDone, std::function<void()> runStarted)
{
    if (running) {
        runDone(session::failureReply(QStringLiteral("SYNC_BUSY"), QStringLiteral("同步正在进行")));
        return;
    }
    const QJsonObject sessionRecord = service.session();
    if (sessionRecord.isEmpty()) {
        runDone(session::failureReply(QStringLiteral("AUTHENTICATION_REQUIRED"), QStringLiteral("请先登录")));
        return;
    }
    running = true;
    // Reset here and not in begin(), so that the restart after setting damaged rows aside cannot
    // trigger a second one.
    rowsChecked = false;
    // The account id and the request generation together identify the session this run belongs to;
    // isCurrent() compares both later.
    accountId = sessionRecord.value(QStringLiteral("profile")).toObject().value(QStringLiteral("id")).toString();
    sessionCounter = service.requestGeneration();
    done = std::move(runDone);
    started = std::move(runStarted);
    begin();
}

// May be entered twice in one run, the second time from finish() after damaged rows were set
// aside. It therefore drops everything the earlier pass built, while done, started and the
// session's identity stay.
void SyncRunner::begin()
{
    groupsSettled = false;
    moduleFailure = {};
    // From here on, replies asked for by an earlier pass carry an old number and are ignored.
    ++runId;
    client.reset();
    journal.reset();
    recordAdapter.reset();
    recovery.reset();
    // These trackers belong to the store, which returns them by reference; the pointers are
    // cleared and nothing is deleted.
    recordOutbox = nullptr;
    groupTracker = nullptr;
    historyTracker = nullptr;
    epochReply = {};
    runGuarded([this] {
        // Without this the run would go ahead without edits the user has already made. The
        // exception becomes a local failure reply in runGuarded().
        if (!store.flushEdits()) {
            throw std::runtime_error("修改尚未保存");
        }
        // A sync row damaged since the workspace opened (a tool wrote into it) is set aside
        // before the run sends anything whose answer it would have to write back.
        store.setAsideDamagedSyncRows(false);
        inspectEpoch();
    });
}

// Asks for the server's state together with the heads of its modules. The reply is kept in
// epochReply, where runModule() looks up whether a module has anything to do.
void SyncRunner::inspectEpoch()
{
    const quint64 id = runId;
    service.request("GET", QStringLiteral("sync/session/recovery?heads=1"), {}, this,
            [this, id](const AccountReply& reply) {
                if (id != runId) {
                    return;
                }
                runGuarded([this, reply] {
                    if (!reply.code.isEmpty()) {
                        finish(reply);
                        return;
                    }
                    const QJsonObject& body = reply.body;
                    const QString status = body.value(QStringLiteral("status")).toString();
                    // Everything the run relies on is checked before any of it is used. The
                    // version must be the number 1, and a status other than active or paused
                    // counts as an unreadable answer.
                    const bool valid = body.value(QStringLiteral("protocolVersion")) == QJsonValue(1)
                            && isTextUuid(body.value(QStringLiteral("serverEpoch")))
                            && body.value(QStringLiteral("restored")).isBool()
                            && (status == QLatin1String("active") || status == QLatin1String("paused"));
                    if (!valid) {
                        finish(session::failureReply(QStringLiteral("SYNC_RESPONSE_INVALID"),
                                QStringLiteral("同步状态无法确认")));
                        return;
                    }
                    if (status == QLatin1String("paused")) {
                        finish(session::failureReply(QStringLiteral("SYNC_MAINTENANCE"),
                                QStringLiteral("云同步维护中，本机资料已保留，请稍后重试。")));
                        return;
                    }
                    serverEpoch = body.value(QStringLiteral("serverEpoch")).toString();
                    epochReply = body;
                    // Damaged sync rows were set aside when the workspace opened: the binding is
                    // rebuilt from the server as the user's re-sync does, keeping every local row.
                    // Against a server restored from the epoch the workspace is bound to, the
                    // rebuild queues on that epoch's versions and leaves the proof to the recovery.
                    if (store.syncRebuildPending()) {
                        session::rebuildDamagedBinding(store, {accountId, service.installationId(), serverEpoch, true},
                                body.value(QStringLiteral("restored")).toBool(),
                                body.value(QStringLiteral("sourceEpoch")).toString());
                    }
                    recovery = std::make_unique<SyncServerRecovery>(store, service);
                    // The recovery may do work before any module does, so it reports the start as
                    // well; notifyStarted() makes sure the listener hears it once.
                    recovery->started = [this] { notifyStarted(); };
                    // The recovery may answer after this pass has been replaced, so its reply is
                    // matched against runId again.
                    const quint64 current = runId;
                    recovery->ensure(body, [this, current](const AccountReply& result) {
                        if (current != runId) {
                            return;
                        }
                        runGuarded([this, result] {
                            if (result.code.isEmpty()) {
                                runModule(0);
                            } else {
                                finish(result);
                            }
                        });
                    });
                });
            });
}

// Syncs the module at index and reaches the next one through moduleFinished(). Index 3 ends the
// run, where a module's failure comes first, then open reviews, then the reply about things set
// aside, which is empty on full success.
void SyncRunner::runModule(int index)
{
    runGuarded([this, index] {
        if (index == 3) {
            // The store's signals go out after a failure too, since the other modules may have
            // changed rows.
            if (!moduleFailure.code.isEmpty()) {
                emit store.changed(QString());
                emit store.historyChanged();
                emit store.preferencesChanged();
                finish(moduleFailure);
                return;
            }
            const bool reviewsPending = (recordOutbox != nullptr && !recordOutbox->reviews().isEmpty())
                    || (groupTracker != nullptr && !groupTracker->reviews().isEmpty());
            emit store.changed(QString());
            emit store.historyChanged();
            emit store.preferencesChanged();
            finish(reviewsPending ? session::failureReply(QStringLiteral("SYNC_REVIEW_REQUIRED"),
                                            QStringLiteral("同步内容有差异，请先核对"))
                                  : setAsideReply());
            return;
        }
        const QString module = QString::fromLatin1(kSyncModules[index]);
        if (index == 1 && groupTracker == nullptr) {
            // The case module failed before it bound its changes, and the groups' cases with them.
            moduleFinished(index, session::failureReply(QStringLiteral("SYNC_GROUP_CASES_PENDING"),
                                          QStringLiteral("请先完成关联卦例同步，本机分组已保留")));
            return;
        }
        // History binds by account alone and needs no generation, so this module can run even when
        // the record module failed before binding. The blocker keeps the store's signals quiet
        // while the tracker is made.
        if (index == 2 && historyTracker == nullptr) {
            const QSignalBlocker blocker(&store);
            historyTracker = &store.trackHistoryChanges(accountId);
        }
        // The client was built on the journal, so it has to go first.
        client.reset();
        journal.reset();
        journal = std::make_unique<session::SyncSessionJournal>(store, accountId, service.installationId(), module,
                serverEpoch, [this] { return isCurrent(); });
        journal->initialize();
        if (index == 0) {
            // The adapter is looked up when the journal asks, not now: in a first sync it does not
            // exist until bindModule() has run, and the answer is empty until then.
            journal->settledVersions = [this] {
                return recordAdapter != nullptr ? recordAdapter->settledVersions() : session::SettledVersions();
            };
        }
        client = std::make_unique<session::SyncSessionClient>(service, *journal, nullptr, epochReply);
        // The trackers need the generation of the accepted session, so binding happens when the
        // client reports it.
        client->sessionObserver = [this, module](const QJsonObject& accepted) { bindModule(accepted, module); };
        if (index == 0) {
            // A workspace that has synced before binds at once from its saved generation. Without
            // this, a record module found up to date would be skipped unbound, and the groups
            // module would then fail for want of groupTracker.
            QSqlQuery row = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key='sync.local.zeduza'"));
            if (row.next()) {
                const QJsonDocument document = QJsonDocument::fromJson(row.value(0).toString().toUtf8());
                if (!document.isObject()) {
                    throw std::runtime_error("本机同步状态无法读取");
                }
                const QJsonObject local = document.object();
                // Saved state of another account stops the run before any change is bound to the
                // wrong one.
                if (local.value(QStringLiteral("accountId")).toString() != accountId) {
                    throw std::runtime_error("同步资料归属不一致");
                }
                bindModule(QJsonObject{{QStringLiteral("generation"), local.value(QStringLiteral("generation"))}},
                        module);
            }
        }
        const QJsonObject head = epochReply.value(QStringLiteral("heads")).toObject().value(module).toObject();
        // A module with nothing to send or fetch ends here, before notifyStarted(), so a run in
        // which nothing is due does not announce itself from here.
        if (journal->upToDate(head)) {
            moduleFinished(index, AccountReply{});
            return;
        }
        notifyStarted();
        if (index == 0) {
            // The groups' head was read before the records moved. Once the record module really
            // syncs it is taken out, so the groups module is judged on an empty head and not on
            // the older one.
            QJsonObject heads = epochReply.value(QStringLiteral("heads")).toObject();
            heads.remove(QStringLiteral("zeduza-groups"));
            epochReply.insert(QStringLiteral("heads"), heads);
        }
        startClient(index, module);
    });
}

// Gives the client the module's callbacks: one freezes the next request, one applies a receipt,
// one releases a request and one applies pulled pages. Any module name other than the first two is
// handled as history.
void SyncRunner::startClient(int index, const QString& module)
{
    const auto finished = [this, index](const AccountReply& result) { moduleFinished(index, result); };
    // The callbacks keep this reference, so the journal must stay in place for as long as the
    // client may call them.
    session::SyncSessionJournal& current = *journal;
    if (module == QLatin1String("zeduza")) {
        client->synchronize(
                [this, &current] {
                    // Tested at the time of the call, because a first sync binds the outbox only
                    // after its session is accepted, later than the start of synchronize().
                    if (recordOutbox == nullptr) {
                        throw std::runtime_error("同步记录尚未准备好");
                    }
                    return current.freezeNext(*recordOutbox);
                },
                [this](QSqlDatabase& db, const QJsonObject& request, const QJsonObject& receipt) {
                    if (recordAdapter == nullptr) {
                        throw std::runtime_error("同步记录尚未准备好");
                    }
                    recordAdapter->applyReceipt(db, request, receipt);
                },
                [this](QSqlDatabase&, const QJsonObject& request) {
                    if (recordOutbox == nullptr) {
                        throw std::runtime_error("同步记录尚未准备好");
                    }
                    recordOutbox->release(request, true);
                },
                [this](QSqlDatabase& db, const QJsonObject& download, const session::SyncSessionJournal::PageReader& reader) {
                    if (recordAdapter == nullptr) {
                        throw std::runtime_error("同步记录尚未准备好");
                    }
                    return recordAdapter->applyPages(db, download, reader);
                },
                finished);
    } else if (module == QLatin1String("zeduza-groups")) {
        client->synchronize(
                [this, &current] {
                    // groupTracker needs no test in these callbacks: runModule() does not start
                    // this module without it.
                    return current.freezePrepared([this](QSqlDatabase& db, const QJsonObject& context) {
                        return groupTracker->prepareBatch(db, context);
                    });
                },
                [this](QSqlDatabase& db, const QJsonObject& request, const QJsonObject& receipt) {
                    groupTracker->applyReceipt(db, request, receipt);
                },
                [this](QSqlDatabase& db, const QJsonObject& request) { groupTracker->release(db, request); },
                [this](QSqlDatabase& db, const QJsonObject& download, const session::SyncSessionJournal::PageReader& reader) {
                    // The tracker must know which cases the record module could not store before
                    // it applies groups that may refer to them. Without an adapter the set is
                    // empty.
                    groupTracker->setCasesSetAside(recordAdapter != nullptr ? recordAdapter->casesSetAside() : QSet<QString>());
                    return groupTracker->applyPages(db, download, reader);
                },
                finished);
    } else {
        client->synchronize(
                [this, &current] {
                    return current.freezePrepared([this](QSqlDatabase& db, const QJsonObject& context) {
                        return historyTracker->prepareBatch(db, context);
                    });
                },
                [this](QSqlDatabase& db, const QJsonObject& request, const QJsonObject& receipt) {
                    historyTracker->applyReceipt(db, request, receipt);
                },
                [this](QSqlDatabase& db, const QJsonObject& request) { historyTracker->release(db, request); },
                [this](QSqlDatabase& db, const QJsonObject& download, const session::SyncSessionJournal::PageReader& reader) {
                    return historyTracker->applyPages(db, download, reader);
                },
                finished);
    }
}

// What the run left out while everything else went: changes too large for any request, and server
// entities this device cannot store as they are; no reply when nothing was.
AccountReply SyncRunner::setAsideReply() const
{
    // A tracker that was never bound counts as having nothing to say.
    const QString tooLarge = recordOutbox != nullptr ? recordOutbox->setAsideMessage() : QString();
    QStringList pulled;
    for (const QString& message : {recordAdapter != nullptr ? recordAdapter->setAsideMessage() : QString(),
                 groupTracker != nullptr ? groupTracker->setAsideMessage() : QString(),
                 historyTracker != nullptr ? historyTracker->setAsideMessage() : QString()}) {
        if (!message.isEmpty()) {
            pulled.append(message);
        }
    }
    // A change too large to send decides the code, and the messages about pulled entities follow
    // in the same text. With both kinds present the code is SYNC_CHANGE_TOO_LARGE and the user
    // still reads all the messages.
    if (!tooLarge.isEmpty()) {
        return session::failureReply(QStringLiteral("SYNC_CHANGE_TOO_LARGE"), (QStringList{tooLarge} + pulled).join(QString()));
    }
    if (!pulled.isEmpty()) {
        return session::failureReply(QStringLiteral("SYNC_ENTITY_SET_ASIDE"), pulled.join(QString()));
    }
    return {};
}

// Called with the saved generation before the record module starts and again when a session is
// accepted. The history module passes through without effect, since its tracker is already bound.
void SyncRunner::bindModule(const QJsonObject& object, const QString& module)
{
    const QSignalBlocker blocker(&store);
    const QString generation = object.value(QStringLiteral("generation")).toString();
    if (module == QLatin1String("zeduza")) {
        // An outbox that already belongs to another generation is left as it is; the trackers are
        // not moved to a new generation in the middle of a pass.
        if (recordOutbox != nullptr && recordOutbox->ownedGeneration() != generation) {
            return;
        }
        recordOutbox = &store.trackSyncChanges(accountId, generation, false);
        // The binding marks no edit of its own; an edit made after the account signs out keeping
        // the data carries the mark, also where the program drops the sync of the account first.
        store.editClock().signedOutReview = signedOutMark(service, accountId);
        groupTracker = &store.trackGroupChanges(accountId, generation);
        historyTracker = &store.trackHistoryChanges(accountId);
        // Rebuilt with each binding, so that it works on the outbox just returned.
        recordAdapter = std::make_unique<session::SyncRecordAdapter>(store, *recordOutbox);
    } else if (module == QLatin1String("zeduza-groups")) {
        // The groups bind nothing themselves. Their session has to be of the generation the record
        // module bound, since the groups refer to that generation's cases.
        if (groupTracker == nullptr || groupTracker->ownedGeneration() != generation) {
            throw SyncProtocolFailure(QStringLiteral("SYNC_GROUP_CASES_PENDING"),
                    QStringLiteral("请先完成关联卦例同步，本机分组已保留"));
        }
    }
}

void SyncRunner::moduleFinished(int index, const AccountReply& result)
{
    const quint64 id = runId;
    // Deferred to the event loop because the result may come from inside the client, and the next
    // module destroys that client.
    QTimer::singleShot(0, this, [this, id, index, result] {
        if (id != runId || !running) {
            return;
        }
        // Tried once in a pass: groupsSettled makes a second demand fall through to the ordinary
        // failure handling, so the two steps cannot call each other for ever.
        if (result.code == QLatin1String("SYNC_GROUP_RECOVERY_REQUIRED") && index == 0 && !groupsSettled) {
            runGuarded([this] { settleGroups(); });
        } else if (result.code.isEmpty()) {
            runModule(index + 1);
        } else if (stopsEveryModule(result) || !isCurrent()
                || (result.code == QLatin1String("SYNC_LOCAL_STATE_UNAVAILABLE") && !rowsChecked)) {
            // (A damaged sync row is set aside and the run starts again, every module with it.)
            finish(result);
        } else {
            // One module's failure never keeps the others from syncing; the run still ends with
            // the first failure, so that it never reads as done.
            if (moduleFailure.code.isEmpty()) {
                moduleFailure = result;
            }
            runModule(index + 1);
        }
    });
}

// The record module could not go on while a group request was still open. This settles such
// requests with a groups client, pulling no pages and preparing nothing new, and then starts again
// from module 0.
void SyncRunner::settleGroups()
{
    groupsSettled = true;
    if (groupTracker == nullptr) {
        throw std::runtime_error("分组同步尚未准备好");
    }
    client.reset();
    journal.reset();
    journal = std::make_unique<session::SyncSessionJournal>(store, accountId, service.installationId(),
            QStringLiteral("zeduza-groups"), serverEpoch, [this] { return isCurrent(); });
    // Gets an empty object in place of epochReply, so no heads are handed to it.
    client = std::make_unique<session::SyncSessionClient>(service, *journal, nullptr, QJsonObject{});
    const quint64 id = runId;
    client->settle(
            [this](QSqlDatabase& db, const QJsonObject& request, const QJsonObject& receipt) {
                groupTracker->applyReceipt(db, request, receipt);
            },
            [this](QSqlDatabase& db, const QJsonObject& request) { groupTracker->release(db, request); },
            [this, id](const AccountReply& result) {
                // Deferred for the same reason as in moduleFinished(): runModule(0) replaces the
                // client that is calling.
                QTimer::singleShot(0, this, [this, id, result] {
                    if (id != runId || !running) {
                        return;
                    }
                    if (result.code.isEmpty()) {
                        runModule(0);
                    } else {
                        finish(result);
                    }
                });
            });
}

// Calls after the first do nothing, so steps may finish the run from several places without the
// callback firing twice. The client and journal stay until the next begin(), as they may still be
// on the stack.
void SyncRunner::finish(const AccountReply& result)
{
    if (!running) {
        return;
    }
    // A sync row damaged while the program runs (a tool wrote into the workspace) would stop
    // every run until the next start set it aside: the run sets it aside as opening does and
    // starts once more, rebuilding the binding from the server. Its clients and journals may be
    // on the stack here, so it starts again from the event loop.
    if (!rowsChecked && result.code == QLatin1String("SYNC_LOCAL_STATE_UNAVAILABLE") && setAsideDamagedRows()) {
        // The new number silences callbacks of the failed pass while the restart waits. running
        // stays true, so another run() in between is refused as busy.
        const quint64 id = ++runId;
        QTimer::singleShot(0, this, [this, id] {
            if (id == runId && running) {
                begin();
            }
        });
        return;
    }
    running = false;
    // The callback is moved out and the state cleared before it is called, so it may start a new
    // run itself. A start never announced is dropped.
    Done callback = std::move(done);
    done = {};
    started = {};
    if (callback) {
        callback(result);
    }
}

bool SyncRunner::setAsideDamagedRows()
{
    // Set before the attempt, so one that throws or finds nothing is not repeated in this run.
    rowsChecked = true;
    try {
        // The account is checked first: after a switch the rows are left alone and the original
        // failure is reported.
        return isCurrent() && store.setAsideDamagedSyncRows(true);
    } catch (const std::exception&) {
        // The run's own failure says more than a safety copy that could not be made.
        return false;
    }
}

// The common wrapper for the steps of a run. A step that arrives after the end is dropped, one
// from a changed account ends the run as superseded, and a thrown error becomes the run's result
// instead of escaping into Qt's event loop.
void SyncRunner::runGuarded(const std::function<void()>& step)
{
    if (!running) {
        return;
    }
    if (!isCurrent()) {
        finish(session::failureReply(QStringLiteral("SYNC_SUPERSEDED"), QStringLiteral("账号已切换")));
        return;
    }
    try {
        // Protocol failures are caught apart because they carry their own code, which
        // moduleFinished() and the caller may act on; other exceptions have to be translated into
        // one.
        step();
    } catch (const SyncProtocolFailure& failure) {
        finish(session::failureReply(failure.code, failure.message));
    } catch (const std::exception& error) {
        finish(session::localFailureReply(error));
    }
}

bool SyncRunner::isCurrent() const
{
    const QJsonObject sessionRecord = service.session();
    // The generation is compared as well as the id, so the run ends when the generation has moved
    // on even if the same account is signed in.
    return !sessionRecord.isEmpty() && service.requestGeneration() == sessionCounter
            && sessionRecord.value(QStringLiteral("profile")).toObject().value(QStringLiteral("id")).toString()
            == accountId;
}

void SyncRunner::notifyStarted()
{
    // Emptied before the call, so the listener hears of the start at most once in a run, although
    // the recovery and several modules report it and a restarted pass may do so again.
    std::function<void()> callback = std::move(started);
    started = {};
    if (callback) {
        callback();
    }
}

void SyncRunner::accountChanged()
{
    // The signal may come while the session is still the one this run began with, so the run ends
    // only when isCurrent() says otherwise.
    if (running && !isCurrent()) {
        finish(session::failureReply(QStringLiteral("SYNC_SUPERSEDED"), QStringLiteral("账号已切换")));
    }
}

} // namespace synccontrol
