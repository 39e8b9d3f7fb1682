#pragma once

#include <QString>

// The key that titles and group names are sorted by: per character its
// toneless pinyin, a kept Latin letter or digit, or an "other" marker, each
// followed by the code point, so plain text comparison orders by reading.
QString titleSortKey(const QString& title);
