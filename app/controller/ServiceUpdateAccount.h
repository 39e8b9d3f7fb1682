#pragma once

#include "app/UpdateAccount.h"

class AccountService;

namespace app {

// The account service as the update check needs it: signed in or not, the
// request generation and GET "account".
class ServiceUpdateAccount : public UpdateAccount {
public:
    ServiceUpdateAccount(AccountService& service, QObject* parent);

    bool hasSession() const override;
    quint64 requestGeneration() const override;
    void requestAccount(QObject* context, AccountReply reply) override;

private:
    AccountService& service;
};

} // namespace app
