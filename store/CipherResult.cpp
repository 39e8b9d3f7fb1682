/*
 * Runs one prepared statement and hands out its rows forward only, staying one row ahead of the
 * caller. prepare compiles the text, exec binds the values and steps to the first row, and
 * fetchNext makes the waiting row current and steps for the next. So the statement is reset as
 * soon as its last row is taken, without a read past the end. Texts and blobs are bound without a
 * copy, so boundBytes must keep them until the bindings are cleared.
 */
#include "store/CipherResult.h"

#include "store/CipherDriver.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>

#include <sqlcipher/sqlite3.h>

namespace store {

namespace {

// A QVariant holding a null QString or QByteArray need not count as null itself, so the content is
// asked too. A null string is bound as NULL, an empty one as an empty text.
bool isNullValue(const QVariant& value)
{
    if (value.isNull())
        return true;
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString().isNull();
    case QMetaType::QByteArray:
        return value.toByteArray().isNull();
    default:
        return false;
    }
}

// Binds the value; a text or blob is bound from held, which must outlive the binding.
int bindOne(sqlite3_stmt* statement, int position, const QVariant& value, QByteArray& held)
{
    if (isNullValue(value))
        return sqlite3_bind_null(statement, position);
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return sqlite3_bind_int64(statement, position, value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(statement, position, value.toDouble());
    case QMetaType::QByteArray:
        held = value.toByteArray();
        return sqlite3_bind_blob64(statement, position, held.constData(), sqlite3_uint64(held.size()), SQLITE_STATIC);
    default: {
        held = value.toString().toUtf8();
        // A text bound with its terminator is read in place by the engine's text functions (the
        // JSON ones of the indexes and checks read a whole entry or case); one bound by its length
        // alone is copied again, and wiped, by each of them. Only a text holding a NUL itself
        // needs its length.
        if (!held.contains('\0')) {
            return sqlite3_bind_text(statement, position, held.constData(), -1, SQLITE_STATIC);
        }
        return sqlite3_bind_text64(statement, position, held.constData(), sqlite3_uint64(held.size()),
                                   SQLITE_STATIC, SQLITE_UTF8);
    }
    }
}

} // namespace

CipherResult::CipherResult(const CipherDriver* driver)
    : QSqlResult(driver)
    , owner(const_cast<CipherDriver*>(driver))
{
    driver->attachResult(this);
}

CipherResult::~CipherResult()
{
    finalize();
    if (owner)
        owner->detachResult(this);
}

QVariant CipherResult::handle() const
{
    return QVariant::fromValue(static_cast<void*>(statement));
}

// Also called by the driver's close, and harmless when repeated. The statement goes before
// boundBytes, because its bindings point into those bytes.
void CipherResult::finalize()
{
    if (statement) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    boundBytes.clear();
    current.clear();
    upcoming.clear();
    hasUpcoming = false;
    setAt(QSql::BeforeFirstRow);
}

// withEngineText is false where the engine itself saw no error: sqlite3_errmsg would then give an
// unrelated text, which would take the place of the driver's.
void CipherResult::fail(const QString& driverText, QSqlError::ErrorType type, int code, bool withEngineText)
{
    sqlite3* db = owner ? owner->connection() : nullptr;
    const QString engine = withEngineText && db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString();
    // The engine's own text is the message (a trigger's RAISE text reaches
    // the user unchanged); the driver text is used only when there is none.
    setLastError(QSqlError(engine.isEmpty() ? driverText : QString(), engine, type, QString::number(code)));
}

bool CipherResult::reset(const QString& query)
{
    return prepare(query) && exec();
}

bool CipherResult::prepare(const QString& query)
{
    finalize();
    changes = -1;
    setSelect(false);
    setActive(false);
    sqlite3* db = owner ? owner->connection() : nullptr;
    if (!db) {
        fail(QStringLiteral("Database not open"), QSqlError::ConnectionError, SQLITE_MISUSE, false);
        return false;
    }
    const QByteArray text = query.toUtf8();
    const char* tail = nullptr;
    // The length includes the terminator, which spares the engine a copy. tail points into text,
    // so text has to live until the check of the tail below.
    const int rc = sqlite3_prepare_v2(db, text.constData(), int(text.size()) + 1, &statement, &tail);
    if (rc != SQLITE_OK) {
        fail(QStringLiteral("Unable to execute statement"), QSqlError::StatementError, rc, true);
        finalize();
        return false;
    }
    if (!statement) {
        fail(QStringLiteral("No statement to execute"), QSqlError::StatementError, SQLITE_MISUSE, false);
        return false;
    }
    // "SELECT 1; " passes, as only a blank is left; "SELECT 1; SELECT 2" is refused, and so is a
    // comment after the semicolon.
    if (tail && !QString::fromUtf8(tail).trimmed().isEmpty()) {
        finalize();
        fail(QStringLiteral("Unable to execute multiple statements at a time"), QSqlError::StatementError,
             SQLITE_MISUSE, false);
        return false;
    }
    return true;
}

bool CipherResult::bindValues()
{
    const QList<QVariant>& values = boundValues();
    const int expected = sqlite3_bind_parameter_count(statement);
    // The engine would run an unbound parameter as NULL, so a wrong count is refused: two ? with
    // one value end in SQLITE_RANGE.
    if (values.size() != expected) {
        fail(QStringLiteral("Parameter count mismatch"), QSqlError::StatementError, SQLITE_RANGE, false);
        return false;
    }
    boundBytes.resize(expected);
    for (int i = 0; i < expected; ++i) {
        const int rc = bindOne(statement, i + 1, values.at(i), boundBytes[i]);
        if (rc != SQLITE_OK) {
            fail(QStringLiteral("Unable to bind parameters"), QSqlError::StatementError, rc, true);
            return false;
        }
    }
    return true;
}

bool CipherResult::exec()
{
    current.clear();
    upcoming.clear();
    hasUpcoming = false;
    pendingError = QSqlError();
    changes = -1;
    setAt(QSql::BeforeFirstRow);
    if (!statement) {
        if (!lastError().isValid())
            fail(QStringLiteral("No statement to execute"), QSqlError::StatementError, SQLITE_MISUSE, false);
        return false;
    }
    // The engine takes no new values while a statement is under way, so the reset comes first; the
    // bindings are cleared before the bytes they point to.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    boundBytes.clear();
    if (!bindValues())
        return false;
    setSelect(sqlite3_column_count(statement) > 0);
    // readAhead also returns false at a plain end, as with an UPDATE or an empty result; only
    // pendingError marks a failure.
    if (!readAhead() && pendingError.isValid()) {
        setLastError(pendingError);
        return false;
    }
    sqlite3* db = owner->connection();
    // Both numbers belong to the connection, so they are copied before another statement moves
    // them. After a SELECT they still tell of the last write before it.
    changes = sqlite3_changes(db);
    insertedRow = sqlite3_last_insert_rowid(db);
    setLastError(QSqlError());
    setActive(true);
    return true;
}

bool CipherResult::readAhead()
{
    upcoming.clear();
    hasUpcoming = false;
    if (!statement)
        return false;
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
        const int columns = sqlite3_column_count(statement);
        upcoming.reserve(columns);
        for (int i = 0; i < columns; ++i)
            upcoming.append(columnValue(i));
        hasUpcoming = true;
        return true;
    }
    if (rc != SQLITE_DONE) {
        fail(QStringLiteral("Unable to fetch row"), QSqlError::StatementError, rc, true);
        // Kept for the fetchNext call that would have given the failed row: the rows before it are
        // still handed out.
        pendingError = lastError();
    }
    // Finished (or failed) statements are reset at once so that they no
    // longer keep the database or an attached file busy, nor the values bound.
    sqlite3_reset(statement);
    // hasUpcoming stays false from here, which keeps fetchNext from stepping again: a step after
    // the reset would run the statement anew, with its parameters NULL.
    sqlite3_clear_bindings(statement);
    boundBytes.clear();
    return false;
}

// With two rows, exec leaves row 0 waiting. The first call makes it current and reads row 1, the
// second makes row 1 current and resets the statement, and the third finds nothing waiting, passes
// on a kept error and moves to AfterLastRow.
bool CipherResult::fetchNext()
{
    if (!isActive() || at() == QSql::AfterLastRow)
        return false;
    if (!hasUpcoming) {
        current.clear();
        if (pendingError.isValid())
            setLastError(pendingError);
        setAt(QSql::AfterLastRow);
        return false;
    }
    current = std::move(upcoming);
    readAhead();
    setAt(at() < 0 ? 0 : at() + 1);
    return true;
}

// At row 3, index 3 is already there and index 4 steps on; 2 and 5 return false, though such rows
// may exist.
bool CipherResult::fetch(int index)
{
    if (index == at() && at() >= 0)
        return true;
    if (index == (at() < 0 ? 0 : at() + 1) && at() != QSql::AfterLastRow)
        return fetchNext();
    return false;
}

bool CipherResult::fetchPrevious()
{
    return false;
}

bool CipherResult::fetchFirst()
{
    if (at() == 0)
        return true;
    if (at() == QSql::BeforeFirstRow)
        return fetchNext();
    return false;
}

bool CipherResult::fetchLast()
{
    return false;
}

QVariant CipherResult::columnValue(int index) const
{
    // SQLite types each value, not the column, so two rows of one column may differ in type. The
    // engine's pointers last only until the next step, hence the copies.
    switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
        return qlonglong(sqlite3_column_int64(statement, index));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, index);
    case SQLITE_BLOB: {
        const void* bytes = sqlite3_column_blob(statement, index);
        const int size = sqlite3_column_bytes(statement, index);
        return QByteArray(static_cast<const char*>(bytes), size);
    }
    case SQLITE_NULL:
        return QVariant(QMetaType::fromType<QString>());
    default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
        const int size = sqlite3_column_bytes(statement, index);
        return QString::fromUtf8(text, size);
    }
    }
}

QVariant CipherResult::data(int index)
{
    if (at() < 0 || index < 0 || index >= current.size())
        return {};
    return current.at(index);
}

bool CipherResult::isNull(int index)
{
    return at() < 0 || index < 0 || index >= current.size() || current.at(index).isNull();
}

int CipherResult::size()
{
    return -1;
}

int CipherResult::numRowsAffected()
{
    return changes;
}

QSqlRecord CipherResult::record() const
{
    QSqlRecord columns;
    // The columns are known from prepare on, before a row is read. An expression has no table
    // name, and no type is given because it can change from row to row.
    if (!statement)
        return columns;
    const int count = sqlite3_column_count(statement);
    for (int i = 0; i < count; ++i) {
        const char* table = sqlite3_column_table_name(statement, i);
        columns.append(QSqlField(QString::fromUtf8(sqlite3_column_name(statement, i)), QMetaType(),
                                 table ? QString::fromUtf8(table) : QString()));
    }
    return columns;
}

QVariant CipherResult::lastInsertId() const
{
    return isActive() ? QVariant(insertedRow) : QVariant();
}

void CipherResult::detachFromResultSet()
{
    upcoming.clear();
    hasUpcoming = false;
    // The reset frees the locks of a half-read query but keeps the compiled statement for another
    // exec. Its bindings stay as well, so boundBytes is left alone here.
    if (statement)
        sqlite3_reset(statement);
}

} // namespace store
