#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

class Store;

// The display order of the folders whose ids are given in the order they were stored: first as
// the stored folder order lists them (each once, unknown ids skipped), then the rest as stored.
// Positions into the given list; a library may hold very many folders.
QList<qsizetype> folderDisplayPositions(Store& store, const QStringList& storedIds);
// The same from the stored folder order's text as the workspace keeps it (UTF-8; empty when none
// is stored), for `count` folders whose ids `idAt` gives by stored position (each id must stay
// alive meanwhile).
QList<qsizetype> folderDisplayPositions(QByteArrayView storedOrder, qsizetype count,
                                        const std::function<QStringView(qsizetype)>& idAt);

// The order of the folders the stored order does not name: the order they were made in, by the
// time of making each device gives its folders (never the same twice on one device), then by id,
// so every device of an account shows the same folders in the same order. A payload that does not
// read sorts first.
inline constexpr const char* folderMadeOrder =
        "ORDER BY json_extract(CASE WHEN json_valid(payload) THEN payload END,'$.createdAt'),id";

// Where the folder order is stored.
inline constexpr const char* folderOrderQuery = "SELECT value FROM metadata WHERE key='folderOrder'";
