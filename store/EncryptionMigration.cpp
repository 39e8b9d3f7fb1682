#include "store/EncryptionMigration.h"
#include "platform/PathEntries.h"

#include "store/PrivateFile.h"
#include "store/ScopedConnection.h"
#include "store/TemporaryBackups.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace store {

namespace {

const QByteArray copyVerifiedMarker("sqlcipher4-v1");
const QByteArray cleanupMarker("sqlcipher4-cleanup-v1");

bool present(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QByteArray readMarker(const QString& path)
{
    refuseLinkedPath(path);
    QFile file(path);
    if (!platform::openRegularFile(file, QIODevice::ReadOnly))
        throwProtectionFailure();
    return file.read(64);
}

void writeMarker(const QString& path, const QByteArray& content)
{
    refuseLinkedPath(path);
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(content) != content.size() || !file.commit())
        throwProtectionFailure();
}

void removeIfPresent(const QString& path)
{
    refuseLinkedPath(path);
    if (present(path) && !QFile::remove(path))
        throwProtectionFailure();
}

void moveFile(const QString& from, const QString& to)
{
    refuseLinkedPath(from);
    refuseLinkedPath(to);
    if (!QFile::rename(from, to))
        throwProtectionFailure();
}

void verifyEncrypted(const QString& path, const QByteArray& key)
{
    ScopedConnection db(openProtectedDatabase(path, key, true));
    checkDatabaseIntegrity(db.db);
}

struct MigrationFiles {
    explicit MigrationFiles(const QString& path)
        : database(path)
        , next(path + QStringLiteral(".encrypted-next"))
        , original(path + QStringLiteral(".pre-encryption"))
        , marker(path + QStringLiteral(".encryption-pending"))
    {
    }
    QString database;
    QString next;
    QString original;
    QString marker;
};

} // namespace

void encryptDatabaseFile(const QString& path, const QByteArray& key, const MigrationStepObserver& observer)
{
    if (key.size() != 32)
        throwProtectionFailure();
    const MigrationFiles files(path);
    for (const QString& file : {files.database, files.next, files.original, files.marker})
        refuseLinkedPath(file);
    const auto reached = [&observer](const char* step) {
        if (observer)
            observer(QString::fromLatin1(step));
    };
    const QByteArray noKey;

    if (present(files.marker)) {
        const QByteArray marker = readMarker(files.marker);
        if (marker == cleanupMarker) {
            verifyEncrypted(files.database, key);
        } else if (marker != copyVerifiedMarker) {
            throwProtectionFailure();
        }
    } else {
        if (present(files.original))
            throwProtectionFailure();
        if (!present(files.database))
            return;
        if (QFileInfo(files.database).size() == 0)
            throwProtectionFailure();
        if (!isPlainSqliteFile(files.database))
            return;
        // A copy left by a run that stopped before its marker was written
        // was never proven; it is made again.
        removeIfPresent(files.next);
        exportDatabaseCopy(files.database, noKey, files.next, key);
        writeMarker(files.marker, copyVerifiedMarker);
        reached("verified");
    }

    if (readMarker(files.marker) == copyVerifiedMarker) {
        if (!present(files.original)) {
            if (!present(files.database) || !present(files.next) || !isPlainSqliteFile(files.database))
                throwProtectionFailure();
            compareDatabases(files.database, noKey, files.next, key);
            moveFile(files.database, files.original);
            reached("originalMoved");
        }
        if (present(files.next)) {
            for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
                refuseLinkedPath(files.database + suffix);
                if (present(files.database + suffix))
                    moveFile(files.database + suffix, files.original + suffix);
            }
            compareDatabases(files.original, noKey, files.next, key);
            if (present(files.database))
                throwProtectionFailure();
            moveFile(files.next, files.database);
            reached("replacementMoved");
        }
        compareDatabases(files.original, noKey, files.database, key);
        writeMarker(files.marker, cleanupMarker);
        reached("beforeCleanup");
    }

    for (const QString& file : {files.original + QStringLiteral("-wal"), files.original + QStringLiteral("-shm"),
                                files.original, files.marker})
        removeIfPresent(file);
}

void protectDataFolder(const QString& dataFolder, const QByteArray& key)
{
    const QStringList exports = readUserExports(dataFolder);
    const QString legacy = dataFolder + QStringLiteral("/workspace.json");
    if (present(legacy))
        protectPrivateFile(legacy, key);

    const QString backups = dataFolder + QStringLiteral("/backups");
    const QFileInfo backupsInfo(backups);
    if (backupsInfo.isSymLink() || (backupsInfo.exists() && !backupsInfo.isDir()))
        throwProtectionFailure();
    if (!backupsInfo.exists())
        return;

    const QStringList found = QDir(backups).entryList(
        {QStringLiteral("*.sqlite"), QStringLiteral("*.sqlite.encryption-pending"), QStringLiteral("*.json")},
        QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    QStringList names;
    for (QString name : found) {
        if (name.endsWith(QLatin1String(".encryption-pending")))
            name.chop(int(qstrlen(".encryption-pending")));
        if (!names.contains(name))
            names << name;
    }
    for (const QString& name : names) {
        if (exports.contains(name, Qt::CaseInsensitive))
            continue;
        const QString file = backups + u'/' + name;
        if (name.endsWith(QLatin1String(".sqlite"))) {
            encryptDatabaseFile(file, key);
            if (present(file))
                verifyEncrypted(file, key);
        } else {
            protectPrivateFile(file, key);
        }
    }
}

} // namespace store
