#pragma once

#include "charttext/ChartPlainText.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class Store;

namespace library {

using charttext::CaseDocumentEntry;
using charttext::CaseDocumentOptions;

// One folder's document: its name and its cases in library order.
struct CaseDocumentCategory {
    QString categoryName;
    QList<CaseDocumentEntry> entries;
};

// What the user is told of the cases left out as unreadable (collectCaseDocuments' skipped), ""
// when none was.
QString skippedCasesText(const QStringList& skipped);

// Everything the chosen documents need, read from the store on the GUI thread: folders in library
// order, cases in display order (restricted to `recordIds` when that is not empty), with group
// name and ordinal and the non-blank notes. A stored case that cannot be read (its chart included)
// is left out and, when skipped is given, named there as its row is, with its folder. The folders
// of the library are read light, beside the calling thread while it calls `waiting` (see
// folderHeads). Throws std::runtime_error with the user's text.
QList<CaseDocumentCategory> collectCaseDocuments(Store& store, const QStringList& folderIds,
        const QStringList& recordIds, const CaseDocumentOptions& options, QStringList* skipped = nullptr,
        const std::function<void()>& waiting = {});

// One category as a document: UTF-8 text, or a whole .docx. Reads only its arguments (and the
// styles resource), so any thread may run it. Throws std::runtime_error with the user's text.
QByteArray buildCaseDocument(const CaseDocumentCategory& category, const CaseDocumentOptions& options);

// The pieces of the Word body, exposed for their tests.
QStringList splitDocumentLines(const QString& text);
QString runXml(const QString& text, const QString& colour);
QString paragraphXml(const QString& text, const QString& styleId, bool keepNext, const QString& verification);
QString plateTableXml(const CaseDocumentEntry& entry, bool includeNaJia);

} // namespace library
