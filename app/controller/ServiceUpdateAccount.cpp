/*
 * Adapts the account service to the update check's interface. It holds only a reference, so the
 * service must outlive it.
 */
#include "app/controller/ServiceUpdateAccount.h"

#include "account/AccountService.h"

namespace app {

ServiceUpdateAccount::ServiceUpdateAccount(AccountService& accountService, QObject* parent)
    : UpdateAccount(parent)
    , service(accountService)
{
    connect(&service, &AccountService::changed, this, &UpdateAccount::changed);
}

bool ServiceUpdateAccount::hasSession() const
{
    return !service.session().isEmpty();
}

quint64 ServiceUpdateAccount::requestGeneration() const
{
    return service.requestGeneration();
}

void ServiceUpdateAccount::requestAccount(QObject* context, AccountReply reply)
{
    // The plain name AccountReply means the callback here; the leading :: reaches the service's
    // reply type.
    service.request("GET", QStringLiteral("account"), {}, context,
                    [reply](const ::AccountReply& answer) { reply(answer.code, answer.body); });
}

} // namespace app
