#pragma once

#include <QHash>
#include <QString>

#include <functional>

class Store;

// The number of cases in each folder that holds any, by folder id, in one query: a library may
// hold very many folders. With `waiting`, read on a thread of its own (see folderHeads).
QHash<QString, qint64> folderCaseCounts(Store& store, const std::function<void()>& waiting = {});
