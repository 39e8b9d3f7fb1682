/*
 * Supplies the backup tests with workspaces, sample data and archives. Workspace opens a store in
 * a folder of its own, seedSample fills it with fixed content, and dumpRows turns the tables into
 * lines that can be compared. Archives are taken apart by unpack, edited as text or JSON, given a
 * matching manifest by backupEntries and put together by buildZip, which can also write wrong
 * header fields on request. Large backups go through a staging folder and the production archive
 * writer instead, and a child process measures the memory that reading them takes.
 */
#include "BackupFixture.h"

#include "backup/BackupArchive.h"
#include "backup/OrderedSteps.h"
#include "backup/PortableBackup.h"
#include "store/CipherDriver.h"
#include "support/ChildProcess.h"

#include "engine/ChartEngine.h"
#include "support/ProcessStatus.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <zlib.h>

#include <stdexcept>

#include <sys/wait.h>


namespace backupfix {
namespace {

// ZIP numbers are little-endian, so the low byte goes first: 0x0403 becomes 03 04. Bits above the
// lowest 16 are dropped.
void put16(QByteArray& bytes, quint32 value)
{
    bytes.append(char(value & 0xFF));
    bytes.append(char((value >> 8) & 0xFF));
}

// Writes the low half first, so that 0x04034b50 comes out as 50 4B 03 04, the "PK" signature of a
// local header.
void put32(QByteArray& bytes, quint32 value)
{
    put16(bytes, value & 0xFFFF);
    put16(bytes, value >> 16);
}

void put64(QByteArray& bytes, quint64 value)
{
    put32(bytes, quint32(value & 0xFFFFFFFFu));
    put32(bytes, quint32(value >> 32));
}

// Compresses in a single call. The negative window size selects raw deflate without the zlib
// header and checksum, which is the form ZIP entries hold.
QByteArray rawDeflate(const QByteArray& data, int level)
{
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest size the output can reach, so one deflate call with Z_FINISH
    // completes the stream and no loop is needed.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 16, Qt::Uninitialized);
    // zlib declares its input pointer without const, but deflate does not write through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts the buffer from the upper bound down to the bytes that were produced.
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// The counterpart of rawDeflate. `size` must be the exact uncompressed size, since the buffer is
// allocated with it and not trimmed afterwards.
QByteArray rawInflate(const QByteArray& data, qint64 size)
{
    QByteArray out(int(size), Qt::Uninitialized);
    z_stream stream{};
    inflateInit2(&stream, -15);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    return out;
}

// The casts to quint8 matter where char is signed: a byte such as 0xFF would otherwise become -1
// and spill ones into the upper bits.
quint32 read16(const QByteArray& b, qint64 at)
{
    return quint8(b[at]) | (quint8(b[at + 1]) << 8);
}

// read16 returns an unsigned 32-bit value, so shifting the upper half by 16 keeps its top bit
// without a sign.
quint32 read32(const QByteArray& b, qint64 at)
{
    return read16(b, at) | (read16(b, at + 2) << 16);
}

} // namespace

// The drivers are registered before the store is opened for the first time.
Workspace::Workspace()
{
    store::registerWorkspaceDrivers();
    reopen();
}

Workspace::~Workspace() = default;

// The folder stays the same, so the data written earlier is found again. The old store is
// destroyed first, and two stores are never open on the folder at once.
void Workspace::reopen()
{
    opened.reset();
    opened = std::make_unique<Store>(folder.path(), nullptr, QByteArray());
}

// Until reopen() is called there is no store, so dump(), which dereferences it, must not be used
// in between.
void Workspace::close()
{
    opened.reset();
}

QStringList Workspace::dump()
{
    return dumpRows(*opened);
}

// Gives one line for each row, made of the table name and the cells joined by "|". Sorting by the
// first two columns makes dumps comparable regardless of the order in which rows were inserted. A
// table that is not listed here is not watched by the tests.
QStringList dumpRows(Store& store)
{
    QStringList lines;
    for (const char* table : {"folders", "records", "notes", "case_groups", "case_group_members", "drafts", "metadata"}) {
        QSqlQuery rows = store.execute(QStringLiteral("SELECT * FROM %1 ORDER BY 1,2").arg(QLatin1String(table)));
        while (rows.next()) {
            QStringList cells{QLatin1String(table)};
            // NULL gets its own mark because toString() would turn it into an empty text, and a
            // change between the two would go unseen.
            for (int i = 0; i < rows.record().count(); ++i)
                cells.append(rows.isNull(i) ? QStringLiteral("<null>") : rows.value(i).toString());
            lines.append(cells.join(QLatin1Char('|')));
        }
    }
    return lines;
}

// Hidden files are listed too, so a leftover with a leading dot is also noticed. If the folder
// does not exist the list is empty.
QStringList Workspace::backupFiles() const
{
    return QDir(folder.filePath("backups")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Creates two folders with two cases each, one group of two cases, three notes and three bazi
// items, and returns the ids of the two folders. Tests state these numbers outright, for example
// 2, 4, 3, 3 as the counts added to an empty workspace, so a change here has to be carried over to
// them.
QStringList seedSample(Store& store)
{
    const QString work = store.addFolder(QStringLiteral("工作"));
    const QString life = store.addFolder(QStringLiteral("生活"));
    // One folder departs from the default, so that both values of this setting pass through export
    // and import.
    store.setFolderStatisticsIncluded(life, false);
    // Computes a real chart for a fixed time. The charts thus differ by their lines, not by when
    // the test runs.
    auto addCase = [&](const QString& folder, const QString& question, const QList<int>& lines) {
        QJsonArray values;
        for (int value : lines)
            values.append(value);
        const QJsonObject snapshot =
            engine::computeChart(QJsonObject{{"time", "2024-02-10T00:30:00"}, {"lines", values}});
        return store.addRecord(QJsonObject{{"folder", folder}, {"question", question}, {"snapshot", snapshot}}, {}, {},
                               false, {});
    };
    const QString first = addCase(work, QStringLiteral("问事业"), {7, 7, 7, 7, 7, 7});
    const QString second = addCase(work, QStringLiteral("问财运"), {8, 8, 8, 8, 8, 8});
    // The empty question is deliberate: exportConforms expects exactly one case line without a
    // question key.
    const QString empty = addCase(life, QString(), {7, 8, 7, 8, 7, 8});
    const QString moving = addCase(life, QStringLiteral("问出行"), {6, 7, 9, 8, 7, 8});
    // Both cases are in the same folder. Their lines in the export then carry equal caseGroup
    // objects.
    store.joinGroup(second, first, false, QStringLiteral("事业组"));
    // The line feeds inside this note must be escaped in the export, where each record takes one
    // line; a raw one would split the record.
    store.saveNote(first, QStringLiteral("第一行\n第二行\n第三行"), {});
    store.saveNote(second, QStringLiteral("应在秋后"), {});
    store.saveNote(moving, QStringLiteral("路上平安"), {});
    // This case is needed only in the store, so its id is not used.
    Q_UNUSED(empty);
    // Fixed ids, unlike those the store returns for folders and cases. Their first digits 1, 2 and
    // 3 put folder, chart and note in ascending order.
    const QString baziFolder = QStringLiteral("1b9d6bcd-bbfd-1b2d-9b5d-ab8dfbbd4bed");
    const QString baziChart = QStringLiteral("2b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed");
    const QString baziNote = QStringLiteral("3b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed");
    // Wraps the data in the fields common to the three kinds. The parent is null for the folder,
    // the folder for the chart and the chart for the note, which makes a chain of three.
    auto item = [](const QString& id, const char* kind, const QJsonValue& parent, const QJsonObject& data) {
        return QJsonObject{{"id", id},          {"kind", kind},           {"parentId", parent},
                           {"data", data},      {"schemaVersion", 1},     {"createdAt", 1700000000000.0},
                           {"updatedAt", 1700000000000.0}};
    };
    const QList<QJsonObject> items{
        item(baziFolder, "folder", QJsonValue::Null, QJsonObject{{"name", "命例"}}),
        item(baziChart, "chart", baziFolder,
             QJsonDocument::fromJson(R"({"snapshot":{"schemaVersion":1,"engineVersion":"1.0.0","ruleVersion":"bazi-cn-v1",
                 "calendarVersion":"calendar-1.5.0","timeDataVersion":"iana-2025c","solarVersion":"noaa-meeus-eot-v1",
                 "pillars":[{"name":"甲子"},{"name":"丙寅"},{"name":"戊辰"},{"name":"庚申"}],
                 "extra":{"神煞关系版本":"bazi-annotations-v4"}}})")
                 .object()),
        item(baziNote, "note", baziChart, QJsonObject{{"text", "记"}}),
    };
    // The three rows go in as one transaction, so a failed insert does not leave a chart without
    // its folder.
    store.transact(
        [&] {
            // The items are stored as compact JSON in the metadata table, under a key made of the
            // member name and the item's id.
            for (const QJsonObject& value : items)
                store.execute("INSERT INTO metadata VALUES(?,?)",
                              {"portable.bazi.ndjson." + value.value("id").toString(),
                               QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact))});
        },
        false);
    // The first id is the folder with the grouped cases; fullDisks takes a record from it.
    return {work, life};
}

// Looks a case up by the question inside its JSON payload and returns an empty string if there is
// none. In the sample the questions differ, so they serve as names for the cases.
QString caseOf(Store& store, const QString& question)
{
    QSqlQuery row = store.execute("SELECT id FROM records WHERE json_extract(payload,'$.question')=?", {question});
    return row.next() ? row.value(0).toString() : QString();
}

// Expects the sample to be present. The rows are inserted directly because joinGroup takes two
// cases and so does not lead to a group with a single member.
void leaveGroupOfOne(Store& store)
{
    QSqlQuery row = store.execute("SELECT folder FROM records WHERE json_extract(payload,'$.question')='问出行'");
    row.next();
    const QString folder = row.value(0).toString();
    // Ends the SELECT before the inserts, so that no read statement is left open on the tables.
    row.finish();
    const QString group = QStringLiteral("0b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed");
    store.execute("INSERT INTO case_groups VALUES(?,?,'独组','独组','2024-01-01T00:00:00.000Z')", {group, folder});
    store.execute("INSERT INTO case_group_members VALUES(?,?)", {caseOf(store, "问出行"), group});
}

// A file that cannot be opened gives empty bytes, the same as an empty file. Tests that depend on
// the content check its size.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces an existing file completely. A failure throws, so a test does not go on with a missing
// or shortened input.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file");
}

// Walks the local headers from the start of the file without using the central directory. This
// needs the sizes to be in the local headers and the entries to be deflated, as they are in an
// export. The walk ends at the first other signature, normally that of the central directory.
QMap<QString, QByteArray> unpack(const QString& path)
{
    const QByteArray bytes = fileBytes(path);
    QMap<QString, QByteArray> members;
    qint64 at = 0;
    // The fixed part of a local header is 30 bytes; the check keeps the reads below within the
    // file.
    while (at + 30 <= bytes.size() && read32(bytes, at) == 0x04034b50u) {
        const qint64 compressed = read32(bytes, at + 18);
        const qint64 size = read32(bytes, at + 22);
        const qint64 nameLength = read16(bytes, at + 26);
        const qint64 extraLength = read16(bytes, at + 28);
        const QString name = QString::fromUtf8(bytes.mid(at + 30, nameLength));
        // The data begins after the fixed part, the name and the extra field. The extra length is
        // read from this header, since the central directory may hold a different one.
        const qint64 data = at + 30 + nameLength + extraLength;
        members.insert(name, rawInflate(bytes.mid(data, compressed), size));
        at = data + compressed;
    }
    return members;
}

// Drops just the one empty piece that follows the last line feed: "a\nb\n" gives a and b, while
// "a\n\n" keeps an empty second line. An empty member gives an empty list.
QList<QByteArray> lines(const QByteArray& member)
{
    QList<QByteArray> result = member.split('\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

// Puts a line feed after each row, the last included, which makes it the inverse of lines() for a
// member that ends with one.
QByteArray joined(const QList<QByteArray>& rows)
{
    QByteArray text;
    for (const QByteArray& row : rows)
        text += row + '\n';
    return text;
}

// Text that is not a JSON object gives an empty object, and a lookup in it then gives an empty
// value.
QJsonObject object(const QByteArray& line)
{
    return QJsonDocument::fromJson(line).object();
}

// QJsonObject keeps its keys sorted, so the same content always gives the same bytes in compact
// form.
QByteArray text(const QJsonObject& value)
{
    return QJsonDocument(value).toJson(QJsonDocument::Compact);
}

// Parses and rewrites one line and leaves the bytes of the others alone. `index` must exist. The
// manifest no longer fits the member afterwards; backupEntries brings its size and hash up to
// date.
void editLine(QMap<QString, QByteArray>& members, const QString& member, int index,
              const std::function<void(QJsonObject&)>& edit)
{
    QList<QByteArray> rows = lines(members.value(member));
    QJsonObject row = object(rows.at(index));
    edit(row);
    rows[index] = text(row);
    members.insert(member, joined(rows));
}

// The same for a member that is a single JSON object, written back without a line feed at its end.
void editJson(QMap<QString, QByteArray>& members, const QString& member, const std::function<void(QJsonObject&)>& edit)
{
    QJsonObject value = object(members.value(member));
    edit(value);
    members.insert(member, text(value));
}

// Unpacks the DOS form: years since 1980 in the top 7 bits of the date, seconds halved in the low
// 5 bits of the time. Date 0x584A is 2024-02-10 and time 0x43C7 is 08:30:14. A zero date has month
// 0 and gives an invalid QDateTime.
QDateTime zipTime(quint16 time, quint16 date)
{
    const QDate day(1980 + (date >> 9), (date >> 5) & 15, date & 31);
    const QTime clock(time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return day.isValid() && clock.isValid() ? QDateTime(day, clock) : QDateTime();
}

// Rounds down to what a ZIP entry can express: 08:30:15.700 becomes 08:30:14. The integer division
// drops the odd second, and the milliseconds are left out.
QDateTime zipTimeFloor(const QDateTime& moment)
{
    const QTime clock = moment.time();
    return QDateTime(moment.date(), QTime(clock.hour(), clock.minute(), clock.second() / 2 * 2));
}

// Returns two times for each entry, from its local header and then from its central one. The end
// record is taken to be the last 22 bytes, so the archive must have no comment, and its counts and
// offsets must be real values, not ZIP64 placeholders.
QList<QDateTime> entryTimes(const QByteArray& archive)
{
    const qint64 end = archive.size() - 22;
    qint64 at = read32(archive, end + 16);
    QList<QDateTime> times;
    for (quint32 i = 0; i < read16(archive, end + 10); ++i) {
        // Offset 42 of a central entry holds the position of its local header.
        const qint64 local = read32(archive, at + 42);
        times.append(zipTime(quint16(read16(archive, local + 10)), quint16(read16(archive, local + 12))));
        times.append(zipTime(quint16(read16(archive, at + 12)), quint16(read16(archive, at + 14))));
        // A central entry has 46 fixed bytes, followed by name, extra field and comment of varying
        // length.
        at += 46 + read16(archive, at + 28) + read16(archive, at + 30) + read16(archive, at + 32);
    }
    return times;
}

// Writes local headers and data into `archive` while collecting the central entries in
// `directory`, which is appended at the end. Method, flags, CRC and size come out the same in both
// headers, even when an entry asks for wrong ones, so a reader cannot find the fault by comparing
// the two.
QByteArray buildZip(const QList<ZipEntry>& entries, const QByteArray& comment, bool zip64)
{
    QByteArray archive;
    QByteArray directory;
    for (const ZipEntry& entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        // Method 8 alone compresses. Any other number is just written into the headers, with the
        // data stored as it is.
        const QByteArray stored = entry.method == 8 ? rawDeflate(entry.data, entry.level) : entry.data;
        // The checksum covers the uncompressed data. XOR with 0 leaves it right, and XOR with 1
        // flips its lowest bit.
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(entry.data.constData()), uInt(entry.data.size())))
                            ^ entry.crcXor;
        const quint32 size = quint32(entry.data.size() + entry.declaredSizeDelta);
        // Taken before the header is appended, since the central entry must point to the start of
        // the local header.
        const quint32 offset = quint32(archive.size());
        put32(archive, 0x04034b50u);
        put16(archive, 20);
        put16(archive, entry.flags);
        put16(archive, entry.method);
        // Time and date, two bytes each, are written as zero together.
        put32(archive, 0);
        put32(archive, crc);
        put32(archive, quint32(stored.size()));
        put32(archive, size);
        put16(archive, quint32(name.size()));
        put16(archive, 0);
        archive.append(name);
        archive.append(stored);
        // The ZIP64 field has id 1 and a length of 24, for three 8-byte values. Their order is
        // fixed: uncompressed size, compressed size, offset. It is added to the central entry
        // only; the local header keeps real 32-bit sizes.
        QByteArray extra;
        if (zip64) {
            put16(extra, 1);
            put16(extra, 24);
            put64(extra, size);
            put64(extra, quint64(stored.size()));
            put64(extra, offset);
        }
        put32(directory, 0x02014b50u);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, entry.flags);
        put16(directory, entry.method);
        put32(directory, 0);
        put32(directory, crc);
        // 0xFFFFFFFF tells the reader that the value is in the ZIP64 field.
        put32(directory, zip64 ? 0xFFFFFFFFu : quint32(stored.size()));
        put32(directory, zip64 ? 0xFFFFFFFFu : size);
        put16(directory, quint32(name.size()));
        put16(directory, quint32(extra.size()));
        // Comment length, disk number and internal attributes, all zero.
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // For entries made on Unix the upper 16 bits hold the file mode, so 0120777 shifted by 16
        // marks a symbolic link.
        put32(directory, entry.externalAttributes);
        put32(directory, zip64 ? 0xFFFFFFFFu : offset);
        directory.append(name);
        directory.append(extra);
    }
    const quint32 directoryOffset = quint32(archive.size());
    archive.append(directory);
    if (zip64) {
        const quint64 recordOffset = quint64(archive.size());
        put32(archive, 0x06064b50u);
        // The size counts what follows this field: 2 + 2 + 4 + 4 bytes and four values of 8 make
        // 44.
        put64(archive, 44);
        put16(archive, 45);
        put16(archive, 45);
        put32(archive, 0);
        put32(archive, 0);
        put64(archive, quint64(entries.size()));
        put64(archive, quint64(entries.size()));
        put64(archive, quint64(directory.size()));
        put64(archive, directoryOffset);
        // The locator stands directly before the end record and gives the position of the ZIP64
        // record, which a reader working from the end could not find otherwise.
        put32(archive, 0x07064b50u);
        put32(archive, 0);
        put64(archive, recordOffset);
        put32(archive, 1);
    }
    put32(archive, 0x06054b50u);
    put16(archive, 0);
    put16(archive, 0);
    // In ZIP64 form the counts, size and offset are placeholders too, so the reader has to follow
    // the locator.
    put16(archive, zip64 ? 0xFFFF : quint32(entries.size()));
    put16(archive, zip64 ? 0xFFFF : quint32(entries.size()));
    put32(archive, zip64 ? 0xFFFFFFFFu : quint32(directory.size()));
    put32(archive, zip64 ? 0xFFFFFFFFu : directoryOffset);
    // The comment length must match the bytes up to the end of the file.
    put16(archive, quint32(comment.size()));
    archive.append(comment);
    return archive;
}

// Takes the members by value, so the caller's map keeps its old manifest. Sizes and hashes are
// recomputed, but the record counts are carried over; a test that adds or removes lines must set
// them itself. With keepManifest the manifest bytes go in untouched.
QList<ZipEntry> backupEntries(QMap<QString, QByteArray> members, bool keepManifest)
{
    if (!keepManifest) {
        QJsonObject manifest = QJsonDocument::fromJson(members.value("manifest.json")).object();
        QJsonObject files = manifest.value("files").toObject();
        // keys() returns a separate list, so replacing values in the object does not disturb the
        // loop.
        for (const QString& name : files.keys()) {
            QJsonObject info = files.value(name).toObject();
            info.insert("bytes", qint64(members.value(name).size()));
            info.insert("sha256",
                        QString::fromLatin1(QCryptographicHash::hash(members.value(name), QCryptographicHash::Sha256).toHex()));
            files.insert(name, info);
        }
        manifest.insert("files", files);
        members.insert("manifest.json", QJsonDocument(manifest).toJson(QJsonDocument::Compact));
    }
    QList<ZipEntry> entries;
    // The order is that of a real export, not the alphabetical one of the map. Members missing
    // from the map are skipped, and names outside this list are ignored.
    for (const char* name : {"manifest.json", "folders.ndjson", "cases.ndjson", "notes.ndjson", "settings.json",
                             "bazi.ndjson", "tarot.ndjson"}) {
        if (members.contains(name))
            entries.append(ZipEntry{QString::fromLatin1(name), members.value(name)});
    }
    return entries;
}

namespace {

// Writes the number as 12 hexadecimal digits with leading zeros, so 255 ends in 0000000000ff.
// Rising numbers give rising ids, as the order of lines in a backup requires.
QByteArray itemId(qint64 number)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(number, 12, 16, QLatin1Char('0')).toLatin1();
}

// Packs a staging folder holding the six members into a backup file, with a manifest that
// counts `records` lines in each member (one for the settings) and lists no chart versions.
void packStaged(const QString& path, const QString& staging, const QMap<QString, qint64>& records)
{
    const QStringList members{"folders.ndjson", "cases.ndjson", "notes.ndjson", "settings.json", "bazi.ndjson", "tarot.ndjson"};
    QJsonObject files;
    for (const QString& member : members) {
        QFile file(staging + "/" + member);
        // Opening a missing member for writing creates it empty, so callers need to write only the
        // members they fill.
        if (!file.exists() && !file.open(QIODevice::WriteOnly))
            throw std::runtime_error("staging");
        file.close();
        // A member not named in `records` counts 0 lines, which fits the empty files created
        // above.
        const qint64 count = member == "settings.json" ? 1 : records.value(member);
        files.insert(member, memberFileInfo(file.fileName(), count));
    }
    QJsonObject contained;
    for (const char* key : {"engineVersions", "ruleProfiles", "calendarRuleVersions", "resultSchemaVersions", "formatterVersions"})
        contained.insert(key, QJsonArray());
    const QJsonObject manifest{{"format", "com.pelorin.backup"},     {"formatVersion", 2},
                               {"schemaVersion", 14},                {"exportedAtUtc", "2024-05-01T08:30:00.000Z"},
                               {"appVersion", "Windows preview"},    {"currentEngineVersion", "1.1.0"},
                               {"containedVersions", contained},     {"files", files}};
    // The manifest is written last because it describes the other members, but it is listed first
    // in the archive.
    writeFile(staging + "/manifest.json", QJsonDocument(manifest).toJson(QJsonDocument::Compact));
    backup::writeArchive(path, staging, QStringList{"manifest.json"} + members);
}

} // namespace

// Writes one folder and `charts` charts below it. The lines go straight to a staging file, so a
// large number of charts does not have to fit in memory.
void writeChartBackup(const QString& path, qint64 charts)
{
    QTemporaryDir staging;
    writeFile(staging.filePath("settings.json"),
              R"({"applicationSettingsIncluded":false,"folderOrder":[],"settingsSchemaVersion":7,)"
              R"("updatedAtUtc":"2024-05-01T08:30:00.000Z"})");
    QFile file(staging.filePath("bazi.ndjson"));
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("staging");
    // The folder takes number 0 and the charts start at 1, so the parent comes first and the ids
    // ascend.
    const QByteArray folder = itemId(0);
    file.write(R"({"createdAt":1,"data":{},"id":")" + folder
               + R"(","kind":"folder","parentId":null,"schemaVersion":1,"updatedAt":1})" "\n");
    // The least chart the import can keep: the versions and the four pillars.
    const QByteArray data = R"({"snapshot":{"calendarVersion":"calendar-1.5.0","engineVersion":"1.0.0",)"
                            R"("pillars":[{"name":"甲子"},{"name":"丙寅"},{"name":"戊辰"},{"name":"庚申"}],)"
                            R"("ruleVersion":"bazi-cn-v1","schemaVersion":1,"solarVersion":"noaa-meeus-eot-v1",)"
                            R"("timeDataVersion":"iana-2025c"}})";
    for (qint64 chart = 1; chart <= charts; ++chart) {
        file.write(R"({"createdAt":1,"data":)" + data + R"(,"id":")" + itemId(chart) + R"(","kind":"chart","parentId":")"
                   + folder + R"(","schemaVersion":2,"updatedAt":1})" "\n");
    }
    // Closing writes out what is still buffered; packStaged then measures the file by its name.
    file.close();
    // One more than the charts, for the folder line.
    packStaged(path, staging.path(), {{"bazi.ndjson", charts + 1}});
}

// Writes `folders` folders and lists the first `ordered` of them in the folder order. `ordered`
// should not exceed `folders`, or the order would name folders that are not in the backup.
// `suffix` lengthens each name.
void writeFolderBackup(const QString& path, qint64 folders, qint64 ordered, const QString& suffix)
{
    QTemporaryDir staging;
    QFile lines(staging.filePath("folders.ndjson"));
    if (!lines.open(QIODevice::WriteOnly))
        throw std::runtime_error("staging");
    // The times start at 2020-01-01T08:00:00Z and go up by one second for each folder. The number
    // in the name keeps the names distinct.
    for (qint64 folder = 0; folder < folders; ++folder) {
        const QByteArray time = QDateTime::fromMSecsSinceEpoch(1577865600000 + folder * 1000, Qt::UTC)
                                    .toString(Qt::ISODateWithMs).toLatin1();
        lines.write(R"({"createdAtUtc":")" + time + R"(","id":")" + itemId(folder)
                    + R"(","includeInStatistics":true,"name":")" + (QStringLiteral("分类%1").arg(folder) + suffix).toUtf8()
                    + R"(","sortMode":"time_desc","updatedAtUtc":")" + time + "\"}\n");
    }
    lines.close();
    // The order runs backwards, so it differs from the order by id: with `ordered` 3 it names
    // folders 2, 1 and 0. With 0 the list is empty.
    QByteArray order;
    for (qint64 folder = ordered - 1; folder >= 0; --folder)
        order += (order.isEmpty() ? "\"" : ",\"") + itemId(folder) + "\"";
    writeFile(staging.filePath("settings.json"),
              R"({"applicationSettingsIncluded":false,"folderOrder":[)" + order
              + R"(],"settingsSchemaVersion":7,"updatedAtUtc":"2024-05-01T08:30:00.000Z"})");
    packStaged(path, staging.path(), {{"folders.ndjson", folders}});
}

namespace {

// The child's routine: reads the backup file given with the number of workers given (0: the
// machine's cores) and reports the resident size it began with and its peak during the read.
// The peak is counted from the read's start: what starting the process took before is not the
// read's.
int readBackupMeasured(const QStringList& arguments)
{
    // Writing 5 to clear_refs makes Linux reset the peak resident size (VmHWM) to the current
    // size. If that fails the child ends with a non-zero status, and the parent counts the run as
    // failed.
    QFile peak("/proc/self/clear_refs");
    if (!peak.open(QIODevice::WriteOnly) || peak.write("5") != 1)
        return 5;
    // QFile buffers the write, so closing is what delivers it to the kernel. It has to happen
    // before the measurement starts.
    peak.close();
    // Set through the returned reference before the read begins, as the read is what uses the
    // workers.
    backup::orderedStepWorkers() = arguments.at(1).toInt();
    const double start = processStatusMb("VmRSS:");
    PortableBackup backup;
    backup.read(arguments.at(0));
    // Two numbers in megabytes separated by a space, the start first; the parent splits the line
    // at that space.
    childprocess::report(QByteArray::number(start) + ' ' + QByteArray::number(processStatusMb("VmHWM:")));
    return 0;
}

} // namespace

// Registers the routine under its own name, which readInChildProcess passes as text. The two must
// be renamed together.
SHIYUAN_TEST_CHILD(readBackupMeasured)

ChildRead readInChildProcess(const QString& path, int workers)
{
    // Under the address sanitizer the child keeps no freed memory back (its quarantine, which
    // catches a use after free, would hold hundreds of megabytes the read gave back), no stack
    // of each allocation and no stack frames moved to the heap (several megabytes a thread, so
    // that the figure grew with the number of workers): what stays of the sanitizer's bookkeeping
    // (its shadow of the memory, a header and padding at each allocation) only adds to the read's
    // figure.
    const QString sanitizer = qEnvironmentVariable("ASAN_OPTIONS")
            + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0:malloc_context_size=0:detect_stack_use_after_return=0";
    childprocess::Child child("readBackupMeasured", {path, QString::number(workers)},
                             {"ASAN_OPTIONS=" + sanitizer});
    // A child that ended without a report gives an empty text, which splits into one piece and so
    // fails the check for two.
    const QList<QByteArray> sizes = child.next().value_or(QByteArray()).split(' ');
    const int status = child.wait();
    ChildRead result;
    // Success needs both figures and a normal exit with status 0. A child ended by a signal does
    // not pass WIFEXITED.
    result.succeeded = sizes.size() == 2 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // value() gives empty bytes for a missing piece, so the sizes are 0 after a failure; look at
    // `succeeded` first.
    result.startMb = sizes.value(0).toDouble();
    result.peakMb = sizes.value(1).toDouble();
    return result;
}

} // namespace backupfix
