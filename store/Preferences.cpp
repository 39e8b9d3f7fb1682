/*
 * A single table of defaults decides what counts as a preference: a key is known only if it has a
 * default there, and a boolean default also fixes its rule. validatePreferences passes the members
 * of an object to isValidPreference and throws at the first one refused. Missing members are
 * accepted and are not filled in with defaults.
 */
#include "store/Preferences.h"

#include <cmath>
#include <stdexcept>

QJsonObject defaultPreferences()
{
    return QJsonObject{
        {"showAdditionalInformation", true},
        {"detailedNarrationEnabled", true},
        {"changedHexagramNarrationEnabled", false},
        {"lineNarrationPacing", "continuous"},
        {"showAllHiddenSpirits", false},
        {"distinguishZiHours", true},
        {"includeLinePosition", true},
        {"includeLineYinYang", true},
        {"showNaJia", false},
        {"tabletAbbreviateLabels", true},
        {"changedLineIntensity", 100},
        {"shakeSoundEnabled", true},
        {"baziIncludeItemPrefixes", true},
        {"almanacLunarFirst", false},
        {"baziStartMethod", "seconds"},
        {"lineNarrationBranchFirst", false},
        {"lineNarrationSixSpiritPosition", "afterYinYang"},
        {"lineNarrationHiddenSpiritPosition", "beforePrimary"},
    };
}

const QStringList& narrationPositions()
{
    static const QStringList positions{QStringLiteral("afterYinYang"), QStringLiteral("beforePrimary"),
            QStringLiteral("afterPrimary"), QStringLiteral("beforeChanged"), QStringLiteral("afterChanged")};
    return positions;
}

namespace {

bool isIntensity(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return false;
    }
    const double number = value.toDouble();
    // A whole number only: 100.5 or 1e300 must not round into range.
    if (!std::isfinite(number) || number < 0 || number > 100 || std::trunc(number) != number) {
        return false;
    }
    // The range test above bounds the cast. Steps of ten are allowed, so 70 passes and 75 fails.
    return static_cast<int>(number) % 10 == 0;
}

} // namespace

bool isValidPreference(const QString& key, const QJsonValue& value)
{
    static const QJsonObject defaults = defaultPreferences();
    const auto known = defaults.constFind(key);
    if (known == defaults.constEnd()) {
        return false;
    }
    // The type of the default picks this rule, so a new boolean key needs no branch here, only an
    // entry in defaultPreferences.
    if (known->isBool()) {
        return value.isBool();
    }
    if (key == QLatin1String("changedLineIntensity")) {
        return isIntensity(value);
    }
    // Strings only; any other JSON type reads as the empty string and fails.
    const QString text = value.isString() ? value.toString() : QString();
    if (key == QLatin1String("lineNarrationPacing")) {
        return text == QLatin1String("continuous") || text == QLatin1String("paused");
    }
    if (key == QLatin1String("baziStartMethod")) {
        return text == QLatin1String("seconds") || text == QLatin1String("traditionalPeriods");
    }
    // Only the six spirit and hidden spirit position keys reach this point. A new text or number
    // key without its own branch above would also be judged by this list.
    return narrationPositions().contains(text);
}

void validatePreferences(const QJsonObject& values)
{
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (!isValidPreference(it.key(), it.value())) {
            throw std::invalid_argument("设置内容无效");
        }
    }
}
