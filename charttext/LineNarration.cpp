/*
 * Builds the spoken-style sentence for one chart line from its JSON object and the user's
 * narration preferences. lineNarration reads the preferences once, forms a head from position and
 * yin-yang word, then adds the primary and changed halves that the scope asks for. Between these
 * it visits named slots in a fixed order, and NarrationParts drops the six spirit and the hidden
 * spirit into whichever slot the preferences name. The parts are joined at the end, because the
 * separator depends on which parts became neighbours. The line is expected in the form displayLine
 * produces.
 */
#include "charttext/LineNarration.h"

#include "charttext/ChartTerms.h"
#include "charttext/SharedPreference.h"

#include <QJsonArray>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace charttext {
namespace {

// The narration preferences, read once per narration.
struct NarrationPreferences {
    // Members are initialised in declaration order from one preferences object, so a narration
    // cannot mix settings read at different moments.
    explicit NarrationPreferences(const SharedPreferences& preferences = SharedPreferences())
        : detailed(preferences.flag("detailedNarrationEnabled"_L1)),
          withPosition(preferences.flag("includeLinePosition"_L1)),
          withYinYang(preferences.flag("includeLineYinYang"_L1)),
          withStem(preferences.flag("showNaJia"_L1)),
          branchFirst(preferences.flag("lineNarrationBranchFirst"_L1)),
          changedHexagram(preferences.flag("changedHexagramNarrationEnabled"_L1)),
          paused(preferences.text("lineNarrationPacing"_L1) == "paused"_L1),
          spiritSlot(preferences.text("lineNarrationSixSpiritPosition"_L1)),
          hiddenSlot(preferences.text("lineNarrationHiddenSpiritPosition"_L1))
    {
    }

    bool detailed;
    bool withPosition;
    bool withYinYang;
    bool withStem;
    bool branchFirst;
    bool changedHexagram;
    bool paused;
    // Slot names compared with those passed to NarrationParts::visit; a name that is not visited
    // for the current scope leaves that item out of the text.
    QString spiritSlot;
    QString hiddenSlot;
};

// Returns 0 for a missing or out-of-range position; callers test for it before indexing the word
// lists with position - 1.
int positionOf(const QJsonObject& line)
{
    const int position = line.value("position"_L1).toInt();
    return position >= 1 && position <= 6 ? position : 0;
}

QString positionWordOf(const QJsonObject& line, const NarrationPreferences& preferences)
{
    static const QStringList detailedWords{"初爻", "二爻", "三爻", "四爻", "五爻", "上爻"};
    static const QStringList shortWords{"初", "二", "三", "四", "五", "上"};
    const int position = positionOf(line);
    if (position == 0)
        return {};
    return (preferences.detailed ? detailedWords : shortWords).at(position - 1);
}

// Anything other than "yang" reads as 阴. Detailed narration adds the age: a moving yang line is 老阳
// and a resting one 少阳, while withAge false gives 少 even for a moving line.
QString yinYangWordOf(const QJsonObject& line, bool withAge, const NarrationPreferences& preferences)
{
    const QString word = line.value("yinYang"_L1).toString() == "yang"_L1 ? QStringLiteral("阳") : QStringLiteral("阴");
    if (!preferences.detailed)
        return word;
    return (withAge && line.value("moving"_L1).toBool() ? u'老' : u'少') + word;
}

QString termOf(const QJsonObject& line, bool noStem, const NarrationPreferences& preferences)
{
    const QString term = lineTermText(line, preferences.detailed, !noStem && preferences.withStem);
    if (!preferences.branchFirst)
        return term;
    // Moves the relation to the end by length: 妻财甲子水 becomes 甲子水妻财, and the short 财子水 becomes 子水财.
    // This relies on the term starting with a relation of exactly two characters when detailed,
    // one otherwise.
    const qsizetype relationLength = preferences.detailed ? 2 : 1;
    return term.mid(relationLength) + term.left(relationLength);
}

// 世爻 / 应爻 under detailed narration, the bare mark otherwise, nothing for other lines.
QString markSuffix(const QJsonObject& line, const NarrationPreferences& preferences)
{
    const QString mark = shiYingMark(line);
    return mark.isEmpty() || !preferences.detailed ? mark : mark + u'爻';
}

// One narration being assembled: its parts and where the six spirit and the hidden spirit went.
class NarrationParts {
public:
    NarrationParts(const QJsonObject& line, const NarrationPreferences& preferences)
        : line_(line),
          preferences_(preferences)
    {
    }

    void append(const QString& part) { parts_.append(part); }

    void visit(QLatin1StringView slot)
    {
        // In the last slot the hidden spirit goes before the six spirit; in the other slots it
        // follows. This matters only when both are set to the same slot.
        const bool last = slot == "afterChanged"_L1;
        if (last)
            placeHidden(slot);
        if (preferences_.spiritSlot == slot) {
            const QString spirit = chartTermText(line_.value("sixSpirit"_L1).toString());
            // After the yin-yang word the spirit is glued to the head without a separator, as in
            // 少阳青龙. With no head it becomes a part of its own.
            if (slot == "afterYinYang"_L1 && !parts_.isEmpty())
                parts_.last() += spirit;
            else
                parts_.append(spirit);
            // Points at the part containing the spirit, which is the head itself when the two were
            // glued together.
            spiritIndex_ = parts_.size() - 1;
        }
        if (!last)
            placeHidden(slot);
    }

    // The six spirit and the hidden spirit moved out of their usual slots are kept apart by a
    // space, whatever the pacing.
    QString joined() const
    {
        const bool defaultSlots = preferences_.spiritSlot == "afterYinYang"_L1
                                  && preferences_.hiddenSlot == "beforePrimary"_L1;
        QString result = parts_.value(0);
        for (qsizetype i = 1; i < parts_.size(); ++i) {
            // An index of -1 means not placed and cannot match, because i - 1 starts at 0.
            const bool spiritMeetsHidden = (spiritIndex_ == i - 1 && hiddenIndex_ == i)
                                           || (hiddenIndex_ == i - 1 && spiritIndex_ == i);
            // The comma appears only with paused pacing, and not between the two spirits unless
            // both are in their usual slots.
            result += (spiritMeetsHidden && !defaultSlots) || !preferences_.paused ? u' ' : u'，';
            result += parts_.at(i);
        }
        return result;
    }

private:
    void placeHidden(QLatin1StringView slot)
    {
        if (preferences_.hiddenSlot != slot)
            return;
        const QJsonArray hidden = line_.value("hiddenSpirits"_L1).toArray();
        if (hidden.isEmpty())
            return;
        // Taken before the append, so it is the index of the part about to be added. Only the
        // first hidden spirit is narrated, and without its stem.
        hiddenIndex_ = parts_.size();
        parts_.append(u'伏' + termOf(hidden.first().toObject(), true, preferences_));
    }

    const QJsonObject& line_;
    const NarrationPreferences& preferences_;
    QStringList parts_;
    qsizetype spiritIndex_ = -1;
    qsizetype hiddenIndex_ = -1;
};

} // namespace

QString positionWord(const QJsonObject& line)
{
    return positionWordOf(line, NarrationPreferences());
}

QString yinYangWord(const QJsonObject& line, bool withAge)
{
    return yinYangWordOf(line, withAge, NarrationPreferences());
}

QString narrationTerm(bool detailed, const QJsonObject& line, bool noStem)
{
    NarrationPreferences preferences;
    // Overrides only the level of detail; stem display and branch-first order still follow the
    // stored preferences.
    preferences.detailed = detailed;
    return termOf(line, noStem, preferences);
}

QString lineNarration(const QJsonObject& line, int scope)
{
    if (positionOf(line) == 0)
        return {};
    const NarrationPreferences preferences;

    QString head = preferences.withPosition ? positionWordOf(line, preferences) : QString();
    if (preferences.withYinYang && scope != NarrationChanged) {
        // Only the primary scope separates the words, 初爻 少阳; with both halves narrated they run
        // together as 初爻少阳.
        if (!head.isEmpty() && scope == NarrationPrimary)
            head += u' ';
        head += yinYangWordOf(line, true, preferences);
    }
    NarrationParts parts(line, preferences);
    if (!head.isEmpty())
        parts.append(head);

    // The scope tests are exclusions: a scope that is neither NarrationPrimary nor
    // NarrationChanged gets both halves. Detailed and unpaused, with the usual slots, a primary
    // half can read 初爻 少阳青龙 妻财子水世爻.
    if (scope != NarrationChanged) {
        parts.visit("afterYinYang"_L1);
        parts.visit("beforePrimary"_L1);
        parts.append(termOf(line, false, preferences) + markSuffix(line, preferences));
        parts.visit("afterPrimary"_L1);
    }

    if (scope != NarrationPrimary) {
        // An object in "presentationChanged" wins even when empty, which is how displayLine
        // reports a chart without a changed hexagram; "changedLine" is used only when the member
        // is not an object.
        const QJsonValue presentation = line.value("presentationChanged"_L1);
        const QJsonObject changed = presentation.isObject() ? presentation.toObject()
                                                             : line.value("changedLine"_L1).toObject();
        const bool moving = line.value("moving"_L1).toBool();
        // This slot and the last one are visited outside the test for a changed line, so spirits
        // placed there still appear when there is nothing to narrate as changed.
        parts.visit("beforeChanged"_L1);
        if (!changed.isEmpty()) {
            if (scope == NarrationChanged || preferences.changedHexagram) {
                // 变 is attached once, to whichever part comes first: the yin-yang word if shown,
                // else the term. Resting lines are narrated here without it.
                const QString changeMark = moving ? QStringLiteral("变") : QString();
                if (preferences.withYinYang)
                    parts.append(changeMark + yinYangWordOf(changed, false, preferences));
                parts.append((preferences.withYinYang ? QString() : changeMark) + termOf(changed, false, preferences)
                             + markSuffix(changed, preferences));
            } else if (moving) {
                // With the changed hexagram switched off, only moving lines mention their change,
                // and without yin-yang word or 世 and 应 marks.
                parts.append(u'变' + termOf(changed, false, preferences));
            }
        }
        parts.visit("afterChanged"_L1);
    }
    return parts.joined();
}

} // namespace charttext
