// Read-only questions a run asks before it does work: is the module already
// where the server is, on which generation do the local data rest, and what
// explains a refused push. Every doubt answers false.

#include "SyncRecordAdapter.h"
#include "SyncSessionJournal.h"

#include "store/Store.h"
#include "store/SyncServerRecord.h"

#include <QJsonDocument>
#include <QSqlQuery>

#include <stdexcept>

namespace session {

namespace {

// The mere presence of one of these members, whatever its value, counts as unfinished work.
const QStringList kPending{"frozen", "ack", "pull", "download", "cloudClear"};

// The two flags count only when they are true. An empty record also passes, so callers must check
// the session's state themselves.
bool nothingPending(const QJsonObject& record)
{
    for (const QString& member : kPending) {
        if (record.contains(member)) {
            return false;
        }
    }
    return record.value("renew") != QJsonValue(true) && record.value("capacityCleanup") != QJsonValue(true);
}

// The ownership row of the module's family, parsed; empty when absent or unreadable.
QJsonObject ownershipRow(Store& store, const QString& key, bool* exists)
{
    QSqlQuery query = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key=?"), {key});
    *exists = query.next();
    if (!*exists) {
        return {};
    }
    // Unreadable text gives an empty object while *exists stays true, which lets localGeneration
    // refuse a damaged row instead of treating it as absent.
    return QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
}

} // namespace

// Gives the word used in the metadata keys for the outbox, reviews and ownership. Any module not
// named here falls into "zeduza".
QString SyncSessionJournal::family() const
{
    if (module == "zeduza-groups") {
        return QStringLiteral("groups");
    }
    if (module == "zeduza-history") {
        return QStringLiteral("history");
    }
    return QStringLiteral("zeduza");
}

// True as soon as either prefix has one row; the rows themselves are not read.
bool SyncSessionJournal::hasRows(const QString& firstPrefix, const QString& secondPrefix) const
{
    for (const QString& prefix : {firstPrefix, secondPrefix}) {
        if (store.execute(QStringLiteral("SELECT 1 FROM metadata WHERE key>=? AND key<? LIMIT 1"), keysUnder(prefix))
                        .next()) {
            return true;
        }
    }
    return false;
}

// The prefix must end in '.', because its last character is replaced by '/', the next one in
// ASCII. For "sync.outbox.groups." the range ends before "sync.outbox.groups/", so a key such as
// "sync.outbox.groups2.x" stays outside. An empty prefix is not allowed.
QVariantList SyncSessionJournal::keysUnder(const QString& prefix)
{
    QString upper = prefix;
    upper.back() = QLatin1Char('/');  // the key right after every key under the prefix
    return {prefix, upper};
}

// Compares the server's head with the record, then with the local rows, and last with the stored
// checkpoint. The checks that need only the record come first, so a plain mismatch costs no
// further queries.
bool SyncSessionJournal::upToDate(const QJsonObject& head) const
{
    const QJsonObject record = state();
    const QJsonObject session = record.value("session").toObject();
    // The head's shape is settled first because two missing JSON values compare equal: a head
    // without a generation would otherwise match a session without one.
    if (head.value("present") != QJsonValue(true) || !isSyncUuid(head.value("generation"))
            || !isSyncUuid(head.value("replacementToken")) || !isSafeIntegerAtLeast(head.value("through"), 0)) {
        return false;
    }
    if (session.value("state") != QJsonValue("writable") || head.value("through") != record.value("cursor")
            || session.value("generation") != head.value("generation")
            || session.value("replacementToken") != head.value("replacementToken") || !nothingPending(record)) {
        return false;
    }
    const QString word = family();
    // Rows waiting in the outbox or in review mean local work is still open, even when the cursors
    // agree.
    if (hasRows("sync.outbox." + word + '.', "sync.review." + word + '.')) {
        return false;
    }
    // A full round owed since local work kept what the server no longer holds carries that
    // deletion at last, also when nothing changed on the server meanwhile.
    if (module == "zeduza" && fullRoundRequired(store)) {
        return false;
    }
    bool exists = false;
    const QJsonObject owner = ownershipRow(store, "sync.local." + word, &exists);
    if (!exists || owner.value("accountId") != QJsonValue(accountId)) {
        return false;
    }
    // For history only the account in the ownership row counts; localGeneration likewise passes
    // over that row for this family.
    if (word != "history" && owner.value("generation") != head.value("generation")) {
        return false;
    }
    // An equal cursor is not enough: the checkpoint must be complete and belong to the same
    // account, server epoch, generation, token and position. An absent member fails the account
    // comparison.
    const QJsonObject checkpoint = readEvidence("checkpoint");
    return checkpoint.value("accountId") == QJsonValue(accountId)
            && checkpoint.value("serverEpoch") == QJsonValue(serverEpoch)
            && checkpoint.value("complete") == QJsonValue(true)
            && checkpoint.value("generation") == head.value("generation")
            && checkpoint.value("replacementToken") == head.value("replacementToken")
            && checkpoint.value("through") == head.value("through");
}

// Answers the same question as upToDate without a head from the server, using the datasetRevision
// that came with the stored session. It can therefore be no fresher than that session reply.
bool SyncSessionJournal::upToDateAtOpen() const
{
    if (module != "zeduza") {
        return false;
    }
    const QJsonObject record = state();
    const QJsonObject session = record.value("session").toObject();
    if (!nothingPending(record)) {
        return false;
    }
    const QJsonValue revision = session.value("datasetRevision");
    if (session.value("state") != QJsonValue("writable") || !isSafeIntegerAtLeast(revision, 0)) {
        return false;
    }
    // The revision must equal both the local cursor and the one the server reported. With a
    // revision of 42 and a local cursor of 41, one change is still to be fetched and the answer is
    // false.
    if (revision != record.value("cursor") || revision != session.value("cursor")
            || revision.toInteger() < session.value("minimumCursor").toInteger()) {
        return false;
    }
    if (hasRows(QStringLiteral("sync.outbox.zeduza."), QStringLiteral("sync.review.zeduza."))) {
        return false;
    }
    if (fullRoundRequired(store)) {
        return false;
    }
    bool exists = false;
    const QJsonObject owner = ownershipRow(store, QStringLiteral("sync.local.zeduza"), &exists);
    if (!exists || owner.value("accountId") != QJsonValue(accountId)
            || owner.value("generation") != session.value("generation")) {
        return false;
    }
    // The checkpoint must reach exactly this revision, under the session's own generation and
    // token.
    const QJsonObject checkpoint = readEvidence("checkpoint");
    return checkpoint.value("accountId") == QJsonValue(accountId)
            && checkpoint.value("serverEpoch") == QJsonValue(serverEpoch)
            && checkpoint.value("complete") == QJsonValue(true)
            && checkpoint.value("generation") == session.value("generation")
            && checkpoint.value("replacementToken") == session.value("replacementToken")
            && checkpoint.value("through") == revision;
}

// The ownership row takes precedence over the session. A row of another account, or one without a
// valid generation, throws instead of falling back; only an absent row, or the history family,
// leads to the session's generation, which is an empty string when there is none.
QString SyncSessionJournal::localGeneration() const
{
    const QString word = family();
    if (word != "history") {
        bool exists = false;
        const QJsonObject owner = ownershipRow(store, "sync.local." + word, &exists);
        if (exists) {
            if (owner.value("accountId") != QJsonValue(accountId) || !isSyncUuid(owner.value("generation"))) {
                throw std::runtime_error(kJournalFailure);
            }
            return owner.value("generation").toString();
        }
    }
    return state().value("session").toObject().value("generation").toString();
}

// Looks for a frozen create of a folder or case that the local rows do not show as known to the
// server. One such create is enough for true; without a frozen batch the answer is false.
bool SyncSessionJournal::frozenCreatesUnconfirmed() const
{
    if (module != "zeduza") {
        return false;
    }
    const QJsonObject record = state();
    if (!record.contains("frozen")) {
        return false;
    }
    for (const QJsonValue& value : record.value("frozen").toObject().value("mutations").toArray()) {
        const QJsonObject mutation = value.toObject();
        const QString type = mutation.value("entityType").toString();
        if (mutation.value("operation") != QJsonValue("create") || (type != "folder" && type != "case")) {
            continue;
        }
        QSqlQuery query = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key=?"),
                {syncrecord::key(type, mutation.value("entityId").toString())});
        if (!query.next()) {
            return true;
        }
        // A version that is missing, not a number or 0 counts as unconfirmed, just like an absent
        // row.
        const QJsonValue version = syncrecord::readable(query.value(0).toString()).version;
        if (!version.isDouble() || version.toDouble() == 0) {
            return true;
        }
    }
    return false;
}

// Tells whether the frozen batch updates the preferences without naming a server version to build
// on, while the local row has none either.
bool SyncSessionJournal::frozenPreferencesWithoutBase() const
{
    requireCurrent();
    if (module != "zeduza") {
        return false;
    }
    QSqlQuery query = store.execute(QStringLiteral("SELECT json_extract(value,'$.serverVersion') FROM metadata WHERE key=?"),
            {syncrecord::key(QStringLiteral("preferences"), QStringLiteral("preferences"))});
    // A missing serverVersion comes back as NULL and reads as 0, so only a real positive version
    // ends the question here.
    if (query.next() && query.value(0).toLongLong() > 0) {
        return false;
    }
    for (const QJsonValue& value : state().value("frozen").toObject().value("mutations").toArray()) {
        const QJsonObject mutation = value.toObject();
        if (mutation.value("entityType") != QJsonValue("preferences")) {
            continue;
        }
        // The first preferences change decides the answer; later ones are not looked at. An update
        // with base 0 or no base gives true, one with base 3 gives false, and so does any other
        // operation.
        const QJsonValue base = mutation.value("baseServerVersion");
        return mutation.value("operation") == QJsonValue("update") && (!base.isDouble() || base.toDouble() == 0);
    }
    return false;
}

} // namespace session
