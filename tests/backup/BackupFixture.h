#pragma once

#include "store/Store.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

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
};

QByteArray buildZip(const QList<ZipEntry>& entries, const QByteArray& comment = {}, bool zip64 = false);

// The seven entries of a backup, in writer order, from member bytes; the manifest's "files"
// hashes and byte counts are recomputed for the given members unless keepManifest.
QList<ZipEntry> backupEntries(QMap<QString, QByteArray> members, bool keepManifest = false);

} // namespace backupfix
