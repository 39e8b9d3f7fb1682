/*
 * Finds the relations among up to four pillars from fixed tables of characters. Each pair of
 * present pillars is compared by stems, by branches and as whole names, while a set gathers the
 * branches for the figures of three. The helpers add to three shared lists, which are joined under
 * their group prefixes at the end. Lookups depend on one spelling of each pair, lower position
 * first.
 */
#include "engine/BaziRelations.h"

#include "engine/BaziCycle.h"

#include <QSet>

#include <algorithm>
#include <cstdlib>

namespace engine {

namespace {

struct RelationTables {
    QStringList stemClashes;
    QStringList sixCombinations;
    QStringList harms;
    QStringList breaks;
    QStringList punishments;
    QStringList hiddenCombinations;
    QStringList threeHarmonies;
    QStringList directions;
    QStringList threePunishments;
};

const RelationTables& tables()
{
    // Pairs are written with the lower position first, as the lookups build them: 申亥 (8, 11) is
    // found, 亥申 would not be. The fourth character in the harmonies and directions is the element
    // of the figure.
    static const RelationTables t{
        {QStringLiteral("甲庚"), QStringLiteral("乙辛"), QStringLiteral("丙壬"), QStringLiteral("丁癸")},
        QStringLiteral("子丑 寅亥 卯戌 辰酉 巳申 午未").split(' '),
        QStringLiteral("子未 丑午 寅巳 卯辰 申亥 酉戌").split(' '),
        QStringLiteral("子酉 丑辰 寅亥 卯午 巳申 未戌").split(' '),
        QStringLiteral("子卯 寅巳 巳申 寅申 丑未 未戌 丑戌 辰辰 午午 酉酉 亥亥").split(' '),
        QStringLiteral("丑寅 卯申 午亥").split(' '),
        QStringLiteral("申子辰水 亥卯未木 寅午戌火 巳酉丑金").split(' '),
        QStringLiteral("寅卯辰木 巳午未火 申酉戌金 亥子丑水").split(' '),
        QStringLiteral("寅巳申 丑未戌").split(' '),
    };
    return t;
}

void addOnce(QStringList& list, const QString& text)
{
    if (!list.contains(text))
        list.append(text);
}

// Element e (stem position / 2) controls element e + 2.
bool controls(int stemA, int stemB)
{
    // The cycle of five wraps: 庚 is 6 / 2 = 3, and (3 + 2) % 5 = 0 is the element of 甲 and 乙.
    return (stemA / 2 + 2) % 5 == stemB / 2;
}

struct PairLists {
    QStringList stem;
    QStringList branch;
    QStringList whole;
};

// Gives at most one relation for a pair, so the order of the tests counts. 甲己 (0, 5) also passes
// the control test but is reported as 相合, and 甲庚 as 相冲 before 庚克甲 is reached.
void addStemRelation(PairLists& out, int sLo, int sHi)
{
    const QString& stems = baziStems();
    const QString pair = QString(stems.at(sLo)) + stems.at(sHi);
    if (sHi - sLo == 5)
        addOnce(out.stem, pair + QStringLiteral("相合"));
    else if (tables().stemClashes.contains(pair))
        addOnce(out.stem, pair + QStringLiteral("相冲"));
    else if (controls(sLo, sHi))
        addOnce(out.stem, QString(stems.at(sLo)) + QStringLiteral("克") + stems.at(sHi));
    else if (controls(sHi, sLo))
        addOnce(out.stem, QString(stems.at(sHi)) + QStringLiteral("克") + stems.at(sLo));
}

// Unlike stems, one pair of branches can have several relations, so the tests are independent: 巳申
// is 六合, 相破 and 相刑 at once.
void addBranchRelations(PairLists& out, int bLo, int bHi)
{
    const RelationTables& t = tables();
    const QString pair = QString(baziBranches().at(bLo)) + baziBranches().at(bHi);
    if (bHi - bLo == 6)
        addOnce(out.branch, pair + QStringLiteral("相冲"));
    if (t.sixCombinations.contains(pair))
        addOnce(out.branch, pair + QStringLiteral("六合"));
    if (t.harms.contains(pair))
        addOnce(out.branch, pair + QStringLiteral("相害"));
    if (t.breaks.contains(pair))
        addOnce(out.branch, pair + QStringLiteral("相破"));
    // Equal branches match only the four doubled entries of the table: 辰辰 gives 自刑, 子子 gives
    // nothing.
    if (t.punishments.contains(pair))
        addOnce(out.branch, pair + (bLo == bHi ? QStringLiteral("自刑") : QStringLiteral("相刑")));
    if (t.hiddenCombinations.contains(pair))
        addOnce(out.branch, pair + QStringLiteral("暗合"));
}

void addWholeRelations(PairLists& out, const QString& a, const QString& b)
{
    const int sa = baziStems().indexOf(a.at(0));
    const int ba = baziBranches().indexOf(a.at(1));
    const int sb = baziStems().indexOf(b.at(0));
    const int bb = baziBranches().indexOf(b.at(1));
    // Sorts by stem, then by branch, as a branch position stays below 12: 甲午 (6) comes before 乙丑
    // (13). The text is then the same whichever pillar comes first, and addOnce can recognise it.
    const bool aFirst = sa * 12 + ba <= sb * 12 + bb;
    const QString pair = aFirst ? a + QStringLiteral("、") + b : b + QStringLiteral("、") + a;
    const QString branchPair = QString(baziBranches().at(std::min(ba, bb))) + baziBranches().at(std::max(ba, bb));
    if (a == b)
        addOnce(out.whole, a + QStringLiteral("伏吟"));
    if (std::abs(sa - sb) == 5 && tables().sixCombinations.contains(branchPair))
        addOnce(out.whole, pair + QStringLiteral("天地合"));
    // Opposite branches count here only with stems where one controls the other: 甲子 and 庚午
    // qualify.
    if (std::abs(ba - bb) == 6 && (controls(sa, sb) || controls(sb, sa)))
        addOnce(out.whole, pair + QStringLiteral("天克地冲"));
}

void addPair(PairLists& out, const QString& a, const QString& b)
{
    const int sa = baziStems().indexOf(a.at(0));
    const int sb = baziStems().indexOf(b.at(0));
    const int ba = baziBranches().indexOf(a.at(1));
    const int bb = baziBranches().indexOf(b.at(1));
    addStemRelation(out, std::min(sa, sb), std::max(sa, sb));
    addBranchRelations(out, std::min(ba, bb), std::max(ba, bb));
    addWholeRelations(out, a, b);
}

// Looks only at which branches are present, not at where or how often they occur.
void addFigures(QStringList& branchList, const QSet<QChar>& present)
{
    const RelationTables& t = tables();
    for (const QString& set : t.threeHarmonies) {
        const QChar a = set.at(0), b = set.at(1), c = set.at(2), e = set.at(3);
        const QString element = QString(e) + QStringLiteral("局");
        if (present.contains(a) && present.contains(b) && present.contains(c)) {
            // A full harmony suppresses its halves. Without it, the middle branch with one end
            // gives 半合, and the two ends without the middle give 拱合: 申子 is 半合水局, 申辰 is 拱合水局.
            addOnce(branchList, QString(a) + b + c + QStringLiteral("三合") + element);
        } else if (present.contains(b)) {
            if (present.contains(a))
                addOnce(branchList, QString(a) + b + QStringLiteral("半合") + element);
            if (present.contains(c))
                addOnce(branchList, QString(b) + c + QStringLiteral("半合") + element);
        } else if (present.contains(a) && present.contains(c)) {
            addOnce(branchList, QString(a) + c + QStringLiteral("拱合") + element);
        }
    }
    for (const QString& set : t.directions) {
        if (present.contains(set.at(0)) && present.contains(set.at(1)) && present.contains(set.at(2)))
            addOnce(branchList, set.left(3) + QStringLiteral("三会") + set.at(3) + QStringLiteral("局"));
    }
    for (const QString& set : t.threePunishments) {
        if (present.contains(set.at(0)) && present.contains(set.at(1)) && present.contains(set.at(2)))
            addOnce(branchList, set + QStringLiteral("三刑"));
    }
}

} // namespace

QStringList baziRelations(const QStringList& pillars)
{
    PairLists lists;
    QSet<QChar> branches;
    // Entries after the fourth are ignored.
    const int count = static_cast<int>(std::min<qsizetype>(pillars.size(), 4));
    for (int i = 0; i < count; ++i) {
        if (pillars.at(i).isEmpty())
            continue;
        // Collected in the outer loop, so the last pillar, which starts no pair of its own, still
        // counts for the figures.
        branches.insert(pillars.at(i).at(1));
        for (int j = i + 1; j < count; ++j) {
            if (!pillars.at(j).isEmpty())
                addPair(lists, pillars.at(i), pillars.at(j));
        }
    }
    addFigures(lists.branch, branches);

    QStringList result;
    for (const QString& text : lists.stem)
        result.append(QStringLiteral("天干：") + text);
    for (const QString& text : lists.branch)
        result.append(QStringLiteral("地支：") + text);
    for (const QString& text : lists.whole)
        result.append(QStringLiteral("整柱：") + text);
    return result;
}

} // namespace engine
