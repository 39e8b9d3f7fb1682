#pragma once

#include "support/SyncServer.h"
#include "sync/session/SyncTransport.h"

#include <QTimer>

// The tests' sync server behind the session transport, in this process: every
// answer arrives on a later turn of the event loop, as a network reply would.
namespace journalfix {

class ModelTransport : public session::SyncTransport {
public:
    ModelTransport(syncserver::SyncServerModel& model, QString account, QString installation)
        : server(model), profile{{"profile", QJsonObject{{"id", account}}}}, device(std::move(installation))
    {
    }

    quint64 generationCounter = 1;
    int loseReplies = 0;  // the next n replies never arrive

    void request(const QByteArray& method, const QString& path, const QJsonObject& body, QObject* context,
            Done done) override
    {
        const syncserver::Answer answer = server.answer(method, path, body);
        if (loseReplies > 0) {
            --loseReplies;
            return;
        }
        session::AccountReply reply{answer.body, {}, {}, answer.status};
        if (answer.status >= 300) {
            reply = session::AccountReply{{}, answer.body.value("code").toString(),
                    answer.body.value("message").toString(), answer.status};
        }
        QTimer::singleShot(0, context, [done = std::move(done), reply] { done(reply); });
    }
    QJsonObject session() const override { return profile; }
    quint64 requestGeneration() const override { return generationCounter; }
    QString installationId() const override { return device; }

private:
    syncserver::SyncServerModel& server;
    QJsonObject profile;
    QString device;
};

} // namespace journalfix
