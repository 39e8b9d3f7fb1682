#pragma once

#include <QHash>
#include <QList>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <utility>

class Store;

namespace synccontrol {

// The words a user reads for one sync difference: what kind it is, what it
// concerns, and the local value set against the cloud value, field by field.
// Pure readings of the review and of the workspace; nothing is changed. Each
// text is cut as the views cut a text (TextRules shownText), and the workspace
// is read only as far as that: a case's question of megabytes or a library of
// a million folders is never read whole.
QString reviewTitle(const QJsonObject& review);
QString reviewScopeText(const QJsonObject& review, Store& store);
QString reviewDetailText(const QJsonObject& review, Store& store);

// Folder names as the detail text resolves ids: each folder is looked up by itself when first
// asked for, so that a review over a library of a million folders reads only the few it names.
// Without a store every folder reads as gone.
class FolderNames {
public:
    FolderNames() = default;
    explicit FolderNames(Store& store) : store(&store) {}
    // The folder's name; nothing when there is no such folder here.
    std::optional<QString> nameOf(const QString& id) const;
    // The first `count` folders here in the order they were made (id, name): where an order names
    // none of them, they follow in that order.
    QList<std::pair<QString, QString>> inMadeOrder(qsizetype count) const;

private:
    Store* store = nullptr;
    mutable QHash<QString, std::optional<QString>> known;
};
QString reviewValueText(const FolderNames& folders, const QString& key, const QJsonValue& value);

// A preferences difference that is more than the folder order.
bool hasPreferenceValueDifference(const QJsonObject& review);

} // namespace synccontrol
