#include "backup/PortableBackup.h"

#include "backup/BackupArchive.h"
#include "backup/BackupProgress.h"
#include "backup/Parallel.h"
#include "store/PortableCase.h"
#include "backup/PortableLine.h"
#include "store/PortableRecordCheck.h"
#include "store/TemporaryBackups.h"

#include "engine/BaziRecordCodec.h"
#include "store/Preferences.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>
#include <vector>

using backup::requireBackup;

namespace {

const QString foldersMember = QStringLiteral("folders.ndjson");
const QString casesMember = QStringLiteral("cases.ndjson");
const QString notesMember = QStringLiteral("notes.ndjson");
const QString settingsMember = QStringLiteral("settings.json");
const QString baziMember = QStringLiteral("bazi.ndjson");
const QString tarotMember = QStringLiteral("tarot.ndjson");
const QString manifestName = QStringLiteral("manifest.json");
constexpr qint64 maximumMembersSize = 805306368;

const char* const containedVersionKeys[] = {"engineVersion", "ruleProfile", "calendarRuleVersion",
                                            "resultSchemaVersion", "formatterVersion"};

bool isWholeNumber(const QJsonValue& value)
{
    return value.isDouble() && std::isfinite(value.toDouble()) && std::floor(value.toDouble()) == value.toDouble();
}

QStringList requiredMembers(int schemaVersion)
{
    const int count = schemaVersion < 10 ? 4 : (schemaVersion == 10 ? 5 : 6);
    return backup::portableMemberNames().mid(0, count);
}

qint64 lineLimit(const QString& member, int schemaVersion)
{
    if (member == foldersMember || member == notesMember)
        return 131072 + 1;
    if (member == casesMember && schemaVersion <= 12)
        return 2097152 + 1;
    return 262144 + 1;
}

bool isCanonicalUtc(const QJsonValue& value)
{
    if (!value.isString())
        return false;
    const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    return time.isValid() && time.toUTC().toString(Qt::ISODateWithMs) == value.toString();
}

// The real number of lines of a staged member, whatever its manifest claims.
qint64 countLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    qint64 lines = 0;
    char last = '\n';
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(32768);
        requireBackup(!chunk.isEmpty());
        lines += chunk.count('\n');
        last = chunk.back();
    }
    return lines + (last != '\n' ? 1 : 0);
}

QByteArray readWhole(const QString& path, qint64 limit)
{
    QFile file(path);
    requireBackup(file.open(QIODevice::ReadOnly));
    requireBackup(file.size() <= limit);
    const QByteArray bytes = file.readAll();
    requireBackup(bytes.size() == file.size());
    return bytes;
}

void writeWhole(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    requireBackup(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    requireBackup(file.write(bytes) == bytes.size() && file.flush());
}

// The per-record working tables of one validation.
struct CrossChecks {
    QMap<QString, QSet<QString>> ids;
    QSet<QString> folderNames;
    QMap<QString, QJsonObject> groups;
    QMap<QString, int> groupSizes;
    QMap<QString, QString> kinds;
    QMap<QString, QString> parents;
};

void checkSettings(const QJsonObject& settings, int schemaVersion, const QSet<QString>& folderIds)
{
    QJsonObject preferences;
    const QJsonObject defaults = defaultPreferences();
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it) {
        if (defaults.contains(it.key()))
            preferences.insert(it.key(), it.value());
    }
    validatePreferences(preferences);

    const QJsonValue versionValue = settings.value("settingsSchemaVersion");
    requireBackup(isWholeNumber(versionValue));
    const int version = int(versionValue.toDouble());
    requireBackup(version >= 5 && version <= 7);
    requireBackup(settings.value("folderOrder").isArray());
    const QJsonValue updated = settings.value("updatedAtUtc");
    requireBackup(updated.isString() && QDateTime::fromString(updated.toString(), Qt::ISODateWithMs).isValid());
    QSet<QString> ordered;
    for (const QJsonValue& id : settings.value("folderOrder").toArray()) {
        requireBackup(id.isString() && folderIds.contains(id.toString()) && !ordered.contains(id.toString()));
        ordered.insert(id.toString());
    }
    bool applicationSettings = true;
    if (version == 7) {
        requireBackup(settings.value("applicationSettingsIncluded").isBool());
        applicationSettings = settings.value("applicationSettingsIncluded").toBool();
    }
    if (!applicationSettings) {
        const QStringList allowed{"settingsSchemaVersion", "applicationSettingsIncluded", "folderOrder", "updatedAtUtc"};
        for (const QString& key : settings.keys())
            requireBackup(allowed.contains(key));
    } else {
        for (const char* key : {"showAdditionalInformation", "detailedNarrationEnabled",
                                "changedHexagramNarrationEnabled", "showAllHiddenSpirits", "distinguishZiHours"})
            requireBackup(settings.value(key).isBool());
        const QJsonValue pacing = settings.value("lineNarrationPacing");
        requireBackup(pacing == QJsonValue("continuous") || pacing == QJsonValue("paused"));
        if (version == 5)
            requireBackup(settings.value("oneShakeEnabled").isBool());
    }
    if (version >= 6)
        requireBackup(!settings.contains("oneShakeEnabled") && !settings.contains("androidAppTextScaleMode"));
    requireBackup(!(schemaVersion == 7 && version != 5));
    requireBackup(!(schemaVersion < 9 && version == 7));
}

bool allowedParentPair(const QString& key, const QString& kind, const QString& parentKind)
{
    if (kind == QLatin1String("note"))
        return parentKind == QLatin1String("chart");
    if (kind == QLatin1String("chart"))
        return parentKind == QLatin1String("folder")
               || (parentKind == QLatin1String("group") && key.startsWith(QLatin1String("tarot.")));
    if (kind == QLatin1String("group"))
        return parentKind == QLatin1String("folder");
    return false;
}

} // namespace

PortableBackup::PortableBackup()
{
    requireBackup(staging.isValid());
}

QString PortableBackup::entryPath(const QString& name) const
{
    requireBackup(name == manifestName || backup::portableMemberNames().contains(name));
    return staging.path() + QLatin1Char('/') + name;
}

void PortableBackup::appendLine(const QString& member, const QJsonObject& line)
{
    requireBackup(backup::portableMemberNames().contains(member) && member != settingsMember);
    validated = false;
    QFile file(entryPath(member));
    requireBackup(file.open(QIODevice::WriteOnly | QIODevice::Append));
    const QByteArray bytes = backup::compactJson(line) + '\n';
    requireBackup(file.write(bytes) == bytes.size());
    if (!members.contains(member))
        members.append(member);
}

void PortableBackup::append(const QString& member, const QJsonObject& record)
{
    requireBackup(backup::portableMemberNames().contains(member) && member != settingsMember);
    validated = false;
    QFile file(entryPath(member));
    requireBackup(file.open(QIODevice::WriteOnly | QIODevice::Append));
    QJsonObject line = record;
    if (member == casesMember)
        line = backup::compactPortableCase(record);
    else if (member == baziMember)
        line = engine::compactBaziRecord(record);
    const QByteArray bytes = backup::compactJson(line) + '\n';
    requireBackup(file.write(bytes) == bytes.size());
    if (!members.contains(member))
        members.append(member);
}

void PortableBackup::readLines(const QString& member, const std::function<void(QByteArray)>& callback) const
{
    if (!members.contains(member))
        return;
    QFile file(entryPath(member));
    requireBackup(file.open(QIODevice::ReadOnly));
    const qint64 limit = lineLimit(member, schemaVersion);
    while (!file.atEnd()) {
        QByteArray line = file.readLine(limit + 1);
        requireBackup(!line.isEmpty() && line.size() <= limit);
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        requireBackup(!line.isEmpty());
        callback(line);
    }
    requireBackup(file.error() == QFileDevice::NoError);
}

QJsonObject PortableBackup::decodeLine(const QString& member, const QByteArray& line) const
{
    const QJsonObject record = readLine(line);
    return member == casesMember ? backup::expandPortableCase(record) : record;
}

QJsonObject PortableBackup::readLine(const QByteArray& line) const
{
    const QJsonObject record = backup::parsePortableLine(line);
    if (record.contains("_recordFormat")) {
        requireBackup(schemaVersion >= 12);
        const QJsonValue format = record.value("_recordFormat");
        requireBackup(!((format == QJsonValue("zeduza4") || format == QJsonValue("bazi3")) && schemaVersion < 13));
        requireBackup(!(format == QJsonValue("tarot2") && schemaVersion < 14));
    }
    return record;
}

void PortableBackup::forEachPrepared(const QString& member,
                                     const std::function<QJsonObject(const QJsonObject&, const QJsonObject&)>& prepare,
                                     const std::function<void(QJsonObject, QJsonObject)>& callback) const
{
    QList<QByteArray> batch;
    auto flush = [&] {
        const qsizetype size = batch.size();
        QList<QJsonObject> records(size);
        QList<QJsonObject> prepared(size);
        std::vector<std::exception_ptr> errors;
        backup::runParallel(
            size,
            [&](qsizetype i) {
                const QJsonObject line = readLine(batch.at(i));
                records[i] = member == casesMember ? backup::expandPortableCase(line) : line;
                prepared[i] = prepare(records.at(i), line);
            },
            errors);
        for (qsizetype i = 0; i < size; ++i) {
            if (errors[static_cast<size_t>(i)])
                std::rethrow_exception(errors[static_cast<size_t>(i)]);
            if (progress)
                progress->step();
            callback(records.at(i), prepared.at(i));
        }
        batch.clear();
    };
    readLines(member, [&](const QByteArray& line) {
        batch.append(line);
        if (batch.size() == 512)
            flush();
    });
    flush();
}

void PortableBackup::forEach(const QString& member, const std::function<void(QJsonObject)>& callback) const
{
    readLines(member, [&](const QByteArray& line) {
        const QJsonObject record = decodeLine(member, line);
        if (progress)
            progress->step();
        callback(record);
    });
}

QJsonObject memberFileInfo(const QString& path, qint64 records)
{
    QFile file(path);
    requireBackup(file.open(QIODevice::ReadOnly));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    requireBackup(hash.addData(&file));
    return QJsonObject{{"bytes", file.size()},
                       {"sha256", QString::fromLatin1(hash.result().toHex())},
                       {"records", records}};
}

void collectContainedVersions(QJsonObject& accumulator, const QJsonObject& record)
{
    for (const char* key : containedVersionKeys) {
        const QString name = QLatin1String(key) + QLatin1Char('s');
        QJsonArray values = accumulator.value(name).toArray();
        const QJsonValue value = record.contains(key) ? record.value(key) : QJsonValue();
        if (!record.contains(key) || !values.contains(value))
            values.append(value);
        accumulator.insert(name, values);
    }
}

void PortableBackup::validate()
{
    validated = false;
    recordCounts.clear();
    containedVersions = QJsonObject();
    for (const char* key : containedVersionKeys)
        containedVersions.insert(QLatin1String(key) + QLatin1Char('s'), QJsonArray());
    CrossChecks checks;
    for (const QString& member : std::as_const(members)) {
        if (member == settingsMember)
            continue;
        QString previous;
        auto crossCheck = [&](const QJsonObject& record) {
            const QString id = record.value("id").toString();
            QSet<QString>& seen = checks.ids[member];
            requireBackup(!seen.contains(id));
            seen.insert(id);
            recordCounts[member] += 1;
            requireBackup(previous.isEmpty() || id > previous);
            previous = id;
            if (member == foldersMember) {
                const QString name = record.value("name").toString();
                requireBackup(!checks.folderNames.contains(name));
                checks.folderNames.insert(name);
            } else if (member == casesMember) {
                const QString folderId = record.value("folderId").toString();
                requireBackup(checks.ids.value(foldersMember).contains(folderId));
                const QJsonObject group = record.value("caseGroup").toObject();
                if (!group.isEmpty()) {
                    const QString groupId = group.value("id").toString();
                    QJsonObject copy = group;
                    copy.insert("folderId", folderId);
                    requireBackup(!checks.groups.contains(groupId) || checks.groups.value(groupId) == copy);
                    checks.groups.insert(groupId, copy);
                    checks.groupSizes[groupId] += 1;
                }
                collectContainedVersions(containedVersions, record);
            } else if (member == notesMember) {
                requireBackup(checks.ids.value(casesMember).contains(record.value("caseId").toString()));
            } else {
                const QString prefix = member.section(QLatin1Char('.'), 0, 0) + QLatin1Char('.');
                checks.kinds.insert(prefix + id, record.value("kind").toString());
                const QJsonValue parent = record.value("parentId");
                if (!parent.isUndefined() && !parent.isNull())
                    checks.parents.insert(prefix + id, prefix + parent.toString());
            }
        };
        // Records are decoded and checked on their own in parallel (a case recomputes its
        // chart); the rules across records then run in file order, so the first fault in the
        // file is the one reported.
        QList<QByteArray> batch;
        auto flush = [&] {
            const qsizetype size = batch.size();
            QList<QJsonObject> records(size);
            std::vector<std::exception_ptr> errors;
            backup::runParallel(
                size,
                [&](qsizetype i) {
                    records[i] = decodeLine(member, batch.at(i));
                    backup::validatePortableRecord(member, records.at(i));
                },
                errors);
            for (qsizetype i = 0; i < size; ++i) {
                if (errors[size_t(i)])
                    std::rethrow_exception(errors[size_t(i)]);
                if (progress)
                    progress->step();
                crossCheck(records.at(i));
            }
            batch.clear();
        };
        readLines(member, [&](const QByteArray& line) {
            batch.append(line);
            if (batch.size() == 512)
                flush();
        });
        flush();
        if (!recordCounts.contains(member))
            recordCounts.insert(member, 0);
    }
    for (const int size : std::as_const(checks.groupSizes))
        requireBackup(size >= 2);
    for (auto it = checks.parents.constBegin(); it != checks.parents.constEnd(); ++it) {
        requireBackup(checks.kinds.contains(it.value()));
        requireBackup(allowedParentPair(it.key(), checks.kinds.value(it.key()), checks.kinds.value(it.value())));
    }
    checkSettings(settings, schemaVersion, checks.ids.value(foldersMember));
    recordCounts.insert(settingsMember, 1);
    validated = true;
    validatedSettings = settings;
    validatedMembers = members;
}

void PortableBackup::ensureValid()
{
    if (!stillValid())
        validate();
}

bool PortableBackup::stillValid() const
{
    return validated && settings == validatedSettings && members == validatedMembers;
}

void PortableBackup::read(const QString& path)
{
    requireBackup(members.isEmpty());
    QFile archive(path);
    requireBackup(archive.open(QIODevice::ReadOnly));
    const QList<backup::ArchiveEntry> entries = backup::readArchiveDirectory(archive);
    for (const backup::ArchiveEntry& entry : entries) {
        backup::extractArchiveEntry(archive, entry, entryPath(entry.name));
        if (entry.name != manifestName)
            members.append(entry.name);
    }
    const QJsonObject manifest = backup::parsePortableLine(readWhole(entryPath(manifestName), 65536));
    requireBackup(manifest.value("format") == QJsonValue("com.pelorin.backup"));
    requireBackup(manifest.value("formatVersion") == QJsonValue(2));
    requireBackup(manifest.value("appVersion").isString() && !manifest.value("appVersion").toString().isEmpty());
    requireBackup(manifest.value("currentEngineVersion").isString());
    requireBackup(isCanonicalUtc(manifest.value("exportedAtUtc")));
    const QJsonValue schema = manifest.value("schemaVersion");
    requireBackup(isWholeNumber(schema) && schema.toDouble() >= 7 && schema.toDouble() <= 14);
    schemaVersion = int(schema.toDouble());

    const QStringList required = requiredMembers(schemaVersion);
    QStringList present = members;
    QStringList wanted = required;
    std::sort(present.begin(), present.end());
    std::sort(wanted.begin(), wanted.end());
    requireBackup(present == wanted);
    members = required;
    const QJsonObject files = manifest.value("files").toObject();
    QStringList fileKeys = files.keys();
    requireBackup(manifest.value("files").isObject() && fileKeys == wanted);

    for (const QString& member : std::as_const(members)) {
        const QJsonObject info = memberFileInfo(entryPath(member), 0);
        const QJsonObject claimed = files.value(member).toObject();
        requireBackup(claimed.value("bytes") == info.value("bytes") && claimed.value("sha256") == info.value("sha256"));
        const QJsonValue records = claimed.value("records");
        requireBackup(isWholeNumber(records) && records.toDouble() >= 0 && records.toDouble() <= maximumMembersSize);
        recordCounts.insert(member, qint64(records.toDouble()));
    }
    // The size cap of the settings follows the folders really staged, never the manifest's claim.
    const qint64 settingsLimit = 131072 + 39 * countLines(entryPath(foldersMember));
    requireBackup(recordCounts.value(settingsMember) == 1);
    settings = backup::parsePortableLine(readWhole(entryPath(settingsMember), settingsLimit));

    const QMap<QString, qint64> claimedCounts = recordCounts;
    validate();
    requireBackup(recordCounts == claimedCounts);

    const QJsonObject& accumulated = containedVersions;
    const QJsonObject contained = manifest.value("containedVersions").toObject();
    for (const char* key : containedVersionKeys) {
        const QString name = QLatin1String(key) + QLatin1Char('s');
        const QJsonValue listed = contained.value(name);
        const QJsonArray mine = accumulated.value(name).toArray();
        requireBackup(listed.isArray() && listed.toArray().size() == mine.size());
        for (const QJsonValue& value : mine)
            requireBackup(listed.toArray().contains(value));
    }
}

void PortableBackup::write(const QString& path)
{
    const bool unchanged = stillValid();
    members = backup::portableMemberNames();
    for (const QString& member : std::as_const(members)) {
        QFile file(entryPath(member));
        if (member == settingsMember) {
            writeWhole(file.fileName(), backup::compactJson(settings));
        } else {
            requireBackup(file.open(QIODevice::WriteOnly | QIODevice::Append));
            if (unchanged && !recordCounts.contains(member))
                recordCounts.insert(member, 0);
        }
    }
    // A backup checked since its last change is not checked again; members that only now
    // appear are empty.
    if (!unchanged)
        validate();
    QJsonObject files;
    qint64 total = 0;
    for (const QString& member : std::as_const(members)) {
        const QJsonObject info = memberFileInfo(entryPath(member), recordCounts.value(member));
        total += info.value("bytes").toInteger();
        requireBackup(total <= maximumMembersSize);
        files.insert(member, info);
    }
    const QJsonObject contained = containedVersions;
    const QJsonObject manifest{
        {"format", "com.pelorin.backup"},
        {"formatVersion", 2},
        {"schemaVersion", 14},
        {"exportedAtUtc", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {"appVersion", "Windows preview"},
        {"currentEngineVersion", "1.1.0"},
        {"containedVersions", contained},
        {"files", files},
    };
    writeWhole(entryPath(manifestName), backup::compactJson(manifest));
    refuseRegistryName(path);
    backup::writeArchive(path, staging.path(), QStringList{manifestName} + members);
    registerUserExport(path);
}

std::unique_ptr<PortableBackup> PortableBackup::selected(const QSet<QString>& folderIds, bool includeBazi,
                                                         bool includeApplicationSettings, bool includeTarot) const
{
    auto part = std::make_unique<PortableBackup>();
    part->progress = progress;
    part->includesLibrary = !folderIds.isEmpty();
    part->includesBazi = includeBazi && members.contains(baziMember);
    part->includesTarot = includeTarot && members.contains(tarotMember);
    part->settings = settings;
    QJsonArray order;
    for (const QJsonValue& id : settings.value("folderOrder").toArray()) {
        if (folderIds.contains(id.toString()))
            order.append(id.toString());
    }
    part->settings.insert("folderOrder", order);
    if (!includeApplicationSettings) {
        part->settings = QJsonObject{{"settingsSchemaVersion", 7},
                                     {"applicationSettingsIncluded", false},
                                     {"folderOrder", order},
                                     {"updatedAtUtc", settings.value("updatedAtUtc")}};
    }
    QSet<QString> caseIds;
    forEach(foldersMember, [&](const QJsonObject& folder) {
        if (folderIds.contains(folder.value("id").toString()))
            part->append(foldersMember, folder);
    });
    forEach(casesMember, [&](const QJsonObject& record) {
        if (folderIds.contains(record.value("folderId").toString())) {
            caseIds.insert(record.value("id").toString());
            part->append(casesMember, record);
        }
    });
    forEach(notesMember, [&](const QJsonObject& note) {
        if (caseIds.contains(note.value("caseId").toString()))
            part->append(notesMember, note);
    });
    if (part->includesBazi)
        forEach(baziMember, [&](const QJsonObject& item) { part->append(baziMember, item); });
    if (part->includesTarot)
        forEach(tarotMember, [&](const QJsonObject& item) { part->append(tarotMember, item); });
    part->validate();
    return part;
}
