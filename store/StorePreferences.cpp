#include "store/Store.h"

#include <QJsonDocument>

namespace {

QJsonObject defaultPreferenceValues()
{
    return {{QStringLiteral("showAdditionalInformation"), true}, {QStringLiteral("detailedNarrationEnabled"), true},
            {QStringLiteral("changedHexagramNarrationEnabled"), false},
            {QStringLiteral("lineNarrationPacing"), QStringLiteral("continuous")},
            {QStringLiteral("showAllHiddenSpirits"), false}, {QStringLiteral("distinguishZiHours"), true},
            {QStringLiteral("includeLinePosition"), true}, {QStringLiteral("includeLineYinYang"), true},
            {QStringLiteral("showNaJia"), false}, {QStringLiteral("tabletAbbreviateLabels"), true},
            {QStringLiteral("changedLineIntensity"), 100}, {QStringLiteral("shakeSoundEnabled"), true},
            {QStringLiteral("baziIncludeItemPrefixes"), true}, {QStringLiteral("almanacLunarFirst"), false},
            {QStringLiteral("baziStartMethod"), QStringLiteral("seconds")},
            {QStringLiteral("lineNarrationBranchFirst"), false},
            {QStringLiteral("lineNarrationSixSpiritPosition"), QStringLiteral("afterYinYang")},
            {QStringLiteral("lineNarrationHiddenSpiritPosition"), QStringLiteral("beforePrimary")}};
}

} // namespace

// The read path the sync tracker needs: the eighteen preferences, stored
// values over the defaults. The settings-file seeds and the validation of
// stored values belong to the preferences subsystem.
QJsonObject Store::preferences()
{
    QJsonObject result = defaultPreferenceValues();
    QSqlQuery row = execute(QStringLiteral("SELECT value FROM metadata WHERE key='portable.settings'"));
    if (!row.next()) {
        return result;
    }
    const QJsonObject stored = QJsonDocument::fromJson(row.value(0).toString().toUtf8()).object();
    for (const QString& key : result.keys()) {
        if (stored.contains(key)) {
            result.insert(key, stored.value(key));
        }
    }
    return result;
}
