#pragma once

#include <QString>
#include <QtGlobal>

#include <exception>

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
};

} // namespace session
