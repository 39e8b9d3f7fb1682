#pragma once

#include <QString>

class Store;

// The start-up repair of rows that fail the workspace's checks (StoreDamagedRows.cpp). What it
// did is recorded in the workspace in the repair's own transaction; Store::rowsSetAside() gives
// those lines at every open until the owner of the store says the user has seen them.
namespace store {

// Forgets the recorded notice once the user has seen it: the next open tells nothing.
void repairNoticeShown(Store& store);

// Tells the observer of Store::observeRepairSteps that a step is reached (tests stop there).
// The steps: "copying", "copy written" (a safety copy written whole in its scratch folder, not
// yet in its place), "copied", "applied", "committed".
void repairStep(const QString& name);

} // namespace store
