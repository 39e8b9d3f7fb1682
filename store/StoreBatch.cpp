/*
 * Applies one action to a selection of cases from a single folder, as one transaction. The
 * selection is stripped of repeats and checked against the folder before anything is written, then
 * the chosen action runs its own checks and updates. An exception at any step undoes the whole
 * batch, and views are notified once, after the commit.
 */
#include "store/Store.h"

#include "store/VerificationStatus.h"
#include "store/WorkspaceIds.h"

#include <stdexcept>

namespace {

// Keeps the first occurrence of each id in order: b, a, b becomes b, a. JoinGroup places cases in
// this order.
QStringList withoutRepeats(const QStringList& ids)
{
    QStringList unique;
    for (const QString& id : ids) {
        if (!unique.contains(id)) {
            unique.append(id);
        }
    }
    return unique;
}

} // namespace

void Store::manageRecords(const QStringList& selection, const QString& folderId, RecordAction action,
        const QString& target, bool targetIsGroup, const QString& groupName)
{
    const QStringList ids = withoutRepeats(selection);
    if (ids.isEmpty() || folderId.isEmpty()) {
        throw std::invalid_argument("请先选择卦例");
    }
    transact([&] {
        for (const QString& id : ids) {
            // A deleted case yields no row and a moved one another folder; both end in the same
            // refusal.
            QSqlQuery row = execute(QStringLiteral("SELECT folder FROM records WHERE id=?"), {id});
            const bool inFolder = row.next() && row.value(0).toString() == folderId;
            row.finish();
            if (!inFolder) {
                throw std::runtime_error("所选卦例已被移动或删除，请重新选择；本次未修改任何卦例");
            }
        }
        // One timestamp serves the whole batch, so its changed rows carry equal times.
        const QString now = utcNowText();
        switch (action) {
        case RecordAction::Move: {
            if (!execute(QStringLiteral("SELECT 1 FROM folders WHERE id=?"), {target}).next()) {
                throw std::runtime_error("目标分类已不存在");
            }
            for (const QJsonValue& value : caseGroups(folderId)) {
                const QJsonObject group = value.toObject();
                // A group's own row follows only when the selection holds all its members. With
                // members a and b, selecting just a leaves the group's folder as it was.
                bool allSelected = true;
                for (const QJsonValue& member : group.value(QStringLiteral("members")).toArray()) {
                    allSelected = allSelected && ids.contains(member.toString());
                }
                if (allSelected) {
                    execute(QStringLiteral("UPDATE case_groups SET folder=?,updated_at=? WHERE id=?"),
                            {target, now, group.value(QStringLiteral("id")).toString()});
                }
            }
            for (const QString& id : ids) {
                // Cases already in the target folder are skipped, which keeps their updatedAt.
                execute(QStringLiteral("UPDATE records SET folder=?,payload=json_set(payload,'$.updatedAt',?) "
                                       "WHERE id=? AND folder!=?"),
                        {target, now, id, target});
            }
            break;
        }
        case RecordAction::SetVerification:
            requireVerificationStatus(target);
            for (const QString& id : ids) {
                execute(QStringLiteral("UPDATE records SET payload=json_set(payload,'$.verificationStatus',?,"
                                       "'$.updatedAt',?) WHERE id=?"),
                        {target, now, id});
            }
            break;
        case RecordAction::JoinGroup: {
            // Checked for the whole selection before the first placement, since placing cases
            // changes what groupOfRecord() returns.
            for (const QString& id : ids) {
                if (!groupOfRecord(id).isEmpty()) {
                    throw std::runtime_error("所选卦例包含已入组成员，请先移出原组");
                }
            }
            if (ids.contains(target)) {
                throw std::runtime_error("请选择所选卦例之外的目标卦例或卦例组");
            }
            // Only the first placement uses the caller's target. With cases a and b and target
            // case t, a is placed with t, and the id returned is then passed as a group for b.
            QString currentTarget = target;
            bool currentIsGroup = targetIsGroup;
            for (const QString& id : ids) {
                currentTarget = placeInGroup(id, currentTarget, currentIsGroup, groupName);
                currentIsGroup = true;
            }
            break;
        }
        case RecordAction::LeaveGroup:
            for (const QString& id : ids) {
                if (groupOfRecord(id).isEmpty()) {
                    throw std::runtime_error("所选卦例包含未入组记录，请只选择组内成员");
                }
            }
            for (const QString& id : ids) {
                // This must run before the DELETE: the subquery finds the group through the
                // membership row, and without that row it would match no group.
                execute(QStringLiteral("UPDATE case_groups SET updated_at=? "
                                       "WHERE id=(SELECT group_id FROM case_group_members WHERE record=?)"),
                        {now, id});
                execute(QStringLiteral("DELETE FROM case_group_members WHERE record=?"), {id});
            }
            break;
        case RecordAction::Delete:
            for (const QString& id : ids) {
                execute(QStringLiteral("DELETE FROM records WHERE id=?"), {id});
            }
            break;
        }
    }, false);
    // The empty id stands for no single case, as the batch may touch many.
    notifyChanged(QString());
}
