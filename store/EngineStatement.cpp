#include "store/EngineStatement.h"

#include "store/AsideStatement.h"

#include <sqlcipher/sqlite3.h>

namespace store {

EngineStatement::EngineStatement(sqlite3* db, const QByteArray& sql)
{
    const int code = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &statement, nullptr);
    if (code != SQLITE_OK) {
        sqlite3_finalize(statement);
        throwEngineError(code);
    }
}

EngineStatement::~EngineStatement()
{
    sqlite3_finalize(statement);
}

void EngineStatement::bindText(int parameter, const QString& text)
{
    sqlite3_reset(statement);
    const QByteArray bytes = text.toUtf8();
    const int code = sqlite3_bind_text64(statement, parameter, bytes.constData(), sqlite3_uint64(bytes.size()),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
    if (code != SQLITE_OK)
        throwEngineError(code);
}

bool EngineStatement::next()
{
    const int code = sqlite3_step(statement);
    if (code != SQLITE_ROW && code != SQLITE_DONE)
        throwEngineError(code);
    return code == SQLITE_ROW;
}

QString EngineStatement::text(int column) const
{
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    QString text = QString::fromUtf8(bytes, sqlite3_column_bytes(statement, column));
    // The decoder keeps room for a character a byte, three times what Chinese text needs: texts
    // read to be kept (a million folder names) keep only their own size.
    text.squeeze();
    return text;
}

QByteArrayView EngineStatement::view(int column) const
{
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return QByteArrayView(data, sqlite3_column_bytes(statement, column));
}

qint64 EngineStatement::integer(int column) const
{
    return sqlite3_column_int64(statement, column);
}

} // namespace store
