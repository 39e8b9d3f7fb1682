#pragma once

#include <QJsonObject>

namespace backup {

// The portable case record of a workspace record payload: the payload's
// unmodelled extras, its modelled fields under their portable names, and the
// casting time, line states and versions copied out of its full snapshot, and both plate texts built
// from it. Throws the plate text's generic error for a snapshot it cannot render.
QJsonObject toPortableCase(const QJsonObject& payload);

} // namespace backup
