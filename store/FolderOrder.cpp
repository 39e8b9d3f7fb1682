#include "store/FolderOrder.h"

#include "store/JsonStringArray.h"
#include "store/Store.h"

#include <QHash>
#include <QSqlQuery>

#include <algorithm>
#include <vector>

QList<qsizetype> folderDisplayPositions(Store& store, const QStringList& storedIds)
{
    QSqlQuery order = store.execute(QString::fromLatin1(folderOrderQuery));
    return folderDisplayPositions(order.next() ? order.value(0).toString().toUtf8() : QByteArray(), storedIds.size(),
                                  [&storedIds](qsizetype i) { return QStringView(storedIds.at(i)); });
}

QList<qsizetype> folderDisplayPositions(QByteArrayView storedOrder, qsizetype count,
                                        const std::function<QStringView(qsizetype)>& idAt)
{
    // Keyed by views of the callers' ids: a million folders' ids are not copied.
    QHash<QStringView, qsizetype> positions;
    positions.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        positions.insert(idAt(i), i);
    }
    std::vector<bool> taken(size_t(count), false);
    QList<qsizetype> ordered;
    ordered.reserve(count);
    if (!storedOrder.isEmpty()) {
        // Read an id at a time (a million ids are 40 MB of text, and many times that as an array).
        const bool whole = readJsonStringArray(storedOrder, [&](const QString& id) {
            const auto found = positions.constFind(QStringView(id));
            if (found != positions.constEnd() && !taken[size_t(*found)]) {
                taken[size_t(*found)] = true;
                ordered.append(*found);
            }
        });
        // A text that is not an array of ids orders nothing.
        if (!whole) {
            ordered.clear();
            std::fill(taken.begin(), taken.end(), false);
        }
    }
    for (qsizetype i = 0; i < count; ++i) {
        if (!taken[size_t(i)]) {
            ordered.append(i);
        }
    }
    return ordered;
}
