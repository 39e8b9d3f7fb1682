/*
 * Turns a case record into the item data roles of a browser row, and turns those texts back into
 * the lines that are drawn. The first half fills the roles: fillRecordItem writes either a full
 * set or the reduced set of an unreadable row, always clearing what the other set would leave
 * behind. The second half takes a font and a width and breaks titles and details into lines. The
 * two halves share separators: the pillars are joined with the same mark at which they are later
 * split. The hit test for the verification mark relies on the status role being set or absent.
 */
#include "chartview/BrowserRows.h"

#include "chartview/BrowserRole.h"
#include "chartview/VerificationStatus.h"
#include "charttext/CaseText.h"
#include "store/StoredJson.h"
#include "store/GraphemeBreak.h"
#include "store/TextRules.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QListWidget>
#include <QRegularExpression>
#include <QTextLayout>
#include <QTimeZone>

namespace {

// A missing object, a missing field or a value that is not a string gives an empty string, which
// is what the callers test for.
QString nested(const QJsonObject& object, const char* key, const char* field)
{
    return object.value(QLatin1String(key)).toObject().value(QLatin1String(field)).toString();
}

QDateTime createdTime(const QJsonObject& record)
{
    return beijingTime(record.value(QStringLiteral("createdAt")).toString());
}

bool isDigit(QChar c)
{
    return c.isDigit();
}

// Removes the created time from a member's title where it stands alone.
QString withoutOwnDate(QString title, const QDateTime& created)
{
    if (!created.isValid()) {
        return title;
    }
    // Only a format that closes with a character after its minutes sets endsWithMinute. The other
    // two end in a bare minute, so the character that follows must be looked at.
    const struct {
        const char* format;
        bool endsWithMinute;
    } formats[] = {{"yyyy年MM月dd日 HH:mm", false}, {"yyyy年M月d日H时mm分", true}, {"yyyy-MM-dd HH:mm", false}};
    for (const auto& f : formats) {
        const QString text = created.toString(QString::fromUtf8(f.format));
        qsizetype from = 0;
        while ((from = title.indexOf(text, from)) >= 0) {
            const qsizetype end = from + text.size();
            // A match inside a longer number is not the date: in "12024-01-05 09:30" the digit
            // before it blocks the removal. Likewise "09:30:15" goes on after the minute, with a
            // half-width or a full-width colon, and is kept.
            const bool digitBefore = from > 0 && isDigit(title.at(from - 1));
            bool blockedAfter = false;
            if (!f.endsWithMinute && end < title.size()) {
                const QChar next = title.at(end);
                blockedAfter = isDigit(next) || next == QLatin1Char(':') || next == QChar(0xFF1A);
            }
            if (digitBefore || blockedAfter) {
                // Steps past the kept match, or the same one would be found again without end.
                // After a removal the search resumes at the same place, because the rest of the
                // title has moved there.
                from = end;
                continue;
            }
            title.remove(from, text.size());
        }
    }
    return title;
}

} // namespace

QDateTime beijingTime(const QString& isoUtc)
{
    // The eight hours (28800 seconds) are added to the UTC value and the result still counts as
    // UTC, so toString prints Beijing's clock whatever the machine's time zone is. For example,
    // 2024-01-04T20:30:00.000Z prints as 2024-01-05 04:30. Converting the result to local time
    // would shift it a second time.
    const QDateTime time = QDateTime::fromString(isoUtc, Qt::ISODateWithMs);
    return time.isValid() ? time.toUTC().addSecs(28800) : QDateTime();
}

QString unreadableCaseTitle()
{
    return QStringLiteral("无法读取的卦例");
}

QString unreadableCaseText()
{
    return QStringLiteral("这条卦例的资料已损坏，无法读取；可以删除它，或剪切到其他分类。其他卦例不受影响。");
}

QString listedCaseTitle(const QJsonObject& row)
{
    return isUnreadableRow(row) ? unreadableCaseTitle() : charttext::caseTitle(row);
}

void fillRecordItem(QListWidgetItem* item, const QJsonObject& record, const QString& wholeTitle)
{
    // A row shows at most two lines: a title stored beyond the rules is spoken as far as it is shown.
    const QString title = shownText(wholeTitle, rowTextUnits);
    if (isUnreadableRow(record)) {
        const QString reason = QStringLiteral("资料已损坏，无法读取");
        item->setData(BrowserRole::UnreadableRole, true);
        item->setData(BrowserRole::SummaryRole, reason);
        // An item may be filled again after it held a readable record. Clearing the status role
        // also makes isOnVerificationMark answer false for the row.
        for (int role : {BrowserRole::PillarsRole, BrowserRole::DateRole, BrowserRole::StatusRole}) {
            item->setData(role, QVariant());
        }
        const int ordinal = record.value(QStringLiteral("ordinal")).toInt();
        item->setData(Qt::AccessibleTextRole,
                (ordinal > 0 ? QString::number(ordinal) + QLatin1Char(' ') : QString()) + title + QStringLiteral("，")
                        + reason);
        return;
    }
    item->setData(BrowserRole::UnreadableRole, false);
    const QJsonObject snapshot = record.value(QStringLiteral("snapshot")).toObject();
    const QString primary = nested(snapshot, "primaryHexagram", "name");
    const QString changed = nested(snapshot, "changedHexagram", "name");
    // A changed name equal to the primary one counts as no change, so the row names the hexagram
    // once.
    const bool hasChange = !changed.isEmpty() && changed != primary;
    item->setData(BrowserRole::SummaryRole, hasChange ? primary + QStringLiteral(" → ") + changed : primary);

    const QJsonObject calendar = snapshot.value(QStringLiteral("calendar")).toObject();
    const std::pair<const char*, const char*> pillars[] = {
        {"yearPillar", "年"}, {"monthPillar", "月"}, {"dayPillar", "日"}, {"hourPillar", "时"}};
    QStringList pieces;
    for (const auto& [key, suffix] : pillars) {
        const QString text = nested(calendar, key, "text");
        if (!text.isEmpty()) {
            pieces << text + QString::fromUtf8(suffix);
        }
    }
    item->setData(BrowserRole::PillarsRole, pieces.join(QStringLiteral("、")));

    const QDateTime created = createdTime(record);
    const QString date = created.isValid() ? created.toString(QStringLiteral("yyyy年MM月dd日 HH:mm")) : QString();
    item->setData(BrowserRole::DateRole, date);
    // A record without a status still gets a valid role value, which keeps its mark clickable. The
    // value "unknown" is left out of the spoken text below.
    const QString status = record.value(QStringLiteral("verificationStatus")).toString(QStringLiteral("unknown"));
    item->setData(BrowserRole::StatusRole, status);

    const int ordinal = record.value(QStringLiteral("ordinal")).toInt();
    QStringList lead;
    if (ordinal > 0) {
        lead << QString::number(ordinal);
    }
    if (status != QLatin1String("unknown")) {
        lead << verificationStatusText(status);
    }
    // The date is spoken at the end in any case, so a numbered row drops it from its title. Number
    // 2 with the title "2024-01-05 09:30 求财" and an unknown status starts with "2 求财".
    const QString cleaned = (ordinal > 0 ? withoutOwnDate(title, created) : title).trimmed();
    if (!cleaned.isEmpty()) {
        lead << cleaned;
    }
    QStringList parts;
    if (!lead.isEmpty()) {
        parts << lead.join(QLatin1Char(' '));
    }
    parts << (hasChange ? primary + QStringLiteral("变") + changed : primary);
    if (!pieces.isEmpty()) {
        parts << pieces.join(QLatin1Char(' '));
    }
    parts << date;
    item->setData(Qt::AccessibleTextRole, parts.join(QStringLiteral("，")));
}

QFont detailFont(const QFont& base)
{
    // A font set in pixels reports a point size of -1 and keeps its size. A base font below 9
    // points is raised to 9.
    QFont font = base;
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(std::max(9.0, font.pointSizeF() - 1));
    }
    font.setWeight(QFont::Normal);
    return font;
}

QRect verificationMarkRect(const QRect& row, const QFont& detail)
{
    const int h = QFontMetrics(detail).height();
    // The square is 8 pixels larger than the detail font's height. With a height of 16 it is 24
    // wide, and its last column lies 13 pixels left of the row's last column.
    return QRect(row.right() - 20 - h, row.bottom() - 20 - h, h + 8, h + 8);
}

bool isOnVerificationMark(const QListWidget* list, const QPoint& point)
{
    const QModelIndex index = list->indexAt(point);
    if (!index.isValid() || list->property("plainLibraryRows").toBool() || index.data(BrowserRole::IsFolderRole).toBool()
        || !index.data(BrowserRole::StatusRole).isValid()) {
        return false;
    }
    return verificationMarkRect(list->visualRect(index), detailFont(list->font())).contains(point);
}

namespace {

// Breaks the text into at most maxLines lines, or without limit when maxLines is negative. If
// starts is given, the offset of each line in the text is appended to it, in step with the
// returned lines.
QStringList laidOutLines(const QString& text, const QFont& font, int width, int maxLines, QList<int>* starts)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    while (maxLines < 0 || lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // The width must be set before the line's start and length are read, since it decides how
        // much text the line takes.
        line.setLineWidth(std::max(1, width));
        lines << text.mid(line.textStart(), line.textLength());
        if (starts != nullptr) {
            starts->append(line.textStart());
        }
    }
    layout.endLayout();
    return lines;
}

} // namespace

QStringList titleLines(const QString& text, const QFont& font, int width, bool folder)
{
    // Laid out and elided below: only what two lines can show.
    QString shown = shownText(text, rowTextUnits);
    if (folder) {
        // Counts grapheme clusters, not UTF-16 units, so the cut does not split a surrogate pair.
        // A folder name of twelve characters keeps ten and gets "...".
        qsizetype cut = 0;
        for (int clusters = 0; clusters < 10 && cut < shown.size(); ++clusters) {
            cut = nextGraphemeBoundary(shown, cut);
        }
        if (cut < shown.size()) {
            shown = shown.left(cut) + QStringLiteral("...");
        }
    }
    // Line breaks in a stored title become spaces, so they cannot use up one of the two lines.
    static const QRegularExpression space(QStringLiteral("\\s+"));
    shown.replace(space, QStringLiteral(" "));
    QList<int> starts;
    QStringList lines = laidOutLines(shown, font, width, folder ? 1 : 2, &starts);
    if (lines.isEmpty()) {
        return {QString()};
    }
    const QFontMetrics metrics(font);
    const qsizetype last = lines.size() - 1;
    // The last line is taken again from its start to the end of the whole text. The laid-out line
    // holds just what fitted, so eliding that alone would show no sign that more follows.
    lines[last] = metrics.elidedText(shown.mid(starts[last]), Qt::ElideRight, std::max(1, width));
    if (!folder && last > 0) {
        lines[0] = lines[0].trimmed();
    }
    return lines;
}

namespace {

// Unwrapped, a summary is elided on one line, while the other roles are packed: pieces join the
// current line as long as they fit. Four pillars with room for two give two lines, and the
// separator at the break is dropped. A piece wider than the width gets a line of its own, uncut.
QStringList textLines(const QString& text, int role, const QFont& font, int width, bool wrap)
{
    if (wrap) {
        QStringList lines = laidOutLines(text, font, width, -1, nullptr);
        for (QString& line : lines) {
            line = line.trimmed();
        }
        return lines;
    }
    const QFontMetrics metrics(font);
    if (role == BrowserRole::SummaryRole) {
        return {metrics.elidedText(text, Qt::ElideRight, width)};
    }
    const QString separator = role == BrowserRole::PillarsRole ? QStringLiteral("、") : QStringLiteral(" ");
    QStringList lines;
    QString current;
    for (const QString& piece : text.split(separator, Qt::SkipEmptyParts)) {
        const QString joined = current.isEmpty() ? piece : current + separator + piece;
        if (current.isEmpty() || metrics.horizontalAdvance(joined) <= width) {
            current = joined;
        } else {
            lines << current;
            current = piece;
        }
    }
    if (!current.isEmpty()) {
        lines << current;
    }
    return lines;
}

} // namespace

QStringList detailLines(const QModelIndex& index, int role, const QFont& font, int width, bool wrap)
{
    // A role with its own line breaks (the statistics rows' folder line)
    // lays out every line on its own.
    QStringList lines;
    // An unset role gives one empty paragraph, which yields no line for the packed roles.
    for (const QString& paragraph : index.data(role).toString().split(QLatin1Char('\n'))) {
        lines << textLines(paragraph, role, font, width, wrap);
    }
    return lines;
}
