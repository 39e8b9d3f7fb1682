/*
 * Keeps groups of records: puts a record into a group, takes it out, dissolves, deletes or renames
 * groups, and lists them as JSON. A group is a row in case_groups, and its membership lives apart
 * in case_group_members, which pairs a record with a group id. The public changes run their SQL
 * inside transact and call notifyChanged after it, so listeners are told once per change. Joining
 * keeps a record in one group at most and in the same folder as that group.
 */
#include "store/Store.h"

#include "store/TextRules.h"
#include "store/TitleSortKey.h"
#include "store/WorkspaceIds.h"

#include <stdexcept>

namespace {

const char* const kGroupChanged = "卦例或卦例组已改变，请重新选择";

} // namespace

// Opens no transaction of its own: joinGroup calls it inside transact, so that the group, the
// memberships and the folder move belong to one change.
QString Store::placeInGroup(const QString& recordId, const QString& targetId, bool targetIsGroup,
        const QString& groupName)
{
    // When the target is a record, a new group is made around it and this fresh id becomes the
    // group's; otherwise the target's own id is used.
    const QString groupId = targetIsGroup ? targetId : newId();
    QSqlQuery target = execute(targetIsGroup ? QStringLiteral("SELECT folder FROM case_groups WHERE id=?")
                                             : QStringLiteral("SELECT folder FROM records WHERE id=?"),
            {targetId});
    const bool targetExists = target.next();
    const QString folder = targetExists ? target.value(0).toString() : QString();
    target.finish();
    // A record already in a group is refused, even if it is the target group, so it must be
    // detached before it can join. A target record that is already grouped is refused too: the
    // caller has to name its group instead.
    if (!targetExists || recordId == targetId || !groupOfRecord(recordId).isEmpty()
            || (!targetIsGroup && !groupOfRecord(targetId).isEmpty())) {
        throw std::runtime_error(kGroupChanged);
    }
    const QString now = utcNowText();
    if (!targetIsGroup) {
        const QString name = validateGroupName(groupName);
        execute(QStringLiteral("INSERT INTO case_groups VALUES(?,?,?,?,?)"),
                {groupId, folder, name, titleSortKey(name), now});
        execute(QStringLiteral("INSERT INTO case_group_members VALUES(?,?)"), {targetId, groupId});
    }
    // The record follows the group into its folder. With the folder unchanged no row matches, so
    // the record's updatedAt stays as it was.
    execute(QStringLiteral("UPDATE records SET folder=?,payload=json_set(payload,'$.updatedAt',?) "
                           "WHERE id=? AND folder!=?"),
            {folder, now, recordId, folder});
    execute(QStringLiteral("INSERT INTO case_group_members VALUES(?,?)"), {recordId, groupId});
    execute(QStringLiteral("UPDATE case_groups SET updated_at=? WHERE id=?"), {now, groupId});
    return groupId;
}

QString Store::joinGroup(const QString& recordId, const QString& targetId, bool targetIsGroup,
        const QString& groupName)
{
    QString groupId;
    transact([&] { groupId = placeInGroup(recordId, targetId, targetIsGroup, groupName); }, false);
    notifyChanged(QString());
    return groupId;
}

void Store::detachGroup(const QString& recordId)
{
    transact([&] {
        // The stamp comes before the delete, because the group is found through the membership row
        // that the delete removes.
        execute(QStringLiteral("UPDATE case_groups SET updated_at=? "
                               "WHERE id=(SELECT group_id FROM case_group_members WHERE record=?)"),
                {utcNowText(), recordId});
        execute(QStringLiteral("DELETE FROM case_group_members WHERE record=?"), {recordId});
    }, false);
    notifyChanged(QString());
}

void Store::dissolveGroup(const QString& groupId)
{
    transact([&] { execute(QStringLiteral("DELETE FROM case_groups WHERE id=?"), {groupId}); }, false);
    notifyChanged(QString());
}

void Store::deleteGroup(const QString& groupId)
{
    // Unlike dissolveGroup, this deletes the member records themselves. Their ids are gathered and
    // the query finished first, so no read is open while rows are deleted.
    transact([&] {
        QStringList members;
        QSqlQuery rows = execute(QStringLiteral("SELECT record FROM case_group_members WHERE group_id=?"), {groupId});
        while (rows.next()) {
            members.append(rows.value(0).toString());
        }
        rows.finish();
        for (const QString& member : members) {
            execute(QStringLiteral("DELETE FROM records WHERE id=?"), {member});
        }
    }, false);
    notifyChanged(QString());
}

void Store::renameGroup(const QString& groupId, const QString& name)
{
    const QString valid = validateGroupName(name);
    transact([&] {
        // The sort key is derived from the name, and caseGroups orders by it, so both are written
        // together.
        execute(QStringLiteral("UPDATE case_groups SET name=?,sort_key=?,updated_at=? WHERE id=?"),
                {valid, titleSortKey(valid), utcNowText(), groupId});
    }, false);
    notifyChanged(QString());
}

// Returns an empty string for a record in no group, which placeInGroup relies on.
QString Store::groupOfRecord(const QString& recordId)
{
    QSqlQuery row = execute(QStringLiteral("SELECT group_id FROM case_group_members WHERE record=?"), {recordId});
    return row.next() ? row.value(0).toString() : QString();
}

bool Store::hasCaseGroups(const QString& folderId)
{
    return execute(QStringLiteral("SELECT 1 FROM case_groups WHERE folder=? LIMIT 1"), {folderId}).next();
}

QJsonArray Store::caseGroups(const QString& folderId)
{
    // The inner join yields a row per member, so a group without members is not listed. An empty
    // folderId lists the groups of all folders.
    QString sql = QStringLiteral("SELECT g.id,g.folder,g.name,m.record FROM case_groups g "
                                 "JOIN case_group_members m ON m.group_id=g.id ");
    QList<QVariant> values;
    if (!folderId.isEmpty()) {
        // A group whose folder is gone (while the repair waits for its copy) is listed where its
        // cases sit, as the repair will put it: its header shows there.
        sql += QStringLiteral("WHERE g.folder=? OR (NOT EXISTS (SELECT 1 FROM folders f WHERE f.id=g.folder) AND "
                              "EXISTS (SELECT 1 FROM case_group_members o JOIN records r ON r.id=o.record WHERE "
                              "o.group_id=g.id AND r.folder=?)) ");
        values.append(folderId);
        values.append(folderId);
    }
    // The id after the sort key keeps each group's rows adjacent even when two groups share a key;
    // the loop below depends on that.
    sql += QStringLiteral("ORDER BY g.sort_key,g.id,m.record");
    QJsonArray result;
    QJsonObject group;
    QJsonArray members;
    const auto close = [&] {
        if (!group.isEmpty()) {
            group.insert(QStringLiteral("members"), members);
            result.append(group);
        }
    };
    QSqlQuery rows = execute(sql, values);
    while (rows.next()) {
        const QString id = rows.value(0).toString();
        // A new id closes the group before it: rows (A,r1), (A,r2), (B,r3) give A with r1 and r2,
        // then B with r3. The last group has no following row, hence the close after the loop.
        if (group.value(QStringLiteral("id")).toString() != id || group.isEmpty()) {
            close();
            group = QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("folder"), rows.value(1).toString()},
                    {QStringLiteral("name"), rows.value(2).toString()}};
            members = QJsonArray();
        }
        members.append(rows.value(3).toString());
    }
    close();
    return result;
}
