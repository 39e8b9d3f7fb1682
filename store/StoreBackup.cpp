/*
 * Copies the live workspace into a backup file and inserts imported records. A backup refuses
 * targets that are the workspace's own files, writes staged edits, builds the copy in a scratch
 * folder beside the target, and only then copies it to the target and records it.
 */
#include "store/Store.h"

#include "store/AsideStatement.h"
#include "store/BackupCopy.h"
#include "store/RepairCopies.h"
#include "store/StartupRepair.h"
#include "store/StoredJson.h"
#include "store/TemporaryBackups.h"
#include "store/WorkBeside.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

// The empty check matters because canonicalFilePath() returns an empty string for a missing file,
// so two missing files would otherwise count as the same.
bool samePath(const QString& first, const QString& second)
{
    return !first.isEmpty() && first.compare(second, Qt::CaseInsensitive) == 0;
}

} // namespace

void Store::backupTo(const QString& target, const std::function<void()>& waiting)
{
    const QFileInfo targetInfo(target);
    if (readUserExports(dataDir).contains(targetInfo.fileName(), Qt::CaseInsensitive)) {
        throw std::runtime_error("临时备份位置已有用户导出文件，现有文件已保留。");
    }
    const QString targetPath = QDir::cleanPath(targetInfo.absoluteFilePath());
    // The canonical path resolves links, so an existing target that links to a workspace file is
    // refused although its own path differs.
    const QString targetCanonical = targetInfo.canonicalFilePath();
    for (const char* name : {"workspace.sqlite", "workspace.sqlite-wal", "workspace.sqlite-shm", "workspace.json",
                 "workspace.lock"}) {
        const QFileInfo workspaceFile(dataDir + QLatin1Char('/') + QLatin1String(name));
        if (samePath(QDir::cleanPath(workspaceFile.absoluteFilePath()), targetPath)
                || (targetInfo.exists() && samePath(workspaceFile.canonicalFilePath(), targetCanonical))) {
            throw std::runtime_error("请选择资料库以外的备份位置");
        }
    }
    // The copy is made from the database, so edits still staged in memory would be missing from
    // it.
    if (!flushEdits()) {
        throw std::runtime_error(lastErrorText.toUtf8().toStdString());
    }
    QTemporaryDir scratch(targetInfo.absolutePath() + QStringLiteral("/.zeduza-backup-XXXXXX"));
    if (!scratch.isValid()) {
        throw std::runtime_error("无法创建备份文件");
    }
    store::markScratchFolder(scratch.path(), target);
    const QString copy = scratch.filePath(QStringLiteral("backup.sqlite"));
    // Beside the waiting thread when it waits with a window to keep answering (the safety copy
    // before an import takes seconds in a large library).
    if (databaseKey.isEmpty() && waiting) {
        store::executeAside(database, QByteArrayLiteral("VACUUM INTO ?"), {copy.toUtf8()}, waiting);
    } else if (databaseKey.isEmpty()) {
        // SQLite refuses VACUUM inside a transaction, so a backup cannot be made from within
        // transact().
        execute(QStringLiteral("VACUUM INTO ?"), {copy});
    } else {
        store::runOffThread([&] { exportWorkspaceCopy(copy); }, waiting);
    }
    store::repairStep(QStringLiteral("copy written"));
    store::runOffThread([&] { copyBackupFile(copy, target); }, waiting);
    // Reached only when the copy succeeded; an exception before this leaves the target unrecorded.
    recordTemporaryBackup(target);
}

QString Store::dataFolder() const
{
    return dataDir;
}

void Store::insertPayload(const QJsonObject& record, const QJsonObject& storedSnapshot)
{
    if (storedSnapshot.isEmpty()) {
        insertRecord(record);
        return;
    }
    // The id and folder have columns of their own, so they leave the JSON, and the stored snapshot
    // replaces the record's.
    QJsonObject payload = record;
    const QString id = payload.take(QStringLiteral("id")).toString();
    const QString folder = payload.take(QStringLiteral("folder")).toString();
    payload.insert(QStringLiteral("snapshot"), storedSnapshot);
    execute(QStringLiteral("INSERT INTO records(id,folder,payload) VALUES(?,?,?)"), {id, folder, storedJsonText(payload)});
}
