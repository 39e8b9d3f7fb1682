/*
 * Condenses a backup's records into arrays addressed by folder number and finds folders in them by
 * id. readBackupOutline passes the members to the builder in a fixed order; add collects ids,
 * names and counts, and finish completes the counts, works out the display order and hands the
 * outline over. A folder's number is its position in ids, and nameEnds and cases must stay in step
 * with it.
 */
#include "library/BackupOutline.h"

#include "backup/BackupProgress.h"
#include "backup/PortableBackup.h"

#include <QJsonArray>
#include <QJsonObject>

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

} // namespace

QString BackupOutline::folderId(qsizetype folder) const
{
    return ids.at(folder).toString(QUuid::WithoutBraces);
}

QString BackupOutline::folderName(qsizetype folder) const
{
    // Offsets are in bytes, not characters: the names "ab" and "cde" give the ends 2 and 5, so
    // folder 1 starts at 2 and takes 3 bytes.
    const quint32 start = folder == 0 ? 0 : nameEnds[size_t(folder) - 1];
    return QString::fromUtf8(names.constData() + start, qsizetype(nameEnds[size_t(folder)] - start));
}

qsizetype BackupOutline::folderOf(QStringView id) const
{
    return ids.indexOf(backup::AscendingIds::parse(id));
}

void BackupOutlineBuilder::add(const QString& member, const QJsonObject& record)
{
    if (member == QLatin1String("folders.ndjson")) {
        // The backup was checked: its folders come in ascending order of their ids, each once.
        outline.ids.append(backup::AscendingIds::parse(record.value("id").toString()));
        outline.names += record.value("name").toString().toUtf8();
        outline.nameEnds.push_back(quint32(outline.names.size()));
    } else if (member == QLatin1String("cases.ndjson")) {
        // The first case sizes the counts to the folders read so far, and later calls change
        // nothing. A case that came before its folder would find no number and go uncounted.
        outline.cases.resize(size_t(outline.folderCount()), 0);
        const qsizetype folder = outline.folderOf(record.value("folderId").toString());
        if (folder >= 0)
            outline.cases[size_t(folder)] += 1;
    } else if (member == QLatin1String("bazi.ndjson") || member == QLatin1String("tarot.ndjson")) {
        // One record of either kind is enough to set the flag, but only those of kind "chart" are
        // counted, so a row can exist with a count of 0.
        const bool bazi = member == QLatin1String("bazi.ndjson");
        (bazi ? outline.bazi : outline.tarot) = true;
        (bazi ? outline.baziCharts : outline.tarotCharts) += record.value("kind") == QJsonValue("chart") ? 1 : 0;
    }
}

BackupOutline BackupOutlineBuilder::finish(const QJsonObject& settings)
{
    const size_t count = size_t(outline.folderCount());
    // Needed for a backup with folders but no cases, where add never sized the counts.
    outline.cases.resize(count, 0);
    outline.order.reserve(count);
    std::vector<bool> placed(count, false);
    // Unknown and repeated ids are skipped, then the rest follow by number, so order holds every
    // folder exactly once. With three folders and a setting that names folder 2, an unknown id and
    // folder 2 again, the result is 2, 0, 1.
    for (const QJsonValue& id : settings.value("folderOrder").toArray()) {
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
    // This empties the builder, so finish ends its use.
    return std::move(outline);
}

BackupOutline readBackupOutline(const PortableBackup& backup)
{
    BackupOutlineBuilder builder;
    for (const char* member : {"folders.ndjson", "cases.ndjson", "bazi.ndjson", "tarot.ndjson"}) {
        const QString name = QString::fromLatin1(member);
        readRecords(backup, name, [&](const QJsonObject& record) { builder.add(name, record); });
    }
    return builder.finish(backup.settings);
}

// The count is taken from the member because the parameter has been moved from. chosen must hold
// one entry for each folder of the outline, as contains indexes it by folder number.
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
