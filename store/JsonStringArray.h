#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>

// Reads a JSON text that holds one array and hands each string element to `each` as it is read,
// skipping elements of other kinds: an array of millions of strings is not held. Bytes that are
// not UTF-8 in a string are each read as U+FFFD. Returns false, part way or at the end, when the
// text is not one JSON array (what `each` was given is then not to be used).
bool readJsonStringArray(QByteArrayView json, const std::function<void(const QString&)>& each);
