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

// What the text rule makes of a value: CR LF becomes LF and the ends are
// trimmed (text), its length in grapheme clusters (length), and why it is
// refused, the label followed by the problem ("所问何事不能超过500个字符";
// empty when it is taken).
struct TextFieldCheck {
    QString text;
    int length = 0;
    QString refusal;
};
TextFieldCheck checkTextField(QString value, const QString& label, int limit, bool allowEmpty);

// The checked text; throws std::invalid_argument with the refusal (UTF-8).
QString acceptedText(TextFieldCheck check);
QString validateTextField(QString value, const QString& label, int limit, bool allowEmpty);

// The longest question (所问何事), and the longest judgment (断语) or note
// (批注), in grapheme clusters.
inline constexpr int questionLimit = 500;
inline constexpr int longTextLimit = 10000;

// A case's question and judgment as every writer checks them (empty allowed).
TextFieldCheck checkQuestion(const QString& question);
QString validateQuestion(const QString& question);
QString validateJudgment(const QString& judgment);

// A case-group name: no control characters at all, 1..100 characters.
QString validateGroupName(const QString& name);

// Number of grapheme clusters in the text.
int graphemeCount(const QString& text);
