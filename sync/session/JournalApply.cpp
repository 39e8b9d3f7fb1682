/*
 * Turns a fully staged download into applied data and then settles it with the server. applyPages
 * hands the staged pages to the caller's step, records them as evidence, and leaves a "pull" entry
 * in the journal record in place of "download". commitPullRequest builds the request body from
 * that entry, and confirmPull takes the reply, makes the session writable and drops the entry. The
 * three run in that order, and the stored record is what links them. Reading is sped up by parsing
 * on worker threads, but what is used is checked against the text stored now.
 */
#include "SyncSessionJournal.h"

#include "store/ParallelWork.h"

#include "store/Store.h"

#include <QJsonDocument>
#include <QSqlQuery>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>

namespace session {

namespace {

void require(bool condition)
{
    if (!condition) {
        throw std::runtime_error(kJournalFailure);
    }
}

// A staged page's entries; nothing when the text is not a JSON array.
std::optional<QJsonArray> parsePage(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return std::nullopt;
    }
    return document.array();
}

// The entries of a page known to be made of these entries' texts: the
// same array as parsing the whole page text, since each element of a JSON
// array parses alone as it does in place.
QJsonArray parseEntries(const PreparedPage& page)
{
    // The list is sized up front so that each worker writes its own slot without a lock, and the
    // entries keep their page order however the workers finish.
    QList<QJsonObject> entries(page.entries.size());
    std::atomic<bool> parsed{true};
    parallelwork::forEachInParallel(page.entries.size(), [&](qsizetype i) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(page.entries.at(i).text, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            // A worker only raises this flag. The failure is thrown after the parallel loop has
            // ended, on the calling thread.
            parsed = false;
            return;
        }
        entries[i] = document.object();
    });
    require(parsed.load());
    QJsonArray array;
    for (const QJsonObject& entry : entries) {
        array.append(entry);
    }
    return array;
}

// One page parsed ahead of its reading.
class PageAhead {
public:
    ~PageAhead()
    {
        if (parsing.valid()) {
            parsing.wait();
        }
    }

    void start(int page, const QByteArray& text)
    {
        // An earlier parse that was never taken is waited for and then dropped, so at most one
        // worker runs per object.
        if (parsing.valid()) {
            parsing.wait();
        }
        number = page;
        source = text;
        // Null text means the page has no stored row. The future is left invalid, and take() then
        // reports nothing ready.
        if (text.isNull()) {
            parsing = {};
            return;
        }
        // The worker holds its own copy of the text and touches no member, so number and source
        // need no lock.
        parsing = std::async(std::launch::async, [text] { return parsePage(text); });
    }

    // The parsed page when it is this page with this very text.
    std::optional<QJsonArray> take(int page, const QByteArray& text)
    {
        if (!parsing.valid()) {
            return std::nullopt;
        }
        // get() empties the future, so a parsed page is handed out at most once, and a mismatch
        // below throws it away.
        std::optional<QJsonArray> parsed = parsing.get();
        if (page != number || text != source || !parsed) {
            return std::nullopt;
        }
        return parsed;
    }

private:
    int number = -1;
    QByteArray source;
    std::future<std::optional<QJsonArray>> parsing;
};

} // namespace

// Reads the stored bytes without text conversion, for matching against a prepared page. A null
// array means there is no such row.
QByteArray SyncSessionJournal::pageBytes(int page) const
{
    QSqlQuery& query = store.executePrepared(QStringLiteral("SELECT CAST(value AS BLOB) FROM metadata WHERE key=?"),
            {pagesPrefix + "page." + QString::number(page)});
    return query.next() ? query.value(0).toByteArray() : QByteArray();
}

const PreparedPage* SyncSessionJournal::storedPreparedPage(int page) const
{
    // With nothing prepared, the query for the page's bytes is skipped altogether.
    return preparedPages.empty() ? nullptr : preparedPage(page, pageBytes(page));
}

// Goes through QString, so the result is UTF-8 for the parser whatever encoding the database
// stores text in.
QByteArray SyncSessionJournal::pageText(int page) const
{
    QSqlQuery& query = store.executePrepared(QStringLiteral("SELECT value FROM metadata WHERE key=?"),
            {pagesPrefix + "page." + QString::number(page)});
    return query.next() ? query.value(0).toString().toUtf8() : QByteArray();
}

void SyncSessionJournal::applyPages(const ApplyStep& applyStep)
{
    changing([&] {
        QJsonObject record = state();
        const QJsonObject download = record.value("download").toObject();
        require(bool(applyStep));
        // Only a finished download with at least one page is applied.
        require(download.value("complete") == QJsonValue(true) && isSafeIntegerAtLeast(download.value("through"), 0)
                && download.value("pageCount").toDouble() >= 1);
        const QJsonObject session = record.value("session").toObject();
        QJsonObject context = download;
        context.insert("session", session);
        // The key is left out when no cursor was ever recorded, so the step can tell that case
        // from a cursor of 0.
        if (record.contains("cursor")) {
            context.insert("previousCursor", record.value("cursor"));
        }
        const int pageCount = int(download.value("pageCount").toDouble());
        // Pages are read in order, twice (application, then evidence): while
        // the caller works on one page, the next one is parsed on a worker
        // thread. A parsed page is used only for the very text read now.
        std::shared_ptr<PageAhead> ahead = std::make_shared<PageAhead>();
        // The lambda shares the look-ahead by pointer: a PageAhead holds a future and cannot be
        // copied, while copies of the lambda must see the same one.
        const auto read = [this, pageCount, ahead](int page) {
            requireCurrent();
            require(page >= 0 && page < pageCount);
            // A page this journal staged is parsed entry by entry from the
            // entries' texts it is made of, on worker threads.
            if (const PreparedPage* prepared = storedPreparedPage(page)) {
                return parseEntries(*prepared);
            }
            const QByteArray text = pageText(page);
            require(!text.isNull());
            std::optional<QJsonArray> parsed = ahead->take(page, text);
            if (!parsed) {
                parsed = parsePage(text);
            }
            // After the last page this wraps to 0, so the second pass finds its first page ready:
            // with three pages, reading 0, 1, 2 starts 1, 2, 0. With a single page there is
            // nothing to read ahead.
            const int following = page + 1 < pageCount ? page + 1 : 0;
            if (following != page) {
                ahead->start(following, pageText(following));
            }
            require(parsed.has_value());
            return *parsed;
        };
        const PageReader reader(read, [this, pageCount](int page) -> const QList<StagedEntity>* {
            requireCurrent();
            require(page >= 0 && page < pageCount);
            const PreparedPage* prepared = storedPreparedPage(page);
            // The staged list is offered only when it has one item per entry, and the pointer
            // refers to the journal's own data. Null means there is no such list for this page.
            return prepared && prepared->staged.size() == prepared->entries.size() ? &prepared->staged : nullptr;
        });
        const qint64 cursor = applyStep(store.connection(), context, reader);
        // With a minimum of 40 and a download through 90, the step may return 40 to 90. A missing
        // minimum counts as 0.
        require(cursor >= qint64(session.value("minimumCursor").toDouble(0))
                && cursor <= qint64(download.value("through").toDouble()));
        // This reads the pages again, so it has to come before deleteStagedRows.
        recordPulledEvidence(context, reader);
        requireCurrent();
        record.insert("cursor", cursor);
        record.remove("cloudClear");
        record.insert("pull", QJsonObject{{"roundId", download.value("roundId")}, {"cursor", cursor}});
        record.remove("download");
        deleteStagedRows();
        write(record);
    });
}

// Builds the body from the stored record alone, so asking again before confirmation gives an equal
// object. Empty means no pull is waiting.
QJsonObject SyncSessionJournal::commitPullRequest() const
{
    const QJsonObject record = state();
    if (!record.value("pull").isObject()) {
        return {};
    }
    QJsonObject body = record.value("pull").toObject();
    body.insert("protocolVersion", 1);
    body.insert("sessionId", record.value("session").toObject().value("sessionId"));
    return body;
}

void SyncSessionJournal::confirmPull(const QJsonObject& request, const QJsonObject& reply)
{
    changing([&] {
        QJsonObject record = state();
        // The empty check is needed because without a waiting pull both sides would be empty
        // objects and would compare equal.
        require(!request.isEmpty() && request == commitPullRequest());
        require(reply.value("committed") == QJsonValue(true));
        QJsonObject session = record.value("session").toObject();
        session.insert("state", QStringLiteral("writable"));
        confirmEvidence(session, request.value("roundId").toString());
        record.insert("session", session);
        record.remove("pull");
        write(record);
    });
}

} // namespace session
