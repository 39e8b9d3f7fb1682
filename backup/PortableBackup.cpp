#include "backup/PortableBackup.h"
#include "backup/ExportFaults.h"
#include "platform/PathEntries.h"

#include "backup/AscendingIds.h"
#include "backup/BackupArchive.h"
#include "backup/BackupLimits.h"
#include "backup/BackupProgress.h"
#include "backup/LineReader.h"
#include "backup/OrderedSteps.h"
#include "store/PortableCase.h"
#include "backup/PortableImport.h"
#include "backup/PortableLine.h"
#include "backup/Sha256.h"
#include "store/PortableRecordCheck.h"
#include "store/TemporaryBackups.h"
#include "store/TextRules.h"

#include "engine/BaziRecordCodec.h"
#include "store/Preferences.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QHashFunctions>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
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
// The schema version every backup is written in.
constexpr int writtenSchemaVersion = 14;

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

// The longest line of a member, its line end included.
qint64 lineLimit(const QString& member, int schemaVersion)
{
    return backup::limits::longestLine(member, schemaVersion) + 1;
}

// The longest line an NDJSON member may hold under any schema version, its line end included:
// what extracting it may stage of one line before refusing the backup. The exact limit of the
// backup's version applies when the lines are read.
qint64 extractionLineLimit(const QString& name)
{
    return name == manifestName || name == settingsMember ? 0 : backup::limits::longestLineOfAnyVersion(name) + 1;
}

bool isCanonicalUtc(const QJsonValue& value)
{
    if (!value.isString())
        return false;
    const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    return time.isValid() && time.toUTC().toString(Qt::ISODateWithMs) == value.toString();
}

// The number of lines of the staged folders member that could be folder records (neither blank,
// nor over the limit, nor shorter than any folder record), whatever its manifest claims.
qint64 countFolderLines(const QString& path, qint64 limit, const BackupProgress* progress)
{
    QFile file(path);
    requireBackup(file.open(QIODevice::ReadOnly));
    backup::LineReader lines(file, limit);
    qint64 accepted = 0;
    QByteArray line;
    checkCancel(progress);
    while (lines.next(line)) {
        accepted += line.size() >= backup::limits::shortestFolderLine ? 1 : 0;
        checkCancel(progress);
    }
    requireBackup(file.error() == QFileDevice::NoError);
    return accepted;
}

// The whole file, refused unread when it is longer than limit.
QByteArray readWhole(const QString& path, qint64 limit)
{
    QFile file(path);
    requireBackup(file.open(QIODevice::ReadOnly));
    requireBackup(file.size() <= limit);
    const QByteArray bytes = file.readAll();
    requireBackup(bytes.size() == file.size());
    return bytes;
}

// Writes a staged file whole.
void writeWhole(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        backup::throwStagingWriteError();
}

// The id a record's id text names; the null id for a text not in record form.
QUuid keyOf(const QString& text)
{
    return backup::AscendingIds::parse(text);
}

// One eight-characters or tarot record as the rules across records need it: its id, its parent's
// and its kind, in 36 bytes whatever its texts (a backup may hold millions of them).
struct ItemLink {
    enum class Kind : quint8 { Other, Folder, Chart, Note, Group };
    QUuid id;
    QUuid parent;
    Kind kind = Kind::Other;
    bool hasParent = false;
};

ItemLink::Kind itemKind(const QJsonValue& kind)
{
    using Kind = ItemLink::Kind;
    const QString text = kind.toString();
    return text == QLatin1String("folder") ? Kind::Folder
           : text == QLatin1String("chart") ? Kind::Chart
           : text == QLatin1String("note")  ? Kind::Note
           : text == QLatin1String("group") ? Kind::Group
                                            : Kind::Other;
}

// Ids in the order of their texts (lower-case hexadecimal), which is the order of a member's lines.
bool beforeInText(const QUuid& a, const QUuid& b)
{
    return backup::AscendingIds::before(a, b);
}

// The per-record working tables of one validation.
struct CrossChecks {
    // The ids later members refer to, a case's folder and a note's case, as their 16 bytes (a
    // backup may hold millions); records are checked before they get here, so every such id is
    // a version-4 id in lower case, and they come in ascending order.
    backup::AscendingIds folderIds;
    backup::AscendingIds caseIds;
    // The folder names as hashes (with the process's random seed): a name whose hash is already
    // there is looked for among the earlier folders before it counts as a repeat.
    QSet<size_t> folderNameHashes;
    QMap<QString, QJsonObject> groups;
    QMap<QString, int> groupSizes;
    // The eight-characters and tarot records in file order, so in ascending order of their ids.
    std::deque<ItemLink> baziItems;
    std::deque<ItemLink> tarotItems;
};

void checkSettings(const QJsonObject& settings, int schemaVersion, const backup::AscendingIds& folderIds)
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
        requireBackup(id.isString() && folderIds.contains(keyOf(id.toString())) && !ordered.contains(id.toString()));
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
    if (version >= 6) {
        for (const QString& key : retiredSettingsKeys())
            requireBackup(!settings.contains(key));
    }
    requireBackup(!(schemaVersion == 7 && version != 5));
    requireBackup(!(schemaVersion < 9 && version == 7));
}

bool allowedParentPair(bool tarot, ItemLink::Kind kind, ItemLink::Kind parentKind)
{
    using Kind = ItemLink::Kind;
    switch (kind) {
    case Kind::Note:
        return parentKind == Kind::Chart;
    case Kind::Chart:
        return parentKind == Kind::Folder || (parentKind == Kind::Group && tarot);
    case Kind::Group:
        return parentKind == Kind::Folder;
    case Kind::Folder:
    case Kind::Other:
        break;
    }
    return false;
}

// A backup refused for one of its records: which one, what is wrong with it, and that nothing
// changed.
[[noreturn]] void refuseRecord(const QString& record, const QString& fault)
{
    throw std::runtime_error(
            QStringLiteral("备份中的%1%2，备份无法读取，原资料未改动").arg(record, fault).toUtf8().toStdString());
}

// Every record of a member with a parent has one of an allowed kind in the same member; counted
// record by record, so that a cancel stops it. The first that has not is named.
void checkItemParents(const std::deque<ItemLink>& items, bool tarot, BackupProgress* progress)
{
    const auto named = [tarot](const ItemLink& item) {
        return (tarot ? QStringLiteral("塔罗记录（%1）") : QStringLiteral("八字记录（%1）"))
                .arg(item.id.toString(QUuid::WithoutBraces));
    };
    auto parent = items.end();  // the last one found: a member's records mostly share a few
    for (const ItemLink& item : items) {
        advanceBytes(progress, 1);
        if (!item.hasParent)
            continue;
        if (parent == items.end() || parent->id != item.parent) {
            parent = std::lower_bound(items.begin(), items.end(), item.parent,
                                      [](const ItemLink& link, const QUuid& id) { return beforeInText(link.id, id); });
            if (parent == items.end() || parent->id != item.parent)
                refuseRecord(named(item), QStringLiteral("所属的上级记录不存在"));
        }
        if (parent->id == item.id)
            refuseRecord(named(item), QStringLiteral("所属的上级记录是它自己"));
        if (!allowedParentPair(tarot, item.kind, parent->kind))
            refuseRecord(named(item), QStringLiteral("所属的上级记录类型不对"));
    }
}

// The text append writes for a record (without its line end): cases and eight-characters charts
// compacted.
QByteArray lineText(const QString& member, const QJsonObject& record)
{
    if (member == casesMember)
        return backup::compactJson(backup::compactPortableCase(record));
    if (member == baziMember)
        return backup::compactJson(engine::compactBaziRecord(record));
    return backup::compactJson(record);
}

} // namespace

PortableBackup::PortableBackup()
{
    if (!staging.isValid())
        backup::throwStagingWriteError();
}

QString PortableBackup::entryPath(const QString& name) const
{
    requireBackup(name == manifestName || backup::portableMemberNames().contains(name));
    return staging.path() + QLatin1Char('/') + name;
}

void PortableBackup::appendLine(const QString& member, const QJsonObject& line)
{
    Appender appender(*this, member);
    appender.add(backup::compactJson(line));
    appender.finish();
}

void PortableBackup::append(const QString& member, const QJsonObject& record)
{
    requireBackup(backup::portableMemberNames().contains(member) && member != settingsMember);
    validated = false;
    const QByteArray text = lineText(member, record);
    Appender appender(*this, member);
    appender.add(text);
    appender.finish();
}

void PortableBackup::readLines(const QString& member, const std::function<void(QByteArray)>& callback) const
{
    if (!members.contains(member))
        return;
    QFile file(entryPath(member));
    requireBackup(file.open(QIODevice::ReadOnly));
    backup::LineReader lines(file, lineLimit(member, linesVersion()));
    QByteArray line;
    while (lines.next(line)) {
        if (line.endsWith('\r'))
            line.chop(1);
        requireBackup(!line.isEmpty());
        callback(std::move(line));
    }
    requireBackup(file.error() == QFileDevice::NoError);
}

int PortableBackup::linesVersion() const
{
    return std::min(schemaVersion, lineSchemaVersion);
}

bool PortableBackup::fitsLine(const QString& member, const QByteArray& text) const
{
    return !text.isEmpty() && text.size() < lineLimit(member, linesVersion());
}

bool PortableBackup::fitsWrittenLine(const QString& member, const QByteArray& text)
{
    return !text.isEmpty() && text.size() < lineLimit(member, writtenSchemaVersion);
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


void PortableBackup::forEachLine(const QString& member, qsizetype group, const std::function<void(Line&)>& work,
                                 const std::function<void(Line&)>& take, const QString& companion) const
{
    // Lines under way are bounded by their size too, so that long lines cost bounded memory.
    backup::OrderedSteps<Line> steps(work, take, [](const Line& line) { return qint64(line.text.size()); });
    QFile companionFile(companion);
    requireBackup(companion.isEmpty() || companionFile.open(QIODevice::ReadOnly));
    std::optional<backup::LineReader> companionLines;
    if (companionFile.isOpen())
        companionLines.emplace(companionFile, 0);
    // A reading fault comes after every fault of the groups before it.
    steps.feedInGroups(group, [&](const std::function<void(Line&&)>& hand) {
        QByteArray payload;
        readLines(member, [&](QByteArray text) {
            Line line;
            line.text = std::move(text);
            if (companionLines && companionLines->next(payload))
                line.payload = QString::fromUtf8(payload);
            hand(std::move(line));
        });
    });
}

QString PortableBackup::preparedCasesPath() const
{
    return casesPrepared && stillValid() ? staging.path() + QStringLiteral("/cases.prepared") : QString();
}

void PortableBackup::forEach(const QString& member, const std::function<void(QJsonObject)>& callback) const
{
    forEachLine(
        member, 1, [&](Line& line) { line.record = decodeLine(member, line.text); },
        [&](Line& line) {
            if (progress)
                progress->step();
            callback(std::move(line.record));
        });
}

PortableBackup::Appender::Appender(PortableBackup& backup, const QString& member) : file(backup.entryPath(member))
{
    requireBackup(backup::portableMemberNames().contains(member) && member != settingsMember);
    backup.validated = false;
    backup.recordsChecked = false;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        backup::throwStagingWriteError();
    if (!backup.members.contains(member))
        backup.members.append(member);
}

void PortableBackup::Appender::add(const QByteArray& bytes)
{
    if (file.write(bytes) != bytes.size() || file.write("\n", 1) != 1)
        backup::throwStagingWriteError();
}

void PortableBackup::Appender::finish()
{
    if (!file.flush())
        backup::throwStagingWriteError();
}

const QStringList& retiredSettingsKeys()
{
    static const QStringList keys{QStringLiteral("oneShakeEnabled"), QStringLiteral("androidAppTextScaleMode")};
    return keys;
}

QJsonObject withoutRetiredSettings(QJsonObject settings)
{
    for (const QString& key : retiredSettingsKeys())
        settings.remove(key);
    return settings;
}

QJsonObject memberFileInfo(const QString& path, qint64 records, BackupProgress* progress)
{
    QFile file(path);
    requireBackup(file.open(QIODevice::ReadOnly));
    backup::Sha256 hash;
    QByteArray chunk(65536, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(chunk.data(), chunk.size());
        requireBackup(read >= 0);
        if (read == 0)
            break;
        hash.add(chunk.constData(), read);
        advanceBytes(progress, read);
    }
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

namespace {

// The version keys of a case as its expansion has them, read from its line as it is: a compact
// line leaves out those its snapshot holds.
QJsonObject caseVersions(const QJsonObject& record)
{
    if (!record.contains("_recordFormat"))
        return record;
    const QJsonObject snapshot = record.value("resultSnapshot").toObject();
    QJsonObject versions;
    for (const char* key : containedVersionKeys) {
        const QJsonValue value = record.contains(key) ? record.value(key) : snapshot.value(key);
        if (!value.isUndefined())
            versions.insert(QLatin1String(key), value);
    }
    return versions;
}

} // namespace

struct PortableBackup::Checking::State {
    CrossChecks checks;
    QSet<QString> checked;
    QString previous;

    // Whether one of the first `count` folders of the backup bears this name (read again from
    // the file: it only happens when the name's hash was met before).
    static bool earlierFolderNamed(const PortableBackup& backup, const QString& name, qsizetype count)
    {
        qsizetype read = 0;
        bool found = false;
        backup.readLines(foldersMember, [&](const QByteArray& text) {
            if (!found && read++ < count)
                found = backup.readLine(text).value("name").toString() == name;
        });
        return found;
    }

    void crossCheck(PortableBackup& backup, const QString& member, const QJsonObject& record)
    {
        const QString id = record.value("id").toString();
        // Ids ascend strictly within a member, so none repeats.
        requireBackup(previous.isEmpty() || id > previous);
        previous = id;
        backup.recordCounts[member] += 1;
        if (member == foldersMember) {
            requireBackup(checks.folderIds.append(keyOf(id)));
            const QString name = record.value("name").toString();
            const size_t hash = qHash(name, QHashSeed::globalSeed());
            if (checks.folderNameHashes.contains(hash))
                requireBackup(!earlierFolderNamed(backup, name, checks.folderIds.size() - 1));
            checks.folderNameHashes.insert(hash);
        } else if (member == casesMember) {
            requireBackup(checks.caseIds.append(keyOf(id)));
            const QString folderId = record.value("folderId").toString();
            requireBackup(checks.folderIds.contains(keyOf(folderId)));
            const QJsonObject group = record.value("caseGroup").toObject();
            if (!group.isEmpty()) {
                const QString groupId = group.value("id").toString();
                QJsonObject copy = group;
                copy.insert("folderId", folderId);
                if (checks.groups.contains(groupId) && checks.groups.value(groupId) != copy) {
                    const QString named = QStringLiteral("卦例组「%1」").arg(quotedText(group.value("name").toString()));
                    refuseRecord(named, checks.groups.value(groupId).value("folderId") != copy.value("folderId")
                                                ? QStringLiteral("的卦例分在不同的分类中")
                                                : QStringLiteral("在它的各条卦例中记录不一致"));
                }
                checks.groups.insert(groupId, copy);
                checks.groupSizes[groupId] += 1;
            }
            collectContainedVersions(backup.containedVersions, caseVersions(record));
        } else if (member == notesMember) {
            requireBackup(checks.caseIds.contains(keyOf(record.value("caseId").toString())));
        } else {
            ItemLink link{keyOf(id), {}, itemKind(record.value("kind")), false};
            const QJsonValue parent = record.value("parentId");
            if (!parent.isUndefined() && !parent.isNull()) {
                link.parent = keyOf(parent.toString());
                link.hasParent = true;
            }
            (member == tarotMember ? checks.tarotItems : checks.baziItems).push_back(link);
        }
    }
};

PortableBackup::Checking::Checking(PortableBackup& backup, const QString& member)
    : backup(backup), member(member), state(std::make_unique<State>())
{
    backup.validated = false;
    // A part whose records were checked keeps the payloads its cut brought along.
    backup.casesPrepared = backup.casesPrepared && backup.recordsChecked;
    backup.recordCounts.clear();
    backup.containedVersions = QJsonObject();
    for (const char* key : containedVersionKeys)
        backup.containedVersions.insert(QLatin1String(key) + QLatin1Char('s'), QJsonArray());
    for (const QString& name : std::as_const(backup.members)) {
        if (name == member)
            break;
        checkMember(name);
    }
    state->previous.clear();
}

PortableBackup::Checking::~Checking() = default;

void PortableBackup::Checking::add(const QJsonObject& record)
{
    if (backup.progress)
        backup.progress->step();
    state->crossCheck(backup, member, record);
}

void PortableBackup::Checking::checkMember(const QString& name)
{
    if (name == settingsMember || state->checked.contains(name))
        return;
    state->checked.insert(name);
    if (name == member) {
        if (!backup.recordCounts.contains(name))
            backup.recordCounts.insert(name, 0);
        return;
    }
    state->previous.clear();
    // Records are decoded and checked on their own on worker threads (a case recomputes its
    // chart); the rules across records then run in file order, so the first fault in the file is
    // the one reported. Lines are read 512 at a time, each group before its checks. Each case's
    // workspace payload is made ready for an import on the way.
    const bool cases = name == casesMember;
    // Records checked on their own before are only read for the rules across records; the payloads
    // made ready for them, if any, stay.
    const bool checkRecords = !backup.recordsChecked;
    // A payload file that cannot be written only means the import makes the payloads itself.
    QFile prepared(backup.staging.path() + QStringLiteral("/cases.prepared"));
    bool preparing = cases && checkRecords && prepared.open(QIODevice::WriteOnly | QIODevice::Truncate);
    backup.forEachLine(
        name, 512,
        [&](Line& line) {
            const QJsonObject read = backup.readLine(line.text);
            if (!checkRecords) {
                line.record = read;
                return;
            }
            line.record = cases ? backup::expandPortableCase(read) : read;
            try {
                // A compact case line without plate texts got them from its snapshot a moment ago.
                if (cases && read.contains("_recordFormat") && !read.contains("traditionalPlateText")
                    && !read.contains("accessibilityPlateText"))
                    backup::validateFreshPortableCase(line.record);
                else
                    backup::validatePortableRecord(name, line.record);
            } catch (const std::invalid_argument&) {
                // The text rules speak of a text being typed; the reader names the record it is in.
                throw std::runtime_error(backup::readFaultText(name, line.record).toStdString());
            }
            if (!cases)
                return;
            try {
                line.payload = storedCasePayload(line.record, read);
            } catch (const std::exception&) {
                line.payload.clear();
            }
        },
        [&](Line& line) {
            if (backup.progress)
                backup.progress->step();
            state->crossCheck(backup, name, line.record);
            if (backup.checkedRecords)
                backup.checkedRecords(name, line.record);
            if (preparing) {
                const QByteArray text = line.payload.toUtf8() + '\n';
                preparing = prepared.write(text) == text.size();
            }
        });
    if (cases && checkRecords)
        backup.casesPrepared = preparing && prepared.flush();
    if (!backup.recordCounts.contains(name))
        backup.recordCounts.insert(name, 0);
}

void PortableBackup::Checking::finish()
{
    for (const QString& name : std::as_const(backup.members))
        checkMember(name);
    const CrossChecks& checks = state->checks;
    BackupProgress* const progress = backup.progress;
    beginPhase(progress, BackupProgress::Phase::Links,
               qint64(checks.groupSizes.size() + checks.baziItems.size() + checks.tarotItems.size()));
    for (const int size : std::as_const(checks.groupSizes)) {
        advanceBytes(progress, 1);
        requireBackup(size >= 2);
    }
    checkItemParents(checks.baziItems, false, progress);
    checkItemParents(checks.tarotItems, true, progress);
    checkSettings(backup.settings, backup.schemaVersion, checks.folderIds);
    checkCancel(progress);
    backup.recordCounts.insert(settingsMember, 1);
    backup.validated = true;
    backup.validatedSettings = backup.settings;
    backup.validatedMembers = backup.members;
}

void PortableBackup::validate()
{
    Checking checking(*this, QString());
    checking.finish();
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
    try {
        readFile(path);
    } catch (...) {
        backup::rethrowWithUserText();
    }
}

void PortableBackup::readFile(const QString& path)
{
    requireBackup(members.isEmpty());
    QFile archive(path);
    requireBackup(platform::openRegularFile(archive, QIODevice::ReadOnly));
    const QList<backup::ArchiveEntry> entries = backup::readArchiveDirectory(archive);
    qint64 packed = 0;
    for (const backup::ArchiveEntry& entry : entries)
        packed += entry.compressedSize;
    beginPhase(progress, BackupProgress::Phase::Unpacking, packed);
    for (const backup::ArchiveEntry& entry : entries) {
        backup::extractArchiveEntry(archive, entry, entryPath(entry.name), progress, extractionLineLimit(entry.name));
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
    lineSchemaVersion = schemaVersion;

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

    qint64 staged = 0;
    for (const QString& member : std::as_const(members))
        staged += QFileInfo(entryPath(member)).size();
    beginPhase(progress, BackupProgress::Phase::Hashing, staged);
    for (const QString& member : std::as_const(members)) {
        const QJsonObject info = memberFileInfo(entryPath(member), 0, progress);
        const QJsonObject claimed = files.value(member).toObject();
        requireBackup(claimed.value("bytes") == info.value("bytes") && claimed.value("sha256") == info.value("sha256"));
        const QJsonValue records = claimed.value("records");
        requireBackup(isWholeNumber(records) && records.toDouble() >= 0
                      && records.toDouble() <= backup::limits::unpackedBytes);
        recordCounts.insert(member, qint64(records.toDouble()));
    }
    // The size cap of the settings follows the folders really staged, never the manifest's claim,
    // and only the lines that could be folders; it is tested before anything of the settings is
    // parsed. Past what every backup may use, the values the settings hold are counted too, so
    // that however many lines the folders member holds, reading the settings costs memory in
    // proportion to the folders.
    beginPhase(progress, BackupProgress::Phase::Settings);
    requireBackup(recordCounts.value(settingsMember) == 1);
    const qint64 folders = countFolderLines(entryPath(foldersMember), lineLimit(foldersMember, schemaVersion), progress);
    const QByteArray settingsText = readWhole(entryPath(settingsMember), backup::limits::settingsBytes(folders));
    requireBackup(backup::limits::settingsFit(settingsText, folders));
    checkCancel(progress);
    settings = backup::parsePortableLine(settingsText);
    checkCancel(progress);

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
    // A cancel that came during the last checks still counts: the read did not finish.
    checkCancel(progress);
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
            if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
                backup::throwStagingWriteError();
            if (unchanged && !recordCounts.contains(member))
                recordCounts.insert(member, 0);
        }
    }
    // A backup checked since its last change is not checked again; members that only now
    // appear are empty.
    if (!unchanged)
        validate();
    // Nothing is written that the read would refuse.
    requireWritable();
    qint64 staged = 0;
    for (const QString& member : std::as_const(members))
        staged += QFileInfo(entryPath(member)).size();
    beginPhase(progress, BackupProgress::Phase::Hashing, staged);
    QJsonObject files;
    for (const QString& member : std::as_const(members))
        files.insert(member, memberFileInfo(entryPath(member), recordCounts.value(member), progress));
    const QByteArray manifestText = backup::compactJson(manifestOf(files));
    requireBackup(staged + manifestText.size() <= backup::limits::unpackedBytes
                  && manifestText.size() <= backup::limits::manifestBytes);
    writeWhole(entryPath(manifestName), manifestText);
    refuseRegistryName(path);
    beginPhase(progress, BackupProgress::Phase::Packing, staged + manifestText.size());
    backup::writeArchive(path, staging.path(), QStringList{manifestName} + members, progress);
    registerUserExport(path);
}

QJsonObject PortableBackup::manifestOf(const QJsonObject& files) const
{
    return QJsonObject{
        {"format", "com.pelorin.backup"},
        {"formatVersion", 2},
        {"schemaVersion", writtenSchemaVersion},
        {"exportedAtUtc", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {"appVersion", "Windows preview"},
        {"currentEngineVersion", "1.1.0"},
        {"containedVersions", containedVersions},
        {"files", files},
    };
}

void PortableBackup::requireWritable() const
{
    backup::limits::WrittenSizes sizes;
    sizes.settings = backup::compactJson(settings);
    sizes.folders = recordCounts.value(foldersMember);
    // The manifest as write() makes it: every hash is 64 hexadecimal digits, so a stand-in
    // gives its length.
    QJsonObject files;
    for (const QString& member : backup::portableMemberNames()) {
        const qint64 bytes = member == settingsMember ? sizes.settings.size()
                             : members.contains(member) ? QFileInfo(entryPath(member)).size()
                                                        : 0;
        sizes.members += bytes;
        files.insert(member, QJsonObject{{"bytes", bytes},
                                         {"sha256", QString(64, u'0')},
                                         {"records", member == settingsMember ? 1 : recordCounts.value(member)}});
    }
    sizes.manifest = backup::compactJson(manifestOf(files)).size();
    backup::limits::requireWritable(sizes);
    // A part cut out of an older backup may hold case lines longer than the version written.
    if (linesVersion() >= writtenSchemaVersion)
        return;
    for (const QString& member : std::as_const(members)) {
        if (member == settingsMember || lineLimit(member, linesVersion()) <= lineLimit(member, writtenSchemaVersion))
            continue;
        QFile file(entryPath(member));
        requireBackup(file.open(QIODevice::ReadOnly));
        backup::LineReader lines(file, 0);
        QByteArray line;
        while (lines.next(line)) {
            if (line.size() >= lineLimit(member, writtenSchemaVersion))
                throw std::runtime_error(backup::limits::lineTooLongText(member).toStdString());
        }
    }
}

std::unique_ptr<PortableBackup> PortableBackup::selected(const QSet<QString>& folderIds, bool includeBazi,
                                                         bool includeApplicationSettings, bool includeTarot) const
{
    return selected([&folderIds](QStringView id) { return folderIds.contains(id.toString()); }, !folderIds.isEmpty(),
                    includeBazi, includeApplicationSettings, includeTarot);
}

std::unique_ptr<PortableBackup> PortableBackup::selected(const std::function<bool(QStringView)>& folderChosen,
                                                         bool anyFolder, bool includeBazi,
                                                         bool includeApplicationSettings, bool includeTarot) const
{
    for (const auto& [chosen, message] : exportFaults) {
        if (folderChosen(chosen) || (chosen == baziMember && includeBazi) || (chosen == tarotMember && includeTarot))
            throw std::runtime_error(message.toStdString());
    }
    auto part = std::make_unique<PortableBackup>();
    part->progress = progress;
    // The part holds the lines of this backup: they keep the lengths its version allows.
    part->lineSchemaVersion = linesVersion();
    part->includesLibrary = anyFolder;
    part->includesBazi = includeBazi && members.contains(baziMember);
    part->includesTarot = includeTarot && members.contains(tarotMember);
    part->settings = settings;
    QJsonArray order;
    for (const QJsonValue& id : settings.value("folderOrder").toArray()) {
        if (folderChosen(id.toString()))
            order.append(id.toString());
    }
    part->settings.insert("folderOrder", order);
    if (!includeApplicationSettings) {
        part->settings = QJsonObject{{"settingsSchemaVersion", 7},
                                     {"applicationSettingsIncluded", false},
                                     {"folderOrder", order},
                                     {"updatedAtUtc", settings.value("updatedAtUtc")}};
    }
    // The kept cases, in ascending order as they come (a backup may hold millions).
    backup::AscendingIds caseIds;
    // Records checked on their own (each line made by this program's export from a record that
    // passed, or read and checked) keep their lines as they are, and the payloads made ready for
    // the import come along. Any others are written out again on the worker that decoded them.
    const bool checked = recordsChecked || stillValid();
    const QString payloads = checked ? preparedCasesPath() : QString();
    std::optional<QFile> prepared;
    if (!payloads.isEmpty()) {
        prepared.emplace(part->staging.path() + QStringLiteral("/cases.prepared"));
        if (!prepared->open(QIODevice::WriteOnly | QIODevice::Truncate))
            prepared.reset();
    }
    const auto copy = [&](const QString& member, const std::function<bool(const QJsonObject&)>& wanted) {
        std::optional<Appender> appender;
        const bool withPayloads = prepared && member == casesMember;
        forEachLine(
            member, 1,
            [&](Line& line) {
                line.record = checked ? readLine(line.text) : decodeLine(member, line.text);
                line.keep = wanted(line.record);
                if (line.keep)
                    line.bytes = checked ? std::move(line.text) : lineText(member, line.record);
            },
            [&](Line& line) {
                if (progress)
                    progress->step();
                if (!line.keep)
                    return;
                if (member == casesMember)
                    requireBackup(caseIds.append(keyOf(line.record.value("id").toString())));
                if (!appender)
                    appender.emplace(*part, member);
                appender->add(line.bytes);
                if (withPayloads && prepared) {
                    const QByteArray text = line.payload.toUtf8() + '\n';
                    if (line.payload.isEmpty() || prepared->write(text) != text.size())
                        prepared.reset();
                }
            },
            withPayloads ? payloads : QString());
        if (appender)
            appender->finish();
    };
    copy(foldersMember, [&](const QJsonObject& folder) { return folderChosen(folder.value("id").toString()); });
    copy(casesMember, [&](const QJsonObject& record) { return folderChosen(record.value("folderId").toString()); });
    copy(notesMember, [&](const QJsonObject& note) { return caseIds.contains(keyOf(note.value("caseId").toString())); });
    if (part->includesBazi)
        copy(baziMember, [](const QJsonObject&) { return true; });
    if (part->includesTarot)
        copy(tarotMember, [](const QJsonObject&) { return true; });
    part->recordsChecked = checked;
    part->casesPrepared = prepared && prepared->flush();
    part->validate();
    return part;
}
