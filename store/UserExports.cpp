/*
 * Reads the registry of user exports as a JSON array of plain file names, refusing the whole
 * registry for one bad entry, and only then drops the names whose files are gone.
 */
#include "store/UserExports.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

namespace store {

namespace {

constexpr qint64 registryLimit = 1048576;

[[noreturn]] void unreadable()
{
    throw std::runtime_error("无法读取用户备份登记。");
}

[[noreturn]] void invalid()
{
    throw std::runtime_error("用户备份登记无效。");
}

} // namespace

QStringList readUserExports(const QString& dataFolder)
{
    const QString backups = dataFolder + QStringLiteral("/backups");
    const QString registry = backups + QStringLiteral("/.user-exports");
    const QFileInfo info(registry);
    // Tested before exists(), which follows links: a link to a missing file would otherwise pass
    // for an absent registry and give an empty list.
    if (info.isSymLink())
        unreadable();
    if (!info.exists())
        return {};
    QFile file(registry);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly) || file.size() > registryLimit)
        unreadable();
    // One byte over the limit is asked for, and a read whose length differs from the file's size
    // is refused.
    const QByteArray text = file.read(registryLimit + 1);
    if (text.size() != file.size())
        unreadable();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        invalid();
    QStringList names;
    for (const QJsonValue& entry : document.array()) {
        const QString name = entry.toString();
        // Names are joined to the backups folder below, so separators, "." and ".." are refused
        // here.
        if (!entry.isString() || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
            || name.contains(u'/') || name.contains(u'\\'))
            invalid();
        names << name;
    }
    QStringList present;
    for (const QString& name : names) {
        if (QFileInfo::exists(backups + u'/' + name))
            present << name;
    }
    return present;
}

} // namespace store
