#include "store/HistoryEntryCodec.h"

#include "store/PortableCase.h"
#include "store/PortableRecordCheck.h"
#include "engine/QtJsonText.h"
#include "engine/SnapshotCodec.h"
#include "engine/SnapshotTextCodec.h"
#include "engine/JsonTree.h"
#include "store/JsonTreeQt.h"
#include "store/TextRules.h"
#include "store/JsonSafeInteger.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStringList>
#include <QTime>
#include <QUuid>

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace engine {
namespace {

constexpr qsizetype maximumEntryBytes = 131072;
constexpr qsizetype unknownSize = -1;

[[noreturn]] void fail()
{
    throw std::runtime_error("排盘历史数据暂时无法读取，本机历史已保留");
}

void require(bool condition)
{
    if (!condition)
        fail();
}

const QStringList& lineStateList()
{
    static const QStringList list{"oldYin", "youngYang", "youngYin", "oldYang"};
    return list;
}

bool isUuid(const QJsonValue& value)
{
    return !QUuid::fromString(value.toString()).isNull();
}

bool isBlank(const QJsonValue& value)
{
    return value.toString().trimmed().isEmpty();
}

// A casting time is a civil time in China Standard Time. It is read as a plain
// date and clock time tagged UTC, so that the machine's own zone (and its
// daylight-saving gaps) never shifts or refuses it.
QDateTime parseCivilTime(const QString& text, bool withSeconds)
{
    const qsizetype split = text.indexOf(u'T');
    if (split < 0)
        return {};
    const QDate date = QDate::fromString(text.left(split), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(split + 1), withSeconds ? QStringLiteral("HH:mm:ss")
                                                                          : QStringLiteral("HH:mm"));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

// An ISO 8601 time with milliseconds; a text without a zone designator is UTC.
QDateTime parseUtcTime(const QString& text)
{
    if (const std::optional<QDateTime> time = backup::readCanonicalTime(text, "0000-00-00T00:00:00.000Z"))
        return *time;
    static const QRegularExpression zoned(QStringLiteral("(Z|[+-]\\d\\d(:?\\d\\d)?)$"));
    const qsizetype split = text.indexOf(u'T');
    const bool hasZone = split >= 0 && zoned.match(text.mid(split + 1)).hasMatch();
    return QDateTime::fromString(hasZone ? text : text + u'Z', Qt::ISODateWithMs);
}

QString utcText(qint64 milliseconds)
{
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC).toString(Qt::ISODateWithMs);
}

QString lineStateOf(bool yang, bool moving)
{
    if (yang)
        return moving ? QStringLiteral("oldYang") : QStringLiteral("youngYang");
    return moving ? QStringLiteral("oldYin") : QStringLiteral("youngYin");
}

void convertOlderForm(QJsonObject& entry)
{
    if (!entry.contains("_recordFormat"))
        return;
    const QJsonValue format = entry.take("_recordFormat");
    QString recordFormat;
    if (format == QJsonValue("zeduzaHistory1"))
        recordFormat = QStringLiteral("zeduza3");
    else if (format == QJsonValue("zeduzaHistory2"))
        recordFormat = QStringLiteral("zeduza4");
    else
        fail();
    entry.insert("result", validateStoredSnapshot(entry.value("result").toObject(), recordFormat));
    QJsonObject draft = entry.value("draft").toObject();
    if (!draft.contains("question"))
        draft.insert("question", QString());
    entry.insert("draft", draft);
}

void checkCalendarMode(const QJsonObject& draft, const QJsonObject& input, int version)
{
    if (version <= 2) {
        const QJsonValue mode = input.value("calendarMode");
        require(!mode.isString() || mode == QJsonValue("derivedCivilTime"));
        return;
    }
    const QJsonValue mode = draft.value("calendarMode");
    const bool manual = mode == QJsonValue("manualPillars");
    require(manual || mode == QJsonValue("derivedCivilTime"));
    require(mode == input.value("calendarMode"));
    const QJsonValue pillars = draft.value("manualPillars");
    if (manual)
        require(pillars.isObject() && pillars == input.value("manualPillars"));
    else
        require(pillars.isNull() || pillars.isUndefined());
}

void checkPendingSave(const QJsonObject& draft)
{
    const QJsonValue value = draft.value("pendingSave");
    if (value.isUndefined() || value.isNull())
        return;
    require(value.isObject());
    const QJsonObject pending = value.toObject();
    require(pending.value("caseId").isString() && !isBlank(pending.value("caseId")));
    require(pending.value("title").isString());
    const QJsonValue folderId = pending.value("folderId");
    require(folderId.isUndefined() || folderId.isNull() || (folderId.isString() && !isBlank(folderId)));
    const QJsonValue savedAt = pending.value("savedAtUtcMs");
    require(savedAt.isUndefined() || savedAt.isNull() || tracking::isJsonSafeInteger(savedAt));
}

void checkLines(const QJsonArray& draftLines, const QJsonObject& input)
{
    const QJsonValue statesValue = input.value("lineStatesBottomUp");
    require(statesValue.isArray());
    const QJsonArray states = statesValue.toArray();
    require(states.size() == 6);
    for (qsizetype i = 0; i < 6; ++i) {
        const QJsonValue lineValue = draftLines.at(i);
        require(lineValue.isObject());
        const QJsonObject line = lineValue.toObject();
        const QJsonValue yinYang = line.value("yinYang");
        require(yinYang == QJsonValue("yin") || yinYang == QJsonValue("yang"));
        require(line.value("isMoving").isBool());
        const QString expected = lineStateOf(yinYang == QJsonValue("yang"), line.value("isMoving").toBool());
        require(states.at(i) == QJsonValue(expected));
    }
}

// The entry seen as a saved case, checked with the same rules as a case in a backup. resultText,
// when known, is the compact text of the result.
void checkAsCase(const QJsonObject& entry, const QJsonObject& draft, const QJsonObject& result,
                 const QByteArray* resultText)
{
    const QString savedAt = utcText(static_cast<qint64>(entry.value("createdAtUtcMs").toDouble()));
    const QString judgment = draft.value("judgment").toString();
    if (resultText) {
        // A case passing every check holds the chart the engine derives from its own line states
        // and pillars, and every such chart has its plate texts: the record need not be made with
        // them, only its facts checked. A failure goes the whole way below, so that the error is
        // the one that way reports first.
        try {
            backup::CasePayload parts;
            parts.id = entry.value("id");
            parts.folder = entry.value("id");
            parts.title = QStringLiteral("排盘历史");
            parts.question = validateQuestion(draft.value("question").toString());
            parts.judgment = validateJudgment(judgment);
            parts.source = draft.value("lastEntryMode");
            parts.createdAt = savedAt;
            parts.updatedAt = savedAt;
            parts.snapshot = result;
            backup::validateFreshCasePayload(
                parts, std::string_view(resultText->constData(), static_cast<std::size_t>(resultText->size())));
            return;
        } catch (const std::exception&) {
        }
    }
    QJsonObject payload;
    payload.insert("id", entry.value("id"));
    payload.insert("folder", entry.value("id"));
    payload.insert("title", QStringLiteral("排盘历史"));
    payload.insert("question", draft.value("question"));
    payload.insert("judgment", judgment);
    payload.insert("source", draft.value("lastEntryMode"));
    payload.insert("createdAt", savedAt);
    payload.insert("updatedAt", savedAt);
    payload.insert("snapshot", result);
    QJsonObject portable = backup::toPortableCase(payload);
    portable.insert("question", validateQuestion(draft.value("question").toString()));
    portable.insert("judgment", validateJudgment(judgment));
    backup::validateFreshPortableCase(portable);
}

// The length of the entry's compact text. "result" sorts last among its members, so with the
// result's own length known only the rest is written.
// restText, when given, receives the text of the rest when it was written.
qsizetype entryTextSize(const QJsonObject& entry, qsizetype resultTextSize, QByteArray* restText)
{
    if (resultTextSize == unknownSize || entry.isEmpty() || std::prev(entry.end()).key() != QLatin1String("result"))
        return compactQtJson(entry).size();
    QJsonObject rest = entry;
    rest.remove("result");
    QByteArray text = compactQtJson(rest);
    const qsizetype size = text.size();
    if (restText)
        *restText = std::move(text);
    // {rest} and {rest,"result":result}
    return size + qsizetype(sizeof(",\"result\":") - 1) + resultTextSize;
}

// resultText, when known, is the compact text of the entry's "result".
// restText, when given, receives the compact text of the entry without "result" when the size check
// wrote it.
QJsonObject normalize(QJsonObject entry, const QByteArray* resultText, QByteArray* restText = nullptr)
{
    convertOlderForm(entry);
    require(isUuid(entry.value("id")));
    require(tracking::isJsonSafeInteger(entry.value("createdAtUtcMs")));
    require(entry.value("draft").isObject() && entry.value("result").isObject());
    const QJsonObject draft = entry.value("draft").toObject();
    const QJsonObject result = entry.value("result").toObject();
    const QJsonObject input = result.value("input").toObject();

    const int version = draft.value("draftSchemaVersion").toInt(0);
    const bool withSeconds = version != 1;
    const QString timePattern = withSeconds ? QStringLiteral("yyyy-MM-ddTHH:mm:ss") : QStringLiteral("yyyy-MM-ddTHH:mm");
    const QString localText = draft.value("guaLocalDatetime").toString();
    // A casting time in its exact form is read by hand, and written back as it was read.
    const std::optional<QDateTime> exactCast =
        backup::readCanonicalTime(localText, withSeconds ? "0000-00-00T00:00:00" : "0000-00-00T00:00");
    const QDateTime castAt = exactCast ? *exactCast : parseCivilTime(localText, withSeconds);

    require(tracking::isJsonSafeInteger(draft.value("draftSchemaVersion")) && version >= 1 && version <= 5);
    require(draft.value("guaZoneId") == QJsonValue("Asia/Shanghai"));
    require(draft.value("question").isString());
    require(!draft.contains("judgment") || draft.value("judgment").isString());
    require(draft.value("isGuaTimeCustomized").isBool());
    const QJsonValue mode = draft.value("lastEntryMode");
    require(mode == QJsonValue("manual") || mode == QJsonValue("shake") || mode == QJsonValue("oneShake"));
    const QJsonValue draftLines = draft.value("lines");
    require(draftLines.isArray() && draftLines.toArray().size() == 6 && castAt.isValid());
    require(exactCast || castAt.toString(timePattern) == localText);
    const QString castText = exactCast ? (withSeconds ? localText : localText + QStringLiteral(":00"))
                                   : castAt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    require(input.value("localDateTime") == QJsonValue(castText));
    checkCalendarMode(draft, input, version);
    checkPendingSave(draft);
    checkLines(draftLines.toArray(), input);
    if (entry.contains("caseId") && !entry.value("caseId").isNull())
        require(isUuid(entry.value("caseId")));
    checkAsCase(entry, draft, result, resultText);
    require(entryTextSize(entry, resultText ? resultText->size() : unknownSize, restText) <= maximumEntryBytes);
    return entry;
}

} // namespace

QJsonObject normalizeHistoryEntry(QJsonObject entry)
{
    return normalize(std::move(entry), nullptr);
}

namespace {

struct RowEntry {
    QJsonObject entry;
    std::optional<QByteArray> resultText; // the compact text of the entry's "result", when known
    QByteArray restText;                  // the compact text of the entry without "result", when written
};

// The entry of a row whose snapshot is already expanded into result (and, when known, its compact
// text). Of the payload only "historyDraft", "question", "judgment" and "source" are read.
RowEntry entryOfExpanded(const QJsonObject& payload, const QJsonObject& result, std::optional<QByteArray> resultText,
                         const QString& id, const QString& createdAt)
{
    const QJsonObject input = result.value("input").toObject();

    QJsonArray lines;
    for (const QJsonValue& state : input.value("lineStatesBottomUp").toArray()) {
        const int index = state.isString() ? lineStateList().indexOf(state.toString()) : -1;
        require(index >= 0);
        QJsonObject line;
        line.insert("yinYang", index == 0 || index == 2 ? "yin" : "yang");
        line.insert("isMoving", index == 0 || index == 3);
        lines.append(line);
    }

    QJsonObject draft = payload.value("historyDraft").toObject();
    if (draft.isEmpty()) {
        const QJsonValue source = payload.value("source");
        const QJsonValue calendarMode = input.value("calendarMode");
        draft.insert("draftSchemaVersion", 5);
        draft.insert("lines", lines);
        draft.insert("guaLocalDatetime", input.value("localDateTime"));
        draft.insert("guaZoneId", QStringLiteral("Asia/Shanghai"));
        draft.insert("isGuaTimeCustomized", true);
        draft.insert("lastEntryMode", source.isString() ? source.toString() : QStringLiteral("manual"));
        draft.insert("pendingSave", QJsonValue());
        draft.insert("calendarMode",
                     calendarMode.isString() ? calendarMode.toString() : QStringLiteral("derivedCivilTime"));
        draft.insert("manualPillars", input.contains("manualPillars") ? input.value("manualPillars") : QJsonValue());
    }
    draft.insert("question", payload.value("question").toString());
    const QJsonValue judgment = payload.value("judgment");
    if (judgment.isString() && !judgment.toString().isEmpty())
        draft.insert("judgment", judgment);
    else
        draft.remove("judgment");

    const QDateTime created = parseUtcTime(createdAt);
    require(created.isValid());

    QJsonObject entry;
    entry.insert("id", id);
    entry.insert("createdAtUtcMs", QJsonValue(created.toMSecsSinceEpoch()));
    entry.insert("draft", draft);
    entry.insert("result", result);
    const QByteArray* text = resultText ? &*resultText : nullptr;
    QByteArray restText;
    QJsonObject checked = normalize(std::move(entry), text, &restText);
    return RowEntry{std::move(checked), std::move(resultText), std::move(restText)};
}

// The result's text comes with the expansion; the entry's size check and text then need only the rest.
RowEntry entryFromRecord(const QJsonObject& payload, const QString& id, const QString& createdAt)
{
    const QJsonObject snapshot = payload.value("snapshot").toObject();
    std::optional<QByteArray> resultText;
    QJsonObject result;
    const std::optional<QByteArray> stored =
        snapshot.contains("_snapshotFormat") ? exactQtJson(snapshot) : std::nullopt;
    if (stored) {
        resultText = expandSnapshotText(std::string_view(stored->constData(), static_cast<std::size_t>(stored->size())));
        result = QJsonDocument::fromJson(*resultText).object();
    } else {
        // No stored form, or one holding a number its text cannot hold: the object form as it is.
        result = expandSnapshot(snapshot);
    }
    return entryOfExpanded(payload, result, std::move(resultText), id, createdAt);
}

// The entry's compact text: {rest} becomes {rest,"result":result} when the result's text is known.
QByteArray entryText(const RowEntry& row)
{
    if (!row.resultText || std::prev(row.entry.end()).key() != QLatin1String("result"))
        return compactQtJson(row.entry);
    QByteArray text = row.restText;
    if (text.isEmpty()) {
        QJsonObject rest = row.entry;
        rest.remove("result");
        text = compactQtJson(rest);
    }
    text.chop(1);
    text.reserve(text.size() + row.resultText->size() + 12);
    text.append(",\"result\":");
    text.append(*row.resultText);
    text.append('}');
    return text;
}

// The result object without the hexagrams, lines and stars: the case check matches those by their
// text against the engine's own, so the entry checks never read them from the object. Qt reads the
// other members from their own texts in resultText, the compact text of the result.
std::optional<QJsonObject> resultWithoutChartParts(const QByteArray& resultText)
{
    static constexpr std::array<std::string_view, 4> chartParts{"primaryHexagram", "changedHexagram", "linesBottomUp",
                                                                "shenSha"};
    const std::string_view text(resultText.constData(), static_cast<std::size_t>(resultText.size()));
    QByteArray rest;
    rest.reserve(1024);
    rest.append('{');
    for (const jsontree::MemberPlace& member : jsontree::readMembers(text)) {
        if (std::find(chartParts.begin(), chartParts.end(), member.key) != chartParts.end())
            continue;
        if (rest.size() > 1)
            rest.append(',');
        // The key as written, escapes and all.
        rest.append('"').append(member.key.data(), static_cast<qsizetype>(member.key.size())).append("\":");
        rest.append(text.data() + member.begin, static_cast<qsizetype>(member.end - member.begin));
    }
    rest.append('}');
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(rest, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

std::optional<QByteArray> historyEntryTextByTree(std::string_view payloadText, const QString& id, const QString& createdAt)
{
    try {
        const std::optional<jsontree::Document> payload = jsontree::Document::readObject(payloadText);
        if (!payload)
            return std::nullopt;
        const jsontree::Value& snapshot = payload->root.value("snapshot");
        if (!snapshot.isObject())
            return std::nullopt;
        const std::string stored = jsontree::written(snapshot);
        QByteArray resultText = expandSnapshotText(stored);
        const std::optional<QJsonObject> checked = resultWithoutChartParts(resultText);
        if (!checked)
            return std::nullopt;
        return entryText(entryOfExpanded(backup::qtObjectWithout(payload->root, {"snapshot"}), *checked,
                                         std::move(resultText), id, createdAt));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QJsonObject historyEntryFromRecord(QJsonObject payload, const QString& id, const QString& createdAt)
{
    return entryFromRecord(payload, id, createdAt).entry;
}

QByteArray historyEntryTextFromRecord(std::string_view payload, const QString& id, const QString& createdAt)
{
    if (std::optional<QByteArray> text = historyEntryTextByTree(payload, id, createdAt))
        return *std::move(text);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(payload.data(), static_cast<qsizetype>(payload.size())), &error);
    require(error.error == QJsonParseError::NoError && document.isObject());
    return entryText(entryFromRecord(document.object(), id, createdAt));
}

} // namespace engine
