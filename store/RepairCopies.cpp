#include "store/RepairCopies.h"

#include "store/TemporaryBackups.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

namespace {

constexpr char kScratchMarker[] = ".copy-in-progress";

// The copy a scratch folder was made for, as its marker names it; nothing when the folder holds
// no marker of the program's (it is not the program's to remove).
std::optional<QString> markedTarget(const QString& scratch)
{
    QFile marker(scratch + QLatin1Char('/') + QLatin1String(kScratchMarker));
    if (QFileInfo(marker.fileName()).isSymLink() || !marker.open(QIODevice::ReadOnly) || marker.size() > 4096) {
        return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(marker.read(4096));
    const QString target = document.object().value(QStringLiteral("target")).toString();
    if (!document.isObject() || temporaryBackupKind(target).isEmpty()) {
        return std::nullopt;
    }
    return target;
}

// A name beside path that nothing holds yet: path.<label>-<time>, numbered when taken.
QString freeNameBeside(const QString& path, const QString& label)
{
    const QString stem = path + QLatin1Char('.') + label + QLatin1Char('-')
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString candidate = stem;
    for (int n = 2; QFileInfo(candidate).exists() || QFileInfo(candidate).isSymLink(); ++n) {
        candidate = stem + QLatin1Char('-') + QString::number(n);
    }
    return candidate;
}

QString renameAside(const QString& path, const QString& label)
{
    const QString aside = freeNameBeside(path, label);
    // The link, file or folder itself is renamed, never what a link leads to.
    std::error_code failed;
    std::filesystem::rename(std::filesystem::path(path.toStdU16String()), std::filesystem::path(aside.toStdU16String()), failed);
    if (failed) {
        throw std::runtime_error("无法保留资料恢复副本，原文件已保留");
    }
    return QFileInfo(aside).fileName();
}

bool reads(const std::function<void()>& read)
{
    try {
        read();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

namespace store {

QStringList setAsideUnreadableBookkeeping(const QString& dataFolder)
{
    QStringList told;
    const QString folder = dataFolder + QStringLiteral("/backups");
    const QFileInfo backups(folder);
    if (backups.isSymLink() || backups.isJunction()) {
        told.append(QStringLiteral("资料目录中的“backups”是一个链接，已改名为“%1”（链接指向的文件未动），"
                                   "资料恢复副本改存在新建的“backups”文件夹中")
                            .arg(renameAside(folder, QStringLiteral("link"))));
        return told;
    }
    if (!backups.isDir()) {
        return told;
    }
    const QString registry = folder + QStringLiteral("/.temporary-backups");
    if ((QFileInfo::exists(registry) || QFileInfo(registry).isSymLink())
            && !reads([&] { readTemporaryBackups(folder); })) {
        told.append(QStringLiteral("“backups”文件夹中的临时备份登记无法读取，已改名为“%1”（其中登记的副本不再自动清理）")
                            .arg(renameAside(registry, QStringLiteral("damaged"))));
    }
    const QString exports = folder + QStringLiteral("/.user-exports");
    if ((QFileInfo::exists(exports) || QFileInfo(exports).isSymLink()) && !reads([&] { readUserExports(dataFolder); })) {
        told.append(QStringLiteral("“backups”文件夹中的用户备份登记无法读取，已改名为“%1”（文件夹中的文件均未删除）")
                            .arg(renameAside(exports, QStringLiteral("damaged"))));
    }
    return told;
}

namespace {

// Rewrites the entry of every registered repair copy with change; never throws.
void changeRepairEntries(const QString& dataFolder, const std::function<void(QJsonObject&)>& change)
{
    try {
        const QString folder = dataFolder + QStringLiteral("/backups");
        QJsonObject registry = readTemporaryBackups(folder);
        const QJsonObject before = registry;
        for (auto entry = registry.begin(); entry != registry.end(); ++entry) {
            if (temporaryBackupKind(entry.key()) == QLatin1String("repair")) {
                QJsonObject value = entry.value().toObject();
                change(value);
                entry.value() = value;
            }
        }
        if (registry != before) {
            saveTemporaryBackups(folder, registry);
        }
    } catch (const std::exception&) {
    }
}

} // namespace

void keepRepairCopiesUntilShown(const QString& dataFolder)
{
    changeRepairEntries(dataFolder, [](QJsonObject& entry) {
        if (!entry.value(QStringLiteral("completed")).toBool()) {
            entry.insert(QStringLiteral("completed"), true);
            entry.insert(QStringLiteral("keptUntilShown"), true);
        }
    });
}

void repairCopiesShown(const QString& dataFolder)
{
    const QString until = QDateTime::currentDateTimeUtc().addDays(repairCopyDays).toString(Qt::ISODate);
    changeRepairEntries(dataFolder, [&until](QJsonObject& entry) {
        if (entry.take(QStringLiteral("keptUntilShown")).toBool()) {
            entry.insert(QStringLiteral("keptUntil"), until);
        }
    });
}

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

void markScratchFolder(const QString& scratch, const QString& target)
{
    QFile marker(scratch + QLatin1Char('/') + QLatin1String(kScratchMarker));
    const QByteArray text = QJsonDocument(QJsonObject{{QStringLiteral("target"), QFileInfo(target).fileName()}})
                                    .toJson(QJsonDocument::Compact);
    if (!marker.open(QIODevice::WriteOnly | QIODevice::NewOnly) || marker.write(text) != text.size() || !marker.flush()) {
        throw std::runtime_error("无法创建备份文件");
    }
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
        const QJsonObject registry = readTemporaryBackups(folder);
        const QStringList exports = readUserExports(dataFolder);
        // The open workspace's lock says no other copy of it is being written now.
        for (const QString& scratch : backups.entryList({QStringLiteral(".zeduza-backup-*")},
                     QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
            const std::optional<QString> target = markedTarget(backups.filePath(scratch));
            if (!target) {
                continue;
            }
            if (temporaryBackupKind(*target) == QLatin1String("repair") && !registry.contains(*target)
                    && !exports.contains(*target, Qt::CaseInsensitive) && QFileInfo(backups.filePath(*target)).isFile()
                    && !QFileInfo(backups.filePath(*target)).isSymLink()) {
                QFile::remove(backups.filePath(*target));
            }
            QDir(backups.filePath(scratch)).removeRecursively();
        }
    } catch (const std::exception&) {
    }
}

} // namespace store
