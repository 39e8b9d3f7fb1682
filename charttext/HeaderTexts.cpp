/*
 * Formats the header fields of a chart snapshot as text, reading the "calendar" and "input"
 * objects and single hexagram entries. Dates are parsed by fixed position into a QDate and a
 * QTime, and then printed by civilDateText and clockText. chartDateText marks hand-entered pillars
 * with a prefix that chartDateLine later recognises, so the two must use the identical string.
 * Missing members mostly lead to empty or shorter results, not to errors.
 */
#include "charttext/HeaderTexts.h"

#include "charttext/ChartTerms.h"

#include <QDate>
#include <QJsonArray>
#include <QTime>

namespace charttext {

QStringList pillarTexts(const QJsonObject& snapshot)
{
    // Parallel to the characters of labels: the key at index i takes the label at index i.
    static const char* const keys[] = {"yearPillar", "monthPillar", "dayPillar", "hourPillar"};
    static const QString labels = QStringLiteral("年月日时");
    const QJsonObject calendar = snapshot.value("calendar").toObject();
    QStringList texts;
    for (int i = 0; i < 4; ++i) {
        const QJsonValue pillar = calendar.value(keys[i]);
        // A pillar that is absent or null is skipped, so the list can have fewer than four entries
        // and an index in it does not tell which pillar it is.
        if (pillar.isObject())
            texts.append(pillar.toObject().value("text").toString() + labels.at(i));
    }
    return texts;
}

namespace {

// The value of count decimal digits from from, or -1 when one of them is not a digit.
int digitsAt(const QString& text, qsizetype from, qsizetype count)
{
    // There is no bounds check here; the caller must have made sure that the text reaches from +
    // count. Since accepted values are not negative, -1 is unambiguous.
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t digit = text.at(i).unicode();
        if (digit < u'0' || digit > u'9')
            return -1;
        value = value * 10 + (digit - u'0');
    }
    return value;
}

QString twoDigits(int value)
{
    return QString::number(value).rightJustified(2, u'0');
}

} // namespace

// The length and separator test comes first because digitsAt indexes without checking. The outputs
// stay untouched when the shape or a digit is wrong, but are overwritten with invalid values when
// only the range is wrong, so use them only after true.
bool parseCivilTime(const QString& text, QDate* date, QTime* time)
{
    // Read by hand: the format parser costs more than the rest of a plate's header texts.
    if (text.size() != 19 || text.at(4) != u'-' || text.at(7) != u'-' || text.at(10) != u'T' || text.at(13) != u':'
        || text.at(16) != u':')
        return false;
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return false;
    *date = QDate(year, month, day);
    *time = QTime(hour, minute, second);
    // Range checks are left to Qt: "2024-02-30T09:05:00" has the right shape, but its QDate is
    // invalid and the result is false.
    return date->isValid() && time->isValid();
}

QString civilDateText(const QDate& date)
{
    return QString::number(date.year()) + u'年' + QString::number(date.month()) + u'月' + QString::number(date.day())
           + u'日';
}

QString clockText(const QTime& time, const QString& hourMark, const QString& minuteMark)
{
    return twoDigits(time.hour()) + hourMark + twoDigits(time.minute()) + minuteMark;
}

QString chartDateText(const QJsonObject& snapshot)
{
    const QJsonObject input = snapshot.value(QLatin1String("input")).toObject();
    QDate date;
    QTime time;
    QString text;
    if (parseCivilTime(input.value(QLatin1String("localDateTime")).toString(), &date, &time))
        text = civilDateText(date) + u' ' + clockText(time, QStringLiteral(":"), QString());
    // The prefix is added even if the time did not parse, so the text can consist of the prefix
    // alone.
    if (input.value(QLatin1String("calendarMode")).toString() == QLatin1String("manualPillars"))
        text.prepend(QStringLiteral("参考时间："));
    return text;
}

QString chartDateLine(const QString& dateText)
{
    const QString reference = QStringLiteral("参考时间：");
    // Moves the existing prefix to the front of the line with a space after it: "参考时间：2024年3月5日
    // 09:05" becomes "参考时间： 2024年3月5日 09:05", without a second label.
    if (dateText.startsWith(reference))
        return reference + u' ' + dateText.mid(reference.size());
    return QStringLiteral("日期： ") + dateText;
}

QString voidBranchesText(const QJsonObject& snapshot)
{
    QString text;
    for (const QJsonValue& key : snapshot.value("calendar").toObject().value("xunKongBranches").toArray())
        text += chartTermText(key.toString());
    return text;
}

QString monthBreakText(const QJsonObject& snapshot)
{
    const int build = branchIndex(snapshot.value("calendar").toObject().value("monthBuildBranch").toString());
    // Six steps on in the cycle of twelve is the opposite branch: zi (0) gives 6, 午, and hai (11)
    // gives 17 % 12 = 5, 巳.
    return build < 0 ? QString() : branchCharacter((build + 6) % 12);
}

QString palaceText(const QJsonObject& hexagram, bool longForm)
{
    if (hexagram.isEmpty())
        return {};
    // Both lists hold values of "kingWenNumber". They share no number, and a missing number reads
    // as 0, which is in neither.
    static const QList<int> clashing{1, 2, 25, 29, 30, 34, 51, 52, 57, 58};
    static const QList<int> joining{11, 12, 16, 22, 24, 47, 56, 60};
    const QString stage = hexagram.value("palaceStage").toString();
    const int number = hexagram.value("kingWenNumber").toInt();
    QString word;
    // The stage is tested before the number, so a wandering or returning hexagram shows that mark
    // even if its number is also in a list. At most one mark is shown.
    if (stage == QLatin1String("wandering"))
        word = longForm ? QStringLiteral("游魂") : QStringLiteral("游");
    else if (stage == QLatin1String("returning"))
        word = longForm ? QStringLiteral("归魂") : QStringLiteral("归");
    else if (clashing.contains(number))
        word = longForm ? QStringLiteral("六冲") : QStringLiteral("冲");
    else if (joining.contains(number))
        word = longForm ? QStringLiteral("六合") : QStringLiteral("合");
    QString text = chartTermText(hexagram.value("palaceTrigram").toString())
                   + (longForm ? QStringLiteral("宫： ") : QStringLiteral("：")) + hexagram.value("name").toString();
    if (!word.isEmpty())
        text += u'（' + word + u'）';
    return text;
}

} // namespace charttext
