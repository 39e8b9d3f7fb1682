#pragma once

#include "store/TextRules.h"

#include <QByteArray>
#include <QString>

#include <string_view>

class QSqlDatabase;
struct sqlite3;

namespace store {

// What the reads for the windows keep of a stored text: its first readTextUnits UTF-16 units (a
// character is never split), one unit more than a view shows. A view then cuts exactly where it
// would cut the whole text, and every text the rules take (fewer than shownTextUnits units) comes
// whole. A row written beyond the rules, with megabytes in one text, is read in milliseconds: the
// rest of such a text never leaves the workspace file.
inline constexpr qsizetype readTextUnits = shownTextUnits + 1;

// A text cut as those reads cut it (the text itself when it is no longer).
QString readStart(const QString& text);

// JSON text with every string cut as readStart cuts it, given in pieces of any size: what follows
// a string's kept part up to its closing quote is stepped over (escapes included) and left out,
// everything else is kept as it is. Valid JSON gives valid JSON that reads as the whole text would,
// its strings cut. Outside strings only what plain JSON holds there is taken: a comment or a
// single-quoted string (which could hide a quote from the cut) makes the text unreadable.
class JsonStringCut {
public:
    void feed(std::string_view piece);
    // The cut text, or a null array when the text was not plain JSON or ended inside a string.
    QByteArray take();

private:
    enum class Place { Between, Kept, Dropped };
    void feedBetween(const char*& position, const char* end);
    void feedKept(const char*& position, const char* end);
    void feedDropped(const char*& position, const char* end);

    QByteArray cut;
    Place place = Place::Between;
    qsizetype units = 0;
    // Within a kept escape: its letter is next, or this many of its digits.
    bool escapeLetter = false;
    int escapeDigits = 0;
    // Within a dropped escape: the byte after its backslash is next.
    bool droppedEscape = false;
    bool plain = true;
};

// The SQL condition that a text column (of any table, under any name) needs a bounded read:
// longer in bytes than any text a read keeps whole. It is answered without reading the value.
QString boundedReadCondition(const QString& column);

// The SQL value of the payload of a row of "records" or "history" under `alias` (its rowid under
// the name `rowid`) as a bounded read gives it: the payload itself where it needs none, else the payload read through the
// connection's function shown_json(table,rowid) (NULL where JsonStringCut does not take it). For a
// member or two of a row (an ordering stamp, a status); a projection of many members reads the
// row once with readBoundedColumn.
QString shownPayloadSql(const QString& table, const QString& alias, const QString& rowid = QStringLiteral("rowid"));

// Makes shown_json available on a connection.
bool registerBoundedReads(sqlite3* db);

// One column of one row, a JSON text or a plain text, read through the engine's incremental
// reads in pieces, cut as above (a plain text by readStart): a value of many megabytes is never
// held whole. A null array for a JSON text that JsonStringCut does not take. The table and column
// are the program's own names; throws the engine's error (store::DriverError) when the row
// cannot be read.
QByteArray readBoundedColumn(const QSqlDatabase& connection, const char* table, const char* column, qint64 rowid,
        bool json);

} // namespace store
