#include "store/SyncOutboxIndex.h"

#include "store/Store.h"

namespace tracking {

namespace {

QString column(const QString& alias, const char* name)
{
    return alias.isEmpty() ? QLatin1String(name) : alias + QLatin1Char('.') + QLatin1String(name);
}

} // namespace

QString outboxRange(const QString& alias)
{
    const QString key = column(alias, "key");
    return key + QStringLiteral(">='sync.outbox.zeduza.' AND ") + key + QStringLiteral("<'sync.outbox.zeduza/'");
}

QString outboxValid(const QString& alias)
{
    return QStringLiteral("json_valid(%1)").arg(column(alias, "value"));
}

QString outboxField(const char* path, const QString& alias)
{
    const QString value = column(alias, "value");
    return QStringLiteral("CASE WHEN json_valid(%1) THEN json_extract(%1,'%2') END").arg(value, QLatin1String(path));
}

QString outboxFieldType(const char* path, const QString& alias)
{
    const QString value = column(alias, "value");
    return QStringLiteral("CASE WHEN json_valid(%1) THEN json_type(%1,'%2') END").arg(value, QLatin1String(path));
}

QString outboxTextField(const char* path, const QString& alias)
{
    const QString value = column(alias, "value");
    return QStringLiteral("CASE WHEN json_valid(%1) AND json_type(%1,'%2')='text' THEN json_extract(%1,'%2') END")
            .arg(value, QLatin1String(path));
}

void createOutboxIndexes(Store& store)
{
    store.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON metadata(%2) WHERE %3")
                          .arg(QLatin1String(outboxMutationIndex), outboxField("$.mutation.mutationId"), outboxRange()));
    const QStringList columns{outboxField("$.mutation.entityType"), outboxField("$.mutation.entityId"),
            QStringLiteral("key"), outboxField("$.mutation.operation"), outboxField("$.mutation.mutationId"),
            outboxField("$.generation"), outboxFieldType("$.unsent"), outboxField("$.sequence"),
            outboxTextField("$.mutation.patch.folderId"), outboxTextField("$.mutation.patch.caseId"), outboxValid(),
            outboxFieldType("$.mutation.patch.folderId")};
    store.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON metadata(%2) WHERE %3")
                          .arg(QLatin1String(outboxEntityIndex), columns.join(QLatin1Char(',')), outboxRange()));
}

} // namespace tracking
