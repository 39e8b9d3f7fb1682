/*
 * Flattens the folders of a library into a list of blocks, then filters and ranks that list
 * against a typed query. Collecting reads the store, while searching works only on the blocks it
 * is handed, so one collected list can serve query after query. A query is normalised once, tested
 * for being a date, and tried on each readable row's title, chart date and hexagram names.
 * Surviving blocks get a creation-time key whose meaning depends on the mode, and that key decides
 * their order.
 */
#include "library/CaseBlocks.h"

#include "store/FolderCaseCounts.h"
#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/TextRules.h"
#include "store/WorkBeside.h"

#include <QDate>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

const QString kId = QStringLiteral("id");

// A missing level at any depth yields an empty string, which hexagramNameMatches rejects, so a row
// without a snapshot just fails to match by name.
QString hexagramName(const QJsonObject& row, const char* key)
{
    return row.value(QStringLiteral("snapshot")).toObject().value(QLatin1String(key)).toObject()
            .value(QStringLiteral("name")).toString();
}

struct KeyedBlock {
    QString key;
    CaseBlock block;
};

} // namespace

QList<CaseBlock> collectCaseBlocks(Store& store, const QList<FolderHead>& folders,
        const std::function<void()>& waiting)
{
    const QHash<QString, qint64> counts = folderCaseCounts(store, waiting);
    QList<CaseBlock> blocks;
    for (const FolderHead& folder : folders) {
        // Skipping here saves the store reads below for each folder without cases.
        if (!counts.contains(folder.id)) {
            continue;
        }
        QSet<QString> groups;
        for (const QJsonValue& group : store.caseGroups(folder.id)) {
            groups.insert(group[kId].toString());
        }
        const QJsonArray rows = groups.isEmpty() ? store.recordPage(folder.id, 0, -1)
                                                 : store.entryPage(folder.id, groups, 0, -1, false);
        // Reset for each folder. Without it a leading member row would be filed under the previous
        // folder's last block, or last() would be called on an empty list.
        bool started = false;
        for (const QJsonValue& value : rows) {
            const QJsonObject row = value.toObject();
            // Both a group header and a single case have no groupId, and either opens a block;
            // later rows are filed under the last block opened, so rows must arrive in display
            // order. Header G, a and b in G, then c alone give two blocks: G with members a and b,
            // and c with itself as its one member.
            if (row.value(QStringLiteral("groupId")).toString().isEmpty()) {
                blocks.append(CaseBlock{folder.id, folder.name, row[kId].toString(), {}, {}});
                started = true;
            }
            if (!started) {
                continue; // a member row can never start a folder; ignore a stray one
            }
            if (row.value(QStringLiteral("groupHeader")).toBool()) {
                blocks.last().header = row;
            } else {
                blocks.last().members.append(row);
            }
        }
    }
    return blocks;
}

QList<CaseBlock> collectCaseBlocks(Store& store, const std::function<void()>& waiting)
{
    QList<FolderHead> folders = folderHeads(store, waiting);
    QList<CaseBlock> blocks = collectCaseBlocks(store, folders, waiting);
    // A million folders are freed beside the calling thread.
    store::runOffThread([&folders] { folders = {}; }, waiting);
    return blocks;
}

qsizetype unreadableCaseCount(const QList<CaseBlock>& blocks)
{
    qsizetype count = 0;
    for (const CaseBlock& block : blocks) {
        count += std::count_if(block.members.cbegin(), block.members.cend(), isUnreadableRow);
    }
    return count;
}

// NFKC runs before the trim and the lower-casing, so full-width "ＡＢＣ" and "abc" compare equal and
// an ideographic space at either end goes too.
QString normalizedSearchText(const QString& text)
{
    return trimmedText(text.normalized(QString::NormalizationForm_KC)).toLower();
}

bool isDateQuery(const QString& query)
{
    static const QRegularExpression digits(QStringLiteral("^(?:[0-9]{4}|[0-9]{6}|[0-9]{8})$"));
    if (!digits.match(query).hasMatch()) {
        return false;
    }
    // Missing parts count as 1, so one validity test serves all three lengths: "2024" is checked
    // as 2024-01-01, "202402" as 2024-02-01, and "20230229" fails.
    const int year = query.left(4).toInt();
    const int month = query.size() >= 6 ? query.mid(4, 2).toInt() : 1;
    const int day = query.size() == 8 ? query.mid(6, 2).toInt() : 1;
    return year >= 1900 && year <= 2100 && QDate::isValid(year, month, day);
}

bool hexagramNameMatches(const QString& part, const QString& name)
{
    // An empty part comes from a query such as "变卦" alone, an empty name from a cleared changed
    // hexagram; without this test two empty strings would count as equal.
    if (part.isEmpty() || name.isEmpty()) {
        return false;
    }
    if (part == name) {
        return true;
    }
    // 乾为天 is found by "乾" or by "天天". The other names split after two characters: 天火同人 is found by
    // "天火" or "同人", 水雷屯 by "水雷" or "屯".
    if (name.contains(QChar(0x4E3A))) { // 为: the eight doubled hexagrams
        const QString image = name.mid(2);
        return part == name.left(1) || part == image + image;
    }
    return part == name.left(2) || part == name.mid(2);
}

// The query must already be normalised and not empty: every title contains the empty string.
bool recordMatchesQuery(const QJsonObject& row, const QString& query, bool dateQuery)
{
    if (normalizedSearchText(row.value(QStringLiteral("title")).toString()).contains(query)) {
        return true;
    }
    if (dateQuery) {
        // "2024-05-17" becomes "20240517", so the queries "2024", "202405" and "20240517" all
        // match it as prefixes.
        QString date = row.value(QStringLiteral("chartDate")).toString().left(10);
        date.remove(QLatin1Char('-'));
        if (date.startsWith(query)) {
            return true;
        }
    }
    const QString primary = hexagramName(row, "primaryHexagram");
    QString changed = hexagramName(row, "changedHexagram");
    // A changed hexagram equal to the primary one counts as no change, so queries for a change do
    // not find the case.
    if (changed == primary) {
        changed.clear();
    }
    const QStringList parts = query.split(QChar(0x53D8)); // 变
    // "变卦坤" also splits in two, but its empty first part never matches, so it goes on to the
    // prefix tests below.
    if (parts.size() == 2 && hexagramNameMatches(parts[0], primary) && hexagramNameMatches(parts[1], changed)) {
        return true;
    }
    if (query.startsWith(QStringLiteral("本卦"))) {
        // A prefixed query is answered here and does not fall back to trying both hexagrams.
        return hexagramNameMatches(query.mid(2), primary);
    }
    if (query.startsWith(QStringLiteral("变卦"))) {
        return hexagramNameMatches(query.mid(2), changed);
    }
    return hexagramNameMatches(query, primary) || hexagramNameMatches(query, changed);
}

QList<CaseBlock> searchCaseBlocks(const QList<CaseBlock>& blocks, const QString& query, int mode,
        const QString& excludeRecordId)
{
    const QString q = normalizedSearchText(query);
    const bool dateQuery = isDateQuery(q);
    QList<KeyedBlock> kept;
    for (const CaseBlock& block : blocks) {
        bool headerMatch = false;
        if (block.isGroup()) {
            if (mode == CaseBlockSearchMode::PickerCasesOnly) {
                continue;
            }
            headerMatch = !q.isEmpty()
                          && normalizedSearchText(block.header.value(QStringLiteral("name")).toString()).contains(q);
        }
        KeyedBlock result{QString(), CaseBlock{block.folderId, block.folderName, block.id, block.header, {}}};
        bool qualifies = false;
        bool excluded = false;
        // Each row is a copy, so the searchMatch flag never reaches the caller's blocks.
        for (QJsonObject row : block.members) {
            if (!excludeRecordId.isEmpty() && row.value(kId).toString() == excludeRecordId) {
                excluded = true;
                break;
            }
            // A group whose rows are all unreadable never qualifies, even when its name matches.
            if (isUnreadableRow(row)) {
                continue;
            }
            const bool own = !q.isEmpty() && recordMatchesQuery(row, q, dateQuery);
            // A matching group name or an empty query lets the row through, yet searchMatch stays
            // false unless the case matched by itself.
            const bool rowQualifies = own || headerMatch || q.isEmpty();
            row.insert(QStringLiteral("searchMatch"), own);
            qualifies = qualifies || rowQualifies;
            const QString created = row.value(QStringLiteral("createdAt")).toString();
            // The search page ranks a block by its oldest readable case, matching or not; the
            // pickers by the newest qualifying one. For cases of January and March where only
            // March matches, the keys are January and March. Times are compared as text, so their
            // text order has to be their time order.
            if (mode == CaseBlockSearchMode::Search) {
                if (result.key.isEmpty() || created < result.key) {
                    result.key = created;
                }
            } else if (rowQualifies && created > result.key) {
                result.key = created;
            }
            // The picker keeps a group's other readable cases too, but the block is still dropped
            // below when none of them qualifies.
            if (rowQualifies || (mode == CaseBlockSearchMode::Picker && block.isGroup())) {
                result.block.members.append(row);
            }
        }
        if (!excluded && qualifies) {
            kept.append(std::move(result));
        }
    }
    std::sort(kept.begin(), kept.end(), [](const KeyedBlock& a, const KeyedBlock& b) {
        if (a.key != b.key) {
            return a.key > b.key;
        }
        // std::sort is not stable; the id gives blocks with equal keys a fixed order.
        return a.block.id < b.block.id;
    });
    QList<CaseBlock> found;
    found.reserve(kept.size());
    for (KeyedBlock& entry : kept) {
        found.append(std::move(entry.block));
    }
    return found;
}
