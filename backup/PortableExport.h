#pragma once

#include <QString>

#include <memory>

class PortableBackup;
class Store;
struct BackupProgress;

// The whole workspace as a checked backup. Texts leave in their normal form; a record that
// still fails the checks is named in the message. With progress, every record counts and a
// cancel stops the export.
std::unique_ptr<PortableBackup> exportPortable(Store& store, BackupProgress* progress = nullptr);

// SHA-256 (64 lower-case hex digits) of the portable folders, cases, notes and eight-characters
// items; tarot items, settings and drafts do not count.
QString mergeFingerprint(Store& store);

// Clears the merged content from the guest workspace once, marked under the merge id. The
// guest's casting drafts stay (unlinked from the deleted folders). Throws
// "本机资料已变化，请重新确认合并。" when the content changed since the fingerprint was taken.
void finishGuestMerge(Store& store, const QString& mergeId, const QString& fingerprint);
bool guestMergeFinished(Store& store, const QString& mergeId);

// Whether the workspace holds folders or eight-characters items.
bool hasPortableData(Store& store);
