#pragma once

#include <QList>
#include <QStringList>

class Store;

// The display order of the folders whose ids are given in the order they were stored: first as
// the stored folder order lists them (each once, unknown ids skipped), then the rest as stored.
// Positions into the given list; a library may hold very many folders.
QList<qsizetype> folderDisplayPositions(Store& store, const QStringList& storedIds);
