#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

class Store;

namespace synccontrol {

// The words a user reads for one sync difference: what kind it is, what it
// concerns, and the local value set against the cloud value, field by field.
// Pure readings of the review and of the workspace; nothing is changed.
QString reviewTitle(const QJsonObject& review);
QString reviewScopeText(const QJsonObject& review, Store& store);
QString reviewDetailText(const QJsonObject& review, Store& store);

// Folder id to folder name, as the detail text resolves ids.
using FolderNames = QHash<QString, QString>;
FolderNames folderNames(Store& store);
QString reviewValueText(const FolderNames& folders, const QString& key, const QJsonValue& value);

// A preferences difference that is more than the folder order.
bool hasPreferenceValueDifference(const QJsonObject& review);

} // namespace synccontrol
