/*
 * Gathers labels into a map keyed by a single stem or branch character, then prints that map in a
 * fixed order. The snapshot's own entries go in first, followed by labels computed from the world
 * line, the day stem and the month branch; this sequence is also the order of labels within a
 * printed line. The month is required, whereas a missing world line or day stem only drops what
 * depends on it.
 */
#include "charttext/ShenShaLines.h"

#include "charttext/ChartTerms.h"

#include <QHash>
#include <QJsonArray>

#include <array>

namespace charttext {
namespace {

// Element of each branch, 子 first, in generating order (wood 0 … water 4).
constexpr std::array<int, 12> branchElements{4, 2, 0, 0, 2, 1, 1, 2, 3, 3, 2, 4};
// The branch of 羊刃 for each day stem, 甲 first.
constexpr std::array<int, 10> yangRenBranches{3, 2, 6, 5, 6, 5, 9, 8, 0, 11};

using LabelMap = QHash<QString, QStringList>;

// The body branch (卦身) of the world line: a yang line counts from 子, a yin one from 午; -1 when
// the chart has no world line in range.
int bodyBranch(const QJsonObject& shiLine)
{
    if (shiLine.isEmpty())
        return -1;
    const int position = shiLine.value("position").toInt();
    // Yang positions 1 to 6 give 0 to 5 (子 to 巳), yin ones 6 to 11 (午 to 亥): a yin line at
    // position 3 gives (3 + 5) % 12 = 8, 申.
    const int body = shiLine.value("yinYang").toString() == QLatin1String("yang") ? position - 1 : (position + 5) % 12;
    return body >= 0 && body < 12 ? body : -1;
}

QJsonObject shiLineOf(const QJsonObject& snapshot)
{
    // The first line marked isShi wins; with none, the empty object makes bodyBranch return -1.
    for (const QJsonValue& line : snapshot.value("linesBottomUp").toArray()) {
        if (line.toObject().value("isShi").toBool())
            return line.toObject();
    }
    return {};
}

// The month must be 0 to 11, since it indexes a twelve-character string directly; the
// four-character strings repeat every four months. Month 2 (寅) puts 天医 on 辰 (2 + 2), 地医 on 戌 (2 +
// 8), 天鬼 on 酉 and 天德 on 丁.
void addMonthLabels(LabelMap& labels, int month)
{
    const QString heavenlyGhost = QStringLiteral("卯子酉午");
    const QString heavenlyVirtue = QStringLiteral("巳庚丁申壬辛亥甲癸寅丙乙");
    const QString monthlyVirtue = QStringLiteral("壬庚丙甲");
    const QString monthlyVirtueUnion = QStringLiteral("丁乙辛己");
    const std::pair<QString, QString> monthLabels[] = {
        {QStringLiteral("天医"), branchCharacter((month + 2) % 12)},
        {QStringLiteral("地医"), branchCharacter((month + 8) % 12)},
        {QStringLiteral("死神"), branchCharacter((month + 3) % 12)},
        {QStringLiteral("死气"), branchCharacter((month + 4) % 12)},
        {QStringLiteral("天鬼"), heavenlyGhost.at(month % 4)},
        {QStringLiteral("天德"), heavenlyVirtue.at(month)},
        {QStringLiteral("月德"), monthlyVirtue.at(month % 4)},
        {QStringLiteral("月德合"), monthlyVirtueUnion.at(month % 4)},
    };
    for (const auto& [label, character] : monthLabels) {
        QStringList& list = labels[character];
        // The snapshot may already have put the same label on this character; it is then not
        // listed twice.
        if (!list.contains(label))
            list.append(label);
    }
}

} // namespace

QStringList shenShaLines(const QJsonObject& snapshot)
{
    LabelMap labels;
    for (const QJsonValue& value : snapshot.value("shenSha").toArray()) {
        const QJsonObject entry = value.toObject();
        const QString label = entry.value("code").toString() == QLatin1String("nobleman")
                                  ? QStringLiteral("贵人")
                                  : entry.value("name").toString();
        // The translated key must be one of the 22 characters walked at the end, or its label is
        // never printed.
        for (const QJsonValue& key : entry.value("values").toArray())
            labels[chartTermText(key.toString())].append(label);
    }

    const QJsonObject shiLine = shiLineOf(snapshot);
    const int body = bodyBranch(shiLine);
    if (body >= 0) {
        const int element = branchElements[static_cast<std::size_t>(body)];
        for (int branch = 0; branch < 12; ++branch) {
            const int other = branchElements[static_cast<std::size_t>(branch)];
            // In generating order, one step on is the element that the body's element generates
            // and two steps on the one it controls. For body 子 (water, 4), (4 + 2) % 5 = 1 puts 香闺
            // on the fire branches 巳 and 午, and (4 + 1) % 5 = 0 puts 床帐 on the wood branches 寅 and
            // 卯.
            if (other == (element + 2) % 5)
                labels[branchCharacter(branch)].append(QStringLiteral("香闺"));
            if (other == (element + 1) % 5)
                labels[branchCharacter(branch)].append(QStringLiteral("床帐"));
        }
    }

    const QJsonObject calendar = snapshot.value("calendar").toObject();
    const int dayStem = stemIndex(calendar.value("dayPillar").toObject().value("stem").toString());
    if (dayStem >= 0)
        labels[branchCharacter(yangRenBranches[static_cast<std::size_t>(dayStem)])].append(QStringLiteral("羊刃"));

    const int month = branchIndex(calendar.value("monthBuildBranch").toString());
    // Must come before addMonthLabels, which indexes by month. Returning here also discards the
    // labels gathered so far.
    if (month < 0)
        return {};
    addMonthLabels(labels, month);

    QStringList lines;
    if (body >= 0) {
        static const QStringList bodyPositions{"初爻", "二爻", "三爻", "四爻", "五爻", "上爻"};
        lines.append(QStringLiteral("卦身：") + branchCharacter(body));
        const int shiBranch = branchIndex(shiLine.value("branch").toString());
        // Branches six apart share a position: 子 (0) and 午 (6) give 初爻, 巳 (5) and 亥 (11) give 上爻.
        if (shiBranch >= 0)
            lines.append(QStringLiteral("世身：") + bodyPositions.at(shiBranch % 6));
    }
    // The hash has no stable order, so this string sets the order of the output: stems first, then
    // branches.
    const QString characters = QStringLiteral("甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉戌亥");
    for (const QChar character : characters) {
        const QStringList list = labels.value(character);
        if (!list.isEmpty())
            lines.append(character + QStringLiteral("：") + list.join(u'、'));
    }
    return lines;
}

} // namespace charttext
