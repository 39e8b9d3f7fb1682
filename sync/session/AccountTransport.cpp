/*
 * Lets sync code work through the SyncTransport interface while an AccountService does the work:
 * requests and session queries are forwarded, and its change signal is passed on. The service is
 * held by reference, so it must outlive the calls made here.
 */
#include "AccountTransport.h"

#include "account/AccountControl.h"
#include "account/AccountService.h"

namespace session {

AccountTransport::AccountTransport(AccountService& service, QObject* parent) : SyncTransport(parent), service(service)
{
    connect(&service, &AccountService::changed, this, &SyncTransport::changed);
}

void AccountTransport::request(const QByteArray& method, const QString& path, const QJsonObject& body,
        QObject* context, Done done)
{
    // The lambda takes over the callback, so it remains valid after this function returns.
    service.request(method, path, body, context, [done = std::move(done)](AccountReply reply) { done(reply); });
}

QJsonObject AccountTransport::session() const
{
    return service.session();
}

quint64 AccountTransport::requestGeneration() const
{
    return service.requestGeneration();
}

QString AccountTransport::installationId() const
{
    return service.accountControl().installationId();
}

} // namespace session
