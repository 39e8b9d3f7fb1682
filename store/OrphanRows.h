#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class Store;

// Rows whose folder or case is gone (a tool that wrote the workspace with
// foreign keys off, a link an older version left dangling) are mended so that
// nothing a user wrote leaves the library:
// - a case goes, with its notes and case group, into the folder "找回的卦例"
//   (made when there is none of that name);
// - a case group goes into that folder too, its cases with it;
// - a draft keeps its text, no longer in a folder;
// - the notes of a case that is gone get a case again, under the case's own
//   id in that folder: the chart and question of the casting-history entry
//   the case was saved from when there is one, otherwise a chart of the
//   note's time whose question says the case was made to keep the notes;
// - a history entry's link to a case still gone is cleared (the entry stays);
// - a group membership whose case or group is gone is dropped (the case
//   stays), and a group left with fewer than two cases dissolves.
// Runs inside the caller's transaction. The lines say, each for the user,
// where everything went and what was removed.
namespace store {

inline constexpr char recoveryFolderName[] = "找回的卦例";

// The rows of the workspace's own tables whose parent is gone, by table. A table another tool
// added is not the program's to mend: its rows are left as they are.
QMap<QString, QList<qint64>> orphanRows(Store& store);

// What the repair made and moved: what it did to them is not the user's change.
struct RepairedEntities {
    // "type.id" of every case the repair made for the notes of a case that is gone, and of every
    // folder it found gone.
    QStringList made;
    // Every case it moved, id → the folder it went into: the case and what the user writes in it
    // stay the user's; only the move is the repair's.
    QMap<QString, QString> moved;
    // Every case group it moved, id → the folder it went into: only the move is the repair's.
    QMap<QString, QString> movedGroups;
    // Every case group that is gone once the repair is done: its row was gone, or it was left
    // with fewer than two cases.
    QStringList goneGroups;
};

QStringList repairOrphanRows(Store& store, const QMap<QString, QList<qint64>>& orphans,
        RepairedEntities* repaired = nullptr);

} // namespace store
