#pragma once

#include <QJsonObject>

namespace engine {

// Adds every key of source that target lacks; keys already in target keep their values.
void mergeMissingKeys(QJsonObject& target, const QJsonObject& source);

// Reads a key, leaving it behind as null when it was absent (stored forms rely on those nulls).
QJsonValue valueLeavingNull(QJsonObject& object, const QString& key);

// Rebuilds in place the annotations of an eight-characters chart snapshot from its four pillar
// names and stored values: pillar annotations, stars and relations (annotation version
// "bazi-annotations-v4" only), palaces, luck pillars and the luck-start wording from its coded
// form "_ex". Stored values always win. Throws std::runtime_error "备份中的八字资料无效"; the
// snapshot may then be partly changed, so callers pass a copy.
void buildBaziSnapshot(QJsonObject& snapshot);

// Throws what buildBaziSnapshot throws for the snapshot (its versions, its four pillar names and
// its coded luck wording), without building the annotations.
void checkBaziSnapshot(QJsonObject snapshot);

} // namespace engine
