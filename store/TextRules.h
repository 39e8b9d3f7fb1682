#pragma once

#include <QString>

// How user text is cleaned, limited and turned into one line, so that every
// window, the store, the imports and sync agree character for character.
// Lengths users see are grapheme clusters, never UTF-16 units.

// The text without white space and U+FEFF at both ends.
QString trimmedText(const QString& text);

// The one-line form of a text: line breaks and tabs become single spaces,
// trimmed, at most 100 grapheme clusters.
QString singleLineText(const QString& text);

// CR LF becomes LF, then the text is trimmed and checked. Throws
// std::invalid_argument with the label followed by the problem (UTF-8).
QString validateTextField(QString value, const QString& label, int limit, bool allowEmpty);

// A case-group name: no control characters at all, 1..100 characters.
QString validateGroupName(const QString& name);

// Number of grapheme clusters in the text.
int graphemeCount(const QString& text);
