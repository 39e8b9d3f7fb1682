#pragma once

#include <QJsonArray>

class QString;
class Store;

namespace session {

// While a deletion made here waits (to be sent, or in a review because the server still keeps the
// case or folder), what the server holds under it that this device has never held (the other
// device's new notes, its new cases in the folder and their notes, and what it changed or moved in
// there since the version known here, marked "changed") arrives in a pull and waits, as it has no
// local parent; so does a case or note under it that this device set aside (it cannot store it),
// and a case the server keeps in a deleted folder while this device shows it in another one (the
// start-up repair put it there, a move that never goes up), marked "changed".
// Each such entity is named ("unseen": entityType, entityId, the texts shown, and "unstorable" with
// why for one set aside) in the waiting outbox entry, whose review takes the names, or in the open
// review's answer, so the user sees what keeping the deletion would take with it before choosing.
// Reads the round's staged entities (sync_incoming), in the caller's transaction.
void nameHoldingsUnderDeletionReviews(Store& store);

// The names of a folder's deletion less the cases the server has since moved out of the folder
// (this device's record holds a later version of one elsewhere, as its own answer to another review
// may have put it) and their notes, named with the case or named alone through a case this device
// then held in the folder: the deletion no longer takes them, and a review of it must not show them
// as going with it.
QJsonArray stillUnderFolder(Store& store, const QString& folderId, const QJsonArray& named);

// Each open review of this device's folder deletion no longer names what a round written since has
// moved out of the folder (stillUnderFolder): the review shows only what keeping the deletion takes.
// In the caller's transaction, after the round's versions are written.
void dropMovedOutFromFolderReviews(Store& store);

} // namespace session
