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
// empty when it is taken). Without byteLimited the byte limit below is left
// out: the rule of the older versions, which counted clusters only, for a text
// they stored or sent.
struct TextFieldCheck {
    QString text;
    int length = 0;
    QString refusal;
};
TextFieldCheck checkTextField(QString value, const QString& label, int limit, bool allowEmpty,
        bool byteLimited = true);

// The checked text; throws std::invalid_argument with the refusal (UTF-8).
QString acceptedText(TextFieldCheck check);
QString validateTextField(QString value, const QString& label, int limit, bool allowEmpty);

// The longest question (所问何事), and the longest judgment (断语) or note
// (批注), in grapheme clusters.
inline constexpr int questionLimit = 500;
inline constexpr int longTextLimit = 10000;

// The most bytes (UTF-8) any checked text may take, beside its limit in
// grapheme clusters: one cluster may carry any number of combining marks, so
// the count alone bounds nothing. At this size a case with its question, title
// and judgment all at the limit still fits one case line of a backup, a note
// fits a note line, a history entry its entry, and any one change a sync
// request; backup and sync rely on it. Written as JSON a text grows by at most
// one byte a cluster (a quote, backslash, tab or line feed gets a backslash).
inline constexpr qsizetype textByteLimit = 40960;

// What the text rules say after the label of a text over textByteLimit: bytes are nothing the
// user sees, so it says what to do.
QString byteLimitProblem();

// The UTF-8 length of a text, counted without converting it.
qsizetype utf8Size(QStringView text);

// What a view shows of a stored text. A text the rules take has fewer UTF-16
// units than this and is shown whole; a longer one (stored before the byte
// limit, or by another device) is shown as its first whole clusters within the
// bound followed by "…", so that no view lays out megabytes. Only the kept part
// is read.
inline constexpr qsizetype shownTextUnits = 32768;
// What a list row (one or two lines) shows at most.
inline constexpr qsizetype rowTextUnits = 2048;
QString shownText(const QString& text, qsizetype units = shownTextUnits);

// Whether shownText cuts the text.
bool isCutWhenShown(const QString& text, qsizetype units = shownTextUnits);

// A stored text as a message quotes it (a name, a title): one line, at most 40 grapheme clusters
// and 120 UTF-16 units, "…" where cut. Only the start of the text is read.
QString quotedText(const QString& text);

// The longest start of a text, in whole grapheme clusters, that the field's rule
// takes by length: at most limit clusters, textByteLimit bytes and shownTextUnits
// units. What an editor offers of a text stored beyond the rules.
QString acceptedStart(const QString& text, int limit);

// A case's question and judgment as every writer checks them (empty allowed).
TextFieldCheck checkQuestion(const QString& question);
QString validateQuestion(const QString& question);
QString validateJudgment(const QString& judgment);

// A case-group name: no control characters at all, 1..100 characters. Without byteLimited the byte
// limit is left out, as checkTextField leaves it out: a name an older version stored and sent.
QString validateGroupName(const QString& name, bool byteLimited = true);

// Number of grapheme clusters in the text.
int graphemeCount(const QString& text);

// The text without the halves of characters a cut inside one left in it (a surrogate without its
// partner, which no rule takes and no UTF-8 writer can hold): a stored title cut that way by an
// older version reads and is written whole again.
QString withoutSplitCharacters(const QString& text);
