#include "charttext/LineNarration.h"

#include "charttext/ChartTerms.h"
#include "charttext/SharedPreference.h"

#include <QJsonArray>
#include <QStringList>

namespace charttext {
namespace {

bool flag(const char* key)
{
    return sharedPreference(QLatin1String(key)).toBool();
}

QString text(const char* key)
{
    return sharedPreference(QLatin1String(key)).toString();
}

int positionOf(const QJsonObject& line)
{
    const int position = line.value("position").toInt();
    return position >= 1 && position <= 6 ? position : 0;
}

// 世爻 / 应爻 under detailed narration, the bare mark otherwise, nothing for other lines.
QString markSuffix(const QJsonObject& line, bool detailed)
{
    const QString mark = shiYingMark(line);
    return mark.isEmpty() || !detailed ? mark : mark + u'爻';
}

// One narration being assembled: its parts and where the six spirit and the hidden spirit went.
class NarrationParts {
public:
    NarrationParts(const QJsonObject& line, bool detailed)
        : line_(line),
          detailed_(detailed),
          spiritSlot_(text("lineNarrationSixSpiritPosition")),
          hiddenSlot_(text("lineNarrationHiddenSpiritPosition"))
    {
    }

    void append(const QString& part) { parts_.append(part); }

    void visit(const QString& slot)
    {
        const bool last = slot == QLatin1String("afterChanged");
        if (last)
            placeHidden(slot);
        if (spiritSlot_ == slot) {
            const QString spirit = chartTermText(line_.value("sixSpirit").toString());
            if (slot == QLatin1String("afterYinYang") && !parts_.isEmpty()) {
                parts_.last() += spirit;
            } else {
                parts_.append(spirit);
            }
            spiritIndex_ = parts_.size() - 1;
        }
        if (!last)
            placeHidden(slot);
    }

    QString joined(bool paused) const
    {
        const bool defaultSlots = spiritSlot_ == QLatin1String("afterYinYang")
                                  && hiddenSlot_ == QLatin1String("beforePrimary");
        QString result = parts_.value(0);
        for (qsizetype i = 1; i < parts_.size(); ++i) {
            const bool spiritMeetsHidden = (spiritIndex_ == i - 1 && hiddenIndex_ == i)
                                           || (hiddenIndex_ == i - 1 && spiritIndex_ == i);
            result += (spiritMeetsHidden && !defaultSlots) || !paused ? QStringLiteral(" ") : QStringLiteral("，");
            result += parts_.at(i);
        }
        return result;
    }

private:
    void placeHidden(const QString& slot)
    {
        const QJsonArray hidden = line_.value("hiddenSpirits").toArray();
        if (hiddenSlot_ != slot || hidden.isEmpty())
            return;
        hiddenIndex_ = parts_.size();
        parts_.append(u'伏' + narrationTerm(detailed_, hidden.first().toObject(), true));
    }

    const QJsonObject& line_;
    const bool detailed_;
    const QString spiritSlot_;
    const QString hiddenSlot_;
    QStringList parts_;
    qsizetype spiritIndex_ = -1;
    qsizetype hiddenIndex_ = -1;
};

} // namespace

QString positionWord(const QJsonObject& line)
{
    static const QStringList detailedWords{"初爻", "二爻", "三爻", "四爻", "五爻", "上爻"};
    static const QStringList shortWords{"初", "二", "三", "四", "五", "上"};
    const int position = positionOf(line);
    if (position == 0)
        return {};
    return (flag("detailedNarrationEnabled") ? detailedWords : shortWords).at(position - 1);
}

QString yinYangWord(const QJsonObject& line, bool withAge)
{
    const QString word = line.value("yinYang").toString() == QLatin1String("yang") ? QStringLiteral("阳")
                                                                                    : QStringLiteral("阴");
    if (!flag("detailedNarrationEnabled"))
        return word;
    return (withAge && line.value("moving").toBool() ? u'老' : u'少') + word;
}

QString narrationTerm(bool detailed, const QJsonObject& line, bool noStem)
{
    const QString term = lineTermText(line, detailed, !noStem && flag("showNaJia"));
    if (!flag("lineNarrationBranchFirst"))
        return term;
    const qsizetype relationLength = detailed ? 2 : 1;
    return term.mid(relationLength) + term.left(relationLength);
}

QString lineNarration(const QJsonObject& line, int scope)
{
    if (positionOf(line) == 0)
        return {};
    const bool detailed = flag("detailedNarrationEnabled");
    const bool withYinYang = flag("includeLineYinYang");

    QString head = flag("includeLinePosition") ? positionWord(line) : QString();
    if (withYinYang && scope != NarrationChanged) {
        if (!head.isEmpty() && scope == NarrationPrimary)
            head += u' ';
        head += yinYangWord(line, true);
    }
    NarrationParts parts(line, detailed);
    if (!head.isEmpty())
        parts.append(head);

    if (scope != NarrationChanged) {
        parts.visit(QStringLiteral("afterYinYang"));
        parts.visit(QStringLiteral("beforePrimary"));
        parts.append(narrationTerm(detailed, line, false) + markSuffix(line, detailed));
        parts.visit(QStringLiteral("afterPrimary"));
    }

    const QJsonValue presentation = line.value("presentationChanged");
    const QJsonObject changed = presentation.isObject() ? presentation.toObject()
                                                         : line.value("changedLine").toObject();
    if (scope != NarrationPrimary) {
        parts.visit(QStringLiteral("beforeChanged"));
        const bool moving = line.value("moving").toBool();
        if (!changed.isEmpty()) {
            const bool full = scope == NarrationChanged || flag("changedHexagramNarrationEnabled");
            if (full) {
                const QString changeMark = moving ? QStringLiteral("变") : QString();
                if (withYinYang)
                    parts.append(changeMark + yinYangWord(changed, false));
                parts.append((withYinYang ? QString() : changeMark) + narrationTerm(detailed, changed, false)
                             + markSuffix(changed, detailed));
            } else if (moving) {
                parts.append(u'变' + narrationTerm(detailed, changed, false));
            }
        }
        parts.visit(QStringLiteral("afterChanged"));
    }
    return parts.joined(text("lineNarrationPacing") == QLatin1String("paused"));
}

} // namespace charttext
