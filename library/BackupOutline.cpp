#include "library/BackupOutline.h"

#include "backup/BackupProgress.h"
#include "backup/PortableBackup.h"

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

QString BackupOutline::folderId(qsizetype folder) const
{
    return ids.at(folder).toString(QUuid::WithoutBraces);
}

QString BackupOutline::folderName(qsizetype folder) const
{
    const quint32 start = folder == 0 ? 0 : nameEnds[size_t(folder) - 1];
    return QString::fromUtf8(names.constData() + start, qsizetype(nameEnds[size_t(folder)] - start));
}

qsizetype BackupOutline::folderOf(QStringView id) const
{
    return ids.indexOf(backup::AscendingIds::parse(id));
}

BackupOutline readBackupOutline(const PortableBackup& backup)
{
    BackupOutline outline;
    // The backup was checked: its folders come in ascending order of their ids, each once.
    readRecords(backup, "folders.ndjson", [&](const QJsonObject& folder) {
        outline.ids.append(backup::AscendingIds::parse(folder.value("id").toString()));
        outline.names += folder.value("name").toString().toUtf8();
        outline.nameEnds.push_back(quint32(outline.names.size()));
    });
    const size_t count = size_t(outline.folderCount());
    outline.cases.assign(count, 0);
    readRecords(backup, "cases.ndjson", [&](const QJsonObject& record) {
        const qsizetype folder = outline.folderOf(record.value("folderId").toString());
        if (folder >= 0)
            outline.cases[size_t(folder)] += 1;
    });

    outline.order.reserve(count);
    std::vector<bool> placed(count, false);
    for (const QJsonValue& id : backup.settings.value("folderOrder").toArray()) {
        const qsizetype folder = outline.folderOf(id.toString());
        if (folder < 0 || placed[size_t(folder)])
            continue;
        placed[size_t(folder)] = true;
        outline.order.push_back(quint32(folder));
    }
    for (size_t folder = 0; folder < count; ++folder) {
        if (!placed[folder])
            outline.order.push_back(quint32(folder));
    }

    std::tie(outline.bazi, outline.baziCharts) = charts(backup, "bazi.ndjson");
    std::tie(outline.tarot, outline.tarotCharts) = charts(backup, "tarot.ndjson");
    return outline;
}

BackupFolderChoice::BackupFolderChoice(std::shared_ptr<const BackupOutline> outline, std::vector<bool> chosen)
    : outline(std::move(outline)), chosen(std::move(chosen)), count(std::count(this->chosen.begin(), this->chosen.end(), true))
{
}

bool BackupFolderChoice::contains(QStringView id) const
{
    if (!outline)
        return false;
    const qsizetype folder = outline->folderOf(id);
    return folder >= 0 && chosen[size_t(folder)];
}
