/*
 * Carries one push batch at a time through the journal record. A batch is built and stored as
 * "frozen", pushRequest reads it back for sending, its receipt replaces "frozen" with "ack", and
 * the acknowledgement removes "ack" and raises the sequence by one. Freezing is refused while
 * "ack" is present, so the steps must run in that order. The batch builder can hand ready-made
 * request text to freeze through the member preparedRequestText.
 */
#include "SyncSessionJournal.h"

#include "engine/QtJsonText.h"

#include "store/Store.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncProtocolFailure.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlQuery>

#include <stdexcept>
#include <utility>

namespace session {

namespace {

// Inclusive limit on the request's compact JSON, in bytes.
constexpr qsizetype kLargestRequest = 2621440;

void require(bool condition)
{
    if (!condition) {
        throw std::runtime_error(kJournalFailure);
    }
}

bool isRequestHash(const QJsonValue& value)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return value.isString() && pattern.match(value.toString()).hasMatch();
}

} // namespace

// Returns true when a batch is frozen on return, whether new or left from before; an older one is
// kept and prepare is not called. Returns false when prepare yields an empty request.
bool SyncSessionJournal::freeze(const PrepareBatch& prepare)
{
    bool frozen = false;
    changing([&] {
        QJsonObject record = state();
        const QJsonObject session = record.value("session").toObject();
        require(!record.isEmpty() && record.value("renew") != QJsonValue(true));
        require(!record.contains("ack") && !record.contains("pull") && !record.contains("download"));
        require(session.value("state") == QJsonValue("writable"));
        if (record.contains("frozen")) {
            frozen = true;
            return;
        }
        // Drops text left by a builder that threw earlier, which would otherwise be stored with a
        // request it does not describe.
        preparedRequestText.reset();
        const QJsonObject request = prepare(store.connection(), session);
        const std::optional<QByteArray> requestText = std::exchange(preparedRequestText, std::nullopt);
        if (request.isEmpty()) {
            return;
        }
        require(request.value("generation") == session.value("generation"));
        require(request.value("datasetToken") == session.value("replacementToken"));
        requireCurrent();
        // The builder may have written the record (capacity clean-up done).
        record = state();
        // A request too large undoes the step with the rest of it.
        if (requestText) {
            require(writeFrozen(record, request, *requestText) <= kLargestRequest);
        } else {
            // Must be measured before "frozen" goes in. If the record takes 300 bytes and 360 once
            // written, the request is 360 - 300 - 10 = 50 bytes.
            const qsizetype without = QJsonDocument(record).toJson(QJsonDocument::Compact).size();
            record.insert("frozen", request);
            // The request's compact text is the record's but for its member "frozen" and a comma
            // (the record holds other members): its size is read from the record's text, written
            // once.
            const qsizetype member = QByteArrayLiteral(",\"frozen\":").size();
            require(write(record) - without - member <= kLargestRequest);
        }
        // Checked on the record's text as written; a refusal undoes the step with the rest of it.
        if (mayHoldSignedOutReview() && containsSignedOutReview(request)) {
            require(session.value("signedOutReviewVersion") == QJsonValue(1));
        }
        frozen = true;
    });
    return frozen;
}

bool SyncSessionJournal::freezePrepared(const PrepareBatch& prepare)
{
    // Checked here because freeze would not call prepare, and so not notice an empty one, when a
    // batch is already frozen.
    require(bool(prepare));
    return freeze(prepare);
}

bool SyncSessionJournal::freezeNext(SyncChangeQueue& queue)
{
    require(module == "zeduza" && &queue.workspace() == &store && queue.accountId() == accountId);
    requireCurrent();
    return freeze([&](QSqlDatabase&, const QJsonObject& session) -> QJsonObject {
        require(session.value("generation") == QJsonValue(queue.ownedGeneration()));
        // The range covers the keys that start with 'sync.review.zeduza.', since '/' directly
        // follows '.' in ASCII. A review without a resolutionId stops the push, unless its request
        // is marked as a signed-out review.
        QSqlQuery open = store.execute(QStringLiteral(
                "SELECT 1 FROM metadata WHERE key>='sync.review.zeduza.' AND key<'sync.review.zeduza/' "
                "AND json_extract(value,'$.resolutionId') IS NULL "
                "AND coalesce(json_extract(value,'$.request.reconciliation.signedOutReview'),0)<>1 LIMIT 1"));
        if (open.next()) {
            throw SyncProtocolFailure(QStringLiteral("SYNC_REVIEW_REQUIRED"), QStringLiteral("同步内容有差异，请先核对"));
        }
        const bool cleanup = state().value("capacityCleanup") == QJsonValue(true);
        queue.rebasePreferences();
        const QString priority = cleanup ? queue.compact() : QString();
        const QJsonArray mutations = queue.nextBatch(100, cleanup, priority);
        // With nothing left to send, the clean-up flag is cleared here. The empty result makes
        // freeze return false without throwing, so this write is not undone.
        if (mutations.isEmpty()) {
            QJsonObject record = state();
            record.remove("capacityCleanup");
            write(record);
            return {};
        }
        const QList<QByteArray> texts = queue.batchTexts(mutations);
        // Runs inside freeze's step, so a request refused later, for its size for instance, also
        // undoes this marking.
        queue.markDispatched(mutations);
        const QJsonObject head{{"protocolVersion", 4},
                {"generation", session.value("generation")},
                {"datasetToken", session.value("replacementToken")}};
        QJsonObject request = head;
        request.insert("mutations", mutations);
        if (!texts.isEmpty()) {
            // The request's text from the changes' texts made to size them: the head's members and
            // then the changes, in their order.
            QByteArray text = engine::compactQtJson(head);
            // Removes the closing brace so that members can follow: a head {"a":1} with changes A
            // and B becomes {"a":1,"mutations":[A,B]}.
            text.chop(1);
            text += ",\"mutations\":[";
            text += texts.join(',');
            text += "]}";
            preparedRequestText = text;
        }
        return request;
    });
}

// Splices the request's text into the record's text instead of serializing the request again. The
// record must hold other members, or the comma would follow a bare brace, and must not hold
// "frozen" already, or the member would appear twice. Text and object are stored together and must
// describe the same content.
qsizetype SyncSessionJournal::writeFrozen(QJsonObject record, const QJsonObject& request,
        const QByteArray& requestText) const
{
    requireCurrent();
    require(!record.isEmpty() && !record.contains("frozen"));
    QByteArray bytes = engine::compactQtJson(record);
    bytes.chop(1);
    bytes += ",\"frozen\":";
    bytes += requestText;
    bytes += '}';
    record.insert("frozen", request);
    storeRecord(QString::fromUtf8(bytes), record);
    return requestText.size();
}

// A cheap text search that spares most records the walk through their JSON. A hit does not say
// where the name occurs, so callers confirm it with containsSignedOutReview.
bool SyncSessionJournal::mayHoldSignedOutReview() const
{
    return lastText.contains(QLatin1String("\"signedOutReview\""));
}

QJsonObject SyncSessionJournal::pushRequest() const
{
    const QJsonObject record = state();
    require(!record.isEmpty() && record.value("renew") != QJsonValue(true));
    // freeze made the same check, but acceptSession can replace the session while a batch is
    // frozen, and the new one may lack this version.
    if (mayHoldSignedOutReview() && containsSignedOutReview(record.value("frozen"))
            && record.value("session").toObject().value("signedOutReviewVersion") != QJsonValue(1)) {
        throw SyncProtocolFailure(QStringLiteral("SYNC_REVIEW_UNAVAILABLE"),
                QStringLiteral("同步服务暂不支持核对退出后的变更，本机数据已保留"));
    }
    return pushRequestOf(record);
}

void SyncSessionJournal::acceptReceipt(const QJsonObject& request, const QJsonObject& reply,
        const ApplyReceipt& applyReceipt)
{
    changing([&] {
        QJsonObject record = state();
        // The request must equal the one the record yields now, so a reply to an earlier request
        // cannot settle the current batch.
        require(!request.isEmpty() && request == pushRequestOf(record) && record.value("renew") != QJsonValue(true));
        acceptResult(record, reply, applyReceipt);
        write(record);
    });
}

// Changes only the caller's copy of the record; acceptReceipt writes it afterwards in the same
// step. The receipt must match the session and sequence before applyReceipt touches the store, and
// "frozen" gives way to "ack" only once that has succeeded.
void SyncSessionJournal::acceptResult(QJsonObject& record, const QJsonObject& receipt,
        const ApplyReceipt& applyReceipt)
{
    require(record.value("frozen").isObject() && bool(applyReceipt) && receipt.value("result").isObject());
    require(receipt.value("sessionId") == record.value("session").toObject().value("sessionId"));
    require(receipt.value("sequence") == record.value("sequence"));
    require(isRequestHash(receipt.value("requestHash")));
    const QJsonObject frozen = record.value("frozen").toObject();
    applyReceipt(store.connection(), frozen, receipt.value("result").toObject());
    recordEvidenceReceipt(frozen, receipt);
    requireCurrent();
    record.remove("frozen");
    record.remove("capacityError");
    record.insert("ack", QJsonObject{{"sessionId", receipt.value("sessionId")},
                                 {"sequence", receipt.value("sequence")},
                                 {"requestHash", receipt.value("requestHash")}});
}

QJsonObject SyncSessionJournal::ackRequest() const
{
    return ackRequestOf(state());
}

void SyncSessionJournal::acknowledge(const QJsonObject& request, const QJsonObject& reply)
{
    changing([&] {
        QJsonObject record = state();
        require(!request.isEmpty() && request == ackRequestOf(record));
        require(reply.value("acknowledgedSequence") == record.value("sequence"));
        const QJsonValue sequence = record.value("sequence");
        // The largest accepted value becomes 9007199254740990, still below 2^53, so a JSON double
        // holds it exactly. After sequence 7 is acknowledged the record holds 8, which is what
        // acceptSession expects when the server reports 7 as processed and acknowledged.
        require(isSafeIntegerAtLeast(sequence, 1) && sequence.toDouble() <= 9007199254740989.0);
        record.insert("sequence", qint64(sequence.toDouble()) + 1);
        record.remove("ack");
        write(record);
    });
}

} // namespace session
