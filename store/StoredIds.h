#pragma once

#include <QString>
#include <QStringList>

class Store;

// The ids of the workspace's rows as a tool may have left them stored as bytes instead of text:
// no text compares equal to them, so a case so stored is found by no link and breaks every
// listing of its folder. The start-up repair reads them as the text they hold, or gives a row
// whose id holds none a new one, carrying every link to it along.
namespace store {

// Whether an id column holds bytes. Reads the id indexes only.
bool idsNeedRepair(Store& store);

// Mends what idsNeedRepair finds, inside the caller's transaction, before the links are checked:
// an id stored as bytes of text is read as that text, and bytes of no text (or a text another row
// holds already) become a new id; a link stored so names what its text names (bytes of no text
// name nothing: a case then moves as one whose folder is gone, a note gets its own case).
// Returns the lines for the user. With textOnly, only ids that hold their text are read as it (a
// change of nothing but how the same id is stored, which needs no safety copy), and nothing else
// is touched.
QStringList repairStoredIds(Store& store, bool textOnly = false);

// Whether text is an id every backup and sync holds: a lower-case version-4 UUID.
bool isPortableId(const QString& text);

} // namespace store
