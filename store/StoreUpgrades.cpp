/*
 * Moves an older database up one schema version at a time, from the notes table (2) through groups
 * and history (3) and repaired titles and times (4) to the sync records (5). Each step does its
 * work in one transact call and sets user_version last inside it, so a failure rolls back the
 * tables, the rows and the version number together. The first three steps write a backup file
 * before they change anything. Later steps rely on earlier ones: the repair in version 4 fills in
 * note times that version 2 may have stored empty.
 */
#include "store/Store.h"
#include "platform/PrivateFolder.h"

#include "store/PayloadTimes.h"
#include "store/StoredJson.h"
#include "store/SyncServerRecord.h"
#include "store/TextRules.h"
#include "store/TitleSortKey.h"
#include "store/WorkspaceIds.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <stdexcept>
#include <vector>

namespace {

struct StoredRow {
    QString id;
    QString folder;
    QJsonObject payload;
};

// An absent text is stored as the empty text, never as NULL.
QString nonNullText(const QString& text)
{
    // Qt binds a null QString as SQL NULL, which the NOT NULL time columns of notes would refuse.
    return text.isNull() ? QStringLiteral("") : text;
}

// Qt's ISO reader is lenient about the date separators; stored times are
// always written with dashes.
bool isIsoDateTime(const QString& text)
{
    static const QRegularExpression shape(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}T"));
    // Both tests are needed: the pattern insists on dashes and the "T", while the parser turns
    // away a thirteenth month, which the pattern lets through.
    return shape.match(text).hasMatch() && QDateTime::fromString(text, Qt::ISODateWithMs).isValid();
}

} // namespace

void Store::backupBeforeUpgrade(const QString& stem, const char* folderMessage)
{
    // The new id in the name keeps a repeated attempt from colliding with the backup of an earlier
    // one.
    const QString path = dataDir + QStringLiteral("/backups/") + stem + newId() + QStringLiteral(".sqlite");
    if (!platform::makePrivateFolders(QFileInfo(path).absolutePath())) {
        throw std::runtime_error(folderMessage);
    }
    backupTo(path);
}

void Store::upgradeRecords()
{
    backupBeforeUpgrade(QStringLiteral("before-notes-"), "无法创建升级备份");
    transact([this] {
        // SQLite adds a NOT NULL column to an existing table only with a default that is not null;
        // the real keys are written in the loop below.
        execute(QStringLiteral("ALTER TABLE records ADD COLUMN title_key TEXT NOT NULL DEFAULT ''"));
        execute(QStringLiteral("CREATE TABLE notes(id TEXT PRIMARY KEY NOT NULL,record TEXT NOT NULL REFERENCES "
                               "records(id) ON DELETE CASCADE,content TEXT NOT NULL,created_at TEXT NOT NULL,"
                               "updated_at TEXT NOT NULL)"));
        execute(QStringLiteral("CREATE INDEX notes_record_time ON notes(record,created_at,id)"));
        // All rows are read before the first update, so the SELECT is closed by the time its table
        // changes. The list is local to the lambda, so a second run by transact starts empty.
        std::vector<StoredRow> rows;
        QSqlQuery select = execute(QStringLiteral("SELECT id,payload FROM records ORDER BY seq"));
        while (select.next()) {
            rows.push_back({select.value(0).toString(), {}, parseStoredObject(select.value(1).toString())});
        }
        select.finish();
        for (StoredRow& row : rows) {
            const QJsonValue notes = row.payload.value(QStringLiteral("notes"));
            // A missing or null value means no note, and a string becomes one; a number or an
            // object, say 12, stops the upgrade and rolls it back.
            if (row.payload.contains(QStringLiteral("notes")) && !notes.isString() && !notes.isNull()) {
                throw std::runtime_error("旧批注格式无效，原资料已保留");
            }
            // Dropped from the payload even when empty, so that the notes table is the one place
            // for notes. The value was copied out above.
            row.payload.remove(QStringLiteral("notes"));
            const QString text = notes.toString();
            if (!text.isEmpty()) {
                execute(QStringLiteral("INSERT INTO notes VALUES(?,?,?,?,?)"),
                        {newId(), row.id, text, nonNullText(row.payload.value(QStringLiteral("createdAt")).toString()),
                                nonNullText(row.payload.value(QStringLiteral("updatedAt")).toString())});
            }
            execute(QStringLiteral("UPDATE records SET payload=?,title_key=? WHERE id=?"),
                    {storedJsonText(row.payload), titleSortKey(row.payload.value(QStringLiteral("title")).toString()),
                            row.id});
        }
        // Built after the loop, so the rewritten payloads and title keys are indexed once and not
        // row by row.
        execute(QStringLiteral("CREATE INDEX records_folder_saved ON records(folder,"
                               "json_extract(payload,'$.createdAt') DESC,id)"));
        execute(QStringLiteral("CREATE INDEX records_folder_title ON records(folder,title_key,id)"));
        execute(QStringLiteral("PRAGMA user_version=2"));
    }, false);
}

void Store::upgradeGroups()
{
    backupBeforeUpgrade(QStringLiteral("before-groups-"), "无法创建卦例组升级备份");
    transact([this] {
        execute(QStringLiteral("CREATE TABLE case_groups(id TEXT PRIMARY KEY NOT NULL,folder TEXT NOT NULL "
                               "REFERENCES folders(id) ON DELETE CASCADE,name TEXT NOT NULL,sort_key TEXT NOT NULL,"
                               "updated_at TEXT NOT NULL)"));
        execute(QStringLiteral("CREATE INDEX group_folder ON case_groups(folder)"));
        // With record as the primary key, a record can belong to one group at most.
        execute(QStringLiteral("CREATE TABLE case_group_members(record TEXT PRIMARY KEY NOT NULL REFERENCES "
                               "records(id) ON DELETE CASCADE,group_id TEXT NOT NULL REFERENCES case_groups(id) "
                               "ON DELETE CASCADE)"));
        execute(QStringLiteral("CREATE INDEX group_members ON case_group_members(group_id)"));
        // RAISE(ABORT) makes the insert fail, which reaches the caller as an error and rolls back
        // its transaction.
        execute(QStringLiteral("CREATE TRIGGER group_member_folder BEFORE INSERT ON case_group_members WHEN "
                               "(SELECT folder FROM records WHERE id=NEW.record) != (SELECT folder FROM case_groups "
                               "WHERE id=NEW.group_id) BEGIN SELECT RAISE(ABORT,'卦例和组必须在同一分类'); END"));
        // A group needs two members. Taking one from three leaves two and the group stays; taking
        // another leaves one, so the group is deleted and the cascade removes the last membership.
        // Inserts are not checked, so a group can still be filled one member at a time.
        execute(QStringLiteral("CREATE TRIGGER prune_small_group AFTER DELETE ON case_group_members BEGIN DELETE "
                               "FROM case_groups WHERE id=OLD.group_id AND (SELECT count(*) FROM case_group_members "
                               "WHERE group_id=OLD.group_id)<2; END"));
        // Memberships of groups already in the new folder survive. To move a whole group, change
        // the group's folder first and its records after that, or each record drops out as it
        // moves.
        execute(QStringLiteral("CREATE TRIGGER detach_moved_member AFTER UPDATE OF folder ON records WHEN "
                               "OLD.folder != NEW.folder BEGIN DELETE FROM case_group_members WHERE record=NEW.id "
                               "AND group_id IN (SELECT id FROM case_groups WHERE folder!=NEW.folder); END"));
        // A history entry outlives its record: deleting the record only clears the link.
        execute(QStringLiteral("CREATE TABLE history(id TEXT PRIMARY KEY NOT NULL,created_at TEXT NOT NULL,record "
                               "TEXT REFERENCES records(id) ON DELETE SET NULL,payload TEXT NOT NULL "
                               "CHECK(json_valid(payload)))"));
        execute(QStringLiteral("CREATE INDEX history_time ON history(created_at DESC,id DESC)"));
        execute(QStringLiteral("PRAGMA user_version=3"));
    }, false);
}

void Store::upgradeLegacyMetadata()
{
    backupBeforeUpgrade(QStringLiteral("before-metadata-"), "无法创建旧资料转换备份");
    transact([this] {
        std::vector<StoredRow> folderRows;
        QSqlQuery folderSelect = execute(QStringLiteral("SELECT id,payload FROM folders ORDER BY seq"));
        while (folderSelect.next()) {
            folderRows.push_back({folderSelect.value(0).toString(), {}, parseStoredObject(folderSelect.value(1).toString())});
        }
        folderSelect.finish();
        for (const StoredRow& row : folderRows) {
            QJsonObject repaired = row.payload;
            fillMissingTimes(repaired);
            // Rows that had nothing missing are not written.
            if (repaired != row.payload) {
                execute(QStringLiteral("UPDATE folders SET payload=? WHERE id=?"), {storedJsonText(repaired), row.id});
            }
        }

        std::vector<StoredRow> recordRows;
        QSqlQuery recordSelect = execute(QStringLiteral("SELECT id,folder,payload FROM records ORDER BY seq"));
        while (recordSelect.next()) {
            recordRows.push_back({recordSelect.value(0).toString(), recordSelect.value(1).toString(),
                    parseStoredObject(recordSelect.value(2).toString())});
        }
        recordSelect.finish();
        for (const StoredRow& row : recordRows) {
            QJsonObject copy = row.payload;
            fillMissingTimes(copy);
            QString title = copy.value(QStringLiteral("title")).toString();
            // The title falls back from the stored one to the question on a single line, then to a
            // default made from the folder and the creation time. Only that last case needs a
            // valid time, so a bad one stops the upgrade only there.
            if (title.isEmpty()) {
                title = singleLineText(copy.value(QStringLiteral("question")).toString());
            }
            if (title.isEmpty()) {
                const QString createdAt = copy.value(QStringLiteral("createdAt")).toString();
                if (!isIsoDateTime(createdAt)) {
                    throw std::runtime_error("旧卦例保存时间无效，未转换资料");
                }
                title = defaultTitle(row.folder, createdAt);
            }
            copy.insert(QStringLiteral("title"), title);
            if (copy != row.payload) {
                // json_set writes just these three keys, leaving the other payload values as
                // stored. title_key is set in the same statement so that sorting matches the new
                // title.
                execute(QStringLiteral("UPDATE records SET payload=json_set(payload,'$.title',?,'$.createdAt',?,"
                                       "'$.updatedAt',?),title_key=? WHERE id=?"),
                        {title, copy.value(QStringLiteral("createdAt")).toString(),
                                copy.value(QStringLiteral("updatedAt")).toString(), titleSortKey(title), row.id});
            }
        }

        // Runs after the records are repaired, because a note with neither time takes both from
        // its record. A note with one time uses it for the other. SQLite evaluates both
        // expressions on the old row, so neither sees the other's new value.
        execute(QStringLiteral(
                "UPDATE notes SET created_at=CASE WHEN coalesce(created_at,'')='' THEN CASE WHEN "
                "coalesce(updated_at,'')!='' THEN updated_at ELSE (SELECT json_extract(payload,'$.createdAt') FROM "
                "records WHERE id=notes.record) END ELSE created_at END,updated_at=CASE WHEN coalesce(updated_at,'')='' "
                "THEN CASE WHEN coalesce(created_at,'')!='' THEN created_at ELSE (SELECT "
                "json_extract(payload,'$.updatedAt') FROM records WHERE id=notes.record) END ELSE updated_at END WHERE "
                "coalesce(created_at,'')='' OR coalesce(updated_at,'')=''"));
        execute(QStringLiteral("PRAGMA user_version=4"));
    }, false);
}

// What an older version kept of the server's entities beside their records moves into them; the
// move is bookkeeping of sync alone, in one transaction.
void Store::upgradeSyncRecords()
{
    transact([this] {
        // Moved together with the version number, so a failed move leaves the old rows under the
        // old version.
        syncrecord::upgradeRecords(*this);
        execute(QStringLiteral("PRAGMA user_version=5"));
    }, false);
}
