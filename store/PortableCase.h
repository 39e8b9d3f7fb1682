#pragma once

#include <QJsonObject>

namespace backup {

// The portable case record of a workspace record payload: the payload's
// unmodelled extras, its modelled fields under their portable names, and the
// casting time, line states and versions copied out of its full snapshot, and both plate texts built
// from it. Throws the plate text's generic error for a snapshot it cannot render.
QJsonObject toPortableCase(const QJsonObject& payload);

// The workspace payload of a portable case record: the inverse renames of
// toPortableCase, with "id" and "folder"; keys it does not model go back into
// "backupExtras", while values copied out of the snapshot, the plate texts and
// the derived index keys are dropped (the snapshot and the title give them).
QJsonObject fromPortableCase(const QJsonObject& record);

} // namespace backup
