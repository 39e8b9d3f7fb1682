#include "store/SyncGroups.h"

#include "store/JsonSafeInteger.h"

#include "store/Store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>

#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

[[noreturn]] void fail()
{
    throw std::runtime_error("卦例组同步资料无法确认，本机分组已保留");
}

bool isUuid(const QString& text)
{
    return !QUuid::fromString(text).isNull();
}

// The ownership row as an object; empty when absent.
QJsonObject ownershipRow(Store& store)
{
    QSqlQuery row = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key='sync.local.groups'"), {});
    if (!row.next()) {
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(row.value(0).toString().toUtf8());
    if (!document.isObject() || document.object().isEmpty()) {
        fail();
    }
    return document.object();
}

} // namespace

SyncGroups::SyncGroups(Store& store, QString accountId, QString generation)
    : store(store)
    , account(std::move(accountId))
    , generation(std::move(generation))
{
    if (!isUuid(account) || !isUuid(this->generation)) {
        fail();
    }
    const QJsonObject owner = ownershipRow(store);
    if (!owner.isEmpty()
            && (owner.value(QStringLiteral("version")) != QJsonValue(1)
                    || owner.value(QStringLiteral("accountId")) != QJsonValue(account)
                    || owner.value(QStringLiteral("generation")) != QJsonValue(this->generation)
                    || !tracking::isJsonSafeInteger(owner.value(QStringLiteral("sequence"))))) {
        fail();
    }
    store.execute(QStringLiteral("CREATE TEMP TABLE sync_group_changes(id TEXT PRIMARY KEY)"), {});
    const QString groupTrigger = QStringLiteral("CREATE TEMP TRIGGER sync_groups_%1 AFTER %1 ON main.case_groups "
                                                "BEGIN INSERT OR IGNORE INTO sync_group_changes VALUES(%2); END");
    const QString memberTrigger = QStringLiteral("CREATE TEMP TRIGGER sync_members_%1 AFTER %1 ON main.case_group_members "
                                                 "BEGIN INSERT OR IGNORE INTO sync_group_changes VALUES(%2); END");
    store.execute(groupTrigger.arg(QStringLiteral("INSERT"), QStringLiteral("NEW.id")), {});
    store.execute(groupTrigger.arg(QStringLiteral("UPDATE"), QStringLiteral("NEW.id")), {});
    store.execute(groupTrigger.arg(QStringLiteral("DELETE"), QStringLiteral("OLD.id")), {});
    store.execute(memberTrigger.arg(QStringLiteral("INSERT"), QStringLiteral("NEW.group_id")), {});
    store.execute(memberTrigger.arg(QStringLiteral("DELETE"), QStringLiteral("OLD.group_id")), {});
    if (!owner.isEmpty()) {
        return;
    }
    const QJsonObject row{{QStringLiteral("version"), 1}, {QStringLiteral("accountId"), account},
            {QStringLiteral("generation"), this->generation}, {QStringLiteral("sequence"), 0}};
    store.execute(QStringLiteral("INSERT INTO metadata(key,value) VALUES('sync.local.groups',?) "
                                 "ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
            {QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact))});
    QStringList ids;
    QSqlQuery groups = store.execute(QStringLiteral("SELECT id FROM case_groups ORDER BY id"), {});
    while (groups.next()) {
        ids.append(groups.value(0).toString());
    }
    groups.finish();
    for (const QString& id : ids) {
        reconcile(id);
    }
}

QString SyncGroups::ownedGeneration()
{
    const QJsonObject owner = ownershipRow(store);
    if (owner.isEmpty()) {
        return generation;
    }
    if (owner.value(QStringLiteral("accountId")) != QJsonValue(account)) {
        fail();
    }
    return owner.value(QStringLiteral("generation")).toString();
}

void SyncGroups::requireCaptured()
{
    if (store.execute(QStringLiteral("SELECT 1 FROM sync_group_changes LIMIT 1"), {}).next()) {
        fail();
    }
}

void SyncGroups::capture()
{
    QStringList ids;
    QSqlQuery changed = store.execute(QStringLiteral("SELECT id FROM sync_group_changes ORDER BY id"), {});
    while (changed.next()) {
        ids.append(changed.value(0).toString());
    }
    changed.finish();
    for (const QString& id : ids) {
        reconcile(id);
    }
    store.execute(QStringLiteral("DELETE FROM sync_group_changes"), {});
}

void SyncGroups::reconcile(const QString&)
{
    // The group outbox arrives with the group sync itself.
    throw std::logic_error("not built");
}
