#pragma once

// A workspace that synced with the tests' sync server, and a server then
// restored from an older backup, shared by the restore tests in this process
// and the ones that kill a run in a process of its own.
#include "ControlFixture.h"
#include "ServerFixture.h"
#include "StoreFixtures.h"
#include "support/SyncRig.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

#include <optional>

namespace restorefix {

using synccontrol::AccountReply;

// A device of the restore tests, its runs made by the runner over the server in this process: a
// workspace of its own, or the one kept in folder.
struct Device : syncrig::RunnerDevice<journalfix::ModelTransport> {
    Device(syncserver::SyncServerModel& server, const QString& installation, const QString& folder = {})
        : RunnerDevice(syncrig::KeptIn{folder}, server, controlfix::account, installation)
    {
    }

    // Every row of the user's content, as stored.
    QString content()
    {
        QString text;
        for (const char* table : {"folders", "records", "notes", "history"}) {
            QSqlQuery rows = store().execute(QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(QLatin1String(table)));
            while (rows.next()) {
                for (int i = 0; i < rows.record().count(); ++i) {
                    text += rows.value(i).toString() + QLatin1Char('|');
                }
                text += QLatin1Char('\n');
            }
        }
        return text;
    }

    QStringList keys(const QString& pattern)
    {
        QStringList found;
        QSqlQuery rows = store().execute(QStringLiteral("SELECT key FROM metadata WHERE key LIKE ? ORDER BY key"), {pattern});
        while (rows.next()) {
            found.append(rows.value(0).toString());
        }
        return found;
    }
};

// A synced workspace whose server was then restored from a backup taken after
// its first run: the second run's case and edit exist only in the workspace's
// evidence, and a third edit is frozen for push (the server refused it).
struct RestoredRig {
    explicit RestoredRig(const QString& directory = {})
    {
        device.emplace(server, controlfix::installation, directory);
        Store& store = device->store();
        folder = store.addFolder(QStringLiteral("出行"));
        firstCase = store.addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        store.saveNote(firstCase, QStringLiteral("初记"), {});
        require(device->run());
        backup = server.backup();

        secondCase = store.addRecord(fixtures::newRecord(folder, QStringLiteral("问财运")), {}, {}, false, {});
        store.saveJudgment(firstCase, QStringLiteral("甲"), QString());
        require(device->run());

        store.saveJudgment(firstCase, QStringLiteral("乙"), QStringLiteral("甲"));
        server.pushRefusal = QStringLiteral("SYNC_STORAGE_ERROR");
        server.pushRefusalStatus = 503;
        frozenRefused = device->run().code == QLatin1String("SYNC_STORAGE_ERROR")
                && device->workspace.read(QStringLiteral("sync.session.zeduza")).contains(QStringLiteral("frozen"));
        server.pushRefusal.clear();

        sourceEpoch = server.epoch;
        server.restoreBackup(backup);
        server.log.clear();
    }

    void require(const AccountReply& reply)
    {
        if (!reply.code.isEmpty()) {
            setupFailure = reply.code;
        }
    }

    syncserver::SyncServerModel server;
    std::optional<Device> device;
    syncserver::SyncServerModel::Backup backup;
    QString folder;
    QString firstCase;
    QString secondCase;
    QString sourceEpoch;
    QString setupFailure;
    bool frozenRefused = false;
};

} // namespace restorefix
