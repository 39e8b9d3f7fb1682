#include "store/SyncHistory.h"

#include <stdexcept>
#include <utility>

// The history outbox arrives with the history sync itself; until then no
// workspace carries a history binding, so none of this is reached.

SyncHistory::SyncHistory(Store& store, QString accountId)
    : store(store)
    , account(std::move(accountId))
{
    throw std::logic_error("not built");
}

void SyncHistory::enqueueCreate(const QString&)
{
    throw std::logic_error("not built");
}

void SyncHistory::enqueueLink(const QString&, const QString&)
{
    throw std::logic_error("not built");
}

void SyncHistory::enqueueClear()
{
    throw std::logic_error("not built");
}

void SyncHistory::enqueueDelete(const QString&)
{
    throw std::logic_error("not built");
}

void SyncHistory::prune()
{
    throw std::logic_error("not built");
}
