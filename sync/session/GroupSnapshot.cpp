/*
 * Builds a scratch picture of the case grouping in two temp tables and works out which cases the
 * user's queued choices affect. The live tables are copied first, then the answered reviews are
 * collected by resolution id, then the queued requests are walked in key order and handed to a
 * replay object that edits the copy and gathers touched groups and cases. That order matters,
 * because a request is recognised as an answer by looking its mutation id up among the reviews. At
 * the end the touched set is widened to whole groups and each case in it is checked against its
 * record's folder.
 */
#include "GroupSnapshot.h"
#include "sync/session/RecoveryEvidence.h"

#include "store/Store.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncMetadata.h"
#include "store/SyncProtocolFailure.h"
#include "store/TextRules.h"
#include "store/TitleSortKey.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSqlQuery>

#include <stdexcept>

namespace session {

namespace {

// Gives UTC text with milliseconds, so 1500 becomes 1970-01-01T00:00:01.500Z. A value that is not
// a number reads as 0, which is why replaceGroup checks the type before calling this.
QString timeText(const QJsonValue& milliseconds)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(milliseconds.toDouble()), Qt::UTC)
            .toString(Qt::ISODateWithMs);
}

// Reduces a payload to the one value a review is about, so that the server's side and the local
// side can both be compared with the user's answer. For a membership review that is the group's
// id, and a payload without a group object gives JSON null, meaning the case is in no group.
QJsonValue reviewChoiceValue(const QJsonObject& review, const QJsonObject& payload)
{
    if (review.value("kind") == QJsonValue("group_name")) {
        return payload.value("name");
    }
    const QJsonValue group = payload.value("group");
    return group.isObject() ? group.toObject().value("id") : QJsonValue(QJsonValue::Null);
}

// The copy and the two sets one call builds up. Names come from the server or from queued requests
// that may carry one pulled from it: they are held to the rule without the byte limit, as the pull
// takes a name an older version stored.
class Replay {
public:
    explicit Replay(Store& store) : store(store) {}

    QSet<QString> touchedGroups;
    QSet<QString> touchedCases;

    // Reads the copy as it stands now and returns a separate set, so a caller can keep the old
    // members and then delete their rows.
    QSet<QString> members(const QString& groupId)
    {
        QSet<QString> found;
        QSqlQuery rows = store.execute(QStringLiteral("SELECT record FROM sync_recovery_members WHERE group_id=?"),
                {groupId});
        while (rows.next()) {
            found.insert(rows.value(0).toString());
        }
        return found;
    }

    // The record column is the primary key, so a case is in at most one group. Adding a case that
    // already sits in another group therefore moves it there instead of failing or leaving two
    // rows.
    void moveInto(const QString& caseId, const QString& groupId)
    {
        store.execute(QStringLiteral("INSERT INTO sync_recovery_members VALUES(?,?) "
                                     "ON CONFLICT(record) DO UPDATE SET group_id=excluded.group_id"),
                {caseId, groupId});
    }

    void replaceGroup(const QString& groupId, const QJsonValue& body)
    {
        touchedGroups.insert(groupId);
        // The old members must be collected before the delete below, since afterwards nothing in
        // the copy tells who they were.
        touchedCases += members(groupId);
        store.execute(QStringLiteral("DELETE FROM sync_recovery_members WHERE group_id=?"), {groupId});
        store.execute(QStringLiteral("DELETE FROM sync_recovery_groups WHERE id=?"), {groupId});
        // JSON null means the group is gone, and its former members stay ungrouped. A missing body
        // is undefined rather than null, so it goes on to the check below and is refused there.
        if (body.isNull()) {
            return;
        }
        const QJsonObject group = body.toObject();
        // The body must name the very group being replaced and hold at least two cases. A group of
        // one case is refused.
        requireRecovery(body.isObject() && group.value("id") == QJsonValue(groupId)
                && tracking::isUuidText(group.value("folderId").toString()) && group.value("name").isString()
                && group.value("updatedAtUtcMs").isDouble() && group.value("caseIds").isArray()
                && group.value("caseIds").toArray().size() >= 2);
        const QString name = validateGroupName(group.value("name").toString(), false);
        store.execute(QStringLiteral("INSERT INTO sync_recovery_groups VALUES(?,?,?,?,?)"),
                {groupId, group.value("folderId").toString(), name, titleSortKey(name),
                        timeText(group.value("updatedAtUtcMs"))});
        // Refuses a case listed twice. Without this set the upsert in moveInto would accept the
        // repeat silently, and a list of two equal ids would pass the size check as a group of
        // one.
        QSet<QString> seen;
        for (const QJsonValue& id : group.value("caseIds").toArray()) {
            const QString caseId = id.toString();
            requireRecovery(id.isString() && tracking::isUuidText(caseId) && !seen.contains(caseId));
            seen.insert(caseId);
            moveInto(caseId, groupId);
        }
        touchedCases += seen;
    }

    // Applies the user's answer to one review. The request has to match the review in target and
    // kind, and its desired value has to be one of the two sides the review offered.
    void resolution(const QJsonObject& request, const QJsonObject& review)
    {
        const QString target = request.value("targetId").toString();
        requireRecovery(request.value("targetId") == review.value("targetId") && review.value("kind") == request.value("kind"));
        const QJsonValue desired = request.value("desired");
        const QJsonObject response = review.value("response").toObject();
        // The server's value is always accepted, the local one unless the response sets
        // localChoiceAvailable to false; a missing flag leaves it open. With "A" on the server and
        // "B" in the local patch, "A" and usually "B" pass, while "C" is refused.
        if (desired != reviewChoiceValue(review, response.value("authoritativePayload").toObject())) {
            requireRecovery(desired == reviewChoiceValue(review, review.value("request").toObject().value("patch").toObject())
                    && response.value("localChoiceAvailable") != QJsonValue(false));
        }
        const QString kind = review.value("kind").toString();
        if (kind == "group_name") {
            requireRecovery(desired.isString());
            const QString name = validateGroupName(desired.toString(), false);
            // An UPDATE that matches no row succeeds quietly, so the group's presence in the copy
            // is checked first.
            requireRecovery(store.execute(QStringLiteral("SELECT 1 FROM sync_recovery_groups WHERE id=?"), {target}).next());
            store.execute(QStringLiteral("UPDATE sync_recovery_groups SET name=?,sort_key=? WHERE id=?"),
                    {name, titleSortKey(name), target});
            touchedGroups.insert(target);
        } else if (kind == "membership") {
            requireRecovery(desired.isNull() || desired.isString());
            // The group must exist in the copy and share the folder of the case's record. JSON
            // null skips this check, as it takes the case out of its group.
            if (desired.isString()) {
                requireRecovery(store.execute(QStringLiteral("SELECT 1 FROM sync_recovery_groups g JOIN records r ON "
                                                     "r.folder=g.folder WHERE g.id=? AND r.id=?"),
                                     {desired.toString(), target})
                                .next());
            }
            // Removing the old row first serves both answers: null is then complete, and the plain
            // INSERT below cannot collide with the primary key.
            store.execute(QStringLiteral("DELETE FROM sync_recovery_members WHERE record=?"), {target});
            if (desired.isString()) {
                store.execute(QStringLiteral("INSERT INTO sync_recovery_members VALUES(?,?)"),
                        {target, desired.toString()});
            }
            // Recording the case alone is enough here, because snapshotRecoveryGroups later adds
            // the members of the group it ended up in.
            touchedCases.insert(target);
        } else {
            requireRecovery(false);
        }
    }

    void edit(const QJsonObject& request)
    {
        // A request with a targetId is an answer to a review. It gets here only when its mutation
        // id matched none of the collected reviews, so it is refused.
        requireRecovery(!request.contains("targetId"));
        const QString groupId = request.value("groupId").toString();
        const QJsonValue body = request.value("group");
        const QJsonValue base = request.value("reconciliation").toObject().value("base");
        if (body.isObject() && base.isObject()) {
            const QJsonObject group = body.toObject();
            const QJsonObject before = base.toObject();
            if (group.value("name") != before.value("name")) {
                const QString name = validateGroupName(group.value("name").toString(), false);
                store.execute(QStringLiteral("UPDATE sync_recovery_groups SET name=?,sort_key=?,updated_at=? WHERE id=?"),
                        {name, titleSortKey(name), timeText(group.value("updatedAtUtcMs")), groupId});
                touchedGroups.insert(groupId);
            }
            const QJsonArray now = group.value("caseIds").toArray();
            const QJsonArray then = before.value("caseIds").toArray();
            for (const QJsonValue& id : then) {
                if (!now.contains(id)) {
                    store.execute(QStringLiteral("DELETE FROM sync_recovery_members WHERE record=? AND group_id=?"),
                            {id.toString(), groupId});
                    touchedCases.insert(id.toString());
                }
            }
            for (const QJsonValue& id : now) {
                if (!then.contains(id)) {
                    moveInto(id.toString(), groupId);
                    touchedCases.insert(id.toString());
                }
            }
        }
        replaceGroup(groupId, body);
    }

private:
    Store& store;
};

} // namespace

QSet<QString> snapshotRecoveryGroups(Store& store, SyncChangeQueue& queue, bool cleared)
{
    store.execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS sync_recovery_groups(id TEXT PRIMARY KEY,folder TEXT,"
                                 "name TEXT,sort_key TEXT,updated_at TEXT)"));
    store.execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS sync_recovery_members(record TEXT PRIMARY KEY,"
                                 "group_id TEXT)"));
    // Temp tables live as long as the connection, so rows left by an earlier call have to be
    // emptied out before copying.
    store.execute(QStringLiteral("DELETE FROM sync_recovery_groups"));
    store.execute(QStringLiteral("DELETE FROM sync_recovery_members"));
    // SELECT * fills the copy by position, so the temp tables' column order must follow that of
    // case_groups and case_group_members.
    store.execute(QStringLiteral("INSERT INTO sync_recovery_groups SELECT * FROM case_groups"));
    store.execute(QStringLiteral("INSERT INTO sync_recovery_members SELECT * FROM case_group_members"));
    if (cleared) {
        return {};
    }
    const QString old = queue.ownedGeneration();
    QMap<QString, QJsonObject> reviews;
    QSqlQuery reviewRows =
            store.execute(QStringLiteral("SELECT value FROM metadata WHERE key LIKE 'sync.review.groups.%' ORDER BY key"));
    while (reviewRows.next()) {
        const QJsonObject review = parseRecoveryObject(reviewRows.value(0));
        // A review without a resolution id has not been answered yet. The call stops with its own
        // error code and a message asking the user to settle the group differences before syncing
        // again.
        if (!review.value("resolutionId").isString()) {
            throw SyncProtocolFailure(QStringLiteral("SYNC_GROUP_REVIEW_RECOVERY_REQUIRED"),
                    QStringLiteral("云端资料已替换，请先完成分组差异选择，再重试同步"));
        }
        // An answer given for another generation of the dataset must not be replayed.
        requireRecovery(review.value("generation") == QJsonValue(old));
        reviews.insert(review.value("resolutionId").toString(), review);
    }
    if (reviews.isEmpty()) {
        return {};
    }

    Replay replay(store);
    QSet<QString> used;
    bool replaying = false;
    // The queue is read to its end before any request is replayed, so no open query walks the
    // metadata table while the replay runs its own statements.
    QList<QJsonObject> entries;
    QSqlQuery outbox =
            store.execute(QStringLiteral("SELECT value FROM metadata WHERE key LIKE 'sync.outbox.groups.%' ORDER BY key"));
    while (outbox.next()) {
        entries.append(parseRecoveryObject(outbox.value(0)));
    }
    for (const QJsonObject& entry : entries) {
        const QJsonObject request = entry.value("request").toObject();
        const QString mutationId = request.value("mutationId").toString();
        const bool resolves = request.value("mutationId").isString() && reviews.contains(mutationId);
        // Once set, this stays set. For a queue of edit 1, answer, edit 2, the first edit is
        // skipped, and the answer and edit 2 are replayed.
        replaying = replaying || resolves;
        if (!replaying) {
            continue;
        }
        // From the first answer on, an entry must be marked as not dispatched and belong to the
        // generation this queue owns.
        requireRecovery(entry.value("dispatched") == QJsonValue(false)
                && request.value("datasetGeneration") == QJsonValue(old));
        if (resolves) {
            used.insert(mutationId);
            replay.resolution(request, reviews.value(mutationId));
        } else {
            replay.edit(request);
        }
    }
    // Each answered review needs its request in the queue. The set counts a mutation id once, so a
    // repeated entry cannot stand in for a missing one.
    requireRecovery(used.size() == reviews.size());

    for (const QString& group : std::as_const(replay.touchedGroups)) {
        replay.touchedCases += replay.members(group);
    }
    // The loop adds to touchedCases, so it walks a copy taken beforehand. One pass is enough,
    // since a case has one group: from A in a group with B and C, the set grows to A, B and C, and
    // looking up B would add nothing new.
    const QSet<QString> direct = replay.touchedCases;
    for (const QString& caseId : direct) {
        QSqlQuery group = store.execute(QStringLiteral("SELECT group_id FROM sync_recovery_members WHERE record=?"),
                {caseId});
        if (group.next()) {
            replay.touchedCases += replay.members(group.value(0).toString());
        }
    }
    for (const QString& caseId : std::as_const(replay.touchedCases)) {
        // Passes when the record exists and is either ungrouped or in a group of its own folder. A
        // member row whose group is absent yields a NULL folder, the comparison is then not true,
        // and the case is refused.
        requireRecovery(store.execute(QStringLiteral("SELECT 1 FROM records r LEFT JOIN sync_recovery_members m ON m.record=r.id "
                                             "LEFT JOIN sync_recovery_groups g ON g.id=m.group_id WHERE r.id=? AND "
                                             "(m.group_id IS NULL OR g.folder=r.folder)"),
                             {caseId})
                        .next());
    }
    return replay.touchedCases;
}

} // namespace session
