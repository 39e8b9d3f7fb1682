// Two devices of one account syncing through the tests' sync server on 127.0.0.1, and the tools
// that damage or remove rows of a workspace as an outside program would.
#pragma once

#include "StoreFixtures.h"
#include "support/LoopbackHttp.h"
#include "support/LoopbackSyncTransport.h"
#include "support/SyncRig.h"
#include "support/SyncServer.h"

#include <QDir>
#include <QJsonDocument>
#include <QTest>

#include <memory>
#include <stdexcept>
#include <utility>

namespace damagedsync {

// The tests' sync server behind plain HTTP on this machine.
struct Server {
    Server()
        : http([this](const loopback::Request& request, const std::shared_ptr<loopback::Exchange>& exchange) {
              const syncserver::Answer answer = model.answer(request.method,
                      request.target.mid(QStringLiteral("/api/v1/").size()), QJsonDocument::fromJson(request.body).object());
              exchange->respond(answer.status, syncserver::answerText(answer.body));
          })
    {
    }
    syncserver::SyncServerModel model;
    loopback::Server http;
};

using Device = syncrig::RunnerDevice<LoopbackSyncTransport>;
using syncrig::reason;

// The safety copies made before rows were set aside.
inline QStringList safetyCopies(Device& device)
{
    return QDir(device.workspace.folder() + QStringLiteral("/backups"))
            .entryList({QStringLiteral("before-set-aside-*.sqlite")}, QDir::Files);
}

// Runs statements on the device's workspace as a tool would: while the program runs, or else
// while it is closed, the program starting again after them. The rows they changed.
inline int toolWrites(Device& device, const QStringList& statements, bool running = false)
{
    if (!running) {
        device.close();
    }
    int changed = 0;
    for (const QString& statement : statements) {
        changed += syncrig::writeBeside(device.workspace.file(), statement);
    }
    if (!running) {
        device.open();
    }
    return changed;
}

inline const QString emptiedOutbox = QStringLiteral("UPDATE metadata SET value='{}' WHERE key LIKE 'sync.outbox.zeduza.%'");

// The name of the folder a device holds the case of a question in.
inline const QString kFolderOfQuestion = QStringLiteral(
        "SELECT f.name FROM records r JOIN folders f ON f.id=r.folder WHERE json_extract(r.payload,'$.question')=?");

// A device's folder names, then its cases as question@folder, each in order.
inline const QString kFoldersAndCases = QStringLiteral(
        "SELECT (SELECT group_concat(name,',') FROM (SELECT name FROM folders ORDER BY name))||' / '||"
        "(SELECT ifnull(group_concat(q,','),'') FROM (SELECT json_extract(r.payload,'$.question')||'@'||"
        "f.name AS q FROM records r JOIN folders f ON f.id=r.folder ORDER BY q))");

// What a device holds of a case: its judgment, the name of its folder and its notes, a space apart.
inline const QString kWrittenCase = QStringLiteral(
        "SELECT json_extract(r.payload,'$.judgment')||' '||f.name||' '||"
        "ifnull((SELECT group_concat(content) FROM notes WHERE record=r.id),'') "
        "FROM records r JOIN folders f ON f.id=r.folder WHERE r.id=?");

// The device runs once while the server processes its push to the path (e.g. "zeduza/push") but
// the answer is lost: the run fails, and the server holds what the push carried. With arrives
// false the push never reaches the server: the run fails all the same, and the server holds none
// of it.
inline void runWithPushAnswerLost(Server& server, Device& device, const QString& push, bool arrives = true)
{
    bool lost = false;
    server.model.intercept = [&](const QString& path, const QJsonObject& body) {
        if (path != push || lost) {
            return syncserver::Answer();
        }
        lost = true;
        if (arrives) {
            (void)server.model.answer("POST", QStringLiteral("sync/session/") + path, body);
        }
        return syncserver::refusal(503, "SYNC_STORAGE_ERROR", "暂不可用");
    };
    QVERIFY(!device.run().code.isEmpty());
    server.model.intercept = nullptr;
}

// Two devices of one account syncing through the tests' server, A with the folder 甲. A test
// takes them apart: auto& [server, a, b, folder] = devices.
struct TwoDevices {
    // A new case of A asking question, in the folder in (甲 when none is named).
    QString addCase(const QString& question, const QString& in = {})
    {
        return a.store().addRecord(fixtures::newRecord(in.isEmpty() ? folder : in, question), {}, {}, false, {});
    }

    // A case of A in a new folder 乙, with the judgment "甲写的断语" and the note "甲的批注", none of
    // it sent yet: the folder, then the case.
    std::pair<QString, QString> addUnsentCaseInNewFolder()
    {
        const QString made = a.store().addFolder(QStringLiteral("乙"));
        const QString caseId = addCase(QStringLiteral("问出行"), made);
        a.store().saveJudgment(caseId, QStringLiteral("甲写的断语"), QString());
        a.store().saveNote(caseId, QStringLiteral("甲的批注"), QJsonObject());
        if (!a.store().flushEdits()) {
            throw std::runtime_error("the case's texts were not saved");
        }
        return {made, caseId};
    }

    // A runs, B runs and A runs again, so that what each holds reaches the other: empty when
    // every run went through, else the device and reason of each that did not.
    QString exchange()
    {
        QString failed;
        for (const auto& [name, device] : {std::pair('A', &a), std::pair('B', &b), std::pair('A', &a)}) {
            const QString why = reason(device->run());
            if (why != QLatin1String(" ")) {
                failed += QLatin1Char(name) + QStringLiteral(": ") + why + QLatin1Char('\n');
            }
        }
        return failed;
    }

    Server server;
    Device a{server.http.port(), syncrig::account, syncrig::installationA};
    Device b{server.http.port(), syncrig::account, syncrig::installationB};
    const QString folder = a.store().addFolder(QStringLiteral("甲"));
};

// Two exchanges, after which both devices hold the same library, the device where shows each
// question in "找回的卦例", and A holds one folder of that name.
inline void checkSettledInOneRecoveryFolder(TwoDevices& devices, Device& where, const QStringList& questions)
{
    QCOMPARE(devices.exchange(), QString());
    QCOMPARE(devices.exchange(), QString());
    QCOMPARE(devices.a.value(kFoldersAndCases), devices.b.value(kFoldersAndCases));
    for (const QString& question : questions) {
        QCOMPARE(where.value(kFolderOfQuestion, question), QStringLiteral("找回的卦例"));
    }
    QCOMPARE(devices.a.value(QStringLiteral("SELECT count(*) FROM folders WHERE name=?"), QStringLiteral("找回的卦例")),
            QStringLiteral("1"));
}


// In which starts a tool damages a row and removes a folder.
enum class ToolOrder { OneStart, DamageFirst, RemovalFirst };

} // namespace damagedsync
