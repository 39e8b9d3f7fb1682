/*
 * Replaces the content of the open workspace with that of a backup file. The chosen file is copied
 * into a scratch folder and the later steps use that copy: it is probed read-only, then opened as
 * a Store so that upgrades run, then validated row by row. Only after that is the current
 * workspace backed up, the copy attached as "incoming", and its rows swapped in within one
 * transaction. Change signals go out last, once the restored rows are in place.
 */
#include "store/Store.h"
#include "platform/PrivateFolder.h"

#include "store/TemporaryBackups.h"
#include "store/BackupCopy.h"
#include "store/Protection.h"
#include "store/SnapshotCheck.h"
#include "store/StagingFolder.h"
#include "store/StoredJson.h"
#include "store/VerificationStatus.h"
#include "store/WorkspaceErrors.h"
#include "store/SyncHistory.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonValue>
#include <QSqlError>
#include <QUuid>

#include <optional>
#include <stdexcept>

namespace {

// "SYDB" read as one big-endian 32-bit number.
constexpr qint64 kWorkspaceApplicationId = ('S' << 24) | ('Y' << 16) | ('D' << 8) | 'B';

// Throws a plain runtime_error, so a message raised inside the try blocks below passes their
// DriverError handlers unchanged.
[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

std::optional<qint64> pragmaValue(QSqlDatabase& db, const QString& pragma)
{
    QSqlQuery query = store::executeOn(db, pragma);
    if (!query.next()) {
        return std::nullopt;
    }
    return query.value(0).toLongLong();
}

// Dangling also covers a foreign key check that could not run. Unusable is the starting value and
// stays for a failed open, a foreign application id, a version outside 1 to 5, or an exception.
enum class BackupState { Unusable, Dangling, Usable };

// Opens the copy read-only on a connection of its own and asks whether it is a workspace of a
// version this program can upgrade, and whether rows of it lost their folder or case (which
// opening a workspace sets aside, but a backup to restore is refused for, so that nothing of it
// goes unnoticed).
BackupState backupState(const QString& path, const QByteArray& key)
{
    // Qt keeps connections in one table by name, and adding a name already in use replaces that
    // connection; a random name keeps the probe away from the workspace's own.
    const QString name = QStringLiteral("backup-check-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    BackupState state = BackupState::Unusable;
    {
        // The inner block ends the life of db and its queries before removeDatabase is called,
        // which Qt requires: a connection must not be removed while handles to it exist.
        QSqlDatabase db = QSqlDatabase::addDatabase(
                key.isEmpty() ? QStringLiteral("QSQLITE") : QStringLiteral("QSQLCIPHER"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        try {
            if (db.open()) {
                store::applyDatabaseKey(db, key);
                const auto applicationId = pragmaValue(db, QStringLiteral("PRAGMA application_id"));
                const auto version = pragmaValue(db, QStringLiteral("PRAGMA user_version"));
                if (applicationId == kWorkspaceApplicationId && version && *version >= 1 && *version <= 5) {
                    QSqlQuery dangling(db);
                    const bool checked = dangling.exec(QStringLiteral("PRAGMA foreign_key_check"));
                    state = checked && !dangling.next() ? BackupState::Usable : BackupState::Dangling;
                }
            }
        } catch (const std::exception&) {
            state = BackupState::Unusable;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return state;
}

// The UTC time down to the millisecond makes the names sort by age; eight hex digits of a random
// UUID keep two copies of the same millisecond apart.
QString safetyCopyName()
{
    return QStringLiteral("before-restore-")
            + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) + QLatin1Char('-')
            + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) + QStringLiteral(".sqlite");
}

} // namespace

void Store::restoreFrom(const QString& path)
{
    // Edits not yet written go in first, so that the safety copy taken further down holds them. If
    // they cannot be written, the restore stops here.
    if (!flushEdits()) {
        throw std::runtime_error(lastErrorText.toUtf8().toStdString());
    }
    // Canonical paths see through links and relative parts, so the live workspace is recognised
    // however it was chosen. A path that does not exist gives an empty text and is left to the
    // copying step.
    const QString workspaceFile = QFileInfo(dataDir + QStringLiteral("/workspace.sqlite")).canonicalFilePath();
    const QString chosenFile = QFileInfo(path).canonicalFilePath();
    if (!chosenFile.isEmpty() && chosenFile == workspaceFile) {
        fail("请选择备份文件");
    }
    store::StagingFolder scratch;
    if (!scratch.isValid()) {
        fail("无法创建恢复检查目录");
    }
    // The name matters: a Store is opened on this folder below, and it keeps its database under
    // workspace.sqlite.
    const QString copyPath = scratch.filePath(QStringLiteral("workspace.sqlite"));
    copyBackupFile(path, copyPath);

    // An encrypted copy is tried with this workspace's own key, so one made under a different key
    // cannot be read and ends as Unusable.
    const QByteArray copyKey = store::isPlainSqliteFile(copyPath) ? QByteArray() : databaseKey;
    const BackupState state = backupState(copyPath, copyKey);
    if (state == BackupState::Unusable) {
        fail("不是可用的蓍苑桌面备份");
    }
    // This has to be settled before the copy is opened as a Store, since opening sets such rows
    // aside and the loss would no longer show.
    if (state == BackupState::Dangling) {
        fail("资料关联检查失败，原文件已保留");
    }
    // The copy's Store lives only inside this block, so it is gone before the same file is
    // attached to the main connection.
    try {
        // Opening runs the upgrades on the copy; what they write is restored.
        Store copy(scratch.path(), nullptr, copyKey);
        validateRestoreCopy(copy);
    } catch (const store::DriverError&) {
        // The engine's refusal of the copy's file is damage of the backup.
        fail("不是可用的蓍苑桌面备份");
    }

    if (!platform::makePrivateFolders(dataDir + QStringLiteral("/backups"))) {
        fail("无法创建恢复前备份");
    }
    // Taken after the checks and before the first DELETE: a refused file adds no safety copy, and
    // an accepted one cannot replace rows that were not saved.
    backupTo(dataDir + QStringLiteral("/backups/") + safetyCopyName());

    // copyKey is either empty or equal to databaseKey, so the other branch serves an encrypted
    // workspace, whose copy may be encrypted or plain.
    if (databaseKey.isEmpty() && copyKey.isEmpty()) {
        execute(QStringLiteral("ATTACH DATABASE ? AS incoming"), {copyPath});
    } else {
        // An empty key text (not a null value, which would mean "the main
        // database's key") attaches a plain copy.
        const QString keyText = copyKey.isEmpty()
                ? QStringLiteral("")
                : QStringLiteral("x'") + QString::fromLatin1(copyKey.toHex()) + QLatin1Char('\'');
        // SQLCipher takes a text of the form x'...' as raw key bytes in hex, not as a passphrase.
        execute(QStringLiteral("ATTACH DATABASE ? AS incoming KEY ?"), {copyPath, keyText});
    }
    try {
        // Deleting and refilling share one transaction, so a refused row does not leave the
        // workspace emptied.
        transact([this] { swapInRestoredContent(); }, false);
    } catch (...) {
        try {
            execute(QStringLiteral("DETACH DATABASE incoming"));
        } catch (const std::exception&) {
            // The original failure is the one the user needs to see.
        }
        throw;
    }
    execute(QStringLiteral("DETACH DATABASE incoming"));
    completeTemporaryBackups(dataDir, {QStringLiteral("restore")});

    // The empty id names no single record, because the whole content has changed.
    notifyChanged(QString());
    emit preferencesChanged();
    emit historyChanged();
}

// Throws at the first row that fails. It expects a copy already opened, and so upgraded, and
// checks what foreign keys cannot express.
void Store::validateRestoreCopy(Store& copy)
{
    {
        QSqlQuery folders = copy.execute(QStringLiteral("SELECT id,name,payload FROM folders"));
        while (folders.next()) {
            if (folders.value(0).toString().isEmpty() || folders.value(1).toString().trimmed().isEmpty()) {
                fail("备份中的分类无效");
            }
            // The result is dropped; the call is made for its exception on text that does not
            // parse.
            parseStoredObject(folders.value(2).toString());
        }
    }
    // The ids are collected first so that this query is finished before each record is read by
    // queries of its own.
    QStringList recordIds;
    {
        QSqlQuery records = copy.execute(QStringLiteral("SELECT id FROM records"));
        while (records.next()) {
            recordIds.append(records.value(0).toString());
        }
    }
    for (const QString& id : recordIds) {
        const QJsonObject record = copy.storedRecord(id);
        const QJsonValue status = record.value(QStringLiteral("verificationStatus"));
        // A missing or null status passes; any other value must be a known one. The chart must be
        // showable, the same condition under which a case can be read later.
        if (id.isEmpty() || !shownSnapshot(record.value(QStringLiteral("snapshot")).toObject())
                || (!status.isUndefined() && !status.isNull() && !isVerificationStatus(status))) {
            fail("备份中的卦盘无效");
        }
    }
    for (const QJsonValue& entry : copy.history()) {
        if (isUnreadableRow(entry.toObject())) {
            fail("备份中的排盘历史无效");
        }
    }
    {
        // Selects a group with fewer than two members, a member from another folder, or a blank
        // name. The left joins keep groups without members in the result, where their count of 0
        // gets them refused.
        QSqlQuery groups = copy.execute(QStringLiteral(
                "SELECT g.id FROM case_groups g LEFT JOIN case_group_members m ON m.group_id=g.id LEFT JOIN records r "
                "ON r.id=m.record GROUP BY g.id HAVING count(m.record)<2 OR sum(r.folder!=g.folder)>0 OR "
                "trim(g.name)='' LIMIT 1"));
        if (groups.next()) {
            fail("备份中的卦例组无效");
        }
    }
    {
        QSqlQuery drafts = copy.execute(QStringLiteral("SELECT id,payload FROM drafts"));
        while (drafts.next()) {
            const QString id = drafts.value(0).toString();
            const QJsonObject draft = parseStoredObject(drafts.value(1).toString());
            // The id is held twice, in the row and inside the payload, and both must agree.
            if (id.isEmpty() || draft.value(QStringLiteral("id")) != QJsonValue(id)
                    || !draft.value(QStringLiteral("request")).isObject()) {
                fail("备份中的草稿无效");
            }
        }
    }
    {
        QSqlQuery notes = copy.execute(QStringLiteral("SELECT id,content,created_at,updated_at FROM notes"));
        while (notes.next()) {
            if (notes.value(0).toString().isEmpty() || notes.value(1).isNull()) {
                fail("备份中的批注无效");
            }
        }
    }
}

// Needs "incoming" attached and a transaction around it. Rows that refer to others are deleted
// before the rows they name, and inserted after them, so folders go out last and come in first.
void Store::swapInRestoredContent()
{
    for (const char* table : {"history", "case_groups", "drafts", "notes", "records", "folders"}) {
        execute(QStringLiteral("DELETE FROM ") + QLatin1String(table));
    }
    // Foreign keys are checked as each row goes in, so a dangling reference
    // stops the copy at its INSERT rather than at the later check.
    try {
        execute(QStringLiteral("INSERT INTO folders SELECT * FROM incoming.folders"));
        // Only the folder order and the portable keys come from the backup; the other metadata of
        // this workspace stays.
        execute(QStringLiteral("DELETE FROM metadata WHERE key='folderOrder' OR key LIKE 'portable.%'"));
        execute(QStringLiteral(
                "INSERT INTO metadata SELECT * FROM incoming.metadata WHERE key='folderOrder' OR key LIKE 'portable.%'"));
        execute(QStringLiteral("INSERT INTO records SELECT * FROM incoming.records"));
        execute(QStringLiteral("INSERT INTO drafts SELECT * FROM incoming.drafts"));
        execute(QStringLiteral("INSERT INTO notes SELECT * FROM incoming.notes"));
        // Only the newest 100 entries are taken, with the id deciding between equal times: of 130
        // in the backup, the oldest 30 are left behind.
        execute(QStringLiteral(
                "INSERT INTO history SELECT * FROM incoming.history ORDER BY created_at DESC,id DESC LIMIT 100"));
        execute(QStringLiteral("INSERT INTO case_groups SELECT * FROM incoming.case_groups"));
        execute(QStringLiteral("INSERT INTO case_group_members SELECT * FROM incoming.case_group_members"));
    } catch (const store::DriverError& error) {
        if (error.isForeignKeyFailure()) {
            fail("备份中的分类关联无效");
        }
        // Rows that do not fit the tables (another column count, a duplicate id).
        fail("不是可用的蓍苑桌面备份");
    }
    if (execute(QStringLiteral("PRAGMA foreign_key_check")).next()) {
        fail("备份中的分类关联无效");
    }
    // The clear is queued before the creates, so that it applies to the old entries and not to the
    // restored ones. These are queued oldest first, and the links noted for the former history are
    // dropped.
    if (historyTracker) {
        historyTracker->enqueueClear();
        execute(QStringLiteral("DELETE FROM metadata WHERE key LIKE 'sync.history.link.%'"));
        QStringList ids;
        {
            QSqlQuery rows = execute(QStringLiteral("SELECT id FROM history ORDER BY created_at,id"));
            while (rows.next()) {
                ids.append(rows.value(0).toString());
            }
        }
        for (const QString& id : ids) {
            historyTracker->enqueueCreate(id);
        }
    }
}
