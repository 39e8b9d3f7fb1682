#pragma once

#include "store/StagingFolder.h"

#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

struct BackupProgress;

// One ".syq" backup being assembled or just read: a staging folder with one file per member
// (NDJSON members one compact record per line, "settings.json" one object), the settings object,
// the record counts and the schema version. Reading checks the archive, the manifest and every
// record before anything reaches the workspace. Failures of its own throw std::runtime_error
// with the backup error; errors of the record checks pass through with their own text.
class PortableBackup {
public:
    PortableBackup();
    PortableBackup(const PortableBackup&) = delete;
    PortableBackup& operator=(const PortableBackup&) = delete;

    bool includesLibrary = true;
    bool includesBazi = true;
    bool includesTarot = true;
    QJsonObject settings;
    QMap<QString, qint64> recordCounts;
    QStringList members;
    int schemaVersion = 14;
    // The schema version whose line lengths the members keep when it is older than the backup's
    // own: for a part cut out of an older backup, that backup's (a case line of up to 2 MiB in
    // schema 12).
    int lineSchemaVersion = 14;
    store::StagingFolder staging;
    // Counted per record read, when set; a cancel there stops the current operation.
    BackupProgress* progress = nullptr;
    // The manifest's "containedVersions" as the last validation found them.
    QJsonObject containedVersions;
    // When set, a validation hands each record it checked to this, member by member in file
    // order, on the thread that validates: what a reader needs of the records is then taken on
    // the way, not read again.
    std::function<void(const QString& member, const QJsonObject& record)> checkedRecords;
    // Whether every line the members hold passed its record's own check, apart from those under
    // exportFaults: set by the export on what it made, and by a cut on the part. A part cut out of
    // such a backup, or of a validated one, keeps the lines as they are, and its validation checks
    // the rules across records and the settings only. Adding a line clears it.
    bool recordsChecked = false;
    // What an export that went on past its faults could not write, in the order found: the folder
    // id whose choice brings the record (the member name for eight-characters and tarot records)
    // and the message naming the record. selected() refuses a part that would hold one.
    QList<std::pair<QString, QString>> exportFaults;

    // Fills a fresh object from a file. Whatever fails without a user's text of its own (an
    // allocation failure, a standard library exception) throws the backup error.
    void read(const QString& path);
    // Checks every record, the rules across members and the settings; recounts recordCounts.
    void validate();
    // validate() unless nothing changed since the last successful one.
    void ensureValid();
    // Writes the backup as a ".syq" file; the path is registered as a user export once written.
    // Refuses first, as requireWritable() does, what the read would refuse.
    void write(const QString& path);
    // Throws std::runtime_error with the user's text when the backup, written as it stands, would
    // pass one of the read's limits (backup/BackupLimits.h): the settings beside the folder order
    // over 128 KiB ("应用设置超过备份能容纳的 128 KiB…取消勾选“应用设置”后再导出。"), the
    // members and manifest unpacked over 768 MiB ("所选资料解压后约 N MiB，超过备份能容纳的
    // 768 MiB…分几次导出。"), the manifest over 64 KiB, or a line longer than the version written.
    // The export calls it on the chosen part before the file is chosen; write() calls it again.
    void requireWritable() const;
    // A new, validated backup of the chosen folders (with their cases and notes) and kinds.
    std::unique_ptr<PortableBackup> selected(const QSet<QString>& folderIds, bool includeBazi,
                                             bool includeApplicationSettings, bool includeTarot) const;
    // The same with the folders chosen by a test of their ids, which runs on worker threads
    // (a backup may hold millions of folders); anyFolder tells whether it keeps any.
    std::unique_ptr<PortableBackup> selected(const std::function<bool(QStringView folderId)>& folderChosen,
                                             bool anyFolder, bool includeBazi, bool includeApplicationSettings,
                                             bool includeTarot) const;
    // Adds one record at the end of an NDJSON member (cases and eight-characters charts compacted).
    void append(const QString& member, const QJsonObject& record);
    // Calls back once per record of a member in file order (cases expanded); nothing for a member
    // the backup does not hold.
    void forEach(const QString& member, const std::function<void(QJsonObject)>& callback) const;
    // One line of a member on its way through forEachLine: its text as read, and what the work
    // made of it on a worker thread.
    struct Line {
        QByteArray text;     // as read, line end removed
        QJsonObject record;  // the line decoded
        QByteArray bytes;    // the text to write out again
        QString payload;     // the companion's line; a case's workspace payload text
        QString key;         // a case's title sort key
        bool keep = true;    // whether a selection keeps the record
        bool ready = false;  // whether the payload came ready from the check
        // Whether the line this program writes of the record is longer than a line of the
        // version it writes (an older version's line held more).
        bool beyondWrittenLine = false;
    };
    // Calls take once per line of a member in file order, on the calling thread, after work (pure,
    // run on worker threads) handled the line. Reading faults are thrown once the lines of every
    // earlier group of `group` lines are taken; a fault of work at its line's turn. With a
    // companion file, each line's payload is the companion's line of the same number.
    void forEachLine(const QString& member, qsizetype group, const std::function<void(Line&)>& work,
                     const std::function<void(Line&)>& take, const QString& companion = {}) const;
    // A file whose lines hold, line for line of "cases.ndjson", the payload text an import stores
    // for the case (storedCasePayload; empty where that failed), as the last validation left
    // them; empty when the backup changed since or that validation did not read the cases.
    QString preparedCasesPath() const;
    // Adds a line already in its stored form (a compacted case, say) at the end of a member.
    void appendLine(const QString& member, const QJsonObject& line);

    // The checks of validate(), run while one member is being written: its records come in as
    // they are written (each exactly what its line reads back as, and already checked on its own)
    // instead of being read back. The members listed before it are checked at once; the others and
    // the rules across members by finish(), after which the backup counts as validated.
    class Checking {
    public:
        Checking(PortableBackup& backup, const QString& member);
        ~Checking();
        Checking(const Checking&) = delete;
        Checking& operator=(const Checking&) = delete;
        void add(const QJsonObject& record);
        void finish();

    private:
        struct State;
        void checkMember(const QString& name);

        PortableBackup& backup;
        const QString member;
        std::unique_ptr<State> state;
    };

    // Keeps one member open for adding many lines already written out (compact JSON, no line end).
    // Lines may stay buffered until finish(), which writes them out; a failed write throws the
    // staging folder's write error.
    class Appender {
    public:
        Appender(PortableBackup& backup, const QString& member);
        void add(const QByteArray& bytes);
        void finish();

    private:
        QFile file;
    };

    // One line as its record: parsed, its record format checked, a case expanded.
    QJsonObject decodeLine(const QString& member, const QByteArray& line) const;
    // The line as read and checked against the schema version, not yet expanded.
    QJsonObject readLine(const QByteArray& line) const;
    // Whether a line of this text (without its line end) is within the member's length limit.
    bool fitsLine(const QString& member, const QByteArray& text) const;
    // The same for the schema version this program writes.
    static bool fitsWrittenLine(const QString& member, const QByteArray& text);

    QString entryPath(const QString& name) const;

private:
    void readFile(const QString& path);
    // The schema version whose line lengths the members' lines keep.
    int linesVersion() const;
    // The manifest write() makes with these "files" entries.
    QJsonObject manifestOf(const QJsonObject& files) const;
    // Calls back with each raw line of a member (line end removed), checking its length.
    void readLines(const QString& member, const std::function<void(QByteArray)>& callback) const;
    // Whether nothing changed since the last successful validation.
    bool stillValid() const;

    bool validated = false;
    bool casesPrepared = false;
    QJsonObject validatedSettings;
    QStringList validatedMembers;
};

// The settings keys only settings version 5 may hold: an import leaves them out of what it
// stores and an export out of what it writes, as a backup of a later version may not hold them.
const QStringList& retiredSettingsKeys();
// The settings without those keys.
QJsonObject withoutRetiredSettings(QJsonObject settings);

// The "files" entry of one member file: {"bytes", "sha256", "records"}. With progress, each
// chunk hashed counts and a cancel stops it.
QJsonObject memberFileInfo(const QString& path, qint64 records, BackupProgress* progress = nullptr);
// Folds the five version keys of one (expanded) case into the "containedVersions" accumulator.
void collectContainedVersions(QJsonObject& accumulator, const QJsonObject& record);
