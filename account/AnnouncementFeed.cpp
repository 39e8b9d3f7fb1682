/*
 * Checks the announcement list the server sends, renders an entry as rich text and keeps the ids
 * already read in a small JSON file. Parsing is all or nothing: the first broken rule throws.
 * Rendering does no checks of its own and expects entries that passed parsing. The read-state
 * functions report trouble through an empty set or false instead of throwing, and the guest
 * helpers judge a poll answer and time the next poll.
 */
#include "account/AnnouncementFeed.h"
#include "platform/PathEntries.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>
#include <stdexcept>

namespace {

constexpr qint64 readStateLimit = 1024 * 1024;

void require(bool condition, const char* failure)
{
    if (!condition) {
        throw std::runtime_error(failure);
    }
}

// The limit counts UTF-16 units, as QString does, so a character outside the basic plane counts as
// two. A missing member is no string and fails.
bool isBoundedText(const QJsonValue& value, qsizetype limit)
{
    return value.isString() && value.toString().size() <= limit;
}

// The set of ids is shared across the whole list, so a repeated id refuses the body and not just
// the second entry.
void checkAnnouncement(const QJsonValue& value, QSet<QString>& ids)
{
    require(value.isObject(), "Invalid announcement");
    const QJsonObject item = value.toObject();
    const QJsonValue id = item.value(QStringLiteral("id"));
    const QUuid uuid = QUuid::fromString(id.toString());
    require(id.isString() && !uuid.isNull() && !ids.contains(id.toString()), "Invalid announcement identity");
    ids.insert(id.toString());
    const QJsonValue title = item.value(QStringLiteral("title"));
    require(title.isString() && !title.toString().trimmed().isEmpty() && title.toString().size() <= 80,
            "Invalid announcement identity");
    // All four members must be present as text, though each may be empty.
    for (const char* key : {"signature", "displayDate", "destination", "buttonLabel"}) {
        require(isBoundedText(item.value(QLatin1String(key)), 100), "Invalid announcement text");
    }
    const QString destination = item.value(QStringLiteral("destination")).toString();
    require(destination.isEmpty() || destination == QLatin1String("data-sync"), "Invalid announcement action");
    const QJsonValue paragraphs = item.value(QStringLiteral("paragraphs"));
    require(paragraphs.isArray() && !paragraphs.toArray().isEmpty() && paragraphs.toArray().size() <= 100,
            "Invalid paragraphs");
    qsizetype total = 0;
    for (const QJsonValue& paragraph : paragraphs.toArray()) {
        const QJsonValue text = paragraph.toObject().value(QStringLiteral("text"));
        const QString style = paragraph.toObject().value(QStringLiteral("style")).toString();
        // The running total is raised before the check, so six paragraphs of 2000 units just fit
        // the 12000 and any seventh throws. A value that is no object reads as empty here and is
        // refused just below.
        total += text.toString().size();
        require(paragraph.isObject() && text.isString() && !text.toString().trimmed().isEmpty()
                    && text.toString().size() <= 2000 && total <= 12000
                    && (style == QLatin1String("plain") || style == QLatin1String("indent")
                        || style == QLatin1String("number")),
                "Invalid paragraph");
    }
}

QString escaped(const QJsonValue& value)
{
    return value.toString().toHtmlEscaped();
}

} // namespace

QString announcementsPath(int build)
{
    return QStringLiteral("announcements?platform=windows&build=%1").arg(build);
}

QList<QJsonObject> parseAnnouncements(const QJsonObject& body)
{
    const QJsonValue list = body.value(QStringLiteral("announcements"));
    require(list.isArray() && list.toArray().size() <= 100, "Invalid announcements");
    QList<QJsonObject> result;
    QSet<QString> ids;
    for (const QJsonValue& value : list.toArray()) {
        checkAnnouncement(value, ids);
        result.append(value.toObject());
    }
    return result;
}

QString announcementHtml(const QJsonObject& announcement)
{
    QString html = QStringLiteral("<h2>") + escaped(announcement.value(QStringLiteral("title"))) + QStringLiteral("</h2>");
    int counter = 0;
    for (const QJsonValue& value : announcement.value(QStringLiteral("paragraphs")).toArray()) {
        const QJsonObject paragraph = value.toObject();
        const QString style = paragraph.value(QStringLiteral("style")).toString();
        // Numbering restarts after any other style: number, number, plain, number gives "1. ", "2.
        // ", no prefix, "1. ".
        counter = style == QLatin1String("number") ? counter + 1 : 0;
        const bool indent = style == QLatin1String("indent");
        QString prefix;
        if (counter > 0) {
            prefix = QString::number(counter) + QStringLiteral(". ");
        } else if (indent) {
            // Two ideographic spaces form the indent; the pre-wrap style below keeps leading white
            // space as written.
            prefix = QStringLiteral("\u3000\u3000");
        }
        QString body = escaped(paragraph.value(QStringLiteral("text")));
        // Line breaks are inserted after escaping; the other way round the br element itself would
        // be escaped and shown as text.
        body.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        html += (indent ? QStringLiteral("<p style='white-space: pre-wrap'>") : QStringLiteral("<p>")) + prefix + body
            + QStringLiteral("</p>");
    }
    for (const char* key : {"signature", "displayDate"}) {
        const QString text = announcement.value(QLatin1String(key)).toString();
        if (!text.isEmpty()) {
            html += QStringLiteral("<p align='right'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
        }
    }
    return html;
}

QSet<QString> loadReadState(const QString& path)
{
    QSet<QString> ids;
    QFile file(path);
    if (!platform::openRegularFile(file, QIODevice::ReadOnly) || file.size() > readStateLimit) {
        return ids;
    }
    // The read is bounded as well, so a file that grows after the size check cannot fill memory.
    // Malformed JSON gives an empty document and therefore an empty array.
    const QJsonArray read = QJsonDocument::fromJson(file.read(readStateLimit + 1)).object().value(QStringLiteral("read")).toArray();
    for (const QJsonValue& id : read) {
        if (id.isString()) {
            ids.insert(id.toString());
        }
    }
    return ids;
}

bool saveReadState(const QString& path, const QSet<QString>& ids)
{
    QJsonArray read;
    // A QSet has no fixed order, so the same ids may be written in a different order next time.
    for (const QString& id : ids) {
        read.append(id);
    }
    const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("read"), read}}).toJson(QJsonDocument::Compact);
    // QSaveFile writes to a temporary file, and the old file is replaced only by commit(). A short
    // write is cancelled, so a partial list never takes its place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool isAcceptedGuestCursor(const QJsonObject& body)
{
    static const QRegularExpression hex(QStringLiteral("\\A[0-9a-f]{64}\\z"));
    const QJsonValue version = body.value(QStringLiteral("protocolVersion"));
    const QJsonObject cursor = body.value(QStringLiteral("cursor")).toObject();
    // The type is tested first, so a version sent as the text "1" is refused. A missing digest
    // reads as an empty text, which cannot match the pattern.
    return version.isDouble() && version.toDouble() == 1 && body.value(QStringLiteral("cursor")).isObject()
        && cursor.size() == 1 && hex.match(cursor.value(QStringLiteral("announcements")).toString()).hasMatch();
}

int guestRetryDelayMs(int failures)
{
    // The shift is capped at 5 before it is made, so a long run of failures cannot overflow. With
    // 0 failures 2 << 0 gives 2 s, with 4 it gives 32 s, and from 5 on 64 is cut to 60 s.
    return std::min(2 << std::min(failures, 5), 60) * 1000;
}
