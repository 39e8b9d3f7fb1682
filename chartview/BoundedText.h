#pragma once

#include <QString>

// What an editor offers of a stored text. A text the rules take is offered
// whole; one stored beyond them (before the byte limit, or by another device)
// is offered as the start the field's rule takes (acceptedStart), since
// laying out megabytes would stop the window; saving an edit keeps only
// what the editor holds, and the editor says so.
struct EditableText {
    QString text;
    bool cut = false;
};
EditableText editableText(const QString& stored, int limit);

// What the editor of a cut text says: "断语过长，…".
QString cutTextNotice(const QString& label);
