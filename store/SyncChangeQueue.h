#pragma once

#include <QJsonObject>
#include <QString>

class Store;

// The record outbox of one account: captures every change of folders, cases
// and notes made on the Store's connection through temporary triggers and
// turns them into outbox mutations inside the same transaction.
class SyncChangeQueue {
public:
    SyncChangeQueue(Store& store, QString accountId, QString generation);

    // First binding of a workspace: the ownership row and a create for every
    // existing entity.
    void initialize();
    QString ownedGeneration();
    // Refuses while changes of an earlier transaction are still uncaptured.
    void requireCaptured();
    // Folds the captured changes into outbox mutations and empties the table.
    void capture();

    const QString& accountId() const { return account; }

private:
    void enqueue(const QString& kind, const QString& id, const QString& operation,
            const QJsonObject& patch, const QString& changedAt);

    Store& store;
    QString account;
    QString generation;
    QJsonObject preferencesSnapshot;
};
