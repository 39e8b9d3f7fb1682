#include "store/FolderCaseCounts.h"

#include "store/Store.h"

#include <QSqlQuery>

QHash<QString, qint64> folderCaseCounts(Store& store)
{
    QHash<QString, qint64> counts;
    QSqlQuery rows = store.execute(QStringLiteral("SELECT folder,count(*) FROM records GROUP BY folder"));
    while (rows.next()) {
        counts.insert(rows.value(0).toString(), rows.value(1).toLongLong());
    }
    return counts;
}
