// One whole sync run (epoch inquiry, the server-restore gate, the three
// modules) in a process of its own, against a sync server at
// http://127.0.0.1:<port>/api/v1/ that a test runs. The test kills this
// process at a named point of the exchange and starts it again.
//
// Usage: sync_run_probe <workspace folder> <port>; exit 0 on success, 1 with
// the failure code on standard error, 2 on bad arguments.

#include "ControlFixture.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "sync/control/SyncRunner.h"
#include "support/LoopbackSyncTransport.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        return 2;
    }
    store::registerWorkspaceDrivers();
    Store workspace(QString::fromLocal8Bit(argv[1]), nullptr, QByteArray());
    LoopbackSyncTransport transport(quint16(QByteArray(argv[2]).toUInt()), controlfix::account, controlfix::installation);
    synccontrol::SyncRunner runner(workspace, transport);
    runner.run(exitWithReply, [] {});
    return app.exec();
}
