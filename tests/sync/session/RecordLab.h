#pragma once

#include "JournalFixture.h"
#include "store/SyncChangeQueue.h"
#include "sync/session/SyncRecordAdapter.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// A workspace bound to record sync with its adapter, server entities made
// from real payloads, and pulled rounds handed straight to the adapter.
namespace recordlab {

using namespace journalfix;

inline const QString kTime = QStringLiteral("2026-05-01T08:00:00.000Z");
inline const QString kFailure = QStringLiteral("同步资料无法确认，原资料已保留");

QString uuid(int n);

QJsonObject folderPayload(const QString& name);
// A real case's payload (a computed chart), placed in the folder.
QJsonObject casePayload(const QString& folderId, const QString& judgment = QString());
QJsonObject notePayload(const QString& caseId, const QString& content);
QJsonObject entity(const QString& type, const QString& id, qint64 version, const QJsonObject& payload,
        bool deleted = false);

class Lab {
public:
    Lab();
    explicit Lab(const QString& dir);

    Store& store() { return w.store(); }
    SyncChangeQueue& queue() { return *bound; }
    session::SyncRecordAdapter& adapter() { return *made; }

    // A pull context for the owned generation.
    QJsonObject context(qint64 through, bool full = false, qint64 minimum = 0, qint64 previous = 0) const;
    // Applies one round of entities (one page) in a store transaction.
    qint64 pull(const QJsonArray& entities, qint64 through, bool full = false, qint64 minimum = 0);
    qint64 pull(const QJsonObject& context, const QJsonArray& entities);
    // Server entities written as if pulled earlier (no outbox entries).
    void seed(const QJsonArray& entities);

    QJsonObject meta(const QString& key);
    QStringList keys(const QString& prefix) { return w.keys(prefix); }
    QStringList rows() { return w.rows(); }
    QString value(const QString& sql, const QString& bound = QString());
    // Every row the queries give, in their order, its fields joined by '|'.
    QStringList rowsOf(const QStringList& queries);
    // Outbox entries in key order, as (key, entry) objects.
    QJsonArray outbox(const QString& module = QStringLiteral("zeduza"));
    Workspace w;

private:
    SyncChangeQueue* bound;
    std::unique_ptr<session::SyncRecordAdapter> made;
};

} // namespace recordlab
