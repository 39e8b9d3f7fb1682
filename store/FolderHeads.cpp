#include "store/FolderHeads.h"

#include "store/AsideStatement.h"
#include "store/EngineStatement.h"
#include "store/FolderOrder.h"
#include "store/Store.h"
#include "store/StoredJson.h"

#include <QJsonObject>
#include <QSqlQuery>

#include <algorithm>
#include <numeric>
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

// An earlier read's folders by the order they were made in, to walk beside a new read (which
// comes in that order) and share the texts that did not change.
class EarlierTexts {
public:
    explicit EarlierTexts(const QList<FolderHead>* earlier)
        : heads(earlier)
    {
        if (heads == nullptr) {
            return;
        }
        bySeq.resize(size_t(heads->size()));
        std::iota(bySeq.begin(), bySeq.end(), qsizetype(0));
        std::sort(bySeq.begin(), bySeq.end(),
                  [this](qsizetype a, qsizetype b) { return heads->at(a).seq < heads->at(b).seq; });
    }

    // Reads come in rising `seq`: the walk only ever goes forward.
    void share(FolderHead& head)
    {
        while (next < bySeq.size() && heads->at(bySeq[next]).seq < head.seq) {
            ++next;
        }
        if (next == bySeq.size()) {
            return;
        }
        const FolderHead& before = heads->at(bySeq[next]);
        if (before.seq != head.seq) {
            return;
        }
        if (before.id == head.id) {
            head.id = before.id;
        }
        if (before.name == head.name) {
            head.name = before.name;
        }
    }

private:
    const QList<FolderHead>* heads;
    std::vector<qsizetype> bySeq;
    size_t next = 0;
};

QList<FolderHead> readHeads(sqlite3* db, const QList<FolderHead>* earlier)
{
    EarlierTexts shared(earlier);
    QList<FolderHead> folders;
    {
        store::EngineStatement count(db, QByteArrayLiteral("SELECT count(*) FROM folders"));
        folders.reserve(count.next() ? count.integer(0) : 0);
    }
    {
        store::EngineStatement rows(db, QByteArrayLiteral("SELECT id,name,payload,seq FROM folders ") + folderMadeOrder);
        while (rows.next()) {
            FolderHead head{rows.text(0), rows.text(1), rows.integer(3)};
            shared.share(head);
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
        positions = folderDisplayPositions(order.next() ? order.view(0) : QByteArrayView(), folders.size(),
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

QList<FolderHead> folderHeads(Store& store, const std::function<void()>& waiting, const QList<FolderHead>* earlier)
{
    QList<FolderHead> heads;
    store::runWithEngineOffThread(
            store.connection(), [&heads, earlier](sqlite3* db) { heads = readHeads(db, earlier); }, waiting);
    return heads;
}
