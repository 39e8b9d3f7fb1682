// One installation signed in through the real account service over HTTPS to
// a server on 127.0.0.1 whose certificate the test made and trusts (nothing
// is ignored): its data root, account control, account service and session
// transport, and a workspace. Every sync path is answered by the tests' sync
// server, and only with the session's bearer token.
#pragma once

#include "account/AccountApi.h"
#include "account/AccountControl.h"
#include "account/AccountService.h"
#include "store/Store.h"
#include "support/SyncServer.h"
#include "sync/session/AccountTransport.h"

#include <QDir>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>

namespace accounttest {

// Every sync path a run may use, below the API base.
inline QStringList syncPaths()
{
    QStringList paths{"sync/session/recovery", "sync/session/recovery?heads=1", "sync/session/recovery/inspect"};
    for (const char* phase : {"begin", "probe", "batch", "commit", "base"}) {
        paths.append(QStringLiteral("sync/session/recovery/upload/") + QLatin1String(phase));
    }
    for (const char* module : {"zeduza", "zeduza-groups", "zeduza-history"}) {
        for (const char* op : {"prepare", "retirement", "open", "push", "ack", "pull", "commit-pull", "recover",
                     "recover-backup"}) {
            paths.append(QStringLiteral("sync/session/%1/%2").arg(QLatin1String(module), QLatin1String(op)));
        }
    }
    return paths;
}

struct HttpsSyncDevice {
    HttpsSyncDevice(const TestCertificate& certificate, syncserver::SyncServerModel& model)
        : loopback(certificate.server(), true), sync(model)
    {
        root = QDir(dir.path()).canonicalPath() + "/data";
        control = std::make_unique<AccountControl>(root);
        service = std::make_unique<AccountService>(*control, nullptr, loopback.manager.get());
        const auto forward = [this](const loopback::Request& request, const std::shared_ptr<loopback::Exchange>& ex) {
            if (request.header("authorization") != "Bearer " + api.accessToken.toLatin1()) {
                ++unauthorised;
                ex->respond(401, {});
                return;
            }
            const syncserver::Answer answer = sync.answer(request.method,
                    request.target.mid(QStringLiteral("/api/v1/").size()), QJsonDocument::fromJson(request.body).object());
            ex->respond(answer.status, QJsonDocument(answer.body).toJson(QJsonDocument::Compact));
        };
        for (const QString& path : syncPaths()) {
            api.overrides[path] = forward;
        }
    }

    // Signs in by SMS code, completes the pending sign-in on the guest
    // workspace, and opens the transport and the device's workspace.
    bool signInAndOpen()
    {
        Caught caught;
        service->verify("13800138000", "123456", true, &context, caught.callback());
        if (!caught.wait() || !caught.reply->succeeded()) {
            return false;
        }
        {
            Store guest(root, nullptr, {});
            control->completePending(guest, false, {}, nullptr);
        }
        service->restoreSession();
        transport = std::make_unique<session::AccountTransport>(*service, nullptr);
        store = std::make_unique<Store>(workspace.path(), nullptr, QByteArray());
        return !service->session().isEmpty();
    }

    QString value(const QString& sql, const QVariant& bound = {})
    {
        QSqlQuery query = bound.isValid() ? store->execute(sql, {bound}) : store->execute(sql);
        return query.next() ? query.value(0).toString() : QString();
    }

    QTemporaryDir dir;
    QTemporaryDir workspace;
    QString root;
    Loopback loopback;
    AccountApi api{loopback};
    syncserver::SyncServerModel& sync;
    std::unique_ptr<AccountControl> control;
    std::unique_ptr<AccountService> service;
    std::unique_ptr<session::AccountTransport> transport;
    std::unique_ptr<Store> store;
    int unauthorised = 0;
    QObject context;
};

} // namespace accounttest
