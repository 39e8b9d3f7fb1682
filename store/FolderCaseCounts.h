#pragma once

#include <QHash>
#include <QString>

class Store;

// The number of cases in each folder that holds any, by folder id, in one query: a library may
// hold very many folders.
QHash<QString, qint64> folderCaseCounts(Store& store);
