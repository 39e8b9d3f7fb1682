#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

namespace library {

// A minimal .docx around a WordprocessingML body (paragraphs and tables, UTF-16): content types,
// two relationship parts, our styles part and the document, A4 with 2 cm margins. Throws
// std::runtime_error "无法读取文档样式。" when the styles resource is missing, and the ZIP writer's errors.
QByteArray buildDocxPackage(const QString& body);
// The same from a body already in UTF-8.
QByteArray buildDocxPackageFromUtf8(const QByteArray& body);

// The styles part exactly as the packages carry it.
QByteArray caseDocumentStyles();

// A safe and unique file name for a document: NFC, characters no desktop allows become "_", at
// most 180 UTF-8 bytes, no trailing dots or spaces, reserved device names prefixed, and
// "name（n）.suffix" while the case-folded name is already in `used` (which gains the result).
QString caseDocumentFileName(const QString& wanted, const QString& suffix, QSet<QString>& used);

// Replaces the file at `path` with `bytes` in one step; on any failure the old file stays as it
// was. Throws std::runtime_error with the user's text, which names the cause where it is known:
// a folder that does not exist, one that may not be written, a disk without room.
void writeCaseDocumentFile(const QString& path, const QByteArray& bytes);

} // namespace library
