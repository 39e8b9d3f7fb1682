#pragma once

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>

// Line values and the rules that turn coins or trigrams into them. A line
// value is 6 (old yin, moving), 7 (young yang), 8 (young yin) or 9 (old yang,
// moving); lines are always listed bottom line first.

using SixLines = std::array<int, 6>;

// "初爻" .. "上爻", bottom line first.
const QStringList& lineNames();
// "老阴", "少阳", "少阴" or "老阳"; empty for anything else.
QString lineValueName(int value);

// One line from three coins: a coin counts when its top bit is set, and the
// value is 6 plus the counting coins.
int coinLineValue(quint32 first, quint32 second, quint32 third);
// One line from three coins of the application-wide random generator.
int castLineValue();

struct Trigram {
    QString nature;   // "天"
    QString symbol;   // "☰"
    QString code;     // "111", bottom line first, 1 = yang
};
// The eight trigrams in picker order: 天 泽 火 雷 风 水 山 地.
const std::array<Trigram, 8>& trigrams();
// The picker text: nature, two spaces, symbol.
QString trigramItemText(const Trigram& trigram);

// The six lines of a primary and a changed hexagram given by their trigram
// codes; an empty changed code follows the primary one of its row.
SixLines trigramLineValues(const QString& primaryUpper, const QString& primaryLower,
        const QString& changedUpper, const QString& changedLower);

// The trigram codes the six line values imply (a line without a value, 0,
// counts as 7), and whether each changed trigram equals its primary one.
struct TrigramChoice {
    QString primaryUpper;
    QString primaryLower;
    QString changedUpper;
    QString changedLower;
    bool upperFollows = true;
    bool lowerFollows = true;
};
TrigramChoice trigramsFromLines(const SixLines& values);

// "初爻少阳、二爻老阴" for the coin lines cast so far, or the hint to begin.
QString castStatusText(const QJsonArray& lines);
// The prompt for lines still missing (indexes 0..5): "未选择二、五爻", or
// "未选择任何爻位" when none has a value.
QString missingLinesText(const QList<int>& missing);
// Position name of the last line and the name of its value ("三爻少阴");
// empty for no lines.
QString lastLineText(const QJsonArray& lines);
