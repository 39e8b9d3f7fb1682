#include "store/FolderHeads.h"

#include "store/FolderOrder.h"
#include "store/Store.h"
#include "store/StoredJson.h"

#include <QJsonObject>
#include <QSqlQuery>

#include <stdexcept>

bool storedStatisticsFlag(Store& store, const QString& folderId)
{
    QSqlQuery flag = store.execute(
            QStringLiteral("SELECT coalesce(json_extract(payload,'$.includeInStatistics'),1)=1 FROM folders WHERE id=?"),
            {folderId});
    return !flag.next() || flag.value(0).toBool();
}

QList<FolderHead> folderHeads(Store& store)
{
    QStringList ids;
    QList<FolderHead> stored;
    QSqlQuery rows = store.execute(QStringLiteral("SELECT id,name,payload FROM folders ORDER BY seq"));
    while (rows.next()) {
        FolderHead head{rows.value(0).toString(), rows.value(1).toString()};
        try {
            head.excluded = parseStoredObject(rows.value(2).toString())
                                    .value(QLatin1String("includeInStatistics")) == QJsonValue(false);
        } catch (const std::runtime_error&) {
            head.unreadable = true;
        }
        ids.append(head.id);
        stored.append(head);
    }
    rows.finish();
    QList<FolderHead> ordered;
    ordered.reserve(stored.size());
    for (const qsizetype i : folderDisplayPositions(store, ids)) {
        ordered.append(stored.at(i));
        if (ordered.last().unreadable) {
            ordered.last().excluded = !storedStatisticsFlag(store, ordered.last().id);
        }
    }
    return ordered;
}
