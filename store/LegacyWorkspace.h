#pragma once

#include <QByteArray>
#include <QString>

// Lower-case hex SHA-256 of the plain contents of a pre-database workspace
// file; with a key the file may also be in its protected form.
QString legacyFileSha256(const QString& path, const QByteArray& key);
