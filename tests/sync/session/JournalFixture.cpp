/*
 * Opens a store with one module's session journal on it and gives tests a second way in, through
 * the metadata table, to the record and evidence the journal keeps there. A test normally calls
 * open first, which has the journal create its record and accept a matching session, and then
 * drives the journal or rewrites the record behind its back. The reply builders share the same
 * fixed ids, so their replies agree with that session until a test changes a field.
 */
#include "JournalFixture.h"

#include "store/CipherDriver.h"

#include <QJsonDocument>
#include <QSqlQuery>

namespace journalfix {

// The members are initialised in their declared order, so the temporary folder exists before its
// path is read. Destruction runs the other way: the journal goes before the store, and the folder
// is removed last.
Workspace::Workspace(QString module)
    : folder(std::make_unique<QTemporaryDir>()), path(folder->path()), module(std::move(module))
{
    store::registerWorkspaceDrivers();
    opened = std::make_unique<Store>(path, nullptr, QByteArray());
    // The lambda reads current_ at each call, so a test can change the answer while the journal
    // lives. The argument is this->module because the parameter of that name has been moved from.
    current = std::make_unique<session::SyncSessionJournal>(
            *opened, account, installation, this->module, epoch, [this] { return current_; });
}

// Opens a directory that the caller owns: folder stays null, so the files remain when this
// workspace is destroyed.
Workspace::Workspace(const QString& dir, QString module) : path(dir), module(std::move(module))
{
    store::registerWorkspaceDrivers();
    opened = std::make_unique<Store>(path, nullptr, QByteArray());
    current = std::make_unique<session::SyncSessionJournal>(
            *opened, account, installation, this->module, epoch, [this] { return current_; });
}

QJsonObject Workspace::record()
{
    // An absent record and unparsable text both give an empty object; recordText tells them apart.
    return QJsonDocument::fromJson(recordText().toUtf8()).object();
}

QString Workspace::recordText()
{
    QSqlQuery query = opened->execute("SELECT value FROM metadata WHERE key=?", {"sync.session." + module});
    return query.next() ? query.value(0).toString() : QString();
}

void Workspace::putRecord(const QJsonObject& record)
{
    putRecordText(QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
}

void Workspace::putRecordText(const QString& text)
{
    opened->execute("INSERT OR REPLACE INTO metadata(key,value) VALUES(?,?)", {"sync.session." + module, text});
}

QStringList Workspace::keys(const QString& prefix)
{
    QStringList found;
    // Comparing with substr takes the prefix literally, whereas LIKE would treat "_" and "%" as
    // wildcards and ignore ASCII case.
    QSqlQuery query = opened->execute("SELECT key FROM metadata WHERE substr(key,1,length(?))=? ORDER BY key",
            {prefix, prefix});
    while (query.next()) {
        found.append(query.value(0).toString());
    }
    return found;
}

QStringList Workspace::rows()
{
    QStringList found;
    QSqlQuery query = opened->execute("SELECT key, value FROM metadata ORDER BY key");
    while (query.next()) {
        found.append(query.value(0).toString() + '=' + query.value(1).toString());
    }
    return found;
}

void Workspace::open(const QString& state, qint64 cursor)
{
    current->initialize();
    // The cursor is set after initialize has written the record and before the session is
    // accepted, so that the record and the reply name the same position.
    if (cursor != 0) {
        QJsonObject r = record();
        r.insert("cursor", cursor);
        putRecord(r);
    }
    current->acceptSession(openReply(state, 0, 0, cursor), 0);
}

QJsonObject openReply(const QString& state, qint64 processed, qint64 acknowledged, qint64 cursor)
{
    return QJsonObject{{"protocolVersion", 1},
            {"sessionId", sessionId},
            {"generation", generation},
            {"replacementToken", token},
            {"state", state},
            {"processedSequence", processed},
            {"acknowledgedSequence", acknowledged},
            {"cursor", cursor},
            {"minimumCursor", 0},
            {"serverTime", "2026-05-01T08:00:00.000Z"},
            {"signedOutReviewVersion", 1}};
}

QJsonObject freshRecord(const QString& module)
{
    return QJsonObject{{"journalVersion", 1},
            {"accountId", account},
            {"installationId", installation},
            {"module", module},
            {"serverEpoch", epoch},
            {"recoveryId", "4d5e6f70-8192-4a3b-bc4d-5e6f708192a3"},
            {"sequence", 1},
            {"cursor", 0}};
}

QJsonObject caseEntry(const QString& id, qint64 version, const QString& type)
{
    // Preferences have one fixed id, so the given id is ignored and the key becomes
    // "preferences:preferences".
    const QString entityId = type == "preferences" ? QStringLiteral("preferences") : id;
    return QJsonObject{{"key", type + ':' + entityId},
            {"version", version},
            {"entity", QJsonObject{{"entityType", type},
                               {"entityId", entityId},
                               {"serverVersion", version},
                               {"fieldVersions", QJsonObject{{"question", version}}},
                               {"payload", QJsonObject{}},
                               {"deleted", false}}}};
}

// Session and round are echoed from the request, but generation and token are the fixture's own,
// so a test with another generation has to overwrite it.
QJsonObject pageReply(const QJsonObject& request, const QJsonArray& entries, qint64 through, qint64 next,
        const QString& nextKey, bool hasMore, qint64 minimumCursor)
{
    return QJsonObject{{"sessionId", request.value("sessionId")},
            {"roundId", request.value("roundId")},
            {"generation", generation},
            {"replacementToken", token},
            {"minimumCursor", minimumCursor},
            {"through", through},
            {"next", next},
            {"nextKey", nextKey},
            {"hasMore", hasMore},
            {"entries", entries}};
}

} // namespace journalfix
