#include "store/OrphanRows.h"

#include "engine/ChartEngine.h"
#include "engine/SnapshotCodec.h"
#include "store/PortableCase.h"
#include "store/PortableRecordCheck.h"
#include "store/SnapshotCheck.h"
#include "store/Store.h"
#include "store/StoredIds.h"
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

// The time a chart is made from when a note's time gives none (outside the years the chart
// covers, or not a time at all).
constexpr char kFixedChartTime[] = "2000-01-01T12:00:00";

QJsonObject chartAt(const QString& localTime)
{
    const QJsonObject request{{QStringLiteral("time"), localTime}, {QStringLiteral("lines"), QJsonArray{7, 7, 7, 7, 7, 7}}};
    return engine::compactSnapshot(engine::computeChart(request));
}

RebuiltCase placeholderCase(const QString& firstNoteTime)
{
    const QDateTime at = QDateTime::fromString(firstNoteTime, Qt::ISODateWithMs);
    if (at.isValid()) {
        try {
            return {chartAt(at.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))),
                    QStringLiteral("原卦例已不存在，此卦例为保留其批注而建，卦盘按第一条批注的时间排出")};
        } catch (const std::exception&) {
            // A time the chart does not cover: the fixed time below.
        }
    }
    const QString named = QStringLiteral("原卦例已不存在，此卦例为保留其批注而建；第一条批注的时间（%1）无法排盘，卦盘按固定时间"
                                         "2000年1月1日12时排出")
                                  .arg(firstNoteTime.isEmpty() ? QStringLiteral("空") : firstNoteTime.left(40));
    // A time a tool wrote may hold what no question may (a control character): it is then not quoted.
    const TextFieldCheck check = checkQuestion(named);
    return {chartAt(QString::fromLatin1(kFixedChartTime)),
            check.refusal.isEmpty() && check.text == named
                    ? named
                    : QStringLiteral("原卦例已不存在，此卦例为保留其批注而建；第一条批注的时间无法排盘，卦盘按固定时间"
                                     "2000年1月1日12时排出")};
}

// The save time of a case made for notes: the time of its first note where a backup holds that
// time and it is not yet to come; else now (a case saved after it was last changed, or at a time
// no backup holds, could go into no backup).
QString madeCaseTime(const QString& firstNoteTime, const QString& now)
{
    const std::optional<QDateTime> at = backup::readCanonicalTime(firstNoteTime, "0000-00-00T00:00:00.000Z");
    return at && *at <= QDateTime::fromString(now, Qt::ISODateWithMs) ? firstNoteTime : now;
}

// Whether a made case passes every check a backup makes of a case.
bool portable(QJsonObject payload, const QString& id, const QString& folder)
{
    payload.insert(QStringLiteral("id"), id);
    payload.insert(QStringLiteral("folder"), folder);
    try {
        payload.insert(QStringLiteral("snapshot"), engine::expandSnapshot(payload.value(QStringLiteral("snapshot")).toObject()));
        backup::validatePortableRecord(QStringLiteral("cases.ndjson"), backup::toPortableCase(payload));
        return true;
    } catch (const std::exception&) {
        return false;
    }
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
        // A row is mended after the one it links to: the links are checked at the commit.
        store.execute(QStringLiteral("PRAGMA defer_foreign_keys=ON"));
        const bool grouped = tableExists(store, QStringLiteral("case_groups"));
        const QMap<QString, QString> groupsBefore = grouped ? groupNames() : QMap<QString, QString>();
        moveGroups();
        moveCases();
        keepDrafts();
        keepNotes();
        clearHistoryLinks();
        dropMemberships();
        // Named, so that the user can make them again (the repair's copy still holds them too).
        QStringList dissolved;
        const QMap<QString, QString> groupsAfter = grouped ? groupNames() : QMap<QString, QString>();
        for (auto group = groupsBefore.cbegin(); group != groupsBefore.cend(); ++group) {
            if (!groupsAfter.contains(group.key())) {
                dissolved.append(group.value());
                repaired.goneGroups.append(group.key());
            }
        }
        if (!dissolved.isEmpty()) {
            told.append(QStringLiteral("已解散 %1 个不足两条卦例的卦例组（卦例本身保留）：%2")
                                .arg(dissolved.size()).arg(quotedNames(dissolved)));
        }
        return told;
    }

private:
    // Every case group, id → name.
    QMap<QString, QString> groupNames()
    {
        QMap<QString, QString> names;
        QSqlQuery groups = store.execute(QStringLiteral("SELECT id,name FROM case_groups"));
        while (groups.next()) {
            names.insert(groups.value(0).toString(), groups.value(1).toString());
        }
        return names;
    }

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

    // A group goes where its cases are: into the folder that holds them where they sit in one
    // that is there, else (its cases went with its folder) into "找回的卦例", its cases with it.
    void moveGroups()
    {
        const QList<qint64> rows = rowsOf("case_groups");
        qint64 recovered = 0;
        QStringList besideCases;
        for (const qint64 rowid : rows) {
            const std::optional<QString> casesFolder = folderOfMembers(rowid);
            const QString folder = casesFolder ? *casesFolder : recoveryFolder();
            store.execute(QStringLiteral("UPDATE case_groups SET folder=? WHERE rowid=?"), {folder, rowid});
            QSqlQuery moved = store.execute(QStringLiteral("SELECT id FROM case_groups WHERE rowid=?"), {rowid});
            if (moved.next()) {
                repaired.movedGroups.insert(moved.value(0).toString(), folder);
            }
            moved.finish();
            if (casesFolder) {
                besideCases.append(groupName(rowid));
            } else {
                ++recovered;
            }
        }
        if (recovered > 0) {
            told.append(QStringLiteral("%1 个卦例组（所属分类已不存在）已移入分类“%2”").arg(recovered).arg(kRecovered));
        }
        if (!besideCases.isEmpty()) {
            told.append(QStringLiteral("%1 个卦例组（所属分类已不存在）已归入其卦例所在的分类：%2")
                                .arg(besideCases.size()).arg(quotedNames(besideCases)));
        }
    }

    // The existing folder all the members of a group sit in; none when they sit in none or in several.
    std::optional<QString> folderOfMembers(qint64 groupRow)
    {
        QSqlQuery folders = store.execute(QStringLiteral("SELECT DISTINCT r.folder FROM case_group_members m JOIN records r "
                                                         "ON r.id=m.record WHERE m.group_id=(SELECT id FROM case_groups "
                                                         "WHERE rowid=?) AND r.folder IN (SELECT id FROM folders)"),
                {groupRow});
        QStringList found;
        while (folders.next()) {
            found.append(folders.value(0).toString());
        }
        if (found.size() != 1) {
            return std::nullopt;
        }
        return found.first();
    }

    QString groupName(qint64 groupRow)
    {
        QSqlQuery name = store.execute(QStringLiteral("SELECT name FROM case_groups WHERE rowid=?"), {groupRow});
        return name.next() ? name.value(0).toString() : QString();
    }

    static QString quotedNames(const QStringList& names)
    {
        return QStringLiteral("“") + names.join(QStringLiteral("”、“")) + QStringLiteral("”");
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
            QSqlQuery moved = store.execute(QStringLiteral("SELECT id,folder FROM records WHERE rowid=?"), {rowid});
            if (moved.next()) {
                repaired.moved.insert(moved.value(0).toString(), recoveryFolder());
                repaired.made.append(QStringLiteral("folder.") + moved.value(1).toString());
            }
            moved.finish();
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
        QMap<QString, qint64> noteCounts;        // case id → its notes
        for (const qint64 rowid : rows) {
            QSqlQuery note = store.execute(QStringLiteral("SELECT record,created_at FROM notes WHERE rowid=?"), {rowid});
            if (note.next()) {
                const QString time = firstNoteTimes.value(note.value(0).toString(), note.value(1).toString());
                firstNoteTimes.insert(note.value(0).toString(), std::min(time, note.value(1).toString()));
                noteCounts[note.value(0).toString()] += 1;
            }
        }
        for (auto gone = firstNoteTimes.cbegin(); gone != firstNoteTimes.cend(); ++gone) {
            if (rebuildCase(gone.key(), gone.value())) {
                ++rebuiltInGroups;
                notesInGroups += noteCounts.value(gone.key());
            }
        }
        const qint64 inRecovery = firstNoteTimes.size() - rebuiltInGroups;
        if (!rows.isEmpty() && inRecovery > 0) {
            told.append(QStringLiteral("%1 条批注（所属卦例已不存在）已保留，在分类“%2”中为其新建了 %3 条卦例")
                                .arg(rows.size() - notesInGroups).arg(kRecovered).arg(inRecovery));
        }
        if (rebuiltInGroups > 0) {
            told.append(QStringLiteral("%1 条批注（所属卦例已不存在）已保留，在其卦例组所在的分类中为其新建了 %2 条卦例，仍在原组中")
                                .arg(notesInGroups).arg(rebuiltInGroups));
        }
        if (renumberedCases > 0) {
            told.append(QStringLiteral("其中 %1 条卦例原来的编号不是本程序使用的格式（备份与同步都需要这种格式），新建时使用了新编号")
                                .arg(renumberedCases));
        }
    }

    // True when the case went back into the folder of its group, a member again.
    bool rebuildCase(const QString& goneId, const QString& firstNoteTime)
    {
        const QString caseId = madeCaseId(goneId);
        repaired.made.append(QStringLiteral("case.") + caseId);
        const std::optional<QString> groupFolder = folderOfGroupOf(caseId);
        const QString folder = groupFolder ? *groupFolder : recoveryFolder();
        const QString now = utcNowText();
        // The history entry's chart and question where a backup takes the case made of them; the
        // entry keeps them in any case.
        QJsonObject payload = madePayload(castingOf(store, caseId).value_or(placeholderCase(firstNoteTime)),
                firstNoteTime, now);
        if (!portable(payload, caseId, folder)) {
            payload = madePayload(placeholderCase(firstNoteTime), firstNoteTime, now);
        }
        const QString title = payload.value(QStringLiteral("title")).toString();
        store.execute(QStringLiteral("INSERT INTO records(id,folder,payload,title_key) VALUES(?,?,?,?)"),
                {caseId, folder, storedJsonText(payload), titleSortKey(title)});
        // A membership the case left behind holds only where its group is in the same folder.
        if (tableExists(store, QStringLiteral("case_group_members"))) {
            const QString elsewhere = QStringLiteral("FROM case_group_members WHERE record=? AND group_id NOT IN "
                                                     "(SELECT id FROM case_groups WHERE folder=?)");
            membershipsDropped += countOf(store, QStringLiteral("SELECT count(*) ") + elsewhere, {caseId, folder});
            store.execute(QStringLiteral("DELETE ") + elsewhere, {caseId, folder});
        }
        return groupFolder.has_value();
    }

    static QJsonObject madePayload(const RebuiltCase& rebuilt, const QString& firstNoteTime, const QString& now)
    {
        QString title = singleLineText(rebuilt.question);
        if (title.isEmpty()) {
            title = QStringLiteral("找回的批注");
        }
        return QJsonObject{{QStringLiteral("question"), rebuilt.question}, {QStringLiteral("title"), title},
                {QStringLiteral("judgment"), QString()},
                {QStringLiteral("createdAt"), madeCaseTime(firstNoteTime, now)}, {QStringLiteral("updatedAt"), now},
                {QStringLiteral("snapshot"), rebuilt.snapshot}};
    }

    // The id of the case made for the notes of a case that is gone: the gone case's own where every
    // backup holds it, else its lower-case form where that is one and free, else a new one. The
    // notes and the links to the gone case follow it.
    QString madeCaseId(const QString& goneId)
    {
        if (store::isPortableId(goneId)) {
            return goneId;
        }
        const QString lower = goneId.toLower();
        const QString id = store::isPortableId(lower) && !store.hasRecord(lower) ? lower : newId();
        ++renumberedCases;
        for (const char* table : {"notes", "case_group_members", "history"}) {
            if (tableExists(store, QString::fromLatin1(table))) {
                store.execute(QStringLiteral("UPDATE %1 SET record=? WHERE record=?").arg(QLatin1String(table)), {id, goneId});
            }
        }
        return id;
    }

    // The folder of the group a case that is gone was a member of, where that folder is there.
    std::optional<QString> folderOfGroupOf(const QString& caseId)
    {
        if (!tableExists(store, QStringLiteral("case_group_members"))) {
            return std::nullopt;
        }
        QSqlQuery folder = store.execute(QStringLiteral("SELECT g.folder FROM case_group_members m JOIN case_groups g ON "
                                                        "g.id=m.group_id WHERE m.record=? AND g.folder IN (SELECT id "
                                                        "FROM folders) LIMIT 1"),
                {caseId});
        return folder.next() ? std::optional<QString>(folder.value(0).toString()) : std::nullopt;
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
            QSqlQuery gone = store.execute(QStringLiteral("SELECT group_id FROM case_group_members m WHERE rowid=? AND "
                                                          "NOT EXISTS (SELECT 1 FROM case_groups g WHERE g.id=m.group_id)"),
                    {rowid});
            if (gone.next() && !repaired.goneGroups.contains(gone.value(0).toString())) {
                repaired.goneGroups.append(gone.value(0).toString());
            }
            gone.finish();
            store.execute(QStringLiteral("DELETE FROM case_group_members WHERE rowid=?"), {rowid});
        }
        membershipsDropped += rows.size();
        if (membershipsDropped > 0) {
            told.append(QStringLiteral("已删除 %1 条卦例组成员记录（所属卦例或组已不存在，卦例本身保留）").arg(membershipsDropped));
        }
    }

    Store& store;
    QMap<QString, QList<qint64>> orphans;

public:
    store::RepairedEntities repaired;

private:
    qint64 rebuiltInGroups = 0;
    qint64 notesInGroups = 0;
    QString folderId;
    qint64 membershipsDropped = 0;
    qint64 renumberedCases = 0;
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

QStringList repairOrphanRows(Store& store, const QMap<QString, QList<qint64>>& orphans, RepairedEntities* repaired)
{
    OrphanRepair repair(store, orphans);
    const QStringList told = repair.run();
    if (repaired != nullptr) {
        *repaired = repair.repaired;
    }
    return told;
}

} // namespace store
