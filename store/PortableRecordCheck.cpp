/*
 * Validates the records of a portable backup, one at a time, and throws one generic error at the
 * first rule a record breaks. validatePortableRecord picks the check by member name, while the two
 * fresh-case entry points run the same case check for data just built in the workspace. A case is
 * first reduced to CaseFields, then its versions, times and line states are compared with its
 * snapshot, and finally the chart is recomputed by the engine and the plate texts are rebuilt. The
 * order matters: the recomputation relies on the versions and line states having been checked.
 * Where the snapshot's compact text is at hand, text comparison is tried before the slower walk
 * over Qt objects.
 */
#include "store/PortableRecordCheck.h"

#include "store/PlateText.h"
#include "store/PlateTextTree.h"

#include "engine/BaziRecordCodec.h"
#include "engine/ChartEngine.h"
#include "engine/ChartSnapshot.h"
#include "engine/DerivedPillars.h"
#include "engine/JsonTree.h"
#include "engine/QtJsonBridge.h"
#include "engine/QtJsonText.h"
#include "engine/SnapshotText.h"
#include "store/TextRules.h"
#include "store/VerificationStatus.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>
#include <QTime>

#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace backup {
namespace {

// The order is significant: chartRequest adds 6 to a state's index to get the engine's line
// number, so oldYin is 6, youngYang 7, youngYin 8 and oldYang 9.
const QStringList& lineStateList()
{
    static const QStringList list{"oldYin", "youngYang", "youngYin", "oldYang"};
    return list;
}

bool isOneOf(const QJsonValue& value, const QStringList& allowed)
{
    return value.isString() && allowed.contains(value.toString());
}

// True for a number without a fraction: 3 and 3.0 pass, 2.5 and the string "3" do not.
bool isIntegral(const QJsonValue& value)
{
    return value.isDouble() && std::floor(value.toDouble()) == value.toDouble();
}

// CaseFields::versions is filled and compared by index into this array, so its size of five has to
// follow any change here.
constexpr const char* versionKeys[] = {"engineVersion", "ruleProfile", "calendarRuleVersion", "resultSchemaVersion",
                                       "formatterVersion"};

// The members of a case record the checks read (undefined where the record has none), taken from
// a record or straight from the parts a record would be made of.
struct CaseFields {
    // Two places fill these members, fieldsOf and validateFreshCasePayload. One that is left
    // undefined fails its check, except the plate texts when they are not compared and caseGroup,
    // which is optional.
    QJsonValue folderId;
    QJsonValue title;
    QJsonValue question;
    QJsonValue judgment;
    QJsonValue savedAtUtc;
    QJsonValue updatedAtUtc;
    QJsonValue source;
    QJsonValue verificationStatus;
    QJsonObject snapshot;
    std::array<QJsonValue, 5> versions; // in the order of versionKeys
    QJsonValue guaLocalDateTime;
    QJsonValue guaZoneId;
    QJsonValue guaOffsetSeconds;
    QJsonValue guaTimeUtc;
    QJsonValue inputLinesBottomUp;
    QJsonValue traditionalPlateText;
    QJsonValue accessibilityPlateText;
    QJsonValue caseGroup;
};

CaseFields fieldsOf(const QJsonObject& record)
{
    CaseFields fields;
    fields.folderId = record.value("folderId");
    fields.title = record.value("title");
    fields.question = record.value("question");
    fields.judgment = record.value("judgment");
    fields.savedAtUtc = record.value("savedAtUtc");
    fields.updatedAtUtc = record.value("updatedAtUtc");
    fields.source = record.value("source");
    fields.verificationStatus = record.value("verificationStatus");
    // A missing or non-object snapshot becomes an empty object, which checkVersions then refuses
    // for lack of a ruleProfile.
    fields.snapshot = record.value("resultSnapshot").toObject();
    for (std::size_t i = 0; i < fields.versions.size(); ++i)
        fields.versions[i] = record.value(QLatin1String(versionKeys[i]));
    fields.guaLocalDateTime = record.value("guaLocalDateTime");
    fields.guaZoneId = record.value("guaZoneId");
    fields.guaOffsetSeconds = record.value("guaOffsetSeconds");
    fields.guaTimeUtc = record.value("guaTimeUtc");
    fields.inputLinesBottomUp = record.value("inputLinesBottomUp");
    fields.traditionalPlateText = record.value("traditionalPlateText");
    fields.accessibilityPlateText = record.value("accessibilityPlateText");
    fields.caseGroup = record.value("caseGroup");
    return fields;
}

// The text rules' check of one text member.
void checkText(const QJsonValue& value, int limit, bool singleLine, bool allowEmpty,
        TextBytes bytes = TextBytes::Limited)
{
    requirePortable(value.isString());
    const QString text = value.toString();
    // The text has to come back from the text rules unchanged. A text the rules would have to
    // alter is refused rather than silently corrected, so an accepted record is stored as it was
    // written.
    requirePortable(acceptedText(checkTextField(text, QStringLiteral("备份文字"), limit, allowEmpty,
                            bytes == TextBytes::Limited))
            == text);
    requirePortable(!singleLine || (!text.contains(u'\n') && !text.contains(u'\r')));
}

// The versions a stored chart may carry, by result schema version.
void checkVersions(const QJsonObject& snapshot)
{
    // Each schema fixes one engine version, one formatter version and a short list of calendar
    // rules. Schema 3, for instance, needs engine 1.1.0, formatter 2 and either the midnight rule
    // or manual-pillars-v1.
    requirePortable(snapshot.value("ruleProfile") == QJsonValue("zeduza-cn-v1"));
    const QJsonValue schemaValue = snapshot.value("resultSchemaVersion");
    // The whole-number and range tests come before toInt, so the switch sees 1 to 5 and its
    // default branch stands for schema 5.
    requirePortable(isIntegral(schemaValue) && schemaValue.toDouble() >= 1 && schemaValue.toDouble() <= 5);
    const int schema = schemaValue.toInt();
    const QString midnight = QStringLiteral("calendar-1.5.0-midnight-shanghai");
    const QStringList nextDayZi{"calendar-1.5.0-midnight-next-day-zi-shanghai",
                                "calendar-1.5.0-zi-initial-next-day-zi-shanghai", "manual-pillars-v2"};
    // These starting values hold for schemas 4 and 5; the earlier cases overwrite what differs.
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
        // Schema 4 accepts the plain midnight rule besides the next-day ones, schema 5 no longer
        // does.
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

// Reads the local casting time and returns its wall clock labelled as UTC, which keeps the
// machine's own time zone out of it. checkCase then subtracts eight hours: 2024-05-01T08:30:00 has
// to go with the instant 2024-05-01T00:30:00.000Z.
QDateTime checkCastingTime(const QJsonValue& value, int schema)
{
    requirePortable(value.isString());
    const QString text = value.toString();
    if (const std::optional<QDateTime> civil = readCanonicalTime(text, "0000-00-00T00:00:00")) {
        const int year = civil->date().year();
        requirePortable(year >= 1900 && year <= 2100);
        // Schema 1 charts carry whole minutes, so their seconds have to be zero.
        requirePortable(schema != 1 || civil->time().second() == 0);
        return *civil;
    }
    // Reached when the quick reader gives no answer. The same limits are applied through Qt's
    // parser, and writing the parsed value back has to reproduce the text.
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

// The members of a snapshot's compact text, for reading single parts without Qt's objects.
class SnapshotParts {
public:
    // Keeps a view and a list of places, not a copy, so the characters must outlive the object and
    // the views it hands out.
    explicit SnapshotParts(std::string_view text) : text(text), places(engine::jsontree::readMembers(text)) {}

    // The value text of a member, or nothing for a missing one.
    std::optional<std::string_view> operator[](std::string_view key) const
    {
        // A linear search that returns the first member with the key. The view covers the value
        // exactly as written, so comparing two of them compares spelling and member order too.
        for (const engine::jsontree::MemberPlace& place : places) {
            if (place.key == key)
                return text.substr(place.begin, place.end - place.begin);
        }
        return std::nullopt;
    }

    std::string_view text;

private:
    std::vector<engine::jsontree::MemberPlace> places;
};

// The engine's value of a Qt value whose compact text is known: the same value toEngineJson gives,
// read straight from that text.
nlohmann::json engineJsonOf(std::string_view text)
{
    // Throws nlohmann's parse error for text it cannot read; checkRecomputedChart catches that and
    // falls back to the Qt objects.
    return nlohmann::json::parse(text.begin(), text.end());
}

// A chart derived from its casting time carries the calendar's pillars for that time; fed back
// as manual pillars below, any pillar at all would pass. calendar, when known, is the engine's
// value of the snapshot's calendar.
void checkDerivedPillars(const CaseFields& record, const QJsonObject& snapshot, const nlohmann::json* calendar)
{
    // Manual pillars have no casting time to be derived from, so there is nothing to compare for
    // those rules.
    const QString rule = snapshot.value("calendarRuleVersion").toString();
    if (rule.startsWith(QLatin1String("manual-pillars-")))
        return;
    requirePortable(engine::storedPillarsFitCastingTime(
        record.guaLocalDateTime.toString().toStdString(), rule.toStdString(),
        calendar ? *calendar : engine::toEngineJson(snapshot.value("calendar").toObject())));
}

constexpr std::array<std::string_view, 5> chartPartKeys{"calendar", "primaryHexagram", "changedHexagram",
                                                         "linesBottomUp", "shenSha"};

// Whether every chart part is written in the snapshot's text exactly as the engine writes it for
// the request. False says only that some text differs; the parts may still be equal member by member.
bool partsWrittenAsDerived(const SnapshotParts& stored, const nlohmann::json& request)
{
    // The views in derived point into this string, so it has to stay unchanged until the loop is
    // done.
    std::string derivedText;
    engine::writeSnapshotText(engine::readChartInputs(request), derivedText);
    const SnapshotParts derived(derivedText);
    for (const std::string_view key : chartPartKeys) {
        // One differing part ends the comparison, since the caller then has to compare member by
        // member anyway.
        if (stored[key] != derived[key])
            return false;
    }
    return true;
}

// The engine's request for the chart of the record's line states and the snapshot's pillars.
QJsonObject chartRequest(const CaseFields& record, const QJsonObject& snapshot)
{
    QJsonArray lines;
    // A youngYang state has index 1 and becomes 7. An unknown state would have index -1 and become
    // 5, which is why checkCase tests the states before it asks for a recomputation.
    for (const QJsonValue& state : record.inputLinesBottomUp.toArray())
        lines.append(6 + lineStateList().indexOf(state.toString()));
    const QJsonObject calendar = snapshot.value("calendar").toObject();
    QJsonObject manual;
    for (const char* key : {"yearPillar", "monthPillar", "dayPillar", "hourPillar"})
        manual.insert(key, calendar.value(key));
    QJsonObject request;
    request.insert("time", record.guaLocalDateTime);
    request.insert("lines", lines);
    request.insert("manual", manual);
    return request;
}

// chartRequest in the engine's values, with the pillars read from the snapshot's calendar
// (calendar, an object) and the line states already checked.
nlohmann::json chartRequest(const CaseFields& record, const nlohmann::json& calendar)
{
    nlohmann::json lines = nlohmann::json::array();
    // Same numbering as in the Qt form above. The unsigned type is the one nlohmann's parser gives
    // a non-negative whole number.
    for (const QJsonValue& state : record.inputLinesBottomUp.toArray())
        lines.push_back(static_cast<std::uint64_t>(6 + lineStateList().indexOf(state.toString())));
    nlohmann::json manual = nlohmann::json::object();
    for (const char* key : {"yearPillar", "monthPillar", "dayPillar", "hourPillar"}) {
        const auto it = calendar.find(key);
        // An absent pillar is skipped, because assigning through operator[] would create the key.
        // This keeps the request in step with the Qt form.
        if (it != calendar.end())
            manual[key] = *it;
    }
    nlohmann::json request = nlohmann::json::object();
    request["time"] = record.guaLocalDateTime.toString().toStdString();
    request["lines"] = std::move(lines);
    request["manual"] = std::move(manual);
    return request;
}

// Compares the five chart parts by value, so text that is written differently but means the same
// still passes. The names have to stay the same as in chartPartKeys.
bool sameChartAsRequest(const QJsonObject& snapshot, const QJsonObject& request)
{
    return engine::sameChartParts(snapshot, request,
                                  {"calendar", "primaryHexagram", "changedHexagram", "linesBottomUp", "shenSha"});
}

// stored, when known, holds the snapshot's compact text: parts written as the engine writes them
// are then matched by their text, without walking the snapshot's Qt objects.
void checkRecomputedChart(const CaseFields& record, const QJsonObject& snapshot, const SnapshotParts* stored)
{
    // Filled when the stored text has a calendar that is an object and parses. A value here
    // therefore also means that stored is not null, which the comparison below relies on.
    std::optional<nlohmann::json> calendar;
    if (const std::optional<std::string_view> text = stored ? (*stored)["calendar"] : std::nullopt;
        text && !text->empty() && text->front() == '{') {
        try {
            calendar = engineJsonOf(*text);
        } catch (const std::exception&) {
            // A text the engine's reader refuses: the Qt objects below give their own answer.
        }
    }
    // Comes before the recomputation because the request passes the stored pillars back as manual
    // ones; on its own, the recomputation would agree with wrong pillars.
    checkDerivedPillars(record, snapshot, calendar ? &*calendar : nullptr);
    bool same = false;
    try {
        // The text comparison is tried first, and the member-by-member one runs when it was
        // impossible or found a difference. A difference in text alone never refuses a record.
        same = (calendar && partsWrittenAsDerived(*stored, chartRequest(record, *calendar)))
               || sameChartAsRequest(snapshot, chartRequest(record, snapshot));
    } catch (const std::exception&) {
        // Pillars the engine refuses are damage of the stored chart; the engine's own prompts
        // speak to someone filling in the casting form.
        requirePortable(false);
    }
    requirePortable(same);
}

// Ties three things together: the input's calendar mode, the prefix of the calendar rule and the
// manual pillars. checkCase calls it from schema 3 upwards.
void checkCalendarMode(const QJsonObject& snapshot)
{
    const QJsonObject input = snapshot.value("input").toObject();
    const QJsonValue mode = input.value("calendarMode");
    const bool manual = mode == QJsonValue("manualPillars");
    requirePortable(manual || mode == QJsonValue("derivedCivilTime"));
    // The comparison works in both directions: a manual mode needs a manual-pillars rule, and such
    // a rule needs the manual mode.
    requirePortable(snapshot.value("calendarRuleVersion").toString().startsWith("manual-pillars-") == manual);
    if (manual) {
        const QJsonObject calendar = snapshot.value("calendar").toObject();
        QJsonObject pillars;
        // A pillar missing from the calendar is expected as an explicit null in manualPillars, so
        // all four keys are present in the object compared below.
        for (const char* key : {"yearPillar", "monthPillar", "dayPillar", "hourPillar"})
            pillars.insert(key, calendar.contains(key) ? calendar.value(key) : QJsonValue());
        requirePortable(input.value("manualPillars") == QJsonValue(pillars));
    } else {
        // For a derived chart the key has to be present and null; leaving it out is refused.
        requirePortable(input.contains("manualPillars") && input.value("manualPillars").isNull());
    }
}

void checkCaseGroup(const QJsonValue& value, TextBytes bytes)
{
    // The group is optional: a missing member and a null one both pass. Once it is an object, its
    // id, name and update time all have to be valid.
    if (value.isUndefined() || value.isNull())
        return;
    requirePortable(value.isObject());
    const QJsonObject group = value.toObject();
    checkPortableId(group.value("id"), false);
    checkText(group.value("name"), 100, true, false, bytes);
    const QJsonValue updated = group.value("updatedAtUtcMs");
    // The upper bound is 2^53 - 1; beyond 2^53 a double can no longer hold every whole number, so
    // a larger time could change unnoticed.
    requirePortable(isIntegral(updated) && updated.toDouble() >= 0 && updated.toDouble() <= 9007199254740991.0);
}

// platesFromSnapshot: the record's plate texts were derived from its own snapshot a moment ago,
// so deriving them again to compare would only repeat that. snapshotText, when known, is the
// compact text of the record's "resultSnapshot".
void checkCase(const CaseFields& record, bool platesFromSnapshot, std::optional<std::string_view> snapshotText,
        TextBytes bytes = TextBytes::Limited)
{
    checkPortableId(record.folderId, false);
    checkText(record.title, 100, true, false, bytes);
    checkText(record.question, questionLimit, false, true, bytes);
    checkText(record.judgment, longTextLimit, false, true, bytes);
    const QDateTime saved = checkPortableTime(record.savedAtUtc);
    const QDateTime updated = checkPortableTime(record.updatedAtUtc);
    // Equal times pass, as for a case that has not been changed since it was saved.
    requirePortable(updated >= saved);
    requirePortable(isOneOf(record.source, {"manual", "shake", "oneShake"}));
    requirePortable(isVerificationStatus(record.verificationStatus));

    const QJsonObject& snapshot = record.snapshot;
    checkVersions(snapshot);
    for (std::size_t i = 0; i < record.versions.size(); ++i) {
        const QJsonValue& version = record.versions[i];
        // The record repeats the snapshot's versions. A version the record lacks is refused
        // outright instead of being compared as undefined.
        requirePortable(!version.isUndefined() && version == snapshot.value(QLatin1String(versionKeys[i])));
    }
    const int schema = snapshot.value("resultSchemaVersion").toInt();
    const QJsonObject input = snapshot.value("input").toObject();

    const QDateTime civil = checkCastingTime(record.guaLocalDateTime, schema);
    // The record's casting fields are copies of the snapshot's input. Each copy is compared with
    // its source, so a record cannot show one time and hold a chart for another.
    requirePortable(record.guaLocalDateTime == input.value("localDateTime"));
    requirePortable(input.value("zoneId") == QJsonValue("Asia/Shanghai"));
    requirePortable(record.guaZoneId == QJsonValue("Asia/Shanghai"));
    requirePortable(record.guaOffsetSeconds == QJsonValue(28800));

    const QDateTime utc = checkPortableTime(record.guaTimeUtc);
    // The civil time carries a UTC label, so taking off the fixed eight hours (28800 seconds)
    // gives the instant directly.
    requirePortable(utc == civil.addSecs(-8 * 3600));
    requirePortable(record.guaTimeUtc == input.value("utcInstant"));

    const QJsonValue& lines = record.inputLinesBottomUp;
    requirePortable(lines.isArray() && lines.toArray().size() == 6);
    requirePortable(lines == input.value("lineStatesBottomUp"));
    requirePortable(input.value("offsetSeconds") == QJsonValue(28800));
    // These states are turned into line numbers by their index, so unknown ones have to be refused
    // before checkRecomputedChart runs.
    for (const QJsonValue& state : lines.toArray())
        requirePortable(isOneOf(state, lineStateList()));

    // The snapshot's compact text, unless it holds a number JSON cannot.
    std::optional<QByteArray> written;
    // The bytes are kept in written, outside this block, because snapshotText and the parts made
    // from it are views into them. Without a text, the later steps work from the Qt objects.
    if (!snapshotText) {
        written = engine::exactQtJson(snapshot);
        if (written)
            snapshotText = std::string_view(written->constData(), static_cast<std::size_t>(written->size()));
    }
    const std::optional<SnapshotParts> parts = snapshotText ? std::optional(SnapshotParts(*snapshotText)) : std::nullopt;
    checkRecomputedChart(record, snapshot, parts ? &*parts : nullptr);
    if (schema >= 3)
        checkCalendarMode(snapshot);
    if (!platesFromSnapshot) {
        // Both texts come from one pass over the compact text when the tree can read it. Otherwise
        // plateText renders each from the Qt snapshot, and the comparison stays the same.
        const std::optional<PlateTexts> plates = snapshotText ? plateTextsOfText(*snapshotText) : std::nullopt;
        requirePortable(record.traditionalPlateText
                        == QJsonValue(plates ? plates->traditional : plateText(snapshot, false)));
        requirePortable(record.accessibilityPlateText
                        == QJsonValue(plates ? plates->spoken : plateText(snapshot, true)));
    }
    checkCaseGroup(record.caseGroup, bytes);
}

// The id has already been checked by validatePortableRecord. Names are a single, non-empty line of
// at most 50, and a folder may not have been updated before it was created.
void checkFolder(const QJsonObject& record, TextBytes bytes)
{
    checkText(record.value("name"), 50, true, false, bytes);
    requirePortable(isOneOf(record.value("sortMode"), {"time_asc", "time_desc", "title_asc", "title_desc"}));
    requirePortable(record.value("includeInStatistics").isBool());
    const QDateTime created = checkPortableTime(record.value("createdAtUtc"));
    const QDateTime updated = checkPortableTime(record.value("updatedAtUtc"));
    requirePortable(updated >= created);
}

// A note has to name its case by a version 4 id and may not be empty. Whether that case exists is
// not looked at here, since records are checked one by one.
void checkNote(const QJsonObject& record, TextBytes bytes)
{
    checkPortableId(record.value("caseId"), false);
    checkText(record.value("content"), longTextLimit, false, false, bytes);
    const QDateTime created = checkPortableTime(record.value("createdAtUtc"));
    const QDateTime updated = checkPortableTime(record.value("updatedAtUtc"));
    requirePortable(updated >= created);
}

// Whole milliseconds from 0 to 2^53 - 1, the range in which a double keeps each value distinct.
bool isEpochMs(const QJsonValue& value)
{
    return isIntegral(value) && value.toDouble() >= 0 && value.toDouble() <= 9007199254740991.0;
}

// Eight-characters ("bazi.ndjson") and tarot ("tarot.ndjson") items share one shape; their
// content stays opaque apart from the eight-characters codec's own check.
void checkItem(const QJsonObject& record, bool bazi)
{
    // The import keeps an eight-characters record in its compact form, which rebuilds a chart from
    // its pillars: a record it could not keep is refused with the rest of the backup's faults.
    if (bazi)
        engine::checkBaziRecordStorable(record);
    // Item ids and parent ids may be of versions 1 to 5, unlike those of folders, cases and notes,
    // which need version 4.
    checkPortableId(record.value("id"), true);
    const QJsonValue kind = record.value("kind");
    requirePortable(bazi ? isOneOf(kind, {"folder", "chart", "note"}) : isOneOf(kind, {"folder", "chart", "note", "group"}));
    requirePortable(record.value("data").isObject());
    const QJsonValue schema = record.value("schemaVersion");
    // Eight-characters items may have schema 1 or 2, tarot items have schema 1. The number also
    // decides below whether a chart may go without a parent.
    requirePortable(bazi ? (schema == QJsonValue(1) || schema == QJsonValue(2)) : schema == QJsonValue(1));
    requirePortable(isEpochMs(record.value("createdAt")) && isEpochMs(record.value("updatedAt")));
    requirePortable(record.value("updatedAt").toDouble() >= record.value("createdAt").toDouble());

    // Null is a meaningful parent, so a missing key is refused here instead of being read as null.
    requirePortable(record.contains("parentId"));
    const QJsonValue parent = record.value("parentId");
    if (!parent.isNull())
        checkPortableId(parent, true);
    // Folders sit at the top and have no parent. Every other kind needs one, except an
    // eight-characters chart of schema 2, which may stand alone.
    if (kind == QJsonValue("folder"))
        requirePortable(parent.isNull());
    else
        requirePortable(!parent.isNull() || (bazi && kind == QJsonValue("chart") && schema == QJsonValue(2)));

    if (record.contains("_recordFormat")) {
        const QJsonValue format = record.value("_recordFormat");
        const QStringList allowed = bazi ? QStringList{"bazi1", "bazi2", "bazi3", "note1"}
                                         : QStringList{"tarot1", "tarot2", "note1"};
        requirePortable(isOneOf(format, allowed));
        // The format has to suit the kind: note1 belongs to a note and the other formats to a
        // chart. A folder or group that carries a format is therefore refused.
        requirePortable(kind == QJsonValue(format == QJsonValue("note1") ? "note" : "chart"));
    }
}

} // namespace

// Reads a time of fixed layout without Qt's parser. A 0 in the pattern stands for one digit and
// any other character for itself. Digit runs fill year, month, day, hour, minute, second and
// millisecond in turn, and fields the pattern lacks stay 0. The result is labelled UTC. Nothing
// returned means that this reader gives no answer; both callers then try Qt.
std::optional<QDateTime> readCanonicalTime(const QString& text, std::string_view pattern)
{
    if (text.size() != static_cast<qsizetype>(pattern.size()))
        return std::nullopt;
    std::array<int, 7> fields{};
    std::size_t field = 0;
    bool inNumber = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char16_t c = text.at(static_cast<qsizetype>(i)).unicode();
        if (pattern[i] != '0') {
            if (c != static_cast<char16_t>(pattern[i]))
                return std::nullopt;
            // The first separator after a run of digits moves on to the next field; a separator
            // that follows another one does not.
            field += inNumber ? 1 : 0;
            inNumber = false;
            continue;
        }
        if (c < u'0' || c > u'9' || field >= fields.size())
            return std::nullopt;
        // Builds the number digit by digit: 2024 grows as 2, 20, 202, 2024.
        fields[field] = fields[field] * 10 + (c - u'0');
        inNumber = true;
    }
    const auto [year, month, day, hour, minute, second, millisecond] = fields;
    // Years below 1000 are left to the caller's slower path. Impossible dates and times such as
    // February 30 or hour 24 also end here.
    if (year < 1000 || !QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second, millisecond))
        return std::nullopt;
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, millisecond), Qt::UTC);
}

// The single exit for every broken rule, also used by the plate text code. The one message does
// not tell which rule failed.
void requirePortable(bool condition)
{
    if (!condition)
        throw std::runtime_error("备份内容无效或版本不支持，原资料未改动");
}

// anyVersion loosens a single digit, the first of the third group, from 4 to 1 through 5.
// Upper-case hex digits are refused in both cases. The two expressions are static, so they are
// compiled once.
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
    if (const std::optional<QDateTime> time = readCanonicalTime(value.toString(), "0000-00-00T00:00:00.000Z"))
        return *time;
    const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    // The text has to equal its own UTC rendering with milliseconds. So
    // 2024-05-01T08:30:00.000+08:00 is refused although it is a valid instant, and so is a time
    // written without .000.
    requirePortable(time.isValid() && time.toUTC().toString(Qt::ISODateWithMs) == value.toString());
    return time;
}

// Gives other code the text check of a record member, with the byte limit on. A missing key is
// undefined, not a string, and is refused.
void checkPortableText(const QJsonObject& record, const QString& key, int limit, bool singleLine, bool allowEmpty)
{
    checkText(record.value(key), limit, singleLine, allowEmpty);
}

// Runs the text comparison alone. False means no calendar or a differing text, not a wrong chart.
// Nothing is caught here, so errors of the parser and the engine reach the caller, and the line
// states are used as they come.
bool chartPartsWrittenAsDerived(const QJsonObject& record, std::string_view snapshotText)
{
    const SnapshotParts parts(snapshotText);
    const std::optional<std::string_view> calendar = parts["calendar"];
    return calendar && partsWrittenAsDerived(parts, chartRequest(fieldsOf(record), engineJsonOf(*calendar)));
}

// The two item members leave early because their ids follow the wider version rule and their check
// takes no byte setting. The remaining members need a version 4 id, and an unknown member name is
// refused.
void validatePortableRecord(const QString& member, const QJsonObject& record, TextBytes bytes)
{
    if (member == QLatin1String("bazi.ndjson") || member == QLatin1String("tarot.ndjson")) {
        checkItem(record, member == QLatin1String("bazi.ndjson"));
        return;
    }
    checkPortableId(record.value("id"), false);
    if (member == QLatin1String("folders.ndjson"))
        checkFolder(record, bytes);
    else if (member == QLatin1String("cases.ndjson"))
        checkCase(fieldsOf(record), false, std::nullopt, bytes);
    else if (member == QLatin1String("notes.ndjson"))
        checkNote(record, bytes);
    else
        requirePortable(false);
}

// For a record whose plate texts have just been derived from its own snapshot: they are not
// compared, and texts are checked with the AsStored setting. The versions, the times and the
// recomputed chart are still verified in full.
void validateFreshPortableCase(const QJsonObject& record)
{
    checkPortableId(record.value("id"), false);
    checkCase(fieldsOf(record), true, std::nullopt, TextBytes::AsStored);
}

// Checks a workspace payload without building the record first. snapshotText has to be the compact
// text of payload.snapshot, because the chart parts are compared through it. The plate texts and
// the group stay undefined: the plate comparison is switched off and a missing group is allowed.
void validateFreshCasePayload(const CasePayload& payload, std::string_view snapshotText)
{
    // The members toPortableCase gives a payload without extras.
    const QJsonObject input = payload.snapshot.value("input").toObject();
    CaseFields fields;
    fields.folderId = payload.folder;
    // toString turns a value that is not a string into an empty one. An empty title is then
    // refused, while an empty question or judgment is accepted.
    fields.title = payload.title.toString();
    fields.question = payload.question.toString();
    fields.judgment = payload.judgment.toString();
    fields.savedAtUtc = payload.createdAt;
    fields.updatedAtUtc = payload.updatedAt;
    fields.source = payload.source.isString() ? payload.source : QJsonValue(QStringLiteral("manual"));
    fields.verificationStatus = QStringLiteral("unknown");
    fields.snapshot = payload.snapshot;
    // Versions and casting fields are copied from the snapshot, so their comparisons in checkCase
    // agree by construction; what still counts is whether the values themselves are allowed.
    for (std::size_t i = 0; i < fields.versions.size(); ++i)
        fields.versions[i] = payload.snapshot.value(QLatin1String(versionKeys[i]));
    fields.guaLocalDateTime = input.value("localDateTime");
    fields.guaZoneId = input.value("zoneId");
    fields.guaOffsetSeconds = 28800;
    fields.guaTimeUtc = input.value("utcInstant");
    fields.inputLinesBottomUp = input.value("lineStatesBottomUp");
    checkPortableId(QJsonValue(payload.id.toString()), false);
    checkCase(fields, true, snapshotText);
}

} // namespace backup
