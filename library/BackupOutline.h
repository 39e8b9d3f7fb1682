#pragma once

#include "backup/AscendingIds.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

class PortableBackup;
class QJsonObject;

// What the backup selection dialog lists of a backup: its folders with their numbers of cases,
// the order it shows them in (first those the settings' "folderOrder" names, in that order, then
// the others by ascending id), and whether the backup holds eight-characters and tarot records,
// with their numbers of charts. A backup may hold millions of folders: each is kept in a few
// dozen bytes (its id, its name in UTF-8, its count of cases and its place), and its texts are
// made when asked for.
class BackupOutline {
public:
    // The folders in file order, which is the ascending order of their ids.
    qsizetype folderCount() const { return ids.size(); }
    QString folderId(qsizetype folder) const;
    QString folderName(qsizetype folder) const;
    int folderCases(qsizetype folder) const { return cases[size_t(folder)]; }
    // The folder of an id, -1 for an id the backup does not hold.
    qsizetype folderOf(QStringView id) const;
    // The folder shown at a place of the list.
    qsizetype folderAt(qsizetype place) const { return qsizetype(order[size_t(place)]); }

    bool bazi = false;
    int baziCharts = 0;
    bool tarot = false;
    int tarotCharts = 0;

private:
    friend class BackupOutlineBuilder;

    backup::AscendingIds ids;
    // The names one after another, and where each ends.
    QByteArray names;
    std::vector<quint32> nameEnds;
    std::vector<qint32> cases;
    std::vector<quint32> order;
};

// Makes an outline of the records of a checked backup as they come, in file order (folders
// before their cases): the backup's read hands them over as it checks them, so that a backup of
// millions of folders is not read a second time for its outline.
class BackupOutlineBuilder {
public:
    void add(const QString& member, const QJsonObject& record);
    // The outline, its folders shown in the settings' order.
    BackupOutline finish(const QJsonObject& settings);

private:
    BackupOutline outline;
};

// Reads the outline of a checked backup, in time linear in its records. Each record counts in
// the backup's progress, and a cancel there stops the reading, so that the commands can read it
// off the GUI thread with the backup itself, however many folders it holds.
BackupOutline readBackupOutline(const PortableBackup& backup);

// The folders chosen in an outline, one bit a folder: a value of its own, safe to read on any
// thread, so that the chosen part is cut out off the GUI thread after the dialog is gone.
class BackupFolderChoice {
public:
    BackupFolderChoice() = default;
    BackupFolderChoice(std::shared_ptr<const BackupOutline> outline, std::vector<bool> chosen);

    // Whether the folder of this id is chosen.
    bool contains(QStringView id) const;
    // Whether any folder is chosen.
    bool isEmpty() const { return count == 0; }

private:
    std::shared_ptr<const BackupOutline> outline;
    std::vector<bool> chosen;
    qsizetype count = 0;
};
