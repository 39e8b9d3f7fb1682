#include "backup/PortableExport.h"

#include "backup/AscendingIds.h"
#include "backup/BackupArchive.h"
#include "backup/BackupProgress.h"
#include "backup/ExportFaults.h"
#include "backup/LineReader.h"
#include "backup/OrderedSteps.h"
#include "backup/PortableBackup.h"
#include "store/PortableCase.h"
#include "backup/PortableImport.h"
#include "backup/PortableLine.h"
#include "store/PortableRecordCheck.h"

#include "engine/BaziRecordCodec.h"
#include "engine/SnapshotCodec.h"
#include "store/BoundedRead.h"
#include "store/FolderOrder.h"
#include "store/Preferences.h"
#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/StoredSettings.h"
#include "store/TextRules.h"
#include "store/VerificationStatus.h"

#include <QCryptographicHash>
#include <QFile>
#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <stdexcept>
#include <vector>

namespace {

// The stored text as the record format wants it: CR LF as LF, no white space at the ends, and
// for single-line fields no line breaks at all.
QString normalText(const QString& text, bool singleLine)
{
    QString normal = text;
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (singleLine) {
        normal.replace(u'\n', u' ');
        normal.replace(u'\r', u' ');
    }
    return trimmedText(normal);
}

void normalise(QJsonObject& object, const char* key, bool singleLine)
{
    if (object.value(key).isString())
        object.insert(key, normalText(object.value(key).toString(), singleLine));
}

// A time as the backup writes it (yyyy-MM-ddTHH:mm:ss.zzzZ) for any ISO 8601 date and time the
// store takes (milliseconds optional, any zone; without a zone it is UTC). Anything else stays as
// it is, for the check to name.
QString portableTime(const QString& text)
{
    if (backup::readCanonicalTime(text, "0000-00-00T00:00:00.000Z"))
        return text;
    static const QRegularExpression zoned(QStringLiteral("(Z|[+-]\\d\\d(:?\\d\\d)?)$"));
    const qsizetype split = text.indexOf(u'T');
    if (split < 0)
        return text;
    const bool hasZone = zoned.match(text.mid(split + 1)).hasMatch();
    const QDateTime time = QDateTime::fromString(hasZone ? text : text + u'Z', Qt::ISODateWithMs);
    return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : text;
}

void normaliseTime(QJsonObject& object, const char* key)
{
    if (object.value(key).isString())
        object.insert(key, portableTime(object.value(key).toString()));
}

// The settings row as the program reads it, member by member: the members that read and that a
// backup's settings line can hold (a member nested beyond its reader's depth cannot). repaired
// tells whether the row held anything else.
QJsonObject storedSettings(Store& store, bool& stored, bool& repaired)
{
    const std::optional<ObjectMembers> row = readStoredSettings(store);
    stored = row.has_value();
    repaired = row && !row->whole;
    const QJsonObject members = row ? row->members : QJsonObject();
    QJsonObject settings;
    for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
        try {
            backup::checkPortableLineText(backup::compactJson(QJsonObject{{it.key(), it.value()}}));
            settings.insert(it.key(), it.value());
        } catch (const std::exception&) {
            repaired = true;
        }
    }
    return settings;
}

// The settings a backup carries: the stored row with the preferences in force (a value the
// program cannot use reads as its default there, and so it is written), the settings version this
// program writes and a time the check takes. The keys only an older settings version may hold are
// left out. repaired tells whether the row held something that could not be written as stored.
QJsonObject settingsToExport(Store& store, bool& repaired)
{
    bool stored = false;
    QJsonObject settings = storedSettings(store, stored, repaired);
    if (stored && settings.value("applicationSettingsIncluded") == QJsonValue(false)) {
        QJsonObject bare{{"applicationSettingsIncluded", false}};
        if (settings.contains("updatedAtUtc"))
            bare.insert("updatedAtUtc", settings.value("updatedAtUtc"));
        settings = bare;
    } else {
        const QJsonObject preferences = store.preferences();
        for (auto it = preferences.constBegin(); it != preferences.constEnd(); ++it) {
            repaired = repaired || (settings.contains(it.key()) && !isValidPreference(it.key(), settings.value(it.key())));
            settings.insert(it.key(), it.value());
        }
        settings.insert("applicationSettingsIncluded", true);
    }
    settings = withoutRetiredSettings(settings);
    settings.insert("settingsSchemaVersion", 7);
    const QString updated = portableTime(settings.value("updatedAtUtc").toString());
    if (backup::readCanonicalTime(updated, "0000-00-00T00:00:00.000Z")) {
        settings.insert("updatedAtUtc", updated);
    } else {
        repaired = repaired || settings.contains("updatedAtUtc");
        settings.insert("updatedAtUtc", "1970-01-01T00:00:00.000Z");
    }
    return settings;
}

// The time a backup writes for a time that does not read and has no partner that does (a group's
// time is written so already).
const QString kEpochTime = QStringLiteral("1970-01-01T00:00:00.000Z");

bool readsAsTime(const QJsonValue& value)
{
    try {
        backup::checkPortableTime(value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A record's pair of times as a backup holds them: each in the form the backup writes; one that
// reads as no time the backup holds takes its partner's, or fallback; a change time before the
// save time is raised to it (a backup refuses a record changed before it was saved). The times
// are the record's, but never a reason to leave the rest of it out. Returns whether they changed.
bool holdableTimes(QJsonObject& record, const char* createdKey, const char* updatedKey, const QString& fallback)
{
    normaliseTime(record, createdKey);
    normaliseTime(record, updatedKey);
    const QJsonValue created = record.value(QLatin1String(createdKey));
    const QJsonValue updated = record.value(QLatin1String(updatedKey));
    const bool createdReads = readsAsTime(created);
    const bool updatedReads = readsAsTime(updated);
    QJsonValue savedAt = createdReads ? created : updatedReads ? updated : QJsonValue(fallback);
    QJsonValue changedAt = updatedReads ? updated : savedAt;
    if (backup::checkPortableTime(changedAt) < backup::checkPortableTime(savedAt))
        changedAt = savedAt;
    record.insert(QLatin1String(createdKey), savedAt);
    record.insert(QLatin1String(updatedKey), changedAt);
    return savedAt != created || changedAt != updated;
}

// A text member stored as another kind of value (a number, a list: another tool's doing) as the
// text it writes; null and a missing member stay absent. Returns whether it changed.
bool asText(QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isString() || value.isNull() || value.isUndefined())
        return false;
    // The value's own JSON text: {"v":<value>} without its frame.
    object.insert(QLatin1String(key), QString::fromUtf8(backup::compactJson(QJsonObject{{"v", value}})).mid(5).chopped(1));
    return true;
}

// What the user can do about a record left out for this reason: a text over its rules can be
// edited; a record whose id or chart no longer reads cannot.
QString remedyFor(const QString& reason, bool note)
{
    static const char* const editable[] = {"不能超过", "不能为空", "首尾有空白", "不能换行", "控制字符", "含有",
                                           "内容超出备份一行的长度", "缺失"};
    for (const char* mark : editable) {
        if (reason.contains(QString::fromUtf8(mark)))
            return note ? QStringLiteral("；可在卦例中修改这条批注后再备份") : QStringLiteral("；可在程序中修改这条卦例的文字后再备份");
    }
    return {};
}

// Why a line made of a record cannot be read back as a line of its member; empty when it can.
QString lineFault(const PortableBackup& backup, const QString& member, const QByteArray& line)
{
    if (!backup.fitsLine(member, line))
        return QStringLiteral("内容超出备份一行的长度");
    try {
        backup::checkPortableLineText(line);
    } catch (const std::exception&) {
        return QStringLiteral("含有无法写入备份的文字");
    }
    return {};
}

// Writes the line of a record that is not a case when it passes its own check and reads back;
// returns why it was not written (empty when it was).
QString put(PortableBackup& backup, std::optional<PortableBackup::Appender>& appender, const QString& member,
            const QJsonObject& record)
{
    QString reason = backup::exportFaultReason(member, record);
    QByteArray line;
    try {
        line = backup::compactJson(member == QLatin1String("bazi.ndjson") ? engine::compactBaziRecord(record) : record);
    } catch (const std::exception&) {
        if (reason.isEmpty())
            reason = QStringLiteral("资料无效");
    }
    if (reason.isEmpty() && !line.isEmpty())
        reason = lineFault(backup, member, line);
    if (!reason.isEmpty())
        return reason;
    if (!appender)
        appender.emplace(backup, member);
    appender->add(line);
    return {};
}

// After a failed check of the whole backup: the first record that fails on its own is named.
void nameFailingRecord(const PortableBackup& backup)
{
    for (const QString& member : backup.members) {
        if (member == QLatin1String("settings.json"))
            continue;
        backup.forEach(member, [&](const QJsonObject& record) {
            const QString reason = backup::exportFaultReason(member, record);
            if (!reason.isEmpty())
                throw std::runtime_error(backup::exportFaultText(member, record, reason).toUtf8().toStdString());
        });
    }
}

const QString foldersMember = QStringLiteral("folders.ndjson");
const QString casesMember = QStringLiteral("cases.ndjson");
const QString notesMember = QStringLiteral("notes.ndjson");
const QString settingsMember = QStringLiteral("settings.json");

// The compact line of a record that is not a case; throws when the record cannot be compacted.
QByteArray recordLine(const QString& member, const QJsonObject& record)
{
    return backup::compactJson(member == QLatin1String("bazi.ndjson") ? engine::compactBaziRecord(record) : record);
}

// The eight-characters or tarot records of a member as the export meets them (in ascending order
// of their ids), with their kinds and the parents they name: which of them a backup's rules across
// records refuse where they stand (a parent the member does not hold, the record itself, or one
// of a kind it cannot hang under).
class ItemParents {
public:
    // Unread: the record does not read; what hangs under it is left out with it, not for its kind.
    enum class Kind : quint8 { Other, Folder, Chart, Note, Group, Unread };

    explicit ItemParents(bool tarot) : tarot(tarot) {}

    void seen(const QString& id, const std::optional<QJsonObject>& item)
    {
        const QUuid key = backup::AscendingIds::parse(id);
        kinds.insert(key, item ? kindOf(item->value("kind")) : Kind::Unread);
        const QJsonValue parent = item ? item->value("parentId") : QJsonValue();
        if (parent.isString())
            links.emplace_back(key, backup::AscendingIds::parse(parent.toString()));
    }

    // The ids of the records that cannot stand under their parent and why, in ascending order.
    QList<std::pair<QString, QString>> misplaced() const
    {
        QList<std::pair<QString, QString>> found;
        for (const auto& [id, parent] : links) {
            if (id.isNull())
                continue;
            QString reason;
            if (parent.isNull() || !kinds.contains(parent))
                reason = QStringLiteral("所属的上级记录已不存在");
            else if (parent == id)
                reason = QStringLiteral("所属的上级记录是它自己");
            else if (kinds.value(parent) != Kind::Unread && !allowedUnder(kinds.value(id), kinds.value(parent)))
                reason = QStringLiteral("所属的上级记录类型不对");
            if (!reason.isEmpty())
                found.append({id.toString(QUuid::WithoutBraces), reason});
        }
        return found;
    }

private:
    static Kind kindOf(const QJsonValue& kind)
    {
        const QString text = kind.toString();
        return text == QLatin1String("folder") ? Kind::Folder
               : text == QLatin1String("chart") ? Kind::Chart
               : text == QLatin1String("note")  ? Kind::Note
               : text == QLatin1String("group") ? Kind::Group
                                                : Kind::Other;
    }

    // What a record of each kind may hang under, as a backup's read takes it.
    bool allowedUnder(Kind kind, Kind parent) const
    {
        switch (kind) {
        case Kind::Note:
            return parent == Kind::Chart;
        case Kind::Chart:
            return parent == Kind::Folder || (parent == Kind::Group && tarot);
        case Kind::Group:
            return parent == Kind::Folder;
        case Kind::Folder:
        case Kind::Other:
        case Kind::Unread:
            break;
        }
        return false;
    }

    const bool tarot;
    QHash<QUuid, Kind> kinds;
    std::vector<std::pair<QUuid, QUuid>> links;
};

// One export of the whole workspace: its working state and its steps, in the order run() takes
// them. The store is read on the calling thread.
class Export {
public:
    Export(Store& store, BackupProgress* progress, bool checkWhole, QList<ExportNote>* notes)
        : store(store), progress(progress), checkWhole(checkWhole), notes(notes),
          backup(std::make_unique<PortableBackup>())
    {
        backup->progress = progress;
    }

    std::unique_ptr<PortableBackup> run()
    {
        if (!store.flushEdits())
            throw std::runtime_error(store.lastError().toUtf8().toStdString());
        writeSettings();
        writeFolders();
        writeCases();
        ungroupRemainingCases();
        writeNotes();
        writeItems(QStringLiteral("bazi.ndjson"));
        if (withTarot)
            writeItems(QStringLiteral("tarot.ndjson"));
        tellTimesWritten();
        if (checkWhole)
            finishCheck();
        // Every line written passed its record's own check.
        backup->recordsChecked = !checkWhole;
        return std::move(backup);
    }

private:
    // One case on its way: read here, converted on a worker thread, written here in id order.
    struct Case {
        QString folder;
        QJsonObject payload;
        QJsonObject group;
        QString groupUpdated;
        int groupMembers = 0;
        // The group's time did not read, or is before 1970, which a backup's group cannot hold: the
        // group is written with the time 0.
        bool groupTimeUnread = false;
        bool groupTimeEarly = false;
        QJsonObject record;
        QByteArray line;
        QString fault;
        // The case has no line a backup could read (its texts, stored by an older version or
        // another device, make it longer than a case line may be).
        bool tooLong = false;
        // The keys of another version left out so that the case fits its line.
        QStringList extrasDropped;
        // Its times were written otherwise than stored (see holdableTimes).
        bool timesChanged = false;
        // What else was written otherwise than stored, in the user's words ("所问何事不是文字").
        QStringList written;
    };

    void note(const QString& choice, const QString& text)
    {
        if (notes)
            notes->append({choice, text});
    }

    // A settings row that does not read (or holds values the program cannot use) never stops an
    // export: the settings the program works with are written, as the settings window shows them.
    void writeSettings()
    {
        bool repaired = false;
        backup->settings = settingsToExport(store, repaired);
        if (repaired && backup->settings.value("applicationSettingsIncluded") != QJsonValue(false))
            note(settingsMember, QStringLiteral("本机的设置记录有无法读取的内容，备份中写入的是程序正在使用的设置"
                                                "（无法读取的项按默认值）。"));
    }

    // The folders are read a row at a time in the order of their ids, which is the order of the
    // member's lines, and written as they come; of the whole library only the folder order and a
    // hash of each name are held (a library may hold millions of folders).
    void writeFolders()
    {
        backup->settings.insert("folderOrder", folderDisplayOrder());
        std::optional<PortableBackup::Appender> appender;
        QSet<size_t> nameHashes;
        QSqlQuery rows = store.execute("SELECT id,name,payload FROM folders ORDER BY id");
        while (rows.next()) {
            const QString id = rows.value(0).toString();
            const QString storedName = rows.value(1).toString();
            QJsonObject folder;
            bool unread = false;
            try {
                folder = parseStoredObject(rows.value(2).toString());
            } catch (const std::runtime_error&) {
                unread = true;
                // Its settings and times no longer read: the folder is written with the defaults,
                // and its cases as they are.
                note(id, QStringLiteral("分类“%1”的设置资料已损坏，无法读取，备份中按默认设置写出（其中的卦例照常备份）。")
                                 .arg(quotedText(storedName)));
            }
            folder.insert("id", id);
            folder.insert("name", storedName);
            QStringList written;
            for (const char* key : {"sortMode", "includeInStatistics"}) {
                const QJsonValue value = folder.value(QLatin1String(key));
                const bool sound = QLatin1String(key) == QLatin1String("sortMode")
                                           ? value.isUndefined() || QStringList{"time_asc", "time_desc", "title_asc", "title_desc"}
                                                                            .contains(value.toString())
                                           : value.isUndefined() || value.isBool();
                if (!sound) {
                    folder.remove(QLatin1String(key));
                    written << (QLatin1String(key) == QLatin1String("sortMode") ? QStringLiteral("排序方式")
                                                                                 : QStringLiteral("统计设置"));
                }
            }
            folder = toPortableFolder(folder);
            normalise(folder, "name", true);
            if (holdableTimes(folder, "createdAtUtc", "updatedAtUtc", kEpochTime) && !unread)
                timesWritten(id, QStringLiteral("分类“%1”").arg(quotedText(storedName)));
            if (!written.isEmpty())
                note(id, QStringLiteral("分类“%1”的%2无效，备份中按默认设置写出。").arg(quotedText(storedName), written.join("、")));
            const QString name = folder.value("name").toString();
            const size_t hash = qHash(name, QHashSeed::globalSeed());
            QString reason = nameHashes.contains(hash) && earlierFolderNamed(name, id)
                                     ? QStringLiteral("与另一个分类同名")
                                     : put(*backup, appender, foldersMember, folder);
            nameHashes.insert(hash);
            if (!reason.isEmpty()) {
                // Nothing of it goes: a case needs its folder in a backup.
                leftOutFolders.insert(id);
                note(id, backup::exportFaultText(foldersMember, folder, reason)
                                 + (reason.contains(QStringLiteral("分类名称")) || reason.contains(QStringLiteral("同名"))
                                            ? QStringLiteral("，其中的卦例和批注也没有备份；可将分类改名后再备份。")
                                            : reason.contains(QStringLiteral("编号"))
                                            ? QStringLiteral("，其中的卦例和批注也没有备份；可新建一个分类，把其中的卦例移过去后再备份。")
                                            : QStringLiteral("，其中的卦例和批注也没有备份。")));
            }
        }
        if (!leftOutFolders.isEmpty()) {
            // The order names only the folders written.
            QJsonArray order;
            for (const QJsonValue& folderId : backup->settings.value("folderOrder").toArray()) {
                if (!leftOutFolders.contains(folderId.toString()))
                    order.append(folderId);
            }
            backup->settings.insert("folderOrder", order);
        }
        rows.finish();
        if (appender)
            appender->finish();
    }

    // The folder ids in the order the library shows them.
    QJsonArray folderDisplayOrder()
    {
        QStringList ids;
        QSqlQuery rows = store.execute("SELECT id FROM folders ORDER BY seq");
        while (rows.next())
            ids.append(rows.value(0).toString());
        rows.finish();
        QJsonArray order;
        for (const qsizetype i : folderDisplayPositions(store, ids))
            order.append(ids.at(i));
        return order;
    }

    // Whether a folder of a smaller id than this one bears the name as the backup writes it (read
    // again: it only happens when the name's hash was met before).
    bool earlierFolderNamed(const QString& name, const QString& id)
    {
        QSqlQuery rows = store.execute("SELECT name FROM folders WHERE id<? ORDER BY id", {id});
        while (rows.next()) {
            if (normalText(rows.value(0).toString(), true) == name)
                return true;
        }
        return false;
    }

    // The name of a folder, looked up only for a message.
    QString folderName(const QString& id)
    {
        QSqlQuery row = store.execute("SELECT name FROM folders WHERE id=?", {id});
        return row.next() ? row.value(0).toString() : QString();
    }

    // The conversion of each case (expanding its snapshot, building and compacting its portable
    // form) runs on worker threads; the lines are written here in id order.
    //
    // Each case is checked as it is written, from the record its line was made from: the line
    // reads back as exactly that record (the compaction proves it), so it is not decoded again.
    // A case that fails its check is written all the same when its line reads back, so that its
    // folder can still be chosen, and is noted as a fault; an export of the whole that must be
    // valid stops at it. When the rules across records fail, the whole backup is checked
    // afterwards the usual way, which finds the fault as a check of the written lines would.
    void writeCases()
    {
        if (checkWhole) {
            try {
                checking.emplace(*backup, casesMember);
            } catch (const std::exception&) {
                failedCheck();
            }
        }
        backup::OrderedSteps<Case> steps([this](Case& item) { convertCase(item); },
                                         [this](Case& item) { takeCase(item); });
        // Rows are read 512 at a time: a damaged row is reported once the cases before its group
        // are converted.
        constexpr qsizetype groupSize = 512;
        steps.feedInGroups(groupSize, [this](const std::function<void(Case&&)>& hand) { readCases(hand); });
        if (cases)
            cases->finish();
        cases.reset();
    }

    // Inside a catch block: a failed check of the whole backup is done again at its end, unless
    // the export was cancelled.
    void failedCheck()
    {
        if (progress && progress->cancelled.load())
            throw;
        recheck = true;
        checking.reset();
    }

    void readCases(const std::function<void(Case&&)>& hand)
    {
        const QString longRow = store::boundedReadCondition(QStringLiteral("r.payload"));
        QSqlQuery rows = store.execute(QStringLiteral("SELECT r.id,r.folder,CASE WHEN %1 THEN NULL ELSE r.payload END,"
                                                      "g.id,g.name,g.updated_at,"
                                                      "(SELECT count(*) FROM case_group_members c WHERE c.group_id=g.id),"
                                                      "r.seq,%1,f.id IS NOT NULL FROM records r "
                                                      "LEFT JOIN folders f ON f.id=r.folder "
                                                      "LEFT JOIN case_group_members m ON m.record=r.id "
                                                      "LEFT JOIN case_groups g ON g.id=m.group_id ORDER BY r.id")
                                               .arg(longRow));
        while (rows.next()) {
            Case item;
            item.folder = rows.value(1).toString();
            if (leftOutFolders.contains(item.folder)) {
                leftOutCases.insert(rows.value(0).toString());
                continue;
            }
            try {
                item.payload = rows.value(8).toBool() ? longPayload(rows.value(7).toLongLong())
                                                      : parseStoredObject(rows.value(2).toString());
            } catch (const std::runtime_error&) {
                leaveOutUnreadableCase(rows.value(0).toString(), item.folder, rows.value(3).toString(),
                                       rows.value(6).toInt());
                continue;
            }
            if (!rows.value(9).toBool()) {
                // Its folder went while the program runs (another tool): the next start moves it
                // where the user finds it; meanwhile the rest is written.
                leaveOutHomelessCase(rows.value(0).toString(), item.payload.value("title").toString(),
                                     rows.value(3).toString(), rows.value(6).toInt());
                continue;
            }
            item.payload.insert("id", rows.value(0).toString());
            item.payload.insert("folder", item.folder);
            if (!rows.value(3).isNull())
                joinGroup(item, rows.value(3).toString(), rows.value(4).toString(), rows.value(5).toString(),
                          rows.value(6).toInt());
            hand(std::move(item));
        }
    }

    // Whether a text a bounded read cut already holds more characters than its limit: it breaks
    // its rule whatever follows, and is refused as such without reading the rest.
    static bool breaksItsLimitWhenCut(const QString& text, int limit)
    {
        return text.size() >= shownTextUnits && graphemeCount(text) > limit;
    }

    // A row longer than a window reads whole. One holding a text stored beyond the rules by an
    // older version or a tool (megabytes, over its limit of characters) is refused for that text,
    // and is refused as well by what a window reads of it. Any other row (a text within its
    // characters however many bytes they take, a long member of another version) is read whole,
    // as it is written.
    QJsonObject longPayload(qint64 seq)
    {
        const QJsonObject shown = parseStoredObject(
                QString::fromUtf8(store::readBoundedColumn(store.connection(), "records", "payload", seq, true)));
        const std::pair<const char*, int> limits[] = {{"title", 100}, {"question", questionLimit}, {"judgment", longTextLimit}};
        for (const auto& [key, limit] : limits) {
            if (breaksItsLimitWhenCut(shown.value(QLatin1String(key)).toString(), limit))
                return shown;
        }
        QSqlQuery whole = store.execute("SELECT payload FROM records WHERE seq=?", {seq});
        return parseStoredObject(whole.next() ? whole.value(0).toString() : QString());
    }

    // A case group needs two members in a backup: a group left with one (by sync, or by an older
    // version) is written as the plain case it holds, and said so.
    void joinGroup(Case& item, const QString& id, const QString& name, const QString& updated, int members)
    {
        if (members < 2) {
            note(item.folder, QStringLiteral("卦例组「%1」只有一条卦例「%2」，已作为单独的卦例备份（不含卦例组）。")
                                  .arg(quotedText(name), quotedText(item.payload.value("title").toString())));
            return;
        }
        item.group = QJsonObject{{"id", id}, {"name", name}};
        item.groupUpdated = updated;
        item.groupMembers = members;
    }

    // On a worker thread: reads nothing but the case and the backup's line limits.
    void convertCase(Case& item) const
    {
        QJsonObject payload = std::move(item.payload);
        QJsonObject& record = item.record;
        QJsonObject stored;
        // What another tool stored as another kind of value, or a value the record cannot hold,
        // is written as the backup holds it, and said; the case is never left out for it.
        for (const auto& [key, label] : {std::pair{"title", "标题"}, {"question", "所问何事"}, {"judgment", "断语"}}) {
            if (asText(payload, key))
                item.written << QStringLiteral("%1不是文字，按其文字写出").arg(QString::fromUtf8(label));
        }
        if (payload.contains("verificationStatus") && !payload.value("verificationStatus").isNull()
            && !isVerificationStatus(payload.value("verificationStatus"))) {
            payload.remove("verificationStatus");
            item.written << QStringLiteral("应验状态无效，记为未定");
        }
        if (payload.value("source").isString()
            && !QStringList{"manual", "shake", "oneShake"}.contains(payload.value("source").toString())) {
            payload.remove("source");
            item.written << QStringLiteral("起卦方式无效，记为手动");
        }
        item.timesChanged = holdableTimes(payload, "createdAt", "updatedAt", kEpochTime);
        if (!item.group.isEmpty() && !writableGroup(item.group)) {
            item.group = {};
            item.written << QStringLiteral("所在卦例组的资料无效，作为单独的卦例写出");
        }
        try {
            stored = payload.value("snapshot").toObject();
            payload.insert("snapshot", engine::expandSnapshot(stored));
            if (payload.value("title").isString())
                payload.insert("title", withoutSplitCharacters(payload.value("title").toString()));
            normalise(payload, "title", true);
            normalise(payload, "question", false);
            normalise(payload, "judgment", false);
            normaliseTime(payload, "createdAt");
            normaliseTime(payload, "updatedAt");
            record = backup::toPortableCase(payload);
            if (!item.group.isEmpty()) {
                const QDateTime updated = QDateTime::fromString(portableTime(item.groupUpdated), Qt::ISODateWithMs);
                item.groupTimeUnread = !updated.isValid();
                item.groupTimeEarly = !item.groupTimeUnread && updated.toMSecsSinceEpoch() < 0;
                item.group.insert("updatedAtUtcMs", item.groupTimeUnread || item.groupTimeEarly
                                                            ? 0
                                                            : updated.toMSecsSinceEpoch());
                record.insert("caseGroup", item.group);
            }
            item.line = backup::compactJson(backup::compactPortableCase(record, stored));
        } catch (const std::exception&) {
            // A chart the conversion cannot read: the case has no line.
            item.line.clear();
            record = QJsonObject{{"id", payload.value("id")}, {"title", payload.value("title")}};
            item.fault = QStringLiteral("卦盘资料无法读取");
            return;
        }
        QString unreadable = lineFault(*backup, casesMember, item.line);
        if (!unreadable.isEmpty() && withoutLongExtras(item, payload, stored))
            unreadable.clear();
        if (!unreadable.isEmpty()) {
            // A text over what a case may hold is named as such: the user can shorten it.
            item.line.clear();
            const QString reason = backup::exportFaultReason(casesMember, record);
            item.fault = reason.isEmpty() ? unreadable : reason;
            item.tooLong = reason.isEmpty();
            return;
        }
        try {
            // Its plate texts were derived from its snapshot a moment ago.
            backup::validateFreshPortableCase(record);
        } catch (const std::exception&) {
            item.fault = backup::exportFaultReason(casesMember, record);
        }
    }

    // A case made longer than a line by keys another version added (which this program keeps but
    // does not use) is written without them, the longest first, as soon as it fits; the keys left
    // out are named. False, changing nothing, when the case does not fit without all of them.
    bool withoutLongExtras(Case& item, QJsonObject payload, const QJsonObject& stored) const
    {
        QJsonObject extras = payload.value("backupExtras").toObject();
        if (extras.isEmpty())
            return false;
        QStringList keys = extras.keys();
        std::stable_sort(keys.begin(), keys.end(), [&extras](const QString& a, const QString& b) {
            return backup::compactJson(QJsonObject{{a, extras.value(a)}}).size()
                   > backup::compactJson(QJsonObject{{b, extras.value(b)}}).size();
        });
        QStringList dropped;
        for (const QString& key : std::as_const(keys)) {
            extras.remove(key);
            dropped.append(key);
            if (extras.isEmpty())
                payload.remove("backupExtras");
            else
                payload.insert("backupExtras", extras);
            try {
                QJsonObject record = backup::toPortableCase(payload);
                if (!item.group.isEmpty())
                    record.insert("caseGroup", item.group);
                QByteArray line = backup::compactJson(backup::compactPortableCase(record, stored));
                if (!lineFault(*backup, casesMember, line).isEmpty())
                    continue;
                item.record = record;
                item.line = line;
                item.extrasDropped = dropped;
                return true;
            } catch (const std::exception&) {
                return false;
            }
        }
        return false;
    }

    void takeCase(Case& item)
    {
        const bool leftOut = item.tooLong || !item.fault.isEmpty();
        if (!item.line.isEmpty() && !leftOut) {
            if (!cases)
                cases.emplace(*backup, casesMember);
            cases->add(item.line);
        }
        if (progress)
            progress->step();
        if ((item.groupTimeUnread || item.groupTimeEarly) && !notedGroupTimes.contains(item.group.value("id").toString())) {
            notedGroupTimes.insert(item.group.value("id").toString());
            const QString said = item.groupTimeUnread
                                         ? QStringLiteral("卦例组「%1」的修改时间「%2」无法读取，备份中记为1970-01-01。")
                                         : QStringLiteral("卦例组「%1」的修改时间「%2」早于1970年，备份无法记录1970年以前的时间，"
                                                          "备份中记为1970-01-01。");
            note(item.folder, said.arg(quotedText(item.group.value("name").toString()), quotedText(item.groupUpdated)));
        }
        if (!item.extrasDropped.isEmpty()) {
            note(item.folder, QStringLiteral("卦例「%1」中其他版本写入的内容（%2）过长，没有写入备份；卦例本身已备份。")
                                      .arg(quotedText(item.record.value("title").toString()),
                                           quotedText(item.extrasDropped.join(QStringLiteral("、")))));
        }
        if (leftOut) {
            leaveOutCase(item);
        } else {
            if (item.timesChanged)
                timesWritten(item.folder, QStringLiteral("卦例「%1」").arg(quotedText(item.record.value("title").toString())));
            if (!item.written.isEmpty())
                note(item.folder, QStringLiteral("卦例「%1」：%2（卦例本身已备份）。")
                                          .arg(quotedText(item.record.value("title").toString()), item.written.join("；")));
        }
        if (!checking)
            return;
        if (leftOut) {
            // The case is not in the member the check goes through.
            checkAtTheEnd();
            return;
        }
        try {
            checking->add(item.record);
        } catch (const std::exception&) {
            failedCheck();
        }
    }

    // A case no backup line can hold (texts an older version or another device stored) is left
    // out with its notes, and named; the rest of its folder is written.
    void leaveOutCase(const Case& item)
    {
        countLeftOut(item.record.value("id").toString(), item.group.value("id").toString(), item.groupMembers);
        note(item.folder, backup::exportFaultText(casesMember, item.record,
                                  item.fault + QStringLiteral("，它的批注也没有备份") + remedyFor(item.fault, false)
                                          + QStringLiteral("。")));
    }

    // A case left out: its notes go with it, and its group's line counts it as missing.
    void countLeftOut(const QString& id, const QString& group, int members)
    {
        leftOutCases.insert(id);
        if (!group.isEmpty()) {
            GroupLeft& left = groupsLeft[group];
            left.members = members;
            left.leftOut += 1;
        }
    }

    // A case left out while its choice is checked as it is written: the whole is checked at the end.
    void checkAtTheEnd()
    {
        if (checking) {
            recheck = true;
            checking.reset();
        }
    }

    // A case whose row does not read: left out, named by its folder.
    void leaveOutUnreadableCase(const QString& id, const QString& folder, const QString& group, int members)
    {
        countLeftOut(id, group, members);
        note(folder, QStringLiteral("分类“%1”中有一条卦例的资料已损坏，无法读取，没有备份，它的批注也没有备份。")
                             .arg(quotedText(folderName(folder))));
        checkAtTheEnd();
    }

    // A case whose folder a tool removed while the program runs: left out and named, with what
    // brings it back (the next start moves it into a folder of its own). It belongs to no choice.
    void leaveOutHomelessCase(const QString& id, const QString& title, const QString& group, int members)
    {
        countLeftOut(id, group, members);
        note(QString(), QStringLiteral("卦例「%1」所属的分类已不存在（可能被其他程序删除），没有备份，它的批注也没有备份；"
                                       "重新启动程序后它会移入分类“%2”，届时可以备份。")
                                .arg(quotedText(title.isEmpty() ? id : title), QStringLiteral("找回的卦例")));
        checkAtTheEnd();
    }

    // A case group's id and name as a backup's case line holds them.
    static bool writableGroup(const QJsonObject& group)
    {
        try {
            backup::checkPortableId(group.value("id"), false);
            const QString name = group.value("name").toString();
            return !name.isEmpty() && checkTextField(name, QString(), 100, false, false).refusal.isEmpty()
                   && checkTextField(name, QString(), 100, false, false).text == name && !name.contains(u'\n');
        } catch (const std::exception&) {
            return false;
        }
    }

    // A record of the choice written with times otherwise than stored, for one line per choice.
    void timesWritten(const QString& choice, const QString& what)
    {
        QStringList& named = changedTimes[choice];
        if (named.size() < 5)
            named.append(what);
        ++changedTimeCounts[choice];
    }

    void tellTimesWritten()
    {
        for (auto it = changedTimes.cbegin(); it != changedTimes.cend(); ++it) {
            const qsizetype count = changedTimeCounts.value(it.key());
            note(it.key(), QStringLiteral("%1%2的时间无法原样写入备份（修改时间早于保存或创建时间，或不是有效的时间），"
                                          "备份中写入了有效的时间，内容照常备份。")
                               .arg(it.value().join(QStringLiteral("、")),
                                    count > it.value().size() ? QStringLiteral("等 %1 条记录").arg(count) : QString()));
        }
    }

    // A case group left with fewer than two members by the cases left out is written as the plain
    // case that remains (a backup's groups hold two at least), and said so.
    void ungroupRemainingCases()
    {
        QSet<QString> broken;
        for (auto it = groupsLeft.constBegin(); it != groupsLeft.constEnd(); ++it) {
            if (it->members - it->leftOut == 1)
                broken.insert(it.key());
        }
        if (broken.isEmpty())
            return;
        const QString path = backup->entryPath(casesMember);
        QFile staged(path);
        QFile rewritten(path + QStringLiteral(".ungrouped"));
        if (!staged.open(QIODevice::ReadOnly) || !rewritten.open(QIODevice::WriteOnly | QIODevice::Truncate))
            backup::throwStagingWriteError();
        backup::LineReader lines(staged, 0);
        QByteArray line;
        while (lines.next(line)) {
            if (const std::optional<QByteArray> plain = ungrouped(line, broken))
                line = *plain;
            if (rewritten.write(line + '\n') != line.size() + 1)
                backup::throwStagingWriteError();
        }
        staged.close();
        if (!rewritten.flush() || !QFile::remove(path) || !rewritten.rename(path))
            backup::throwStagingWriteError();
    }

    // The line of a case without its group, when it is in one of the groups; nothing otherwise.
    std::optional<QByteArray> ungrouped(const QByteArray& line, const QSet<QString>& groups)
    {
        const bool named = std::any_of(groups.begin(), groups.end(),
                                       [&line](const QString& id) { return line.contains(id.toLatin1()); });
        if (!named)
            return std::nullopt;
        QJsonObject record = backup::parsePortableLine(line);
        const QJsonObject group = record.value("caseGroup").toObject();
        if (!groups.contains(group.value("id").toString()))
            return std::nullopt;
        record.remove("caseGroup");
        note(record.value("folderId").toString(),
             QStringLiteral("卦例组「%1」的其他卦例没有备份，卦例「%2」已作为单独的卦例备份（不含卦例组）。")
                     .arg(quotedText(group.value("name").toString()), quotedText(record.value("title").toString())));
        return backup::compactJson(record);
    }

    void writeNotes()
    {
        std::optional<PortableBackup::Appender> appender;
        // A note of megabytes is read as far as a window shows it, as a case is (readCases).
        const QString boundedNote = store::boundedReadCondition(QStringLiteral("n.content"));
        QSqlQuery rows = store.execute(QStringLiteral("SELECT n.id,n.record,CASE WHEN %1 THEN NULL ELSE n.content END,"
                                                      "n.created_at,n.updated_at,r.folder,n.rowid,%1 FROM notes n "
                                                      "LEFT JOIN records r ON r.id=n.record ORDER BY n.id")
                                               .arg(boundedNote));
        qsizetype homeless = 0;
        while (rows.next()) {
            if (leftOutCases.contains(rows.value(1).toString()))
                continue;
            if (rows.value(5).isNull()) {
                // Its case went while the program runs (another tool): the next start makes it one.
                ++homeless;
                continue;
            }
            const QString content = rows.value(7).toBool() ? longNote(rows.value(6).toLongLong()) : rows.value(2).toString();
            QJsonObject record{{"id", rows.value(0).toString()},
                               {"caseId", rows.value(1).toString()},
                               {"content", normalText(content, false)},
                               {"createdAtUtc", rows.value(3).toString()},
                               {"updatedAtUtc", rows.value(4).toString()}};
            const QString caseId = rows.value(1).toString();
            const QString folder = rows.value(5).toString();
            const bool timesChanged = holdableTimes(record, "createdAtUtc", "updatedAtUtc", kEpochTime);
            const QString reason = put(*backup, appender, notesMember, record);
            if (!reason.isEmpty()) {
                // One note never keeps the rest of its case, or its folder, out of a backup.
                note(folder, backup::exportFaultText(notesMember, record, reason, caseTitle(caseId))
                                     + remedyFor(reason, true) + QStringLiteral("。"));
            } else if (timesChanged) {
                timesWritten(folder, QStringLiteral("卦例「%1」的一条批注").arg(quotedText(caseTitle(caseId))));
            }
        }
        rows.finish();
        if (appender)
            appender->finish();
        if (homeless > 0)
            note(QString(), QStringLiteral("%1 条批注所属的卦例已不存在（可能被其他程序删除），没有备份；重新启动程序后会为它们新建卦例，"
                                           "届时可以备份。")
                                .arg(homeless));
    }

    // A note of megabytes, read as far as a window shows it where that part already breaks the
    // note's rule, and whole otherwise (many bytes within its characters).
    QString longNote(qint64 rowid)
    {
        const QString shown = QString::fromUtf8(
                store::readBoundedColumn(store.connection(), "notes", "content", rowid, false));
        if (breaksItsLimitWhenCut(shown, longTextLimit))
            return shown;
        QSqlQuery whole = store.execute("SELECT content FROM notes WHERE rowid=?", {rowid});
        return whole.next() ? whole.value(0).toString() : shown;
    }

    // Looked up only for a note that cannot be written.
    QString caseTitle(const QString& caseId)
    {
        QSqlQuery owner = store.execute("SELECT payload FROM records WHERE id=?", {caseId});
        try {
            return owner.next() ? parseStoredObject(owner.value(0).toString()).value("title").toString() : QString();
        } catch (const std::runtime_error&) {
            return QString();
        }
    }

    // Calls back with the id of each stored record of an eight-characters or tarot member and the
    // record, nothing when it does not read.
    void forEachItem(const QString& member, const std::function<void(const QString&, const std::optional<QJsonObject>&)>& take)
    {
        const QString prefix = QStringLiteral("portable.") + member + QStringLiteral(".");
        QSqlQuery rows = store.execute("SELECT key,value FROM metadata WHERE key LIKE ? ORDER BY key", {prefix + "%"});
        while (rows.next()) {
            std::optional<QJsonObject> item;
            try {
                item = backup::parsePortableLine(rows.value(1).toString().toUtf8());
            } catch (const std::exception&) {
            }
            take(rows.value(0).toString().mid(prefix.size()), item);
        }
    }

    // Eight-characters and tarot records. A record that cannot be written (it does not read, fails
    // its own check, is stored under another record's key, or cannot stand under the parent it
    // names) is left out with every record under it and named, on every road: the kind is one
    // choice, and one record never keeps the others out of a backup or a merge.
    void writeItems(const QString& member)
    {
        std::optional<PortableBackup::Appender> appender;
        QSet<QString> leftOut;
        ItemParents parents(member == QLatin1String("tarot.ndjson"));
        qsizetype written = 0;
        forEachItem(member, [&](const QString& id, const std::optional<QJsonObject>& item) {
            parents.seen(id, item);
            const QString reason = !item ? QStringLiteral("资料已损坏，无法读取") : itemFault(member, id, *item);
            if (!reason.isEmpty()) {
                leftOut.insert(id);
                note(member, backup::exportFaultText(member, QJsonObject{{"id", id}}, reason));
                return;
            }
            if (!appender)
                appender.emplace(*backup, member);
            appender->add(recordLine(member, *item));
            ++written;
        });
        if (appender)
            appender->finish();
        appender.reset();
        const qsizetype misplaced = leaveOutMisplaced(member, parents, leftOut);
        written -= misplaced;
        leftOutItems.unite(leftOut);
        if (leftOut.isEmpty())
            return;
        const qsizetype under = leaveOutRecordsUnder(member, leftOut);
        leftOutItems.unite(leftOut);
        if (under > 0 || misplaced > 0) {
            written -= under;
            rewriteItems(member, leftOut);
        }
        if (under > 0) {
            note(member, QStringLiteral("其下另有%1条%2记录因此也没有备份。")
                             .arg(under)
                             .arg(member == QLatin1String("bazi.ndjson") ? QStringLiteral("八字") : QStringLiteral("塔罗")));
        }
        // Nothing of the kind written: it is no choice, and its notes hold whatever is chosen.
        if (written == 0 && notes) {
            for (ExportNote& each : *notes) {
                if (each.choice == member)
                    each.choice.clear();
            }
        }
    }

    // Names each record written that cannot stand under its parent and adds it to those left out;
    // returns how many were added.
    qsizetype leaveOutMisplaced(const QString& member, const ItemParents& parents, QSet<QString>& leftOut)
    {
        qsizetype added = 0;
        for (const auto& [id, reason] : parents.misplaced()) {
            if (leftOut.contains(id))
                continue;
            leftOut.insert(id);
            note(member, backup::exportFaultText(member, QJsonObject{{"id", id}}, reason));
            ++added;
        }
        return added;
    }

    // Why a record that reads cannot be written; empty when it can.
    QString itemFault(const QString& member, const QString& key, const QJsonObject& item) const
    {
        if (item.value("id") != QJsonValue(key))
            return QStringLiteral("资料已损坏，记录的编号与存放的位置不一致");
        QString reason = backup::exportFaultReason(member, item);
        if (!reason.isEmpty())
            return reason;
        try {
            return lineFault(*backup, member, recordLine(member, item));
        } catch (const std::exception&) {
            return QStringLiteral("资料无效");
        }
    }

    // Adds to the records left out those under them (a chart in a left-out folder, its notes);
    // returns how many were added.
    qsizetype leaveOutRecordsUnder(const QString& member, QSet<QString>& leftOut)
    {
        QHash<QString, QString> parents;
        forEachItem(member, [&](const QString& id, const std::optional<QJsonObject>& item) {
            if (item && item->value("parentId").isString() && !leftOut.contains(id))
                parents.insert(id, item->value("parentId").toString());
        });
        qsizetype added = 0;
        for (bool grew = true; grew;) {
            grew = false;
            for (auto it = parents.begin(); it != parents.end();) {
                if (leftOut.contains(it.value())) {
                    leftOut.insert(it.key());
                    it = parents.erase(it);
                    ++added;
                    grew = true;
                } else {
                    ++it;
                }
            }
        }
        return added;
    }

    // Writes the member again without the records left out.
    void rewriteItems(const QString& member, const QSet<QString>& leftOut)
    {
        QFile staged(backup->entryPath(member));
        if (!staged.open(QIODevice::WriteOnly | QIODevice::Truncate))
            backup::throwStagingWriteError();
        staged.close();
        std::optional<PortableBackup::Appender> appender;
        forEachItem(member, [&](const QString& id, const std::optional<QJsonObject>& item) {
            if (!item || leftOut.contains(id))
                return;
            if (!appender)
                appender.emplace(*backup, member);
            appender->add(recordLine(member, *item));
        });
        if (appender)
            appender->finish();
    }

    void finishCheck()
    {
        if (checking) {
            try {
                checking->finish();
            } catch (const std::exception&) {
                failedCheck();
            }
        }
        if (!recheck)
            return;
        try {
            backup->validate();
        } catch (const std::exception&) {
            nameFailingRecord(*backup);
            throw;
        }
    }

    Store& store;
    BackupProgress* const progress;
    const bool checkWhole;
    QList<ExportNote>* const notes;
    std::unique_ptr<PortableBackup> backup;
    std::optional<PortableBackup::Checking> checking;
    bool recheck = false;
    std::optional<PortableBackup::Appender> cases;
    // The cases left out, whose notes stay out too, and of each group they were in how many
    // members it has and how many were left out.
    QSet<QString> leftOutCases;
    struct GroupLeft {
        int members = 0;
        int leftOut = 0;
    };
    QHash<QString, GroupLeft> groupsLeft;
    QSet<QString> notedGroupTimes;
    // The eight-characters and tarot records left out, by their ids.
    QSet<QString> leftOutItems;
    // The folders left out (and with them all they hold), by their ids.
    QSet<QString> leftOutFolders;
    // The records written with times otherwise than stored, by choice: the first few named, and
    // how many.
    QMap<QString, QStringList> changedTimes;
    QMap<QString, qsizetype> changedTimeCounts;

public:
    // Whether the tarot records are exported (a merge leaves them where they are).
    bool withTarot = true;

    // The cases and the eight-characters records the export left out, by their ids.
    QSet<QString> leftOutCaseIds() const { return leftOutCases; }
    QSet<QString> leftOutItemIds() const { return leftOutItems; }
};

} // namespace

std::unique_ptr<PortableBackup> exportPortable(Store& store, BackupProgress* progress, bool checkWhole,
                                               QList<ExportNote>* notes)
{
    return Export(store, progress, checkWhole, notes).run();
}

MergeExport exportForMerge(Store& store)
{
    QList<ExportNote> notes;
    Export work(store, nullptr, true, &notes);
    work.withTarot = false;
    MergeExport merge;
    merge.backup = work.run();
    merge.backup->includesTarot = false;
    // A merge takes no settings: what their export says of them is no matter of it.
    for (const ExportNote& each : std::as_const(notes)) {
        if (each.choice != settingsMember)
            merge.leftOut.append(each.text);
    }
    merge.leftOutCases = work.leftOutCaseIds();
    merge.leftOutItems = work.leftOutItemIds();
    return merge;
}

namespace {

QString fingerprintOf(const PortableBackup& backup)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const char* member : {"folders.ndjson", "cases.ndjson", "notes.ndjson", "bazi.ndjson"}) {
        hash.addData(QByteArray(member));
        backup.forEach(QString::fromLatin1(member), [&](const QJsonObject& record) {
            hash.addData(backup::compactJson(record));
            hash.addData(QByteArrayView("\n", 1));
        });
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString idList(const QSet<QString>& ids)
{
    QJsonArray list;
    for (const QString& id : ids)
        list.append(id);
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

} // namespace

QString mergeFingerprint(Store& store)
{
    return fingerprintOf(*exportForMerge(store).backup);
}

bool guestMergeFinished(Store& store, const QString& mergeId)
{
    QSqlQuery row = store.execute("SELECT value FROM metadata WHERE key=?", {QStringLiteral("account.guestMerge.") + mergeId});
    return row.next() && row.value(0).toString() == QLatin1String("complete");
}

void finishGuestMerge(Store& store, const QString& mergeId, const QString& fingerprint)
{
    if (guestMergeFinished(store, mergeId))
        return;
    const MergeExport merged = exportForMerge(store);
    if (fingerprintOf(*merged.backup) != fingerprint)
        throw std::runtime_error("本机资料已变化，请重新确认合并。");
    // What the merge left out stays here, with the folders that hold it.
    const QString keptCases = idList(merged.leftOutCases);
    const QString keptItems = idList(merged.leftOutItems);
    store.transact(
        [&] {
            // The guest's casting drafts are in no backup: they stay, without their folder.
            store.execute("UPDATE drafts SET folder=NULL WHERE folder IS NOT NULL AND folder NOT IN "
                          "(SELECT folder FROM records WHERE id IN (SELECT value FROM json_each(?)))",
                          {keptCases});
            store.execute("DELETE FROM records WHERE id NOT IN (SELECT value FROM json_each(?))", {keptCases});
            store.execute("DELETE FROM case_groups WHERE id NOT IN (SELECT group_id FROM case_group_members)");
            store.execute("DELETE FROM folders WHERE id NOT IN (SELECT folder FROM records)");
            store.execute("DELETE FROM metadata WHERE key='folderOrder'");
            store.execute("DELETE FROM metadata WHERE key LIKE 'portable.bazi.ndjson.%' AND "
                          "substr(key,22) NOT IN (SELECT value FROM json_each(?))",
                          {keptItems});
            store.execute("INSERT INTO metadata VALUES(?, 'complete')", {QStringLiteral("account.guestMerge.") + mergeId});
        },
        false);
    store.execute("VACUUM");
    store.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    store.notifyChanged(QString());
}

bool hasPortableData(Store& store)
{
    return store
        .execute("SELECT 1 FROM folders UNION ALL SELECT 1 FROM metadata WHERE key LIKE 'portable.bazi.ndjson.%' LIMIT 1")
        .next();
}
