#include "charttext/DisplayLine.h"

#include "charttext/ChartTables.h"
#include "charttext/ChartTerms.h"
#include "charttext/SharedPreference.h"

#include <QJsonArray>

namespace charttext {
namespace {

// The na jia row of a hexagram at a position, with its relation to the palace element.
QJsonObject naJiaRow(const QString& code, int position, const QString& palaceElement)
{
    QJsonObject row = naJiaTable().value(code).toArray().at(position - 1).toObject();
    row.insert("sixRelation", sixRelationOf(row.value("element").toString(), palaceElement));
    return row;
}

} // namespace

QJsonObject changedLineRow(const QJsonObject& snapshot, int position)
{
    const QJsonObject changed = snapshot.value("changedHexagram").toObject();
    if (changed.isEmpty())
        return {};
    const QString code = changed.value("codeBottomUp").toString();
    const QString palaceElement = snapshot.value("primaryHexagram").toObject().value("palaceElement").toString();
    QJsonObject row = naJiaRow(code, position, palaceElement);
    const bool yang = position >= 1 && position <= code.size() && code.at(position - 1) == u'1';
    row.insert("yinYang", yang ? QStringLiteral("yang") : QStringLiteral("yin"));
    row.insert("isShi", position == changed.value("shiPosition").toInt());
    row.insert("isYing", position == changed.value("yingPosition").toInt());
    return row;
}

QJsonObject displayLine(const QJsonObject& snapshot, int position)
{
    QJsonObject line = snapshot.value("linesBottomUp").toArray().at(position - 1).toObject();
    line.insert("hiddenIsMissing", !line.value("hiddenSpirits").toArray().isEmpty());
    const QJsonObject primary = snapshot.value("primaryHexagram").toObject();
    if (primary.value("palaceStage").toString() == QLatin1String("pure")) {
        line.insert("hiddenSpirits", QJsonArray());
    } else if (sharedPreference(QStringLiteral("showAllHiddenSpirits")).toBool()) {
        const QString pureCode = purePalaceCode(primary.value("palaceTrigram").toString());
        if (!pureCode.isEmpty())
            line.insert("hiddenSpirits",
                        QJsonArray{naJiaRow(pureCode, position, primary.value("palaceElement").toString())});
    }
    line.insert("presentationChanged", changedLineRow(snapshot, position));
    return line;
}

} // namespace charttext
