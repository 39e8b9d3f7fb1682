/*
 * Holds four stem and branch pairs as key strings, an empty string meaning no choice, and
 * calculates with the positions of those keys in the engine's code tables. derivedStem supplies
 * the dependency between pillars, allowed adds the parity rule, and the choice lists and
 * chooseStem build on both. The choose methods store whatever key they are given, and pillars
 * converts even an incomplete choice, so check has to be asked separately. Pillar arguments index
 * the arrays directly and must be 0 to 3.
 */
#include "casting/PillarChoice.h"

#include "engine/HexagramTables.h"

namespace {

QStringList keysOf(auto codes)
{
    QStringList keys;
    for (std::string_view code : codes) {
        keys << QString::fromLatin1(code.data(), qsizetype(code.size()));
    }
    return keys;
}

QString textOf(auto names, int index)
{
    // A key that is not in the table has index -1 and yields an empty text, which also covers "no
    // choice".
    return index < 0 ? QString() : QString::fromUtf8(names[index].data(), qsizetype(names[index].size()));
}

const QString kUnits = QStringLiteral("年月日时");

} // namespace

const QStringList& pillarKeys()
{
    static const QStringList keys{QStringLiteral("yearPillar"), QStringLiteral("monthPillar"),
            QStringLiteral("dayPillar"), QStringLiteral("hourPillar")};
    return keys;
}

const QStringList& PillarChoice::stemKeys()
{
    static const QStringList keys = keysOf(engine::stemCodes);
    return keys;
}

const QStringList& PillarChoice::branchKeys()
{
    static const QStringList keys = keysOf(engine::branchCodes);
    return keys;
}

QString PillarChoice::stemText(const QString& key)
{
    return textOf(engine::stemNames, int(stemKeys().indexOf(key)));
}

QString PillarChoice::branchText(const QString& key)
{
    return textOf(engine::branchNames, int(branchKeys().indexOf(key)));
}

QString PillarChoice::derivedStem(int pillar, const QString& branch) const
{
    const int a = int(branchKeys().indexOf(branch));
    if (a < 0 || (pillar != 1 && pillar != 3)) {
        return {};
    }
    const int s = int(stemKeys().indexOf(stems[pillar - 1]));
    if (s < 0) {
        return {};
    }
    // Positions count from 0. Months are counted from yin (2), hence the shift by 10: year jia (0)
    // with yin gives (0 + 0 + 2) % 10 = 2, bing. Hours are counted from zi: day yi (1) with zi
    // gives (2 + 0) % 10 = 2, again bing.
    const int derived = pillar == 1 ? (2 * s + (a + 10) % 12 + 2) % 10 : (2 * s + a) % 10;
    return stemKeys().at(derived);
}

bool PillarChoice::allowed(int pillar, const QString& stem, const QString& branch) const
{
    // A half-open pillar contradicts nothing yet, so it passes.
    if (stem.isEmpty() || branch.isEmpty()) {
        return true;
    }
    // Only stems and branches of equal parity pair up: jia (0) goes with zi (0) but not with chou
    // (1).
    if (stemKeys().indexOf(stem) % 2 != branchKeys().indexOf(branch) % 2) {
        return false;
    }
    const QString derived = derivedStem(pillar, branch);
    return derived.isEmpty() || derived == stem;
}

QStringList PillarChoice::stemChoices(int pillar) const
{
    const QString derived = derivedStem(pillar, branches[pillar]);
    return derived.isEmpty() ? stemKeys() : QStringList{derived};
}

QStringList PillarChoice::branchChoices(int pillar) const
{
    QStringList offered;
    for (const QString& branch : branchKeys()) {
        if (allowed(pillar, stems[pillar], branch)) {
            offered << branch;
        }
    }
    return offered;
}

QString PillarChoice::chooseStem(int pillar, const QString& key)
{
    stems[pillar] = key;
    // A branch that no longer fits gives way to the new stem, because the stem is what the user
    // has just picked.
    if (!allowed(pillar, key, branches[pillar])) {
        branches[pillar].clear();
    }
    // The year governs the month stem, the day the hour stem.
    if (pillar == 0 || pillar == 2) {
        const int dependent = pillar + 1;
        // The new stem must already be stored, since derivedStem reads it from stems. Only the
        // dependent stem is dropped and its branch stays; an empty dependent stem passes, so no
        // notice appears for it.
        if (!allowed(dependent, stems[dependent], branches[dependent])) {
            stems[dependent].clear();
            return pillar == 0 ? QStringLiteral("年干已变更，月干已清空") : QStringLiteral("日干已变更，时干已清空");
        }
    }
    return {};
}

void PillarChoice::chooseBranch(int pillar, const QString& key)
{
    branches[pillar] = key;
}

void PillarChoice::reset()
{
    stems = {};
    branches = {};
}

QString PillarChoice::summary() const
{
    QStringList words;
    for (int pillar = 0; pillar < 4; ++pillar) {
        // A pillar is listed once it has a branch, so a branch alone shows as "寅月" while a stem
        // alone is left out.
        if (!branches[pillar].isEmpty()) {
            words << stemText(stems[pillar]) + branchText(branches[pillar]) + kUnits.at(pillar);
        }
    }
    return words.isEmpty() ? QStringLiteral("至少选择月支与日干支。") : words.join(QLatin1Char(' '));
}

PillarChoice::Check PillarChoice::check() const
{
    QStringList missing;
    if (branches[1].isEmpty()) {
        missing << QStringLiteral("月支");
    }
    if (stems[2].isEmpty() && branches[2].isEmpty()) {
        missing << QStringLiteral("日干支");
    } else if (stems[2].isEmpty()) {
        missing << QStringLiteral("日干");
    } else if (branches[2].isEmpty()) {
        missing << QStringLiteral("日支");
    }
    if (!missing.isEmpty()) {
        const QString text = missing.join(QStringLiteral("与")) + QStringLiteral("尚未选择。");
        // The text names everything missing, but only one picker can be pointed to: month branch
        // first, then day stem, then day branch.
        if (branches[1].isEmpty()) {
            return {text, 1, true};
        }
        return stems[2].isEmpty() ? Check{text, 2, false} : Check{text, 2, true};
    }
    // Year and hour may stay open or have only a branch; a stem without its branch is refused.
    for (int pillar : {0, 3}) {
        if (!stems[pillar].isEmpty() && branches[pillar].isEmpty()) {
            return {QStringLiteral("年干支或时干支尚未选择完整"), pillar, true};
        }
    }
    return {};
}

QJsonObject PillarChoice::pillars() const
{
    const QStringList& keys = pillarKeys();
    const auto keyOrNull = [](const QString& key) { return key.isEmpty() ? QJsonValue() : QJsonValue(key); };
    QJsonObject object;
    for (int pillar = 0; pillar < 4; ++pillar) {
        if (stems[pillar].isEmpty() && branches[pillar].isEmpty()) {
            object.insert(keys[pillar], QJsonValue());
        } else {
            object.insert(keys[pillar],
                    QJsonObject{{"stem", keyOrNull(stems[pillar])}, {"branch", keyOrNull(branches[pillar])}});
        }
    }
    return object;
}
