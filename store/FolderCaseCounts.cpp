#include "store/FolderCaseCounts.h"

#include "store/AsideStatement.h"
#include "store/EngineStatement.h"
#include "store/Store.h"

QHash<QString, qint64> folderCaseCounts(Store& store, const std::function<void()>& waiting)
{
    QHash<QString, qint64> counts;
    store::runWithEngineOffThread(
            store.connection(),
            [&counts](sqlite3* db) {
                store::EngineStatement rows(db, QByteArrayLiteral("SELECT folder,count(*) FROM records GROUP BY folder"));
                while (rows.next()) {
                    counts.insert(rows.text(0), rows.integer(1));
                }
            },
            waiting);
    return counts;
}
