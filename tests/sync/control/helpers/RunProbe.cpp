// One whole sync run (epoch inquiry, the server-restore gate, the three
// modules) in a process of its own, against a sync server at
// http://127.0.0.1:<port>/api/v1/ that a test runs. The test kills this
// process at a named point of the exchange and starts it again.
//
// Usage: sync_run_probe <workspace folder> <port>; exit 0 on success, 1 with
// the failure code on standard error, 2 on bad arguments.
//
// sync_run_probe <workspace folder> <port> runtime: the run is asked for
// through the sync runtime of the workspace (its stored mode and state). The
// probe prints whether the runtime offers the re-sync from the local data,
// the run's code ("-" on success) and whether it offers the re-sync then,
// and kills itself: nothing is closed in order.

#include "ControlFixture.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "sync/control/SyncRunner.h"
#include "sync/control/SyncRuntime.h"
#include "support/LoopbackSyncTransport.h"
#include "support/DieWithParent.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

const char* offered(const synccontrol::SyncRuntime& runtime)
{
    return runtime.needsResync() ? "1" : "0";
}

} // namespace

int main(int argc, char** argv)
{
    testsupport::dieWithParent();
    QCoreApplication app(argc, argv);
    const bool throughRuntime = argc == 4 && QByteArray(argv[3]) == "runtime";
    if (argc != 3 && !throughRuntime) {
        return 2;
    }
    store::registerWorkspaceDrivers();
    Store workspace(QString::fromLocal8Bit(argv[1]), nullptr, QByteArray());
    LoopbackSyncTransport transport(quint16(QByteArray(argv[2]).toUInt()), controlfix::account, controlfix::installation);
    if (!throughRuntime) {
        synccontrol::SyncRunner runner(workspace, transport);
        runner.run(exitWithReply, [] {});
        return app.exec();
    }
    auto runtime = std::make_unique<synccontrol::SyncRuntime>(
            workspace, transport, nullptr, [](synccontrol::SyncScheduler::Answer answer) { answer(true); });
    runtime->setActive(true);
    std::printf("%s ", offered(*runtime));
    runtime->syncNow([&runtime](const session::AccountReply& reply) {
        std::printf("%s %s\n", reply.code.isEmpty() ? "-" : reply.code.toUtf8().constData(), offered(*runtime));
        std::fflush(stdout);
        std::raise(SIGKILL);
    });
    return app.exec();
}
