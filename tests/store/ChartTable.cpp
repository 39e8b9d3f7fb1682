/*
 * Builds, on first use, a table of 64 named charts and hands out a reference to it on later calls.
 * Each code from 0 to 63 supplies six line values, a casting time and, for every third code,
 * manual pillars, which go as one JSON request to the engine. All inputs derive from the code, so
 * the requests are the same on every run.
 */
#include "ChartTable.h"

#include "engine/ChartEngine.h"

#include <QDateTime>
#include <QJsonArray>

namespace shiyuan::test {

const std::vector<NamedChart>& chartTable()
{
    static const std::vector<NamedChart> table = [] {
        std::vector<NamedChart> charts;
        const QDateTime start(QDate(1951, 6, 3), QTime(0, 7), Qt::UTC);
        static const char* const branches[] = {"zi", "chou", "yin", "mao", "chen", "si",
                                               "wu", "wei", "shen", "you", "xu", "hai"};
        for (int code = 0; code < 64; ++code) {
            // Line values 6 to 9; every fifth hexagram is cast without moving lines.
            QJsonArray lines;
            for (int position = 0; position < 6; ++position) {
                const bool yang = (code >> position) & 1;
                // For codes not divisible by 5 this moves the positions equal to the code modulo
                // 4. Code 6 has yang at positions 1 and 2 and moves position 2, giving 8, 7, 9, 8,
                // 8, 8.
                const bool moving = code % 5 != 0 && (code + position * 3) % 4 == 0;
                lines.append(yang ? (moving ? 9 : 7) : (moving ? 6 : 8));
            }
            // Code 1 gives 1952-11-07T01:39:37; the uneven steps vary date and hour together, and
            // code 63 lands about 90 years after the start.
            const QString time = start.addDays(code * 523).addSecs(code * 5557).toString("yyyy-MM-ddTHH:mm:ss");
            QJsonObject request{{"time", time}, {"lines", lines}};
            const bool manual = code % 3 == 0;
            if (manual) {
                request.insert("manual",
                               QJsonObject{{"monthPillar", QJsonObject{{"stem", QJsonValue()}, {"branch", branches[code % 12]}}},
                                           {"dayPillar", QJsonObject{{"stem", "jia"}, {"branch", "zi"}}}});
            }
            const QByteArray name = QByteArray::number(code) + (manual ? " manual " : " ") + time.toLatin1();
            charts.push_back({name, engine::computeChart(request)});
        }
        return charts;
    }();
    return table;
}

} // namespace shiyuan::test
