#pragma once

#include <QString>

class Store;

// The casting-history outbox of one account. History operations call it
// explicitly inside their own transactions.
class SyncHistory {
public:
    SyncHistory(Store& store, QString accountId);

    void enqueueCreate(const QString& historyId);
    void enqueueLink(const QString& historyId, const QString& recordId);
    void enqueueClear();
    void enqueueDelete(const QString& historyId);
    void prune();

    const QString& accountId() const { return account; }

private:
    Store& store;
    QString account;
};
