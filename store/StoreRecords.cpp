#include "store/Store.h"

#include "store/AsideStatement.h"

#include "engine/SnapshotCodec.h"
#include "store/BoundedRead.h"
#include "store/RecordProjection.h"
#include "store/SnapshotCheck.h"
#include "store/StoredJson.h"
#include "store/TextRules.h"
#include "store/TitleSortKey.h"
#include "store/VerificationStatus.h"
#include "store/WorkspaceIds.h"
#include "store/SyncHistory.h"

#include <optional>
#include <stdexcept>

namespace {

const QString kQuestion = QStringLiteral("question");
const QString kJudgment = QStringLiteral("judgment");
const QString kSnapshot = QStringLiteral("snapshot");

// The comparison form of a judgment: line ends unified and trimmed, without
// any of the checks a new text must pass. Judgments written by older
// versions may break today's rules and must still be replaceable.
QString comparableJudgment(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return trimmedText(text);
}

} // namespace

QString Store::addRecord(QJsonObject record, const QString& historyId, const QString& joinTarget,
        bool targetIsGroup, const QString& groupName)
{
    if (!historyId.isEmpty()) {
        QSqlQuery linked = execute(QStringLiteral("SELECT record FROM history WHERE id=?"), {historyId});
        const QString existing = linked.next() ? linked.value(0).toString() : QString();
        linked.finish();
        if (!existing.isEmpty()) {
            // A record target stands for its group: saving again with the
            // record the casting was grouped with already is no change.
            const QString currentGroup = groupOfRecord(existing);
            const QString wantedGroup = targetIsGroup ? joinTarget : groupOfRecord(joinTarget);
            const bool alreadyThere = !currentGroup.isEmpty() && wantedGroup == currentGroup;
            if (!joinTarget.isEmpty() && joinTarget != currentGroup && !alreadyThere) {
                joinGroup(existing, joinTarget, targetIsGroup, groupName);
            }
            return existing;
        }
    }
    if (!isCompleteSnapshot(record.value(kSnapshot).toObject())) {
        throw std::invalid_argument("请先完成排盘");
    }
    const QString statusKey = QStringLiteral("verificationStatus");
    if (record.contains(statusKey)) {
        requireVerificationStatus(record.value(statusKey).toString());
    }
    const QString folderId = record.value(QStringLiteral("folder")).toString();
    if (!execute(QStringLiteral("SELECT 1 FROM folders WHERE id=?"), {folderId}).next()) {
        throw std::invalid_argument("请选择分类");
    }
    const QString id = newId();
    const QString now = utcNowText();
    const QString question = validateQuestion(record.value(kQuestion).toString());
    record.insert(kQuestion, question);
    if (record.contains(kJudgment)) {
        record.insert(kJudgment, validateJudgment(record.value(kJudgment).toString()));
    }
    const QString note = validateTextField(record.take(QStringLiteral("notes")).toString(), QStringLiteral("批注"),
            longTextLimit, true);
    QString title = singleLineText(question);
    if (title.isEmpty()) {
        title = defaultTitle(folderId, now);
    }
    record.insert(QStringLiteral("title"), title);
    record.insert(QStringLiteral("id"), id);
    record.insert(QStringLiteral("createdAt"), now);
    record.insert(QStringLiteral("updatedAt"), now);
    transact([&] {
        insertRecord(record);
        if (!joinTarget.isEmpty()) {
            placeInGroup(id, joinTarget, targetIsGroup, groupName);
        }
        if (!historyId.isEmpty()) {
            execute(QStringLiteral("UPDATE history SET record=? WHERE id=?"), {id, historyId});
            if (historyTracker) {
                historyTracker->enqueueLink(historyId, id);
            }
        }
        execute(QStringLiteral("UPDATE records SET title_key=? WHERE id=?"), {titleSortKey(title), id});
        if (!note.isEmpty()) {
            execute(QStringLiteral("INSERT INTO notes VALUES(?,?,?,?,?)"), {newId(), id, note, now, now});
        }
    }, false);
    notifyChanged(id);
    return id;
}

void Store::insertRecord(QJsonObject record)
{
    const QString id = record.take(QStringLiteral("id")).toString();
    const QString folder = record.take(QStringLiteral("folder")).toString();
    record.insert(kSnapshot, engine::compactSnapshot(record.value(kSnapshot).toObject()));
    execute(QStringLiteral("INSERT INTO records(id,folder,payload) VALUES(?,?,?)"),
            {id, folder, storedJsonText(record)});
}

namespace {

// A case whose chart cannot be shown reads as damaged, as one whose stored text no longer reads:
// its row in every list is an unreadable one. A title an older version cut inside a character
// reads without the half it kept, as every later save writes it.
QJsonObject withExpandedSnapshot(QJsonObject record)
{
    if (!record.isEmpty()) {
        const QString title = record.value(QStringLiteral("title")).toString();
        const QString whole = withoutSplitCharacters(title);
        if (whole.size() != title.size()) {
            record.insert(QStringLiteral("title"), whole);
        }
        const std::optional<QJsonObject> chart = shownSnapshot(record.value(kSnapshot).toObject());
        if (!chart) {
            throw std::runtime_error("资料格式损坏");
        }
        record.insert(kSnapshot, *chart);
    }
    return record;
}

} // namespace

QJsonObject Store::record(const QString& recordId)
{
    return withExpandedSnapshot(storedRecord(recordId));
}

QJsonObject Store::record(const QString& recordId, const std::function<void()>& waiting)
{
    return withExpandedSnapshot(recordWithEdits(recordId, false, waiting));
}

QJsonObject Store::shownRecord(const QString& recordId)
{
    return withExpandedSnapshot(recordWithEdits(recordId, true));
}

QJsonObject Store::writtenRecord(const QString& recordId)
{
    return withExpandedSnapshot(recordRow(recordId, true));
}

int Store::recordCount(const QString& folderId)
{
    QSqlQuery count = execute(QStringLiteral("SELECT count(*) FROM records WHERE folder=?"), {folderId});
    return count.next() ? count.value(0).toInt() : 0;
}

QStringList Store::recordIds(const QString& folderId, bool groupedOnly)
{
    QString sql = QStringLiteral("SELECT id FROM records WHERE folder=?");
    if (groupedOnly) {
        sql += QStringLiteral(" AND id IN (SELECT record FROM case_group_members)");
    }
    sql += QStringLiteral(" ORDER BY seq");
    QStringList ids;
    QSqlQuery rows = execute(sql, {folderId});
    while (rows.next()) {
        ids.append(rows.value(0).toString());
    }
    return ids;
}

int Store::recordOffset(const QString& folderId, const QString& recordId)
{
    // The ids in display order, counted here: numbered in the statement, each row's stamp would be
    // read from its payload instead of the folder's index.
    QSqlQuery rows = execute(QStringLiteral("SELECT r.id FROM records r WHERE r.folder=? ORDER BY ")
                    + orderClause(folderId),
            {folderId});
    for (int offset = 0; rows.next(); ++offset) {
        if (rows.value(0).toString() == recordId) {
            return offset;
        }
    }
    return 0;
}

QJsonArray Store::recordPage(const QString& folderId, int offset, int limit)
{
    QSqlQuery rows = execute(QStringLiteral("SELECT r.id,") + recordRowProjection() + QLatin1Char(',')
                    + recordRowBoundedFlag() + QStringLiteral(",r.seq FROM records r WHERE folder=? ORDER BY ")
                    + orderClause(folderId) + QStringLiteral(" LIMIT ? OFFSET ?"),
            {folderId, limit, offset});
    QJsonArray page;
    while (rows.next()) {
        page.append(listedRecord(projectedRecord(*this, rows.value(1), rows.value(2).toBool(), rows.value(3)),
                rows.value(0).toString(), folderId, {"question", "title", "verificationStatus"}));
    }
    return page;
}

void Store::removeRecord(const QString& recordId)
{
    transact([&] { execute(QStringLiteral("DELETE FROM records WHERE id=?"), {recordId}); }, false);
    notifyChanged(recordId);
}

void Store::saveJudgment(const QString& recordId, const QString& judgment, const QString& expected)
{
    const QString text = validateJudgment(judgment);
    // The judgment shown (a text stored beyond the rules is read only as far as a window shows
    // it) is compared as far as it was read.
    const QString expectedText = comparableJudgment(store::readStart(expected));
    // The engine rewrites the whole row: one of megabytes is written beside the window.
    const std::unique_ptr<LongWriteWait> wait = longWriteWaitFor({recordId});
    const std::function<void()> waiting = waitingOf(wait);
    transact([&] {
        const QJsonObject stored = recordRow(recordId, true);
        const bool current = !stored.isEmpty()
                && comparableJudgment(stored.value(kJudgment).toString()) == expectedText;
        if (!current) {
            throw std::runtime_error("断语已在其他窗口修改或卦例已删除，请重新打开");
        }
        store::executeAside(database,
                QByteArrayLiteral("UPDATE records SET payload=json_set(payload,'$.judgment',?,'$.updatedAt',?) "
                                  "WHERE id=?"),
                {text.toUtf8(), utcNowText().toUtf8(), recordId.toUtf8()}, waiting);
    }, true, waiting);
    notifyChanged(recordId);
}
