#include "library/BackupOutline.h"

#include "backup/BackupProgress.h"
#include "backup/PortableBackup.h"

#include <QHash>
#include <QJsonArray>

#include <algorithm>

namespace {

// Calls take with each record of a member as read (not expanded: what the outline needs is
// there in every form), counting each one in the backup's progress.
void readRecords(const PortableBackup& backup, const QString& member, const std::function<void(const QJsonObject&)>& take)
{
    backup.forEachLine(
        member, 512, [&](PortableBackup::Line& line) { line.record = backup.readLine(line.text); },
        [&](PortableBackup::Line& line) {
            if (backup.progress)
                backup.progress->step();
            take(line.record);
        });
}

// Whether a member holds any record, and how many of its records are charts.
std::pair<bool, int> charts(const PortableBackup& backup, const QString& member)
{
    bool any = false;
    int count = 0;
    readRecords(backup, member, [&](const QJsonObject& item) {
        any = true;
        count += item.value("kind") == QJsonValue("chart") ? 1 : 0;
    });
    return {any, count};
}

} // namespace

BackupOutline readBackupOutline(const PortableBackup& backup)
{
    using Folder = BackupOutline::Folder;
    std::vector<Folder> read;
    QHash<QString, qsizetype> positions;
    readRecords(backup, "folders.ndjson", [&](const QJsonObject& folder) {
        positions.insert(folder.value("id").toString(), qsizetype(read.size()));
        read.push_back({folder.value("id").toString(), folder.value("name").toString(), 0});
    });
    readRecords(backup, "cases.ndjson", [&](const QJsonObject& record) {
        const auto found = positions.constFind(record.value("folderId").toString());
        if (found != positions.constEnd())
            read[size_t(*found)].cases += 1;
    });

    BackupOutline outline;
    outline.folders.reserve(read.size());
    std::vector<bool> placed(read.size(), false);
    for (const QJsonValue& id : backup.settings.value("folderOrder").toArray()) {
        const auto found = positions.constFind(id.toString());
        if (found == positions.constEnd() || placed[size_t(*found)])
            continue;
        placed[size_t(*found)] = true;
        outline.folders.push_back(read[size_t(*found)]);
    }
    std::vector<qsizetype> rest;
    for (qsizetype i = 0; i < qsizetype(read.size()); ++i) {
        if (!placed[size_t(i)])
            rest.push_back(i);
    }
    std::sort(rest.begin(), rest.end(), [&](qsizetype a, qsizetype b) { return read[size_t(a)].id < read[size_t(b)].id; });
    for (const qsizetype i : rest)
        outline.folders.push_back(std::move(read[size_t(i)]));

    std::tie(outline.bazi, outline.baziCharts) = charts(backup, "bazi.ndjson");
    std::tie(outline.tarot, outline.tarotCharts) = charts(backup, "tarot.ndjson");
    return outline;
}
