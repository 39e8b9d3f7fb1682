/*
 * Reads chosen folders and cases from the store and turns each folder's share into the bytes of
 * one document, plain text or a Word package. collectCaseDocuments flushes edits and gathers the
 * entries with their group names and notes; buildCaseDocument then works from one such category
 * without the store, passing each entry through a DocumentWriter. Both forms share one sequence of
 * paragraphs, and the Word form turns them into XML fragments that are packed at the end. Sizes
 * are checked while reading, after each entry and on the finished body, and failures leave as
 * exceptions with messages for the user.
 */
#include "library/CaseDocumentContent.h"

#include "charttext/CaseText.h"
#include "charttext/HeaderTexts.h"
#include "chartview/ActionGuard.h"
#include "chartview/BrowserRows.h"
#include "library/DocumentPackage.h"
#include "library/ZipArchive.h"
#include "store/FolderCaseCounts.h"
#include "store/FolderHeads.h"
#include "store/Store.h"
#include "store/WorkBeside.h"
#include "store/WorkspaceErrors.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace library {

namespace {

// Counted in UTF-16 units, not bytes: 50 × 1024 × 1024. It stops a body from growing on; the byte
// limit is tested once the body is complete.
constexpr qsizetype maxBodyUnits = 52428800;
const QChar ideographicSpace(0x3000);

[[noreturn]] void tooLarge()
{
    throw std::runtime_error("导出文件过大，请减少所选内容后重试。");
}

// Raised when a requested folder or case was not met while reading the store.
[[noreturn]] void selectionChanged()
{
    throw std::runtime_error("分类或卦例已发生变化，请重新选择。");
}

// The total runs across all folders of one collection, so many small cases are stopped just as one
// huge case is.
void addToTotal(qint64& total, qint64 bytes)
{
    total += bytes;
    if (total > maxDocumentBytes) {
        tooLarge();
    }
}

// XML 1.0 does not allow these characters even as escapes, and one of them would make the Word
// body unreadable. Tab, line feed and carriage return pass. Characters above U+FFFF pass as well,
// as their surrogate halves match none of the ranges.
bool isXmlForbidden(char16_t c)
{
    return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0xFFFE || c == 0xFFFF;
}

// Callers must hand over raw text: an "&amp;" already escaped would come out as "&amp;amp;".
// Forbidden characters are dropped without a trace.
QString xmlText(const QString& text)
{
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        default:
            if (!isXmlForbidden(c.unicode())) {
                out += c;
            }
        }
    }
    return out;
}

// A table cell must hold a paragraph even when it has no text, and the two spacer styles exist
// only as empty paragraphs. In any other style, blank text yields no paragraph.
bool keepsEmptyParagraph(const QString& styleId)
{
    return styleId == QLatin1String("Plate") || styleId == QLatin1String("CaseSeparator")
            || styleId == QLatin1String("AfterPlate");
}

// Writes the body of one document in either form; the paragraph rule is the one difference
// between the text file and the Word body.
class DocumentWriter {
public:
    DocumentWriter(const CaseDocumentOptions& options) : options_(options) {}

    // dateLine: the reading format's first line, the date, which carries the verification.
    void paragraph(const QString& text, const QString& styleId, bool keepNext = false, bool dateLine = false)
    {
        if (options_.word) {
            // Only these lines may be coloured, so a question or judgment that happens to end in
            // the same words stays plain.
            const bool coloured = styleId == QLatin1String("Metadata") || (options_.readingFormat && dateLine);
            body_ += paragraphXml(text, styleId, keepNext, coloured ? verification_ : QString());
            return;
        }
        // The text form ignores the style and the page hints, and wholly blank text adds not even
        // a line break.
        const QStringList lines = splitDocumentLines(text);
        if (!lines.isEmpty()) {
            body_ += lines.join(QLatin1Char('\n'));
            body_ += QLatin1Char('\n');
        }
    }

    void raw(const QString& text) { body_ += text; }

    void entry(const CaseDocumentEntry& entry, bool first)
    {
        // Has to be set before any paragraph of the entry is written, since paragraph() reads it
        // for the colouring.
        verification_ = entry.verification;
        // In text, a blank line precedes every case, the first included, which sets it off from
        // the category line. In Word, the separator stands only between cases.
        if (!options_.word) {
            raw(QStringLiteral("\n"));
        } else if (!first) {
            paragraph(QString(), QStringLiteral("CaseSeparator"), true);
        }
        if (!entry.groupName.isEmpty()) {
            // The two-argument arg() fills both places in one pass, so a group name that contains
            // "%2" is left as it is.
            paragraph(QStringLiteral("卦例组：%1（%2）").arg(entry.groupName, QString::number(entry.groupOrdinal)),
                    QStringLiteral("Group"));
        }
        // The heading and the lines above the chart keep with it on one page.
        paragraph(entry.question, QStringLiteral("Question"), true);
        if (options_.readingFormat) {
            readingLines(entry);
        } else {
            standardBlock(entry);
        }
        paragraph(entry.judgment, QStringLiteral("Normal"));
        if (!entry.notes.isEmpty()) {
            paragraph(QStringLiteral("批注："), QStringLiteral("NotesHeading"));
            notes(entry.notes);
        }
        // With no judgment and no notes, nothing would follow the plate table within the case;
        // this empty paragraph keeps the table apart from whatever comes next.
        if (options_.word && !options_.readingFormat && entry.judgment.isEmpty() && entry.notes.isEmpty()) {
            paragraph(QString(), QStringLiteral("AfterPlate"));
        }
        // Tested after each case, so the body can pass the limit by no more than one case before
        // the export stops.
        if (body_.size() > maxBodyUnits) {
            tooLarge();
        }
    }

    const QString& body() const { return body_; }

private:
    void standardBlock(const CaseDocumentEntry& entry)
    {
        // Date and verification share one line, the verification last because paragraphXml looks
        // for it at the line's end. With neither, the joined text is empty and the line
        // disappears.
        QStringList parts;
        if (options_.includeDateTime) {
            parts.append(charttext::chartDateLine(entry.dateText));
        }
        if (!entry.verification.isEmpty()) {
            parts.append(entry.verification);
        }
        paragraph(parts.join(ideographicSpace), QStringLiteral("Metadata"), true);
        paragraph(entry.pillarLine, QStringLiteral("Metadata"), true);
        paragraph(entry.hexagramLine, QStringLiteral("Hexagram"));
        if (options_.word) {
            raw(plateTableXml(entry, options_.includeNaJia));
        } else {
            plateRows(entry);
        }
    }

    void plateRows(const CaseDocumentEntry& entry)
    {
        // One row with a hidden spirit reserves that column in every row, so the lines after it
        // stay aligned; hence the separate pass first.
        bool hasHidden = false;
        for (const QStringList& row : entry.plateRows) {
            hasHidden = hasHidden || !row.value(1).isEmpty();
        }
        for (const QStringList& row : entry.plateRows) {
            QString text = row.value(0) + ideographicSpace;
            if (hasHidden) {
                // Padded to four characters plus one space: an empty cell takes five ideographic
                // spaces, as much room as "父母巳火" and its space.
                text += row.value(1).leftJustified(4, ideographicSpace) + ideographicSpace;
            }
            const QString line = row.value(2);
            text += line;
            const QString changed = row.value(3);
            if (!changed.isEmpty()) {
                // The mark takes up one character itself, so one space follows it instead of two:
                // a five-character line and two spaces end in the same place as a six-character
                // line with 世 and one space.
                const bool marked = line.endsWith(QStringLiteral("世")) || line.endsWith(QStringLiteral("应"));
                text += QString(marked ? 1 : 2, ideographicSpace) + changed;
            }
            paragraph(text, QStringLiteral("Normal"));
        }
    }

    void readingLines(const CaseDocumentEntry& entry)
    {
        const qsizetype n = entry.readingLines.size();
        for (qsizetype k = 0; k < n; ++k) {
            QString text = entry.readingLines.at(k);
            // Appended at the end of the date line, where paragraphXml finds and colours it.
            if (k == 0 && !entry.verification.isEmpty()) {
                text += ideographicSpace + entry.verification;
            }
            const qsizetype m = k - n + 6;
            paragraph(text, m >= 0 ? QStringLiteral("Plate") : QStringLiteral("Normal"), k < n - 1, k == 0);
        }
    }

    void notes(const QStringList& notes)
    {
        // The width of the highest number sets the indent for all notes. Twelve notes have two
        // digits, so the hanging indent is 150 × 3 = 450 twips, and in text, continuation lines
        // start with three spaces.
        const int digits = static_cast<int>(QString::number(notes.size()).size());
        const QString indent = QString::number(150 * (digits + 1));
        for (qsizetype i = 0; i < notes.size(); ++i) {
            QStringList lines = splitDocumentLines(notes.at(i));
            for (QString& line : lines) {
                line = line.trimmed();
            }
            const QString number = QString::number(i + 1);
            if (!options_.word) {
                for (qsizetype l = 0; l < lines.size(); ++l) {
                    // The number is padded to the common width and followed by a space, so the
                    // first line's text starts in the same column as the lines below it.
                    body_ += l == 0 ? number.leftJustified(digits) + QLatin1Char(' ') : QString(digits + 1, u' ');
                    body_ += lines.at(l) + QLatin1Char('\n');
                }
                continue;
            }
            // A note is a single paragraph with line breaks inside, unlike the output of
            // paragraphXml with its paragraph per line. That way the number appears once and the
            // hanging indent holds for all its lines.
            body_ += QStringLiteral("<w:p><w:pPr><w:pStyle w:val=\"Note\"/><w:tabs><w:tab w:val=\"left\" w:pos=\"%1\"/>"
                                    "</w:tabs><w:ind w:left=\"%1\" w:hanging=\"%1\"/></w:pPr>"
                                    "<w:r><w:t>%2</w:t><w:tab/></w:r>")
                             .arg(indent, number);
            for (qsizetype l = 0; l < lines.size(); ++l) {
                if (l > 0) {
                    body_ += QLatin1String("<w:r><w:br/></w:r>");
                }
                body_ += runXml(lines.at(l), QString());
            }
            body_ += QLatin1String("</w:p>");
        }
    }

    // Held by reference, so the options must outlive the writer.
    const CaseDocumentOptions& options_;
    // The verification of the entry being written; empty until the first entry, so the category
    // heading is never coloured.
    QString verification_;
    QString body_;
};

// The store's and the chart's messages name no case; with hundreds in a folder the user needs to
// know which one to mend.
[[noreturn]] void throwNamed(const std::exception& error, const QString& title, const QString& folderName)
{
    // Title and folder name are filled in together, so a percent sign with a digit in a title is
    // not taken for a placeholder.
    const QString message = userMessageOf(error, QStringLiteral("卦例文档生成失败")) + QStringLiteral("\n卦例：%1（分类：%2）").arg(title, folderName);
    throw std::runtime_error(message.toStdString());
}

// A case whose row and notes come to this many bytes is laid out beside the window's thread: a case
// or note stored beyond the rules may hold megabytes.
constexpr qint64 besideBytes = 1 << 20;

// Runs `work` beside the calling thread while it calls `waiting` when `large`, else on the
// calling thread.
void runSized(bool large, const std::function<void()>& work, const std::function<void()>& waiting)
{
    // Callers read the results that `work` wrote as soon as this returns, so on either path the
    // work has to be finished by then.
    if (waiting && large) {
        store::runOffThread(work, waiting);
    } else {
        work();
    }
}

// The entry of one case; std::nullopt for a stored case that cannot be read, which the documents
// leave out (named in skipped as its row in the library names it). A case of megabytes is read and
// laid out beside the calling thread while it calls `waiting` (`large`).
std::optional<CaseDocumentEntry> readEntry(Store& store, const QString& recordId, const QString& folderName,
        const CaseDocumentOptions& options, qint64& total, QStringList* skipped, bool large,
        const std::function<void()>& waiting)
{
    QJsonObject record;
    try {
        record = store.record(recordId, waiting);
    } catch (const std::exception& error) {
        // A driver failure, or a case that is no longer stored, ends the whole export. Only a case
        // that is still there but cannot be read is left out. The generic title is used because
        // there is no record to take one from.
        if (dynamic_cast<const store::DriverError*>(&error) != nullptr || !store.hasRecord(recordId)) {
            throwNamed(error, unreadableCaseTitle(), folderName);
        }
        // Without a list to fill, the case is left out silently.
        if (skipped != nullptr) {
            skipped->append(QStringLiteral("%1（分类：%2）").arg(unreadableCaseTitle(), folderName));
        }
        return std::nullopt;
    }
    // An empty record means the case is gone, and the export stops rather than produce a document
    // with a gap.
    if (record.isEmpty()) {
        throw std::runtime_error("卦例已发生变化，请重新选择。");
    }
    qint64 bytes = 0;
    std::optional<CaseDocumentEntry> entry;
    std::exception_ptr failed;
    runSized(large, [&] {
        // The compact JSON size stands for the case's weight in the total. It is measured inside
        // the sized work because serialising megabytes takes time too.
        bytes = QJsonDocument(record).toJson(QJsonDocument::Compact).size();
        try {
            entry = charttext::caseDocumentEntry(record, options);
        } catch (const std::exception&) {
            // The exception is kept and raised again after the work, on the calling thread, where
            // it gets the case's title and folder added.
            failed = std::current_exception();
        }
    }, waiting);
    // Counted before the layout failure is looked at, so a selection that is too large is reported
    // as such first.
    addToTotal(total, bytes);
    if (failed) {
        try {
            std::rethrow_exception(failed);
        } catch (const std::exception& error) {
            throwNamed(error, charttext::caseTitle(record), folderName);
        }
    }
    return entry;
}

// The contents of a case's notes as its entry lists them, oldest first, the empty ones left out;
// counted in the total. Notes of megabytes are read and measured beside the calling thread.
QStringList noteContents(Store& store, const QString& recordId, qint64& total, bool large,
        const std::function<void()>& waiting)
{
    const QJsonArray notes = store.notes(recordId, waiting);
    QStringList contents;
    qint64 bytes = 0;
    runSized(large, [&] {
        for (const QJsonValue& note : notes) {
            const QString content = note.toObject().value(QStringLiteral("content")).toString();
            // Trimming serves only the test; the content is stored with its own spaces and line
            // breaks.
            if (!content.trimmed().isEmpty()) {
                contents.append(content);
                bytes += content.toUtf8().size();
            }
        }
    }, waiting);
    addToTotal(total, bytes);
    return contents;
}

// A chosen folder that is there.
struct ChosenFolder {
    QString id;
    QString name;
    // The lookup of a single folder does not count its cases and leaves this true; an empty folder
    // then simply yields no entries.
    bool holdsCases = true;
};

// The folders of `wanted` that are there, in display order; those found leave `wanted`. One
// folder is looked up by its id; more are picked from the folders read light, beside the
// calling thread while it calls `waiting` (a library may hold a million folders).
QList<ChosenFolder> chosenFolders(Store& store, QSet<QString>& wanted, const std::function<void()>& waiting)
{
    if (wanted.size() == 1) {
        const QString id = *wanted.cbegin();
        const QJsonObject folder = store.folder(id);
        // The id stays in `wanted`, which the caller later takes as a changed selection.
        if (folder.isEmpty()) {
            return {};
        }
        wanted.clear();
        return {ChosenFolder{id, folder.value(QStringLiteral("name")).toString()}};
    }
    QList<FolderHead> heads = folderHeads(store, waiting);
    const QHash<QString, qint64> counts = folderCaseCounts(store, waiting);
    QList<ChosenFolder> chosen;
    for (const FolderHead& head : heads) {
        // remove() is true only for an id that was still wanted, so it picks the folder and
        // crosses it off at once. Whatever is left after the loop was not found.
        if (wanted.remove(head.id)) {
            chosen.append(ChosenFolder{head.id, head.name, counts.contains(head.id)});
        }
    }
    store::runOffThread([&heads] { heads = {}; }, waiting);
    return chosen;
}

} // namespace

// Accepts all three kinds of line end and drops blank lines, while the remaining lines keep their
// leading and trailing spaces: "a\r\n\r\n b\rc" gives "a", " b" and "c". Empty or blank text gives
// an empty list, which callers take as nothing to write.
QStringList splitDocumentLines(const QString& text)
{
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines;
    for (const QString& piece : unified.split(QLatin1Char('\n'))) {
        if (!piece.trimmed().isEmpty()) {
            lines.append(piece);
        }
    }
    return lines;
}

QString runXml(const QString& text, const QString& colour)
{
    QString run = QStringLiteral("<w:r>");
    if (!colour.isEmpty()) {
        run += QStringLiteral("<w:rPr><w:color w:val=\"%1\"/></w:rPr>").arg(colour);
    }
    // Without the preserve attribute a word processor may drop spaces at the ends of a run. The
    // text is joined on after arg() has run, so percent signs in it are left alone.
    run += QStringLiteral("<w:t xml:space=\"preserve\">") + xmlText(text) + QStringLiteral("</w:t></w:r>");
    return run;
}

QString paragraphXml(const QString& text, const QString& styleId, bool keepNext, const QString& verification)
{
    QStringList lines = splitDocumentLines(text);
    // Blank text normally yields no XML at all; the styles that may stand empty get one paragraph
    // with an empty run.
    if (lines.isEmpty()) {
        if (!keepsEmptyParagraph(styleId)) {
            return {};
        }
        lines.append(QString());
    }
    QString xml;
    for (const QString& line : lines) {
        xml += QStringLiteral("<w:p><w:pPr><w:pStyle w:val=\"%1\"/>").arg(styleId);
        if (keepNext) {
            xml += QLatin1String("<w:keepNext/>");
        }
        xml += QLatin1String("</w:pPr>");
        // The line is cut into two runs so that only the verification is coloured: green for
        // "已应验", red for any other wording. A line that does not end in it remains one plain run.
        if (!verification.isEmpty() && line.endsWith(verification)) {
            xml += runXml(line.chopped(verification.size()), QString());
            const bool verified = verification == QStringLiteral("已应验");
            xml += runXml(verification, verified ? QStringLiteral("2E7D32") : QStringLiteral("C62828"));
        } else {
            xml += runXml(line, QString());
        }
        xml += QLatin1String("</w:p>");
    }
    return xml;
}

namespace {

// Every plate cell keeps this much free on its right, in twips.
constexpr int plateCellGap = 300;

// The width in twips of a plate column whose longest text has that many characters: a
// character of the body's 15-point type is 300 twips wide; the spare room keeps a word whole
// where a word processor's type or rounding runs a little wider.
int plateColumnWidth(int characters)
{
    // Two characters give 600 + 300 + 150 = 1050 twips, four give 1650 and six give 2250.
    constexpr int character = 300;
    constexpr int spare = 150;
    return characters * character + plateCellGap + spare;
}

} // namespace

QString plateTableXml(const CaseDocumentEntry& entry, bool includeNaJia)
{
    bool hasHidden = false;
    bool hasChanged = false;
    // The spirit and line columns are always there; the hidden and changed columns appear only
    // when at least one row fills them, and then every row gets the cell.
    for (const QStringList& row : entry.plateRows) {
        hasHidden = hasHidden || !row.value(1).isEmpty();
        hasChanged = hasChanged || !row.value(3).isEmpty();
    }
    // The longest text of each column in characters: six spirit (青龙), hidden spirit (父母巳火),
    // line (兄弟子水′世) and changed line (官鬼寅木), the last two with their stem under na jia.
    const int stem = includeNaJia ? 1 : 0;
    struct Column {
        // The index of the column's text in a plate row, which differs from its place in the table
        // when the hidden column is left out.
        int cell;
        int width;
    };
    QList<Column> columns{{0, plateColumnWidth(2)}};
    if (hasHidden) {
        columns.append({1, plateColumnWidth(4)});
    }
    columns.append({2, plateColumnWidth(6 + stem)});
    if (hasChanged) {
        columns.append({3, plateColumnWidth(4 + stem)});
    }
    // The layout is fixed, so the table width has to be the sum of the grid columns, and each cell
    // repeats its column's width. All four columns without na jia give 1050 + 1650 + 2250 + 1650 =
    // 6600 twips.
    int tableWidth = 0;
    for (const Column& column : columns) {
        tableWidth += column.width;
    }
    // Children in the schema's order: tblW, jc, tblBorders, tblLayout, tblCellMar.
    QString xml = QStringLiteral("<w:tbl><w:tblPr><w:tblW w:w=\"%1\" w:type=\"dxa\"/><w:jc w:val=\"left\"/>"
                                 "<w:tblBorders><w:top w:val=\"nil\"/><w:left w:val=\"nil\"/><w:bottom w:val=\"nil\"/>"
                                 "<w:right w:val=\"nil\"/><w:insideH w:val=\"nil\"/><w:insideV w:val=\"nil\"/></w:tblBorders>"
                                 "<w:tblLayout w:type=\"fixed\"/>"
                                 "<w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\"/><w:left w:w=\"0\" w:type=\"dxa\"/>"
                                 "<w:bottom w:w=\"0\" w:type=\"dxa\"/><w:right w:w=\"%2\" w:type=\"dxa\"/></w:tblCellMar>"
                                 "</w:tblPr><w:tblGrid>")
                          .arg(tableWidth)
                          .arg(plateCellGap);
    for (const Column& column : columns) {
        xml += QStringLiteral("<w:gridCol w:w=\"%1\"/>").arg(column.width);
    }
    xml += QLatin1String("</w:tblGrid>");
    for (qsizetype r = 0; r < entry.plateRows.size(); ++r) {
        const QStringList& row = entry.plateRows.at(r);
        xml += QLatin1String("<w:tr><w:trPr><w:cantSplit/></w:trPr>");
        for (const Column& column : columns) {
            xml += QStringLiteral("<w:tc><w:tcPr><w:tcW w:w=\"%1\" w:type=\"dxa\"/><w:noWrap/><w:vAlign w:val=\"center\"/>"
                                  "</w:tcPr>")
                           .arg(column.width);
            // The first five rows are kept with the next, which with unsplittable rows holds a
            // six-line plate on one page. The sixth is not, so the table is not tied to the text
            // after it. Empty cells still get their paragraph through the Plate style.
            xml += paragraphXml(row.value(column.cell), QStringLiteral("Plate"), r < 5, QString());
            xml += QLatin1String("</w:tc>");
        }
        xml += QLatin1String("</w:tr>");
    }
    xml += QLatin1String("</w:tbl>");
    return xml;
}

QByteArray buildCaseDocument(const CaseDocumentCategory& category, const CaseDocumentOptions& options)
{
    DocumentWriter writer(options);
    if (options.word) {
        writer.paragraph(category.categoryName, QStringLiteral("Category"));
    } else {
        writer.raw(QStringLiteral("分类：%1\n").arg(category.categoryName));
    }
    for (qsizetype i = 0; i < category.entries.size(); ++i) {
        writer.entry(category.entries.at(i), i == 0);
    }
    QByteArray bytes = writer.body().toUtf8();
    // Needed besides the unit limit, since a Chinese character is one UTF-16 unit but three bytes
    // in UTF-8. For Word, this measures the body before it is packed.
    if (bytes.size() > maxDocumentBytes) {
        tooLarge();
    }
    return options.word ? buildDocxPackageFromUtf8(bytes) : bytes;
}

QString skippedCasesText(const QStringList& skipped)
{
    QStringList named = skipped;
    if (named.isEmpty()) {
        return {};
    }
    constexpr qsizetype shown = 10;
    // Taken before the list is cut: with 13 skipped cases the heading says 13, followed by ten
    // names and an ellipsis line.
    const qsizetype count = named.size();
    if (count > shown) {
        named.resize(shown);
        named << QStringLiteral("……");
    }
    return QStringLiteral("%1条卦例的资料已损坏，无法读取，未写入文档：\n").arg(count) + named.join(QLatin1Char('\n'));
}

QList<CaseDocumentCategory> collectCaseDocuments(Store& store, const QStringList& folderIds,
        const QStringList& recordIds, const CaseDocumentOptions& options, QStringList* skipped,
        const std::function<void()>& waiting)
{
    // The cases are read from the store, so edits still pending would be absent from the
    // documents.
    if (!store.flushEdits()) {
        throw std::runtime_error("修改尚未保存，请先完成保存后重试。");
    }
    QSet<QString> wantedFolders(folderIds.cbegin(), folderIds.cend());
    // An empty set means every case of the chosen folders.
    const QSet<QString> wantedCases(recordIds.cbegin(), recordIds.cend());
    if (wantedFolders.isEmpty()) {
        throw std::runtime_error("请选择要导出的分类。");
    }
    qint64 total = 0;
    QSet<QString> exported;
    QList<CaseDocumentCategory> categories;
    for (const ChosenFolder& folder : chosenFolders(store, wantedFolders, waiting)) {
        const QString& folderId = folder.id;
        CaseDocumentCategory category{folder.name, {}};
        // A folder without cases still yields a category, without entries, and its groups and
        // order are not read.
        if (!folder.holdsCases) {
            categories.append(std::move(category));
            continue;
        }
        // Maps each case to its group. A case outside any group looks up an empty id and then an
        // empty name, so the writer prints no group line.
        QHash<QString, QString> groupOf;
        QHash<QString, QString> groupName;
        QHash<QString, int> counters;
        for (const QJsonValue& groupValue : store.caseGroups(folderId)) {
            const QJsonObject group = groupValue.toObject();
            const QString groupId = group.value(QStringLiteral("id")).toString();
            groupName.insert(groupId, group.value(QStringLiteral("name")).toString());
            for (const QJsonValue& member : group.value(QStringLiteral("members")).toArray()) {
                groupOf.insert(member.toString(), groupId);
            }
        }
        for (const QString& id : store.folderDisplayOrder(folderId)) {
            const QString groupId = groupOf.value(id);
            // Counted before the selection filter: the ordinal is the case's place among all members.
            const int ordinal = groupId.isEmpty() ? 0 : ++counters[groupId];
            // When only c is chosen from a group shown as a, b, c, the counter has already passed
            // a and b, and c is printed as number 3.
            if (!wantedCases.isEmpty() && !wantedCases.contains(id)) {
                continue;
            }
            // The size is asked for only when there is a `waiting` to call, as otherwise the work
            // stays on the calling thread anyway.
            const bool large = waiting && store.caseBytes(id) >= besideBytes;
            std::optional<CaseDocumentEntry> read
                    = readEntry(store, id, category.categoryName, options, total, skipped, large, waiting);
            // Recorded even when the case turned out unreadable, so that a skipped case is not
            // mistaken below for one that has vanished.
            exported.insert(id);
            if (!read) {
                continue;
            }
            CaseDocumentEntry& entry = *read;
            // The group name, ordinal and notes do not come from readEntry and are filled in here.
            entry.groupName = groupName.value(groupId);
            entry.groupOrdinal = ordinal;
            entry.notes = noteContents(store, id, total, large, waiting);
            category.entries.append(std::move(entry));
        }
        categories.append(std::move(category));
    }
    // Ids still left here belong to folders that were not found; the exception discards what was
    // gathered, so no partial result is returned.
    if (!wantedFolders.isEmpty()) {
        selectionChanged();
    }
    // The filter above lets only wanted ids into `exported`, so a difference means that a chosen
    // case was in none of the chosen folders.
    if (!wantedCases.isEmpty() && exported != wantedCases) {
        selectionChanged();
    }
    return categories;
}

} // namespace library
