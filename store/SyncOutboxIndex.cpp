/*
 * Builds the SQL fragments that read outbox rows, and the indexes made from them. Each helper
 * returns text and touches no database; createOutboxIndexes runs the same text that queries
 * elsewhere splice in, so a changed fragment no longer matches an index already stored. Paths and
 * aliases go in unescaped, so they must be plain literals.
 */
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
    // '/' directly follows '.' in ASCII, so this half-open range holds exactly the keys that start
    // with the prefix.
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
    // json_extract raises an error on malformed text, which would make writing such a row fail
    // while an index is kept over it; the CASE yields NULL instead.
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

QString outboxRank()
{
    // Numbers the types by position: a case's deletion gets 1, after a note's 0, while a folder's
    // creation gets 0. An unlisted type meets no WHEN and gives NULL.
    const auto order = [](const std::array<const char*, 4>& types) {
        QString ranks = QStringLiteral("CASE json_extract(value,'$.mutation.entityType')");
        int rank = 0;
        for (const char* type : types) {
            ranks += QStringLiteral(" WHEN '%1' THEN %2").arg(QLatin1String(type)).arg(rank++);
        }
        return ranks + QStringLiteral(" END");
    };
    return QStringLiteral("CASE WHEN json_valid(value) THEN CASE WHEN json_extract(value,'$.mutation.operation')='delete' "
                          "THEN %1 ELSE %2 END END")
            .arg(order(deletionOrder), order(changeOrder));
}

void createOutboxIndexes(Store& store)
{
    // IF NOT EXISTS compares names only, so an index with changed expressions needs a new name or
    // a drop first.
    store.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON metadata(%2) WHERE %3")
                          .arg(QLatin1String(outboxMutationIndex), outboxField("$.mutation.mutationId"), outboxRange()));
    // Type, id and key lead, so an entity's rows lie together with its earliest key first.
    const QStringList columns{outboxField("$.mutation.entityType"), outboxField("$.mutation.entityId"),
            QStringLiteral("key"), outboxField("$.mutation.operation"), outboxField("$.mutation.mutationId"),
            outboxField("$.generation"), outboxFieldType("$.unsent"), outboxField("$.sequence"),
            outboxTextField("$.mutation.patch.folderId"), outboxTextField("$.mutation.patch.caseId"), outboxValid(),
            outboxFieldType("$.mutation.patch.folderId")};
    store.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON metadata(%2) WHERE %3")
                          .arg(QLatin1String(outboxEntityIndex), columns.join(QLatin1Char(',')), outboxRange()));
    store.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON metadata(%2,%3,key) WHERE %4")
                          .arg(QLatin1String(outboxBatchIndex), outboxRank(), outboxField("$.sequence"), outboxRange()));
}

} // namespace tracking
