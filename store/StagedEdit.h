#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

struct sqlite3;

// A staged edit of a saved case laid over its stored row: the columns the save writes.
struct StagedWrite {
    QString folder;
    QString payload;
    QString titleKey;
};

// The row's folder and payload as stored, with the edit's members laid over them and its texts
// checked against the rules. Throws the user's message when the payload cannot be read or an
// edited text breaks a rule.
StagedWrite stagedWrite(const QString& folder, const QByteArray& payload, const QJsonObject& edit);

// The whole save of one case's edit with the workspace's engine, for work beside the window's
// thread (store::runWithEngineOffThread): reads the row with statements of its own and writes it back.
void writeStagedEdit(sqlite3* db, const QString& recordId, const QJsonObject& edit);
