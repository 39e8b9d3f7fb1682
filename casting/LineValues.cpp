/*
 * Converts between coin throws, trigram codes and the line values 6 to 9, and words them for
 * display. Six-line arrays run from the bottom line up, so the lower trigram's three digits come
 * before the upper's. trigramLineValues() and trigramsFromLines() are counterparts, with "1" for
 * yang and "0" for yin.
 */
#include "casting/LineValues.h"

#include <QRandomGenerator>

const QStringList& lineNames()
{
    static const QStringList names{QStringLiteral("初爻"), QStringLiteral("二爻"), QStringLiteral("三爻"),
            QStringLiteral("四爻"), QStringLiteral("五爻"), QStringLiteral("上爻")};
    return names;
}

QString lineValueName(int value)
{
    switch (value) {
    case 6: return QStringLiteral("老阴");
    case 7: return QStringLiteral("少阳");
    case 8: return QStringLiteral("少阴");
    case 9: return QStringLiteral("老阳");
    default: return {};
    }
}

// Each number's top bit is one coin, worth 0 or 1 on top of 6. Bits 0, 1, 1 give 8; with even
// bits, 6 and 9 come up once in eight throws each, 7 and 8 three times.
int coinLineValue(quint32 first, quint32 second, quint32 third)
{
    return 6 + int(first >> 31) + int(second >> 31) + int(third >> 31);
}

int castLineValue()
{
    QRandomGenerator* random = QRandomGenerator::global();
    const quint32 first = random->generate();
    const quint32 second = random->generate();
    return coinLineValue(first, second, random->generate());
}

const std::array<Trigram, 8>& trigrams()
{
    static const std::array<Trigram, 8> all = [] {
        // Names, symbols and codes are matched by index, so their order must agree. Codes read
        // from the bottom line: "110" has yang below and yin on top.
        const QString natures = QStringLiteral("天泽火雷风水山地");
        const QStringList codes{"111", "110", "101", "100", "011", "010", "001", "000"};
        std::array<Trigram, 8> list;
        for (int i = 0; i < 8; ++i) {
            list[i] = Trigram{natures.mid(i, 1), QString(QChar(0x2630 + i)), codes[i]};
        }
        return list;
    }();
    return all;
}

QString trigramItemText(const Trigram& trigram)
{
    return trigram.nature + QStringLiteral("  ") + trigram.symbol;
}

// An empty changed half follows its primary half; other halves need three digits, since six
// positions are read. Lower "111" changing to "110" gives 7, 7, 9: only the third line moves.
SixLines trigramLineValues(const QString& primaryUpper, const QString& primaryLower,
        const QString& changedUpper, const QString& changedLower)
{
    const QString primary = primaryLower + primaryUpper;
    const QString changed = (changedLower.isEmpty() ? primaryLower : changedLower)
            + (changedUpper.isEmpty() ? primaryUpper : changedUpper);
    SixLines lines{};
    for (int i = 0; i < 6; ++i) {
        const bool yang = primary.at(i) == QLatin1Char('1');
        const bool changedYang = changed.at(i) == QLatin1Char('1');
        lines[i] = yang ? (changedYang ? 7 : 9) : (changedYang ? 6 : 8);
    }
    return lines;
}

TrigramChoice trigramsFromLines(const SixLines& values)
{
    QString primary;
    QString changed;
    for (int value : values) {
        // An unset line, 0, counts as 7. A 9 adds "1" to the primary code and "0" to the changed
        // one, a 6 the reverse, so a half follows only when it holds neither.
        const int line = value == 0 ? 7 : value;
        primary += (line == 7 || line == 9) ? QLatin1Char('1') : QLatin1Char('0');
        changed += (line == 6 || line == 7) ? QLatin1Char('1') : QLatin1Char('0');
    }
    TrigramChoice choice;
    choice.primaryUpper = primary.mid(3, 3);
    choice.primaryLower = primary.mid(0, 3);
    choice.changedUpper = changed.mid(3, 3);
    choice.changedLower = changed.mid(0, 3);
    choice.upperFollows = choice.changedUpper == choice.primaryUpper;
    choice.lowerFollows = choice.changedLower == choice.primaryLower;
    return choice;
}

QString castStatusText(const QJsonArray& lines)
{
    if (lines.isEmpty()) {
        return QStringLiteral("从初爻开始，依次摇出六爻。");
    }
    QStringList parts;
    for (int k = 0; k < lines.size() && k < 6; ++k) {
        parts << lineNames().at(k) + lineValueName(lines.at(k).toInt());
    }
    return parts.join(QStringLiteral("、"));
}

QString missingLinesText(const QList<int>& missing)
{
    // With six or more missing, nothing is listed. Indices count from 0, so 0 and 2 give
    // "未选择初、三爻".
    if (missing.size() >= 6) {
        return QStringLiteral("未选择任何爻位");
    }
    // The sixth position is "六" here, not "上".
    static const QString positions = QStringLiteral("初二三四五六");
    QStringList names;
    for (int index : missing) {
        names << positions.mid(index, 1);
    }
    return QStringLiteral("未选择") + names.join(QStringLiteral("、")) + QStringLiteral("爻");
}

QString lastLineText(const QJsonArray& lines)
{
    // The count picks the name: three lines ending in 9 give "三爻老阳". Without lines, or beyond six,
    // there is no name to pick.
    if (lines.isEmpty() || lines.size() > 6) {
        return {};
    }
    return lineNames().at(lines.size() - 1) + lineValueName(lines.last().toInt());
}
