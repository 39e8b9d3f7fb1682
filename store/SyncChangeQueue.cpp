#include "store/SyncChangeQueue.h"

#include "store/Store.h"
#include "store/StoredJson.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>

#include <stdexcept>
#include <utility>

namespace {

const QString kOwnershipKey = QStringLiteral("sync.local.zeduza");

bool isUuid(const QString& text)
{
    return !QUuid::fromString(text).isNull();
}

QJsonObject parseSyncObject(const QString& text)
{
    return parseJsonObject(text.toUtf8(), "待同步资料格式无效，原资料已保留");
}

QString rowBody(const QString& table, const QString& side)
{
    QString body;
    if (table == QStringLiteral("folders")) {
        body = QStringLiteral("json_set(%1.payload,'$.id',%1.id,'$.name',%1.name)");
    } else if (table == QStringLiteral("records")) {
        body = QStringLiteral("json_set(%1.payload,'$.id',%1.id,'$.folder',%1.folder)");
    } else {
        body = QStringLiteral("json_object('id',%1.id,'caseId',%1.record,'content',%1.content,"
                              "'createdAtUtc',%1.created_at,'updatedAtUtc',%1.updated_at)");
    }
    return body.arg(side);
}

QString triggerStatement(const QString& table, const QString& kind, const QString& operation)
{
    const QString id = operation == QStringLiteral("DELETE") ? QStringLiteral("OLD.id") : QStringLiteral("NEW.id");
    const QString before = operation == QStringLiteral("INSERT") ? QStringLiteral("NULL") : rowBody(table, QStringLiteral("OLD"));
    const QString after = operation == QStringLiteral("DELETE") ? QStringLiteral("NULL") : rowBody(table, QStringLiteral("NEW"));
    return QStringLiteral("CREATE TEMP TRIGGER sync_%1_%2 AFTER %2 ON main.%1 BEGIN INSERT INTO "
                          "sync_local_changes(kind,id,old_body,new_body) VALUES('%3',%4,%5,%6); END")
            .arg(table, operation, kind, id, before, after);
}

} // namespace

SyncChangeQueue::SyncChangeQueue(Store& store, QString accountId, QString generation)
    : store(store)
    , account(std::move(accountId))
    , generation(std::move(generation))
{
    if (!isUuid(account) || !isUuid(this->generation)) {
        throw std::invalid_argument("同步账号或资料代次无效");
    }
    QSqlQuery row = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key=?"), {kOwnershipKey});
    if (row.next()) {
        const QJsonObject owner = parseSyncObject(row.value(0).toString());
        if (owner.value(QStringLiteral("version")) != QJsonValue(1)
                || owner.value(QStringLiteral("accountId")) != QJsonValue(account)
                || owner.value(QStringLiteral("generation")) != QJsonValue(this->generation)) {
            throw std::runtime_error("同步资料归属不一致，原资料已保留");
        }
    }
    row.finish();
    store.execute(QStringLiteral("CREATE TEMP TABLE sync_local_changes(seq INTEGER PRIMARY KEY,kind TEXT NOT NULL,"
                                 "id TEXT NOT NULL,old_body TEXT,new_body TEXT)"),
            {});
    const QList<std::pair<QString, QString>> tables = {
        {QStringLiteral("folders"), QStringLiteral("folder")},
        {QStringLiteral("records"), QStringLiteral("case")},
        {QStringLiteral("notes"), QStringLiteral("note")},
    };
    for (const auto& [table, kind] : tables) {
        for (const QString& operation : {QStringLiteral("INSERT"), QStringLiteral("UPDATE"), QStringLiteral("DELETE")}) {
            store.execute(triggerStatement(table, kind, operation), {});
        }
    }
}

void SyncChangeQueue::initialize()
{
    const QJsonObject owner{{QStringLiteral("version"), 1}, {QStringLiteral("accountId"), account},
            {QStringLiteral("generation"), ownedGeneration()}};
    store.execute(QStringLiteral("INSERT INTO metadata(key,value) VALUES('sync.local.zeduza',?)"),
            {QString::fromUtf8(QJsonDocument(owner).toJson(QJsonDocument::Compact))});
    // Every existing entity and the preferences become creates; the outbox
    // that holds them comes with the record sync itself.
    enqueue(QStringLiteral("preferences"), QStringLiteral("preferences"), QStringLiteral("create"), {}, {});
}

QString SyncChangeQueue::ownedGeneration()
{
    QSqlQuery row = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key=?"), {kOwnershipKey});
    if (!row.next()) {
        return generation;
    }
    const QJsonObject owner = parseSyncObject(row.value(0).toString());
    const QString owned = owner.value(QStringLiteral("generation")).toString();
    if (owner.value(QStringLiteral("accountId")) != QJsonValue(account) || !isUuid(owned)) {
        throw std::runtime_error("同步资料归属不一致");
    }
    return owned;
}

void SyncChangeQueue::requireCaptured()
{
    if (store.execute(QStringLiteral("SELECT 1 FROM sync_local_changes LIMIT 1"), {}).next()) {
        throw std::runtime_error("上次资料变更尚未处理，原资料已保留");
    }
}

void SyncChangeQueue::capture()
{
    QSqlQuery groups = store.execute(
            QStringLiteral("SELECT kind,id,MIN(seq),MAX(seq) FROM sync_local_changes GROUP BY kind,id ORDER BY MIN(seq)"), {});
    while (groups.next()) {
        QSqlQuery first = store.execute(QStringLiteral("SELECT old_body FROM sync_local_changes WHERE seq=?"), {groups.value(2)});
        QSqlQuery last = store.execute(QStringLiteral("SELECT new_body FROM sync_local_changes WHERE seq=?"), {groups.value(3)});
        const bool created = first.next() && first.value(0).isNull();
        const bool deleted = last.next() && last.value(0).isNull();
        if (created && deleted) {
            continue; // made and removed within the same transaction
        }
        enqueue(groups.value(0).toString(), groups.value(1).toString(), {}, {}, {});
    }
    groups.finish();
    store.execute(QStringLiteral("DELETE FROM sync_local_changes"), {});
}

void SyncChangeQueue::enqueue(const QString&, const QString&, const QString&, const QJsonObject&, const QString&)
{
    throw std::logic_error("not built");
}
