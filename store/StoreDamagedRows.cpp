// Rows that fail the workspace's checks at open never keep the library closed:
// after one safety copy of the whole workspace under "backups", they are taken
// out (or, where the database's own rule says what a missing parent means,
// mended), and the user is told what went. A row whose case or folder is gone
// is what a tool working with foreign keys off leaves behind; a damaged sync
// row is only bookkeeping of the sync, which the next run rebuilds from the
// server. A sync row damaged while the program runs is set aside the same way
// when a sync run or a save meets it. A settings row that does not read whole
// is written again with the members that still read, so that one damaged value
// never hides the others; values that read but are not allowed (a newer version
// may have written them) stay, and read as their defaults.
#include "store/Store.h"
#include "platform/PrivateFolder.h"

#include "store/StoredJson.h"
#include "store/StoredSettings.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncGroups.h"
#include "store/SyncHistory.h"
#include "store/SyncMetadata.h"
#include "store/WorkspaceIds.h"

#include <QJsonDocument>
#include <QMap>
#include <QScopeGuard>
#include <QSqlQuery>

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

const QString kRebuildKey = QStringLiteral("sync.rebuild");

// Sync rows that hold one JSON object each; the other sync rows are plain
// texts (links, counters, staged pages, retired copies) checked where read.
const char* const kObjectKeys[] = {"sync.local.zeduza", "sync.local.groups", "sync.local.history", "sync.server",
        "sync.retirement.zeduza"};
const char* const kObjectPrefixes[] = {"sync.session.", "sync.evidence.", "sync.outbox.", "sync.review.",
        "sync.entity.", "sync.group.version.", "sync.group.baseline.", "sync.notice.", "sync.fullRound."};

// What the user reads for the rows of a table that lost their parent.
QString orphanText(const QString& table, int count)
{
    static const QMap<QString, const char*> texts = {
        {QStringLiteral("notes"), "%1 条批注（所属卦例已不存在）"},
        {QStringLiteral("records"), "%1 条卦例（所属分类已不存在）"},
        {QStringLiteral("drafts"), "%1 条排盘草稿（所属分类已不存在）"},
        {QStringLiteral("case_groups"), "%1 个卦例组（所属分类已不存在）"},
        {QStringLiteral("case_group_members"), "%1 条卦例组成员记录（所属卦例或组已不存在）"},
        {QStringLiteral("history"), "%1 条排盘历史与已不存在卦例的关联（历史本身保留）"},
    };
    const auto text = texts.constFind(table);
    return text != texts.constEnd() ? QString::fromUtf8(text.value()).arg(count)
                                    : QStringLiteral("%1 行“%2”资料（关联资料已不存在）").arg(count).arg(table);
}

// The range of keys that start with prefix, for an index walk of metadata.
QString keyAfter(const QString& prefix)
{
    QString upper = prefix;
    upper.back() = QChar(upper.back().unicode() + 1);
    return upper;
}

std::optional<QJsonObject> storedObject(Store& store, const QString& key)
{
    const auto text = tracking::metadataText(store, key);
    if (!text) {
        return std::nullopt;
    }
    try {
        return parseStoredObject(*text);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// The highest sequence among the outbox rows of a prefix (0 when none).
qint64 highestOutboxSequence(Store& store, const QString& prefix)
{
    QSqlQuery row = store.execute(QStringLiteral("SELECT max(key) FROM metadata WHERE key>=? AND key<?"),
            {prefix, keyAfter(prefix)});
    if (!row.next() || row.value(0).isNull()) {
        return 0;
    }
    bool ok = false;
    const qint64 sequence = row.value(0).toString().mid(prefix.size()).toLongLong(&ok);
    return ok && sequence > 0 ? sequence : 0;
}

bool isDamagedObject(const QString& key, const QString& text)
{
    std::optional<QJsonObject> object;
    try {
        object = parseStoredObject(text);
    } catch (const std::runtime_error&) {
        return true;
    }
    if (object->isEmpty()) {
        return true;
    }
    if (key.startsWith(QLatin1String("sync.outbox.zeduza."))) {
        const QJsonObject mutation = object->value(QStringLiteral("mutation")).toObject();
        return !tracking::isUuidText(object->value(QStringLiteral("generation")).toString())
                || mutation.value(QStringLiteral("mutationId")).toString().isEmpty()
                || mutation.value(QStringLiteral("entityType")).toString().isEmpty()
                || mutation.value(QStringLiteral("entityId")).toString().isEmpty();
    }
    if (key.startsWith(QLatin1String("sync.outbox.history."))) {
        return !object->value(QStringLiteral("action")).isObject();
    }
    if (key.startsWith(QLatin1String("sync.outbox.groups."))) {
        return !object->value(QStringLiteral("request")).isObject();
    }
    return false;
}

bool holdsObject(const QString& key)
{
    for (const char* exact : kObjectKeys) {
        if (key == QLatin1String(exact)) {
            return true;
        }
    }
    for (const char* prefix : kObjectPrefixes) {
        if (key.startsWith(QLatin1String(prefix))) {
            return true;
        }
    }
    return false;
}

std::function<void(const QString&)>& repairObserver()
{
    static std::function<void(const QString&)> observer;
    return observer;
}

void repairStep(const QString& name)
{
    if (repairObserver()) {
        repairObserver()(name);
    }
}

// The keys of the sync rows that fail their checks; without everyEntity, of the entity rows
// only those of the entities with changes in the outbox.
QStringList damagedSyncRows(Store& store, bool everyEntity)
{
    QStringList keys;
    // Staged pages and retired copies are large and read only where they are used.
    const QString notStaged = QStringLiteral(" AND key NOT LIKE 'sync.pages.%' AND key NOT LIKE 'sync.retired.%'");
    const QString sql = everyEntity
            ? QStringLiteral("SELECT key,value FROM metadata WHERE key>='sync.' AND key<'sync/'") + notStaged
            : QStringLiteral("SELECT key,value FROM metadata WHERE key>='sync.' AND key<'sync.entity.'") + notStaged
                    + QStringLiteral(" UNION ALL SELECT key,value FROM metadata WHERE key>='sync.entity/' AND "
                                     "key<'sync/'") + notStaged
                    + QStringLiteral(" UNION ALL SELECT key,value FROM metadata WHERE key IN (SELECT "
                                     "'sync.entity.zeduza.'||json_extract(value,'$.mutation.entityType')||'.'||"
                                     "json_extract(value,'$.mutation.entityId') FROM metadata WHERE "
                                     "key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/' AND json_valid(value))");
    QSqlQuery rows = store.execute(sql);
    while (rows.next()) {
        const QString key = rows.value(0).toString();
        if (holdsObject(key) && isDamagedObject(key, rows.value(1).toString())) {
            keys.append(key);
        }
    }
    return keys;
}

// The members of the settings row that still read, when the row does not read whole.
std::optional<QJsonObject> damagedSettings(Store& store)
{
    const std::optional<ObjectMembers> row = readStoredSettings(store);
    if (!row || row->whole) {
        return std::nullopt;
    }
    return row->members;
}

// The copy that holds every row as it was, made before any row goes.
void copyBeforeSetAside(Store& store)
{
    const QString folder = store.dataDirectory() + QStringLiteral("/backups");
    if (!platform::makePrivateFolders(folder)) {
        throw std::runtime_error("无法保留资料恢复副本，原文件已保留");
    }
    store.backupTo(folder + QStringLiteral("/before-set-aside-") + newId() + QStringLiteral(".sqlite"));
    repairStep(QStringLiteral("copied"));
}

} // namespace

void Store::observeRepairSteps(std::function<void(const QString&)> observer)
{
    repairObserver() = std::move(observer);
}

Store::RowRepairs Store::plannedRepairs()
{
    RowRepairs plan;
    QSqlQuery orphans = execute(QStringLiteral("PRAGMA foreign_key_check"));
    while (orphans.next()) {
        plan.orphans[orphans.value(0).toString()].append(orphans.value(1).toLongLong());
    }
    orphans.finish();
    plan.syncRows = damagedSyncRows(*this, true);
    return plan;
}

// The owner of the bindings, as a sound binding row names it or, while the
// program runs, the trackers bound to it.
QString Store::boundAccount()
{
    for (const char* key : {"sync.server", "sync.local.zeduza", "sync.local.groups", "sync.local.history"}) {
        if (const auto row = storedObject(*this, QString::fromLatin1(key))) {
            const QString account = row->value(QStringLiteral("accountId")).toString();
            if (tracking::isUuidText(account)) {
                return account;
            }
        }
    }
    for (const QString& account : {changeQueue ? changeQueue->accountId() : QString(),
                 groupTracker ? groupTracker->accountId() : QString(),
                 historyTracker ? historyTracker->accountId() : QString()}) {
        if (tracking::isUuidText(account)) {
            return account;
        }
    }
    return {};
}

// The record dataset's generation the outboxes belong to, from a sound row
// that names it or, while the program runs, the trackers bound to it (their
// binding rows, when damaged, are gone by now, and each then owns the
// generation it was bound with).
QString Store::boundGeneration()
{
    for (const char* key : {"sync.local.zeduza", "sync.local.groups"}) {
        if (const auto row = storedObject(*this, QString::fromLatin1(key))) {
            const QString generation = row->value(QStringLiteral("generation")).toString();
            if (tracking::isUuidText(generation)) {
                return generation;
            }
        }
    }
    QSqlQuery outbox = execute(QStringLiteral("SELECT json_extract(value,'$.generation') FROM metadata WHERE "
                                              "key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/' AND "
                                              "json_valid(value) AND json_type(value,'$.generation')='text' LIMIT 1"));
    if (outbox.next() && tracking::isUuidText(outbox.value(0).toString())) {
        return outbox.value(0).toString();
    }
    outbox.finish();
    const QString tracked = changeQueue ? changeQueue->ownedGeneration()
            : groupTracker               ? groupTracker->ownedGeneration()
                                         : QString();
    return tracking::isUuidText(tracked) ? tracked : QString();
}

// A damaged binding row is written again from what the sound rows still
// say; one that cannot be is dropped with every other sync row, so that the
// next run binds the workspace afresh and uploads the whole local library.
void Store::rebuildBindings(const QStringList& damaged)
{
    for (const QString& key : damaged) {
        execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {key});
        // A version row that no longer reads still says the server holds the entity: kept at
        // version 0, the rebuild sends the local entity as a change on a version it does not
        // know, and where the server's differs the user is asked (a review), instead of as a new
        // entity written over the server's.
        if (key.startsWith(QLatin1String("sync.entity.zeduza."))) {
            tracking::upsertMetadata(*this, key, {{QStringLiteral("serverVersion"), 0},
                    {QStringLiteral("fieldVersions"), QJsonObject()}, {QStringLiteral("deleted"), false}});
        }
    }
    const QString account = boundAccount();
    const QString generation = boundGeneration();
    bool unbind = false;
    for (const QString& key : damaged) {
        if (key == QLatin1String("sync.local.zeduza")) {
            unbind = unbind || account.isEmpty() || generation.isEmpty();
            tracking::upsertMetadata(*this, key, {{QStringLiteral("version"), 1}, {QStringLiteral("accountId"), account},
                    {QStringLiteral("generation"), generation}});
        } else if (key == QLatin1String("sync.local.groups")) {
            unbind = unbind || account.isEmpty() || generation.isEmpty();
            tracking::upsertMetadata(*this, key, {{QStringLiteral("version"), 1}, {QStringLiteral("accountId"), account},
                    {QStringLiteral("generation"), generation},
                    {QStringLiteral("sequence"), highestOutboxSequence(*this, QStringLiteral("sync.outbox.groups."))}});
        } else if (key == QLatin1String("sync.local.history")) {
            unbind = unbind || account.isEmpty();
            // Epoch 0: the next history round is a full one, which the rebuild fills from the local entries.
            tracking::upsertMetadata(*this, key, {{QStringLiteral("version"), 1}, {QStringLiteral("accountId"), account},
                    {QStringLiteral("epoch"), 0},
                    {QStringLiteral("sequence"), highestOutboxSequence(*this, QStringLiteral("sync.outbox.history."))}});
        }
    }
    if (unbind) {
        execute(QStringLiteral("DELETE FROM metadata WHERE key>='sync.' AND key<'sync/' AND key<>'sync.runtime'"));
        return;
    }
    // A workspace never bound has nothing to rebuild: its first run binds it afresh.
    if (!account.isEmpty()) {
        tracking::upsertMetadata(*this, kRebuildKey, {{QStringLiteral("version"), 1}});
    }
}

void Store::applyRepairs(const RowRepairs& plan)
{
    for (auto table = plan.orphans.cbegin(); table != plan.orphans.cend(); ++table) {
        // A history entry outlives its case (the link is cleared, as deleting the case does);
        // every other row goes with its missing parent, and what hangs on it with it.
        const QString statement = table.key() == QLatin1String("history")
                ? QStringLiteral("UPDATE history SET record=NULL WHERE rowid=?")
                : QStringLiteral("DELETE FROM \"%1\" WHERE rowid=?").arg(QString(table.key()).replace('"', QStringLiteral("\"\"")));
        for (const qint64 rowid : table.value()) {
            execute(statement, {rowid});
        }
    }
    if (!plan.syncRows.isEmpty()) {
        rebuildBindings(plan.syncRows);
    }
    if (execute(QStringLiteral("PRAGMA foreign_key_check")).next()) {
        throw std::runtime_error("资料关联检查失败，原文件已保留");
    }
}

void Store::setAsideFailingRows()
{
    const RowRepairs plan = plannedRepairs();
    const std::optional<QJsonObject> settings = damagedSettings(*this);
    if (plan.orphans.isEmpty() && plan.syncRows.isEmpty() && !settings) {
        return;
    }
    // Only a workspace bound to an account gets its sync rows back from the server; in any
    // other they are left over from nothing the library needs, and nothing is rebuilt.
    const bool bound = !boundAccount().isEmpty();
    // The rows go only once the copy is complete.
    copyBeforeSetAside(*this);
    transact([&] {
        applyRepairs(plan);
        if (settings) {
            execute(QStringLiteral("UPDATE metadata SET value=? WHERE key=?"),
                    {storedJsonText(*settings), kStoredSettingsKey});
        }
        repairStep(QStringLiteral("applied"));
    }, false);
    for (auto table = plan.orphans.cbegin(); table != plan.orphans.cend(); ++table) {
        setAsideRows.append(orphanText(table.key(), static_cast<int>(table.value().size())));
    }
    if (!plan.syncRows.isEmpty()) {
        setAsideRows.append((bound ? QStringLiteral("%1 条同步记录（下次同步时从云端重建）")
                                   : QStringLiteral("%1 条同步记录（不影响本机资料）"))
                        .arg(plan.syncRows.size()));
    }
    if (settings) {
        setAsideRows.append(QStringLiteral("本机设置中无法读取的项（已按默认值）"));
    }
}

bool Store::setAsideDamagedSyncRows(bool everyEntity)
{
    const QStringList damaged = damagedSyncRows(*this, everyEntity);
    if (damaged.isEmpty()) {
        return false;
    }
    // Edits still staged wait meanwhile: their write may be what met the damaged row, and the copy
    // holds the rows as stored.
    const bool staged = std::exchange(editsPending, false);
    const auto restore = qScopeGuard([&] { editsPending = staged; });
    copyBeforeSetAside(*this);
    transact([&] {
        rebuildBindings(damaged);
        repairStep(QStringLiteral("applied"));
    }, false);
    return true;
}

bool Store::syncRebuildPending()
{
    return tracking::metadataText(*this, kRebuildKey).has_value();
}
