#pragma once

#include <QString>

#include <vector>

class PortableBackup;

// What the backup selection dialog lists of a backup: its folders in the order it shows them
// (first those the settings' "folderOrder" names, in that order, then the others by ascending
// id) with their numbers of cases, and whether the backup holds eight-characters and tarot
// records, with their numbers of charts.
struct BackupOutline {
    struct Folder {
        QString id;
        QString name;
        int cases = 0;
    };
    std::vector<Folder> folders;
    bool bazi = false;
    int baziCharts = 0;
    bool tarot = false;
    int tarotCharts = 0;
};

// Reads the outline of a checked backup, in time linear in its records. Each record counts in
// the backup's progress, and a cancel there stops the reading, so that the commands can read it
// off the GUI thread with the backup itself, however many folders it holds.
BackupOutline readBackupOutline(const PortableBackup& backup);
