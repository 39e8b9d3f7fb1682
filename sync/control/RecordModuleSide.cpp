#include "sync/control/RecordModuleSide.h"

#include "sync/session/SyncRecordAdapter.h"

#include <stdexcept>

namespace synccontrol {

// The adapter does not yet apply whole pages and receipts (protection of
// unsent edits, folder-name merge, held cursor, reviews); until it does, the
// record module stops here and nothing local is touched.
void applyRecordReceipt(session::SyncRecordAdapter&, QSqlDatabase&, const QJsonObject&, const QJsonObject&)
{
    throw std::runtime_error("同步记录尚未准备好");
}

qint64 applyRecordPages(session::SyncRecordAdapter&, QSqlDatabase&, const QJsonObject&,
        const session::SyncSessionJournal::PageReader&)
{
    throw std::runtime_error("同步记录尚未准备好");
}

} // namespace synccontrol
