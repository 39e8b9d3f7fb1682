/*
 * Finds out why a record cannot go into a backup, or be read from one, and words it for the user.
 * validatePortableRecord alone decides whether there is a fault; only after it throws do the
 * checks here go over the fields in a fixed order, and the first fault found becomes the reason.
 * Where none of them finds one, a general reason stands in, so a failed record still gets a text.
 * The two message functions at the end put the record's name in front of that reason.
 */
#include "backup/ExportFaults.h"

#include "store/PortableRecordCheck.h"
#include "store/TextRules.h"
#include "store/VerificationStatus.h"

#include <QDateTime>
#include <QJsonValue>
#include <QStringList>

#include <cmath>
#include <exception>
#include <optional>

namespace backup {
namespace {

// Each check below gives the reason of the first fault it finds, or nothing.
using Reason = std::optional<QString>;

// A value as a message quotes it: one line, cut where long.
QString shown(const QJsonValue& value)
{
    // A missing value or one of another type is quoted as nothing, so a number as id reads
    // "编号「」格式无效".
    return value.isString() ? quotedText(value.toString()) : QString();
}

Reason idFault(const QJsonValue& value, const char* label, bool anyVersion = false)
{
    // The check reports by throwing; its own words are dropped for a text that names the field and
    // quotes the value.
    try {
        checkPortableId(value, anyVersion);
        return std::nullopt;
    } catch (const std::exception&) {
        return QStringLiteral("%1「%2」格式无效").arg(QString::fromUtf8(label), shown(value));
    }
}

Reason textFault(const QJsonValue& value, const QString& label, int limit, bool singleLine, bool allowEmpty)
{
    // An absent field is a fault even where allowEmpty is set: that allows "" but not a missing
    // key.
    if (!value.isString())
        return label + QStringLiteral("缺失");
    // Texts are written as they are stored: within their limit of characters, whatever their
    // bytes (only a local save holds a text to the byte limit).
    const TextFieldCheck check = checkTextField(value.toString(), label, limit, allowEmpty, false);
    if (!check.refusal.isEmpty())
        return check.refusal;
    // The check hands back the text in the form it accepts. A record is written as it stands, so
    // any difference from that form is a fault here and is not corrected.
    if (check.text != value.toString())
        return label + QStringLiteral("首尾有空白或含有回车");
    if (singleLine && value.toString().contains(u'\n'))
        return label + QStringLiteral("不能换行");
    return std::nullopt;
}

// A time in the backup's form; the instant, or the reason it is none.
Reason timeFault(const QJsonValue& value, const QString& label, QDateTime& instant)
{
    try {
        // Set only when the time is valid; callers read the instant after seeing no fault.
        instant = checkPortableTime(value);
        return std::nullopt;
    } catch (const std::exception&) {
        return QStringLiteral("%1「%2」不是有效的时间").arg(label, shown(value));
    }
}

Reason timesFault(const QJsonObject& record, const char* createdKey, const QString& createdLabel)
{
    // Both times must be valid before they are compared. Equal times pass; only a change before
    // the creation is a fault. The label goes into both messages, as cases keep their first time
    // under another key than folders and notes.
    QDateTime created;
    QDateTime updated;
    if (Reason fault = timeFault(record.value(QLatin1String(createdKey)), createdLabel, created))
        return fault;
    const QJsonValue updatedValue = record.value(QLatin1String("updatedAtUtc"));
    if (Reason fault = timeFault(updatedValue, QStringLiteral("修改时间"), updated))
        return fault;
    if (updated < created)
        return QStringLiteral("修改时间早于%1").arg(createdLabel);
    return std::nullopt;
}

Reason choiceFault(const QJsonValue& value, const QStringList& allowed, const char* label)
{
    if (value.isString() && allowed.contains(value.toString()))
        return std::nullopt;
    return QStringLiteral("%1「%2」无效").arg(QString::fromUtf8(label), shown(value));
}

Reason groupFault(const QJsonValue& value)
{
    // A case without a group may leave the key out or hold null.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    const QJsonObject group = value.toObject();
    const QJsonValue updated = group.value("updatedAtUtcMs");
    // The labels are empty because only the presence of a fault counts here; one text covers the
    // whole group. The time must be a whole number from 0 to 9007199254740991, up to which a
    // double holds every integer exactly: 1.5 fails at the floor, -1 at the lower bound.
    const bool fits = value.isObject() && !idFault(group.value("id"), "").has_value()
                      && !textFault(group.value("name"), QString(), 100, true, false).has_value() && updated.isDouble()
                      && std::floor(updated.toDouble()) == updated.toDouble() && updated.toDouble() >= 0
                      && updated.toDouble() <= 9007199254740991.0;
    return fits ? std::nullopt : Reason(QStringLiteral("所在卦例组的资料无效"));
}

Reason folderFault(const QJsonObject& record)
{
    if (Reason fault = textFault(record.value("name"), QStringLiteral("分类名称"), 50, true, false))
        return fault;
    if (Reason fault = choiceFault(record.value("sortMode"), {"time_asc", "time_desc", "title_asc", "title_desc"},
                                   "排序方式"))
        return fault;
    // Must be a real boolean: a missing key, 0 or "true" is refused.
    if (!record.value("includeInStatistics").isBool())
        return QStringLiteral("统计设置无效");
    return timesFault(record, "createdAtUtc", QStringLiteral("创建时间"));
}

// Unlike the folder and note checks, this one always ends in a reason. It is called only for a
// case the validator has already refused, so fields that all pass here leave the chart as the
// cause.
Reason caseFault(const QJsonObject& record)
{
    if (Reason fault = idFault(record.value("folderId"), "分类编号"))
        return fault;
    // The title needs text and stays on one line; the question and the judgment below may be empty
    // and may hold line breaks.
    if (Reason fault = textFault(record.value("title"), QStringLiteral("标题"), 100, true, false))
        return fault;
    if (Reason fault = textFault(record.value("question"), QStringLiteral("所问何事"), questionLimit, false, true))
        return fault;
    if (Reason fault = textFault(record.value("judgment"), QStringLiteral("断语"), longTextLimit, false, true))
        return fault;
    if (Reason fault = timesFault(record, "savedAtUtc", QStringLiteral("保存时间")))
        return fault;
    if (Reason fault = choiceFault(record.value("source"), {"manual", "shake", "oneShake"}, "起卦方式"))
        return fault;
    if (!isVerificationStatus(record.value("verificationStatus")))
        return QStringLiteral("应验状态「%1」无效").arg(shown(record.value("verificationStatus")));
    if (Reason fault = groupFault(record.value("caseGroup")))
        return fault;
    // What remains are the chart's own rules: its versions, its casting time and the chart the
    // engine computes again from them.
    return QStringLiteral("卦盘资料无效或与重新排出的卦盘不一致");
}

Reason noteFault(const QJsonObject& record)
{
    if (Reason fault = idFault(record.value("caseId"), "卦例编号"))
        return fault;
    // A note must hold text, though it may run over several lines.
    if (Reason fault = textFault(record.value("content"), QStringLiteral("批注"), longTextLimit, false, false))
        return fault;
    return timesFault(record, "createdAtUtc", QStringLiteral("创建时间"));
}

} // namespace

QString exportFaultReason(const QString& member, const QJsonObject& record)
{
    // A record that passes returns here with an empty reason; the checks below never see it.
    try {
        validatePortableRecord(member, record);
        return {};
    } catch (const std::exception&) {
    }
    // Records of these two members have their id checked with anyVersion set. Their other fields
    // are not looked into, so any further fault gets the general text.
    const bool item = member == QLatin1String("bazi.ndjson") || member == QLatin1String("tarot.ndjson");
    if (Reason fault = idFault(record.value("id"), "编号", item))
        return *fault;
    Reason fault;
    if (member == QLatin1String("folders.ndjson"))
        fault = folderFault(record);
    else if (member == QLatin1String("cases.ndjson"))
        fault = caseFault(record);
    else if (member == QLatin1String("notes.ndjson"))
        fault = noteFault(record);
    return fault.value_or(QStringLiteral("资料无效"));
}

namespace {

// How a message names a record of a member.
QString recordLabel(const QString& member, const QJsonObject& record, const QString& caseTitle)
{
    // Stays as the name for a member not listed below.
    QString label = QStringLiteral("记录（%1）").arg(shown(record.value("id")));
    if (member == QLatin1String("folders.ndjson"))
        label = QStringLiteral("分类「%1」").arg(shown(record.value("name")));
    else if (member == QLatin1String("cases.ndjson"))
        label = QStringLiteral("卦例「%1」").arg(shown(record.value("title")));
    else if (member == QLatin1String("notes.ndjson") && !caseTitle.isEmpty())
        label = QStringLiteral("卦例「%1」的一条批注").arg(quotedText(caseTitle));
    else if (member == QLatin1String("notes.ndjson"))
        label = QStringLiteral("卦例批注（%1）").arg(shown(record.value("id")));
    else if (member == QLatin1String("bazi.ndjson"))
        label = QStringLiteral("八字记录（%1）").arg(shown(record.value("id")));
    else if (member == QLatin1String("tarot.ndjson"))
        label = QStringLiteral("塔罗记录（%1）").arg(shown(record.value("id")));
    return label;
}

} // namespace

QString exportFaultText(const QString& member, const QJsonObject& record, const QString& reason,
                        const QString& caseTitle)
{
    // Both values go in through one arg call, so a "%2" inside a title stays as typed and is not
    // replaced by the reason.
    return QStringLiteral("%1无法备份：%2").arg(recordLabel(member, record, caseTitle), reason);
}

QString readFaultText(const QString& member, const QJsonObject& record)
{
    // Expects a record that has failed its check, since a passing one has no reason to show. No
    // case title is passed, so a note is named by its own id.
    return QStringLiteral("备份中的%1：%2，备份无法读取，原资料未改动")
            .arg(recordLabel(member, record, QString()), exportFaultReason(member, record));
}

} // namespace backup
