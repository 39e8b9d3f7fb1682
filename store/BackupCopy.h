#pragma once

#include <QString>

// Copies a file in 1 MiB pieces through a save file, so the target is
// replaced only once the whole copy is written. Throws std::runtime_error
// with the user's message.
void copyBackupFile(const QString& source, const QString& target);
