#pragma once

#include <algorithm>

#include "support/SyncServer.h"
#include "sync/session/SyncTransport.h"

#include "sync/session/SyncSessionClient.h"
#include "support/Patience.h"

#include <QTest>
#include <QTimer>

#include <optional>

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
    int timeOuts = 0;  // the next n requests reach the server, their replies time out
    QString timeOutOn;  // the next request to a path ending so reaches the server, its reply times out
    QString failOn;  // the next request to a path ending so fails before it reaches the server
    int pageLimit = 0;  // a pull brings at most this many entries a page (0: as many as asked)

    void request(const QByteArray& method, const QString& path, const QJsonObject& body, QObject* context,
            Done done) override
    {
        if (!failOn.isEmpty() && path.endsWith(failOn)) {
            failOn.clear();
            const session::AccountReply failed{{}, QStringLiteral("NETWORK_UNAVAILABLE"), QStringLiteral("网络不可用"), 0};
            QTimer::singleShot(0, context, [done = std::move(done), failed] { done(failed); });
            return;
        }
        QJsonObject asked = body;
        if (pageLimit > 0 && path.endsWith(QLatin1String("/pull"))) {
            asked.insert("limit", std::min<qint64>(pageLimit, body.value("limit").toInteger()));
        }
        const syncserver::Answer answer = server.answer(method, path, asked);
        session::AccountReply reply{answer.body, {}, {}, answer.status};
        const bool named = !timeOutOn.isEmpty() && path.endsWith(timeOutOn);
        if (named) {
            timeOutOn.clear();
        }
        if (timeOuts > 0 || named) {
            timeOuts = std::max(0, timeOuts - (named ? 0 : 1));
            reply = session::AccountReply{{}, QStringLiteral("NETWORK_TIMEOUT"), QStringLiteral("网络超时"), 0};
        } else if (answer.status >= 300) {
            reply = session::AccountReply{{}, answer.body.value("code").toString(),
                    answer.body.value("message").toString(), answer.status};
        }
        QTimer::singleShot(0, context, [done = std::move(done), reply] { done(reply); });
    }
    QJsonObject session() const override { return profile; }
    quint64 requestGeneration() const override { return generationCounter; }
    QString installationId() const override { return device; }

    // The user signs out, or in again with the account of the start.
    void signOut()
    {
        profile = QJsonObject();
        ++generationCounter;
        emit changed();
    }
    void signIn()
    {
        profile = signedIn;
        ++generationCounter;
        emit changed();
    }

private:
    syncserver::SyncServerModel& server;
    QJsonObject profile;
    QJsonObject signedIn = profile;
    QString device;
};

// A plain module for the client's runs: items waiting to be pushed, what the
// pages brought, and a release that puts a frozen batch's items back.
struct Module {
    QStringList pending;
    QStringList received;
    int releases = 0;
    std::function<bool()> hasMore(session::SyncSessionJournal& journal)
    {
        return [this, &journal] {
            return journal.freezePrepared([this](QSqlDatabase&, const QJsonObject& session) -> QJsonObject {
                if (pending.isEmpty()) {
                    return {};
                }
                const QJsonArray list = QJsonArray::fromStringList(std::exchange(pending, {}));
                return {{"generation", session.value("generation")}, {"datasetToken", session.value("replacementToken")},
                        {"items", list}};
            });
        };
    }
    session::SyncSessionJournal::ApplyStep apply()
    {
        return [this](QSqlDatabase&, const QJsonObject& context, const auto& read) -> qint64 {
            received.clear();
            for (int page = 0; page < context.value("pageCount").toInt(); ++page) {
                for (const QJsonValue& entry : read(page)) {
                    received.append(entry.toObject().value("key").toString());
                }
            }
            return context.value("through").toInteger();
        };
    }
    session::SyncSessionJournal::Release release()
    {
        return [this](QSqlDatabase&, const QJsonObject& request) {
            ++releases;
            for (const QJsonValue& item : request.value("items").toArray()) {
                pending.append(item.toString());
            }
        };
    }
};

// The status reply a run hands over to its first module.
inline QJsonObject preflightOf(const syncserver::SyncServerModel& server)
{
    return {{"protocolVersion", 1}, {"restored", server.restored}, {"serverEpoch", server.epoch}, {"status", server.status}};
}

inline void noReceipt(QSqlDatabase&, const QJsonObject&, const QJsonObject&) {}

// Runs one full synchronisation and waits for its reply.
inline session::AccountReply runOnce(session::SyncSessionClient& client, session::SyncSessionJournal& journal,
        Module& module)
{
    std::optional<session::AccountReply> result;
    client.synchronize(module.hasMore(journal), noReceipt, module.release(), module.apply(),
            [&](const session::AccountReply& reply) { result = reply; });
    (void)QTest::qWaitFor([&] { return result.has_value(); }, workPatienceMs);
    return result.value_or(session::AccountReply{{}, "TIMEOUT", {}, 0});
}

} // namespace journalfix
