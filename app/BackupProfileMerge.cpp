/*
 * Fingerprints the source workspace and moves its records into the target by way of an in-memory
 * merge export.
 */
#include "app/BackupProfileMerge.h"

#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "backup/PortableImport.h"

namespace app {

QString BackupProfileMerge::fingerprint(Store& source)
{
    return mergeFingerprint(source);
}

void BackupProfileMerge::importInto(Store& source, Store& target)
{
    // Cleared before the export, so an import that throws leaves no names from an earlier run.
    left.clear();
    const MergeExport merge = exportForMerge(source);
    importPortable(target, *merge.backup, false, false, true);
    left = merge.leftOut;
}

void BackupProfileMerge::finishGuestMerge(Store& guest, const QString& mergeId, const QString& fingerprint)
{
    ::finishGuestMerge(guest, mergeId, fingerprint);
}

} // namespace app
