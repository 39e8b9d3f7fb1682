#pragma once

#include "store/Store.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// Workspaces with sample content and hand-built archives for the backup tests.
namespace backupfix {

class Workspace {
public:
    Workspace();
    ~Workspace();
    QString dir() const { return folder.path(); }
    QString path(const QString& name) const { return folder.filePath(name); }
    Store& store() { return *opened; }
    void reopen();
    void close();
    // Every content row (folders, records, notes, groups, drafts, metadata), as text.
    QStringList dump();
    // The names in the data folder's "backups" folder.
    QStringList backupFiles() const;

private:
    QTemporaryDir folder;
    std::unique_ptr<Store> opened;
};

QStringList dumpRows(Store& store);

// Two folders (the second out of the statistics), four cases (a two-case group, one with empty
// question and judgment, one with moving lines), three notes (one of three lines) and an
// eight-characters folder, chart and note. Returns the folder ids in creation order.
QStringList seedSample(Store& store);
// The id of the sample's case of that question.
QString caseOf(Store& store, const QString& question);
// A case group of one member, as sync or an older version can leave one (the store itself drops
// a group a member leaves when fewer than two stay): the sample's 问出行 alone in 独组.
void leaveGroupOfOne(Store& store);

QByteArray fileBytes(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

// The uncompressed members of a ".syq" file, by name, read with a checking-free reader of our own.
QMap<QString, QByteArray> unpack(const QString& path);

// One entry of a hand-built ZIP archive, with every field the reader checks under control.
struct ZipEntry {
    QString name;
    QByteArray data;
    quint16 method = 8;
    quint16 flags = 0x0800;
    quint32 externalAttributes = 0;
    quint32 crcXor = 0;
    qint64 declaredSizeDelta = 0;
    int level = -1;  // zlib's compression level of a deflated entry; -1 its default
};

// The local date and time of a ZIP entry's MS-DOS time and date fields (invalid when they hold
// none), and a moment taken down to the two seconds those fields can hold.
QDateTime zipTime(quint16 time, quint16 date);
QDateTime zipTimeFloor(const QDateTime& moment);
// The time and date fields of every local and central header of an archive, decoded.
QList<QDateTime> entryTimes(const QByteArray& archive);

// Members as text: the lines of an NDJSON member, lines joined with their line feeds, a line's
// object and an object's compact line.
QList<QByteArray> lines(const QByteArray& member);
QByteArray joined(const QList<QByteArray>& rows);
QJsonObject object(const QByteArray& line);
QByteArray text(const QJsonObject& value);
// Changes one line of a member, or a one-object member, through its JSON object.
void editLine(QMap<QString, QByteArray>& members, const QString& member, int index,
              const std::function<void(QJsonObject&)>& edit);
void editJson(QMap<QString, QByteArray>& members, const QString& member, const std::function<void(QJsonObject&)>& edit);

QByteArray buildZip(const QList<ZipEntry>& entries, const QByteArray& comment = {}, bool zip64 = false);

// A backup file of one eight-characters folder with `charts` minimal chart records under it, the
// other members empty; written a line at a time with the program's own archive writer, so that
// millions of records cost little memory here.
void writeChartBackup(const QString& path, qint64 charts);
// A backup file of `folders` empty six-line folders ("分类0", "分类1", ... each followed by the
// suffix), the first `ordered` of them named in the settings' folder order from the last to the
// first; written the same way.
void writeFolderBackup(const QString& path, qint64 folders, qint64 ordered, const QString& suffix = {});

// Reads a backup file in a child process of its own, so that the memory measured is the read's:
// what the child held when it began and its peak resident size, in megabytes. Failed when the
// read threw or the child did not report.
struct ChildRead {
    bool succeeded = false;
    double startMb = 0;
    double peakMb = 0;
};
// The read runs with the given number of worker threads (the machine's cores when 0).
ChildRead readInChildProcess(const QString& path, int workers = 0);

// The seven entries of a backup, in writer order, from member bytes; the manifest's "files"
// hashes and byte counts are recomputed for the given members unless keepManifest.
QList<ZipEntry> backupEntries(QMap<QString, QByteArray> members, bool keepManifest = false);

} // namespace backupfix
