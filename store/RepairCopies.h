#pragma once

#include <QString>

// The safety copies of the start-up repair in a data folder's "backups"
// folder ("before-repair-<id>.sqlite", registered as temporary copies of the
// kind "repair"), and what a start that was killed while copying left there.
namespace store {

// The registered copy of a repair that never committed (the program was killed before, or the
// repair failed): its path, or empty when there is none.
QString unfinishedRepairCopy(const QString& dataFolder);

// Removes what a kill during a copy left under "backups": the scratch folders of copies being
// written, and a repair copy written whole but never registered. Never throws.
void removeUnfinishedCopies(const QString& dataFolder);

} // namespace store
