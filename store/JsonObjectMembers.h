#pragma once

#include <QByteArray>
#include <QJsonObject>

// The members of a JSON object's text, read one at a time, so that one value
// that cannot be read (a number beyond a double, a broken string) never hides
// the others.
struct ObjectMembers {
    // Every member whose value reads, as the program's JSON reader reads it.
    QJsonObject members;
    // Whether the whole text reads as one object (then members is that object).
    bool whole = false;
};

// A text that is no object at all (not JSON, an array, cut before its first
// member) keeps nothing. Otherwise each member ended by a comma or the
// object's closing brace is kept when its key and value read; reading stops
// at the first place where the text no longer shows where a member ends (a
// string or bracket left open, a bracket closed by the wrong one).
ObjectMembers readObjectMembers(const QByteArray& text);
