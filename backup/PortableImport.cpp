#include "backup/PortableImport.h"

#include "backup/AscendingIds.h"
#include "backup/BackupProgress.h"
#include "backup/PortableBackup.h"
#include "store/PortableCase.h"
#include "backup/PortableLine.h"
#include "store/TemporaryBackups.h"

#include "engine/BaziRecordCodec.h"
#include "engine/SnapshotCodec.h"
#include "platform/PrivateFolder.h"
#include "store/AsideStatement.h"
#include "store/FolderHeads.h"
#include "store/RepairCopies.h"
#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/StoredSettings.h"
#include "store/WorkspaceErrors.h"
#include "store/TextRules.h"
#include "store/TitleSortKey.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

const QString baziPrefix = QStringLiteral("portable.bazi.ndjson.");
const QString tarotPrefix = QStringLiteral("portable.tarot.ndjson.");

QString jsonText(const QJsonObject& object)
{
    return QString::fromUtf8(backup::compactJson(object));
}

// Appends a text as a JSON string; an id (hexadecimal digits and hyphens) as it is.
void appendJsonString(QByteArray& json, const QString& text)
{
    const bool plain = std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || c == u'-';
    });
    if (!plain) {
        json += QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
        return;
    }
    json += '"';
    json += text.toLatin1();
    json += '"';
}

// The form the workspace stores of the case's snapshot.
QJsonObject storedSnapshot(const QJsonObject& record, const QJsonObject& read)
{
    const QJsonObject full = record.value("resultSnapshot").toObject();
    if (read.value("_recordFormat") != QJsonValue("zeduza4"))
        return engine::compactSnapshot(full);
    // The line's snapshot expands to full exactly as the stored form would.
    QJsonObject storedForm = read.value("resultSnapshot").toObject();
    storedForm.insert("_snapshotFormat", QStringLiteral("zeduza2"));
    return engine::compactExpandedSnapshot(full, storedForm);
}

// The payload text Store::insertPayload writes for a record with its stored snapshot (without
// one, the compaction of the record's own).
QString storedPayloadText(QJsonObject payload, const QJsonObject& snapshot)
{
    payload.remove("id");
    payload.remove("folder");
    payload.insert("snapshot", snapshot.isEmpty() ? engine::compactSnapshot(payload.value("snapshot").toObject())
                                                  : snapshot);
    return jsonText(payload);
}

// The text the workspace stores of a case group's time. The workspace holds times of four-digit
// years, as every reader of them parses them; a later time (a backup may carry any up to 2^53 - 1
// milliseconds) is stored as the last moment of the year 9999, which keeps it after every
// other time.
QString storedGroupTime(const QJsonValue& milliseconds)
{
    const QDateTime last(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    const qint64 given = qint64(milliseconds.toDouble());
    const QDateTime time = given > last.toMSecsSinceEpoch() ? last : QDateTime::fromMSecsSinceEpoch(given, Qt::UTC);
    return time.toString(Qt::ISODateWithMs);
}

// Whether the line an export writes of a full case record (without the keys of other versions,
// which it leaves out before it leaves out a case) is longer than a line of the version written.
bool beyondWrittenLine(const QJsonObject& record)
{
    try {
        QJsonObject payload = backup::fromPortableCase(backup::expandPortableCase(record));
        payload.remove("backupExtras");
        QJsonObject bare = backup::toPortableCase(payload);
        if (record.contains("caseGroup"))
            bare.insert("caseGroup", record.value("caseGroup"));
        return !PortableBackup::fitsWrittenLine("cases.ndjson", backup::compactJson(backup::compactPortableCase(bare)));
    } catch (const std::exception&) {
        return false;
    }
}

// A failed statement of the import's own whose cause is a row of the backup the workspace does
// not take (a constraint, a value of the wrong kind or size), as opposed to the workspace file:
// the engine's result codes of those.
bool refusedRow(const store::DriverError& error)
{
    const int code = error.code() & 0xff;
    return code == 18 || code == 19 || code == 20 || code == 25;
}

// One import: its working state and the passes of its transaction body.
class Import {
public:
    Import(Store& store, PortableBackup& backup, bool replace, bool applySettings, bool strict)
        : store(store), backup(backup), replace(replace), applySettings(applySettings), strict(strict)
    {
    }

    void run()
    {
        // The folders there are, in their order, read without their data and with the window kept
        // alive: a library of a million folders took seconds to read whole.
        QStringList order;
        for (const FolderHead& folder : folderHeads(store, whileWriting()))
            order.append(folder.id);
        if (replace && backup.includesLibrary) {
            for (const char* sql : {"DELETE FROM drafts", "DELETE FROM case_groups", "DELETE FROM records",
                                    "DELETE FROM folders", "DELETE FROM metadata WHERE key='folderOrder'"})
                store.execute(QString::fromLatin1(sql));
            order.clear();
        }
        if (replace && backup.includesBazi && backup.members.contains("bazi.ndjson"))
            replaceBazi();
        backup.forEach("folders.ndjson", [&](const QJsonObject& folder) { importFolder(folder); });
        finalOrder = folderOrderText(order);
        // Millions of new folders make an order of tens of megabytes: written with the window
        // kept alive, and a cancel honoured on the way.
        store::executeAside(store.connection(), QByteArrayLiteral("INSERT OR REPLACE INTO metadata VALUES('folderOrder',?)"),
                            {finalOrder}, whileWriting());
        importCases();
        backup.forEach("notes.ndjson", [&](const QJsonObject& note) { importNote(note); });
        for (auto it = groups.constBegin(); it != groups.constEnd(); ++it)
            importGroup(it.key(), it.value());
        importBazi();
        if (backup.includesTarot) {
            if (replace)
                store.execute("DELETE FROM metadata WHERE key LIKE 'portable.tarot.ndjson.%'");
            backup.forEach("tarot.ndjson", [&](const QJsonObject& item) { importTarot(item); });
        }
        if (applySettings && backup.settings.value("applicationSettingsIncluded") != QJsonValue(false))
            writeSettings();
        store.execute("UPDATE drafts SET folder=json_extract(payload,'$.folder') WHERE EXISTS "
                      "(SELECT 1 FROM folders WHERE id=json_extract(drafts.payload,'$.folder'))");
        if (store.execute("PRAGMA foreign_key_check").next())
            throw std::runtime_error("备份中的资料关联无效");
        if (strict && counts.keptLocal > 0)
            throw std::runtime_error("本机与账号中存在内容不同的同一条资料，合并未完成，原资料已保留。");
    }

    BackupImportCounts counts;

private:
    // A stored eight-characters or tarot record; nothing for a row that does not read as one (not
    // JSON, or JSON of another shape), which the import leaves as it is.
    static std::optional<QJsonObject> localItem(const QString& stored, bool bazi = true)
    {
        try {
            QJsonObject item = backup::parsePortableLine(stored.toUtf8());
            if (bazi)
                engine::expandBaziRecord(item);
            return item;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    QString storedValue(const QString& key)
    {
        QSqlQuery row = store.execute("SELECT value FROM metadata WHERE key=?", {key});
        return row.next() ? row.value(0).toString() : QString();
    }

    void replaceBazi()
    {
        backup.forEach("bazi.ndjson", [&](const QJsonObject& item) {
            const QString stored = storedValue(baziPrefix + item.value("id").toString());
            const std::optional<QJsonObject> read = stored.isNull() ? std::nullopt : localItem(stored);
            // A local row that does not read holds nothing to compare: the backup's takes its place,
            // as every other local row's, and the copy made before the import keeps it.
            if (!read)
                return;
            const QJsonObject local = engine::expandBaziRecord(*read);
            const QJsonObject incoming = engine::expandBaziRecord(item);
            const bool same = local.value("kind") == incoming.value("kind")
                              && local.value("createdAt") == incoming.value("createdAt")
                              && (incoming.value("kind") != QJsonValue("chart")
                                  || local.value("data").toObject().value("snapshot")
                                         == incoming.value("data").toObject().value("snapshot"));
            if (!same)
                throw std::runtime_error("同一命例的原始排盘不同，未替换资料。");
        });
        store.execute("DELETE FROM metadata WHERE key LIKE 'portable.bazi.ndjson.%'");
    }

    void importFolder(const QJsonObject& folder)
    {
        const QString id = folder.value("id").toString();
        const QString name = folder.value("name").toString();
        // Statements run once per folder are prepared once.
        QSqlQuery& row = store.executePrepared("SELECT id,name,payload FROM folders WHERE id=? OR name=? "
                                               "ORDER BY (id=?) DESC LIMIT 1",
                                               {id, name, id});
        if (row.next()) {
            const QString localId = row.value(0).toString();
            if (localId != id)
                mergedFolders.insert(id, localId);
            if (localId == id) {
                // The local folder is read as the store reads it; one that does not read is kept
                // as it is (the backup's cases still go into it), never taken for a fault of the
                // backup.
                bool same = false;
                try {
                    QJsonObject local = parseStoredObject(row.value(2).toString());
                    local.insert("id", localId);
                    local.insert("name", row.value(1).toString());
                    same = toPortableFolder(local) == folder;
                } catch (const std::runtime_error&) {
                }
                (same ? counts.unchanged : counts.keptLocal) += 1;
            } else {
                counts.unchanged += 1;
            }
            row.finish();
            return;
        }
        row.finish();
        // The backup's folders come in ascending order of their ids.
        if (!newFolders.append(backup::AscendingIds::parse(id)))
            throw std::runtime_error("备份中的资料关联无效");
        newFoldersCreated.push_back(
            QDateTime::fromString(folder.value("createdAtUtc").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch());
        QJsonObject payload = folder;
        payload.remove("id");
        payload.remove("name");
        payload.insert("createdAt", payload.take("createdAtUtc"));
        payload.insert("updatedAt", payload.take("updatedAtUtc"));
        store.executePrepared("INSERT INTO folders(id,name,payload) VALUES(?,?,?)", {id, name, jsonText(payload)});
        counts.foldersAdded += 1;
    }

    // The local folder a folder of the backup goes into: its own id, or that of the local folder
    // of its name.
    QString localFolder(const QString& id) const { return mergedFolders.value(id, id); }

    // The folder order after the import, as JSON text: the existing order, then the new folders,
    // first those the backup's order names, in that order, then the others by creation time (in
    // canonical UTC texts, whose order is their time's) and id. The window stays alive on the way.
    QByteArray folderOrderText(const QStringList& existing) const
    {
        // Room for every id at once: growing a text of a hundred megabytes copies it each time.
        QByteArray text;
        qsizetype room = 2 + newFolders.size() * 39;
        for (const QString& id : existing)
            room += id.size() * 3 + 3;
        text.reserve(room);
        text += '[';
        qsizetype written = 0;
        const auto next = [&] {
            if (written++ > 0)
                text += ',';
            if (written % 8192 == 0)
                keepAlive();
        };
        for (const QString& id : existing) {
            next();
            appendJsonString(text, id);
        }
        const auto addNew = [&](qsizetype folder) {
            next();
            text += '"';
            text += newFolders.at(folder).toByteArray(QUuid::WithoutBraces);
            text += '"';
        };
        std::vector<bool> placed(size_t(newFolders.size()), false);
        qsizetype looked = 0;
        for (const QJsonValue& value : backup.settings.value("folderOrder").toArray()) {
            if (++looked % 8192 == 0)
                keepAlive();
            const qsizetype folder = newFolders.indexOf(backup::AscendingIds::parse(value.toString()));
            if (folder >= 0 && !placed[size_t(folder)]) {
                placed[size_t(folder)] = true;
                addNew(folder);
            }
        }
        // The others by creation time, then by place, which is the order of their ids.
        std::vector<std::pair<qint64, quint32>> rest;
        rest.reserve(size_t(newFolders.size()));
        for (qsizetype folder = 0; folder < newFolders.size(); ++folder) {
            if (!placed[size_t(folder)])
                rest.emplace_back(newFoldersCreated[size_t(folder)], quint32(folder));
            if (folder % 65536 == 65535)
                keepAlive();
        }
        keepAlive();
        std::sort(rest.begin(), rest.end());
        keepAlive();
        for (const auto& [created, folder] : rest)
            addNew(folder);
        text += ']';
        return text;
    }

    // What keeps the window alive while one long statement runs aside, if there is a window.
    std::function<void()> whileWriting() const
    {
        if (!backup.progress || !backup.progress->pulse)
            return {};
        return [this] { keepAlive(); };
    }

    // Lets the window handle its events during long steps of the import's own, which a cancel
    // stops (the import then rolls back).
    void keepAlive() const
    {
        if (!backup.progress)
            return;
        if (backup.progress->pulse)
            backup.progress->pulse();
        backup.progress->check();
    }

    // Each case is decoded and made ready for the store (its stored snapshot form and payload
    // text, its title key) on worker threads; this thread writes them in file order through
    // statements prepared once.
    void importCases()
    {
        QSqlQuery exists = prepared("SELECT 1 FROM records WHERE id=?");
        QSqlQuery insert = prepared("INSERT INTO records(id,folder,payload) VALUES(?,?,?)");
        QSqlQuery titleKey = prepared("UPDATE records SET title_key=? WHERE id=?");
        // The check of the backup left the payload of each case ready; only cases the workspace
        // already holds are expanded again, to be compared.
        const QString ready = backup.preparedCasesPath();
        QSet<QString> local;
        if (!ready.isEmpty()) {
            QSqlQuery ids = store.execute("SELECT id FROM records");
            while (ids.next())
                local.insert(ids.value(0).toString());
        }

        backup.forEachLine(
            "cases.ndjson", 512,
            [&](PortableBackup::Line& line) {
                const QJsonObject read = backup.readLine(line.text);
                const bool longLine = !PortableBackup::fitsWrittenLine("cases.ndjson", line.text);
                line.text.clear();
                line.ready = !line.payload.isEmpty() && !local.contains(read.value("id").toString());
                QJsonObject record = line.ready ? read : backup::expandPortableCase(read);
                record.insert("folderId", localFolder(record.value("folderId").toString()));
                if (!line.ready)
                    line.payload = storedCasePayload(record, read);
                line.key = titleSortKey(record.value("title").toString());
                line.beyondWrittenLine = longLine && beyondWrittenLine(record);
                line.record = std::move(record);
            },
            [&](PortableBackup::Line& line) {
                if (backup.progress)
                    backup.progress->step();
                importCase(line, exists, insert, titleKey);
            },
            ready);
    }

    QSqlQuery prepared(const char* sql)
    {
        QSqlQuery query(store.connection());
        query.setForwardOnly(true);
        if (!query.prepare(QString::fromLatin1(sql)))
            throw store::DriverError(query.lastError());
        return query;
    }

    static void run(QSqlQuery& query, const QList<QVariant>& values)
    {
        for (qsizetype i = 0; i < values.size(); ++i)
            query.bindValue(int(i), values.at(i));
        if (!query.exec())
            throw store::DriverError(query.lastError());
    }

    void importCase(PortableBackup::Line& line, QSqlQuery& exists, QSqlQuery& insert, QSqlQuery& titleKey)
    {
        QJsonObject& record = line.record;
        const QString id = record.value("id").toString();
        const QJsonObject group = record.take("caseGroup").toObject();
        if (!group.isEmpty()) {
            const QString groupId = group.value("id").toString();
            QJsonObject remembered = group;
            remembered.insert("folder", record.value("folderId"));
            groups.insert(groupId, remembered);
            groupMembers[groupId].append(id);
        }
        // A case read ready is known to be new: ids are unique within the backup, and the ones
        // of the workspace were looked up before the pass.
        bool known = false;
        if (!line.ready) {
            run(exists, {id});
            known = exists.next();
            exists.finish();
        }
        if (!known) {
            run(insert, {id, record.value("folderId").toString(), line.payload});
            run(titleKey, {line.key, id});
            presentCases.append(backup::AscendingIds::parse(id));
            counts.casesAdded += 1;
            if (line.beyondWrittenLine)
                counts.beyondBackupLine.append(record.value("title").toString());
            return;
        }
        // A stored case never gives back the derived keys a backup line may carry.
        QJsonObject local;
        try {
            local = store.record(id);
        } catch (const store::DriverError&) {
            throw;
        } catch (const std::runtime_error&) {
            // The local case does not read: named, with the way to let the backup's copy in.
            QSqlQuery folder = store.execute("SELECT f.name FROM records r JOIN folders f ON f.id=r.folder WHERE r.id=?", {id});
            const QString folderName = folder.next() ? folder.value(0).toString() : QString();
            throw std::runtime_error(QStringLiteral("本机的卦例「%1」资料已损坏，无法与备份中的同一卦例比较，导入没有进行，原资料未改动。"
                                                    "可在分类“%2”中删除“无法读取的卦例”后再导入，备份中的这条卦例会一并导入。")
                                         .arg(quotedText(record.value("title").toString()), quotedText(folderName))
                                         .toStdString());
        }
        if (backup::toPortableCase(local) == backup::withoutDerivedKeys(record)) {
            presentCases.append(backup::AscendingIds::parse(id));
            counts.unchanged += 1;
        } else {
            counts.keptLocal += 1;
            if (local.value("snapshot") != record.value("resultSnapshot"))
                changedChartCases.insert(id);
        }
    }

    void importNote(const QJsonObject& note)
    {
        if (changedChartCases.contains(note.value("caseId").toString())) {
            counts.keptLocal += 1;
            return;
        }
        QSqlQuery& row = store.executePrepared("SELECT record,content,created_at,updated_at FROM notes WHERE id=?",
                                               {note.value("id").toString()});
        if (row.next()) {
            const QJsonObject local{{"id", note.value("id")},
                                    {"caseId", row.value(0).toString()},
                                    {"content", row.value(1).toString()},
                                    {"createdAtUtc", row.value(2).toString()},
                                    {"updatedAtUtc", row.value(3).toString()}};
            row.finish();
            (local == note ? counts.unchanged : counts.keptLocal) += 1;
            return;
        }
        row.finish();
        store.executePrepared("INSERT INTO notes VALUES(?,?,?,?,?)",
                      {note.value("id").toString(), note.value("caseId").toString(), note.value("content").toString(),
                       note.value("createdAtUtc").toString(), note.value("updatedAtUtc").toString()});
        counts.notesAdded += 1;
    }

    void importGroup(const QString& groupId, const QJsonObject& group)
    {
        const QStringList members = groupMembers.value(groupId);
        bool takeable = true;
        QSqlQuery local = store.execute("SELECT name,folder FROM case_groups WHERE id=?", {groupId});
        if (local.next())
            takeable = local.value(0).toString() == group.value("name").toString()
                       && local.value(1).toString() == group.value("folder").toString();
        local.finish();
        if (takeable && strict) {
            QSet<QString> localMembers;
            QSqlQuery rows = store.execute("SELECT record FROM case_group_members WHERE group_id=?", {groupId});
            while (rows.next())
                localMembers.insert(rows.value(0).toString());
            takeable = localMembers.isEmpty() || localMembers == QSet<QString>(members.begin(), members.end());
        }
        for (const QString& member : members) {
            if (!takeable)
                break;
            const QString current = store.groupOfRecord(member);
            takeable = presentCases.contains(backup::AscendingIds::parse(member)) && (current.isEmpty() || current == groupId);
        }
        if (!takeable) {
            counts.keptLocal += 1;
            return;
        }
        const QString name = group.value("name").toString();
        const QString updated = storedGroupTime(group.value("updatedAtUtcMs"));
        store.execute("INSERT OR IGNORE INTO case_groups VALUES(?,?,?,?,?)",
                      {groupId, group.value("folder").toString(), name, titleSortKey(name), updated});
        for (const QString& member : members)
            store.execute("INSERT OR IGNORE INTO case_group_members VALUES(?,?)", {member, groupId});
    }

    // A new eight-characters folder joins a folder of the same name that the workspace held before
    // the import; the folders of the backup keep their own identity among themselves, as a
    // folder without a name keeps its own.
    void importBazi()
    {
        QMap<QString, QString> folderNames;
        // A local row that is not JSON stays as it is and names no folder: the engine's reading of
        // it is guarded, as one damaged row is no fault of the workspace or of the backup.
        QSqlQuery rows = store.execute("SELECT value FROM metadata WHERE key LIKE 'portable.bazi.ndjson.%' AND "
                                       "CASE WHEN json_valid(value) THEN json_extract(value,'$.kind') END='folder' "
                                       "ORDER BY json_extract(value,'$.createdAt'),key");
        while (rows.next()) {
            const std::optional<QJsonObject> item = localItem(rows.value(0).toString());
            if (!item)
                continue;
            const QString name = item->value("data").toObject().value("name").toString().trimmed();
            if (!name.isEmpty() && !folderNames.contains(name))
                folderNames.insert(name, item->value("id").toString());
        }
        rows.finish();
        QSet<QString> present;
        QMap<QString, QString> parents;
        for (const char* kind : {"folder", "chart", "note"}) {
            backup.forEach("bazi.ndjson", [&](QJsonObject item) {
                if (item.value("kind") != QJsonValue(kind))
                    return;
                const QString id = item.value("id").toString();
                const QString parent = item.value("parentId").toString();
                if (!parent.isEmpty() && !present.contains(parent)) {
                    counts.keptLocal += 1;
                    return;
                }
                if (parents.contains(parent))
                    item.insert("parentId", parents.value(parent));
                const QString key = baziPrefix + id;
                const QString stored = storedValue(key);
                const bool isFolder = item.value("kind") == QJsonValue("folder");
                const std::optional<QJsonObject> read = stored.isNull() ? std::nullopt : localItem(stored);
                if (!stored.isNull() && !read) {
                    // The local row does not read: the backup's copy takes its place (the safety
                    // copy holds the row as it was).
                    store.execute("UPDATE metadata SET value=? WHERE key=?", {jsonText(engine::compactBaziRecord(item)), key});
                    present.insert(id);
                    if (isFolder)
                        parents.insert(id, id);
                    counts.repaired += 1;
                    return;
                }
                if (read) {
                    const QJsonObject local = engine::expandBaziRecord(*read);
                    const QJsonObject incoming = engine::expandBaziRecord(item);
                    if (local == incoming) {
                        counts.unchanged += 1;
                        present.insert(id);
                    } else {
                        counts.keptLocal += 1;
                        const bool sameItem = local.value("kind") == incoming.value("kind")
                                              && local.value("createdAt") == incoming.value("createdAt");
                        const bool sameChart = incoming.value("kind") == QJsonValue("chart")
                                               && local.value("data").toObject().value("snapshot")
                                                      == incoming.value("data").toObject().value("snapshot");
                        if (sameItem && (isFolder || sameChart))
                            present.insert(id);
                    }
                    if (isFolder)
                        parents.insert(id, id);
                    return;
                }
                if (isFolder) {
                    const QString name = item.value("data").toObject().value("name").toString().trimmed();
                    if (folderNames.contains(name)) {
                        parents.insert(id, folderNames.value(name));
                        present.insert(id);
                        counts.unchanged += 1;
                        return;
                    }
                    parents.insert(id, id);
                }
                store.execute("INSERT INTO metadata VALUES(?,?)", {key, jsonText(engine::compactBaziRecord(item))});
                present.insert(id);
                counts.baziTarotAdded += 1;
                const QString itemKind = item.value("kind").toString();
                (itemKind == QLatin1String("folder") ? counts.baziFoldersAdded
                 : itemKind == QLatin1String("chart") ? counts.baziChartsAdded
                                                      : counts.baziNotesAdded) += 1;
            });
        }
    }

    void importTarot(const QJsonObject& item)
    {
        const QString key = tarotPrefix + item.value("id").toString();
        const QString stored = storedValue(key);
        if (!stored.isNull()) {
            const std::optional<QJsonObject> local = localItem(stored, false);
            if (!local) {
                // As an eight-characters row: the backup's readable copy replaces one that does not read.
                store.execute("UPDATE metadata SET value=? WHERE key=?", {jsonText(item), key});
                counts.repaired += 1;
                return;
            }
            (*local == item ? counts.unchanged : counts.keptLocal) += 1;
            return;
        }
        store.execute("INSERT INTO metadata VALUES(?,?)", {key, jsonText(item)});
        counts.baziTarotAdded += 1;
        counts.tarotAdded += 1;
    }

    // The settings stored here, which the backup's settings are laid over. A stored row that does
    // not read (a damaged one) is not the backup's fault and does not stop the import: the
    // backup's settings take its place, as they would have taken the place of its values.
    // The local settings a backup's settings are laid over: every member that still reads.
    QJsonObject localSettings()
    {
        const std::optional<ObjectMembers> stored = readStoredSettings(store);
        return stored ? stored->members : QJsonObject();
    }

    void writeSettings()
    {
        QJsonObject preferences = localSettings();
        for (auto it = backup.settings.constBegin(); it != backup.settings.constEnd(); ++it)
            preferences.insert(it.key(), it.value());
        preferences = withoutRetiredSettings(preferences);
        preferences.insert("settingsSchemaVersion", 7);
        preferences.insert("applicationSettingsIncluded", true);
        preferences.insert("folderOrder", QJsonDocument::fromJson(finalOrder).array());
        store.execute("INSERT OR REPLACE INTO metadata VALUES('portable.settings',?)", {jsonText(preferences)});
    }

    Store& store;
    PortableBackup& backup;
    const bool replace;
    const bool applySettings;
    const bool strict;
    // The folders of the backup that went into a local folder of another id (of their name), to
    // that folder's id. A backup may hold millions of folders: the others are kept as ids only.
    QHash<QString, QString> mergedFolders;
    // The folders the import adds, as they come (in ascending order of their ids), with their
    // creation times in milliseconds.
    backup::AscendingIds newFolders;
    std::vector<qint64> newFoldersCreated;
    // The folder order after the import, as JSON text.
    QByteArray finalOrder;
    QMap<QString, QJsonObject> groups;
    QMap<QString, QStringList> groupMembers;
    // The cases the workspace holds as the backup has them, in ascending order as they come.
    backup::AscendingIds presentCases;
    QSet<QString> changedChartCases;
};

// For the length of an import the connection's page cache may hold what one transaction of a
// large backup writes (64 MiB), so that pages are not spilled to the log and written again
// before the commit; the setting in force comes back afterwards.
class LargePageCache {
public:
    explicit LargePageCache(Store& store) : store(store)
    {
        QSqlQuery row = store.execute("PRAGMA cache_size");
        previous = row.next() ? row.value(0).toLongLong() : 0;
        row.finish();
        const bool smaller = previous >= 0 ? previous * 4 < largeKib : -previous < largeKib;
        if (previous != 0 && smaller)
            store.execute(QStringLiteral("PRAGMA cache_size=-%1").arg(largeKib));
        else
            previous = 0;
    }
    ~LargePageCache()
    {
        if (previous == 0)
            return;
        try {
            store.execute(QStringLiteral("PRAGMA cache_size=%1").arg(previous));
        } catch (const std::exception&) {
            // Only the cache stays larger until the connection closes.
        }
    }
    LargePageCache(const LargePageCache&) = delete;
    LargePageCache& operator=(const LargePageCache&) = delete;

private:
    static constexpr qint64 largeKib = 65536;
    Store& store;
    qint64 previous = 0;
};

void tell(const ImportStepObserver& observer, const char* step)
{
    if (observer)
        observer(QString::fromLatin1(step));
}

} // namespace

QString storedCasePayload(const QJsonObject& record, const QJsonObject& read)
{
    return storedPayloadText(backup::fromPortableCase(record), storedSnapshot(record, read));
}

QJsonObject toPortableFolder(const QJsonObject& folder)
{
    QJsonObject record = folder;
    record.insert("createdAtUtc", record.take("createdAt"));
    record.insert("updatedAtUtc", record.take("updatedAt"));
    if (!record.contains("sortMode"))
        record.insert("sortMode", QStringLiteral("time_desc"));
    if (!record.contains("includeInStatistics"))
        record.insert("includeInStatistics", true);
    return record;
}

BackupImportCounts importPortable(Store& store, PortableBackup& backup, bool replace, bool applySettings,
                                  bool strict, const ImportStepObserver& observer)
{
    backup.ensureValid();
    if (!store.flushEdits())
        throw std::runtime_error(store.lastError().toUtf8().toStdString());
    const QString backups = store.dataFolder() + QStringLiteral("/backups");
    const QString copy = backups + QStringLiteral("/before-syq-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                         + QStringLiteral(".sqlite");
    if (!store::backupsTakeCopies(store.dataFolder()) || !platform::makePrivateFolders(backups)) {
        // What is in the way, and what frees it.
        const store::CopyObstacle obstacle = store::copyObstacle(store.dataFolder(), store::workspaceBytes(store.dataFolder()));
        throw std::runtime_error(QStringLiteral("导入前须先在资料目录的“backups”文件夹中保留一份当前资料的副本，但%1；%2后再导入，"
                                                "原资料未改动。")
                                         .arg(obstacle.what, obstacle.freeing)
                                         .toStdString());
    }
    beginPhase(backup.progress, BackupProgress::Phase::SafetyCopy);
    // The copy of a large library takes seconds: its progress shows meanwhile.
    store.backupTo(copy, backup.progress != nullptr ? backup.progress->pulse : std::function<void()>());
    checkCancel(backup.progress);
    tell(observer, "safetyCopy");
    Import import(store, backup, replace, applySettings, strict);
    const LargePageCache cache(store);
    // The commit of a large import (and the journal's checkpoint after it) takes seconds: it runs
    // with the window kept alive. Once it has begun it is not cancelled, and the progress says so.
    std::function<void()> whileCommitting;
    if (backup.progress && backup.progress->pulse)
        whileCommitting = backup.progress->pulse;
    store.transact(
        [&] {
            try {
                import.run();
            } catch (const store::DriverError& error) {
                // The workspace is intact: a row of the backup was refused, and everything rolls back.
                if (refusedRow(error))
                    throw std::runtime_error("备份中有资料无法存入资料库，导入未完成，原资料未改动。");
                throw;
            }
            tell(observer, "transaction");
            beginPhase(backup.progress, BackupProgress::Phase::Saving);
        },
        false, whileCommitting);
    tell(observer, "committed");
    if (!strict)
        completeTemporaryBackups(store.dataFolder(), {QStringLiteral("import")});
    tell(observer, "completed");
    store.notifyChanged(QString());
    if (applySettings)
        emit store.preferencesChanged();
    return import.counts;
}
