#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class PortableBackup;
class Store;
struct BackupProgress;

// The whole workspace as a backup. Texts and times leave in the form the backup writes; a
// record that still fails its check is named in the message, in the export's own words. With
// checkWhole, the backup is checked whole and the first fault throws; without, each record is
// checked on its own and the export goes on past its faults, which it leaves in exportFaults
// (a part cut out of it then refuses only a choice that holds one, naming the record). With
// progress, every record counts and a cancel stops the export.
//
// Without checkWhole, what the export carried otherwise than the workspace holds it, or left out
// without refusing a choice, goes to notes, each under the choice that brings it in: the settings
// in force written for a settings row that does not read, a case group of one member written as
// a plain case, an eight-characters or tarot record that does not read left out with the records
// under it.
struct ExportNote {
    // A folder's id, "settings.json", "bazi.ndjson" or "tarot.ndjson"; empty for a note that
    // holds whatever is chosen (a kind the choice cannot offer, as none of it could be written).
    QString choice;
    // In the user's words, naming the row.
    QString text;
};
std::unique_ptr<PortableBackup> exportPortable(Store& store, BackupProgress* progress = nullptr, bool checkWhole = true,
                                               QList<ExportNote>* notes = nullptr);

// What a guest merge carries of a workspace: the backup of every record it can hold, the tarot
// records left where they are. A record that cannot go (a case no backup line holds, an
// eight-characters record that does not read or cannot stand where it is) is left out and named
// in leftOut, in the export's words; it stays in the guest's workspace when the merge finishes.
struct MergeExport {
    std::unique_ptr<PortableBackup> backup;
    QStringList leftOut;
    QSet<QString> leftOutCases;
    QSet<QString> leftOutItems;
};
MergeExport exportForMerge(Store& store);

// SHA-256 (64 lower-case hex digits) of the portable folders, cases, notes and eight-characters
// items; tarot items, settings and drafts do not count.
QString mergeFingerprint(Store& store);

// Clears the merged content (what exportForMerge carries) from the guest workspace once, marked under the merge id. The
// guest's casting drafts stay (unlinked from the deleted folders). Throws
// "本机资料已变化，请重新确认合并。" when the content changed since the fingerprint was taken.
void finishGuestMerge(Store& store, const QString& mergeId, const QString& fingerprint);
bool guestMergeFinished(Store& store, const QString& mergeId);

// Whether the workspace holds folders or eight-characters items.
bool hasPortableData(Store& store);
