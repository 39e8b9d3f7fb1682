/*
 * Opens and closes the SQLite connection behind a QSqlDatabase and gives Qt the results that run
 * on it. open turns the option text into engine flags and refuses an engine without encryption; it
 * sets no key, so an encrypted file needs applyKeyText before its first read. Each CipherResult
 * enters itself in the driver's list, and close finalizes those results before it lets go of the
 * handle they share.
 */
#include "store/CipherDriver.h"

#include "store/CipherResult.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriverCreator>
#include <QSqlError>

#include <algorithm>
#include <stdexcept>
#include <fcntl.h>
#include <unistd.h>

#include <sqlcipher/sqlite3.h>

namespace store {

namespace {

struct ConnectOptions {
    int busyTimeout = 5000;
    bool readOnly = false;
    bool uri = false;
};

// A timeout that is negative or no number leaves the default: "QSQLITE_BUSY_TIMEOUT=200;
// QSQLITE_OPEN_READONLY" gives 200 ms and read-only, "QSQLITE_BUSY_TIMEOUT=-1" stays at 5000.
ConnectOptions parseOptions(const QString& text)
{
    ConnectOptions options;
    for (const QString& raw : text.split(u';', Qt::SkipEmptyParts)) {
        const QString option = raw.trimmed();
        if (option.startsWith(QLatin1String("QSQLITE_BUSY_TIMEOUT"))) {
            const QString value = option.section(u'=', 1).trimmed();
            bool ok = false;
            const int timeout = value.toInt(&ok);
            if (ok && timeout >= 0)
                options.busyTimeout = timeout;
        } else if (option == QLatin1String("QSQLITE_OPEN_READONLY")) {
            options.readOnly = true;
        } else if (option == QLatin1String("QSQLITE_OPEN_URI")) {
            options.uri = true;
        }
    }
    return options;
}

// Tells whether the name itself is the path of a file to create beforehand. A file: URI is not, as
// it may carry parameters beside the path.
bool isPlainPath(const QString& name, const ConnectOptions& options)
{
    if (name.isEmpty() || name == QLatin1String(":memory:"))
        return false;
    return !(options.uri && name.startsWith(QLatin1String("file:")));
}

// A new database file is made private to its owner before the engine writes
// it; journals and write-ahead logs take the database file's mode.
void createPrivateFile(const QString& path)
{
    const QByteArray local = QFile::encodeName(path);
    // O_EXCL leaves a file that appeared in the meantime untouched. A failure is left to the
    // engine's own open, which comes next; an empty file counts as a new database there.
    const int fd = ::open(local.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::close(fd);
}

QString engineText(sqlite3* db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString();
}

bool answersCipherVersion(sqlite3* db)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA cipher_version", -1, &statement, nullptr) != SQLITE_OK)
        return false;
    bool answered = false;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        answered = text && *text;
    }
    sqlite3_finalize(statement);
    return answered;
}

} // namespace

CipherDriver::CipherDriver(QObject* parent)
    : QSqlDriver(parent)
{
}

CipherDriver::~CipherDriver()
{
    close();
}

// NamedPlaceholders is left out, so Qt rewrites :name to ? and CipherResult gets its values by
// position. QuerySize is out because rows are only known by stepping through them.
bool CipherDriver::hasFeature(DriverFeature feature) const
{
    switch (feature) {
    case Transactions:
    case PreparedQueries:
    case PositionalPlaceholders:
    case BLOB:
    case Unicode:
    case FinishQuery:
    case SimpleLocking:
    case LastInsertId:
    case LowPrecisionNumbers:
        return true;
    default:
        return false;
    }
}

bool CipherDriver::open(const QString& name, const QString&, const QString&, const QString&, int,
                        const QString& optionText)
{
    if (isOpen())
        close();
    const ConnectOptions options = parseOptions(optionText);
    int flags = options.readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // The connection locks itself: a long write may run on a thread of its own while the
    // opening thread keeps its window alive, and a call of that thread then waits, not races.
    flags |= SQLITE_OPEN_PRIVATECACHE | SQLITE_OPEN_FULLMUTEX;
    if (options.uri)
        flags |= SQLITE_OPEN_URI;
    if (!options.readOnly && isPlainPath(name, options) && !QFileInfo(name).isSymLink() && !QFileInfo::exists(name))
        createPrivateFile(name);

    const auto refuse = [this](const QString& driverText, const QString& databaseText, int code) {
        setLastError(QSqlError(driverText, databaseText, QSqlError::ConnectionError,
                               code < 0 ? QString() : QString::number(code)));
        // sqlite3_open_v2 can hand out a handle even when it fails, so it is closed here; the
        // engine's message was copied before this call.
        if (db)
            sqlite3_close(db);
        db = nullptr;
        setOpenError(true);
        return false;
    };

    const int opened = sqlite3_open_v2(name.toUtf8().constData(), &db, flags, nullptr);
    // The low byte is the primary result code: 526 (SQLITE_CANTOPEN_ISDIR) is reported as 14.
    if (opened != SQLITE_OK)
        return refuse(QStringLiteral("Error opening database"), engineText(db), opened & 0xff);
    // The engine would otherwise report bad pages and wrong keys on stderr.
    sqlite3_exec(db, "PRAGMA cipher_log_source=NONE", nullptr, nullptr, nullptr);
    if (!answersCipherVersion(db))
        return refuse(QStringLiteral("The database engine does not encrypt"), QString(), -1);
    sqlite3_busy_timeout(db, options.busyTimeout);
    sqlite3_extended_result_codes(db, 0);
    setOpen(true);
    setOpenError(false);
    return true;
}

void CipherDriver::close()
{
    // sqlite3_close refuses with SQLITE_BUSY while a statement lives, so the results give theirs
    // up first. They stay in the list and need a new prepare before they can run again.
    for (CipherResult* result : results)
        result->finalize();
    if (db) {
        // Something else, such as an open blob, can still hold the connection; sqlite3_close_v2
        // then frees it once the last holder is gone.
        if (sqlite3_close(db) != SQLITE_OK)
            sqlite3_close_v2(db);
        db = nullptr;
    }
    if (isOpen())
        setOpen(false);
    setOpenError(false);
}

QSqlResult* CipherDriver::createResult() const
{
    return new CipherResult(this);
}

QVariant CipherDriver::handle() const
{
    return QVariant::fromValue(static_cast<void*>(db));
}

bool CipherDriver::runTransactionStatement(const char* statement)
{
    if (!db)
        return false;
    if (sqlite3_exec(db, statement, nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    setLastError(QSqlError(QString(), engineText(db), QSqlError::TransactionError,
                           QString::number(sqlite3_errcode(db))));
    return false;
}

bool CipherDriver::beginTransaction()
{
    return runTransactionStatement("BEGIN");
}

// A COMMIT that meets SQLITE_BUSY leaves the transaction open, so the caller can commit again or
// roll back.
bool CipherDriver::commitTransaction()
{
    return runTransactionStatement("COMMIT");
}

bool CipherDriver::rollbackTransaction()
{
    return runTransactionStatement("ROLLBACK");
}

// Success means only that the key was taken: a wrong one shows at the first read of a page.
bool CipherDriver::applyKeyText(const char* text, int length)
{
    return db && sqlite3_key_v2(db, "main", text, length) == SQLITE_OK;
}

void CipherDriver::attachResult(CipherResult* result) const
{
    results.push_back(result);
}

void CipherDriver::detachResult(CipherResult* result) const
{
    results.erase(std::remove(results.begin(), results.end(), result), results.end());
}

sqlite3* engineOf(const QSqlDatabase& connection)
{
    const auto* driver = dynamic_cast<const CipherDriver*>(connection.driver());
    if (driver == nullptr || driver->connection() == nullptr) {
        throw std::logic_error("workspace connection is not open");
    }
    return driver->connection();
}

void registerWorkspaceDrivers()
{
    static const bool registered = [] {
        // Qt takes ownership of the creators.
        QSqlDatabase::registerSqlDriver(QStringLiteral("QSQLCIPHER"), new QSqlDriverCreator<CipherDriver>);
        QSqlDatabase::registerSqlDriver(QStringLiteral("QSQLITE"), new QSqlDriverCreator<CipherDriver>);
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace store
