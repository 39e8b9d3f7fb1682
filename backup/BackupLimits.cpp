/*
 * Holds the size rules for a backup's parts and the texts shown when one is broken.
 * requireWritable applies them to measured sizes before a backup is written and throws the
 * matching text. The line limits depend on the member and, for cases, on the schema version;
 * overlongLineText names the record at fault from the start of its line.
 */
#include "backup/BackupLimits.h"

#include <QLatin1String>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace backup::limits {
namespace {

// The commas outside strings: a JSON text of n values holds fewer than n commas beside its
// brackets. Quotes, backslashes and commas never stand inside a UTF-8 sequence.
qint64 commasOutsideStrings(const QByteArray& text)
{
    // Follows the strings so that their commas are skipped, and the escapes so that \" does not
    // end a string. {"a,\"b":1,"c":2} counts 1: the comma between the two pairs.
    qint64 commas = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == ',') {
            ++commas;
        }
    }
    return commas;
}

QString memberNoun(const QString& member)
{
    if (member == QLatin1String("folders.ndjson"))
        return QStringLiteral("分类");
    if (member == QLatin1String("cases.ndjson"))
        return QStringLiteral("卦例");
    if (member == QLatin1String("notes.ndjson"))
        return QStringLiteral("批注");
    if (member == QLatin1String("bazi.ndjson"))
        return QStringLiteral("八字资料");
    // Any other name ends up here, settings.json too, so callers should pass a member that holds
    // records.
    return QStringLiteral("塔罗资料");
}

[[noreturn]] void refuse(const QString& text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

} // namespace

qint64 longestLine(const QString& member, int schemaVersion)
{
    if (member == QLatin1String("folders.ndjson") || member == QLatin1String("notes.ndjson"))
        return 131072;
    // Cases up to schema 12 may take 2 MiB a line, later ones the 256 KiB below.
    if (member == QLatin1String("cases.ndjson") && schemaVersion <= 12)
        return 2097152;
    return 262144;
}

qint64 longestLineOfAnyVersion(const QString& member)
{
    // Version 12 gets the larger limit for cases, and the other members do not depend on the
    // version.
    return longestLine(member, 12);
}

qint64 settingsBytes(qint64 folders)
{
    // The folder order of n ids takes its brackets and n quoted ids with n - 1 commas between
    // them: the settings beside it get the same room whatever the number of folders, none too.
    const qint64 n = std::max<qint64>(folders, 0);
    // The n shares include a comma each, one more than needed, and the brackets add two, which
    // leaves + 1.
    const qint64 order = n == 0 ? 2 : settingsBytesPerFolder * n + 1;
    return std::min(unpackedBytes, settingsBaseBytes + order);
}

bool settingsFit(const QByteArray& settings, qint64 folders)
{
    if (settings.size() > settingsBytes(folders))
        return false;
    // Settings no larger than this pass without a scan; larger ones must also keep their number of
    // commas, and so of values, within bounds.
    if (settings.size() <= settingsBytes(settingsFreeFolders))
        return true;
    return commasOutsideStrings(settings) <= settingsBaseBytes / 2 + folders;
}

QString settingsTooLargeText()
{
    return QStringLiteral("应用设置超过备份能容纳的 128 KiB（分类顺序不计），备份没有写出。"
                          "请在“选择备份内容”中取消勾选“应用设置”后再导出。");
}

QString backupTooLargeText(qint64 bytes)
{
    return QStringLiteral("所选资料解压后约 %1 MiB，超过备份能容纳的 768 MiB，备份没有写出。"
                          "请少选一些分类（或不选八字、塔罗资料），分几次导出。")
        .arg((bytes + 1048575) / 1048576);
}

QString manifestTooLargeText()
{
    return QStringLiteral("备份清单超过 64 KiB，备份没有写出。请少选一些分类，分几次导出。");
}

QString lineTooLongText(const QString& member)
{
    return QStringLiteral("所选资料中有一条%1超过备份一行能容纳的长度，备份没有写出。"
                          "请不选这条资料所在的分类后再导出。")
        .arg(memberNoun(member));
}

QString overlongLineText(const QString& member, const QByteArray& lineStart)
{
    const auto idOf = [&lineStart](const char* key) {
        static const QRegularExpression id(QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\""));
        const QByteArray mark = QByteArray("\"") + key + "\":\"";
        const qsizetype at = lineStart.indexOf(mark);
        if (at < 0)
            return QString();
        // Takes the 36 characters of an id and its closing quote. The pattern demands that quote,
        // so an id cut short or any other text yields an empty result and is not shown.
        const QString rest = QString::fromLatin1(lineStart.mid(at + mark.size(), 37));
        return id.match(rest).hasMatch() ? rest.left(36) : QString();
    };
    QString record;
    // A note is named by its case where that id can be read, otherwise by its own id, and failing
    // both without one.
    if (member == QLatin1String("notes.ndjson") && !idOf("caseId").isEmpty())
        record = QStringLiteral("卦例（%1）的一条批注").arg(idOf("caseId"));
    else if (!idOf("id").isEmpty())
        record = QStringLiteral("%1（%2）").arg(memberNoun(member), idOf("id"));
    else
        record = QStringLiteral("一条%1").arg(memberNoun(member));
    return QStringLiteral("备份中的%1超出备份一行能容纳的长度，备份无法读取，原资料未改动").arg(record);
}

void requireWritable(const WrittenSizes& sizes)
{
    if (!settingsFit(sizes.settings, sizes.folders))
        refuse(settingsTooLargeText());
    if (sizes.manifest > manifestBytes)
        refuse(manifestTooLargeText());
    if (sizes.members + sizes.manifest > unpackedBytes)
        refuse(backupTooLargeText(sizes.members + sizes.manifest));
}

} // namespace backup::limits
