#include "store/Store.h"

#include "store/BoundedRead.h"
#include "store/CipherDriver.h"
#include "store/PlainTextMember.h"

// The library list orders a folder by each record's creation stamp, which
// lives inside the payload. Reading it means parsing every payload of the
// folder, tens of milliseconds for a large folder, on every page turn. The
// listing keys are a per-connection copy of what ordering needs (folder,
// title key, stamp, case group) with indexes that serve each sort mode. They
// live in the connection's temporary database, so the workspace file never
// changes shape, and triggers on the workspace tables keep them current
// inside the same transactions, rollbacks included. A commit by another
// connection drops every copy.
//
// A listing waits for its folder's copy, so the copy is kept cheap: the stamp
// is read by a reader that stops at the member instead of parsing the whole
// payload, and a sort mode's index is built only when a folder is first
// listed in that mode, from the rows copied by then, which is faster than
// keeping five indexes current row by row. Even so a folder of 10,000 cases
// takes some 25 ms to copy, so every folder with case groups (the others list
// straight from the records) is copied in the turns of the event loop right
// after the open, one folder per turn, and the first listing finds its copy
// ready; a folder not copied yet is copied when it is listed.

namespace {

// The creation stamp of a row of records, exactly as json_extract reads it. The triggers read it
// from the row being written; a copy reads a payload too long to hold only long texts whole
// from the file in pieces (store/BoundedRead.h).
QString stampOf(const QString& payload)
{
    return QStringLiteral("coalesce(plain_text_member(%1,'createdAt'),json_extract(%1,'$.createdAt'))").arg(payload);
}

// Values are copied as they are (no column affinity), so they compare exactly
// as the workspace's own columns do. A record outside any group is listed
// with ordinal 0; the column is there so that each sort mode's index hands
// out those records in the full display order (sort key, stamp, id,
// ordinal) without a sort.
const char* const kListingSchema[] = {
    "CREATE TEMP TABLE listing_keys(id NOT NULL,folder,title_key,stamp,gid,ordinal NOT NULL DEFAULT 0)",
    "CREATE TEMP TABLE listing_folders(folder PRIMARY KEY NOT NULL)",
    // A record of a listed folder gets its row; any other loses it. The group
    // is read from the member table as it stands, so the order in which this
    // and the workspace's own triggers run does not matter.
    "CREATE TEMP TRIGGER listing_record_insert AFTER INSERT ON main.records BEGIN "
    "INSERT OR REPLACE INTO listing_keys(id,folder,title_key,stamp,gid) SELECT NEW.id,NEW.folder,NEW.title_key,"
    "NEW_STAMP,(SELECT g.id FROM main.case_group_members m JOIN main.case_groups g "
    "ON g.id=m.group_id WHERE m.record=NEW.id) "
    "WHERE NEW.folder IN (SELECT folder FROM listing_folders); END",
    "CREATE TEMP TRIGGER listing_record_update AFTER UPDATE OF id,folder,title_key,payload ON main.records BEGIN "
    "DELETE FROM listing_keys WHERE id=OLD.id; "
    "INSERT OR REPLACE INTO listing_keys(id,folder,title_key,stamp,gid) SELECT NEW.id,NEW.folder,NEW.title_key,"
    "NEW_STAMP,(SELECT g.id FROM main.case_group_members m JOIN main.case_groups g "
    "ON g.id=m.group_id WHERE m.record=NEW.id) "
    "WHERE NEW.folder IN (SELECT folder FROM listing_folders); END",
    "CREATE TEMP TRIGGER listing_record_delete AFTER DELETE ON main.records BEGIN "
    "DELETE FROM listing_keys WHERE id=OLD.id; END",
    // A member counts only while its group exists.
    "CREATE TEMP TRIGGER listing_member_insert AFTER INSERT ON main.case_group_members BEGIN "
    "UPDATE listing_keys SET gid=(SELECT id FROM main.case_groups WHERE id=NEW.group_id) WHERE id=NEW.record; END",
    "CREATE TEMP TRIGGER listing_member_update AFTER UPDATE ON main.case_group_members BEGIN "
    "UPDATE listing_keys SET gid=NULL WHERE id=OLD.record; "
    "UPDATE listing_keys SET gid=(SELECT id FROM main.case_groups WHERE id=NEW.group_id) WHERE id=NEW.record; END",
    "CREATE TEMP TRIGGER listing_member_delete AFTER DELETE ON main.case_group_members BEGIN "
    "UPDATE listing_keys SET gid=NULL WHERE id=OLD.record AND gid=OLD.group_id; END",
    "CREATE TEMP TRIGGER listing_group_insert AFTER INSERT ON main.case_groups BEGIN "
    "UPDATE listing_keys SET gid=NEW.id WHERE id IN "
    "(SELECT record FROM main.case_group_members WHERE group_id=NEW.id); END",
    "CREATE TEMP TRIGGER listing_group_update AFTER UPDATE OF id ON main.case_groups BEGIN "
    "UPDATE listing_keys SET gid=NULL WHERE gid=OLD.id; "
    "UPDATE listing_keys SET gid=NEW.id WHERE id IN "
    "(SELECT record FROM main.case_group_members WHERE group_id=NEW.id); END",
    "CREATE TEMP TRIGGER listing_group_delete AFTER DELETE ON main.case_groups BEGIN "
    "UPDATE listing_keys SET gid=NULL WHERE gid=OLD.id; END",
};

// Every index of the copy. "listing_id" keeps one row per record, which the
// triggers' INSERT OR REPLACE relies on; it is built with the first folder's
// rows, before any folder counts as copied.
const char* const kListingIndexes[] = {"listing_id", "listing_time_desc", "listing_time_asc", "listing_title_asc",
        "listing_title_desc", "listing_grouped"};

// The index that hands out a sort mode's records in no group in display
// order; a mode the listing does not know orders as "time_desc".
const char* sortIndex(const QString& mode)
{
    if (mode == QLatin1String("title_asc")) {
        return "CREATE INDEX IF NOT EXISTS temp.listing_title_asc ON listing_keys(folder,title_key,stamp DESC,id,"
               "ordinal) WHERE gid IS NULL";
    }
    if (mode.startsWith(QLatin1String("title"))) {
        return "CREATE INDEX IF NOT EXISTS temp.listing_title_desc ON listing_keys(folder,title_key DESC,"
               "stamp DESC,id,ordinal) WHERE gid IS NULL";
    }
    if (mode == QLatin1String("time_asc")) {
        return "CREATE INDEX IF NOT EXISTS temp.listing_time_asc ON listing_keys(folder,stamp,id,ordinal,title_key) "
               "WHERE gid IS NULL";
    }
    return "CREATE INDEX IF NOT EXISTS temp.listing_time_desc ON listing_keys(folder,stamp DESC,id,ordinal,"
           "title_key) WHERE gid IS NULL";
}

} // namespace

void Store::installListingKeys()
{
    auto* driver = dynamic_cast<store::CipherDriver*>(database.driver());
    if (driver == nullptr || !store::registerPlainTextMember(driver->connection())) {
        throw std::runtime_error("资料库无法打开，请重试");
    }
    for (const char* statement : kListingSchema) {
        execute(QString::fromLatin1(statement).replace(QLatin1String("NEW_STAMP"), stampOf(QStringLiteral("NEW.payload"))));
    }
    listingDataVersion = dataVersion();
}

qint64 Store::dataVersion()
{
    QSqlQuery row = execute(QStringLiteral("PRAGMA data_version"));
    return row.next() ? row.value(0).toLongLong() : 0;
}

void Store::prepareListingKeys(const QString& folderId, const QString& mode)
{
    const qint64 version = dataVersion();
    if (version != listingDataVersion) {
        // Emptied without its indexes, so that the next copy is made as fast
        // as the first one.
        for (const char* index : kListingIndexes) {
            execute(QStringLiteral("DROP INDEX IF EXISTS temp.%1").arg(QLatin1String(index)));
        }
        execute(QStringLiteral("DELETE FROM listing_folders"));
        execute(QStringLiteral("DELETE FROM listing_keys"));
        listingDataVersion = version;
    }
    if (!execute(QStringLiteral("SELECT 1 FROM listing_folders WHERE folder=?"), {folderId}).next()) {
        // The rows, the id index and the mark together or not at all: a
        // copy cut short is made again from nothing.
        execute(QStringLiteral("SAVEPOINT listing_copy"));
        try {
            execute(QStringLiteral("INSERT OR REPLACE INTO listing_keys(id,folder,title_key,stamp,gid) SELECT r.id,"
                                   "r.folder,r.title_key,%1,g.id FROM main.records r LEFT JOIN "
                                   "main.case_group_members m ON m.record=r.id LEFT JOIN main.case_groups g "
                                   "ON g.id=m.group_id WHERE r.folder=?")
                            .arg(stampOf(store::shownPayloadSql(QStringLiteral("records"), QStringLiteral("r")))),
                    {folderId});
            execute(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS temp.listing_id ON listing_keys(id)"));
            execute(QStringLiteral("INSERT INTO listing_folders VALUES(?)"), {folderId});
            execute(QStringLiteral("RELEASE listing_copy"));
        } catch (...) {
            try {
                execute(QStringLiteral("ROLLBACK TO listing_copy"));
                execute(QStringLiteral("RELEASE listing_copy"));
            } catch (...) {
                // The first failure is the one to report.
            }
            throw;
        }
    }
    // The sort indexes only speed the listing up; one that could not be
    // built is tried again at the next listing.
    execute(QString::fromLatin1(sortIndex(mode)));
    execute(QStringLiteral("CREATE INDEX IF NOT EXISTS temp.listing_grouped ON listing_keys(folder,gid,stamp,id) "
                           "WHERE gid IS NOT NULL"));
}

void Store::startListingWarmUp()
{
    // Only folders with case groups have keys to copy; they are found in one query, not by
    // reading every folder of what may be a very large library.
    try {
        QSqlQuery rows = execute(QStringLiteral("SELECT f.id FROM folders f JOIN (SELECT DISTINCT folder FROM case_groups) g "
                                                "ON g.folder=f.id ORDER BY f.seq"));
        while (rows.next()) {
            listingWarmUp.append(rows.value(0).toString());
        }
    } catch (const std::exception&) {
        // Nothing is copied ahead; each folder is copied when it is listed.
        return;
    }
    warmNextFolder();
}

void Store::warmNextFolder()
{
    if (listingWarmUp.isEmpty() || !database.isOpen()) {
        return;
    }
    const QString folderId = listingWarmUp.takeFirst();
    try {
        // A folder whose case groups went meanwhile lists straight from the records.
        if (hasCaseGroups(folderId)) {
            prepareListingKeys(folderId, folderSort(folderId));
        }
    } catch (const std::exception&) {
        // The copy is only made ahead of time; the listing makes it again and
        // reports what fails then.
    }
    if (!listingWarmUp.isEmpty()) {
        QTimer::singleShot(0, this, [this] { warmNextFolder(); });
    }
}
