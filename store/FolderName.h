#pragma once

#include <QString>

// The folder-name rule: no line breaks or control characters anywhere (checked
// before trimming), then 1 to 50 characters once trimmed, and at most the byte limit of texts
// (TextRules.h) as every text a local save writes. Returns the trimmed name or throws
// std::invalid_argument with the user's message. A backup or a pull takes a name an older
// version stored beyond the byte limit (the portable record checks).
QString validateFolderName(const QString& name);
