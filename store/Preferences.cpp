#include "store/Preferences.h"

#include <QJsonValue>
#include <QStringList>

#include <cmath>
#include <stdexcept>

namespace {

const QStringList& spokenPositions()
{
    static const QStringList positions{"afterYinYang", "beforePrimary", "afterPrimary", "beforeChanged",
                                       "afterChanged"};
    return positions;
}

bool allowedValue(const QString& key, const QJsonValue& value, const QJsonValue& fallback)
{
    if (fallback.isBool())
        return value.isBool();
    if (key == QLatin1String("changedLineIntensity")) {
        const double number = value.toDouble(-1);
        return value.isDouble() && number >= 0 && number <= 100 && std::fmod(number, 10) == 0;
    }
    if (key == QLatin1String("lineNarrationPacing"))
        return value == QJsonValue("continuous") || value == QJsonValue("paused");
    if (key == QLatin1String("baziStartMethod"))
        return value == QJsonValue("seconds") || value == QJsonValue("traditionalPeriods");
    return value.isString() && spokenPositions().contains(value.toString());
}

} // namespace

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

void validatePreferences(const QJsonObject& preferences)
{
    const QJsonObject defaults = defaultPreferences();
    for (auto it = preferences.constBegin(); it != preferences.constEnd(); ++it) {
        const QJsonValue fallback = defaults.value(it.key());
        if (!fallback.isUndefined() && !allowedValue(it.key(), it.value(), fallback))
            throw std::invalid_argument("设置内容无效");
    }
}
