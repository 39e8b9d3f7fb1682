#pragma once

#include <QString>

namespace fuzz {

// Writes the seed files of the corpus into folder: requests, stored snapshots in each form,
// history entries and an eight-characters record, all made by the code under test itself.
bool writeSeedCorpus(const QString& folder);

} // namespace fuzz
