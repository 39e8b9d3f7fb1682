#pragma once

#include "sync/session/SyncTransport.h"

class AccountService;

namespace session {

// The account service as the transport of sync sessions: its authorised
// requests (no idempotency key), its session record and counter, and the
// installation id of its account control.
class AccountTransport : public SyncTransport {
public:
    AccountTransport(AccountService& service, QObject* parent);

    void request(const QByteArray& method, const QString& path, const QJsonObject& body, QObject* context,
            Done done) override;
    QJsonObject session() const override;
    quint64 requestGeneration() const override;
    QString installationId() const override;

private:
    AccountService& service;
};

} // namespace session
