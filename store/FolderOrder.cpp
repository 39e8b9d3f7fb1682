#include "store/FolderOrder.h"

#include "store/Store.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>

#include <vector>

QList<qsizetype> folderDisplayPositions(Store& store, const QStringList& storedIds)
{
    QSqlQuery order = store.execute(QString::fromLatin1(folderOrderQuery));
    return folderDisplayPositions(order.next() ? order.value(0).toString().toUtf8() : QByteArray(), storedIds.size(),
                                  [&storedIds](qsizetype i) { return QStringView(storedIds.at(i)); });
}

QList<qsizetype> folderDisplayPositions(const QByteArray& storedOrder, qsizetype count,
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
        // Read as the text it is (a million ids are 40 MB); bytes that are not UTF-8 are read as
        // any text of the workspace is, each replaced by U+FFFD.
        QJsonParseError error{};
        QJsonArray ids = QJsonDocument::fromJson(storedOrder, &error).array();
        if (error.error != QJsonParseError::NoError) {
            ids = QJsonDocument::fromJson(QString::fromUtf8(storedOrder).toUtf8()).array();
        }
        for (const QJsonValue& id : std::as_const(ids)) {
            const QString text = id.isString() ? id.toString() : QString();
            const auto found = id.isString() ? positions.constFind(QStringView(text)) : positions.constEnd();
            if (found != positions.constEnd() && !taken[size_t(*found)]) {
                taken[size_t(*found)] = true;
                ordered.append(*found);
            }
        }
    }
    for (qsizetype i = 0; i < count; ++i) {
        if (!taken[size_t(i)]) {
            ordered.append(i);
        }
    }
    return ordered;
}
