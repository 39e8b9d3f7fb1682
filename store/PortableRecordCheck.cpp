#include "store/PortableRecordCheck.h"

#include "store/PlateText.h"

#include "engine/BaziRecordCodec.h"
#include "engine/ChartEngine.h"
#include "engine/DerivedPillars.h"
#include "engine/QtJsonBridge.h"
#include "store/TextRules.h"
#include "store/VerificationStatus.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>
#include <QTime>

#include <cmath>
#include <stdexcept>

namespace backup {
namespace {

const QStringList& lineStateList()
{
    static const QStringList list{"oldYin", "youngYang", "youngYin", "oldYang"};
    return list;
}

bool isOneOf(const QJsonValue& value, const QStringList& allowed)
{
    return value.isString() && allowed.contains(value.toString());
}

bool isIntegral(const QJsonValue& value)
{
    return value.isDouble() && std::floor(value.toDouble()) == value.toDouble();
}

// The versions a stored chart may carry, by result schema version.
void checkVersions(const QJsonObject& snapshot)
{
    requirePortable(snapshot.value("ruleProfile") == QJsonValue("zeduza-cn-v1"));
    const QJsonValue schemaValue = snapshot.value("resultSchemaVersion");
    requirePortable(isIntegral(schemaValue) && schemaValue.toDouble() >= 1 && schemaValue.toDouble() <= 5);
    const int schema = schemaValue.toInt();
    const QString midnight = QStringLiteral("calendar-1.5.0-midnight-shanghai");
    const QStringList nextDayZi{"calendar-1.5.0-midnight-next-day-zi-shanghai",
                                "calendar-1.5.0-zi-initial-next-day-zi-shanghai", "manual-pillars-v2"};
    QString engineVersion = QStringLiteral("1.1.0");
    int formatterVersion = 3;
    QStringList calendarRules;
    switch (schema) {
    case 1:
        engineVersion = QStringLiteral("1.0.0");
        formatterVersion = 1;
        calendarRules = {"calendar-1.5.0-sect1-shanghai"};
        break;
    case 2:
        engineVersion = QStringLiteral("1.0.0");
        formatterVersion = 1;
        calendarRules = {midnight};
        break;
    case 3:
        formatterVersion = 2;
        calendarRules = {midnight, "manual-pillars-v1"};
        break;
    case 4:
        calendarRules = nextDayZi + QStringList{midnight};
        break;
    default:
        calendarRules = nextDayZi;
        break;
    }
    requirePortable(snapshot.value("engineVersion") == QJsonValue(engineVersion));
    requirePortable(snapshot.value("formatterVersion") == QJsonValue(formatterVersion));
    requirePortable(isOneOf(snapshot.value("calendarRuleVersion"), calendarRules));
}

QDateTime checkCastingTime(const QJsonValue& value, int schema)
{
    requirePortable(value.isString());
    const QString text = value.toString();
    requirePortable(text.size() == 19 && text.at(10) == u'T');
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss"));
    requirePortable(date.isValid() && time.isValid());
    const QDateTime civil(date, time, Qt::UTC);
    requirePortable(civil.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) == text);
    requirePortable(date.year() >= 1900 && date.year() <= 2100);
    requirePortable(schema != 1 || time.second() == 0);
    return civil;
}

// A chart derived from its casting time carries the calendar's pillars for that time; fed back
// as manual pillars below, any pillar at all would pass.
void checkDerivedPillars(const QJsonObject& record, const QJsonObject& snapshot)
{
    const QString rule = snapshot.value("calendarRuleVersion").toString();
    if (rule.startsWith(QLatin1String("manual-pillars-")))
        return;
    requirePortable(engine::storedPillarsFitCastingTime(record.value("guaLocalDateTime").toString().toStdString(),
                                                        rule.toStdString(),
                                                        engine::toEngineJson(snapshot.value("calendar").toObject())));
}

void checkRecomputedChart(const QJsonObject& record, const QJsonObject& snapshot)
{
    checkDerivedPillars(record, snapshot);
    QJsonArray lines;
    for (const QJsonValue& state : record.value("inputLinesBottomUp").toArray())
        lines.append(6 + lineStateList().indexOf(state.toString()));
    const QJsonObject calendar = snapshot.value("calendar").toObject();
    QJsonObject manual;
    for (const char* key : {"yearPillar", "monthPillar", "dayPillar", "hourPillar"})
        manual.insert(key, calendar.value(key));
    QJsonObject request;
    request.insert("time", record.value("guaLocalDateTime"));
    request.insert("lines", lines);
    request.insert("manual", manual);
    bool same = false;
    try {
        same = engine::sameChartParts(snapshot, request,
                                      {"calendar", "primaryHexagram", "changedHexagram", "linesBottomUp", "shenSha"});
    } catch (const std::exception&) {
        // Pillars the engine refuses are damage of the stored chart; the engine's own prompts
        // speak to someone filling in the casting form.
        requirePortable(false);
    }
    requirePortable(same);
}

void checkCalendarMode(const QJsonObject& snapshot)
{
    const QJsonObject input = snapshot.value("input").toObject();
    const QJsonValue mode = input.value("calendarMode");
    const bool manual = mode == QJsonValue("manualPillars");
    requirePortable(manual || mode == QJsonValue("derivedCivilTime"));
    requirePortable(snapshot.value("calendarRuleVersion").toString().startsWith("manual-pillars-") == manual);
    if (manual) {
        const QJsonObject calendar = snapshot.value("calendar").toObject();
        QJsonObject pillars;
        for (const char* key : {"yearPillar", "monthPillar", "dayPillar", "hourPillar"})
            pillars.insert(key, calendar.contains(key) ? calendar.value(key) : QJsonValue());
        requirePortable(input.value("manualPillars") == QJsonValue(pillars));
    } else {
        requirePortable(input.contains("manualPillars") && input.value("manualPillars").isNull());
    }
}

void checkCaseGroup(const QJsonObject& record)
{
    const QJsonValue value = record.value("caseGroup");
    if (value.isUndefined() || value.isNull())
        return;
    requirePortable(value.isObject());
    const QJsonObject group = value.toObject();
    checkPortableId(group.value("id"), false);
    checkPortableText(group, QStringLiteral("name"), 100, true, false);
    const QJsonValue updated = group.value("updatedAtUtcMs");
    requirePortable(isIntegral(updated) && updated.toDouble() >= 0 && updated.toDouble() <= 9007199254740991.0);
}

// platesFromSnapshot: the record's plate texts were derived from its own snapshot a moment ago,
// so deriving them again to compare would only repeat that.
void checkCase(const QJsonObject& record, bool platesFromSnapshot)
{
    checkPortableId(record.value("folderId"), false);
    checkPortableText(record, QStringLiteral("title"), 100, true, false);
    checkPortableText(record, QStringLiteral("question"), questionLimit, false, true);
    checkPortableText(record, QStringLiteral("judgment"), longTextLimit, false, true);
    const QDateTime saved = checkPortableTime(record.value("savedAtUtc"));
    const QDateTime updated = checkPortableTime(record.value("updatedAtUtc"));
    requirePortable(updated >= saved);
    requirePortable(isOneOf(record.value("source"), {"manual", "shake", "oneShake"}));
    requirePortable(isVerificationStatus(record.value("verificationStatus")));

    const QJsonObject snapshot = record.value("resultSnapshot").toObject();
    checkVersions(snapshot);
    for (const char* key : {"engineVersion", "ruleProfile", "calendarRuleVersion", "resultSchemaVersion",
                            "formatterVersion"})
        requirePortable(record.contains(key) && record.value(key) == snapshot.value(key));
    const int schema = snapshot.value("resultSchemaVersion").toInt();
    const QJsonObject input = snapshot.value("input").toObject();

    const QDateTime civil = checkCastingTime(record.value("guaLocalDateTime"), schema);
    requirePortable(record.value("guaLocalDateTime") == input.value("localDateTime"));
    requirePortable(input.value("zoneId") == QJsonValue("Asia/Shanghai"));
    requirePortable(record.value("guaZoneId") == QJsonValue("Asia/Shanghai"));
    requirePortable(record.value("guaOffsetSeconds") == QJsonValue(28800));

    const QDateTime utc = checkPortableTime(record.value("guaTimeUtc"));
    requirePortable(utc == civil.addSecs(-8 * 3600));
    requirePortable(record.value("guaTimeUtc") == input.value("utcInstant"));

    const QJsonValue lines = record.value("inputLinesBottomUp");
    requirePortable(lines.isArray() && lines.toArray().size() == 6);
    requirePortable(lines == input.value("lineStatesBottomUp"));
    requirePortable(input.value("offsetSeconds") == QJsonValue(28800));
    for (const QJsonValue& state : lines.toArray())
        requirePortable(isOneOf(state, lineStateList()));

    checkRecomputedChart(record, snapshot);
    if (schema >= 3)
        checkCalendarMode(snapshot);
    if (!platesFromSnapshot) {
        requirePortable(record.value("traditionalPlateText") == QJsonValue(plateText(snapshot, false)));
        requirePortable(record.value("accessibilityPlateText") == QJsonValue(plateText(snapshot, true)));
    }
    checkCaseGroup(record);
}

void checkFolder(const QJsonObject& record)
{
    checkPortableText(record, QStringLiteral("name"), 50, true, false);
    requirePortable(isOneOf(record.value("sortMode"), {"time_asc", "time_desc", "title_asc", "title_desc"}));
    requirePortable(record.value("includeInStatistics").isBool());
    const QDateTime created = checkPortableTime(record.value("createdAtUtc"));
    const QDateTime updated = checkPortableTime(record.value("updatedAtUtc"));
    requirePortable(updated >= created);
}

void checkNote(const QJsonObject& record)
{
    checkPortableId(record.value("caseId"), false);
    checkPortableText(record, QStringLiteral("content"), longTextLimit, false, false);
    const QDateTime created = checkPortableTime(record.value("createdAtUtc"));
    const QDateTime updated = checkPortableTime(record.value("updatedAtUtc"));
    requirePortable(updated >= created);
}

bool isEpochMs(const QJsonValue& value)
{
    return isIntegral(value) && value.toDouble() >= 0 && value.toDouble() <= 9007199254740991.0;
}

// Eight-characters ("bazi.ndjson") and tarot ("tarot.ndjson") items share one shape; their
// content stays opaque apart from the eight-characters codec's own check.
void checkItem(const QJsonObject& record, bool bazi)
{
    if (bazi)
        engine::expandBaziRecord(record);
    checkPortableId(record.value("id"), true);
    const QJsonValue kind = record.value("kind");
    requirePortable(bazi ? isOneOf(kind, {"folder", "chart", "note"}) : isOneOf(kind, {"folder", "chart", "note", "group"}));
    requirePortable(record.value("data").isObject());
    const QJsonValue schema = record.value("schemaVersion");
    requirePortable(bazi ? (schema == QJsonValue(1) || schema == QJsonValue(2)) : schema == QJsonValue(1));
    requirePortable(isEpochMs(record.value("createdAt")) && isEpochMs(record.value("updatedAt")));
    requirePortable(record.value("updatedAt").toDouble() >= record.value("createdAt").toDouble());

    requirePortable(record.contains("parentId"));
    const QJsonValue parent = record.value("parentId");
    if (!parent.isNull())
        checkPortableId(parent, true);
    if (kind == QJsonValue("folder"))
        requirePortable(parent.isNull());
    else
        requirePortable(!parent.isNull() || (bazi && kind == QJsonValue("chart") && schema == QJsonValue(2)));

    if (record.contains("_recordFormat")) {
        const QJsonValue format = record.value("_recordFormat");
        const QStringList allowed = bazi ? QStringList{"bazi1", "bazi2", "bazi3", "note1"}
                                         : QStringList{"tarot1", "tarot2", "note1"};
        requirePortable(isOneOf(format, allowed));
        requirePortable(kind == QJsonValue(format == QJsonValue("note1") ? "note" : "chart"));
    }
}

} // namespace

void requirePortable(bool condition)
{
    if (!condition)
        throw std::runtime_error("备份内容无效或版本不支持，原资料未改动");
}

void checkPortableId(const QJsonValue& value, bool anyVersion)
{
    static const QRegularExpression version4(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    static const QRegularExpression versions1to5(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    requirePortable(value.isString() && (anyVersion ? versions1to5 : version4).match(value.toString()).hasMatch());
}

QDateTime checkPortableTime(const QJsonValue& value)
{
    requirePortable(value.isString());
    const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    requirePortable(time.isValid() && time.toUTC().toString(Qt::ISODateWithMs) == value.toString());
    return time;
}

void checkPortableText(const QJsonObject& record, const QString& key, int limit, bool singleLine, bool allowEmpty)
{
    const QJsonValue value = record.value(key);
    requirePortable(value.isString());
    const QString text = value.toString();
    requirePortable(validateTextField(text, QStringLiteral("备份文字"), limit, allowEmpty) == text);
    requirePortable(!singleLine || (!text.contains(u'\n') && !text.contains(u'\r')));
}

void validatePortableRecord(const QString& member, const QJsonObject& record)
{
    if (member == QLatin1String("bazi.ndjson") || member == QLatin1String("tarot.ndjson")) {
        checkItem(record, member == QLatin1String("bazi.ndjson"));
        return;
    }
    checkPortableId(record.value("id"), false);
    if (member == QLatin1String("folders.ndjson"))
        checkFolder(record);
    else if (member == QLatin1String("cases.ndjson"))
        checkCase(record, false);
    else if (member == QLatin1String("notes.ndjson"))
        checkNote(record);
    else
        requirePortable(false);
}

void validateFreshPortableCase(const QJsonObject& record)
{
    checkPortableId(record.value("id"), false);
    checkCase(record, true);
}

} // namespace backup
