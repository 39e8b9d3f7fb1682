#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The display vocabulary of a chart: engine keys ("jia", "zi", "metal", "parents", "azureDragon",
// "qian") to Chinese terms, and the term texts of a line. Pure functions; unknown keys pass through.
namespace charttext {

// "zi" … "hai" and "jia" … "gui", in cycle order.
const QStringList& branchKeys();
const QStringList& stemKeys();
// Index of a key in its list, or -1 (exact, case-sensitive).
int branchIndex(const QString& key);
int stemIndex(const QString& key);
// The character of index 0..11 (branches) or 0..9 (stems); empty outside.
QString branchCharacter(int index);
QString stemCharacter(int index);

// The Chinese term of a key. "wu" always reads as the branch 午, so stems are shown by index
// (stemCharacter). A key outside every table, the empty key included, comes back unchanged.
QString chartTermText(const QString& key);

// Element index in generating order: wood 0, fire 1, earth 2, metal 3, water 4; -1 for another key.
int elementIndex(const QString& key);
// The six relation of a line element to the palace element ("parents" …); empty for an unknown element.
QString sixRelationOf(const QString& lineElement, const QString& palaceElement);

// Relation + stem + branch + element of a line (妻财甲子水). With fullRelation false the relation is
// its one-character name (财), empty without one; the stem only with withStem and a stem key.
QString lineTermText(const QJsonObject& line, bool fullRelation, bool withStem);
// 龙, 雀, 勾, 蛇, 虎, 玄 for the line's six spirit; empty for another key.
QString sixSpiritShortText(const QJsonObject& line);
// "世" for the world line, else "应" for the response line, else empty.
QString shiYingMark(const QJsonObject& line);

} // namespace charttext
