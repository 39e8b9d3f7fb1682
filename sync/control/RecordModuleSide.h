#pragma once

#include "sync/session/SyncSessionJournal.h"

#include <QJsonObject>
#include <QSqlDatabase>

namespace session {
class SyncRecordAdapter;
}

namespace synccontrol {

// The record module's side of a run: receipts and pulled pages of folders,
// cases, notes and preferences, applied through the record adapter.
void applyRecordReceipt(session::SyncRecordAdapter& adapter, QSqlDatabase& db, const QJsonObject& request,
        const QJsonObject& receipt);
qint64 applyRecordPages(session::SyncRecordAdapter& adapter, QSqlDatabase& db, const QJsonObject& download,
        const session::SyncSessionJournal::PageReader& reader);

} // namespace synccontrol
