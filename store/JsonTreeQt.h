#pragma once

#include "engine/JsonTree.h"

#include <QJsonObject>
#include <QJsonValue>

#include <initializer_list>
#include <string_view>

// Qt values of the engine's small JSON tree, equal to what QJsonDocument::fromJson gives for the
// text the tree was read from (whole numbers as integers, strings from their UTF-8).
namespace backup {

QJsonValue qtValueOf(const engine::jsontree::Value& value);

// The object's members as a Qt object, leaving out the members named in skipped.
QJsonObject qtObjectWithout(const engine::jsontree::Value& object, std::initializer_list<std::string_view> skipped);

} // namespace backup
