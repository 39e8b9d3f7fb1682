#include "store/FolderHeads.h"

#include "store/AsideStatement.h"
#include "store/EngineStatement.h"
#include "store/FolderOrder.h"
#include "store/Store.h"
#include "store/StoredJson.h"

#include <QJsonObject>
#include <QSqlQuery>

#include <stdexcept>
#include <vector>

namespace {

const QByteArray statisticsFlagQuery = QByteArrayLiteral(
        "SELECT coalesce(json_extract(payload,'$.includeInStatistics'),1)=1 FROM folders WHERE id=?");

// Puts the folders in display order in place (a million folders are not held twice): the folder
// at each place comes from the stored position the order gives for it.
void placeInOrder(QList<FolderHead>& folders, const QList<qsizetype>& positions)
{
    std::vector<bool> placed(size_t(folders.size()), false);
    for (qsizetype start = 0; start < folders.size(); ++start) {
        if (placed[size_t(start)]) {
            continue;
        }
        FolderHead first = std::move(folders[start]);
        qsizetype at = start;
        while (true) {
            placed[size_t(at)] = true;
            const qsizetype from = positions.at(at);
            if (from == start) {
                folders[at] = std::move(first);
                break;
            }
            folders[at] = std::move(folders[from]);
            at = from;
        }
    }
}

QList<FolderHead> readHeads(sqlite3* db)
{
    QList<FolderHead> folders;
    {
        store::EngineStatement count(db, QByteArrayLiteral("SELECT count(*) FROM folders"));
        folders.reserve(count.next() ? count.integer(0) : 0);
    }
    {
        store::EngineStatement rows(db, QByteArrayLiteral("SELECT id,name,payload FROM folders ORDER BY seq"));
        while (rows.next()) {
            FolderHead head{rows.text(0), rows.text(1)};
            try {
                head.excluded = parseStoredObject(rows.text(2)).value(QLatin1String("includeInStatistics"))
                                == QJsonValue(false);
            } catch (const std::runtime_error&) {
                head.unreadable = true;
            }
            folders.append(std::move(head));
        }
    }
    QList<qsizetype> positions;
    {
        store::EngineStatement order(db, QByteArray(folderOrderQuery));
        positions = folderDisplayPositions(order.next() ? order.bytes(0) : QByteArray(), folders.size(),
                                           [&folders](qsizetype i) { return QStringView(folders.at(i).id); });
    }
    placeInOrder(folders, positions);
    positions = {};
    store::EngineStatement flag(db, statisticsFlagQuery);
    for (FolderHead& head : folders) {
        if (head.unreadable) {
            flag.bindText(1, head.id);
            head.excluded = flag.next() && flag.integer(0) == 0;
        }
    }
    return folders;
}

} // namespace

bool storedStatisticsFlag(Store& store, const QString& folderId)
{
    QSqlQuery flag = store.execute(QString::fromLatin1(statisticsFlagQuery), {folderId});
    return !flag.next() || flag.value(0).toBool();
}

QList<FolderHead> folderHeads(Store& store, const std::function<void()>& waiting)
{
    QList<FolderHead> heads;
    store::runAside(store.connection(), [&heads](sqlite3* db) { heads = readHeads(db); }, waiting);
    return heads;
}
