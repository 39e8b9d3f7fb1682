/*
 * Turns a WordprocessingML body into the bytes of a .docx, and puts such bytes on disk under a
 * file name that is valid and not yet taken. The body is placed between a fixed opening and
 * closing, and zipped with the styles from the program's resources and constant parts that
 * describe the package. Naming and writing are separate steps: the caller keeps the set of used
 * names across calls and hands the finished bytes to the writer. Failures surface as exceptions
 * carrying text for the user.
 */
#include "library/DocumentPackage.h"

#include "library/ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStorageInfo>

#include <stdexcept>

// Stands outside the namespace because Q_INIT_RESOURCE declares an external function, which would
// otherwise be looked up inside library and fail to link.
static void initDocumentResources()
{
    Q_INIT_RESOURCE(documents);
}

namespace library {

namespace {

// Why a document could not be written into folder, as the user can act on it: the folder is
// gone, it may not be written, or the disk has no room; anything else keeps the general advice.
QString unsavedReason(const QString& folder, qint64 size)
{
    // The folder is named with the platform's own separators, as the user knows it from the file
    // manager.
    const QString shown = QDir::toNativeSeparators(folder);
    if (!QFileInfo(folder).isDir()) {
        return QStringLiteral("无法保存卦例文档：文件夹“%1”不存在，请重新选择保存位置。").arg(shown);
    }
    if (!QFileInfo(folder).isWritable()) {
        return QStringLiteral("无法保存卦例文档：没有写入文件夹“%1”的权限，请重新选择保存位置。").arg(shown);
    }
    // The space the failed write took is free again; what is left still does not hold the
    // document with some room to spare.
    const QStorageInfo disk(folder);
    // The spare room is 1 MiB (1 << 20 bytes): a 5 MiB document is reported as short of space when
    // less than 6 MiB is free. A negative figure means the free space is unknown, and the general
    // text is used then.
    if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < size + (qint64(1) << 20)) {
        return QStringLiteral("无法保存卦例文档：磁盘空间不足，请腾出空间或选择其他位置后重试。");
    }
    return QStringLiteral("无法保存卦例文档，请检查保存位置和磁盘空间后重试。");
}

// Must stay above the constants built from it: globals of one source file are initialised in the
// order they are defined, so a later definition would leave those parts without their XML
// declaration.
const QByteArray declaration = QByteArrayLiteral(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)");

// The two Override entries win over the general xml type for the document and its styles. Their
// part names must match the ZIP entry names in buildDocxPackageFromUtf8, apart from the leading
// slash.
const QByteArray contentTypes = declaration
        + QByteArrayLiteral(R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                            R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                            R"(<Default Extension="xml" ContentType="application/xml"/>)"
                            R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
                            R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
                            R"(</Types>)");

const QByteArray packageRelationships = declaration
        + QByteArrayLiteral(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                            R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
                            R"(</Relationships>)");

// Targets here are relative to the folder of the document part, so "styles.xml" means
// word/styles.xml, while the package's own relationships count from the root.
const QByteArray documentRelationships = declaration
        + QByteArrayLiteral(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                            R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
                            R"(</Relationships>)");

const QByteArray documentOpening = declaration
        + QByteArrayLiteral(R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)");

// The section properties have to be the last element in the body, which is why they belong to the
// closing. Sizes are in twentieths of a point: 1134 / 20 = 56.7 points, or 2 cm.
const QByteArray documentClosing = QByteArrayLiteral(
        R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/>)"
        R"(<w:pgMar w:top="1134" w:right="1134" w:bottom="1134" w:left="1134" w:header="567" w:footer="567" w:gutter="0"/>)"
        R"(</w:sectPr></w:body></w:document>)");

// Covers the control characters up to 0x1F and from 0x7F to 0x9F as well as the punctuation that
// Windows refuses in file names.
bool isForbiddenInName(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'<' || c == U'>' || c == U':' || c == U'"' || c == U'/'
            || c == U'\\' || c == U'|' || c == U'?' || c == U'*';
}

// The longest prefix of whole code points whose UTF-8 form fits in `limit` bytes.
QString utf8Prefix(const QString& text, qsizetype limit)
{
    // bytes counts UTF-8 and end counts UTF-16 units, which is what left() takes. With a limit of
    // 180, sixty Chinese characters of 3 bytes fit exactly; a sixty-first would make 183 and is
    // dropped whole. A character beyond U+FFFF moves end by two, so a surrogate pair is not split.
    qsizetype bytes = 0;
    qsizetype end = 0;
    for (const char32_t c : text.toUcs4()) {
        const qsizetype size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + size > limit) {
            break;
        }
        bytes += size;
        end += c >= 0x10000 ? 2 : 1;
    }
    return text.left(end);
}

} // namespace

QByteArray caseDocumentStyles()
{
    initDocumentResources();
    QFile styles(QStringLiteral(":/documents/case-document-styles.xml"));
    if (!styles.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("无法读取文档样式。");
    }
    return styles.readAll();
}

QByteArray buildDocxPackage(const QString& body)
{
    return buildDocxPackageFromUtf8(body.toUtf8());
}

// The body goes in unescaped, so it must already be well-formed XML using the w: prefix that the
// opening declares.
QByteArray buildDocxPackageFromUtf8(const QByteArray& body)
{
    const QByteArray styles = caseDocumentStyles();
    return buildZipArchive({
            {QStringLiteral("[Content_Types].xml"), contentTypes},
            {QStringLiteral("_rels/.rels"), packageRelationships},
            {QStringLiteral("word/_rels/document.xml.rels"), documentRelationships},
            {QStringLiteral("word/styles.xml"), styles},
            {QStringLiteral("word/document.xml"), documentOpening + body + documentClosing},
    });
}

QString caseDocumentFileName(const QString& wanted, const QString& suffix, QSet<QString>& used)
{
    QString cleaned;
    // Composing first makes an accented letter typed as one character or as two give the same
    // name, so both also meet the same entry in `used`.
    for (const char32_t c : wanted.normalized(QString::NormalizationForm_C).toUcs4()) {
        if (isForbiddenInName(c)) {
            cleaned.append(QLatin1Char('_'));
        } else {
            cleaned.append(QString::fromUcs4(&c, 1));
        }
    }
    // The limit measures the cleaned name alone; an underscore in front, a counter and the suffix
    // come on top of it.
    QString base = utf8Prefix(cleaned.trimmed(), 180);
    static const QRegularExpression trailing(QStringLiteral("[. ]+$"));
    base.remove(trailing);
    if (base.isEmpty()) {
        base = QStringLiteral("未命名分类");
    }
    // Windows reserves these names with an extension too, so "con" and "con.txt" both match and
    // gain an underscore, while "console" does not.
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(?:\\.|$)"),
            QRegularExpression::CaseInsensitiveOption);
    if (reserved.match(base).hasMatch()) {
        base.prepend(QLatin1Char('_'));
    }
    QString candidate = base + QLatin1Char('.') + suffix;
    // With "a_b.docx" already used, the next is "a_b（2）.docx", then "a_b（3）.docx". Names are
    // compared case-folded, since "A_b" and "a_b" are one file where the file system ignores case.
    for (int counter = 2; used.contains(candidate.toCaseFolded()); ++counter) {
        // The three texts go in with a single arg call, so a "%2" inside the name itself is left
        // as it is.
        candidate = QStringLiteral("%1（%2）.%3").arg(base, QString::number(counter), suffix);
    }
    used.insert(candidate.toCaseFolded());
    return candidate;
}

void writeCaseDocumentFile(const QString& path, const QByteArray& bytes)
{
    // Checked before the disk is touched, so an oversized document leaves no trace.
    if (bytes.size() > maxDocumentBytes) {
        throw std::runtime_error("导出文件过大，请减少所选内容后重试。");
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        throw std::runtime_error(unsavedReason(folder, bytes.size()).toStdString());
    }
    // QSaveFile writes to a temporary file beside the target and puts it in place on commit.
    // Without the direct-write fallback, a folder that refuses the temporary file fails the save
    // instead of having the old file overwritten in place.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    // The order matters: commit is reached only when the file opened and every byte was written,
    // so a short write does not replace the old file.
    const bool written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    if (!written) {
        file.cancelWriting();
        throw std::runtime_error(unsavedReason(folder, bytes.size()).toStdString());
    }
}

} // namespace library
