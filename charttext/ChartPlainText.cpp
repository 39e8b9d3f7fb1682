/*
 * Renders a case record as text, either as one string for the clipboard or as the separate pieces
 * of a document entry. Both ways read the record's "snapshot", share the small line builders above
 * them and list the six lines from the top, position 6, down to 1. They differ on poor data:
 * chartPlainText needs only six lines and otherwise returns an empty string, while
 * caseDocumentEntry throws unless isCompleteChart accepts the snapshot.
 */
#include "charttext/ChartPlainText.h"

#include "charttext/CaseText.h"
#include "charttext/ChartTables.h"
#include "charttext/ChartTerms.h"
#include "charttext/DisplayLine.h"
#include "charttext/HeaderTexts.h"
#include "charttext/LineNarration.h"
#include "charttext/ShenShaLines.h"
#include "charttext/SharedPreference.h"

#include <QJsonArray>

#include <stdexcept>

namespace charttext {
namespace {

// As wide as a Chinese character, so padding with it keeps the columns of the plate aligned.
constexpr QChar ideographicSpace(0x3000);

// ○ moving yang, Ｘ moving yin, ′ still yang, ″ still yin.
QString lineMark(const QJsonObject& line)
{
    const bool yang = line.value("yinYang").toString() == QLatin1String("yang");
    if (line.value("moving").toBool())
        return yang ? QStringLiteral("○") : QStringLiteral("Ｘ");
    return yang ? QStringLiteral("′") : QStringLiteral("″");
}

// Only the first hidden spirit of a line is shown; a line without any gives an empty text.
QString firstHiddenText(const QJsonObject& line)
{
    const QJsonArray hidden = line.value("hiddenSpirits").toArray();
    return hidden.isEmpty() ? QString() : lineTermText(hidden.first().toObject(), true, false);
}

QString readingPillarLine(const QJsonObject& snapshot)
{
    return QStringLiteral("干支： ") + pillarTexts(snapshot).join(u'，') + QStringLiteral("；旬空 ")
           + voidBranchesText(snapshot) + QStringLiteral("；月破 ") + monthBreakText(snapshot);
}

// The clipboard text names a changed hexagram whenever the snapshot holds an object for it; a
// document only when that object is not empty.
bool namesChanged(const QJsonObject& snapshot, bool forDocument)
{
    const QJsonValue changed = snapshot.value("changedHexagram");
    // An empty object is the case that differs: the clipboard text still prints the changed
    // hexagram's label for it, the document does not.
    return forDocument ? !changed.toObject().isEmpty() : changed.isObject();
}

QStringList readingHexagramLines(const QJsonObject& snapshot, bool forDocument)
{
    QStringList lines{QStringLiteral("本卦： ") + palaceText(snapshot.value("primaryHexagram").toObject(), true)};
    if (namesChanged(snapshot, forDocument))
        lines.append(QStringLiteral("变卦： ") + palaceText(snapshot.value("changedHexagram").toObject(), true));
    return lines;
}

// Reads "得" and the primary name, followed by "之" and the changed name when there is one to name.
QString hexagramLine(const QJsonObject& snapshot, bool forDocument)
{
    QString text = u'得' + snapshot.value("primaryHexagram").toObject().value("name").toString();
    if (namesChanged(snapshot, forDocument))
        text += u'之' + snapshot.value("changedHexagram").toObject().value("name").toString();
    return text;
}

// One row of the traditional text plate; the hidden column only when some line has a hidden spirit.
QString traditionalRow(const QJsonObject& line, bool anyHidden)
{
    QString row = chartTermText(line.value("sixSpirit").toString()) + ideographicSpace;
    if (anyHidden) {
        QString hidden = firstHiddenText(line);
        // Fills the column to four characters, so a line without a hidden spirit gets four blanks
        // and the later columns still start at the same place. Longer text is not cut.
        while (hidden.size() < 4)
            hidden += ideographicSpace;
        row += hidden + ideographicSpace;
    }
    const QString mark = shiYingMark(line);
    row += lineTermText(line, true, false) + lineMark(line) + mark;
    if (line.value("moving").toBool()) {
        // A one-character mark takes the place of one of the two blanks, so the changed line
        // starts in the same column with or without it.
        row += mark.isEmpty() ? QString(2, ideographicSpace) : QString(ideographicSpace);
        row += lineTermText(line.value("changedLine").toObject(), true, false);
    }
    return row;
}

// All four pillars of a chart cast by time; the month and day pillars of one whose pillars were
// entered by hand (year and hour may be left open there, and such a chart is complete).
bool hasPillars(const QJsonObject& snapshot)
{
    // The calendar mode decides which pillars are required, so a chart cast by time with only
    // month and day is incomplete.
    const bool manual = snapshot.value("input").toObject().value("calendarMode").toString()
                        == QLatin1String("manualPillars");
    if (!manual)
        return pillarTexts(snapshot).size() == 4;
    const QJsonObject calendar = snapshot.value("calendar").toObject();
    return calendar.value("monthPillar").isObject() && calendar.value("dayPillar").isObject();
}

// Checks beforehand what the document is built from, so that a damaged record is refused as a
// whole and not printed with gaps.
bool isCompleteChart(const QJsonObject& snapshot)
{
    const QJsonArray lines = snapshot.value("linesBottomUp").toArray();
    const QString primaryCode = snapshot.value("primaryHexagram").toObject().value("codeBottomUp").toString();
    const QJsonObject changed = snapshot.value("changedHexagram").toObject();
    if (lines.size() != 6 || !hexagramTable().contains(primaryCode))
        return false;
    // A chart without a changed hexagram is complete, but one that is present must have a code the
    // table knows.
    if (!changed.isEmpty() && !hexagramTable().contains(changed.value("codeBottomUp").toString()))
        return false;
    if (!hasPillars(snapshot) || chartDateText(snapshot).isEmpty())
        return false;
    for (int i = 0; i < 6; ++i) {
        const QJsonObject line = lines.at(i).toObject();
        // The array runs from the bottom line up, so index 0 must hold position 1 and index 5
        // position 6. A missing position reads as 0 and fails.
        if (line.value("position").toInt() != i + 1 || line.value("sixRelation").toString().isEmpty()
            || line.value("branch").toString().isEmpty())
            return false;
        // Only a moving line needs its changed line, because only then is that column filled.
        if (line.value("moving").toBool() && line.value("changedLine").toObject().isEmpty())
            return false;
    }
    return true;
}

} // namespace

// readingForm chooses between two layouts: a titled text with one narrated sentence per line, or
// the compact plate with its columns. Question and judgment are normalized and left out when
// blank.
QString chartPlainText(const QJsonObject& record, bool readingForm)
{
    const QJsonObject snapshot = record.value("snapshot").toObject();
    if (snapshot.value("linesBottomUp").toArray().size() != 6)
        return {};
    QStringList lines;
    if (readingForm)
        lines << QStringLiteral("蓍苑排盘") << QString();
    const QString question = normalizedMultilineText(record.value("question").toString());
    if (!question.isEmpty())
        lines.append(question);
    lines.append(chartDateLine(chartDateText(snapshot)));
    if (readingForm) {
        lines.append(readingPillarLine(snapshot));
        lines.append(readingHexagramLines(snapshot, false));
        lines.append(QString());
    } else {
        lines.append(QStringLiteral("干支： ") + pillarTexts(snapshot).join(u' ') + QStringLiteral("（旬空：")
                     + voidBranchesText(snapshot) + u'）');
        lines.append(hexagramLine(snapshot, false));
    }

    // All six lines are collected before the first is written, because one hidden spirit anywhere
    // gives every row of the plate the hidden column.
    QList<QJsonObject> displayLines;
    bool anyHidden = false;
    for (int position = 6; position >= 1; --position) {
        displayLines.append(displayLine(snapshot, position));
        anyHidden = anyHidden || !displayLines.last().value("hiddenSpirits").toArray().isEmpty();
    }
    for (const QJsonObject& line : displayLines)
        lines.append(readingForm ? lineNarration(line, NarrationBoth) : traditionalRow(line, anyHidden));

    // The extra section needs both the reading form and the user's preference; the plate never has
    // it.
    if (readingForm && sharedPreference(QStringLiteral("showAdditionalInformation")).toBool()) {
        lines << QString() << QStringLiteral("附加信息");
        lines.append(shenShaLines(snapshot));
    }
    const QString judgment = normalizedMultilineText(record.value("judgment").toString());
    if (!judgment.isEmpty())
        lines << QString() << judgment;
    return lines.join(u'\n');
}

// Builds the same chart twice for the document, as table cells in plateRows and as narrated text
// in readingLines. The options affect only the pillar line and the cells, not the narrated text.
CaseDocumentEntry caseDocumentEntry(const QJsonObject& record, const CaseDocumentOptions& options)
{
    const QJsonObject snapshot = record.value("snapshot").toObject();
    // This check comes before any field is filled, so a caller gets either a whole entry or the
    // exception.
    if (!isCompleteChart(snapshot))
        throw std::runtime_error("卦例内容无法读取，未生成文档。");

    CaseDocumentEntry entry;
    entry.question = normalizedMultilineText(record.value("question").toString());
    // A blank question falls back to the case title, which in turn ends in a fixed text, so the
    // entry has a heading even for an unnamed case.
    if (entry.question.isEmpty())
        entry.question = caseTitle(record);
    entry.judgment = normalizedMultilineText(record.value("judgment").toString());
    // Any other status sets no verification text.
    const QString status = record.value("verificationStatus").toString();
    if (status == QLatin1String("verified"))
        entry.verification = QStringLiteral("已应验");
    else if (status == QLatin1String("failed"))
        entry.verification = QStringLiteral("未应验");
    entry.dateText = chartDateText(snapshot);

    const QJsonObject calendar = snapshot.value("calendar").toObject();
    // The short form keeps only the month branch and the day pillar, as in "寅月 甲子日"; the long form
    // joins the pillar texts with spaces.
    const QString pillars = options.shortPillars
                                ? chartTermText(calendar.value("monthBuildBranch").toString()) + QStringLiteral("月 ")
                                      + calendar.value("dayPillar").toObject().value("text").toString() + u'日'
                                : pillarTexts(snapshot).join(u' ');
    entry.pillarLine = QStringLiteral("干支： ") + pillars + QStringLiteral("（旬空：") + voidBranchesText(snapshot) + u'）';
    entry.hexagramLine = hexagramLine(snapshot, true);

    // The date, pillar and hexagram lines must be added before the loop, which appends the six
    // narrated lines after them.
    entry.readingLines.append(chartDateLine(entry.dateText));
    entry.readingLines.append(readingPillarLine(snapshot));
    entry.readingLines.append(readingHexagramLines(snapshot, true));
    for (int position = 6; position >= 1; --position) {
        const QJsonObject line = displayLine(snapshot, position);
        const bool moving = line.value("moving").toBool();
        // Each row has four cells: six spirit, hidden spirit, the line with its marks, and changed
        // line. Missing parts stay as empty strings so that the columns do not shift.
        entry.plateRows.append(QStringList{
            chartTermText(line.value("sixSpirit").toString()),
            firstHiddenText(line),
            lineTermText(line, true, options.includeNaJia) + lineMark(line) + shiYingMark(line),
            moving ? lineTermText(line.value("changedLine").toObject(), true, options.includeNaJia) : QString(),
        });
        entry.readingLines.append(lineNarration(line, NarrationBoth));
    }
    return entry;
}

} // namespace charttext
