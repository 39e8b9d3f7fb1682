#include "charttext/SharedPreference.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QVariant>

namespace charttext {
namespace {

// The defaults of the preferences the chart texts read.
const QJsonObject& chartTextDefaults()
{
    static const QJsonObject defaults{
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

} // namespace

QJsonValue sharedPreference(const QString& key)
{
    if (const QCoreApplication* application = QCoreApplication::instance()) {
        const QVariant property = application->property("sharedPreferences");
        const QJsonObject published = property.metaType() == QMetaType::fromType<QJsonObject>()
                                          ? property.toJsonObject()
                                          : QJsonObject::fromVariantMap(property.toMap());
        const auto found = published.constFind(key);
        if (found != published.constEnd())
            return *found;
    }
    return chartTextDefaults().value(key);
}

} // namespace charttext
