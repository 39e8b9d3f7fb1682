/*
 * Turns rows of the workspace database into JSON objects for folders, records and drafts, and also
 * works out a new record's default title and stores the draft. A record's payload is loaded by
 * recordRow, which chooses how according to its length and the caller's wishes; recordWithEdits
 * then lays pendingEdits over it. Rows for lists arrive already projected and go through
 * listedRecord, which lays the same pendingEdits over them but only for the keys asked for. When a
 * payload does not parse, the list functions put an unreadable row in its place or, for drafts,
 * leave it out, while recordRow lets the exception reach its caller.
 */
#include "store/Store.h"
#include "platform/PrivateFolder.h"

#include "store/AsideRead.h"
#include "store/BoundedRead.h"
#include "store/FolderHeads.h"
#include "store/FolderOrder.h"
#include "store/SnapshotCheck.h"
#include "store/StoredJson.h"
#include "store/WorkspaceIds.h"

#include <QDateTime>
#include <QHash>
#include <QDir>
#include <QJsonDocument>
#include <QRegularExpression>

#include <optional>
#include <stdexcept>
#include <vector>

namespace {

// A folder row as it is listed: its payload with its id and name, or, where the payload cannot be
// read, an unreadable row with the statistics flag the database reads.
QJsonObject listedFolder(Store& store, const QString& id, const QString& name, const QString& payload)
{
    QJsonObject folder;
    try {
        folder = parseStoredObject(payload);
    } catch (const std::runtime_error&) {
        folder = {{QStringLiteral("unreadable"), true},
                {QStringLiteral("includeInStatistics"), storedStatisticsFlag(store, id)}};
    }
    // Set after the payload is parsed, so the table's columns win over an id or name stored inside
    // it, and an unreadable row still carries both.
    folder.insert(QStringLiteral("id"), id);
    folder.insert(QStringLiteral("name"), name);
    return folder;
}

} // namespace

QJsonArray Store::folders()
{
    // Three parallel lists, filled in the order of the query; the positions returned below index
    // all three, so each row must append to every list.
    QStringList ids;
    QStringList names;
    QStringList payloads;
    QSqlQuery rows = execute(QStringLiteral("SELECT id,name,payload FROM folders ") + QLatin1String(folderMadeOrder));
    while (rows.next()) {
        ids.append(rows.value(0).toString());
        names.append(rows.value(1).toString());
        payloads.append(rows.value(2).toString());
    }
    // The query is finished before the display order and the folders are worked out, as both are
    // handed the store and may run statements of their own.
    rows.finish();
    QJsonArray ordered;
    for (const qsizetype i : folderDisplayPositions(*this, ids)) {
        ordered.append(listedFolder(*this, ids.at(i), names.at(i), payloads.at(i)));
    }
    return ordered;
}

QJsonObject Store::folder(const QString& folderId)
{
    QSqlQuery row = execute(QStringLiteral("SELECT name,payload FROM folders WHERE id=?"), {folderId});
    // An unknown id gives an empty object, which differs from a folder with an unreadable payload:
    // that one still has its id, name and "unreadable" flag.
    if (!row.next()) {
        return {};
    }
    const QString name = row.value(0).toString();
    const QString payload = row.value(1).toString();
    row.finish();
    return listedFolder(*this, folderId, name, payload);
}

QJsonObject Store::recordRow(const QString& recordId, bool bounded, const std::function<void()>& waiting)
{
    // A bounded read takes a payload too long to hold only longer texts whole from the file piece
    // by piece; a read beside the caller takes such a payload whole on a thread of its own; any
    // other payload is read as it is.
    const bool beside = !bounded && waiting;
    // For a long payload the CASE yields NULL, so the text is not fetched with the row; column 3
    // repeats the condition to tell that NULL from a payload read here. With neither bounded nor
    // waiting given, the column holds the whole payload however long it is.
    const QString payload = bounded || beside ? QStringLiteral("CASE WHEN %1 THEN NULL ELSE payload END")
                                                        .arg(store::boundedReadCondition(QStringLiteral("payload")))
                                              : QStringLiteral("payload");
    QSqlQuery row = execute(QStringLiteral("SELECT folder,%1,seq,%2 FROM records WHERE id=?")
                                    .arg(payload, store::boundedReadCondition(QStringLiteral("payload"))),
            {recordId});
    if (!row.next()) {
        return {};
    }
    const bool isLong = row.value(3).toBool();
    const QString folder = row.value(0).toString();
    QJsonObject record;
    if (isLong && bounded) {
        record = parseStoredObject(QString::fromUtf8(
                store::readBoundedColumn(database, "records", "payload", row.value(2).toLongLong(), true)));
    } else if (isLong && beside) {
        // The folder was copied out above, because the row's values are gone once the query is
        // finished; finishing it leaves no open statement of this function during the read beside
        // the caller.
        row.finish();
        std::optional<QJsonObject> read = store::readObjectAside(database, "SELECT payload FROM records WHERE id=?",
                recordId, {{QStringLiteral("id"), recordId}, {QStringLiteral("folder"), folder}}, waiting);
        // A read that brings back nothing looks to the caller like a record that does not exist.
        return read ? std::move(*read) : QJsonObject();
    } else {
        record = parseStoredObject(row.value(1).toString());
    }
    record.insert(QStringLiteral("id"), recordId);
    record.insert(QStringLiteral("folder"), folder);
    return record;
}

bool Store::hasRecord(const QString& recordId)
{
    return execute(QStringLiteral("SELECT 1 FROM records WHERE id=?"), {recordId}).next();
}

bool Store::folderHasDrafts(const QString& folderId)
{
    return execute(QStringLiteral("SELECT 1 FROM drafts WHERE folder=? LIMIT 1"), {folderId}).next();
}

QJsonObject Store::listedRecord(const QString& projected, const QString& id, const QString& folderId,
        std::initializer_list<const char*> keys)
{
    try {
        QJsonObject row = parseStoredObject(projected);
        const auto pending = pendingEdits.constFind(id);
        if (pending != pendingEdits.cend()) {
            for (const char* key : keys) {
                const QString name = QLatin1String(key);
                // Only requested keys are laid over the row, so a pending edit to another member
                // does not slip into the projection.
                if (pending->contains(name)) {
                    row.insert(name, pending->value(name));
                }
            }
        }
        // Checked after the pending edits are in, so the chart judged is the one the row would
        // show.
        const std::optional<QJsonObject> chart = shownSnapshot(row.value(QStringLiteral("snapshot")).toObject());
        if (!chart) {
            return unreadableRow(id, folderId);
        }
        // A row keeps only the parts of the chart its line shows: a whole folder of rows is held at once.
        QJsonObject parts;
        for (const QString& part : {QStringLiteral("primaryHexagram"), QStringLiteral("changedHexagram"),
                     QStringLiteral("calendar")}) {
            parts.insert(part, chart->value(part));
        }
        row.insert(QStringLiteral("snapshot"), parts);
        return row;
    } catch (const std::runtime_error&) {
        return unreadableRow(id, folderId);
    }
}

QJsonObject Store::storedRecord(const QString& recordId)
{
    return recordWithEdits(recordId, false);
}

QJsonObject Store::recordWithEdits(const QString& recordId, bool bounded, const std::function<void()>& waiting)
{
    QJsonObject record = recordRow(recordId, bounded, waiting);
    // Returning here keeps pending edits from making up a record that has no row.
    if (record.isEmpty()) {
        return {};
    }
    const auto pending = pendingEdits.constFind(recordId);
    if (pending != pendingEdits.cend()) {
        for (auto it = pending->begin(); it != pending->end(); ++it) {
            const QJsonValue value = it.value();
            // A bounded read cuts pending texts as well, but only strings directly in the record;
            // objects and arrays are laid over as they are.
            record.insert(it.key(), bounded && value.isString() ? QJsonValue(store::readStart(value.toString())) : value);
        }
    }
    return record;
}

QString Store::defaultTitle(const QString& folderId, const QString& createdAt)
{
    static const QRegularExpression counter(QStringLiteral("^[0-9]{2,}$"));
    QString base;
    QSqlQuery folder = execute(QStringLiteral("SELECT name FROM folders WHERE id=?"), {folderId});
    if (folder.next()) {
        base = folder.value(0).toString();
    }
    folder.finish();
    // Beijing time is a fixed 8 hours (28800 seconds) ahead of UTC, whatever the computer's zone:
    // 2024-03-05T17:30:00.000Z gives 2024年3月6日1时30分.
    const QDateTime beijing = QDateTime::fromString(createdAt, Qt::ISODateWithMs).toUTC().addSecs(28800);
    base += beijing.toString(QStringLiteral("yyyy年M月d日H时mm分"));
    qint64 largest = 0;
    bool taken = false;
    QSqlQuery titles = execute(QStringLiteral("SELECT json_extract(%1,'$.title') FROM records r WHERE r.folder=?")
                                       .arg(store::shownPayloadSql(QStringLiteral("records"), QStringLiteral("r"))),
            {folderId});
    while (titles.next()) {
        const QString title = titles.value(0).toString();
        if (title == base) {
            taken = true;
        } else if (title.startsWith(base) && counter.match(title.mid(base.size())).hasMatch()) {
            // Only a suffix of two or more digits counts, so base followed by "7" is ignored. A
            // number too large for 64 bits converts to 0 and leaves the largest unchanged.
            largest = std::max(largest, title.mid(base.size()).toLongLong());
        }
    }
    // The number is added only when the bare title is in use. With base, base02 and base07 present
    // the result is base08; with base07 alone it is base. Two digits are a minimum width, so 99 is
    // followed by 100.
    return taken ? base + QStringLiteral("%1").arg(largest + 1, 2, 10, QLatin1Char('0')) : base;
}

QJsonArray Store::drafts()
{
    QJsonArray result;
    QSqlQuery rows = execute(QStringLiteral("SELECT payload FROM drafts ORDER BY seq"));
    while (rows.next()) {
        // A draft that no longer reads as one (set aside at the next start that can copy the
        // workspace first) is no draft to offer.
        try {
            const QJsonObject draft = parseStoredObject(rows.value(0).toString());
            // A draft that parses but has no id, an empty one or one that is not a string is left
            // out too.
            if (draft.value(QStringLiteral("id")).isString() && !draft.value(QStringLiteral("id")).toString().isEmpty()) {
                result.append(draft);
            }
        } catch (const std::runtime_error&) {
        }
    }
    return result;
}

void Store::saveDraft(QJsonObject draft)
{
    const QString id = draft.value(QStringLiteral("id")).toString();
    const QString folder = draft.value(QStringLiteral("folder")).toString();
    if (id.isEmpty()) {
        throw std::invalid_argument("草稿标识缺失");
    }
    QSqlQuery count = execute(QStringLiteral("SELECT COUNT(*) FROM drafts"));
    const bool several = count.next() && count.value(0).toLongLong() > 1;
    count.finish();
    // With more than one draft stored, the workspace is copied before the transaction below
    // deletes the others; if the backup folder cannot be made, the save ends with no draft
    // touched.
    if (several) {
        if (!platform::makePrivateFolders(dataDir + QStringLiteral("/backups"))) {
            throw std::runtime_error("无法保留旧草稿恢复副本");
        }
        backupTo(dataDir + QStringLiteral("/backups/before-single-draft-") + newId() + QStringLiteral(".sqlite"));
    }
    transact([&] {
        execute(QStringLiteral("DELETE FROM drafts WHERE id<>?"), {id});
        // The upsert updates a row with the same id in place, so its other columns keep their
        // values. An empty folder is stored as NULL.
        execute(QStringLiteral("INSERT INTO drafts(id,folder,payload) VALUES(?,?,?) ON CONFLICT(id) DO UPDATE SET "
                               "folder=excluded.folder,payload=excluded.payload"),
                {id, folder.isEmpty() ? QVariant() : QVariant(folder), storedJsonText(draft)});
    }, false);
    // The library's lists are not told (see removeDraft).
}
