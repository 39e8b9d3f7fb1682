/*
 * Settles queued group changes once the server has answered and keeps the reviews that need a
 * user's choice. A receipt is matched by mutationId to its dispatched outbox row, and accepting it
 * removes that row whatever the status. A review_required receipt also stores or reopens rows
 * under sync.review.groups.<kind>.<targetId>. resolve turns a choice on such a row into a new
 * outbox request and stamps its mutationId on the row as resolutionId. The receipt for that
 * request then either deletes the review or opens it again, so this id is the link between the two
 * tables of rows.
 */
#include "store/SyncGroups.h"

#include "store/JsonSafeInteger.h"
#include "store/SyncMetadata.h"

#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/WorkspaceIds.h"

#include <QSqlQuery>
#include <QStringList>

#include <stdexcept>

namespace {

const char* const kFailure = "卦例组同步资料无法确认，本机分组已保留";

[[noreturn]] void fail()
{
    throw std::runtime_error(kFailure);
}

void require(bool condition)
{
    if (!condition) {
        fail();
    }
}

bool isUuidValue(const QJsonValue& value)
{
    return value.isString() && tracking::isUuidText(value.toString());
}

// null, or a group object whose id is a UUID.
bool isGroupSide(const QJsonObject& review, const char* name)
{
    // A missing member reads as undefined, not null, so a review that leaves the side out is
    // rejected.
    const QJsonValue side = review.value(QLatin1String(name));
    return side.isNull() || (side.isObject() && isUuidValue(side.toObject().value(QStringLiteral("id"))));
}

void checkMemberReview(const QJsonObject& review)
{
    // The member must be present even when its value is null, because it is copied into the stored
    // review and later sent back as part of what the choice expects.
    const QJsonValue expected = review.value(QStringLiteral("expectedEditedAtMs"));
    require(isUuidValue(review.value(QStringLiteral("caseId"))) && !expected.isUndefined()
            && (expected.isNull() || tracking::isJsonSafeInteger(expected)) && isGroupSide(review, "local")
            && isGroupSide(review, "remote"));
}

} // namespace

// Checks the receipt's envelope, finds the outbox row it answers, lets the branch for its request
// type store the outcome, and deletes the row last. Any mismatch throws before that deletion, so
// the entry stays queued.
void SyncGroups::applyReceipt(QSqlDatabase&, const QJsonObject& batch, const QJsonObject& receipt)
{
    const QJsonObject request = batch.value(QStringLiteral("request")).toObject();
    const QJsonValue mutationId = request.value(QStringLiteral("mutationId"));
    const QJsonValue status = receipt.value(QStringLiteral("status"));
    const bool applied = status == QJsonValue(QStringLiteral("applied"));
    require(receipt.value(QStringLiteral("protocolVersion")) == QJsonValue(1)
            && receipt.value(QStringLiteral("datasetGeneration")) == QJsonValue(ownedGeneration())
            && receipt.value(QStringLiteral("mutationId")) == mutationId
            && (applied || status == QJsonValue(QStringLiteral("review_required"))));
    QSqlQuery row = store.execute(QStringLiteral("SELECT key,value FROM metadata WHERE key LIKE 'sync.outbox.groups.%' "
                                                 "AND json_extract(value,'$.request.mutationId')=?"),
            {mutationId.toString()});
    require(row.next());
    const QString entryKey = row.value(0).toString();
    const QJsonObject entry = parseJsonObject(row.value(1).toString().toUtf8(), kFailure);
    // Ends the read before the writes to the same table below.
    row.finish();
    // The row must still be out and hold exactly the request that was sent. An entry that
    // release() has put back has dispatched false, so a receipt arriving after that is refused.
    require(entry.value(QStringLiteral("dispatched")) == QJsonValue(true)
            && entry.value(QStringLiteral("request")) == QJsonValue(request));
    // Requests built by resolve carry targetId, while those built by reconcile carry groupId, so
    // this member alone tells the two apart.
    if (request.contains(QStringLiteral("targetId"))) {
        applyReviewItemReceipt(request, receipt, applied);
    } else {
        require(receipt.value(QStringLiteral("groupId")) == request.value(QStringLiteral("groupId"))
                && tracking::isJsonSafeInteger(receipt.value(QStringLiteral("version")))
                && receipt.value(QStringLiteral("mergeVersion")) == QJsonValue(1));
        if (applied) {
            // reconcile reads this version as the baseVersion of the group's next new request. A
            // receipt that asks for review leaves the stored version as it was.
            tracking::upsertMetadata(store, QStringLiteral("sync.group.version.") + request.value(QStringLiteral("groupId")).toString(),
                    {{QStringLiteral("version"), receipt.value(QStringLiteral("version"))}});
        } else {
            writeReceiptReviews(receipt);
        }
    }
    if (applied) {
        // Removes the review this mutation answered. A group change from reconcile has an id that
        // no review carries, so nothing matches then.
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key LIKE 'sync.review.groups.%' AND "
                                     "json_extract(value,'$.resolutionId')=?"),
                {mutationId.toString()});
    }
    // Runs for both statuses: after review_required the answer travels as a new request with its
    // own mutationId, not as a retry of this one.
    store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {entryKey});
}

// Handles the answer to a request that resolve queued. When applied, the checks are all that is
// needed here, since applyReceipt deletes the review itself; otherwise the same review row is made
// answerable again.
void SyncGroups::applyReviewItemReceipt(const QJsonObject& request, const QJsonObject& receipt, bool applied)
{
    require(receipt.value(QStringLiteral("memberReviewVersion")) == QJsonValue(1)
            && receipt.value(QStringLiteral("kind")) == request.value(QStringLiteral("kind"))
            && receipt.value(QStringLiteral("targetId")) == request.value(QStringLiteral("targetId")));
    if (applied) {
        return;
    }
    // The server saw it differently again: the review opens once more.
    require(receipt.value(QStringLiteral("authoritativePayload")).isObject());
    const QString key = QStringLiteral("sync.review.groups.%1.%2")
                                .arg(request.value(QStringLiteral("kind")).toString(),
                                        request.value(QStringLiteral("targetId")).toString());
    QJsonObject review = readRow(key);
    // The row must still be waiting for this very mutation, or the receipt would reopen a review
    // that belongs to another answer.
    require(!review.isEmpty() && review.value(QStringLiteral("resolutionId")) == request.value(QStringLiteral("mutationId")));
    // resolve refuses rows with a resolutionId, so it has to go before the user can choose again.
    // The new id makes a choice based on the earlier server state fail to match.
    review.remove(QStringLiteral("resolutionId"));
    review.insert(QStringLiteral("id"), newId());
    // The whole receipt replaces the old response, so resolve next reads the newer
    // authoritativePayload. The stored request, which holds the local side, is kept.
    review.insert(QStringLiteral("response"), receipt);
    tracking::upsertMetadata(store, key, review);
}

// Splits one group receipt into separate reviews, one per listed member and at most one for the
// name, so that each can be answered on its own.
void SyncGroups::writeReceiptReviews(const QJsonObject& receipt)
{
    require(receipt.value(QStringLiteral("memberReviewVersion")) == QJsonValue(1)
            && receipt.value(QStringLiteral("memberReviews")).isArray()
            && receipt.value(QStringLiteral("relatedGroups")).isArray());
    for (const QJsonValue& value : receipt.value(QStringLiteral("memberReviews")).toArray()) {
        require(value.isObject());
        const QJsonObject member = value.toObject();
        checkMemberReview(member);
        // A missing or non-boolean flag counts as true; only an explicit false makes resolve
        // refuse the local side.
        const QJsonValue choice = member.value(QStringLiteral("localChoiceAvailable"));
        // The local side is stored as a patch and the remote side as authoritativePayload, the
        // same layout a review-item receipt brings, so resolve can read both kinds of row alike.
        writeReview(QStringLiteral("membership"), member.value(QStringLiteral("caseId")).toString(),
                {{QStringLiteral("patch"), QJsonObject{{QStringLiteral("group"), member.value(QStringLiteral("local"))}}}},
                {{QStringLiteral("status"), QStringLiteral("review_required")},
                        {QStringLiteral("authoritativePayload"),
                                QJsonObject{{QStringLiteral("group"), member.value(QStringLiteral("remote"))},
                                        {QStringLiteral("editedAtMs"), member.value(QStringLiteral("expectedEditedAtMs"))}}},
                        {QStringLiteral("localChoiceAvailable"), choice.isBool() ? choice : QJsonValue(true)}});
    }
    // The name review is optional: absent or null ends here, while any other value that is not an
    // object fails the check below.
    const QJsonValue name = receipt.value(QStringLiteral("nameReview"));
    if (name.isUndefined() || name.isNull()) {
        return;
    }
    const QJsonObject review = name.toObject();
    require(name.isObject() && isUuidValue(review.value(QStringLiteral("groupId")))
            && review.value(QStringLiteral("local")).isString() && review.value(QStringLiteral("remote")).isString());
    writeReview(QStringLiteral("group_name"), review.value(QStringLiteral("groupId")).toString(),
            {{QStringLiteral("patch"), QJsonObject{{QStringLiteral("name"), review.value(QStringLiteral("local"))}}}},
            {{QStringLiteral("status"), QStringLiteral("review_required")},
                    {QStringLiteral("authoritativePayload"),
                            QJsonObject{{QStringLiteral("name"), review.value(QStringLiteral("remote"))}}}});
}

// Returns answered reviews too, those with a resolutionId that still wait for their receipt, so a
// caller looking for open ones has to test that member.
QJsonArray SyncGroups::reviews()
{
    QJsonArray result;
    QSqlQuery rows = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key LIKE 'sync.review.groups.%' ORDER BY key"));
    while (rows.next()) {
        result.append(parseJsonObject(rows.value(0).toString().toUtf8(), kFailure));
    }
    return result;
}

// Keeps one row per kind and target: a newer review replaces an open one under a new id.
void SyncGroups::writeReview(const QString& kind, const QString& targetId, const QJsonObject& request,
        const QJsonObject& response)
{
    const QString key = QStringLiteral("sync.review.groups.%1.%2").arg(kind, targetId);
    // An answered review must survive until its receipt arrives; overwriting it would drop the
    // resolutionId that applyReviewItemReceipt requires.
    if (readRow(key).contains(QStringLiteral("resolutionId"))) {
        return;
    }
    tracking::upsertMetadata(store, key,
            {{QStringLiteral("id"), newId()}, {QStringLiteral("kind"), kind}, {QStringLiteral("targetId"), targetId},
                    {QStringLiteral("generation"), ownedGeneration()}, {QStringLiteral("request"), request},
                    {QStringLiteral("response"), response}});
}

// Maps review ids to choices, true for the local side and false for the server's, and queues one
// request per choice.
void SyncGroups::resolve(const QMap<QString, bool>& choices)
{
    const QJsonArray stored = reviews();
    for (auto choice = choices.begin(); choice != choices.end(); ++choice) {
        QJsonObject review;
        for (const QJsonValue& value : stored) {
            if (value.toObject().value(QStringLiteral("id")) == QJsonValue(choice.key())) {
                review = value.toObject();
            }
        }
        const QString owned = ownedGeneration();
        // An unknown id leaves the review empty and is refused, as is one already answered or
        // written under another generation.
        require(!review.isEmpty() && !review.contains(QStringLiteral("resolutionId"))
                && review.value(QStringLiteral("generation")) == QJsonValue(owned));
        // A review settled earlier in this call carries its resolution now.
        const QString kind = review.value(QStringLiteral("kind")).toString();
        const QString target = review.value(QStringLiteral("targetId")).toString();
        const QString key = QStringLiteral("sync.review.groups.%1.%2").arg(kind, target);
        require(!readRow(key).contains(QStringLiteral("resolutionId")));
        const QJsonObject response = review.value(QStringLiteral("response")).toObject();
        const QJsonObject authoritative = response.value(QStringLiteral("authoritativePayload")).toObject();
        const QJsonObject patch = review.value(QStringLiteral("request")).toObject().value(QStringLiteral("patch")).toObject();
        const bool takeLocal = choice.value();
        require(!(takeLocal && response.value(QStringLiteral("localChoiceAvailable")) == QJsonValue(false)));
        require(kind == QStringLiteral("membership") || kind == QStringLiteral("group_name"));
        // Both sides use the same member names, group or name, so the code below reads the chosen
        // one without knowing which it is.
        const QJsonObject& chosen = takeLocal ? patch : authoritative;
        QJsonValue expected;
        QJsonValue desired;
        if (kind == QStringLiteral("membership")) {
            const QJsonValue cloudGroup = authoritative.value(QStringLiteral("group"));
            // Built from the server's side even when the local side wins. With remote group G
            // edited at 500 and a null local group, expected is G and 500; desired is null for the
            // local choice and G for the server's.
            expected = QJsonObject{
                    {QStringLiteral("groupId"), cloudGroup.isObject() ? cloudGroup.toObject().value(QStringLiteral("id")) : QJsonValue()},
                    {QStringLiteral("editedAtMs"), authoritative.value(QStringLiteral("editedAtMs"))}};
            const QJsonValue group = chosen.value(QStringLiteral("group"));
            desired = group.isObject() ? group.toObject().value(QStringLiteral("id")) : QJsonValue();
        } else {
            expected = authoritative.value(QStringLiteral("name"));
            desired = chosen.value(QStringLiteral("name"));
        }
        const QString mutationId = newId();
        enqueue({{QStringLiteral("protocolVersion"), 1}, {QStringLiteral("datasetGeneration"), owned},
                {QStringLiteral("mutationId"), mutationId}, {QStringLiteral("kind"), kind},
                {QStringLiteral("targetId"), target}, {QStringLiteral("expected"), expected},
                {QStringLiteral("desired"), desired}});
        // Marks the review as answered under the same id as the queued request, which is how the
        // receipt finds it.
        review.insert(QStringLiteral("resolutionId"), mutationId);
        tracking::upsertMetadata(store, key, review);
    }
}
