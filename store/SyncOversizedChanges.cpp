#include "store/SyncChangeQueue.h"

#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/TextRules.h"

#include <QJsonDocument>
#include <QSqlQuery>

#include <utility>
#include <vector>

// A change larger than any request can only come from a text stored before texts were limited in
// bytes (or written by an older version). It is never sent and never stops the others: a later
// change of the same entity that shortens the text or deletes the entity is folded into it, and
// until then it is set aside and named.

// No case the store takes is too large: its three texts at the byte limit (question, title,
// judgment), the title's compared and sorted forms at many times its size, and the chart with its
// plate texts well within a megabyte.
static_assert(3 * textByteLimit + 12 * textByteLimit + 1048576 <= SyncChangeQueue::requestBytes);

namespace {

const char* const kUnreadable = "待同步资料格式无效，原资料已保留";

using Chain = std::vector<std::pair<QString, QJsonObject>>;

QString operationOf(const QJsonObject& entry)
{
    return entry.value(QStringLiteral("mutation")).toObject().value(QStringLiteral("operation")).toString();
}

// A name of a stored text short enough for a message.
QString shortName(const QString& text)
{
    const QString name = singleLineText(shownText(text, rowTextUnits));
    return name.size() > 40 ? name.left(40) + QStringLiteral("…") : name;
}

QString caseName(Store& store, const QString& caseId)
{
    QSqlQuery row = store.execute(
            QStringLiteral("SELECT json_extract(payload,'$.title') FROM records WHERE id=?"), {caseId});
    const QString title = row.next() ? shortName(row.value(0).toString()) : QString();
    return title.isEmpty() ? QStringLiteral("一条卦例") : QStringLiteral("卦例「%1」").arg(title);
}

// The text field of a case change that takes the most room.
QString largestCaseField(const QJsonObject& patch)
{
    static const std::pair<const char*, const char*> fields[] = {
            {"judgment", "断语"}, {"question", "所问何事"}, {"title", "标题"}};
    QString label = QStringLiteral("资料");
    qsizetype largest = 0;
    for (const auto& [key, name] : fields) {
        const qsizetype size = patch.value(QLatin1String(key)).toString().size();
        if (size > largest) {
            largest = size;
            label = QString::fromUtf8(name);
        }
    }
    return label;
}

} // namespace

bool SyncChangeQueue::fitsOneRequest(const QJsonObject& mutation)
{
    return QJsonDocument(mutation).toJson(QJsonDocument::Compact).size() + mutationOverhead <= requestBytes;
}

bool SyncChangeQueue::settleOversized(const QJsonObject& mutation)
{
    const QString type = mutation.value(QStringLiteral("entityType")).toString();
    const QString id = mutation.value(QStringLiteral("entityId")).toString();
    Chain chain;
    QSqlQuery rows = store.execute(QStringLiteral(
            "SELECT key,value FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' AND "
            "json_extract(value,'$.mutation.entityType')=? AND json_extract(value,'$.mutation.entityId')=? ORDER BY key"),
            {type, id});
    while (rows.next()) {
        chain.emplace_back(rows.value(0).toString(), parseJsonObject(rows.value(1).toString().toUtf8(), kUnreadable));
    }
    rows.finish();
    const QString owned = ownedGeneration();
    for (const auto& [key, entry] : chain) {
        if (entry.value(QStringLiteral("generation")) != QJsonValue(owned)
                || entry.value(QStringLiteral("unsent")) != QJsonValue(true)) {
            return false;
        }
    }
    if (chain.size() < 2) {
        return false;
    }
    const auto remove = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {chain[i].first});
        }
    };
    std::size_t deletion = chain.size();
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (operationOf(chain[i].second) == QStringLiteral("delete")) {
            deletion = i;
        }
    }
    if (deletion < chain.size()) {
        // What came before a deletion need not travel; an entity the server never had needs
        // neither its creation nor its deletion.
        const bool neverSent = operationOf(chain.front().second) == QStringLiteral("create") && !knowsEntity(type, id);
        remove(0, neverSent ? deletion + 1 : deletion);
        store.markSyncQueueChanged();
        return true;
    }
    const QJsonObject first = chain.front().second.value(QStringLiteral("mutation")).toObject();
    QJsonObject merged;
    for (const auto& [key, entry] : chain) {
        const QJsonObject patch = entry.value(QStringLiteral("mutation")).toObject().value(QStringLiteral("patch")).toObject();
        for (auto it = patch.begin(); it != patch.end(); ++it) {
            merged.insert(it.key(), it.value());
        }
    }
    QJsonObject entry = chain.back().second;
    QJsonObject folded = entry.value(QStringLiteral("mutation")).toObject();
    folded.insert(QStringLiteral("patch"), merged);
    folded.insert(QStringLiteral("operation"), first.value(QStringLiteral("operation")));
    folded.insert(QStringLiteral("baseServerVersion"), first.value(QStringLiteral("baseServerVersion")));
    if (!fitsOneRequest(folded)) {
        return false;
    }
    entry.insert(QStringLiteral("mutation"), folded);
    store.execute(QStringLiteral("UPDATE metadata SET value=? WHERE key=?"), {storedJsonText(entry), chain.back().first});
    remove(0, chain.size() - 1);
    store.markSyncQueueChanged();
    return true;
}

QString SyncChangeQueue::oversizedName(const QJsonObject& mutation)
{
    const QString type = mutation.value(QStringLiteral("entityType")).toString();
    const QString id = mutation.value(QStringLiteral("entityId")).toString();
    const QJsonObject patch = mutation.value(QStringLiteral("patch")).toObject();
    if (type == QStringLiteral("case")) {
        return caseName(store, id) + QStringLiteral("的") + largestCaseField(patch);
    }
    if (type == QStringLiteral("note")) {
        QSqlQuery row = store.execute(QStringLiteral("SELECT record FROM notes WHERE id=?"), {id});
        const QString caseId = row.next() ? row.value(0).toString() : patch.value(QStringLiteral("caseId")).toString();
        row.finish();
        return caseName(store, caseId) + QStringLiteral("的一条批注");
    }
    if (type == QStringLiteral("folder")) {
        return QStringLiteral("文件夹「%1」").arg(shortName(patch.value(QStringLiteral("name")).toString()));
    }
    return QStringLiteral("应用设置");
}

QString SyncChangeQueue::setAsideMessage()
{
    // Named by the last batch of this or an earlier run; gone with the outbox (a re-sync).
    if (!setAside.isEmpty()
            && !store.execute(QStringLiteral("SELECT 1 FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' LIMIT 1"))
                        .next()) {
        setAside.clear();
    }
    if (setAside.isEmpty()) {
        return {};
    }
    const QStringList named = setAside.mid(0, 3);
    const QString more = setAside.size() > 3 ? QStringLiteral("等%1项").arg(setAside.size()) : QString();
    return QStringLiteral("待上传资料过大，暂未上传：%1%2。请缩短后再同步；其他资料已照常同步。")
            .arg(named.join(QStringLiteral("、")), more);
}
