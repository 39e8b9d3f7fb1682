// One run of the record module in a process of its own, against a sync server
// at http://127.0.0.1:<port>/api/v1/ that a test runs. The test kills this
// process at a named point of the exchange and starts it again.
//
// Usage: sync_probe <workspace folder> <port>; exit 0 on success, 1 with the
// failure code on standard error, 2 on bad arguments.

#include "JournalFixture.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "store/SyncChangeQueue.h"
#include "sync/session/SyncRecordAdapter.h"
#include "sync/session/SyncSessionClient.h"
#include "support/LoopbackSyncTransport.h"
#include "support/DieWithParent.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    testsupport::dieWithParent();
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        return 2;
    }
    store::registerWorkspaceDrivers();
    using namespace journalfix;
    Store workspace(QString::fromLocal8Bit(argv[1]), nullptr, QByteArray());
    SyncChangeQueue& queue = workspace.trackSyncChanges(account, generation, false);
    workspace.trackGroupChanges(account, generation);
    session::SyncRecordAdapter adapter(workspace, queue);
    LoopbackSyncTransport transport(quint16(QByteArray(argv[2]).toUInt()), journalfix::account, journalfix::installation);
    session::SyncSessionJournal journal(workspace, account, installation, "zeduza", epoch, [] { return true; });
    session::SyncSessionClient client(transport, journal, nullptr, {});
    client.synchronize([&] { return journal.freezeNext(queue); },
            [&](QSqlDatabase& db, const QJsonObject& request, const QJsonObject& receipt) {
                adapter.applyReceipt(db, request, receipt);
            },
            [&](QSqlDatabase&, const QJsonObject& request) { queue.release(request, true); },
            [&](QSqlDatabase& db, const QJsonObject& pull, const auto& read) { return adapter.applyPages(db, pull, read); },
            exitWithReply);
    return app.exec();
}
