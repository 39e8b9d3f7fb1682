#include "store/FolderOrder.h"

#include "store/Store.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>

#include <vector>

QList<qsizetype> folderDisplayPositions(Store& store, const QStringList& storedIds)
{
    QHash<QString, qsizetype> positions;
    positions.reserve(storedIds.size());
    for (qsizetype i = 0; i < storedIds.size(); ++i) {
        positions.insert(storedIds.at(i), i);
    }
    std::vector<bool> taken(size_t(storedIds.size()), false);
    QList<qsizetype> ordered;
    ordered.reserve(storedIds.size());
    QSqlQuery order = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key='folderOrder'"));
    if (order.next()) {
        const QJsonArray ids = QJsonDocument::fromJson(order.value(0).toString().toUtf8()).array();
        for (const QJsonValue& id : ids) {
            const auto found = id.isString() ? positions.constFind(id.toString()) : positions.constEnd();
            if (found != positions.constEnd() && !taken[size_t(*found)]) {
                taken[size_t(*found)] = true;
                ordered.append(*found);
            }
        }
    }
    for (qsizetype i = 0; i < storedIds.size(); ++i) {
        if (!taken[size_t(i)]) {
            ordered.append(i);
        }
    }
    return ordered;
}
