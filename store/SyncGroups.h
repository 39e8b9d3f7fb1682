#pragma once

#include <QString>

class Store;

// The case-group outbox of one account: temporary triggers note every group
// touched by a transaction; the capture reconciles those groups' outbox
// entries before the commit.
class SyncGroups {
public:
    SyncGroups(Store& store, QString accountId, QString generation);

    QString ownedGeneration();
    void requireCaptured();
    void capture();
    void reconcile(const QString& groupId);

    const QString& accountId() const { return account; }

private:
    Store& store;
    QString account;
    QString generation;
};
