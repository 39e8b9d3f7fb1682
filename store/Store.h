#pragma once

#include "store/LongWriteWait.h"
#include "store/SyncClock.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QHash>
#include <QList>
#include <QLockFile>
#include <QMap>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>

class SyncChangeQueue;
class SyncGroups;
class SyncHistory;

// The one road to a profile's workspace: locks the data directory, opens,
// checks and upgrades "workspace.sqlite" (plain, or encrypted with a 32-byte
// key), and runs every read and change on its single connection. Changes run
// as one transaction each; small edits of saved records are staged and
// written behind (700 ms after the last edit, at most 2000 ms after the
// first). Errors are exceptions carrying the user's message (UTF-8).
class Store : public QObject {
    Q_OBJECT

public:
    // How the thread that opens a workspace waits while the open's long part (the checks of a large
    // file, the start-up repair of many rows, an upgrade) runs on a thread of its own: called every
    // few milliseconds with what the open does now, in the user's words. When it throws, the open
    // stops (a repair's writes rolled back) and the exception goes on. Without it, the open runs on
    // the calling thread.
    using OpeningWait = std::function<void(const QString& doing)>;

    Store(QString dataDir, QObject* parent, QByteArray key, OpeningWait opening = {});
    ~Store() override;

    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The data directory given to the constructor, unchanged.
    QString dataDirectory() const { return dataDir; }

    // Text of the last failed write of staged edits; empty after a success.
    QString lastError() const;
    // That write failed in the database itself (a full disk, a missing
    // permission), not on a rule of the edited text or a case gone meanwhile.
    bool lastErrorFromStorage() const { return lastErrorStorage; }

    // Runs work in one transaction with the sync trackers watching. With whileCommitting, the
    // commit (and the journal's checkpoint after it) runs on a thread of its own, the calling
    // thread calling whileCommitting every few milliseconds until it is done.
    void transact(const std::function<void()>& work, bool textEdit,
                  const std::function<void()>& whileCommitting = {});
    // Prepares, binds positionally and executes; positioned before row one.
    QSqlQuery execute(const QString& sql, const QList<QVariant>& values = {});
    // The same for a statement repeated many times in one step (a sync round
    // writes thousands of rows): it is prepared once per connection and kept.
    // The next call with the same text resets it, so read its rows first.
    QSqlQuery& executePrepared(const QString& sql, const QList<QVariant>& values = {});
    // Stages one field of a saved record for the write-behind save.
    void setRecordField(const QString& recordId, const QString& field, const QString& value);
    // Writes every staged edit; false (with lastError set) when that failed, and false while a
    // save runs already (called from its wait).
    bool flushEdits();
    // How a save of a case holding a text of megabytes waits (see LongWriteWait.h).
    void setLongWriteWaits(LongWriteWaits waits);
    // True while staged edits wait to be written.
    bool hasPendingEdits() const { return editsPending; }
    bool hasPendingEdits(const QString& recordId) const { return pendingEdits.contains(recordId); }
    // Drops the staged edits of one case (every case when the id is empty)
    // unwritten, on the user's word; the views show the stored texts again.
    void discardEdits(const QString& recordId);
    void notifyChanged(const QString& recordId);

    SyncChangeQueue& trackSyncChanges(const QString& accountId, const QString& generation, bool reviewMark);
    SyncHistory& trackHistoryChanges(const QString& accountId);
    SyncGroups& trackGroupChanges(const QString& accountId, const QString& generation);
    // The sync trackers call this whenever they write an outbox entry.
    void markSyncQueueChanged();
    // The record outbox, when one is bound.
    SyncChangeQueue* recordChanges() { return changeQueue.get(); }
    // Waiting changes of cases the server never had that name a folder gone here and unknown to the
    // server (no creation of it waits) name the folder each case is in now; first, the waiting
    // creation of a folder gone here whose name a folder of the user's holds now goes (StoreDamagedRows).
    void carryUnsentCasesIntoTheirFolders();
    // The case-group tracker, when one is bound.
    SyncGroups* groupChanges() { return groupTracker.get(); }
    // The casting-history tracker, when one is bound.
    SyncHistory* historyChanges() { return historyTracker.get(); }
    SyncClock& editClock();
    // The workspace connection, for sync steps that run inside transact().
    QSqlDatabase& connection() { return database; }

    // A consistent, registered safety copy of the workspace. With `waiting`, the copy is made
    // beside this thread, which calls it every few milliseconds until the copy is done.
    void backupTo(const QString& target, const std::function<void()>& waiting = {});
    // The profile's data folder (holds "workspace.sqlite" and "backups").
    QString dataFolder() const;
    // Inserts a complete record payload as it is (the backup import); inside a transaction. A
    // snapshot already in its stored form may be handed in so it is not compacted again.
    void insertPayload(const QJsonObject& record, const QJsonObject& storedSnapshot = {});

    // The eighteen chart preferences in force: defaults, the settings-file
    // seeds, then every valid stored member. A damaged or unknown stored value
    // falls back to its default and stays in the row until it is set again.
    QJsonObject preferences();
    // Stores one preference (all values in force are written with it) and
    // emits preferencesChanged; nothing happens when the value is in force.
    void setPreference(const QString& key, const QJsonValue& value);

    // Every folder in display order; a folder whose stored data cannot be read is listed by its
    // id and name as an unreadable row (StoredJson.h) with the statistics flag the database reads.
    QJsonArray folders();
    // One folder as folders() lists it, or an empty object when there is none of that id.
    QJsonObject folder(const QString& folderId);
    // Whether a case of this id is stored (readable or not); reads no payload.
    bool hasRecord(const QString& recordId);
    // Whether a stored draft belongs to the folder; reads no payload.
    bool folderHasDrafts(const QString& folderId);
    QJsonObject storedRecord(const QString& recordId);
    QJsonArray drafts();
    void saveDraft(QJsonObject draft);
    // Whether opening found drafts that no longer read as drafts and took them out (after a
    // safety copy of the workspace under "backups"): a scratch record never keeps the cases
    // from opening. The owner of the store tells the user once.
    bool damagedDraftsSetAside() const { return draftsSetAside; }
    // What opening mended because it failed the workspace's checks (rows whose case or folder
    // is gone moved where the user finds them, bookkeeping removed), one line each for the user.
    // The lines are kept in the workspace with the repair and come back at every opening until
    // the owner marks them shown. Empty when nothing failed.
    QStringList rowsSetAside() const { return setAsideRows; }
    // Why the repair of rows that fail the workspace's checks waits for a later start (its safety
    // copy cannot be made now: a "backups" that is no folder or may not be written, a full disk),
    // and what frees the way, for the user; empty when nothing waits. The library opened all the
    // same, those rows kept apart as they are.
    QString repairPostponed() const { return postponedRepair; }
    // Whether damaged sync rows were set aside and the next sync run rebuilds the binding
    // from the server.
    bool syncRebuildPending();
    // Sets aside the sync rows that fail their checks now (written by a tool while the program
    // runs) as opening does: after a safety copy under "backups", the next sync run rebuilding
    // the binding from the server. False, with nothing written, when every row checked is sound.
    // Without everyEntity, of the rows that keep what the server holds of each entity (one a
    // folder, case and note) only those of the changes waiting to be sent are checked: what a run
    // writes back once the server took them. That check is short enough for every sync run.
    bool setAsideDamagedSyncRows(bool everyEntity);
    // Tests stop the set-aside of failing rows at its steps ("copied", "applied") through this.
    static void observeRepairSteps(std::function<void(const QString&)> observer);

    // ---- Content operations: folders, records, notes, history, drafts, case groups, batch actions ----
    // (kept as one block; bodies in StoreFolders, StoreRecords, StoreNotes, StoreHistory, StoreGroups,
    // StoreBatch and LegacyImport)
    enum class RecordAction { Move, SetVerification, JoinGroup, LeaveGroup, Delete };

    QString addFolder(const QString& name);
    void renameFolder(const QString& folderId, const QString& name);
    void removeFolder(const QString& folderId);
    // The ids are checked against the folders there (see FolderHeads for `waiting`).
    void setFolderOrder(const QStringList& folderIds, const std::function<void()>& waiting = {});
    void setFolderSort(const QString& folderId, const QString& mode);
    void setFolderStatisticsIncluded(const QString& folderId, bool included);
    QString folderSort(const QString& folderId);

    QString addRecord(QJsonObject record, const QString& historyId, const QString& joinTarget, bool targetIsGroup,
            const QString& groupName);
    QJsonObject record(const QString& recordId);
    // record() for work that keeps its caller answering: a row too long to be read in a moment (a
    // text of megabytes) is read and parsed beside the calling thread while it calls `waiting`
    // (see store/AsideStatement.h); without `waiting`, as record().
    QJsonObject record(const QString& recordId, const std::function<void()>& waiting);
    // The case as record() gives it, with each text read as far as a window shows it (see
    // store/BoundedRead.h): what the windows show and what their menus ask. A case holding
    // megabytes of text is read in milliseconds; record() reads it whole.
    QJsonObject shownRecord(const QString& recordId);
    // The case as it is written, without the staged edits that shownRecord()
    // shows (one may yet be refused), its texts read as far as a window shows
    // them; empty when there is no such case.
    QJsonObject writtenRecord(const QString& recordId);
    int recordCount(const QString& folderId);
    QStringList recordIds(const QString& folderId, bool groupedOnly);
    int recordOffset(const QString& folderId, const QString& recordId);
    QJsonArray recordPage(const QString& folderId, int offset, int limit);
    void removeRecord(const QString& recordId);
    void saveJudgment(const QString& recordId, const QString& judgment, const QString& expected);
    QString saveNote(const QString& recordId, const QString& content, const QJsonObject& existing);
    void removeNote(const QString& recordId, const QJsonObject& note);
    // The notes of a case, oldest first, whole; shownNotes reads each as far as a window shows it
    // (see store/BoundedRead.h). saveNote and removeNote take a note read either way.
    QJsonArray notes(const QString& recordId);
    // notes() with each note too long to be read in a moment read beside the calling thread while
    // it calls `waiting`, as record(recordId, waiting) reads a case.
    QJsonArray notes(const QString& recordId, const std::function<void()>& waiting);
    // The bytes of a case and its notes as stored, found without reading them.
    qint64 caseBytes(const QString& recordId);
    QJsonArray shownNotes(const QString& recordId);

    QString appendHistory(QJsonObject entry);
    // Saves an edited question and/or judgment of a history entry.
    void updateHistoryText(const QString& historyId, const QJsonObject& fields);
    void clearHistory();
    void removeHistory(const QString& historyId);
    QJsonArray history();
    void removeDraft(const QString& draftId);

    QString joinGroup(const QString& recordId, const QString& targetId, bool targetIsGroup, const QString& groupName);
    void detachGroup(const QString& recordId);
    void dissolveGroup(const QString& groupId);
    void deleteGroup(const QString& groupId);
    void renameGroup(const QString& groupId, const QString& name);
    QString groupOfRecord(const QString& recordId);
    bool hasCaseGroups(const QString& folderId);
    QJsonArray caseGroups(const QString& folderId);

    void manageRecords(const QStringList& selection, const QString& folderId, RecordAction action,
            const QString& target, bool targetIsGroup, const QString& groupName);

private:
    void insertRecord(QJsonObject record);
    QString placeInGroup(const QString& recordId, const QString& targetId, bool targetIsGroup,
            const QString& groupName);
    void importLegacyFolders(const QJsonObject& legacy);
    void importLegacyRecords(const QJsonObject& legacy);
    void importLegacyDrafts(const QJsonObject& legacy);
    // ---- end of content operations ----

public:
    // ---- Library listing, statistics and restore (StoreListing.cpp, StoreStatistics.cpp,
    // StoreRestore.cpp) ----
    // The library list of one folder: case groups as single entries, members
    // of expanded groups numbered under their header. Staged edits are laid
    // over the rows; nothing is flushed.
    int entryCount(const QString& folderId, const QSet<QString>& expandedGroups, bool groupedOnly);
    int entryPosition(const QString& folderId, const QSet<QString>& expandedGroups, const QString& id,
            bool groupedOnly);
    QJsonArray entryPage(const QString& folderId, const QSet<QString>& expandedGroups, int offset, int limit,
            bool groupedOnly);
    QStringList folderDisplayOrder(const QString& folderId);
    // Verified, failed and undecided cases of the folders that count.
    struct StatisticsCounts statisticsCounts(const QString& folderId, const QString& period);
    QJsonArray statisticsPage(const QString& folderId, const QString& period, const QString& status, int offset,
            int limit);
    QJsonArray statisticsFolders();
    // Replaces the content with that of a checked backup database.
    void restoreFrom(const QString& path);

private:
    QString entryQuery(const QString& folderId, const QString& mode, const QSet<QString>& expandedGroups,
            QList<QVariant>& values, bool groupedOnly);
    // The per-connection ordering keys of the listed folders (StoreListingKeys.cpp).
    void installListingKeys();
    void prepareListingKeys(const QString& folderId, const QString& mode);
    // Copies the keys of every folder with case groups in the turns of the
    // event loop right after the open, one folder per turn.
    void startListingWarmUp();
    void warmNextFolder();
    qint64 dataVersion();
    QString orderClause(const QString& folderId);
    QString statisticsScope(const QString& folderId, const QString& period, QList<QVariant>& values);
    void validateRestoreCopy(Store& copy);
    void swapInRestoredContent();

public:
    // ---- end of listing, statistics and restore ----

signals:
    void preferencesChanged();
    void historyChanged();
    void changed(const QString& recordId);
    void saveStateChanged(bool saved, const QString& message);
    void syncQueueChanged(bool textEdit = false);

private:
    void open();
    // The open's checks, repair, upgrades and sort keys (beside the caller when it waits).
    void checkAndRepair(int version);
    // What the open does now, for its wait; throws once the wait gave up.
    enum class OpeningStage { Checking, Copying, Repairing, Upgrading, Sorting };
    void reachOpeningStage(OpeningStage stage);
    // Called beside the open when its wait gives up: the open stops at its next statement.
    void stopOpening();
    void prepareWorkspaceFile();
    void createWorkspaceFile(const QString& path);
    void openConnection();
    void closeConnection();
    int schemaVersion();
    int applicationId();
    void refuseForeignFile(int version);
    void refuseForeignPlainFile();
    void encryptWorkspaceFile();
    void keyConnection();
    void checkKeyedIntegrity();
    void protectWorkspaceFolder();
    void exportWorkspaceCopy(const QString& target);
    void checkWorkspace();
    void createSchema();
    void importLegacyWorkspace();
    void checkLegacyFile();
    void upgradeRecords();
    void upgradeGroups();
    void upgradeLegacyMetadata();
    void upgradeSyncRecords();
    void backupBeforeUpgrade(const QString& stem, const char* folderMessage);
    void refreshTitleKeys();
    void rebindTrackers();
    void keepLastDraft();
    void setAsideDamagedDrafts();
    // Rows failing the checks at open, found before anything is written (StoreDamagedRows).
    struct RowRepairs {
        bool ids = false;                      // ids stored as bytes or in no backup's form
        QMap<QString, QList<qint64>> orphans;  // table → rowids whose parent is gone
        QStringList syncRows;                  // keys of damaged sync rows
    };
    RowRepairs plannedRepairs();
    QString boundAccount();
    QString boundGeneration();
    void rebuildBindings(const QStringList& damaged);
    void standInForServer(const QStringList& made, const QMap<QString, QString>& moved);
    void applyRepairs(const RowRepairs& plan);
    void setAsideFailingRows();
    QString defaultTitle(const QString& folderId, const QString& createdAt);
    void requireTrackersCaptured();
    void captureTrackers();
    void writeStagedEdits(const QMap<QString, QJsonObject>& staged, const std::function<void()>& waiting);
    // Whether a row of these cases is too long to be rewritten on the window's thread.
    bool longRowsAmong(const QStringList& recordIds);
    // The wait of a write to these cases: none unless one of their rows is that long and the
    // owner said how to wait. waitingOf gives what the write beside calls while it runs.
    std::unique_ptr<LongWriteWait> longWriteWaitFor(const QStringList& recordIds);
    static std::function<void()> waitingOf(const std::unique_ptr<LongWriteWait>& wait);
    // The record's row as written, snapshot in its stored form; with `bounded`, its texts read as
    // far as a window shows them; else with `waiting`, a long row is read whole beside the caller.
    QJsonObject recordRow(const QString& recordId, bool bounded = false, const std::function<void()>& waiting = {});
    // recordRow with the staged edits laid over it.
    QJsonObject recordWithEdits(const QString& recordId, bool bounded, const std::function<void()>& waiting = {});
    // One record of a listing from its projected JSON: the staged edit's members among keys laid
    // over it and its snapshot expanded; a row that cannot be read comes back as an unreadable
    // row (StoredJson.h), so that it never hides the rest of the list.
    QJsonObject listedRecord(const QString& projected, const QString& id, const QString& folderId,
            std::initializer_list<const char*> keys);
    void setSyncMark(bool reviewMark);
    QJsonObject storedPreferences(bool* found);

    QString dataDir;
    QString lastErrorText;
    bool lastErrorStorage = false;
    bool draftsSetAside = false;
    QStringList setAsideRows;
    // What stood where the data folder keeps its own files, set aside before the open (told with
    // the repair's notice), and why the repair waits.
    QStringList filesSetAside;
    QString postponedRepair;
    QByteArray databaseKey;
    SyncClock syncClock;
    std::unique_ptr<SyncChangeQueue> changeQueue;
    std::unique_ptr<SyncHistory> historyTracker;
    std::unique_ptr<SyncGroups> groupTracker;
    QSqlDatabase database;
    QHash<QString, std::shared_ptr<QSqlQuery>> preparedStatements;
    QMap<QString, QJsonObject> pendingEdits;
    QTimer saveDelayTimer;
    QTimer saveLimitTimer;
    bool editsPending = false;
    bool flushing = false;
    LongWriteWaits longWriteWaits;
    bool syncQueued = false;
    qint64 listingDataVersion = 0;
    QStringList listingWarmUp;
    std::unique_ptr<QLockFile> lockFile;
    OpeningWait openingWait;
    std::atomic<int> openingStage{0};
    std::atomic<bool> openingStopped{false};
};
