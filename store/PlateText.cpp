/*
 * Writes a stored chart snapshot as plain text, in a compact form for the eye or in full sentences
 * to be read aloud. The snapshot is first unpacked into one PlateChart and checked, then one of
 * two builders turns it into rows: time and pillars, month and day, the primary and changed
 * hexagrams, the six lines from top to bottom, and the shenSha entries. Both builders share the
 * helpers for line labels, pillars, position names and joined terms, so a change in one of these
 * shows in both forms.
 */
#include "store/PlateText.h"

#include "store/PortableRecordCheck.h"
#include "charttext/ChartTerms.h"
#include "charttext/HeaderTexts.h"

#include <QHash>
#include <QStringList>

namespace backup {
namespace {

using charttext::chartTermText;

constexpr QChar ideographicSpace(0x3000);

QString term(const QJsonObject& object, const char* key)
{
    return chartTermText(object.value(key).toString());
}

// An unknown or missing stage gives an empty text, which readChart then refuses.
QString palaceStageText(const QString& stage)
{
    static const QHash<QString, QString> stages{
        {"pure", "本宫"},   {"first", "一世"},  {"second", "二世"},    {"third", "三世"},
        {"fourth", "四世"}, {"fifth", "五世"}, {"wandering", "游魂"}, {"returning", "归魂"},
    };
    return stages.value(stage);
}

// The non-empty pillar texts, each with 年, 月, 日 or 时.
QStringList pillarList(const QJsonObject& calendar)
{
    // Paired by index with the characters in labels, so both must keep the same order. A pillar
    // without text is left out and the others keep their own label.
    static const char* const pillars[] = {"year", "month", "day", "hour"};
    static const QString labels = QStringLiteral("年月日时");
    QStringList list;
    for (int i = 0; i < 4; ++i) {
        const QString text = platePillarText(calendar, QLatin1String(pillars[i]));
        if (!text.isEmpty())
            list.append(text + labels.at(i));
    }
    return list;
}

// Everything both forms read, checked before any line is produced.
struct PlateChart {
    int formatter = 0;
    QJsonObject calendar;
    QJsonObject primary;
    QJsonObject changed;
    QJsonArray lines;
    QJsonArray shenSha;
    // Date and time are filled for formatter 1 only; with 2 and 3 they stay null and no builder
    // reads them.
    QDate date;
    QTime time;
    // Already the Chinese text, not the key from the snapshot.
    QString stage;
};

PlateChart readChart(const QJsonObject& snapshot)
{
    PlateChart chart;
    chart.formatter = snapshot.value("formatterVersion").toInt();
    chart.calendar = snapshot.value("calendar").toObject();
    chart.primary = snapshot.value("primaryHexagram").toObject();
    chart.changed = snapshot.value("changedHexagram").toObject();
    chart.lines = snapshot.value("linesBottomUp").toArray();
    chart.shenSha = snapshot.value("shenSha").toArray();
    chart.stage = palaceStageText(chart.primary.value("palaceStage").toString());
    // A version that is missing or not a whole number reads as 0 and so fails this range.
    requirePortable(chart.formatter >= 1 && chart.formatter <= 3);
    requirePortable(!chart.stage.isEmpty());
    // Both builders walk the indexes 5 to 0 and count on all six being there.
    requirePortable(chart.lines.size() == 6);
    // Only formatter 1 prints the casting time, so a snapshot of a later formatter needs no
    // input.localDateTime.
    if (chart.formatter == 1) {
        const QString localTime = snapshot.value("input").toObject().value("localDateTime").toString();
        requirePortable(charttext::parseCivilTime(localTime, &chart.date, &chart.time));
    }
    return chart;
}

QString traditionalLineRow(const QJsonObject& line)
{
    QString row = term(line, "sixSpirit") + ideographicSpace;
    const QJsonArray hidden = line.value("hiddenSpirits").toArray();
    if (hidden.isEmpty()) {
        // Four full-width spaces stand where the hidden spirits would be written.
        row += QString(4, ideographicSpace);
    } else {
        QStringList spirits;
        for (const QJsonValue& spirit : hidden)
            spirits.append(u'伏' + plateLineLabel(spirit.toObject()));
        row += spirits.join(u'、') + ideographicSpace;
    }
    const bool yang = line.value("yinYang").toString() == QLatin1String("yang");
    // U+268A is the unbroken yang line, U+268B the broken yin line.
    row += plateLineLabel(line) + (yang ? QChar(0x268A) : QChar(0x268B));
    QStringList marks;
    if (line.value("isShi").toBool())
        marks.append(QStringLiteral("世"));
    if (line.value("isYing").toBool())
        marks.append(QStringLiteral("应"));
    if (line.value("isVoid").toBool())
        marks.append(QStringLiteral("空"));
    row += marks.join(u' ');
    // A moving yang line is marked with a circle and a moving yin line with a full-width X, each
    // followed by an arrow towards the changed line.
    if (line.value("moving").toBool())
        row += yang ? QStringLiteral("\u3000\u3007\u2192") : QStringLiteral("\u3000\uFF38\u2192");
    // The changed line is written whenever the snapshot holds one; the moving flag is not asked
    // here.
    const QJsonObject changedLine = line.value("changedLine").toObject();
    if (!changedLine.isEmpty())
        row += ideographicSpace + plateLineLabel(changedLine);
    return row;
}

QString spokenLineRow(const QJsonObject& line, int position)
{
    QStringList parts{linePositionName(position), term(line, "sixSpirit")};
    for (const QJsonValue& spirit : line.value("hiddenSpirits").toArray())
        parts.append(QStringLiteral("伏神") + plateLineLabel(spirit.toObject()));
    parts.append(QStringLiteral("本爻") + plateLineLabel(line));
    const bool yang = line.value("yinYang").toString() == QLatin1String("yang");
    QString state = yang ? QStringLiteral("阳") : QStringLiteral("阴");
    // A moving line turns into its opposite, so yang gives 阳爻发动，变阴 and yin gives 阴爻发动，变阳. A line
    // at rest gives 阳爻安静 or 阴爻安静.
    if (line.value("moving").toBool())
        state += QStringLiteral("爻发动，变") + (yang ? QStringLiteral("阴") : QStringLiteral("阳"));
    else
        state += QStringLiteral("爻安静");
    parts.append(state);
    if (line.value("isShi").toBool())
        parts.append(QStringLiteral("世爻"));
    if (line.value("isYing").toBool())
        parts.append(QStringLiteral("应爻"));
    if (line.value("isVoid").toBool())
        parts.append(QStringLiteral("空亡"));
    const QJsonObject changedLine = line.value("changedLine").toObject();
    if (!changedLine.isEmpty())
        parts.append(QStringLiteral("变爻") + plateLineLabel(changedLine));
    return parts.join(u'，') + u'。';
}

// Names the lines an entry falls on: matches at positions 1 and 4 end the row with （初爻、四爻）, and no
// match ends it with （卦中未见）.
QString traditionalShenShaRow(const QJsonObject& entry)
{
    QStringList positions;
    for (const QJsonValue& match : entry.value("matches").toArray())
        positions.append(linePositionName(match.toObject().value("position").toInt()));
    const QString matches = positions.isEmpty() ? QStringLiteral("卦中未见") : positions.join(u'、');
    return entry.value("name").toString() + u'：' + joinChartTerms(entry.value("values").toArray(), QStringLiteral("、"))
           + u'（' + matches + u'）';
}

// Unlike the compact row, this one reads out the matchedText of each match, not its line position.
QString spokenShenShaRow(const QJsonObject& entry)
{
    QStringList hits;
    for (const QJsonValue& match : entry.value("matches").toArray())
        hits.append(QStringLiteral("命中") + match.toObject().value("matchedText").toString());
    const QString matches = hits.isEmpty() ? QStringLiteral("卦中未见") : hits.join(u'；');
    return entry.value("name").toString() + u'，' + joinChartTerms(entry.value("values").toArray(), QStringLiteral("、"))
           + u'，' + matches + u'。';
}

QStringList traditionalText(const PlateChart& chart)
{
    const QJsonObject& calendar = chart.calendar;
    QStringList rows{QStringLiteral("筮途排盘")};
    // Formatter 1 gives the casting time and calls the pillars 四柱; the later ones give no time and
    // call them 干支.
    if (chart.formatter == 1) {
        rows.append(QStringLiteral("起卦时间：") + charttext::civilDateText(chart.date) + u' '
                    + charttext::clockText(chart.time, QStringLiteral(":"), QString()) + QStringLiteral("（中国标准时间）"));
        rows.append(QStringLiteral("四柱：") + pillarList(calendar).join(u' '));
    } else {
        rows.append(QStringLiteral("干支：") + pillarList(calendar).join(u'、'));
    }
    rows.append(QStringLiteral("月建：") + term(calendar, "monthBuildBranch") + QStringLiteral("\u3000日辰：")
                + term(calendar, "dayBranch") + QStringLiteral("\u3000旬空：")
                + joinChartTerms(calendar.value("xunKongBranches").toArray(), QString()));
    const QJsonObject& primary = chart.primary;
    rows.append(QStringLiteral("本卦：") + primary.value("name").toString() + ideographicSpace
                + term(primary, "palaceTrigram") + u'宫' + term(primary, "palaceElement") + ideographicSpace
                + chart.stage
                + QStringLiteral("\u3000世%1应%2")
                      .arg(primary.value("shiPosition").toInt())
                      .arg(primary.value("yingPosition").toInt()));
    // A missing or null changedHexagram reads as an empty object, which stands for a chart without
    // moving lines.
    rows.append(chart.changed.isEmpty() ? QStringLiteral("变卦：无动爻，无变卦")
                                        : QStringLiteral("变卦：") + chart.changed.value("name").toString());
    rows.append(QStringLiteral("六爻（上爻至初爻）："));
    // The lines are stored bottom up, so counting down from index 5 puts the top line first, as
    // the heading above says.
    for (int index = 5; index >= 0; --index)
        rows.append(traditionalLineRow(chart.lines.at(index).toObject()));
    rows.append(QStringLiteral("神煞："));
    for (const QJsonValue& entry : chart.shenSha)
        rows.append(traditionalShenShaRow(entry.toObject()));
    return rows;
}

QStringList spokenText(const PlateChart& chart)
{
    const QJsonObject& calendar = chart.calendar;
    QStringList rows{QStringLiteral("排盘结果。")};
    if (chart.formatter == 1) {
        rows.append(QStringLiteral("起卦时间，") + charttext::civilDateText(chart.date) + u'，'
                    + charttext::clockText(chart.time, QStringLiteral("时"), QStringLiteral("分"))
                    + QStringLiteral("，中国标准时间。"));
        rows.append(QStringLiteral("四柱，") + pillarList(calendar).join(u'，') + u'。');
    } else {
        rows.append(QStringLiteral("干支，") + pillarList(calendar).join(u'，') + u'。');
    }
    rows.append(QStringLiteral("月建") + term(calendar, "monthBuildBranch") + QStringLiteral("，日辰")
                + term(calendar, "dayBranch") + QStringLiteral("，旬空")
                + joinChartTerms(calendar.value("xunKongBranches").toArray(), QStringLiteral("、")) + u'。');
    const QJsonObject& primary = chart.primary;
    // Here the two positions are spoken as names, so each must lie between 1 and 6; the compact
    // form prints the bare numbers.
    rows.append(QStringLiteral("本卦") + primary.value("name").toString() + u'，' + term(primary, "palaceTrigram")
                + u'宫' + term(primary, "palaceElement") + u'，' + chart.stage + QStringLiteral("，世爻在")
                + linePositionName(primary.value("shiPosition").toInt()) + QStringLiteral("，应爻在")
                + linePositionName(primary.value("yingPosition").toInt()) + u'。');
    rows.append(chart.changed.isEmpty() ? QStringLiteral("无动爻，无变卦。")
                                        : QStringLiteral("变卦") + chart.changed.value("name").toString() + u'。');
    rows.append(QStringLiteral("以下按上爻到初爻朗读。"));
    // Positions count from 1 while indexes count from 0: index 5 is position 6, 上爻.
    for (int index = 5; index >= 0; --index)
        rows.append(spokenLineRow(chart.lines.at(index).toObject(), index + 1));
    rows.append(QStringLiteral("神煞，仅作记录，不解释吉凶。"));
    for (const QJsonValue& entry : chart.shenSha)
        rows.append(spokenShenShaRow(entry.toObject()));
    rows.append(QStringLiteral("本工具只辅助记录与排盘，不提供吉凶判断。"));
    return rows;
}

} // namespace

// Hidden spirits and changed lines go through here too, so their objects need the same three keys
// as a line. The ganZhiText is taken as stored; the other two are keys looked up as chart terms.
QString plateLineLabel(const QJsonObject& line)
{
    return term(line, "sixRelation") + line.value("ganZhiText").toString() + term(line, "element");
}

QString linePositionName(int position)
{
    static const QStringList names{"初爻", "二爻", "三爻", "四爻", "五爻", "上爻"};
    // Checked before the lookup, since position - 1 is used directly as the list index: 1 gives
    // 初爻, 6 gives 上爻.
    requirePortable(position >= 1 && position <= 6);
    return names.at(position - 1);
}

QString platePillarText(const QJsonObject& calendar, const QString& pillar)
{
    const QJsonValue value = calendar.value(pillar + QStringLiteral("Pillar"));
    // A pillar object is final even when its text is empty. Without one, the pillar falls back to
    // its branch alone.
    if (value.isObject())
        return value.toObject().value("text").toString();
    // The month branch has a key of its own, monthBuildBranch; the others follow the pattern, so
    // day becomes dayBranch.
    const QString branchKey = pillar == QLatin1String("month") ? QStringLiteral("monthBuildBranch")
                                                                : pillar + QStringLiteral("Branch");
    return chartTermText(calendar.value(branchKey).toString());
}

QString joinChartTerms(const QJsonArray& keys, const QString& separator)
{
    QStringList terms;
    for (const QJsonValue& key : keys)
        terms.append(chartTermText(key.toString()));
    return terms.join(separator);
}

// The checks in readChart run first for either form. Rows are joined by single newlines, with none
// after the last.
QString plateText(const QJsonObject& snapshot, bool accessibility)
{
    const PlateChart chart = readChart(snapshot);
    return (accessibility ? spokenText(chart) : traditionalText(chart)).join(u'\n');
}

} // namespace backup
