// The record module over the tests' sync server in this process: the server,
// a transport to it, a workspace lab, and one synchronisation run as the
// runner makes it.
#pragma once

#include "RecordLab.h"
#include "ServerFixture.h"
#include "support/Patience.h"

#include <QJsonDocument>
#include <QTest>

#include <optional>

namespace recordlab {

// One run of the record module through the session client, with the
// record adapter and outbox of the lab; waits for its reply.
inline session::AccountReply runRecordModule(session::SyncTransport& transport, Lab& lab)
{
    session::SyncSessionJournal& journal = lab.w.journal();
    session::SyncSessionClient client(transport, journal, nullptr, {});
    std::optional<session::AccountReply> result;
    client.synchronize([&] { return journal.freezeNext(lab.queue()); },
            [&](QSqlDatabase& db, const QJsonObject& request, const QJsonObject& receipt) {
                lab.adapter().applyReceipt(db, request, receipt);
            },
            [&](QSqlDatabase&, const QJsonObject& request) { lab.queue().release(request, true); },
            [&](QSqlDatabase& db, const QJsonObject& pull, const auto& read) {
                return lab.adapter().applyPages(db, pull, read);
            },
            [&](const session::AccountReply& reply) { result = reply; });
    (void)QTest::qWaitFor([&] { return result.has_value(); }, workPatienceMs);
    return result.value_or(session::AccountReply{{}, "TEST_NO_REPLY", {}, -1});
}

struct RecordRig {
    RecordRig()
    {
        server.epoch = epoch;
        server.generation = generation;
        server.replacementToken = token;
        // The run over the modules binds every tracker, and keeps the epoch
        // marker once it bound the workspace to this server.
        lab.store().trackGroupChanges(account, generation);
        lab.store().execute("INSERT INTO metadata VALUES('sync.server',?)",
                {QString::fromUtf8(QJsonDocument(QJsonObject{{"serverEpoch", epoch}}).toJson(QJsonDocument::Compact))});
    }
    syncserver::SyncServerModel server;
    ModelTransport transport{server, account, installation};
    Lab lab;

    session::AccountReply run() { return runRecordModule(transport, lab); }
};

} // namespace recordlab
