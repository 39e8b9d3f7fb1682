#include "store/RepairCopies.h"

#include "store/TemporaryBackups.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <stdexcept>

namespace store {

QString unfinishedRepairCopy(const QString& dataFolder)
{
    const QString folder = dataFolder + QStringLiteral("/backups");
    const QJsonObject registry = readTemporaryBackups(folder);
    for (auto entry = registry.begin(); entry != registry.end(); ++entry) {
        const QString path = folder + QLatin1Char('/') + entry.key();
        if (temporaryBackupKind(entry.key()) == QLatin1String("repair")
                && !entry.value().toObject().value(QStringLiteral("completed")).toBool() && QFileInfo(path).isFile()) {
            return path;
        }
    }
    return {};
}

void removeUnfinishedCopies(const QString& dataFolder)
{
    try {
        const QString folder = dataFolder + QStringLiteral("/backups");
        if (!QFileInfo(folder).isDir()) {
            return;
        }
        refuseLinkedBackupDir(dataFolder, folder);
        QDir backups(folder);
        // Copies are written in a scratch folder beside the target; the open workspace's lock
        // says no other copy of it is being written now.
        for (const QString& scratch : backups.entryList({QStringLiteral(".zeduza-backup-*")},
                     QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
            QDir(backups.filePath(scratch)).removeRecursively();
        }
        const QJsonObject registry = readTemporaryBackups(folder);
        const QStringList exports = readUserExports(dataFolder);
        for (const QString& name : backups.entryList({QStringLiteral("before-repair-*.sqlite")}, QDir::Files)) {
            if (temporaryBackupKind(name) == QLatin1String("repair") && !registry.contains(name)
                    && !exports.contains(name, Qt::CaseInsensitive)) {
                QFile::remove(backups.filePath(name));
            }
        }
    } catch (const std::exception&) {
    }
}

} // namespace store
