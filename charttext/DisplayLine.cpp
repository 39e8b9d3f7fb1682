#include "charttext/DisplayLine.h"

#include "charttext/ChartTables.h"
#include "charttext/ChartTerms.h"
#include "charttext/SharedPreference.h"

#include <QHash>
#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace charttext {
namespace {

// The na jia row of a hexagram at a position, with its relation to the palace element.
QJsonObject naJiaRow(const QString& code, int position, const QString& palaceElement)
{
    QJsonObject row = naJiaTable().value(code).toArray().at(position - 1).toObject();
    row.insert("sixRelation", sixRelationOf(row.value("element"_L1).toString(), palaceElement));
    return row;
}

// Changed rows of table codes, keyed by code, position, palace element and world and response lines;
// at most 64 x 6 x 5 rows for the charts the engine makes.
QHash<quint32, QJsonObject>& changedRowCache()
{
    thread_local QHash<quint32, QJsonObject> rows;
    return rows;
}

} // namespace

QJsonObject changedLineRow(const QJsonObject& snapshot, int position)
{
    const QJsonObject changed = snapshot.value("changedHexagram"_L1).toObject();
    if (changed.isEmpty())
        return {};
    const QString code = changed.value("codeBottomUp"_L1).toString();
    const QString palaceElement = snapshot.value("primaryHexagram"_L1).toObject().value("palaceElement"_L1).toString();
    const int shi = changed.value("shiPosition"_L1).toInt();
    const int ying = changed.value("yingPosition"_L1).toInt();

    // Building the row object costs more than all the rest of a plate line, and a list of cases asks
    // for the same few hundred rows over and over; rows of table codes are kept per thread.
    const int element = elementIndex(palaceElement);
    const bool cacheable = naJiaTable().contains(code) && position >= 1 && position <= 6 && element >= 0 && shi >= 0
                           && shi < 16 && ying >= 0 && ying < 16;
    quint32 key = 0;
    if (cacheable) {
        for (const QChar digit : code)
            key = key << 1 | (digit == u'1' ? 1 : 0);
        key |= quint32(position) << 6 | quint32(element) << 9 | quint32(shi) << 12 | quint32(ying) << 16;
        if (const auto found = changedRowCache().constFind(key); found != changedRowCache().constEnd())
            return *found;
    }

    QJsonObject row = naJiaRow(code, position, palaceElement);
    const bool yang = position >= 1 && position <= code.size() && code.at(position - 1) == u'1';
    row.insert("yinYang", yang ? QStringLiteral("yang") : QStringLiteral("yin"));
    row.insert("isShi", position == shi);
    row.insert("isYing", position == ying);
    if (cacheable)
        changedRowCache().insert(key, row);
    return row;
}

QJsonObject displayLine(const QJsonObject& snapshot, int position)
{
    QJsonObject line = snapshot.value("linesBottomUp"_L1).toArray().at(position - 1).toObject();
    line.insert("hiddenIsMissing", !line.value("hiddenSpirits"_L1).toArray().isEmpty());
    const QJsonObject primary = snapshot.value("primaryHexagram"_L1).toObject();
    if (primary.value("palaceStage"_L1).toString() == "pure"_L1) {
        line.insert("hiddenSpirits", QJsonArray());
    } else if (sharedPreference(QStringLiteral("showAllHiddenSpirits")).toBool()) {
        const QString pureCode = purePalaceCode(primary.value("palaceTrigram"_L1).toString());
        if (!pureCode.isEmpty())
            line.insert("hiddenSpirits",
                        QJsonArray{naJiaRow(pureCode, position, primary.value("palaceElement"_L1).toString())});
    }
    line.insert("presentationChanged", changedLineRow(snapshot, position));
    return line;
}

} // namespace charttext
