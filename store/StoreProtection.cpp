#include "store/Store.h"

#include <stdexcept>

// Keyed workspaces go through the protection layer; until it is linked in
// these steps are not available.

void Store::encryptWorkspaceFile()
{
    throw std::logic_error("not built");
}

void Store::keyConnection()
{
    if (!databaseKey.isEmpty()) {
        throw std::logic_error("not built");
    }
}

void Store::checkKeyedIntegrity()
{
    throw std::logic_error("not built");
}

void Store::protectWorkspaceFolder()
{
    throw std::logic_error("not built");
}

void Store::exportWorkspaceCopy(const QString&)
{
    throw std::logic_error("not built");
}
