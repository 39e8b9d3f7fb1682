/*
 * Checks how cases are exported as documents, in two steps: collectCaseDocuments reads chosen
 * folders and cases from a store into categories of entries, and buildCaseDocument turns one
 * category into bytes, either UTF-8 text or a ZIP with Word XML. The layout tests skip the first
 * step and build entries by hand, so their expected strings are exact; later tests run real
 * workspaces through collection, some with rows altered by SQL. Collection takes the options too,
 * so a test that changes the content format collects again. Runs, paragraphs and plate tables are
 * also compared on their own.
 */
#include "LibraryFixtures.h"
#include "library/CaseDocumentContent.h"
#include "support/EngineHold.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QTest>

using namespace libraryfixtures;
using library::buildCaseDocument;
using library::CaseDocumentCategory;
using library::CaseDocumentOptions;
using library::collectCaseDocuments;

namespace {

const QString space3000(QChar(0x3000));

CaseDocumentOptions textOptions(bool reading = false)
{
    CaseDocumentOptions options;
    options.word = false;
    options.readingFormat = reading;
    return options;
}

// For Word options only, since the bytes are opened as a ZIP. The body is taken to be the last
// member of the package, so a part written after it would make the Word checks here read the wrong
// XML.
QString documentXml(const CaseDocumentCategory& category, const CaseDocumentOptions& options)
{
    return QString::fromUtf8(readZip(buildCaseDocument(category, options)).last().data);
}

QString textOf(const CaseDocumentCategory& category, const CaseDocumentOptions& options)
{
    return QString::fromUtf8(buildCaseDocument(category, options));
}

// A case with everything: group, verification, a two-paragraph judgment and ten notes.
library::CaseDocumentEntry fullEntry()
{
    library::CaseDocumentEntry e = entry(QStringLiteral("问"), true, true);
    e.verification = QStringLiteral("已应验");
    e.groupName = QStringLiteral("组");
    e.groupOrdinal = 2;
    // The judgment's empty line between CRLF breaks must not become a paragraph of its own. The
    // first note has an empty line and padding too: the layouts drop the one and trim the other.
    e.judgment = QStringLiteral("断一\r\n\r\n断二");
    e.notes.append(QStringLiteral("第一行\n\n  第三行  "));
    // Starting at 2 brings the count to ten, the smallest number of notes whose numbering takes
    // two digits, which widens the number column for all of them.
    for (int i = 2; i <= 10; ++i) {
        e.notes.append(QStringLiteral("n%1").arg(i));
    }
    return e;
}

} // namespace

class CaseDocumentContentTest : public QObject {
    Q_OBJECT

private slots:
    void standardText()
    {
        // Fills the hidden-spirit column in rows that have no such text: a gap of one, four for
        // the width of a text like 父母巳火, and a gap of one more. Only the 朱雀 row has a hidden
        // spirit, so the other five need all six spaces.
        const QString s6(6, QChar(0x3000));
        // In the first row two wide spaces stand before 官鬼寅木: one holds the place of the 世 mark,
        // the other is the gap. Rows without a changed line end at their last text, with no
        // padding before the line feed.
        QString expected = QStringLiteral("分类：工作\n\n卦例组：组（2）\n问\n日期： 2024年3月15日 10:20") + space3000
                + QStringLiteral("已应验\n干支： 甲辰年 丁卯月 戊寅日 丁巳时（旬空：申酉）\n得地雷复之山地剥\n")
                + QStringLiteral("玄武") + s6 + QStringLiteral("子孙酉金") + space3000 + space3000 + QStringLiteral("官鬼寅木\n")
                + QStringLiteral("白虎") + s6 + QStringLiteral("子孙酉金\n")
                + QStringLiteral("螣蛇") + s6 + QStringLiteral("子孙酉金 世\n")
                + QStringLiteral("勾陈") + s6 + QStringLiteral("子孙酉金\n")
                + QStringLiteral("朱雀") + space3000 + QStringLiteral("父母巳火") + space3000 + QStringLiteral("子孙酉金\n")
                + QStringLiteral("青龙") + s6 + QStringLiteral("子孙酉金\n")
                + QStringLiteral("断一\n断二\n批注：\n1  第一行\n   第三行\n");
        // A width of -2 pads the number on the right, so note 2 gives "2  n2" and note 10 gives
        // "10 n10". The second line of note 1 is indented by three blanks for the same reason: two
        // digits and one blank.
        for (int i = 2; i <= 10; ++i) {
            expected += QStringLiteral("%1 n%2\n").arg(i, -2).arg(i);
        }
        QCOMPARE(textOf({QStringLiteral("工作"), {fullEntry()}}, textOptions()), expected);

        // Without the date the verification stands alone; a changed line after 世 takes one space;
        // a plate without hidden spirits has no hidden column; one to nine notes take one digit.
        library::CaseDocumentEntry plain = entry(QStringLiteral("问"), false, false);
        plain.verification = QStringLiteral("未应验");
        // Row 2, counted from the top, is the 螣蛇 row with the 世 mark, and column 3 is the changed
        // line. The fixture was asked for no changed lines, so this one is set by hand.
        plain.plateRows[2][3] = QStringLiteral("官鬼寅木");
        plain.notes = QStringList{QStringLiteral("甲\n乙")};
        CaseDocumentOptions noDate = textOptions();
        noDate.includeDateTime = false;
        const QString text = textOf({QStringLiteral("工作"), {plain, plain}}, noDate);
        QVERIFY(text.startsWith(QStringLiteral("分类：工作\n\n问\n未应验\n干支：")));
        QVERIFY(text.contains(QStringLiteral("螣蛇") + space3000 + QStringLiteral("子孙酉金 世") + space3000
                + QStringLiteral("官鬼寅木\n")));
        // A one-digit number indents the second line by two blanks. The entry was given twice to
        // show that one empty line parts two cases; the next check shows that none follows the
        // last case.
        QVERIFY(text.contains(QStringLiteral("批注：\n1 甲\n  乙\n\n问\n")));
        QVERIFY(text.endsWith(QStringLiteral("批注：\n1 甲\n  乙\n")));
    }

    void readingText()
    {
        // The reading format shortens the date to the day and the pillars to the day pillar, and
        // narrates the lines from the sixth down to the first in place of the plate. The hidden
        // spirits and changed lines asked for here add nothing to the expected text.
        library::CaseDocumentEntry e = entry(QStringLiteral("问"), true, true);
        e.verification = QStringLiteral("未应验");
        CaseDocumentOptions options = textOptions(true);
        options.includeDateTime = false; // no effect in the reading format
        QCOMPARE(textOf({QStringLiteral("工作"), {e}}, options),
                QStringLiteral("分类：工作\n\n问\n日期： 2024年3月15日") + space3000
                        + QStringLiteral("未应验\n干支： 戊寅日\n本卦： 地雷复\n第6爻\n第5爻\n第4爻\n第3爻\n第2爻\n第1爻\n"));
    }

    void emptyCategoryHoldsOnlyTheHeader()
    {
        QCOMPARE(textOf({QStringLiteral("空"), {}}, textOptions()), QStringLiteral("分类：空\n"));
        // Matching on to the section properties shows that nothing, not even an empty paragraph,
        // follows the heading.
        QVERIFY(documentXml({QStringLiteral("空"), {}}, {})
                        .contains(QStringLiteral("<w:body><w:p><w:pPr><w:pStyle w:val=\"Category\"/></w:pPr>"
                                                 "<w:r><w:t xml:space=\"preserve\">空</w:t></w:r></w:p><w:sectPr>")));
    }

    void runsAndParagraphs_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("expected");
        // Templates for the expected XML: p takes a style, extra paragraph properties and runs; r
        // takes a text; coloured takes a colour and a text.
        const QString p = QStringLiteral("<w:p><w:pPr><w:pStyle w:val=\"%1\"/>%2</w:pPr>%3</w:p>");
        const QString r = QStringLiteral("<w:r><w:t xml:space=\"preserve\">%1</w:t></w:r>");
        const QString coloured = QStringLiteral("<w:r><w:rPr><w:color w:val=\"%1\"/></w:rPr><w:t xml:space=\"preserve\">%2</w:t></w:r>");
        // U+0007, U+000B and U+FFFF may not appear in an XML 1.0 document, even escaped, so they
        // have to go, while the tab is allowed and stays. The single quote is left alone although
        // the double quote is escaped.
        QTest::newRow("escaped, forbidden characters removed")
                << library::runXml(QStringLiteral("a<b>&\"c'\u0007\uffff\u000b\td"), QString())
                << r.arg(QStringLiteral("a&lt;b&gt;&amp;&quot;c'\td"));
        QTest::newRow("coloured run") << library::runXml("x", "C62828") << coloured.arg("C62828", "x");
        // CRLF and a lone CR both end a line, and the middle line holding just a blank is dropped,
        // so three lines give two paragraphs. Each of them carries the keep-with-next flag.
        QTest::newRow("lines become paragraphs")
                << library::paragraphXml(QStringLiteral("一\r\n \r二"), "Normal", true, QString())
                << p.arg("Normal", "<w:keepNext/>", r.arg("一")) + p.arg("Normal", "<w:keepNext/>", r.arg("二"));
        QTest::newRow("blank text writes nothing") << library::paragraphXml(" \n ", "Question", false, QString()) << QString();
        // Unlike the blank Question above, these styles keep a paragraph with one empty run. For
        // Plate it is a matter of validity: a table cell in a Word document has to contain a
        // paragraph.
        for (const char* style : {"Plate", "CaseSeparator", "AfterPlate"}) {
            QTest::addRow("blank %s keeps one paragraph", style)
                    << library::paragraphXml(QString(), style, false, QString()) << p.arg(style, QString(), r.arg(QString()));
        }
        // The last argument is the verification. When the text ends with it, that ending becomes a
        // run of its own, coloured 2E7D32 for 已应验 and C62828 for 未应验; whatever stands before it
        // goes into a plain run, which is written even when empty.
        QTest::newRow("verified ending coloured")
                << library::paragraphXml(QStringLiteral("日期： 1　已应验"), "Metadata", false, QStringLiteral("已应验"))
                << p.arg("Metadata", QString(), r.arg(QStringLiteral("日期： 1　")) + coloured.arg("2E7D32", QStringLiteral("已应验")));
        QTest::newRow("failed alone")
                << library::paragraphXml(QStringLiteral("未应验"), "Metadata", false, QStringLiteral("未应验"))
                << p.arg("Metadata", QString(), r.arg(QString()) + coloured.arg("C62828", QStringLiteral("未应验")));
        QTest::newRow("verification not at the end")
                << library::paragraphXml(QStringLiteral("已应验 之后"), "Metadata", false, QStringLiteral("已应验"))
                << p.arg("Metadata", QString(), r.arg(QStringLiteral("已应验 之后")));
    }

    void runsAndParagraphs()
    {
        QFETCH(QString, xml);
        QFETCH(QString, expected);
        QCOMPARE(xml, expected);
    }

    void plateTables_data()
    {
        // The expected widths run from left to right: six spirit, hidden spirit if present, line,
        // changed line if present. Na jia adds 300 to the line and changed-line columns (2250 to
        // 2550, 1650 to 1950) but leaves the hidden-spirit column at 1650.
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("moving");
        QTest::addColumn<bool>("naJia");
        QTest::addColumn<QList<int>>("columns");
        QTest::newRow("two columns") << false << false << false << QList<int>{1050, 2250};
        QTest::newRow("two columns, na jia") << false << false << true << QList<int>{1050, 2550};
        QTest::newRow("four columns") << true << true << false << QList<int>{1050, 1650, 2250, 1650};
        QTest::newRow("four columns, na jia") << true << true << true << QList<int>{1050, 1650, 2550, 1950};
        QTest::newRow("changed line only") << false << true << false << QList<int>{1050, 2250, 1650};
    }

    void plateTables()
    {
        QFETCH(bool, hidden);
        QFETCH(bool, moving);
        QFETCH(bool, naJia);
        QFETCH(QList<int>, columns);
        const QString xml = library::plateTableXml(entry("q", hidden, moving), naJia);
        // The table's own width must equal the sum of its columns: 1050, 1650, 2250 and 1650 call
        // for a width of 6600 and for four grid entries in the same order.
        int width = 0;
        QString grid;
        for (int column : columns) {
            width += column;
            grid += QStringLiteral("<w:gridCol w:w=\"%1\"/>").arg(column);
        }
        // Table properties in the schema's order.
        QVERIFY(xml.startsWith(QStringLiteral(
                "<w:tbl><w:tblPr><w:tblW w:w=\"%1\" w:type=\"dxa\"/><w:jc w:val=\"left\"/><w:tblBorders><w:top w:val=\"nil\"/>"
                "<w:left w:val=\"nil\"/><w:bottom w:val=\"nil\"/><w:right w:val=\"nil\"/><w:insideH w:val=\"nil\"/>"
                "<w:insideV w:val=\"nil\"/></w:tblBorders><w:tblLayout w:type=\"fixed\"/><w:tblCellMar>"
                "<w:top w:w=\"0\" w:type=\"dxa\"/><w:left w:w=\"0\" w:type=\"dxa\"/><w:bottom w:w=\"0\" w:type=\"dxa\"/>"
                "<w:right w:w=\"300\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr><w:tblGrid>%2</w:tblGrid>"
                "<w:tr><w:trPr><w:cantSplit/></w:trPr><w:tc><w:tcPr><w:tcW w:w=\"%3\" w:type=\"dxa\"/><w:noWrap/>"
                "<w:vAlign w:val=\"center\"/></w:tcPr><w:p><w:pPr><w:pStyle w:val=\"Plate\"/><w:keepNext/></w:pPr>")
                                       .arg(width)
                                       .arg(grid)
                                       .arg(columns.first())));
        // One row for each of the six lines. With four columns that makes 24 cells, of which 20
        // keep with the next row; the last four do not, so a page may end after the plate.
        QCOMPARE(xml.count(QStringLiteral("<w:tr>")), 6);
        QCOMPARE(xml.count(QStringLiteral("<w:tc>")), 6 * columns.size());
        // Rows 1 to 5 keep with the next; every cell holds one paragraph, empty ones too.
        QCOMPARE(xml.count(QStringLiteral("<w:keepNext/>")), 5 * columns.size());
        QCOMPARE(xml.count(QStringLiteral("<w:p>")), 6 * columns.size());
    }

    void wordBody()
    {
        // Of the three cases, fullEntry is verified, this one has failed and the third is given no
        // verification, which is why exactly two coloured runs are expected below.
        library::CaseDocumentEntry failed = entry(QStringLiteral("败"), false, false);
        failed.verification = QStringLiteral("未应验");
        failed.judgment = QStringLiteral("断");
        library::CaseDocumentEntry unknown = entry(QStringLiteral("未知"), false, false);
        const QString xml = documentXml({QStringLiteral("工作"), {fullEntry(), failed, unknown}}, {});

        // Separators stand between cases and not before the first, so three cases give two.
        // Keeping with the next paragraph holds a separator on the page of the case it introduces.
        QCOMPARE(xml.count(QStringLiteral("<w:pStyle w:val=\"CaseSeparator\"/><w:keepNext/>")), 2);
        QVERIFY(xml.contains(QStringLiteral("卦例组：组（2）")));
        QVERIFY(xml.contains(QStringLiteral("<w:color w:val=\"2E7D32\"/></w:rPr><w:t xml:space=\"preserve\">已应验")));
        QVERIFY(xml.contains(QStringLiteral("<w:color w:val=\"C62828\"/></w:rPr><w:t xml:space=\"preserve\">未应验")));
        QCOMPARE(xml.count(QStringLiteral("<w:color ")), 2);
        QCOMPARE(xml.count(QStringLiteral("<w:pStyle w:val=\"Normal\"/>")), 3); // 断一, 断二, 断
        // Ten notes: two-digit numbers, one hanging paragraph per note, lines joined by breaks.
        QVERIFY(xml.contains(QStringLiteral(
                "<w:p><w:pPr><w:pStyle w:val=\"Note\"/><w:tabs><w:tab w:val=\"left\" w:pos=\"450\"/></w:tabs>"
                "<w:ind w:left=\"450\" w:hanging=\"450\"/></w:pPr><w:r><w:t>1</w:t><w:tab/></w:r>"
                "<w:r><w:t xml:space=\"preserve\">第一行</w:t></w:r><w:r><w:br/></w:r>"
                "<w:r><w:t xml:space=\"preserve\">第三行</w:t></w:r></w:p>")));
        QCOMPARE(xml.count(QStringLiteral("<w:pStyle w:val=\"Note\"/>")), 10);
        // Only the last case has neither judgment nor notes: one spacer after its plate.
        QCOMPARE(xml.count(QStringLiteral("AfterPlate")), 1);
        QVERIFY(xml.contains(QStringLiteral("</w:tbl><w:p><w:pPr><w:pStyle w:val=\"AfterPlate\"/></w:pPr><w:r><w:t "
                                            "xml:space=\"preserve\"></w:t></w:r></w:p><w:sectPr>")));

        // One note needs a one-digit number and a tab stop at 300, against 450 for ten notes. In
        // the paragraph checked above, the tab stop equals the hanging indent, so that wrapped
        // lines start level with the text after the number.
        library::CaseDocumentEntry oneNote = unknown;
        oneNote.notes = QStringList{QStringLiteral("甲")};
        QVERIFY(documentXml({QStringLiteral("工作"), {oneNote}}, {}).contains(QStringLiteral("w:pos=\"300\"")));
    }

    void wordReadingFormat()
    {
        library::CaseDocumentEntry e = entry(QStringLiteral("问"), false, false);
        e.verification = QStringLiteral("已应验");
        CaseDocumentOptions options;
        options.readingFormat = true;
        const QString xml = documentXml({QStringLiteral("工作"), {e}}, options);
        QVERIFY(xml.contains(QStringLiteral("<w:pStyle w:val=\"Normal\"/><w:keepNext/></w:pPr><w:r><w:t xml:space=\"preserve\">日期： "
                                            "2024年3月15日　</w:t></w:r><w:r><w:rPr><w:color w:val=\"2E7D32\"/>")));
        QCOMPARE(xml.count(QStringLiteral("<w:pStyle w:val=\"Plate\"/><w:keepNext/>")), 5);
        QCOMPARE(xml.count(QStringLiteral("<w:pStyle w:val=\"Plate\"/></w:pPr>")), 1);
        QVERIFY(!xml.contains(QStringLiteral("<w:tbl>")));
        QVERIFY(!xml.contains(QStringLiteral("AfterPlate")));
    }

    // A case's heading and the lines above its chart never stand alone at the foot of a page:
    // every paragraph from the question to the chart's fifth row keeps with the next, in both
    // content formats; the judgment after the chart does not.
    void aCaseKeepsWithItsChart()
    {
        library::CaseDocumentEntry e = entry(QStringLiteral("问"), false, true);
        e.verification = QStringLiteral("已应验");
        e.groupName = QStringLiteral("组");
        e.groupOrdinal = 1;
        e.judgment = QStringLiteral("断");
        for (const bool reading : {false, true}) {
            CaseDocumentOptions options;
            options.readingFormat = reading;
            // A separator is written only from the second case on, so the case is given twice, and
            // searching from the back lands in the copy that has one.
            const QString xml = documentXml({QStringLiteral("工作"), {e, e}}, options);
            const qsizetype start = xml.lastIndexOf(QStringLiteral("<w:pStyle w:val=\"CaseSeparator\"/>"));
            const qsizetype judgment = xml.indexOf(QStringLiteral(">断</w:t>"), start);
            QVERIFY(start > 0 && judgment > start);
            // Up to the chart's last row (the last narration in the reading format), which may
            // end the page.
            const qsizetype judgmentParagraph = xml.lastIndexOf(QStringLiteral("<w:p>"), judgment);
            // The -1 steps back past the judgment's own paragraph tag, which lastIndexOf would
            // otherwise find again, and so reaches the last narration. In the standard format the
            // last row opened before the judgment is the plate's sixth row.
            const qsizetype lastRow = reading ? xml.lastIndexOf(QStringLiteral("<w:p>"), judgmentParagraph - 1)
                                              : xml.lastIndexOf(QStringLiteral("<w:tr>"), judgment);
            QStringList loose;
            // Cutting at the opening paragraph tag makes the first piece begin inside the
            // separator's properties, and leaves the table markup attached to the end of the
            // paragraph before it.
            for (const QString& paragraph : xml.mid(start, lastRow - start).split(QStringLiteral("<w:p>"))) {
                const bool keeps = paragraph.contains(QStringLiteral("<w:keepNext/>"))
                        || paragraph.contains(QStringLiteral("w:val=\"Group\""))
                        || paragraph.contains(QStringLiteral("w:val=\"Hexagram\"")); // by their styles
                if (!paragraph.isEmpty() && !keeps) {
                    loose << paragraph.left(100);
                }
            }
            QVERIFY2(loose.isEmpty(), qPrintable(loose.join(QLatin1Char('\n'))));
            QVERIFY(!xml.mid(judgment).contains(QStringLiteral("<w:keepNext/>")));
        }
    }

    // Hand-picked pillars give the date as a reference time: one label, not "日期： 参考时间：", in
    // every form of the document, and the verification still coloured after it.
    void handPickedPillarsHaveOneDateLabel()
    {
        Workspace workspace;
        Store& store = workspace.store();
        const QString folder = store.addFolder(QStringLiteral("甲"));
        const QJsonObject manual{{"monthPillar", QJsonObject{{"stem", QJsonValue()}, {"branch", "yin"}}},
                {"dayPillar", QJsonObject{{"stem", "jia"}, {"branch", "zi"}}}};
        store.addRecord(QJsonObject{{"folder", folder}, {"question", QStringLiteral("问")}, {"verificationStatus", "verified"},
                                {"snapshot", engine::computeChart(QJsonObject{{"time", "2024-01-01T12:00:00"},
                                                     {"lines", QJsonArray{7, 7, 7, 7, 7, 9}}, {"manual", manual}})}},
                QString(), QString(), false, QString());
        const QString line = QStringLiteral("参考时间： 2024年1月1日 12:00");
        for (const bool reading : {false, true}) {
            CaseDocumentOptions options = textOptions(reading);
            // Both formats expect the same line with its time of day, unlike the calendar date,
            // which readingText shows cut down to the day.
            const auto categories = collectCaseDocuments(store, {folder}, {}, options);
            const QString text = textOf(categories.at(0), options);
            QVERIFY2(text.contains(QStringLiteral("\n问\n") + line + space3000 + QStringLiteral("已应验\n")), qPrintable(text));
            QVERIFY(!text.contains(QStringLiteral("日期")));
            options.word = true;
            const QString xml = documentXml(categories.at(0), options);
            QVERIFY2(xml.contains(QStringLiteral(">%1　</w:t></w:r><w:r><w:rPr><w:color w:val=\"2E7D32\"/>").arg(line)),
                    qPrintable(xml.left(1500)));
            QVERIFY(!xml.contains(QStringLiteral("日期")));
        }
    }

    void oversizedBodyRefused()
    {
        library::CaseDocumentEntry e = entry(QStringLiteral("问"), false, false);
        // 52428800 is 50 × 1024 × 1024, and each x takes one byte in UTF-8, so the judgment alone
        // fills 50 MiB and the heading and question carry the body beyond it.
        e.judgment = QString(52428800, QLatin1Char('x'));
        QCOMPARE(errorOf([&] { buildCaseDocument({QStringLiteral("工作"), {e}}, textOptions()); }),
                QStringLiteral("导出文件过大，请减少所选内容后重试。"));
    }

    // Collection against a real workspace: library order, ordinals before the filter, notes,
    // and a selection that no longer matches.
    void collect()
    {
        Workspace workspace;
        Store& store = workspace.store();
        const QString first = store.addFolder(QStringLiteral("甲"));
        const QString empty = store.addFolder(QStringLiteral("乙"));
        QStringList ids;
        for (int i = 0; i < 5; ++i) {
            ids.append(addCase(store, first, QStringLiteral("问%1").arg(i), i));
        }
        const QString group = store.joinGroup(ids.at(1), ids.at(0), false, QStringLiteral("同组"));
        store.joinGroup(ids.at(2), group, true, QString());
        store.joinGroup(ids.at(3), group, true, QString());
        store.saveNote(ids.at(2), QStringLiteral("批一"), {});
        // Written by SQL, these two notes reach the table as they stand. Collection drops the one
        // made of blanks and keeps the padded one with its spaces; trimming is left to the layout,
        // as the first note of fullEntry shows.
        store.execute("INSERT INTO notes VALUES(?,?,?,?,?)",
                {"blank-note", ids.at(2), " \n ", "2024-01-01T00:00:00.000Z", "2024-01-01T00:00:00.000Z"});
        store.execute("INSERT INTO notes VALUES(?,?,?,?,?)",
                {"spaced-note", ids.at(2), "  批二  ", "2100-01-02T00:00:00.000Z", "2100-01-02T00:00:00.000Z"});

        // The folders are asked for in reverse, yet 甲 comes first as in the library. A folder
        // without cases still gives a category, so a document with just the heading can be built
        // from it.
        const auto categories = collectCaseDocuments(store, {empty, first}, {}, {});
        QCOMPARE(categories.size(), 2);
        QCOMPARE(categories.at(0).categoryName, QStringLiteral("甲"));
        QCOMPARE(categories.at(0).entries.size(), 5);
        QCOMPARE(categories.at(1).categoryName, QStringLiteral("乙"));
        QVERIFY(categories.at(1).entries.isEmpty());

        // The third group member in display order, exported alone (listed twice), keeps ordinal 3.
        QStringList members;
        // The display order need not be the order of creation, so the group's members are picked
        // out of it; mid(0, 4) leaves out the fifth case, which is in no group.
        for (const QString& id : store.folderDisplayOrder(first)) {
            if (ids.mid(0, 4).contains(id)) {
                members.append(id);
            }
        }
        const auto third = collectCaseDocuments(store, {first}, {members.at(2), members.at(2)}, {});
        QCOMPARE(third.at(0).entries.size(), 1);
        QCOMPARE(third.at(0).entries.at(0).groupName, QStringLiteral("同组"));
        QCOMPARE(third.at(0).entries.at(0).groupOrdinal, 3);
        const auto noted = collectCaseDocuments(store, {first}, {ids.at(2)}, {});
        QCOMPARE(noted.at(0).entries.at(0).notes, (QStringList{QStringLiteral("批一"), QStringLiteral("  批二  ")}));
        QCOMPARE(collectCaseDocuments(store, {first}, {ids.at(4)}, {}).at(0).entries.at(0).groupOrdinal, 0);

        const QString changed = QStringLiteral("分类或卦例已发生变化，请重新选择。");
        QCOMPARE(errorOf([&] { collectCaseDocuments(store, {}, {}, {}); }), QStringLiteral("请选择要导出的分类。"));
        // An unknown folder, a case from another folder and a removed case next to a valid one all
        // give the same message: a selection that no longer fits is refused whole, not exported in
        // part.
        QCOMPARE(errorOf([&] { collectCaseDocuments(store, {first, "gone"}, {}, {}); }), changed);
        QCOMPARE(errorOf([&] { collectCaseDocuments(store, {empty}, {ids.at(0)}, {}); }), changed);
        store.removeRecord(ids.at(4));
        QCOMPARE(errorOf([&] { collectCaseDocuments(store, {first}, {ids.at(0), ids.at(4)}, {}); }), changed);
        QCOMPARE(collectCaseDocuments(store, {first}, {}, {}).at(0).entries.size(), 4);
    }

    // The text documents of a real folder, byte for byte: UTF-8 without BOM, LF lines, plate rows
    // padded with U+3000, two-digit note numbers.
    void goldenTexts()
    {
        Workspace workspace;
        const QString folder = seedSampleFolder(workspace.store());
        CaseDocumentOptions standard = textOptions();
        standard.includeNaJia = true;
        const auto categories = collectCaseDocuments(workspace.store(), {folder}, {}, standard);
        QCOMPARE(goldenDifference("sample-standard.txt", buildCaseDocument(categories.at(0), standard)), QString());
        const CaseDocumentOptions reading = textOptions(true);
        // The entries are collected anew for the reading format and not reused from the standard
        // one, because collection is given the content format too.
        const auto spoken = collectCaseDocuments(workspace.store(), {folder}, {}, reading);
        QCOMPARE(goldenDifference("sample-reading.txt", buildCaseDocument(spoken.at(0), reading)), QString());
    }

    // A case and a note of megabytes (stored beyond the rules by an older version) are read and
    // laid out beside the caller, who keeps answering; the document holds them whole, and such a
    // case whose chart cannot be read is left out and named as any other.
    void textsOfMegabytesAreReadBesideTheCaller()
    {
        Workspace workspace;
        Store& store = workspace.store();
        const QString folder = store.addFolder(QStringLiteral("甲"));
        const QString big = addCase(store, folder, QStringLiteral("大卦"), 1);
        const QString broken = addCase(store, folder, QStringLiteral("大而坏的卦"), 2);
        // 99 characters and a newline make 100, repeated 12000 times: 1,200,000 characters, or
        // 3,576,000 bytes in UTF-8, where 断 takes three.
        const QString huge = (QString(99, QChar(0x65AD)) + QLatin1Char('\n')).repeated(12000);
        store.transact([&] {
            store.execute("UPDATE records SET payload=json_set(payload,'$.judgment',?) WHERE id IN (?,?)", {huge, big, broken});
            // Empties the line list so that this chart cannot be read. The json() call matters: a
            // bare '[]' would be stored as a string, not as an array.
            store.execute("UPDATE records SET payload=json_set(payload,'$.snapshot.linesBottomUp',json('[]')) WHERE id=?",
                    {broken});
            store.execute("INSERT INTO notes VALUES(?,?,?,?,?)",
                    {"huge-note", big, huge, "2024-01-01T00:00:00.000Z", "2024-01-01T00:00:00.000Z"});
        }, false);

        EngineHold engine(store);
        engine.hold();
        QStringList skipped;
        // engine.waiting() is handed in for the time the caller has to wait, and engine.waits must
        // be above zero afterwards: the evidence that the texts were not simply read within the
        // call.
        const auto beside = collectCaseDocuments(store, {folder}, {}, {}, &skipped, engine.waiting());
        QVERIFY(engine.waits > 0);
        QCOMPARE(skipped, QStringList{QStringLiteral("无法读取的卦例（分类：甲）")});
        QCOMPARE(beside.at(0).entries.size(), 1);
        const library::CaseDocumentEntry& entry = beside.at(0).entries.at(0);
        // The judgment loses its closing newline, 1,199,999 characters against 1,200,000, while
        // the note is kept to the last character.
        QCOMPARE(entry.judgment.size(), huge.size() - 1);
        QCOMPARE(entry.notes, QStringList{huge});
        const auto here = collectCaseDocuments(store, {folder}, {}, {});
        QCOMPARE(here.at(0).entries.at(0).judgment, entry.judgment);
        QCOMPARE(here.at(0).entries.at(0).notes, entry.notes);
    }

    // A case whose chart cannot be read is left out, named as its row is, and the others are written.
    void unreadableCaseIsLeftOutAndNamed()
    {
        Workspace workspace;
        Store& store = workspace.store();
        const QString folder = store.addFolder(QStringLiteral("甲"));
        const QString id = addCase(store, folder, QStringLiteral("坏了的卦"));
        addCase(store, folder, QStringLiteral("好的卦"));
        store.transact([&] {
            store.execute("UPDATE records SET payload=json_set(payload,'$.snapshot.linesBottomUp',json('[]')) WHERE id=?", {id});
        }, false);
        // With no case chosen, the whole folder is taken and the good case remains; with only the
        // broken one chosen, the category stays but is empty. Unlike a removed case, a broken one
        // raises no error and is reported through skipped.
        for (const QStringList& chosen : {QStringList(), QStringList{id}}) {
            QStringList skipped;
            const auto categories = collectCaseDocuments(store, {folder}, chosen, {}, &skipped);
            QCOMPARE(categories.at(0).entries.size(), chosen.isEmpty() ? 1 : 0);
            QCOMPARE(skipped, QStringList{QStringLiteral("无法读取的卦例（分类：甲）")});
            QCOMPARE(library::skippedCasesText(skipped),
                    QStringLiteral("1条卦例的资料已损坏，无法读取，未写入文档：\n无法读取的卦例（分类：甲）"));
        }
        QCOMPARE(library::skippedCasesText({}), QString());
    }
};

SHIYUAN_TEST(CaseDocumentContentTest)
#include "CaseDocumentContentTest.moc"
