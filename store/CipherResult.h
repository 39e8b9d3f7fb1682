#pragma once

#include <QPointer>
#include <QSqlError>
#include <QSqlResult>
#include <QVariantList>

struct sqlite3_stmt;

namespace store {

class CipherDriver;

// One statement of a CipherDriver connection. Only one statement per text is
// accepted; positional values are bound in order and their count must match.
// Rows are read one ahead: a statement is reset as soon as its last row has
// been fetched (not only when a fetch finds no more rows), so a query that
// read a one-row answer never holds the database busy. Statements are
// finalized when their connection closes. Rows are read forward only.
class CipherResult final : public QSqlResult {
public:
    explicit CipherResult(const CipherDriver* driver);
    ~CipherResult() override;

    QVariant handle() const override;

    // Drops the statement; called when the connection closes.
    void finalize();

protected:
    bool reset(const QString& query) override;
    bool prepare(const QString& query) override;
    bool exec() override;
    bool fetch(int index) override;
    bool fetchNext() override;
    bool fetchPrevious() override;
    bool fetchFirst() override;
    bool fetchLast() override;
    QVariant data(int index) override;
    bool isNull(int index) override;
    int size() override;
    int numRowsAffected() override;
    QSqlRecord record() const override;
    QVariant lastInsertId() const override;
    void detachFromResultSet() override;

private:
    bool bindValues();
    QVariant columnValue(int index) const;
    // Steps to the next row and keeps its values in upcoming; false at the end
    // or on an error, after which the statement is reset.
    bool readAhead();
    void fail(const QString& driverText, QSqlError::ErrorType type, int code, bool withEngineText);

    QPointer<CipherDriver> owner;
    sqlite3_stmt* statement = nullptr;
    QVariantList current;
    QVariantList upcoming;
    bool hasUpcoming = false;
    QSqlError pendingError;
    int changes = -1;
    qint64 insertedRow = 0;
    // The texts and blobs bound to the statement, which the engine reads in place instead of
    // copying each (with a keyed workspace, every copy is locked and wiped memory): kept until
    // the statement is done, bound again or finalized.
    QList<QByteArray> boundBytes;
};

} // namespace store
