#pragma once

// The tests' sync server on 127.0.0.1 (plain HTTP) for a probe process that a
// test kills for real: right after the server processed a named operation,
// before it answers, the process is killed, and no answer goes out.

#include "support/LoopbackHttp.h"
#include "support/SyncServer.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <memory>

class SyncProbeKiller {
public:
    explicit SyncProbeKiller(syncserver::SyncServerModel& model) : model(model)
    {
        http = std::make_unique<loopback::Server>(
                [this](const loopback::Request& request, const std::shared_ptr<loopback::Exchange>& exchange) {
                    const syncserver::Answer answer = this->model.answer(request.method,
                            request.target.mid(QStringLiteral("/api/v1/").size()),
                            QJsonDocument::fromJson(request.body).object());
                    if (killed) {
                        return;  // the process is gone: no answer goes out
                    }
                    exchange->respond(answer.status, syncserver::answerText(answer.body));
                });
    }

    // Starts the probe on the data folder (with more arguments after the
    // port) and waits for it to end; true when it succeeded.
    bool run(const QString& program, const QString& dataDir, const QStringList& more = {})
    {
        killed = false;
        probe = std::make_unique<QProcess>();
        probe->start(program, QStringList{dataDir, QString::number(http->port())} + more);
        if (!probe->waitForStarted(10000)) {
            return false;
        }
        (void)QTest::qWaitFor([&] { return probe->state() == QProcess::NotRunning; }, 60000);
        return probe->exitStatus() == QProcess::NormalExit && probe->exitCode() == 0;
    }

    // Kills the probe now (from a hook of the server).
    void kill()
    {
        killed = true;
        probe->kill();
        probe->waitForFinished(10000);
    }

    // Kills the probe when the server has processed the named operation.
    void killAfter(const QString& path)
    {
        model.processed = [this, path](const QString& done) {
            if (done == path && !killed) {
                kill();
                model.processed = {};
            }
        };
    }

    syncserver::SyncServerModel& model;
    std::unique_ptr<loopback::Server> http;
    std::unique_ptr<QProcess> probe;
    bool killed = false;
};
