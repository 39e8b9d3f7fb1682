#include "backup/PortableExport.h"

#include "backup/BackupProgress.h"
#include "backup/OrderedSteps.h"
#include "backup/PortableBackup.h"
#include "store/PortableCase.h"
#include "backup/PortableImport.h"
#include "backup/PortableLine.h"
#include "store/PortableRecordCheck.h"

#include "engine/SnapshotCodec.h"
#include "store/Preferences.h"
#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/TextRules.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QSqlQuery>

#include <optional>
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

QString recordLabel(const PortableBackup& backup, const QString& member, const QJsonObject& record)
{
    if (member == QLatin1String("folders.ndjson"))
        return QStringLiteral("分类「%1」").arg(record.value("name").toString());
    if (member == QLatin1String("cases.ndjson"))
        return QStringLiteral("卦例「%1」").arg(record.value("title").toString());
    if (member == QLatin1String("notes.ndjson")) {
        // A note is found by the case it belongs to.
        QString title;
        backup.forEach(QStringLiteral("cases.ndjson"), [&](const QJsonObject& item) {
            if (item.value("id") == record.value("caseId"))
                title = item.value("title").toString();
        });
        return title.isEmpty() ? QStringLiteral("卦例批注（%1）").arg(record.value("id").toString())
                               : QStringLiteral("卦例「%1」的一条批注").arg(title);
    }
    return QStringLiteral("记录 %1").arg(record.value("id").toString());
}

// After a failed check of the whole backup: the first record that fails on its own is named.
void nameFailingRecord(const PortableBackup& backup)
{
    for (const QString& member : backup.members) {
        if (member == QLatin1String("settings.json"))
            continue;
        backup.forEach(member, [&](const QJsonObject& record) {
            try {
                backup::validatePortableRecord(member, record);
            } catch (const std::exception& error) {
                throw std::runtime_error(QStringLiteral("%1无法备份：%2")
                                             .arg(recordLabel(backup, member, record), QString::fromUtf8(error.what()))
                                             .toUtf8()
                                             .toStdString());
            }
        });
    }
}

} // namespace

std::unique_ptr<PortableBackup> exportPortable(Store& store, BackupProgress* progress)
{
    if (!store.flushEdits())
        throw std::runtime_error(store.lastError().toUtf8().toStdString());
    auto backup = std::make_unique<PortableBackup>();
    backup->progress = progress;
    backup->settings = settingsToExport(store);

    const QJsonArray folders = store.folders();
    QJsonArray order;
    QMap<QString, QJsonObject> byId;
    QHash<QString, QString> folderNames;
    for (const QJsonValue& value : folders) {
        // A backup is whole or not written: data that cannot be read is named, not left out.
        if (isUnreadableRow(value.toObject()))
            throw std::runtime_error(QStringLiteral("分类“%1”的资料已损坏，无法读取，备份没有写出。可将其中的卦例移到其他分类，"
                                                    "删除这个分类后再导出。")
                                         .arg(value["name"].toString())
                                         .toStdString());
        folderNames.insert(value["id"].toString(), value["name"].toString());
        QJsonObject folder = toPortableFolder(value.toObject());
        normalise(folder, "name", true);
        order.append(folder.value("id"));
        byId.insert(folder.value("id").toString(), folder);
    }
    backup->settings.insert("folderOrder", order);
    for (const QJsonObject& folder : std::as_const(byId))
        backup->append("folders.ndjson", folder);

    // The store is read on this thread; the conversion of each case (expanding its snapshot,
    // building and compacting its portable form, writing it out) runs on worker threads, and the
    // lines are written here in id order.
    //
    // Each case is checked as it is written, from the record its line was made from: the line
    // reads back as exactly that record (the compaction proves it), so it is not decoded again.
    // Whenever a check fails, the whole backup is checked afterwards the usual way, which finds
    // and names the fault as a check of the written lines would.
    struct Case {
        QJsonObject payload;
        QJsonObject group;
        QString groupUpdated;
        QJsonObject record;
        QByteArray line;
        bool checked = false;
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
    try {
        checking.emplace(*backup, casesMember);
    } catch (const std::exception&) {
        failedCheck();
    }
    std::optional<PortableBackup::Appender> cases;
    const PortableBackup& written = *backup;
    backup::OrderedSteps<Case> steps(
        [&](Case& item) {
            QJsonObject payload = std::move(item.payload);
            const QJsonObject stored = payload.value("snapshot").toObject();
            payload.insert("snapshot", engine::expandSnapshot(stored));
            normalise(payload, "title", true);
            normalise(payload, "question", false);
            normalise(payload, "judgment", false);
            QJsonObject record = backup::toPortableCase(payload);
            if (!item.group.isEmpty()) {
                const QDateTime updated = QDateTime::fromString(item.groupUpdated, Qt::ISODateWithMs);
                item.group.insert("updatedAtUtcMs", updated.toMSecsSinceEpoch());
                record.insert("caseGroup", item.group);
            }
            item.line = backup::compactJson(backup::compactPortableCase(record, stored));
            try {
                backup::requirePortable(written.fitsLine(casesMember, item.line));
                backup::checkPortableLineText(item.line);
                backup::validatePortableRecord(casesMember, record);
                item.record = std::move(record);
                item.checked = true;
            } catch (const std::exception&) {
            }
        },
        [&](Case& item) {
            if (!cases)
                cases.emplace(*backup, casesMember);
            cases->add(item.line);
            if (progress)
                progress->step();
            if (!checking)
                return;
            if (!item.checked) {
                recheck = true;
                checking.reset();
                return;
            }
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
                throw std::runtime_error(QStringLiteral("分类“%1”中有一条卦例的资料已损坏，无法读取，备份没有写出。"
                                                        "可在这个分类中删除“无法读取的卦例”后再导出。")
                                             .arg(folderNames.value(rows.value(1).toString()))
                                             .toStdString());
            }
            item.payload.insert("id", rows.value(0).toString());
            item.payload.insert("folder", rows.value(1).toString());
            if (!rows.value(3).isNull()) {
                item.group = QJsonObject{{"id", rows.value(3).toString()}, {"name", rows.value(4).toString()}};
                item.groupUpdated = rows.value(5).toString();
            }
            hand(std::move(item));
        }
    });
    cases.reset();

    QSqlQuery notes = store.execute("SELECT id,record,content,created_at,updated_at FROM notes ORDER BY id");
    while (notes.next()) {
        backup->append("notes.ndjson", QJsonObject{{"id", notes.value(0).toString()},
                                                   {"caseId", notes.value(1).toString()},
                                                   {"content", normalText(notes.value(2).toString(), false)},
                                                   {"createdAtUtc", notes.value(3).toString()},
                                                   {"updatedAtUtc", notes.value(4).toString()}});
    }
    notes.finish();

    for (const char* memberName : {"bazi.ndjson", "tarot.ndjson"}) {
        const QString member = QString::fromLatin1(memberName);
        QSqlQuery items = store.execute("SELECT value FROM metadata WHERE key LIKE ? ORDER BY key",
                                        {QStringLiteral("portable.") + member + QStringLiteral(".%")});
        while (items.next())
            backup->append(member, backup::parsePortableLine(items.value(0).toString().toUtf8()));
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
