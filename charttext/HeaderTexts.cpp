#include "charttext/HeaderTexts.h"

#include "charttext/ChartTerms.h"

#include <QDate>
#include <QJsonArray>
#include <QTime>

namespace charttext {

QStringList pillarTexts(const QJsonObject& snapshot)
{
    static const char* const keys[] = {"yearPillar", "monthPillar", "dayPillar", "hourPillar"};
    static const QString labels = QStringLiteral("年月日时");
    const QJsonObject calendar = snapshot.value("calendar").toObject();
    QStringList texts;
    for (int i = 0; i < 4; ++i) {
        const QJsonValue pillar = calendar.value(keys[i]);
        if (pillar.isObject())
            texts.append(pillar.toObject().value("text").toString() + labels.at(i));
    }
    return texts;
}

bool parseCivilTime(const QString& text, QDate* date, QTime* time)
{
    if (text.size() != 19 || text.at(10) != u'T')
        return false;
    *date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    *time = QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss"));
    return date->isValid() && time->isValid();
}

QString chartDateText(const QJsonObject& snapshot)
{
    const QJsonObject input = snapshot.value("input").toObject();
    QDate date;
    QTime time;
    QString text;
    if (parseCivilTime(input.value("localDateTime").toString(), &date, &time))
        text = date.toString(QStringLiteral("yyyy年M月d日 ")) + time.toString(QStringLiteral("HH:mm"));
    if (input.value("calendarMode").toString() == QLatin1String("manualPillars"))
        text.prepend(QStringLiteral("参考时间："));
    return text;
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
    return build < 0 ? QString() : branchCharacter((build + 6) % 12);
}

QString palaceText(const QJsonObject& hexagram, bool longForm)
{
    if (hexagram.isEmpty())
        return {};
    static const QList<int> clashing{1, 2, 25, 29, 30, 34, 51, 52, 57, 58};
    static const QList<int> joining{11, 12, 16, 22, 24, 47, 56, 60};
    const QString stage = hexagram.value("palaceStage").toString();
    const int number = hexagram.value("kingWenNumber").toInt();
    QString word;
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
