#pragma once

#include "sync/session/SyncTransport.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

class Store;

namespace synccontrol {

// The gate every run passes before any module: works out which server epoch
// the local sync state belongs to ("sync.server" and the session records),
// binds a fresh workspace, confirms an unchanged epoch, and stops the run
// when the server's dataset was restored under this client. Local records
// are never touched; only the marker is written.
class SyncServerRecovery : public QObject {
public:
    using Done = std::function<void(const session::AccountReply&)>;

    SyncServerRecovery(Store& store, session::SyncTransport& service, QObject* parent = nullptr);

    // Called once when a restore of the server dataset is found.
    std::function<void()> started;

    // done is called exactly once, here or later.
    void ensure(const QJsonObject& epochReply, Done done);

private:
    void decide(const QJsonObject& epochReply);
    void writeServerMarker(const QString& epoch);
    QJsonObject readObject(const QString& key);
    bool stillCurrent() const;
    void runStep(const std::function<void()>& step);
    void finish(const session::AccountReply& reply);
    void accountChanged();

    Store& store;
    session::SyncTransport& service;
    QString accountId;
    QString installationId;
    QString sourceEpoch;
    QString serverEpoch;
    quint64 requestGeneration = 0;
    bool busy = false;
    Done done;
};

// SHA-256 (lower-case hex) over every "sync." metadata row in key order, each
// key and value fed as its UTF-8 length in decimal, a colon and its bytes.
QString syncMetadataFingerprint(Store& store);
// The name-based (SHA-1, URL namespace) id of one recovery upload: the same
// local state against the same epochs always gives the same id.
QString recoveryRequestId(const QString& accountId, const QString& sourceEpoch, const QString& serverEpoch,
        const QString& fingerprint);
// SHA-256 (lower-case hex) of an evidence row written as compact JSON.
QString evidenceRowHash(const QJsonObject& row);

// The text of the refusal the user sees while the server was restored.
extern const char* const kServerRestoredMessage;

} // namespace synccontrol
