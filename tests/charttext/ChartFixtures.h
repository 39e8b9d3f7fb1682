#pragma once

#include "engine/ChartEngine.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QVariant>

namespace chartfixtures {

// A chart the engine casts for a civil time and six line values (bottom first).
inline QJsonObject derivedChart(const QString& time, const QJsonArray& lines)
{
    return engine::computeChart(QJsonObject{{"time", time}, {"lines", lines}});
}

// A chart with hand-entered pillars: month 寅 and day 甲子 (the bottom line's spirit is 青龙),
// year and hour left open.
inline QJsonObject manualChart(const QJsonArray& lines)
{
    const QJsonObject manual{{"monthPillar", QJsonObject{{"stem", QJsonValue()}, {"branch", "yin"}}},
                             {"dayPillar", QJsonObject{{"stem", "jia"}, {"branch", "zi"}}}};
    return engine::computeChart(QJsonObject{{"time", "2024-01-01T12:00:00"}, {"lines", lines}, {"manual", manual}});
}

// 地雷复 moving to 山地剥 (lines 1 and 6 move), cast 2024-03-15 10:20: line 2 has the hidden
// spirit 父母巳火, the day is 戊寅.
inline QJsonObject returnToSplitting()
{
    static const QJsonObject chart = derivedChart("2024-03-15T10:20:00", QJsonArray{9, 8, 8, 8, 8, 6});
    return chart;
}

// 乾为天 with line 1 moving to 天风姤, day 甲子.
inline QJsonObject heavenToMeeting()
{
    static const QJsonObject chart = manualChart(QJsonArray{9, 7, 7, 7, 7, 7});
    return chart;
}

// Publishes preferences for the life of the scope, as the settings do through the application.
class PreferenceScope {
public:
    explicit PreferenceScope(const QJsonObject& preferences)
        : previous_(QCoreApplication::instance()->property("sharedPreferences"))
    {
        QCoreApplication::instance()->setProperty("sharedPreferences", QVariant::fromValue(preferences));
    }
    ~PreferenceScope() { QCoreApplication::instance()->setProperty("sharedPreferences", previous_); }
    PreferenceScope(const PreferenceScope&) = delete;
    PreferenceScope& operator=(const PreferenceScope&) = delete;

private:
    QVariant previous_;
};

} // namespace chartfixtures
