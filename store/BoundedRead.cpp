#include "store/BoundedRead.h"

#include "store/AsideStatement.h"
#include "store/CipherDriver.h"

#include <QSqlDatabase>

#include <algorithm>
#include <memory>
#include <utility>

#include <sqlcipher/sqlite3.h>

namespace store {

namespace {

// The engine reads a value's pages as it is asked for them: pieces of this size keep the memory of
// a read small whatever the value's size.
constexpr int kPieceBytes = 64 * 1024;

bool isContinuationByte(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// UTF-16 units of the character a UTF-8 lead byte starts.
qsizetype unitsOfLead(unsigned char byte)
{
    return byte >= 0xF0 ? 2 : 1;
}

// Bytes of the start of a UTF-8 text that hold its first readTextUnits units (characters whole).
qsizetype plainCutBytes(std::string_view text)
{
    qsizetype units = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (isContinuationByte(byte)) {
            continue;
        }
        if (units >= readTextUnits) {
            return qsizetype(i);
        }
        units += unitsOfLead(byte);
    }
    return qsizetype(text.size());
}

struct BlobClose {
    void operator()(sqlite3_blob* blob) const { sqlite3_blob_close(blob); }
};

} // namespace

QString readStart(const QString& text)
{
    if (text.size() <= readTextUnits) {
        return text;
    }
    // A surrogate pair is kept whole, one unit beyond the bound.
    const qsizetype end = text.at(readTextUnits - 1).isHighSurrogate() ? readTextUnits + 1 : readTextUnits;
    return text.left(end);
}

void JsonStringCut::feed(std::string_view piece)
{
    const char* position = piece.data();
    const char* const end = position + piece.size();
    while (position < end && plain) {
        switch (place) {
        case Place::Between:
            feedBetween(position, end);
            break;
        case Place::Kept:
            feedKept(position, end);
            break;
        case Place::Dropped:
            feedDropped(position, end);
            break;
        }
    }
}

void JsonStringCut::feedBetween(const char*& position, const char* end)
{
    const char* stop = position;
    while (stop < end && *stop != '"' && *stop != '/' && *stop != '\'') {
        ++stop;
    }
    cut.append(position, stop - position);
    position = stop;
    if (stop == end) {
        return;
    }
    if (*stop != '"') {
        plain = false;
        return;
    }
    cut.append('"');
    ++position;
    place = Place::Kept;
    units = 0;
}

void JsonStringCut::feedKept(const char*& position, const char* end)
{
    while (position < end) {
        const auto byte = static_cast<unsigned char>(*position);
        if (escapeLetter) {
            escapeLetter = false;
            escapeDigits = byte == 'u' ? 4 : byte == 'x' ? 2 : 0;
        } else if (escapeDigits > 0) {
            --escapeDigits;
        } else if (byte == '"') {
            cut.append('"');
            ++position;
            place = Place::Between;
            return;
        } else if (!isContinuationByte(byte)) {
            if (units >= readTextUnits) {
                place = Place::Dropped;
                return;
            }
            units += unitsOfLead(byte);
            escapeLetter = byte == '\\';
        }
        cut.append(char(byte));
        ++position;
    }
}

void JsonStringCut::feedDropped(const char*& position, const char* end)
{
    while (position < end) {
        if (droppedEscape) {
            droppedEscape = false;
            ++position;
            continue;
        }
        const char* stop = position;
        while (stop < end && *stop != '"' && *stop != '\\') {
            ++stop;
        }
        position = stop;
        if (stop == end) {
            return;
        }
        ++position;
        if (*stop == '\\') {
            droppedEscape = true;
            continue;
        }
        cut.append('"');
        place = Place::Between;
        return;
    }
}

QByteArray JsonStringCut::take()
{
    if (!plain || place != Place::Between) {
        return {};
    }
    return std::move(cut);
}

QString boundedReadCondition(const QString& column)
{
    // A value of no more bytes than a read keeps units holds no longer text.
    return QStringLiteral("octet_length(%1)>%2").arg(column).arg(readTextUnits);
}

QString shownPayloadSql(const QString& table, const QString& alias, const QString& rowid)
{
    const QString payload = alias + QStringLiteral(".payload");
    return QStringLiteral("CASE WHEN %1 THEN shown_json('%2',%3.%4) ELSE %5 END")
            .arg(boundedReadCondition(payload), table, alias, rowid, payload);
}

namespace {

// The bounded read of one column, or the engine's result code of what failed.
int readBounded(sqlite3* db, const char* table, const char* column, qint64 rowid, bool json, QByteArray& text)
{
    sqlite3_blob* opened = nullptr;
    const int code = sqlite3_blob_open(db, "main", table, column, rowid, 0, &opened);
    const std::unique_ptr<sqlite3_blob, BlobClose> blob(opened);
    if (code != SQLITE_OK) {
        return code;
    }
    const int size = sqlite3_blob_bytes(blob.get());
    QByteArray piece(std::min(size, kPieceBytes), Qt::Uninitialized);
    if (!json) {
        // Three bytes a unit at most: this much holds the kept start of any text.
        const int wanted = int(std::min<qsizetype>(size, 3 * readTextUnits + 4));
        piece.resize(wanted);
        const int read = sqlite3_blob_read(blob.get(), piece.data(), wanted, 0);
        if (read != SQLITE_OK) {
            return read;
        }
        piece.truncate(plainCutBytes(std::string_view(piece.constData(), size_t(piece.size()))));
        text = piece;
        return SQLITE_OK;
    }
    JsonStringCut cut;
    for (int offset = 0; offset < size; offset += kPieceBytes) {
        const int length = std::min(kPieceBytes, size - offset);
        const int read = sqlite3_blob_read(blob.get(), piece.data(), length, offset);
        if (read != SQLITE_OK) {
            return read;
        }
        cut.feed(std::string_view(piece.constData(), size_t(length)));
    }
    text = cut.take();
    return SQLITE_OK;
}

// The payload shown_json read last on a connection, with what tells whether its row may have
// changed since: a query naming the shown payload in several columns (the statistics read five
// members of each case) reads a row of megabytes once rather than once a column. The engine calls
// a function under the connection's own lock, so one connection's calls never overlap.
struct LastShown {
    QByteArray table;
    qint64 rowid = -1;
    sqlite3_int64 changes = -1;
    unsigned int dataVersion = 0;
    QByteArray text;
};

// What changes whenever a row may have: this connection's writes, and commits of any connection.
std::pair<sqlite3_int64, unsigned int> changeMarks(sqlite3* db)
{
    unsigned int version = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) {
        // Without a version the read is never taken again.
        return {-1, 0};
    }
    return {sqlite3_total_changes64(db), version};
}

void shownJsonFunction(sqlite3_context* context, int, sqlite3_value** arguments)
{
    const auto* table = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    // Only the payloads of the program's own tables: the name goes to the engine as it is.
    if (table == nullptr || (qstrcmp(table, "records") != 0 && qstrcmp(table, "history") != 0)) {
        sqlite3_result_error(context, "shown_json: no such payload", -1);
        return;
    }
    sqlite3* db = sqlite3_context_db_handle(context);
    auto* last = static_cast<LastShown*>(sqlite3_user_data(context));
    const qint64 rowid = sqlite3_value_int64(arguments[1]);
    const auto [changes, version] = changeMarks(db);
    const bool again = changes >= 0 && last->table == table && last->rowid == rowid && last->changes == changes
            && last->dataVersion == version;
    if (!again) {
        QByteArray text;
        const int code = readBounded(db, table, "payload", rowid, true, text);
        if (code != SQLITE_OK) {
            last->rowid = -1;
            sqlite3_result_error_code(context, code);
            return;
        }
        *last = LastShown{QByteArray(table), rowid, changes, version, text};
    }
    if (last->text.isNull()) {
        sqlite3_result_null(context);
    } else {
        sqlite3_result_text64(context, last->text.constData(), sqlite3_uint64(last->text.size()), SQLITE_TRANSIENT,
                SQLITE_UTF8);
    }
}

void forgetLastShown(void* last)
{
    delete static_cast<LastShown*>(last);
}

} // namespace

QByteArray readBoundedColumn(const QSqlDatabase& connection, const char* table, const char* column, qint64 rowid,
        bool json)
{
    QByteArray text;
    sqlite3* db = engineOf(connection);
    // The pieces are one read: a write of the connection beside the caller
    // (runWithEngineOffThread) would end the read between two of them when it changes the row
    // (the engine's lock is recursive, and a connection without one has nothing beside it).
    sqlite3_mutex* lock = sqlite3_db_mutex(db);
    sqlite3_mutex_enter(lock);
    const int code = readBounded(db, table, column, rowid, json, text);
    sqlite3_mutex_leave(lock);
    if (code != SQLITE_OK) {
        throwEngineError(code);
    }
    return text;
}

bool registerBoundedReads(sqlite3* db)
{
    return db != nullptr
            // The engine owns the function's memory from here, failure included.
            && sqlite3_create_function_v2(db, "shown_json", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                       std::make_unique<LastShown>().release(), shownJsonFunction, nullptr, nullptr, forgetLastShown)
            == SQLITE_OK;
}

} // namespace store
