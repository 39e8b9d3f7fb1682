/*
 * Private files hold one JSON object, either as plain text or inside a keyed database that stores
 * the content in numbered chunks beside a header with its length and SHA-256 digest. Reading
 * accepts both forms and remembers which one it found. Protecting converts a plain file: the
 * container is built in a temporary directory, read back and compared, and only then put in place
 * of the original. A failure before that last commit leaves the original file as it was.
 */
#include "store/PrivateFile.h"
#include "platform/PathEntries.h"

#include "store/ScopedConnection.h"
#include "store/StoredJson.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlError>
#include <QTemporaryDir>

namespace store {

namespace {

constexpr qint64 plainProbeSize = 1024;

// Peeking does not move the read position, so the later readAll still starts at the first byte.
bool startsAsPlainJson(QFile& file)
{
    return file.peek(plainProbeSize).trimmed().startsWith('{');
}

bool isJsonObjectText(const QByteArray& content)
{
    // A parse error becomes false here because the caller may still try the file as a container.
    try {
        parseJsonObject(content, protectionFailureMessage);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QByteArray sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray readContainer(const QString& path, const QByteArray& key)
{
    ScopedConnection container(openProtectedDatabase(path, key, true));
    checkDatabaseIntegrity(container.db);
    qint64 length = 0;
    QString digest;
    {
        QSqlQuery header = executeOn(container.db, QStringLiteral("SELECT version,length,digest FROM private_file"));
        if (!header.next() || header.value(0).toLongLong() != 1 || header.isNull(1) || header.isNull(2))
            throwProtectionFailure();
        bool ok = false;
        length = header.value(1).toLongLong(&ok);
        digest = header.value(2).toString();
        // The second next() must find nothing, as the header is exactly one row, and lastError
        // tells a real end from a failed step. The length is bounded before any chunk is
        // collected.
        if (!ok || length < 0 || length > privateFileLimit || header.next() || header.lastError().isValid())
            throwProtectionFailure();
    }
    QByteArray content;
    QSqlQuery chunks = executeOn(container.db, QStringLiteral("SELECT sequence,data FROM chunks ORDER BY sequence"));
    qint64 expected = 0;
    // Sequences must run 0, 1, 2 without gaps: if 1 is missing, 2 meets an expected 1 and is
    // refused. The size is tested before appending, so content never grows past the declared
    // length.
    while (chunks.next()) {
        const QByteArray data = chunks.value(1).toByteArray();
        if (chunks.value(0).toLongLong() != expected || data.isEmpty() || data.size() > privateChunkSize
            || content.size() + data.size() > length)
            throwProtectionFailure();
        content.append(data);
        ++expected;
    }
    // next() also returns false on an error, so lastError is checked before the length and digest
    // are compared.
    if (chunks.lastError().isValid() || content.size() != length || sha256Hex(content) != digest.toLatin1())
        throwProtectionFailure();
    return content;
}

void writeContainer(const QString& path, const QByteArray& key, const QByteArray& content)
{
    ScopedConnection container(openProtectedDatabase(path, key, false));
    QSqlDatabase& db = container.db;
    executeOn(db, QStringLiteral("PRAGMA journal_mode=DELETE"));
    executeOn(db, QStringLiteral("PRAGMA synchronous=FULL"));
    executeOn(db, QStringLiteral("BEGIN"));
    executeOn(db, QStringLiteral("CREATE TABLE private_file(version INTEGER,length INTEGER,digest TEXT)"));
    executeOn(db, QStringLiteral("CREATE TABLE chunks(sequence INTEGER PRIMARY KEY,data BLOB NOT NULL)"));
    // Content one byte longer than two chunks gives sequences 0, 1 and 2, the last holding a
    // single byte because mid() stops at the end.
    for (qint64 offset = 0, sequence = 0; offset < content.size(); offset += privateChunkSize, ++sequence) {
        executeOn(db, QStringLiteral("INSERT INTO chunks VALUES(?,?)"),
                  {sequence, content.mid(offset, privateChunkSize)});
    }
    executeOn(db, QStringLiteral("INSERT INTO private_file VALUES(1,?,?)"),
              {qint64(content.size()), QString::fromLatin1(sha256Hex(content))});
    executeOn(db, QStringLiteral("COMMIT"));
}

void replaceWithFile(const QString& path, const QString& replacement)
{
    QFile in(replacement);
    QSaveFile out(path);
    // Without the fallback, open() fails where no temporary file can be made, instead of
    // overwriting the target in place.
    out.setDirectWriteFallback(false);
    // Permissions are narrowed to the owner before any content is written.
    if (!platform::openRegularFile(in, QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)
        || !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throwProtectionFailure();
    while (!in.atEnd()) {
        const QByteArray piece = in.read(privateChunkSize);
        // An empty piece before the end means the read failed; without this test the loop might
        // never finish.
        if (piece.isEmpty() || out.write(piece) != piece.size())
            throwProtectionFailure();
    }
    if (!out.commit())
        throwProtectionFailure();
}

} // namespace

namespace {

struct PrivateContent {
    QByteArray text;
    bool plain = false;
};

// A container begins with its random salt, which now and then looks like the
// start of JSON text; such a file is plain only if it reads as a JSON object.
PrivateContent readPrivateContent(const QString& path, const QByteArray& key)
{
    refuseLinkedPath(path);
    QFile file(path);
    if (!platform::openRegularFile(file, QIODevice::ReadOnly))
        throwProtectionFailure();
    // Without a key only the plain form can be read. With one, a file that starts like JSON but
    // does not parse falls through to the container path.
    if (startsAsPlainJson(file) || key.isEmpty()) {
        if (file.size() > privateFileLimit)
            throwProtectionFailure();
        QByteArray content = file.readAll();
        if (content.size() != file.size())
            throwProtectionFailure();
        if (isJsonObjectText(content))
            return {content, true};
        if (key.isEmpty())
            throwProtectionFailure();
    }
    file.close();
    QByteArray content = readContainer(path, key);
    // A private file always holds one JSON object.
    parseJsonObject(content, protectionFailureMessage);
    return {content, false};
}

} // namespace

QByteArray readPrivateFile(const QString& path, const QByteArray& key)
{
    return readPrivateContent(path, key).text;
}

void protectPrivateFile(const QString& path, const QByteArray& key)
{
    // This refuses an empty key too, which readPrivateContent would accept for a plain file.
    if (key.size() != 32)
        throwProtectionFailure();
    const PrivateContent read = readPrivateContent(path, key);
    // A file already in container form stays untouched, so repeating the call is harmless.
    if (!read.plain)
        return;
    const QByteArray& content = read.text;
    // The directory sits beside the target and is removed on leaving the function, including by an
    // exception.
    QTemporaryDir work(QFileInfo(path).absolutePath() + QStringLiteral("/.protect-XXXXXX"));
    if (!work.isValid())
        throwProtectionFailure();
    const QString container = work.filePath(QStringLiteral("container"));
    writeContainer(container, key, content);
    // Reading back repeats the integrity, length and digest checks with the same key before the
    // original is replaced.
    if (readPrivateFile(container, key) != content)
        throwProtectionFailure();
    replaceWithFile(path, container);
}

} // namespace store
