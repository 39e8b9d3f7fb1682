#include "store/OrphanRows.h"

#include "engine/ChartEngine.h"
#include "engine/SnapshotCodec.h"
#include "store/SnapshotCheck.h"
#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/TextRules.h"
#include "store/TitleSortKey.h"
#include "store/WorkspaceIds.h"

#include <QDateTime>
#include <QJsonArray>
#include <QSqlQuery>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace {

const QString kRecovered = QString::fromUtf8(store::recoveryFolderName);

bool tableExists(Store& store, const QString& table)
{
    return store.execute(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?"), {table}).next();
}

qint64 countOf(Store& store, const QString& sql, const QList<QVariant>& values = {})
{
    QSqlQuery row = store.execute(sql, values);
    return row.next() ? row.value(0).toLongLong() : 0;
}

// The rows of one of the workspace's own tables that the foreign-key check names now.
QList<qint64> danglingRows(Store& store, const QString& table)
{
    QList<qint64> rows;
    if (!tableExists(store, table)) {
        return rows;
    }
    QSqlQuery check = store.execute(QStringLiteral("PRAGMA foreign_key_check(%1)").arg(table));
    while (check.next()) {
        rows.append(check.value(1).toLongLong());
    }
    return rows;
}

// The chart and question a case gets again for the notes it left: those of the history entry it
// was saved from when that entry still shows, else a chart of the time of its first note.
struct RebuiltCase {
    QJsonObject snapshot;
    QString question;
};

std::optional<RebuiltCase> castingOf(Store& store, const QString& caseId)
{
    if (!tableExists(store, QStringLiteral("history"))) {
        return std::nullopt;
    }
    QSqlQuery entry = store.execute(QStringLiteral("SELECT payload FROM history WHERE record=? AND json_valid(payload) "
                                                   "ORDER BY created_at,id LIMIT 1"),
            {caseId});
    if (!entry.next()) {
        return std::nullopt;
    }
    try {
        const QJsonObject payload = parseStoredObject(entry.value(0).toString());
        const QJsonObject snapshot = payload.value(QStringLiteral("snapshot")).toObject();
        if (shownSnapshot(snapshot)) {
            return RebuiltCase{snapshot, payload.value(QStringLiteral("question")).toString()};
        }
    } catch (const std::runtime_error&) {
    }
    return std::nullopt;
}

RebuiltCase placeholderCase(const QString& firstNoteTime)
{
    QDateTime at = QDateTime::fromString(firstNoteTime, Qt::ISODateWithMs);
    if (!at.isValid()) {
        at = QDateTime::currentDateTimeUtc();
    }
    const QJsonObject request{{QStringLiteral("time"), at.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
            {QStringLiteral("lines"), QJsonArray{7, 7, 7, 7, 7, 7}}};
    return {engine::compactSnapshot(engine::computeChart(request)),
            QStringLiteral("原卦例已不存在，此卦例为保留其批注而建，卦盘按第一条批注的时间排出")};
}

class OrphanRepair {
public:
    OrphanRepair(Store& store, const QMap<QString, QList<qint64>>& orphans)
        : store(store)
        , orphans(orphans)
    {
    }

    QStringList run()
    {
        const bool grouped = tableExists(store, QStringLiteral("case_groups"));
        const QString groupCount = QStringLiteral("SELECT count(*) FROM case_groups");
        const qint64 groupsBefore = grouped ? countOf(store, groupCount) : 0;
        moveGroups();
        moveCases();
        keepDrafts();
        keepNotes();
        clearHistoryLinks();
        dropMemberships();
        const qint64 dissolved = grouped ? groupsBefore - countOf(store, groupCount) : 0;
        if (dissolved > 0) {
            told.append(QStringLiteral("已解散 %1 个不足两条卦例的卦例组（卦例本身保留）").arg(dissolved));
        }
        return told;
    }

private:
    QList<qint64> rowsOf(const char* table) const { return orphans.value(QString::fromLatin1(table)); }

    // The folder "找回的卦例", made the first time something goes into it.
    QString recoveryFolder()
    {
        if (!folderId.isEmpty()) {
            return folderId;
        }
        QSqlQuery found = store.execute(QStringLiteral("SELECT id FROM folders WHERE name=?"), {kRecovered});
        if (found.next()) {
            folderId = found.value(0).toString();
            return folderId;
        }
        found.finish();
        folderId = newId();
        const QString now = utcNowText();
        store.execute(QStringLiteral("INSERT INTO folders(id,name,payload) VALUES(?,?,?)"),
                {folderId, kRecovered,
                        storedJsonText(QJsonObject{{QStringLiteral("createdAt"), now}, {QStringLiteral("updatedAt"), now}})});
        return folderId;
    }

    void moveGroups()
    {
        const QList<qint64> rows = rowsOf("case_groups");
        for (const qint64 rowid : rows) {
            store.execute(QStringLiteral("UPDATE case_groups SET folder=? WHERE rowid=?"), {recoveryFolder(), rowid});
        }
        if (!rows.isEmpty()) {
            told.append(QStringLiteral("%1 个卦例组（所属分类已不存在）已移入分类“%2”").arg(rows.size()).arg(kRecovered));
        }
    }

    // A case keeps its notes; its membership goes with it where its group went too (a group whose
    // folder is still there keeps its own cases, and the moved case leaves it).
    void moveCases()
    {
        const QList<qint64> rows = rowsOf("records");
        const bool noted = tableExists(store, QStringLiteral("notes"));
        qint64 notes = 0;
        for (const qint64 rowid : rows) {
            if (noted) {
                notes += countOf(store, QStringLiteral("SELECT count(*) FROM notes WHERE record=(SELECT id FROM records "
                                                       "WHERE rowid=?)"),
                        {rowid});
            }
            store.execute(QStringLiteral("UPDATE records SET folder=? WHERE rowid=?"), {recoveryFolder(), rowid});
        }
        if (rows.isEmpty()) {
            return;
        }
        told.append(notes > 0 ? QStringLiteral("%1 条卦例（所属分类已不存在）连同其 %2 条批注已移入分类“%3”")
                                        .arg(rows.size()).arg(notes).arg(kRecovered)
                              : QStringLiteral("%1 条卦例（所属分类已不存在）已移入分类“%2”").arg(rows.size()).arg(kRecovered));
    }

    void keepDrafts()
    {
        const QList<qint64> rows = rowsOf("drafts");
        for (const qint64 rowid : rows) {
            store.execute(QStringLiteral("UPDATE drafts SET folder=NULL,payload=json_remove(payload,'$.folder') "
                                         "WHERE rowid=?"),
                    {rowid});
        }
        if (!rows.isEmpty()) {
            told.append(QStringLiteral("%1 条排盘草稿（所属分类已不存在）已保留，不再归入分类").arg(rows.size()));
        }
    }

    void keepNotes()
    {
        const QList<qint64> rows = rowsOf("notes");
        QMap<QString, QString> firstNoteTimes;  // case id → time of its first note
        for (const qint64 rowid : rows) {
            QSqlQuery note = store.execute(QStringLiteral("SELECT record,created_at FROM notes WHERE rowid=?"), {rowid});
            if (note.next()) {
                const QString time = firstNoteTimes.value(note.value(0).toString(), note.value(1).toString());
                firstNoteTimes.insert(note.value(0).toString(), std::min(time, note.value(1).toString()));
            }
        }
        for (auto gone = firstNoteTimes.cbegin(); gone != firstNoteTimes.cend(); ++gone) {
            rebuildCase(gone.key(), gone.value());
        }
        if (!rows.isEmpty()) {
            told.append(QStringLiteral("%1 条批注（所属卦例已不存在）已保留，在分类“%2”中为其新建了 %3 条卦例")
                                .arg(rows.size()).arg(kRecovered).arg(firstNoteTimes.size()));
        }
    }

    void rebuildCase(const QString& caseId, const QString& firstNoteTime)
    {
        const RebuiltCase rebuilt = castingOf(store, caseId).value_or(placeholderCase(firstNoteTime));
        QString title = singleLineText(rebuilt.question);
        if (title.isEmpty()) {
            title = QStringLiteral("找回的批注");
        }
        const QString now = utcNowText();
        const QJsonObject payload{{QStringLiteral("question"), rebuilt.question}, {QStringLiteral("title"), title},
                {QStringLiteral("judgment"), QString()},
                {QStringLiteral("createdAt"), firstNoteTime.isEmpty() ? now : firstNoteTime},
                {QStringLiteral("updatedAt"), now}, {QStringLiteral("snapshot"), rebuilt.snapshot}};
        store.execute(QStringLiteral("INSERT INTO records(id,folder,payload,title_key) VALUES(?,?,?,?)"),
                {caseId, recoveryFolder(), storedJsonText(payload), titleSortKey(title)});
        // A membership the case left behind holds only where its group is in the same folder.
        if (tableExists(store, QStringLiteral("case_group_members"))) {
            const QString elsewhere = QStringLiteral("FROM case_group_members WHERE record=? AND group_id NOT IN "
                                                     "(SELECT id FROM case_groups WHERE folder=?)");
            membershipsDropped += countOf(store, QStringLiteral("SELECT count(*) ") + elsewhere, {caseId, folderId});
            store.execute(QStringLiteral("DELETE ") + elsewhere, {caseId, folderId});
        }
    }

    void clearHistoryLinks()
    {
        const QList<qint64> rows = danglingRows(store, QStringLiteral("history"));
        for (const qint64 rowid : rows) {
            store.execute(QStringLiteral("UPDATE history SET record=NULL WHERE rowid=?"), {rowid});
        }
        if (!rows.isEmpty()) {
            told.append(QStringLiteral("%1 条排盘历史与已不存在卦例的关联已清除（历史本身保留）").arg(rows.size()));
        }
    }

    void dropMemberships()
    {
        const QList<qint64> rows = danglingRows(store, QStringLiteral("case_group_members"));
        for (const qint64 rowid : rows) {
            store.execute(QStringLiteral("DELETE FROM case_group_members WHERE rowid=?"), {rowid});
        }
        membershipsDropped += rows.size();
        if (membershipsDropped > 0) {
            told.append(QStringLiteral("已删除 %1 条卦例组成员记录（所属卦例或组已不存在，卦例本身保留）").arg(membershipsDropped));
        }
    }

    Store& store;
    const QMap<QString, QList<qint64>>& orphans;
    QString folderId;
    qint64 membershipsDropped = 0;
    QStringList told;
};

} // namespace

namespace store {

QMap<QString, QList<qint64>> orphanRows(Store& store)
{
    static const QStringList own = {QStringLiteral("records"), QStringLiteral("drafts"), QStringLiteral("notes"),
            QStringLiteral("case_groups"), QStringLiteral("case_group_members"), QStringLiteral("history")};
    QMap<QString, QList<qint64>> rows;
    QSqlQuery check = store.execute(QStringLiteral("PRAGMA foreign_key_check"));
    while (check.next()) {
        if (own.contains(check.value(0).toString())) {
            rows[check.value(0).toString()].append(check.value(1).toLongLong());
        }
    }
    return rows;
}

QStringList repairOrphanRows(Store& store, const QMap<QString, QList<qint64>>& orphans)
{
    return OrphanRepair(store, orphans).run();
}

} // namespace store
