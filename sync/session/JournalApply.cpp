#include "SyncSessionJournal.h"

#include "store/Store.h"

#include <QJsonDocument>
#include <QSqlQuery>

#include <stdexcept>

namespace session {

namespace {

void require(bool condition)
{
    if (!condition) {
        throw std::runtime_error(kJournalFailure);
    }
}

} // namespace

void SyncSessionJournal::applyPages(const ApplyStep& applyStep)
{
    changing([&] {
        QJsonObject record = state();
        const QJsonObject download = record.value("download").toObject();
        require(bool(applyStep));
        require(download.value("complete") == QJsonValue(true) && isSafeIntegerAtLeast(download.value("through"), 0)
                && download.value("pageCount").toDouble() >= 1);
        const QJsonObject session = record.value("session").toObject();
        QJsonObject context = download;
        context.insert("session", session);
        if (record.contains("cursor")) {
            context.insert("previousCursor", record.value("cursor"));
        }
        const int pageCount = int(download.value("pageCount").toDouble());
        const PageReader reader = [this, pageCount](int page) {
            requireCurrent();
            require(page >= 0 && page < pageCount);
            QSqlQuery query = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key=?"),
                    {pagesPrefix + "page." + QString::number(page)});
            require(query.next());
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(query.value(0).toString().toUtf8(), &error);
            require(error.error == QJsonParseError::NoError && document.isArray());
            return document.array();
        };
        const qint64 cursor = applyStep(store.connection(), context, reader);
        require(cursor >= qint64(session.value("minimumCursor").toDouble(0))
                && cursor <= qint64(download.value("through").toDouble()));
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
