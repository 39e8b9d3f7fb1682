#pragma once

#include "store/Protection.h"

namespace store {

// Owns a private connection from openProtectedDatabase and closes and
// removes it when it goes out of scope, on every path.
class ScopedConnection {
public:
    explicit ScopedConnection(const QSqlDatabase& opened)
        : db(opened)
    {
    }
    ~ScopedConnection()
    {
        if (db.isValid())
            closeDatabase(db);
    }
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;

    QSqlDatabase db;
};

} // namespace store
