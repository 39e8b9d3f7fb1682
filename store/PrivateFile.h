#pragma once

#include <QByteArray>
#include <QString>

namespace store {

// Largest JSON text a private file may hold (512 MiB).
inline constexpr qint64 privateFileLimit = 536870912;
// Container chunk size.
inline constexpr qint64 privateChunkSize = 65536;

// The JSON object text of a private file, plain or in its encrypted container
// form (an empty key accepts only the plain form). Throws the protection
// failure on any problem.
QByteArray readPrivateFile(const QString& path, const QByteArray& key);

// Replaces a plain private file by its encrypted container, only after the
// container has been read back equal. A file already protected stays as it is.
void protectPrivateFile(const QString& path, const QByteArray& key);

} // namespace store
