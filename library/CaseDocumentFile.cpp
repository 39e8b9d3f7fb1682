/*
 * Turns the collected categories into the bytes of one file, either a bare document or a ZIP of
 * several.
 */
#include "library/CaseDocumentFile.h"

#include "library/DocumentPackage.h"
#include "library/ZipArchive.h"

#include <QSet>

#include <stdexcept>

namespace library {

QByteArray buildCaseDocumentFile(const QList<CaseDocumentCategory>& categories, const CaseDocumentOptions& options)
{
    if (categories.isEmpty()) {
        throw std::runtime_error("请选择要导出的分类。");
    }
    const QString suffix = options.word ? QStringLiteral("docx") : QStringLiteral("txt");
    // Shared by all the naming calls, so that categories with the same name get different file
    // names.
    QSet<QString> used;
    QList<ZipMember> members;
    qint64 total = 0;
    for (const CaseDocumentCategory& category : categories) {
        QByteArray document = buildCaseDocument(category, options);
        total += document.size();
        // Checked after each document, so an oversized export stops before the rest is built; a
        // total equal to the limit passes.
        if (total > maxDocumentBytes) {
            throw std::runtime_error("导出文件过大，请减少所选内容后重试。");
        }
        members.append({caseDocumentFileName(category.categoryName, suffix, used), std::move(document)});
    }
    if (members.size() == 1) {
        return members.first().data;
    }
    return buildZipArchive(members);
}

} // namespace library
