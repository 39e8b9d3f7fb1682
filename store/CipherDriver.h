#pragma once

#include <QSqlDriver>

#include <vector>

class QSqlDatabase;
struct sqlite3;

namespace store {

class CipherResult;

// The one SQL driver of the program: SQLite with page encryption, linked into
// the program itself. It is registered under both "QSQLCIPHER" and "QSQLITE"
// so that no second SQLite copy is ever loaded; two copies opening the same
// file in one process would break each other's file locks.
//
// Connect options (";"-separated): QSQLITE_BUSY_TIMEOUT=<ms> (default 5000),
// QSQLITE_OPEN_READONLY, QSQLITE_OPEN_URI. Others are ignored.
class CipherDriver final : public QSqlDriver {
public:
    explicit CipherDriver(QObject* parent = nullptr);
    ~CipherDriver() override;

    bool hasFeature(DriverFeature feature) const override;
    bool open(const QString& db, const QString& user, const QString& password, const QString& host,
              int port, const QString& options) override;
    void close() override;
    QSqlResult* createResult() const override;
    QVariant handle() const override;

    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;

    // The open engine handle, or nullptr.
    sqlite3* connection() const { return db; }

    // Keys the main database with a key text in the engine's key syntax
    // without the text passing through a statement string. The caller wipes
    // its buffer afterwards.
    bool applyKeyText(const char* text, int length);

private:
    friend class CipherResult;
    void attachResult(CipherResult* result) const;
    void detachResult(CipherResult* result) const;
    bool runTransactionStatement(const char* statement);

    sqlite3* db = nullptr;
    mutable std::vector<CipherResult*> results;
};

// The engine handle of an open workspace connection; throws std::logic_error when the connection
// is not an open one of this driver.
sqlite3* engineOf(const QSqlDatabase& connection);

// Registers the driver under "QSQLCIPHER" and "QSQLITE". Called once by the
// program's main and by every test program before the first connection.
void registerWorkspaceDrivers();

} // namespace store
