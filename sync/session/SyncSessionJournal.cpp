/*
 * Keeps a module's session record as compact JSON in one metadata row and refuses to go on with a
 * record that breaks its rules. state() reads and checks that row, write() replaces it, and
 * changing() puts such steps into one store transaction. The last text and its parsed form are
 * remembered as a pair, which state() uses only while the row still holds that text. Staged pages
 * lie in other metadata rows under a prefix, and what was prepared for them in memory is dropped
 * along with them. Two free functions derive request bodies from a record.
 */
#include "SyncSessionJournal.h"

#include "engine/QtJsonText.h"
#include "store/Store.h"
#include "store/WorkspaceIds.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QUuid>

#include <cmath>
#include <stdexcept>

namespace session {

// A namespace-scope const pointer would be private to this file; the extern declaration in the
// header is what lets other files link to it.
const char* const kJournalFailure = "同步进度无法确认，本机资料与待同步内容已保留。";
const char* const kRunSuperseded = "账号已切换，本次同步已停止。";

namespace {

// This is 2^53 - 2. Up to 2^53 a double holds each integer exactly, so the comparisons in
// isSafeIntegerAtLeast lose nothing by converting.
constexpr qint64 kLargestSafe = 9007199254740990;

[[noreturn]] void fail()
{
    throw std::runtime_error(kJournalFailure);
}

void require(bool condition)
{
    if (!condition) {
        fail();
    }
}

bool isModuleName(const QString& module)
{
    return module == "zeduza" || module == "zeduza-groups" || module == "zeduza-history";
}

const QRegularExpression& hashPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern;
}

bool isBool(const QJsonObject& object, const QString& key)
{
    // An absent member passes, but one present as null, 0 or "true" does not.
    return !object.contains(key) || object.value(key).isBool();
}

// The twenty reading rules, in order; the first that fails refuses the record.
void checkRecord(const QJsonObject& r, const QString& account, const QString& installation, const QString& epoch,
        const QString& module)
{
    require(r.value("journalVersion").isDouble() && r.value("journalVersion").toDouble() == 1);
    require(r.value("accountId") == QJsonValue(account));
    require(r.value("installationId") == QJsonValue(installation));
    require(r.value("serverEpoch") == QJsonValue(epoch));
    require(r.value("module") == QJsonValue(module));
    require(isSyncUuid(r.value("recoveryId")));
    require(isSafeIntegerAtLeast(r.value("sequence"), 1));
    require(isBool(r, "renew"));
    require(isBool(r, "recoverFirst"));
    // Recovering first makes sense only with a batch still out, so the flag alone refuses the
    // record.
    if (r.value("recoverFirst") == QJsonValue(true)) {
        require(r.contains("frozen"));
    }
    if (r.contains("capacityError")) {
        const QJsonValue code = r.value("capacityError");
        require(code == QJsonValue("SYNC_DATASET_TOO_LARGE") || code == QJsonValue("SYNC_NOTE_LIMIT"));
    }
    require(isBool(r, "capacityCleanup"));
    if (r.contains("cloudClear")) {
        // toObject() turns a non-object into an empty one, whose missing "known" then fails the
        // next check.
        const QJsonObject clear = r.value("cloudClear").toObject();
        require(clear.value("known") == QJsonValue(true) && clear.value("cleared") == QJsonValue(true));
        require(isSyncUuid(clear.value("sourceGeneration")) && isSyncUuid(clear.value("generation"))
                && isSyncUuid(clear.value("replacementToken")));
        require(clear.value("generation") != clear.value("sourceGeneration"));
        require(isBool(clear, "prepared"));
    }
    // Frozen, ack, pull and download each depend on an open session, so this result is reused by
    // their checks below.
    const bool hasSession = r.value("session").isObject();
    if (r.contains("session")) {
        require(hasSession && isSyncUuid(r.value("session").toObject().value("sessionId")));
    }
    if (r.contains("frozen")) {
        require(r.value("frozen").isObject() && !r.value("frozen").toObject().isEmpty() && hasSession);
    }
    if (r.contains("ack")) {
        require(r.value("ack").isObject() && hasSession);
        const QJsonObject ack = r.value("ack").toObject();
        // The acknowledgement must belong to the record's current sequence and session: with
        // sequence 5 in the record, an ack left at 4 is refused.
        require(ack.value("sequence") == r.value("sequence"));
        require(ack.value("sessionId") == r.value("session").toObject().value("sessionId"));
        require(ack.value("requestHash").isString()
                && hashPattern().match(ack.value("requestHash").toString()).hasMatch());
    }
    // Together with the checks under pull and download, this allows at most one of frozen, ack,
    // pull and download at a time. A step that starts one must remove the other in the same write,
    // or the next state() throws.
    require(!(r.contains("frozen") && r.contains("ack")));
    if (r.contains("cursor")) {
        require(isSafeIntegerAtLeast(r.value("cursor"), 0));
    }
    if (r.contains("pull")) {
        require(r.value("pull").isObject() && hasSession);
        require(!r.contains("download") && !r.contains("frozen") && !r.contains("ack"));
        const QJsonObject pull = r.value("pull").toObject();
        require(isSyncUuid(pull.value("roundId")) && isSafeIntegerAtLeast(pull.value("cursor"), 0));
    }
    if (r.contains("download")) {
        require(hasSession && !r.contains("frozen") && !r.contains("ack"));
        const QJsonObject d = r.value("download").toObject();
        require(isSyncUuid(d.value("roundId")));
        require(isSafeIntegerAtLeast(d.value("initial"), 0) && isSafeIntegerAtLeast(d.value("after"), 0));
        require(d.value("afterKey").isString());
        require(isSafeIntegerAtLeast(d.value("pageCount"), 0) && isSafeIntegerAtLeast(d.value("bytes"), 0));
        require(d.value("full").isBool() && d.value("complete").isBool());
        // A finished download needs its end cursor and at least one page; an unfinished one may
        // still have pageCount 0 and no "through".
        if (d.value("complete").toBool()) {
            require(isSafeIntegerAtLeast(d.value("through"), 0) && d.value("pageCount").toDouble() >= 1);
        }
        if (d.contains("entryCount")) {
            require(isSafeIntegerAtLeast(d.value("entryCount"), 0));
        }
        if (module == "zeduza-history") {
            // A missing entryCount counts as 0 here and passes; 100 is accepted, 101 is not.
            require(d.value("entryCount").toDouble(0) <= 100);
            // The epoch is demanded only once a page is counted, so a download that has just begun
            // may lack it.
            if (d.value("pageCount").toDouble() != 0) {
                require(isSafeIntegerAtLeast(d.value("epoch"), 0));
            }
        }
    }
}

} // namespace

bool isSyncUuid(const QJsonValue& value)
{
    static const QRegularExpression pattern(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return value.isString() && pattern.match(value.toString()).hasMatch();
}

bool isSafeIntegerAtLeast(const QJsonValue& value, qint64 minimum)
{
    if (!value.isDouble()) {
        return false;
    }
    const double number = value.toDouble();
    // Truncation exposes fractions: 3.5 becomes 3 and is refused, while 3.0 passes as 3.
    if (!std::isfinite(number) || std::trunc(number) != number) {
        return false;
    }
    return number >= double(minimum) && number <= double(kLargestSafe);
}

bool containsSignedOutReview(const QJsonValue& value)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // Only a literal true counts. With false or another type the search still goes on through
        // the members, since a nested object may carry the flag.
        if (object.value("signedOutReview") == QJsonValue(true)) {
            return true;
        }
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (containsSignedOutReview(it.value())) {
                return true;
            }
        }
    } else if (value.isArray()) {
        for (const QJsonValue& element : value.toArray()) {
            if (containsSignedOutReview(element)) {
                return true;
            }
        }
    }
    return false;
}

// Members are initialized in the order the header declares them, so module must stay ahead of
// stateKey and pagesPrefix. They read this->module because the parameter has been moved from. For
// "zeduza" the prefix is "sync.pages.zeduza."; its final dot keeps the keys of "zeduza-groups" out
// of that range.
SyncSessionJournal::SyncSessionJournal(Store& store, QString accountId, QString installationId, QString module,
        QString serverEpoch, std::function<bool()> stillCurrent)
    : store(store),
      accountId(std::move(accountId)),
      installationId(std::move(installationId)),
      module(std::move(module)),
      serverEpoch(std::move(serverEpoch)),
      stateKey("sync.session." + this->module),
      pagesPrefix("sync.pages." + this->module + '.'),
      stillCurrent(std::move(stillCurrent))
{
    // Bad ids, an empty callback or an unknown module throw here, before any row is touched.
    require(isSyncUuid(this->accountId) && isSyncUuid(this->installationId) && isSyncUuid(this->serverEpoch));
    require(bool(this->stillCurrent));
    require(isModuleName(this->module));
}

SyncSessionJournal::~SyncSessionJournal()
{
    forgetPrepared();
}

// Never returns false: a superseded run leaves by exception, which also ends the step that asked.
bool SyncSessionJournal::requireCurrent() const
{
    if (!stillCurrent()) {
        throw std::runtime_error(kRunSuperseded);
    }
    return true;
}

QJsonObject SyncSessionJournal::state() const
{
    requireCurrent();
    QSqlQuery& query = store.executePrepared(QStringLiteral("SELECT value FROM metadata WHERE key=?"), {stateKey});
    if (!query.next()) {
        return {};
    }
    // The record holds a frozen batch whole while it is out: each step of a push reads it, and the
    // text read last (or written) is parsed only once.
    const QString text = query.value(0).toString();
    // A null QString equals an empty one, so null is tested separately to send it to the parser,
    // which refuses empty input.
    if (text.isNull() || text != lastText) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        require(error.error == QJsonParseError::NoError && document.isObject());
        lastText = text;
        lastRecord = document.object();
    }
    // Runs on a remembered record too, so one that was refused once is refused again at each later
    // read.
    checkRecord(lastRecord, accountId, installationId, serverEpoch, module);
    return lastRecord;
}

// Does not check the record itself; a broken one is stored and refused at the next state(). The
// result counts UTF-8 bytes, not characters.
qsizetype SyncSessionJournal::write(const QJsonObject& record) const
{
    requireCurrent();
    // The record holds a frozen batch whole while it is out: its compact text is written in one pass.
    const QByteArray bytes = engine::compactQtJson(record);
    storeRecord(QString::fromUtf8(bytes), record);
    return bytes.size();
}

void SyncSessionJournal::storeRecord(const QString& text, const QJsonObject& record) const
{
    store.executePrepared(QStringLiteral("INSERT INTO metadata(key,value) VALUES(?,?) "
                                 "ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
            {stateKey, text});
    // If the surrounding transaction is rolled back, this pair no longer matches the row. That
    // does no harm, because state() compares the row's text first and parses again when it
    // differs.
    lastText = text;
    lastRecord = record;
}

void SyncSessionJournal::changing(const std::function<void()>& body) const
{
    // Stops a superseded run before a transaction is opened; state() and write() ask again inside
    // it.
    requireCurrent();
    store.transact(body, false);
}

void SyncSessionJournal::deleteStagedRows() const
{
    // Deletes by key range rather than by page number, so pages left by an earlier process go as
    // well.
    store.execute(QStringLiteral("DELETE FROM metadata WHERE key>=? AND key<?"), keysUnder(pagesPrefix));
    forgetPrepared();
}

void SyncSessionJournal::forgetPrepared() const
{
    stagedPreparation.reset();
    preparedPages.clear();
}

bool SyncSessionJournal::storesUtf8() const
{
    if (!utf8) {
        QSqlQuery query = store.execute(QStringLiteral("PRAGMA encoding"));
        // Asked once per journal. A query that yields no row is remembered as false.
        utf8 = query.next() && query.value(0).toString() == QLatin1String("UTF-8");
    }
    return *utf8;
}

// Returns a prepared page only if it exists, is readable and was made for exactly this text;
// otherwise null. The pointer leads into the map, so it must not be kept past forgetPrepared().
const PreparedPage* SyncSessionJournal::preparedPage(int page, const QByteArray& text) const
{
    const auto found = preparedPages.find(page);
    return found != preparedPages.end() && found->second.readable && found->second.isText(text) ? &found->second
                                                                                                : nullptr;
}

void SyncSessionJournal::initialize()
{
    changing([&] {
        // Makes repeated calls harmless: an existing record keeps its recoveryId, sequence and
        // cursor. The return leaves only the lambda.
        if (!state().isEmpty()) {
            return;
        }
        // Sequence 1 and cursor 0 are the lowest values checkRecord accepts, and no session member
        // is set yet.
        write(QJsonObject{{"journalVersion", 1},
                {"accountId", accountId},
                {"installationId", installationId},
                {"module", module},
                {"serverEpoch", serverEpoch},
                {"recoveryId", newId()},
                {"sequence", 1},
                {"cursor", 0}});
    });
}

// Built from the record alone, so asking again after an interruption yields the same body as long
// as the record is unchanged. checkRecord ensures that a frozen batch comes with a sessionId.
QJsonObject pushRequestOf(const QJsonObject& state)
{
    if (!state.value("frozen").isObject()) {
        return {};
    }
    return QJsonObject{{"protocolVersion", 1},
            {"sessionId", state.value("session").toObject().value("sessionId")},
            {"sequence", state.value("sequence")},
            {"request", state.value("frozen")}};
}

QJsonObject ackRequestOf(const QJsonObject& state)
{
    if (!state.value("ack").isObject()) {
        return {};
    }
    // The stored ack already carries sessionId, sequence and requestHash, so only the protocol
    // version is added, and to a copy: the record stays as it was.
    QJsonObject body = state.value("ack").toObject();
    body.insert("protocolVersion", 1);
    return body;
}

} // namespace session
