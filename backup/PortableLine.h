#pragma once

#include <QByteArray>
#include <QJsonObject>

namespace backup {

// One backup line (without its line break) as a JSON object: strict UTF-8 without a byte order
// mark, brackets nested at most 64 deep outside strings, exactly one object and nothing after it.
// Throws std::runtime_error "备份内容无效或版本不支持，原资料未改动" on any fault.
QJsonObject parsePortableLine(const QByteArray& line);
// The checks of parsePortableLine before the JSON reader: strict UTF-8, no byte order mark, depth.
void checkPortableLineText(const QByteArray& line);

// The compact JSON text of an object (keys sorted, no white space, UTF-8).
QByteArray compactJson(const QJsonObject& object);

} // namespace backup
