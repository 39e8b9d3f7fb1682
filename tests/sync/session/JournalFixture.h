#pragma once

#include "store/Store.h"
#include "support/ErrorText.h"
#include "sync/session/SyncSessionJournal.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A workspace with one module's journal, the ids of one account, installation
// and server epoch, the record read and written directly, and builders of the
// server's replies.
namespace journalfix {

using shiyuan::test::errorOf;

inline const QString account = QStringLiteral("3f2b8c1e-5a6d-4e7f-8a9b-0c1d2e3f4a5b");
inline const QString installation = QStringLiteral("6a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
inline const QString epoch = QStringLiteral("1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5");
inline const QString sessionId = QStringLiteral("2b3c4d5e-6f70-4182-9394-a5b6c7d8e9f0");
inline const QString generation = QStringLiteral("0d8e1f5a-2b3c-4d5e-9f60-718293a4b5c6");
inline const QString token = QStringLiteral("7e8f9a0b-1c2d-4e3f-a4b5-c6d7e8f9a0b1");
inline const QString hash = QString(64, QLatin1Char('a'));

class Workspace {
public:
    explicit Workspace(QString module = QStringLiteral("zeduza"));
    explicit Workspace(const QString& dir, QString module);

    Store& store() { return *opened; }
    session::SyncSessionJournal& journal() { return *current; }
    QString dir() const { return path; }
    bool current_ = true;

    // The stored record as parsed JSON (empty when absent) and its raw text.
    QJsonObject record();
    QString recordText();
    void putRecord(const QJsonObject& record);
    void putRecordText(const QString& text);
    // Every metadata key with the prefix, in key order.
    QStringList keys(const QString& prefix);
    // Every metadata row as "key=value", for before/after comparison.
    QStringList rows();

    // initialize + acceptSession with this reply state.
    void open(const QString& state = QStringLiteral("writable"), qint64 cursor = 0);

private:
    std::unique_ptr<QTemporaryDir> folder;
    QString path;
    QString module;
    std::unique_ptr<Store> opened;
    std::unique_ptr<session::SyncSessionJournal> current;
};

// The "open" reply that agrees with a fresh record.
QJsonObject openReply(const QString& state = QStringLiteral("writable"), qint64 processed = 0,
        qint64 acknowledged = 0, qint64 cursor = 0);
// A fresh record of the fixture's identity for the module.
QJsonObject freshRecord(const QString& module = QStringLiteral("zeduza"));

// A "zeduza" page entry of a case (or the given type) at the version.
QJsonObject caseEntry(const QString& id, qint64 version, const QString& type = QStringLiteral("case"));
// A page reply for the request with these entries.
QJsonObject pageReply(const QJsonObject& request, const QJsonArray& entries, qint64 through, qint64 next,
        const QString& nextKey, bool hasMore, qint64 minimumCursor = 0);

} // namespace journalfix
