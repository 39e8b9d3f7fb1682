/*
 * Checks the workspace records a backup carries, three kinds of history and one kind of draft, and
 * builds such a record from a desktop draft. normaliseBackupWorkspace tests what the kinds share,
 * then passes the record to the check for its kind; it changes nothing and reports a fault by
 * throwing. backupWorkspaceFromDraft sends its result through the same checks, so a record it
 * returns has passed them. Record ids are derived from names, which ties a history record to the
 * entry inside it.
 */
#include "backup/WorkspaceDraftCodec.h"

#include "backup/PortableLine.h"

#include "engine/ChartEngine.h"
#include "store/HistoryEntryCodec.h"
#include "store/TextRules.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QTime>
#include <QUuid>

#include <cmath>
#include <stdexcept>

namespace backup {
namespace {

// Part of every derived id: with another value, the histories in existing backups would fail the
// id check in normaliseBackupWorkspace.
const QUuid idNamespace = QUuid::fromString(QStringLiteral("c7359ec0-3baa-4c06-b095-c52981cda45f"));

void require(bool condition)
{
    if (!condition)
        throw std::runtime_error("备份中的排盘历史或草稿无效，原资料未改动");
}

// JSON numbers arrive as doubles, which hold each whole number exactly up to 9007199254740991
// (2^53 - 1). Zero passes; -1, 1.5 and the text "5" do not.
bool isSafeInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return number >= 0 && number <= 9007199254740991.0 && std::floor(number) == number;
}

bool isUuid(const QJsonValue& value)
{
    return value.isString() && !QUuid::fromString(value.toString()).isNull();
}

// A missing key and null both mean "no id"; an empty string is refused, since it does not parse as
// a UUID.
bool isUuidOrAbsent(const QJsonObject& object, const char* key)
{
    return !object.contains(key) || object.value(key).isNull() || isUuid(object.value(key));
}

// A value that is not a string would be read as empty text here, so callers test isString first.
void checkText(const QJsonValue& value, const char* label, int limit)
{
    validateTextField(value.toString(), QString::fromUtf8(label), limit, true);
}

void checkBaziHistory(const QJsonObject& data)
{
    require(isUuid(data.value("id")));
    require(isSafeInteger(data.value("createdAtUtcMs")));
    require(data.value("draft").isObject());
    require(data.value("result").isObject());
    const QJsonObject draft = data.value("draft").toObject();
    require(draft.value("question").isString() && draft.value("judgment").isString());
    checkText(draft.value("question"), "所问何事", 800);
    checkText(draft.value("judgment"), "断语", 10000);
    require(isUuidOrAbsent(data, "caseId"));
}

void checkTarotHistory(const QJsonObject& data)
{
    require(data.value("schemaVersion") == QJsonValue(1));
    require(data.value("kind") == QJsonValue("history"));
    require(data.contains("parentId") && data.value("parentId").isNull());
    require(isUuid(data.value("id")));
    require(data.value("data").isObject());
    require(isSafeInteger(data.value("createdAt")) && isSafeInteger(data.value("updatedAt")));
    // Equal times pass: an entry that was never changed may carry the same value twice.
    require(data.value("updatedAt").toDouble() >= data.value("createdAt").toDouble());
}

// Returns the casting time if its text has exactly the form of its draft version:
// "2024-05-06T07:08" (16 characters) for version 1, "2024-05-06T07:08:09" (19) for later ones.
QDateTime checkCastingTime(const QJsonValue& value, int draftVersion)
{
    require(value.isString());
    const QString text = value.toString();
    const QString format = draftVersion == 1 ? QStringLiteral("yyyy-MM-dd'T'HH:mm") : QStringLiteral("yyyy-MM-dd'T'HH:mm:ss");
    const int length = draftVersion == 1 ? 16 : 19;
    require(text.size() == length && text.at(10) == u'T');
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11), draftVersion == 1 ? QStringLiteral("HH:mm") : QStringLiteral("HH:mm:ss"));
    require(date.isValid() && time.isValid());
    // UTC has no daylight saving gaps, so each clock time exists and the text can be compared
    // after a round trip. It is only a carrier for the civil time, not a conversion.
    const QDateTime civil(date, time, Qt::UTC);
    require(civil.toString(format) == text);
    require(date.year() >= 1900 && date.year() <= 2100);
    return civil;
}

void checkDraft(const QJsonObject& workspace)
{
    require(isSafeInteger(workspace.value("updatedAtUtcMs")));
    const QJsonObject data = workspace.value("data").toObject();
    const QJsonValue versionValue = data.value("draftSchemaVersion");
    // The range is tested on the double, before toInt, so the version used below is a whole number
    // from 1 to 5.
    require(isSafeInteger(versionValue) && versionValue.toDouble() >= 1 && versionValue.toDouble() <= 5);
    const int version = versionValue.toInt();
    require(data.value("guaZoneId") == QJsonValue("Asia/Shanghai"));
    require(data.value("question").isString());
    require(!data.contains("judgment") || data.value("judgment").isString());
    checkText(data.value("question"), "所问何事", 500);
    if (data.contains("judgment"))
        checkText(data.value("judgment"), "断语", 10000);
    const QDateTime civil = checkCastingTime(data.value("guaLocalDatetime"), version);
    require(data.value("isGuaTimeCustomized").isBool());
    const QJsonValue mode = data.value("lastEntryMode");
    require(mode == QJsonValue("manual") || mode == QJsonValue("shake") || mode == QJsonValue("oneShake"));
    const QJsonValue lines = data.value("lines");
    require(lines.isArray() && lines.toArray().size() == 6);
    // A null line is one not yet filled in, which a draft may have; the array still needs six
    // places.
    for (const QJsonValue& line : lines.toArray()) {
        if (line.isNull())
            continue;
        require(line.isObject());
        const QJsonObject entry = line.toObject();
        require(entry.value("yinYang") == QJsonValue("yin") || entry.value("yinYang") == QJsonValue("yang"));
        require(entry.value("isMoving").isBool());
    }
    // Calendar fields are checked from version 3 on; in versions 1 and 2 they are ignored. Derived
    // time needs manualPillars present and null, not just left out.
    if (version >= 3) {
        const QJsonValue calendarMode = data.value("calendarMode");
        if (calendarMode == QJsonValue("derivedCivilTime")) {
            require(data.contains("manualPillars") && data.value("manualPillars").isNull());
        } else {
            require(calendarMode == QJsonValue("manualPillars") && data.value("manualPillars").isObject());
            // The chart is discarded: the call is made so that an exception from the engine over
            // these pillars refuses the draft. Six fixed 7s are passed because the draft's own
            // lines may be incomplete.
            engine::computeChart(QJsonObject{{"time", civil.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"))},
                                             {"manual", data.value("manualPillars")},
                                             {"lines", QJsonArray{7, 7, 7, 7, 7, 7}}});
        }
    }
    const QJsonValue pending = data.value("pendingSave");
    // Missing and null both mean that no save is pending.
    if (!pending.isUndefined() && !pending.isNull()) {
        require(pending.isObject());
        const QJsonObject save = pending.toObject();
        require(isUuid(save.value("caseId")));
        require(save.value("title").isString());
        checkText(save.value("title"), "卦例标题", 100);
        require(isUuidOrAbsent(save, "folderId"));
        require(!save.contains("savedAtUtcMs") || save.value("savedAtUtcMs").isNull()
                || isSafeInteger(save.value("savedAtUtcMs")));
    }
}

} // namespace

// The same two texts give the same id each time, from the UTF-8 bytes of "a:b". The result has no
// braces, the form normaliseBackupWorkspace demands of a record's id.
QString nameBasedId(const QString& a, const QString& b)
{
    return QUuid::createUuidV5(idNamespace, (a + QLatin1Char(':') + b).toUtf8()).toString(QUuid::WithoutBraces);
}

void normaliseBackupWorkspace(const QJsonObject& workspace)
{
    const QJsonValue id = workspace.value("id");
    require(id.isString());
    const QUuid uuid = QUuid::fromString(id.toString());
    // Parsing also accepts braces and upper case, so the id must equal its own rewritten form; one
    // record then cannot appear under two spellings.
    require(!uuid.isNull() && uuid.toString(QUuid::WithoutBraces) == id.toString());
    require(workspace.value("data").isObject());
    // Measured in UTF-8 bytes of compact JSON, 256 KiB at most, including the "desktop" copy that
    // backupWorkspaceFromDraft adds.
    require(compactJson(workspace).size() <= 262144);
    const QString kind = workspace.value("kind").toString();
    const QJsonObject data = workspace.value("data").toObject();
    // A history's id must follow from its kind and its inner id, so an entry moved to another kind
    // fails. Drafts are exempt because their data holds no id to derive it from.
    if (kind != QLatin1String("zeduzaDraft"))
        require(id.toString() == nameBasedId(kind, data.value("id").toString()));
    if (kind == QLatin1String("zeduzaHistory"))
        engine::normalizeHistoryEntry(data);
    else if (kind == QLatin1String("baziHistory"))
        checkBaziHistory(data);
    else if (kind == QLatin1String("tarotHistory"))
        checkTarotHistory(data);
    else if (kind == QLatin1String("zeduzaDraft"))
        checkDraft(workspace);
    else
        require(false);
}

QJsonObject backupWorkspaceFromDraft(const QJsonObject& draft)
{
    // A draft that already carries a backup record gives back that record as it stands, once
    // checked; its other fields are not merged in.
    if (draft.value("backupWorkspace").isObject()) {
        const QJsonObject ready = draft.value("backupWorkspace").toObject();
        normaliseBackupWorkspace(ready);
        return ready;
    }
    const QJsonObject request = draft.value("request").toObject();
    const QJsonArray requestLines = request.value("lines").toArray();
    QJsonArray lines;
    for (int i = 0; i < 6; ++i) {
        // Places beyond the end of a short array read as 0 and become null, like other values
        // outside 6 to 9. Otherwise odd is yang and 6 and 9 move: 6 is moving yin, 7 still yang, 8
        // still yin, 9 moving yang.
        const int value = requestLines.at(i).toInt(0);
        if (value < 6 || value > 9) {
            lines.append(QJsonValue::Null);
            continue;
        }
        lines.append(QJsonObject{{"yinYang", value % 2 == 1 ? "yang" : "yin"}, {"isMoving", value == 6 || value == 9}});
    }
    QJsonObject data{{"draftSchemaVersion", 5},
                     {"question", draft.value("question").toString()},
                     {"judgment", draft.value("judgment").toString()},
                     {"lines", lines},
                     {"guaZoneId", "Asia/Shanghai"},
                     {"isGuaTimeCustomized", true},
                     {"lastEntryMode", draft.value("source").isString() ? draft.value("source").toString() : "manual"},
                     {"pendingSave", QJsonValue::Null}};
    // Without a time the field stays out, and the check at the end refuses the draft. Version 5
    // also makes that check require seconds.
    if (request.contains("time"))
        data.insert("guaLocalDatetime", request.value("time"));
    const QJsonObject manual = request.value("manual").toObject();
    // The two fields must agree as checkDraft demands: no pillars gives derived time with an
    // explicit null, otherwise the pillars go along.
    data.insert("calendarMode", manual.isEmpty() ? "derivedCivilTime" : "manualPillars");
    data.insert("manualPillars", manual.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(manual));
    const QDateTime updated = QDateTime::fromString(draft.value("updatedAt").toString(), Qt::ISODateWithMs);
    // An unreadable update time becomes 0, which the check accepts. The whole draft is kept under
    // "desktop", since the converted data does not hold all its fields, such as its own id.
    const QJsonObject workspace{{"id", nameBasedId("zeduzaDraft", draft.value("id").toString())},
                                {"kind", "zeduzaDraft"},
                                {"data", data},
                                {"updatedAtUtcMs", updated.isValid() ? double(updated.toMSecsSinceEpoch()) : 0.0},
                                {"desktop", draft}};
    normaliseBackupWorkspace(workspace);
    return workspace;
}

} // namespace backup
