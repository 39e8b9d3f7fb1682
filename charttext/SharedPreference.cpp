/*
 * Resolves a preference in two steps: the JSON object published on the application is searched
 * first, then a built-in table. The free function fetches the published object on each call, while
 * the class copies it at construction, so one instance keeps giving the same answers even if the
 * property changes meanwhile.
 */
#include "charttext/SharedPreference.h"

#include <QCoreApplication>
#include <QVariant>

#include <string_view>
#include <unordered_map>

namespace charttext {
namespace {

// The defaults of the preferences the chart texts read.
const std::unordered_map<std::string_view, QJsonValue>& chartTextDefaults()
{
    // The keys are views that own no text; string literals keep them valid for the life of the
    // table.
    static const std::unordered_map<std::string_view, QJsonValue> defaults{
        {"showNaJia", false},
        {"tabletAbbreviateLabels", true},
        {"showAdditionalInformation", true},
        {"changedLineIntensity", 100},
        {"showAllHiddenSpirits", false},
        {"detailedNarrationEnabled", true},
        {"includeLinePosition", true},
        {"includeLineYinYang", true},
        {"lineNarrationBranchFirst", false},
        {"lineNarrationSixSpiritPosition", "afterYinYang"},
        {"lineNarrationHiddenSpiritPosition", "beforePrimary"},
        {"lineNarrationPacing", "continuous"},
        {"changedHexagramNarrationEnabled", false},
    };
    return defaults;
}

QJsonValue defaultOf(std::string_view key)
{
    const auto found = chartTextDefaults().find(key);
    return found != chartTextDefaults().end() ? found->second : QJsonValue(QJsonValue::Undefined);
}

QJsonObject publishedPreferences()
{
    const QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return {};
    const QVariant property = application->property("sharedPreferences");
    // A value of another type is converted as a variant map; an unset property ends up as an empty
    // object, leaving the defaults in force.
    if (property.metaType() == QMetaType::fromType<QJsonObject>())
        return property.toJsonObject();
    return QJsonObject::fromVariantMap(property.toMap());
}

} // namespace

SharedPreferences::SharedPreferences()
    : published_(publishedPreferences())
{
}

QJsonValue SharedPreferences::value(QLatin1StringView key) const
{
    if (!published_.isEmpty()) {
        // Presence decides, not type: a published null or string still hides the default, so
        // flag() reads it as false even where the default is true.
        if (const auto found = published_.constFind(key); found != published_.constEnd())
            return *found;
    }
    return defaultOf(std::string_view(key.data(), static_cast<std::size_t>(key.size())));
}

QJsonValue sharedPreference(const QString& key)
{
    const QJsonObject published = publishedPreferences();
    if (const auto found = published.constFind(key); found != published.constEnd())
        return *found;
    // The temporary string lives until the lookup has returned, so the view passed on stays valid.
    return defaultOf(key.toStdString());
}

} // namespace charttext
