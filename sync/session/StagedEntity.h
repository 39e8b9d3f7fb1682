#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <exception>
#include <optional>

namespace session {

// The stored form of a case: its record payload text and title key.
struct CaseRow {
    QString payload;
    QString titleKey;
};

// What a worker thread makes of one pulled record entity: the fault of an
// entity the protocol does not allow, why a payload this device cannot store
// is set aside (with what names it), or the staged body and, for a live case,
// its converted row. A converted case is staged with only the folder of its
// payload (all the round's rules read).
// The entity's type, id, server version and deletion are taken as the
// round's rows need them.
// A live case or note whose server version this device already holds in its row and its
// record (its own change, just acknowledged) is staged settled: its envelope checked and its
// body made, its content neither checked nor converted again, as it is not written again.
struct StagedEntity {
    std::exception_ptr failure;
    QString refusal;  // set aside: why, as the user reads it
    QString label;    // set aside: its title, name or case, from its payload
    QString body;
    CaseRow row;
    QString type;
    QString id;
    qint64 version = 0;
    bool deleted = false;
    bool settled = false;
};

// What a worker thread makes of the entity one acknowledgement of a push receipt answers with,
// before the receipt's steps take it on the store's thread: whether it is deleted, why this device
// cannot store it (empty when it can) and, for a live case it can store, its converted row. An
// acknowledgement that does not read is left unmade: the receipt's steps fail on it in their turn.
// Beside it, the change's outbox entry as read before the steps (its key and text) and parsed
// there, and whether it holds the change sent, of this generation, marked sent: the steps take it
// only while the entry still holds that very text.
struct AcknowledgedEntity {
    bool made = false;
    bool deleted = false;
    QString refusal;
    std::optional<CaseRow> row;
    QString entryKey;
    QString entryText;
    QJsonObject entry;
    bool entrySent = false;
};

// "<type>:<id>" of the entities whose version this device holds in their rows and records, by
// that version.
using SettledVersions = QHash<QString, qint64>;

} // namespace session
