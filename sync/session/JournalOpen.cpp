/*
 * Takes the server's reply to opening a session into the stored journal record. The reply's shape
 * is checked first, then its sequences and cursor are compared with the record, and only a reply
 * that passes every check replaces the record's session. A malformed reply throws a plain runtime
 * error, while a well-formed one that disagrees on progress throws SYNC_RECOVERY_REQUIRED.
 */
#include "SyncSessionJournal.h"

#include "store/Store.h"
#include "store/SyncClock.h"
#include "store/SyncProtocolFailure.h"

#include <QDateTime>

#include <stdexcept>

namespace session {

namespace {

void require(bool condition)
{
    if (!condition) {
        throw std::runtime_error(kJournalFailure);
    }
}

[[noreturn]] void recoveryRequired()
{
    throw SyncProtocolFailure(QStringLiteral("SYNC_RECOVERY_REQUIRED"),
            QStringLiteral("同步进度需要核对，本机资料与队列已保留"));
}

} // namespace

void SyncSessionJournal::acceptSession(const QJsonObject& reply, qint64 roundTripNs)
{
    requireCurrent();
    require(roundTripNs >= 0);
    changing([&] {
        QJsonObject record = state();
        require(!record.isEmpty());
        require(record.value("renew") != QJsonValue(true));
        require(reply.value("protocolVersion").isDouble() && reply.value("protocolVersion").toDouble() == 1);
        require(isSyncUuid(reply.value("sessionId")) && isSyncUuid(reply.value("generation"))
                && isSyncUuid(reply.value("replacementToken")));
        const QJsonValue phase = reply.value("state");
        require(phase == QJsonValue("recovering") || phase == QJsonValue("writable"));
        for (const char* key : {"processedSequence", "acknowledgedSequence", "cursor", "minimumCursor"}) {
            require(isSafeIntegerAtLeast(reply.value(QLatin1String(key)), 0));
        }
        const QDateTime serverTime = QDateTime::fromString(reply.value("serverTime").toString(), Qt::ISODateWithMs);
        require(serverTime.isValid());

        const qint64 s = qint64(record.value("sequence").toDouble());
        const qint64 p = qint64(reply.value("processedSequence").toDouble());
        const qint64 a = qint64(reply.value("acknowledgedSequence").toDouble());
        const bool frozen = record.contains("frozen");
        const bool pending = frozen || record.contains("ack");
        // With s = 7 the server may have processed 6 or 7. With nothing pending, p and a must both
        // be 6. A frozen batch also allows p = 7, processed but with its receipt not yet taken in,
        // while a must stay below 7. A pending ack allows a = 7 too.
        bool agrees = a <= p && s - 1 <= p && p <= s;
        if (!pending) {
            agrees = agrees && p == s - 1 && a == p;
        }
        if (frozen) {
            agrees = agrees && a < s;
        }
        if (!agrees) {
            recoveryRequired();
        }
        // A missing stored cursor counts as 0, so any positive server cursor then needs recovery.
        if (reply.value("cursor").toDouble() > record.value("cursor").toDouble(0)) {
            recoveryRequired();
        }
        if (record.value("session").isObject()) {
            require(record.value("session").toObject().value("sessionId") == reply.value("sessionId"));
        }
        // Comes after every check, so a refused reply leaves the clock as it was.
        store.editClock().calibrate(serverTime, roundTripNs);
        record.insert("session", reply);
        write(record);
    });
}

} // namespace session
