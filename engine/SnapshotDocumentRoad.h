#pragma once

#include <QJsonObject>

// The snapshot codec worked on Qt documents throughout: the reference the public forms
// (SnapshotCodec.h, SnapshotTextCodec.h) agree with, and their road for whatever their faster road
// declines. Same contracts as the public forms of the same names.
namespace engine::documentroad {

QJsonObject compactSnapshot(const QJsonObject& snapshot);
QJsonObject compactExpandedSnapshot(const QJsonObject& snapshot, const QJsonObject& storedForm);
QJsonObject expandSnapshot(QJsonObject snapshot);

} // namespace engine::documentroad
