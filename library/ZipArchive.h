#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace library {

// One file of an archive: its path inside the archive ("/" as separator, stored as UTF-8) and its
// uncompressed contents.
struct ZipMember {
    QString name;
    QByteArray data;
};

// The largest member, archive and written file (100 MiB). Keeps every size and offset inside the
// 32-bit fields of the plain ZIP format.
inline constexpr qint64 maxDocumentBytes = 104857600;

// A whole archive in memory, members in list order, each deflated. Every header field is fixed:
// version 20, UTF-8 names, the time of the build as every member's date, no extra field, no data
// descriptor, no ZIP64, no comment.
// Throws std::runtime_error with the user's text.
QByteArray buildZipArchive(const QList<ZipMember>& members);

} // namespace library
