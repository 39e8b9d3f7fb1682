#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>

class Store;

// The case-group outbox of module "zeduza-groups" for one account. Group
// mutations are state-based: temporary triggers note every group touched by
// a transaction, and the capture rebuilds each such group's one unsent
// request from its current body before the commit.
class SyncGroups {
public:
    SyncGroups(Store& store, QString accountId, QString generation);

    // ---- Tracking (SyncGroups.cpp) ----
    QString ownedGeneration();
    void requireCaptured();
    void capture();
    void reconcile(const QString& groupId);
    void enqueue(const QJsonObject& request);
    QJsonObject prepareBatch(QSqlDatabase& connection, const QJsonObject& context);
    void release(QSqlDatabase& connection, const QJsonObject& batch);
    void withoutCapture(const std::function<void()>& body);
    // An outbox entry whose batch went out and comes back to the queue unanswered (a re-sync, a
    // rebuild or a recovery returns it): it goes again as it was, since the server may hold it.
    static QJsonObject returnedToQueue(QJsonObject entry);

    // ---- Pulled snapshots (SyncGroupPull.cpp) ----
    qint64 applyPages(QSqlDatabase& connection, const QJsonObject& context, const std::function<QJsonArray(int)>& pages);
    // The groups of the last pull this device could not store as they are, in one message naming
    // them; empty when none. They stay on the server and come again with the next pull.
    QString setAsideMessage() const;
    // The cases the same run's pull could not store: a group waiting for one of them is named.
    void setCasesSetAside(const QSet<QString>& ids) { casesSetAside = ids; }

    // ---- Receipts and reviews (SyncGroupReceipts.cpp) ----
    void applyReceipt(QSqlDatabase& connection, const QJsonObject& batch, const QJsonObject& receipt);
    QJsonArray reviews();
    void resolve(const QMap<QString, bool>& choices);

    const QString& accountId() const { return account; }
    // Whether the group holds here just what the server last confirmed to this device (its
    // folder, name and cases): it has nothing of this device's own to send. A folder the start-up
    // repair moved it into (movedTo) stands for the one confirmed: that move is not this device's.
    bool unchangedSinceBaseline(const QString& groupId, const QString& movedTo = QString());

private:
    struct QueuedGroupChange {
        QString key;
        QJsonObject request;
        bool wentOut;  // out now, or returned to the queue after its batch went out
    };

    QJsonValue groupBody(const QString& groupId);
    // The group's changes in the outbox, in the order they go.
    QList<QueuedGroupChange> queuedChanges(const QString& groupId);
    QJsonArray outbox();
    // One metadata row as an object; empty when the row is absent.
    QJsonObject readRow(const QString& key);
    void applyReviewItemReceipt(const QJsonObject& request, const QJsonObject& receipt, bool applied);
    void writeReceiptReviews(const QJsonObject& receipt);
    void writeReview(const QString& kind, const QString& targetId, const QJsonObject& request,
            const QJsonObject& response);
    void dropCasesTheServerDeleted();
    void leaveOutCasesConfirmedElsewhere();
    QStringList holdGroupsWithCasesMissing();
    QStringList stagePulledGroups(int pageCount, const std::function<QJsonArray(int)>& pages);
    void stageGroup(const QJsonObject& group);
    void replaceGroups(const QStringList& held);
    QString nameOf(const QJsonObject& group);

    Store& store;
    QString account;
    QString generation;
    QStringList setAside;
    QSet<QString> casesSetAside;
    bool lookAgain = false;  // the last pull left out a case: the next run pulls the groups again
};

// Checks one pulled group object; throws unless it keeps every rule (a name's rule with its own
// std::invalid_argument message).
void parseServerGroup(const QJsonObject& group);
