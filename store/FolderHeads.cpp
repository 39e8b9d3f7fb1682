#include "store/FolderHeads.h"

#include "store/FolderOrder.h"
#include "store/Store.h"
#include "store/StoredJson.h"

#include <QJsonObject>
#include <QSqlQuery>

#include <stdexcept>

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
            // The flag the database reads, as the statistics count it.
            QSqlQuery flag = store.execute(
                    QStringLiteral("SELECT coalesce(json_extract(payload,'$.includeInStatistics'),1)=1 FROM folders "
                                   "WHERE id=?"),
                    {ordered.last().id});
            ordered.last().excluded = flag.next() && !flag.value(0).toBool();
        }
    }
    return ordered;
}
