#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

class PortableBackup;
class Store;

// What one backup import added, found unchanged and left as the workspace has it.
struct BackupImportCounts {
    qint32 foldersAdded = 0;
    qint32 casesAdded = 0;
    qint32 notesAdded = 0;
    qint32 baziTarotAdded = 0;
    qint32 unchanged = 0;
    qint32 keptLocal = 0;
    qint32 baziFoldersAdded = 0;
    qint32 baziChartsAdded = 0;
    qint32 baziNotesAdded = 0;
    qint32 tarotAdded = 0;
    // Local eight-characters and tarot rows that did not read, replaced by the backup's copy.
    qint32 repaired = 0;
    // The titles of the cases added whose texts (an older version's backup held them) make them
    // longer than a line of the backups this program writes: a later export leaves them out.
    QStringList beyondBackupLine;
};

// Told "safetyCopy" once the copy is registered, "transaction" when the whole import is written
// but not yet committed, "committed" after the commit and "completed" after the copy was
// completed; lets tests stop the import at each step.
using ImportStepObserver = std::function<void(const QString& step)>;

// Brings a checked backup into the workspace: merge (or replace of the kinds it carries) inside
// one transaction, after a registered safety copy in "backups". strict makes any item that
// differs from the workspace fail the import. Throws the user's message on failure; the
// workspace is then as it was.
BackupImportCounts importPortable(Store& store, PortableBackup& backup, bool replace, bool applySettings,
                                  bool strict, const ImportStepObserver& observer = {});

// The payload text the import stores for a new case: the workspace payload of the full record,
// its snapshot in stored form (worked out from the line as read). Throws what the snapshot codec
// throws.
QString storedCasePayload(const QJsonObject& record, const QJsonObject& read);

// The portable folder record of a folder as Store::folders lists it.
QJsonObject toPortableFolder(const QJsonObject& folder);
