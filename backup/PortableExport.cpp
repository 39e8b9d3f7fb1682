#include "backup/PortableExport.h"

#include "backup/BackupProgress.h"
#include "backup/ExportFaults.h"
#include "backup/OrderedSteps.h"
#include "backup/PortableBackup.h"
#include "store/PortableCase.h"
#include "backup/PortableImport.h"
#include "backup/PortableLine.h"
#include "store/PortableRecordCheck.h"

#include "engine/BaziRecordCodec.h"
#include "engine/SnapshotCodec.h"
#include "store/FolderOrder.h"
#include "store/Preferences.h"
#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/TextRules.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>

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

QJsonObject settingsToExport(Store& store)
{
    QSqlQuery row = store.execute("SELECT value FROM metadata WHERE key='portable.settings'");
    const bool stored = row.next();
    QJsonObject settings = stored ? backup::parsePortableLine(row.value(0).toString().toUtf8())
                                  : QJsonObject{{"settingsSchemaVersion", 7},
                                                {"applicationSettingsIncluded", false},
                                                {"updatedAtUtc", "1970-01-01T00:00:00.000Z"}};
    row.finish();
    if (!stored || settings.value("applicationSettingsIncluded") != QJsonValue(false)) {
        const QJsonObject preferences = store.preferences();
        for (auto it = preferences.constBegin(); it != preferences.constEnd(); ++it)
            settings.insert(it.key(), it.value());
        settings.insert("settingsSchemaVersion", 7);
        settings.insert("applicationSettingsIncluded", true);
    }
    return settings;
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

// The records an export cannot write, each under the choice that brings it into a part (its
// folder's id, or the member's name): the first of each choice, in the order found. An export of
// the whole that must be valid throws at the first one.
class ExportFaults {
public:
    explicit ExportFaults(bool throwAtOnce) : throwAtOnce(throwAtOnce) {}

    void add(const QString& choice, const QString& member, const QJsonObject& record, const QString& reason,
             const QString& caseTitle = QString())
    {
        addText(choice, backup::exportFaultText(member, record, reason, caseTitle));
    }

    void addText(const QString& choice, const QString& text)
    {
        if (throwAtOnce)
            throw std::runtime_error(text.toUtf8().toStdString());
        if (!choices.contains(choice)) {
            choices.insert(choice);
            found.append({choice, text});
        }
    }

    QList<std::pair<QString, QString>> found;

private:
    const bool throwAtOnce;
    QSet<QString> choices;
};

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

// Writes the line of a record that is not a case, unless it would not read back, and notes why
// the record cannot be written (by its own check only with checkRecord).
void put(PortableBackup& backup, std::optional<PortableBackup::Appender>& appender, const QString& member,
         const QJsonObject& record, const QString& choice, bool checkRecord, ExportFaults& faults,
         const std::function<QString()>& caseTitle = {})
{
    QString reason = checkRecord ? backup::exportFaultReason(member, record) : QString();
    QByteArray line;
    try {
        line = backup::compactJson(member == QLatin1String("bazi.ndjson") ? engine::compactBaziRecord(record) : record);
    } catch (const std::exception&) {
        if (reason.isEmpty())
            reason = backup::exportFaultReason(member, record);
    }
    const QString unreadable = line.isEmpty() ? QString() : lineFault(backup, member, line);
    if (!line.isEmpty() && unreadable.isEmpty()) {
        if (!appender)
            appender.emplace(backup, member);
        appender->add(line);
    }
    if (reason.isEmpty())
        reason = unreadable;
    if (!reason.isEmpty())
        faults.add(choice, member, record, reason, caseTitle ? caseTitle() : QString());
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

} // namespace

std::unique_ptr<PortableBackup> exportPortable(Store& store, BackupProgress* progress, bool checkWhole)
{
    if (!store.flushEdits())
        throw std::runtime_error(store.lastError().toUtf8().toStdString());
    auto backup = std::make_unique<PortableBackup>();
    backup->progress = progress;
    backup->settings = settingsToExport(store);
    ExportFaults faults(checkWhole);

    const QString foldersMember = QStringLiteral("folders.ndjson");
    // The folders are read a row at a time in the order of their ids, which is the order of the
    // member's lines, and written as they come; of the whole library only the folder order and a
    // hash of each name are held (a library may hold millions of folders).
    {
        QStringList ids;
        QSqlQuery rows = store.execute("SELECT id FROM folders ORDER BY seq");
        while (rows.next())
            ids.append(rows.value(0).toString());
        rows.finish();
        QJsonArray order;
        for (const qsizetype i : folderDisplayPositions(store, ids))
            order.append(ids.at(i));
        backup->settings.insert("folderOrder", order);
    }
    // Whether a folder of a smaller id bears the name as the backup writes it (read again: it only
    // happens when the name's hash was met before).
    const auto earlierFolderNamed = [&store](const QString& name, const QString& id) {
        QSqlQuery rows = store.execute("SELECT name FROM folders WHERE id<? ORDER BY id", {id});
        while (rows.next()) {
            if (normalText(rows.value(0).toString(), true) == name)
                return true;
        }
        return false;
    };
    {
        std::optional<PortableBackup::Appender> appender;
        QSet<size_t> nameHashes;
        QSqlQuery rows = store.execute("SELECT id,name,payload FROM folders ORDER BY id");
        while (rows.next()) {
            const QString id = rows.value(0).toString();
            const QString storedName = rows.value(1).toString();
            QJsonObject folder;
            try {
                folder = parseStoredObject(rows.value(2).toString());
            } catch (const std::runtime_error&) {
                // A backup is whole or not written: data that cannot be read is named, not left out.
                throw std::runtime_error(QStringLiteral("分类“%1”的资料已损坏，无法读取，备份没有写出。可将其中的卦例移到其他分类，"
                                                        "删除这个分类后再导出。")
                                             .arg(storedName)
                                             .toStdString());
            }
            folder.insert("id", id);
            folder.insert("name", storedName);
            folder = toPortableFolder(folder);
            normalise(folder, "name", true);
            normaliseTime(folder, "createdAtUtc");
            normaliseTime(folder, "updatedAtUtc");
            put(*backup, appender, foldersMember, folder, id, true, faults);
            const QString name = folder.value("name").toString();
            const size_t hash = qHash(name, QHashSeed::globalSeed());
            if (nameHashes.contains(hash) && earlierFolderNamed(name, id))
                faults.add(id, foldersMember, folder, QStringLiteral("与另一个分类同名"));
            nameHashes.insert(hash);
        }
        rows.finish();
        if (appender)
            appender->finish();
    }
    // The name of a folder, looked up only for a message.
    const auto folderName = [&store](const QString& id) {
        QSqlQuery row = store.execute("SELECT name FROM folders WHERE id=?", {id});
        return row.next() ? row.value(0).toString() : QString();
    };

    // The store is read on this thread; the conversion of each case (expanding its snapshot,
    // building and compacting its portable form, writing it out) runs on worker threads, and the
    // lines are written here in id order.
    //
    // Each case is checked as it is written, from the record its line was made from: the line
    // reads back as exactly that record (the compaction proves it), so it is not decoded again.
    // A case that fails its check is written all the same when its line reads back, so that its
    // folder can still be chosen, and is noted as a fault; an export of the whole that must be
    // valid stops at it. When the rules across records fail, the whole backup is checked
    // afterwards the usual way, which finds the fault as a check of the written lines would.
    struct Case {
        QString folder;
        QJsonObject payload;
        QJsonObject group;
        QString groupUpdated;
        QJsonObject record;
        QByteArray line;
        QString fault;
    };
    const QString casesMember = QStringLiteral("cases.ndjson");
    bool recheck = false;
    std::optional<PortableBackup::Checking> checking;
    const auto failedCheck = [&] {
        if (progress && progress->cancelled.load())
            throw;
        recheck = true;
        checking.reset();
    };
    if (checkWhole) {
        try {
            checking.emplace(*backup, casesMember);
        } catch (const std::exception&) {
            failedCheck();
        }
    }
    std::optional<PortableBackup::Appender> cases;
    const PortableBackup& written = *backup;
    backup::OrderedSteps<Case> steps(
        [&](Case& item) {
            QJsonObject payload = std::move(item.payload);
            QJsonObject& record = item.record;
            QJsonObject stored;
            try {
                stored = payload.value("snapshot").toObject();
                payload.insert("snapshot", engine::expandSnapshot(stored));
                normalise(payload, "title", true);
                normalise(payload, "question", false);
                normalise(payload, "judgment", false);
                normaliseTime(payload, "createdAt");
                normaliseTime(payload, "updatedAt");
                record = backup::toPortableCase(payload);
                if (!item.group.isEmpty()) {
                    const QDateTime updated = QDateTime::fromString(portableTime(item.groupUpdated), Qt::ISODateWithMs);
                    item.group.insert("updatedAtUtcMs", updated.toMSecsSinceEpoch());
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
            item.fault = lineFault(written, casesMember, item.line);
            if (!item.fault.isEmpty()) {
                item.line.clear();
                return;
            }
            try {
                // Its plate texts were derived from its snapshot a moment ago.
                backup::validateFreshPortableCase(record);
            } catch (const std::exception&) {
                item.fault = backup::exportFaultReason(casesMember, record);
            }
        },
        [&](Case& item) {
            if (!item.line.isEmpty()) {
                if (!cases)
                    cases.emplace(*backup, casesMember);
                cases->add(item.line);
            }
            if (progress)
                progress->step();
            if (!item.fault.isEmpty())
                faults.add(item.folder, casesMember, item.record, item.fault);
            if (!checking)
                return;
            try {
                checking->add(item.record);
            } catch (const std::exception&) {
                failedCheck();
            }
        });
    // Rows are read 512 at a time: a damaged row is reported once the cases before its group are
    // converted.
    constexpr qsizetype groupSize = 512;
    steps.feedInGroups(groupSize, [&](const std::function<void(Case&&)>& hand) {
        QSqlQuery rows = store.execute("SELECT r.id,r.folder,r.payload,g.id,g.name,g.updated_at FROM records r "
                                       "LEFT JOIN case_group_members m ON m.record=r.id "
                                       "LEFT JOIN case_groups g ON g.id=m.group_id ORDER BY r.id");
        while (rows.next()) {
            Case item;
            try {
                item.payload = parseStoredObject(rows.value(2).toString());
            } catch (const std::runtime_error&) {
                // Only a backup of its folder is refused; the other folders can still be saved.
                faults.addText(rows.value(1).toString(),
                        QStringLiteral("分类“%1”中有一条卦例的资料已损坏，无法读取，备份没有写出。"
                                       "可在这个分类中删除“无法读取的卦例”后再导出。")
                                .arg(folderName(rows.value(1).toString())));
                continue;
            }
            item.payload.insert("id", rows.value(0).toString());
            item.folder = rows.value(1).toString();
            item.payload.insert("folder", item.folder);
            if (!rows.value(3).isNull()) {
                item.group = QJsonObject{{"id", rows.value(3).toString()}, {"name", rows.value(4).toString()}};
                item.groupUpdated = rows.value(5).toString();
            }
            hand(std::move(item));
        }
    });
    if (cases)
        cases->finish();
    cases.reset();

    {
        const QString notesMember = QStringLiteral("notes.ndjson");
        std::optional<PortableBackup::Appender> appender;
        QSqlQuery notes = store.execute("SELECT n.id,n.record,n.content,n.created_at,n.updated_at,r.folder FROM notes n "
                                        "LEFT JOIN records r ON r.id=n.record ORDER BY n.id");
        while (notes.next()) {
            const QJsonObject note{{"id", notes.value(0).toString()},
                                   {"caseId", notes.value(1).toString()},
                                   {"content", normalText(notes.value(2).toString(), false)},
                                   {"createdAtUtc", portableTime(notes.value(3).toString())},
                                   {"updatedAtUtc", portableTime(notes.value(4).toString())}};
            const QString caseId = notes.value(1).toString();
            put(*backup, appender, notesMember, note, notes.value(5).toString(), true, faults, [&store, caseId] {
                // Looked up only for a note that cannot be written.
                QSqlQuery owner = store.execute("SELECT payload FROM records WHERE id=?", {caseId});
                try {
                    return owner.next() ? parseStoredObject(owner.value(0).toString()).value("title").toString() : QString();
                } catch (const std::runtime_error&) {
                    return QString();
                }
            });
        }
        notes.finish();
        if (appender)
            appender->finish();
    }

    // Eight-characters and tarot records are checked one by one only when the export goes on past
    // its faults; the check of the whole does it otherwise.
    for (const char* memberName : {"bazi.ndjson", "tarot.ndjson"}) {
        const QString member = QString::fromLatin1(memberName);
        const QString prefix = QStringLiteral("portable.") + member + QStringLiteral(".");
        std::optional<PortableBackup::Appender> appender;
        QSqlQuery items = store.execute("SELECT key,value FROM metadata WHERE key LIKE ? ORDER BY key", {prefix + "%"});
        while (items.next()) {
            QJsonObject item;
            try {
                item = backup::parsePortableLine(items.value(1).toString().toUtf8());
            } catch (const std::exception&) {
                faults.add(member, member, QJsonObject{{"id", items.value(0).toString().mid(prefix.size())}},
                           QStringLiteral("资料无效"));
                continue;
            }
            put(*backup, appender, member, item, member, !checkWhole, faults);
        }
        if (appender)
            appender->finish();
    }
    if (!checkWhole) {
        backup->exportFaults = faults.found;
        // Every line written passed its record's own check or is under one of the faults.
        backup->recordsChecked = true;
        return backup;
    }
    if (checking) {
        try {
            checking->finish();
        } catch (const std::exception&) {
            failedCheck();
        }
    }
    if (recheck) {
        try {
            backup->validate();
        } catch (const std::exception&) {
            nameFailingRecord(*backup);
            throw;
        }
    }
    return backup;
}

QString mergeFingerprint(Store& store)
{
    const std::unique_ptr<PortableBackup> backup = exportPortable(store);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const char* member : {"folders.ndjson", "cases.ndjson", "notes.ndjson", "bazi.ndjson"}) {
        hash.addData(QByteArray(member));
        backup->forEach(QString::fromLatin1(member), [&](const QJsonObject& record) {
            hash.addData(backup::compactJson(record));
            hash.addData(QByteArrayView("\n", 1));
        });
    }
    return QString::fromLatin1(hash.result().toHex());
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
    if (mergeFingerprint(store) != fingerprint)
        throw std::runtime_error("本机资料已变化，请重新确认合并。");
    store.transact(
        [&] {
            // The guest's casting drafts are in no backup: they stay, without their folder.
            store.execute("UPDATE drafts SET folder=NULL WHERE folder IS NOT NULL");
            store.execute("DELETE FROM case_groups");
            store.execute("DELETE FROM records");
            store.execute("DELETE FROM folders");
            store.execute("DELETE FROM metadata WHERE key='folderOrder' OR key LIKE 'portable.bazi.ndjson.%'");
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
