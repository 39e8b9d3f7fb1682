#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>

class Store;

// The casting-history outbox of module "zeduza-history" for one account.
// History is not watched by triggers: the Store calls these operations
// explicitly inside the transaction of its own change, and each call folds
// into the operations not yet sent where it can.
class SyncHistory {
public:
    SyncHistory(Store& store, QString accountId);

    // ---- Outbox (SyncHistory.cpp) ----
    void enqueueCreate(const QString& historyId);
    void enqueueUpdate(const QString& historyId, const QJsonObject& fields);
    void enqueueLink(const QString& historyId, const QString& caseId);
    void enqueueClear();
    void enqueueDelete(const QString& historyId);
    void prune();
    // Every outbox entry in sequence order.
    QJsonArray outbox();

    // ---- Push and pull (SyncHistoryExchange.cpp) ----
    QJsonObject prepareBatch(QSqlDatabase& connection, const QJsonObject& session);
    void applyReceipt(QSqlDatabase& connection, const QJsonObject& request, const QJsonObject& receipt);
    void release(QSqlDatabase& connection, const QJsonObject& request);
    qint64 applyPages(QSqlDatabase& connection, const QJsonObject& summary, const std::function<QJsonArray(int)>& pages);
    // The entries of the last pull this device could not store as they are, in one message naming
    // them; empty when none. They stay on the server and come again with the next pull.
    QString setAsideMessage() const;

    const QString& accountId() const { return account; }

private:
    void enqueue(QJsonObject action);
    // Folds the pending operations the action replaces and gives it the next sequence number.
    qint64 takeSequence(const QJsonObject& action);
    // Stores the outbox row of the action with this sequence number.
    void storeAction(qint64 sequence, const QString& rowText);
    QJsonObject state();
    void saveState(const QJsonObject& state);
    void insertEntry(const QJsonObject& entry, bool ignoreExisting);
    void insertChecked(const QJsonObject& normalized, bool ignoreExisting);
    // One pending operation laid over pulled history.
    void reapply(const QJsonObject& action);

    Store& store;
    QString account;
    QStringList setAside;
};

// A pulled history entry in its current form, held to the rules of every entry except that its
// question and judgment are held to their limits in characters only, as pulled cases are: an older
// version counted characters only and sent what it stored. A text over its limit throws
// std::invalid_argument with the text rule's refusal; any other fault the entry check's error.
QJsonObject acceptedPulledHistoryEntry(const QJsonObject& entry);
