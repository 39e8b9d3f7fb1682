/*
 * Turns os-release text into a display name: each KEY=value line becomes a hash entry without its
 * quotes, and the name is chosen from three of those keys.
 */
#include "platform/SystemName.h"

#include <QFile>
#include <QHash>
#include <QStringList>

namespace platform {
namespace {

// One value of a line "KEY=value": unquoted, or in single quotes taken as
// they stand, or in double quotes where a backslash escapes the next
// character.
QString unquoted(const QString& raw)
{
    if (raw.size() >= 2 && raw.front() == QLatin1Char('\'') && raw.back() == QLatin1Char('\'')) {
        return raw.mid(1, raw.size() - 2);
    }
    if (raw.size() < 2 || raw.front() != QLatin1Char('"') || raw.back() != QLatin1Char('"')) {
        return raw;
    }
    QString value;
    const QString inner = raw.mid(1, raw.size() - 2);
    for (qsizetype i = 0; i < inner.size(); ++i) {
        // The backslash is skipped and the next character taken as it is, so a\$b gives a$b; a
        // lone backslash at the very end is kept.
        if (inner.at(i) == QLatin1Char('\\') && i + 1 < inner.size()) {
            ++i;
        }
        value.append(inner.at(i));
    }
    return value;
}

QHash<QString, QString> fieldsOf(const QByteArray& text)
{
    QHash<QString, QString> fields;
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
        // Drops lines without an equals sign (index -1) and those with an empty key (index 0).
        if (trimmed.startsWith(QLatin1Char('#')) || equals <= 0) {
            continue;
        }
        // Simplified after unquoting, so spaces inside the quotes are trimmed too and a blank
        // value counts as empty later. A repeated key keeps its last value.
        fields.insert(trimmed.left(equals), unquoted(trimmed.mid(equals + 1)).simplified());
    }
    return fields;
}

} // namespace

QString systemNameFromOsRelease(const QByteArray& text)
{
    const QHash<QString, QString> fields = fieldsOf(text);
    const QString name = fields.value(QStringLiteral("NAME"));
    const QString version = fields.value(QStringLiteral("VERSION_ID"));
    if (!name.isEmpty() && !version.isEmpty()) {
        return name + QLatin1Char(' ') + version;
    }
    const QString pretty = fields.value(QStringLiteral("PRETTY_NAME"));
    return pretty.isEmpty() ? name : pretty;
}

QString systemName()
{
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        // The first file that opens decides, even when it yields an empty name; at most 64 KiB of
        // it are read.
        if (file.open(QIODevice::ReadOnly)) {
            return systemNameFromOsRelease(file.read(64 * 1024));
        }
    }
    return {};
}

} // namespace platform
