#pragma once

// Reading a workspace's synced content for the tests of a replaced dataset:
// by ids, and by what a user sees whatever the ids.
#include "RestoreRig.h"

namespace replacedfix {

inline const QString kInstallationB = QStringLiteral("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
inline const QString kInstallationC = QStringLiteral("cccccccc-cccc-4ccc-8ccc-cccccccccccc");

// The dataset that replaces a server's: another server of the same epoch,
// to which device C synced one case, 问婚姻 in a folder 出行. `runCode` is
// C's run's code (empty when it succeeded).
struct OtherDataset {
    syncserver::SyncServerModel::Backup backup;
    QString runCode;
};

inline OtherDataset otherDataset(const QString& epoch)
{
    syncserver::SyncServerModel other;
    other.epoch = epoch;
    restorefix::Device c(other, kInstallationC);
    c.store().addRecord(fixtures::newRecord(c.store().addFolder(QStringLiteral("出行")), QStringLiteral("问婚姻")), {}, {},
            false, {});
    const QString runCode = c.run().code;
    return OtherDataset{other.backup(), runCode};
}

inline QString value(Store& store, const QString& sql, const QVariantList& bound = {})
{
    QSqlQuery row = store.execute(sql, bound);
    return row.next() ? row.value(0).toString() : QString();
}

// The synced content by ids: folders, cases with their folder and texts,
// notes with their case.
inline QStringList synced(Store& store)
{
    QStringList rows;
    const QString queries[] = {
            QStringLiteral("SELECT 'folder '||id||' '||name FROM folders"),
            QStringLiteral("SELECT 'case '||id||' '||folder||' '||json_extract(payload,'$.question')||' '||"
                           "ifnull(json_extract(payload,'$.judgment'),'') FROM records"),
            QStringLiteral("SELECT 'note '||id||' '||record||' '||content FROM notes"),
    };
    for (const QString& sql : queries) {
        QSqlQuery found = store.execute(sql);
        while (found.next()) {
            rows.append(found.value(0).toString());
        }
    }
    rows.sort();
    return rows;
}

// "kind:id" of every folder, case and note, as the server names them.
inline QStringList syncedKeys(Store& store)
{
    QStringList keys;
    for (const QString& row : synced(store)) {
        keys.append(row.section(' ', 0, 0) + ':' + row.section(' ', 1, 1));
    }
    keys.sort();
    return keys;
}

inline QStringList liveKeys(const syncserver::SyncServerModel& server)
{
    QStringList keys;
    for (const QString& key : server.livePayloads().keys()) {
        if (!key.startsWith(QLatin1String("preferences:"))) {
            keys.append(key);
        }
    }
    keys.sort();
    return keys;
}

// Each case by its question: judgment, folder name and notes, whatever the ids.
inline QStringList byQuestion(Store& store)
{
    QStringList rows;
    QSqlQuery found = store.execute(QStringLiteral(
            "SELECT json_extract(r.payload,'$.question')||'|'||ifnull(json_extract(r.payload,'$.judgment'),'')||'|'||"
            "f.name||'|'||ifnull((SELECT group_concat(content,',') FROM notes WHERE record=r.id),'') "
            "FROM records r JOIN folders f ON f.id=r.folder"));
    while (found.next()) {
        rows.append(found.value(0).toString());
    }
    rows.sort();
    return rows;
}

// Each case group: its name and its members' questions.
inline QString groups(Store& store)
{
    return value(store, QStringLiteral(
            "SELECT group_concat(line,';') FROM (SELECT g.name||':'||(SELECT group_concat(q,',') FROM (SELECT "
            "json_extract(r.payload,'$.question') q FROM case_group_members m JOIN records r ON r.id=m.record "
            "WHERE m.group_id=g.id ORDER BY q)) line FROM case_groups g ORDER BY line)"));
}

} // namespace replacedfix
