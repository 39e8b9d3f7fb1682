#include "app/BackupProfileMerge.h"

#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "backup/PortableImport.h"

#include <memory>

namespace app {

QString BackupProfileMerge::fingerprint(Store& source)
{
    return mergeFingerprint(source);
}

void BackupProfileMerge::importInto(Store& source, Store& target)
{
    const std::unique_ptr<PortableBackup> backup = exportPortable(source);
    backup->includesTarot = false;
    importPortable(target, *backup, false, false, true);
}

void BackupProfileMerge::finishGuestMerge(Store& guest, const QString& mergeId, const QString& fingerprint)
{
    ::finishGuestMerge(guest, mergeId, fingerprint);
}

} // namespace app
