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

// The longest question (所问何事), and the longest judgment (断语) or note
// (批注), in grapheme clusters.
inline constexpr int questionLimit = 500;
inline constexpr int longTextLimit = 10000;

// A case's question and judgment as every writer checks them (empty allowed).
QString validateQuestion(const QString& question);
QString validateJudgment(const QString& judgment);

// A case-group name: no control characters at all, 1..100 characters.
QString validateGroupName(const QString& name);

// Number of grapheme clusters in the text.
int graphemeCount(const QString& text);
