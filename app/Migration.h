#pragma once

#include <QString>

namespace app {

// What a migration left for the user to know without stopping the start.
struct MigrationOutcome {
    // Non-empty when the data was migrated but the old folder could not be
    // moved into "PreviousVersion"; that move is retried at the next start.
    QString warning;
};

// Moves the data of an earlier version from the old folder into the data
// root once, through a staging copy beside the data root, and then moves the
// old folder into "<data root>/PreviousVersion". The old data is never
// changed except for the marker "migrated-to-roaming" and that final move.
// Throws std::runtime_error with the user's message when the start must stop.
MigrationOutcome migrateToRoaming(const QString& oldFolder, const QString& dataRoot);

// Removes staging copies left by an interrupted migration once a completed
// migration makes them exact duplicates of the old data. Never fails.
void recoverMigrationStaging(const QString& oldFolder, const QString& dataRoot);

// "<data root>.migration": the sibling folder that holds staging copies.
QString migrationStagingRoot(const QString& dataRoot);

} // namespace app
