#pragma once

#include "library/CaseDocumentContent.h"

#include <QByteArray>
#include <QList>

namespace library {

// The bytes of one export, built off the GUI thread: one category gives its bare document, several
// give a ZIP with one uniquely named document per category, in order. Throws std::runtime_error
// with the user's text.
QByteArray buildCaseDocumentFile(const QList<CaseDocumentCategory>& categories, const CaseDocumentOptions& options);

} // namespace library
