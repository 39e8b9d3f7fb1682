#include "store/Store.h"
#include "platform/LockFiles.h"
#include "platform/PathEntries.h"
#include "platform/PrivateFolder.h"

#include "store/BoundedRead.h"
#include "store/CipherDriver.h"
#include "store/TemporaryBackups.h"
#include "store/LegacyWorkspace.h"
#include "store/Protection.h"
#include "store/RepairCopies.h"
#include "store/ScopedConnection.h"
#include "store/StoredJson.h"
#include "store/TitleSortKey.h"
#include "store/WorkspaceErrors.h"
#include "store/WorkBeside.h"
#include "store/WorkspaceIds.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncGroups.h"
#include "store/SyncHistory.h"
#include "store/SyncOutboxIndex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QStorageInfo>
#include <QUuid>

#include <sqlcipher/sqlite3.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <utility>


namespace {

// "SYDB" read as one big-endian 32-bit number.
constexpr int kApplicationId = ('S' << 24) | ('Y' << 16) | ('D' << 8) | 'B';
constexpr int kCurrentVersion = 5;

QDateTime wallClockNow()
{
    return QDateTime::currentDateTimeUtc();
}

std::int64_t steadyClockNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A private copy, so that zeroing it at the end does not depend on (or
// touch) buffers shared with the caller.
QByteArray detachedKey(const QByteArray& key)
{
    return key.isEmpty() ? QByteArray() : QByteArray(key.constData(), key.size());
}

// Opening writes a lock, the workspace's journal and its index (tens of KiB): a volume with less
// room than this left is full for it.
constexpr qint64 kOpeningRoom = 1 << 20;

// The user's text for a file of the workspace folder that could not be made or written: on a
// volume without room left that is the full disk's doing, not the folder's permissions.
const char* folderFailure(const QString& folder)
{
    const QStorageInfo volume(folder);
    return volume.isValid() && volume.bytesAvailable() < kOpeningRoom ? store::workspaceWriteMessage
                                                                      : store::workspacePermissionMessage;
}

bool isPlainDatabaseFile(const QString& path)
{
    QFile file(path);
    return platform::openRegularFile(file, QIODevice::ReadOnly) && file.read(16) == QByteArray("SQLite format 3", 16);
}


// What the open does at each stage, as its wait shows it.
QString openingDoing(int stage)
{
    switch (stage) {
    case 1:
        return QStringLiteral("保留资料恢复副本");
    case 2:
        return QStringLiteral("处理无法通过检查的内容");
    case 3:
        return QStringLiteral("升级资料格式");
    case 4:
        return QStringLiteral("整理排序");
    default:
        return QStringLiteral("检查资料");
    }
}

} // namespace

Store::Store(QString dataDir, QObject* parent, QByteArray key, OpeningWait opening)
    : QObject(parent)
    , dataDir(std::move(dataDir))
    , databaseKey(detachedKey(key))
    , syncClock(wallClockNow, steadyClockNow)
    , openingWait(std::move(opening))
{
    try {
        open();
    } catch (...) {
        databaseKey.fill('\0');
        throw;
    }
}

Store::~Store()
{
    saveDelayTimer.stop();
    saveLimitTimer.stop();
    closeConnection();
    databaseKey.fill('\0');
    lockFile.reset();
}

QString Store::lastError() const
{
    return lastErrorText;
}

SyncClock& Store::editClock()
{
    return syncClock;
}

void Store::open()
{
    if (!platform::makePrivateFolders(dataDir)) {
        throw std::runtime_error("无法创建资料目录");
    }
    if (!platform::isWritablePath(dataDir)) {
        throw std::runtime_error(store::workspacePermissionMessage);
    }
    // What stands where a file of the workspace belongs but is no file (a named pipe) would hold
    // the start for ever: it is set aside first, and named.
    filesSetAside = store::setAsideSpecialFiles(dataDir);

    const QString lockPath = dataDir + QStringLiteral("/workspace.lock");
    if (QFileInfo(lockPath).isDir()) {
        throw std::runtime_error(store::workspacePermissionMessage);
    }
    lockFile = std::make_unique<QLockFile>(lockPath);
    if (!platform::takeLock(*lockFile, 100)) {
        if (lockFile->error() == QLockFile::LockFailedError) {
            throw std::runtime_error("资料已在另一个蓍苑窗口中打开，请回到原窗口操作。");
        }
        throw std::runtime_error(folderFailure(dataDir));
    }
    // So is what would keep any safety copy from being made (a "backups" that is a link, a
    // registry that does not read): an import, an upgrade or a repair later needs the way free.
    try {
        filesSetAside.append(store::setAsideUnreadableBookkeeping(dataDir));
    } catch (const std::exception&) {
        // What cannot be renamed stays; the copy that meets it says what is in the way.
    }
    prepareWorkspaceFile();
    if (!databaseKey.isEmpty()) {
        refuseForeignPlainFile();
        encryptWorkspaceFile();
    }
    try {
        openConnection();
        execute(QStringLiteral("PRAGMA foreign_keys=ON"));
        const int version = schemaVersion();
        refuseForeignFile(version);
        execute(QStringLiteral("PRAGMA journal_mode=WAL"));
        execute(QStringLiteral("PRAGMA synchronous=FULL"));
        if (version == 0) {
            transact([this] { createSchema(); }, false);
        }
        // Every page of a keyed file is decrypted and authenticated as it is read. The integrity and key checks
        // and the title-key refresh below each walk the whole file: a page cache that holds it (up to 64 MiB)
        // lets them share one decryption of each page. It stays for the session: shrinking it again would cost
        // the open tens of milliseconds, and later library reads find their pages decrypted.
        if (!databaseKey.isEmpty()) {
            execute(QStringLiteral("PRAGMA cache_size=-65536"));
        }
        if (openingWait) {
            // The window keeps answering, and shows what the open does, through a long check or repair.
            store::runOffThread([&] { checkAndRepair(version); },
                    [this] { openingWait(openingDoing(openingStage.load())); },
                    [this] { stopOpening(); });
        } else {
            checkAndRepair(version);
        }
        installListingKeys();
        // Precise timers: coarse ones may fire 5% early or late, and the cap
        // promises "at most 2000 ms".
        saveDelayTimer.setTimerType(Qt::PreciseTimer);
        saveLimitTimer.setTimerType(Qt::PreciseTimer);
        saveDelayTimer.setSingleShot(true);
        saveDelayTimer.setInterval(700);
        saveLimitTimer.setSingleShot(true);
        saveLimitTimer.setInterval(2000);
        connect(&saveDelayTimer, &QTimer::timeout, this, [this] { flushEdits(); });
        connect(&saveLimitTimer, &QTimer::timeout, this, [this] { flushEdits(); });
        rebindTrackers();
        completeTemporaryBackups(dataDir, {QStringLiteral("upgrade")});
        keepLastDraft();
        QTimer::singleShot(0, this, [this] { startListingWarmUp(); });
    } catch (const store::DriverError& error) {
        closeConnection();
        // A keyed file that the key does not open reads as "not a database".
        if (!databaseKey.isEmpty() && error.code() == store::kNotADatabase) {
            store::throwProtectionFailure();
        }
        throw;
    } catch (...) {
        closeConnection();
        throw;
    }
}

void Store::checkAndRepair(int version)
{
    reachOpeningStage(OpeningStage::Checking);
    checkWorkspace();
    if (!databaseKey.isEmpty()) {
        protectWorkspaceFolder();
    }
    checkLegacyFile();
    store::removeUnfinishedCopies(dataDir);
    setAsideFailingRows();
    if (version < 5) {
        reachOpeningStage(OpeningStage::Upgrading);
    }
    if (version < 2) {
        upgradeRecords();
    }
    if (version < 3) {
        upgradeGroups();
    }
    if (version < 4) {
        upgradeLegacyMetadata();
    }
    if (version < 5) {
        upgradeSyncRecords();
    }
    // The record outbox's indexes, where an earlier version made none.
    tracking::createOutboxIndexes(*this);
    reachOpeningStage(OpeningStage::Sorting);
    refreshTitleKeys();
}

void Store::reachOpeningStage(OpeningStage stage)
{
    openingStage = int(stage);
    if (openingStopped) {
        throw store::OpeningStopped();
    }
}

void Store::stopOpening()
{
    openingStopped = true;
    if (const auto* driver = dynamic_cast<const store::CipherDriver*>(database.driver())) {
        sqlite3_interrupt(driver->connection());
    }
}

void Store::prepareWorkspaceFile()
{
    const QString path = dataDir + QStringLiteral("/workspace.sqlite");
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        createWorkspaceFile(path);
        return;
    }
    // Whatever is there is the user's data: a file that is not a database, or a link that leads
    // nowhere, is refused and left exactly as it is, never replaced by an empty workspace.
    if (!info.exists() || !info.isFile()) {
        throw std::runtime_error(store::damagedWorkspaceMessage);
    }
    for (const QString& file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
        if (QFileInfo::exists(file) && !platform::isWritablePath(file)) {
            throw std::runtime_error(store::workspacePermissionMessage);
        }
    }
    if (databaseKey.isEmpty() && !isPlainDatabaseFile(path)) {
        throw std::runtime_error(store::damagedWorkspaceMessage);
    }
}

void Store::createWorkspaceFile(const QString& path)
{
    // The new file gets its database header under another name and then takes its place in one
    // rename, so that an empty or half-made file never stands where a workspace is looked for.
    const QString creating = path + QStringLiteral(".creating");
    QFile::remove(creating);
    try {
        store::ScopedConnection fresh(store::openProtectedDatabase(creating, databaseKey, false));
        store::executeOn(fresh.db, QStringLiteral("PRAGMA user_version=0"));
    } catch (const std::exception&) {
        QFile::remove(creating);
        throw std::runtime_error(folderFailure(dataDir));
    }
    if (!isPlainDatabaseFile(creating) && databaseKey.isEmpty()) {
        QFile::remove(creating);
        throw std::runtime_error(store::workspaceWriteMessage);
    }
    if (!QFile::rename(creating, path)) {
        QFile::remove(creating);
        throw std::runtime_error(folderFailure(dataDir));
    }
}

void Store::openConnection()
{
    const QString name = QStringLiteral("zeduza-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    database = QSqlDatabase::addDatabase(
            databaseKey.isEmpty() ? QStringLiteral("QSQLITE") : QStringLiteral("QSQLCIPHER"), name);
    database.setDatabaseName(dataDir + QStringLiteral("/workspace.sqlite"));
    database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!database.open()) {
        throw store::DriverError(database.lastError());
    }
    // Every read of a payload may need the bounded one, the checks and upgrades at opening too.
    const auto* driver = dynamic_cast<const store::CipherDriver*>(database.driver());
    if (driver == nullptr || !store::registerBoundedReads(driver->connection())) {
        throw std::runtime_error("资料库无法打开，请重试");
    }
    keyConnection();
}

void Store::closeConnection()
{
    preparedStatements.clear();
    const QString name = database.connectionName();
    if (name.isEmpty()) {
        return;
    }
    database.close();
    database = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

int Store::schemaVersion()
{
    QSqlQuery query = execute(QStringLiteral("PRAGMA user_version"));
    return query.next() ? query.value(0).toInt() : 0;
}

int Store::applicationId()
{
    QSqlQuery query = execute(QStringLiteral("PRAGMA application_id"));
    return query.next() ? query.value(0).toInt() : 0;
}

void Store::refuseForeignFile(int version)
{
    // Decided before the file is switched to write-ahead logging, so that a
    // database that is not ours, or is newer, stays exactly as it was.
    if (version == 0) {
        QSqlQuery tables = execute(QStringLiteral(
                "SELECT count(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"));
        if (tables.next() && tables.value(0).toLongLong() != 0) {
            throw std::runtime_error("资料库格式不支持，原文件已保留");
        }
        return;
    }
    if (version < 0 || version > kCurrentVersion) {
        throw std::runtime_error("资料库版本不支持，请使用对应版本的软件");
    }
    if (applicationId() != kApplicationId) {
        throw std::runtime_error("不是蓍苑桌面资料库");
    }
}

void Store::refuseForeignPlainFile()
{
    // A plain file about to be encrypted in place is looked at first on a
    // read-only connection of its own, so that a database that is not ours,
    // or is newer, is refused before it is rewritten. When it cannot be read
    // that way the open goes on and refuses it later, as for a keyed file.
    const QString path = dataDir + QStringLiteral("/workspace.sqlite");
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() == 0 || !isPlainDatabaseFile(path)) {
        return;
    }
    const QString name = QStringLiteral("zeduza-check-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::optional<int> version;
    std::optional<int> application;
    std::optional<qlonglong> tables;
    {
        QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        check.setDatabaseName(path);
        check.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (check.open()) {
            const auto first = [&check](const QString& sql) -> std::optional<QVariant> {
                QSqlQuery query(check);
                if (query.exec(sql) && query.next()) {
                    return query.value(0);
                }
                return std::nullopt;
            };
            if (const auto value = first(QStringLiteral("PRAGMA user_version"))) {
                version = value->toInt();
            }
            if (const auto value = first(QStringLiteral("PRAGMA application_id"))) {
                application = value->toInt();
            }
            if (const auto value = first(QStringLiteral(
                        "SELECT count(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"))) {
                tables = value->toLongLong();
            }
            check.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    if (!version || !application || !tables) {
        return;
    }
    if (*version == 0 && *tables != 0) {
        throw std::runtime_error("资料库格式不支持，原文件已保留");
    }
    if (*version < 0 || *version > kCurrentVersion) {
        throw std::runtime_error("资料库版本不支持，请使用对应版本的软件");
    }
    if (*version != 0 && *application != kApplicationId) {
        throw std::runtime_error("不是蓍苑桌面资料库");
    }
}

void Store::checkWorkspace()
{
    if (applicationId() != kApplicationId) {
        throw std::runtime_error("不是蓍苑桌面资料库");
    }
    if (!databaseKey.isEmpty()) {
        checkKeyedIntegrity();
        return;
    }
    QSqlQuery quick = execute(QStringLiteral("PRAGMA quick_check"));
    const bool firstOk = quick.next() && quick.value(0).toString() == QStringLiteral("ok");
    if (!firstOk || quick.next()) {
        throw std::runtime_error("资料库检查失败，原文件已保留");
    }
    quick.finish();
    // Rows whose case or folder is gone are set aside after the checks (setAsideFailingRows).
}

void Store::createSchema()
{
    execute(QStringLiteral("CREATE TABLE folders(seq INTEGER PRIMARY KEY AUTOINCREMENT,id TEXT NOT NULL UNIQUE,"
                           "name TEXT NOT NULL UNIQUE,payload TEXT NOT NULL CHECK(json_valid(payload)))"));
    execute(QStringLiteral("CREATE TABLE records(seq INTEGER PRIMARY KEY AUTOINCREMENT,id TEXT NOT NULL UNIQUE,"
                           "folder TEXT NOT NULL REFERENCES folders(id) ON DELETE CASCADE,"
                           "payload TEXT NOT NULL CHECK(json_valid(payload)))"));
    execute(QStringLiteral("CREATE INDEX records_folder_seq ON records(folder,seq)"));
    execute(QStringLiteral("CREATE TABLE drafts(seq INTEGER PRIMARY KEY AUTOINCREMENT,id TEXT NOT NULL UNIQUE,"
                           "folder TEXT REFERENCES folders(id) ON DELETE CASCADE,"
                           "payload TEXT NOT NULL CHECK(json_valid(payload)))"));
    execute(QStringLiteral("CREATE TABLE metadata(key TEXT PRIMARY KEY,value TEXT NOT NULL)"));
    importLegacyWorkspace();
    execute(QStringLiteral("PRAGMA application_id=%1").arg(kApplicationId));
    execute(QStringLiteral("PRAGMA user_version=1"));
}

void Store::checkLegacyFile()
{
    QSqlQuery row = execute(QStringLiteral("SELECT value FROM metadata WHERE key='legacySha256'"));
    if (!row.next()) {
        return;
    }
    const QString stored = row.value(0).toString();
    row.finish();
    const QString legacyPath = dataDir + QStringLiteral("/workspace.json");
    if (QFileInfo::exists(legacyPath) && legacyFileSha256(legacyPath, databaseKey) != stored) {
        throw std::runtime_error("旧版资料在迁移后发生变化。请保留两个资料库，先核对后再使用，避免遗漏旧版新增内容。");
    }
}

void Store::refreshTitleKeys()
{
    // Each payload is looked at as a window reads it: a row of megabytes (a text stored beyond the
    // rules) is scanned, not parsed whole, which would hold the start for seconds. Its title is
    // read whole only in the rare case that its key is refreshed.
    const QString shown = store::shownPayloadSql(QStringLiteral("records"), QStringLiteral("r"));
    QMap<QString, QString> changedKeys;
    QSqlQuery rows = execute(QStringLiteral("SELECT id,title,title_key,long FROM (SELECT r.id AS id,r.title_key AS title_key,"
                                            "%1 AS long,json_extract(%2,'$.title') AS title,"
                                            "json_extract(%2,'$.backupExtras.titleSortKey') AS stored,"
                                            "json_type(%2,'$.backupExtras.titleSortKey') AS type FROM records r) "
                                            "WHERE type='text' AND title_key<>stored")
                                     .arg(store::boundedReadCondition(QStringLiteral("r.payload")), shown));
    QStringList longRows;
    while (rows.next()) {
        if (rows.value(3).toBool()) {
            longRows.append(rows.value(0).toString());
            continue;
        }
        const QString key = titleSortKey(rows.value(1).toString());
        if (key != rows.value(2).toString()) {
            changedKeys.insert(rows.value(0).toString(), key);
        }
    }
    rows.finish();
    for (const QString& id : longRows) {
        QSqlQuery row = execute(QStringLiteral("SELECT json_extract(payload,'$.title'),title_key FROM records WHERE id=?"), {id});
        if (!row.next()) {
            continue;
        }
        const QString key = titleSortKey(row.value(0).toString());
        if (key != row.value(1).toString()) {
            changedKeys.insert(id, key);
        }
    }
    if (changedKeys.isEmpty()) {
        return;
    }
    transact([&] {
        for (auto it = changedKeys.cbegin(); it != changedKeys.cend(); ++it) {
            execute(QStringLiteral("UPDATE records SET title_key=? WHERE id=?"), {it.value(), it.key()});
        }
    }, false);
}

void Store::rebindTrackers()
{
    // A workspace keeps its outbox bindings between runs (or brings them in a
    // copied data folder): each one found binds its tracker again, so that
    // every change made from now on is captured. A binding that does not
    // check out stops the open.
    const auto binding = [this](const QString& key) {
        QSqlQuery row = execute(QStringLiteral("SELECT value FROM metadata WHERE key=?"), {key});
        return row.next() ? std::optional<QJsonObject>(parseStoredObject(row.value(0).toString())) : std::nullopt;
    };
    const auto text = [](const QJsonObject& object, const char* name) {
        return object.value(QLatin1String(name)).toString();
    };
    if (const auto records = binding(QStringLiteral("sync.local.zeduza"))) {
        trackSyncChanges(text(*records, "accountId"), text(*records, "generation"), true);
    }
    if (const auto history = binding(QStringLiteral("sync.local.history"))) {
        trackHistoryChanges(text(*history, "accountId"));
    }
    if (const auto groups = binding(QStringLiteral("sync.local.groups"))) {
        trackGroupChanges(text(*groups, "accountId"), text(*groups, "generation"));
    }
}

// A draft is scratch: one whose stored text no longer reads as a draft (a number too large for
// the reader, a foreign value, an object without its own id) must not keep the cases from
// opening. The whole workspace is copied first, as before any clean-up of drafts, so the row is
// still there for whoever wants it.
void Store::setAsideDamagedDrafts()
{
    QStringList damaged;
    QSqlQuery rows = execute(QStringLiteral("SELECT id,payload FROM drafts ORDER BY seq"));
    while (rows.next()) {
        try {
            const QJsonValue id = parseStoredObject(rows.value(1).toString()).value(QStringLiteral("id"));
            if (!id.isString() || id.toString().isEmpty()) {
                damaged.append(rows.value(0).toString());
            }
        } catch (const std::runtime_error&) {
            damaged.append(rows.value(0).toString());
        }
    }
    rows.finish();
    if (damaged.isEmpty()) {
        return;
    }
    if (!platform::makePrivateFolders(dataDir + QStringLiteral("/backups"))) {
        throw std::runtime_error("无法保留旧草稿恢复副本");
    }
    backupTo(dataDir + QStringLiteral("/backups/before-single-draft-") + newId() + QStringLiteral(".sqlite"));
    transact([&] {
        for (const QString& id : std::as_const(damaged)) {
            execute(QStringLiteral("DELETE FROM drafts WHERE id=?"), {id});
        }
    }, false);
    draftsSetAside = true;
}

void Store::keepLastDraft()
{
    // Drafts are scratch: a clean-up that cannot be done now (its copy not made on a full disk)
    // never keeps the library closed. The drafts stay as they are until a later start.
    try {
        setAsideDamagedDrafts();
        const QJsonArray stored = drafts();
        if (stored.size() > 1) {
            saveDraft(stored.last().toObject());
        }
    } catch (const std::exception&) {
    }
}
