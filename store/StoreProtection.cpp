#include "store/Store.h"

#include "store/EncryptionMigration.h"
#include "store/Protection.h"

// The keyed steps of opening and copying a workspace, all through the
// protection layer (one message for every failure there).

void Store::encryptWorkspaceFile()
{
    store::encryptDatabaseFile(dataDir + QStringLiteral("/workspace.sqlite"), databaseKey);
}

void Store::keyConnection()
{
    store::applyDatabaseKey(database, databaseKey);
}

void Store::checkKeyedIntegrity()
{
    // Rows whose case or folder is gone are set aside after the checks, as in a plain file.
    store::checkDatabaseIntegrity(database, false);
}

void Store::protectWorkspaceFolder()
{
    store::protectDataFolder(dataDir, databaseKey);
}

void Store::exportWorkspaceCopy(const QString& target)
{
    store::exportDatabaseCopy(dataDir + QStringLiteral("/workspace.sqlite"), databaseKey, target, databaseKey);
}
