#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// A stored record as text: the clipboard text of the chart and the text block of a case document.
namespace charttext {

// The five options of a case-document export, in their order.
struct CaseDocumentOptions {
    bool word = true;            // .docx; false: .txt
    bool readingFormat = false;  // reading format; false: standard format
    bool includeDateTime = true; // the standard format prints the casting date
    bool includeNaJia = false;   // line texts carry the na jia stem
    bool shortPillars = false;   // the pillars line keeps only the month branch and the day pillar
};

// One case of a case document. caseDocumentEntry fills all but groupName, groupOrdinal and notes.
struct CaseDocumentEntry {
    QString question;
    QString judgment;
    QString verification;
    QString groupName;
    int groupOrdinal = 0;
    QString dateText;
    QString pillarLine;
    QString hexagramLine;
    QList<QStringList> plateRows; // six rows, top line first: six spirit, hidden spirit, line, changed line
    QStringList readingLines;     // date, pillars, hexagram line(s), then the six narrations, top line first
    QStringList notes;
};

// The record's chart as text: the reading form (readingForm true, one narration per line) or the
// traditional text plate. Empty when the snapshot does not have six lines. Never throws.
QString chartPlainText(const QJsonObject& record, bool readingForm);

// The document block of a record whose "snapshot" is a full chart. Throws std::runtime_error
// "卦例内容无法读取，未生成文档。" when the chart is incomplete.
CaseDocumentEntry caseDocumentEntry(const QJsonObject& record, const CaseDocumentOptions& options);

} // namespace charttext
